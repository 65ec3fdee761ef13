// Value-or-error-text: how every fallible operation in Korvane reports its outcome.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace korvane {

// Where an error's code comes from, so the interface can name the failure in French without reading
// the library's English text.
enum class ErrDomain : std::uint8_t {
    None,   // no code: only the text is known
    Curl,   // value is a CURLcode
    Http,   // value is an HTTP status (400-599)
    Errno,  // value is an errno value
    Own,    // value is a korvane::OwnErr
};

// Korvane's own failures that the interface names (sizes over a limit, refused input).
enum class OwnErr : int {
    BodyTooLarge = 1,   // a download passed its size limit
    ArchiveTooLarge,    // a timetable archive or one of its tables passed its cap
    SchemeRefused,      // a URL that is neither http nor https
    ArchiveUnreadable,  // not a ZIP archive, or a required table missing or unreadable
    FeedUnreadable,     // a live feed that does not decode
    OutOfMemory,        // an allocation failed
    Cancelled,          // stopped on request
    ListingUnreadable,  // a catalog listing that is not the expected JSON
    ImageUnreadable,    // a map tile that does not decode
    ImageTooLarge,      // a map tile whose dimensions pass the limit
    Internal,           // an unexpected failure inside Korvane (an exception caught at a thread's edge)
};

// The code of an error; {None, 0} when there is none.
struct ErrCode {
    ErrDomain domain = ErrDomain::None;
    int value = 0;
    friend bool operator==(const ErrCode&, const ErrCode&) = default;
};

inline ErrCode curl_code(int value) {
    return {ErrDomain::Curl, value};
}
inline ErrCode http_code(int status) {
    return {ErrDomain::Http, status};
}
inline ErrCode errno_code(int value) {
    return {ErrDomain::Errno, value};
}
inline ErrCode own_code(OwnErr value) {
    return {ErrDomain::Own, static_cast<int>(value)};
}

// An error: human-readable UTF-8 text (the library's own words or Korvane's), shown to the user inside a
// French sentence, and the code it came from, if any.
struct Err {
    std::string text;
    ErrCode code{};
};

// Holds either a T or an error (text and code). The API is the subset of std::expected<T, Err> we use.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Err err) : v_(std::in_place_index<1>, std::move(err)) {}    // NOLINT: implicit by design

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(v_));
    }
    // The error text; only valid when !has_value().
    const std::string& error() const {
        assert(!has_value());
        return std::get<1>(v_).text;
    }
    // The error's code; only valid when !has_value().
    ErrCode error_code() const {
        assert(!has_value());
        return std::get<1>(v_).code;
    }
    // The whole error, text and code; only valid when !has_value().
    const Err& err() const {
        assert(!has_value());
        return std::get<1>(v_);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Err> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Err err) : err_(std::move(err)), failed_(true) {}  // NOLINT: implicit by design

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const std::string& error() const {
        assert(!has_value());
        return err_.text;
    }
    ErrCode error_code() const {
        assert(!has_value());
        return err_.code;
    }
    const Err& err() const {
        assert(!has_value());
        return err_;
    }

private:
    Err err_;
    bool failed_ = false;
};

// The successful Result<void>.
inline Result<void> ok() {
    return {};
}

}  // namespace korvane
