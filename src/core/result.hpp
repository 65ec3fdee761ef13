// Value-or-error-text: how every fallible operation in Korvane reports its outcome.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace korvane {

// An error text: human-readable UTF-8, shown to the user inside a French sentence.
struct Err {
    std::string text;
};

// Holds either a T or an error text. The API is the subset of std::expected<T, std::string> we use.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Err err) : v_(std::in_place_index<1>, std::move(err.text)) {}  // NOLINT: implicit by design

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
    std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Err err) : err_(std::move(err.text)), failed_(true) {}  // NOLINT: implicit by design

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const std::string& error() const {
        assert(!has_value());
        return err_;
    }

private:
    std::string err_;
    bool failed_ = false;
};

// The successful Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace korvane
