// A small CSV reader over one decompressed table, tuned for GTFS files of tens of megabytes.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::gtfs {

// A column index that no row reaches: what a lookup of a missing column gives.
inline constexpr std::size_t kNoColumn = std::numeric_limits<std::size_t>::max();

// Most fields a row may have: a longer row is skipped, so that a row of separators costs no more
// memory than a real one.
inline constexpr std::size_t kMaxRowFields = 256;

// One parsed row. Fields are views into the reader's buffer, valid until the reader's next call;
// each is unquoted (doubled quotes made single) and trimmed of surrounding ASCII whitespace.
class CsvRow {
public:
    // Number of fields in the row.
    std::size_t size() const { return fields_.size(); }
    // True when the row reaches column index.
    bool has(std::size_t index) const { return index < fields_.size(); }
    // The field at index, or an empty view when the row is too short (or index is kNoColumn).
    std::string_view field(std::size_t index) const { return index < fields_.size() ? fields_[index] : ""; }
    std::string_view operator[](std::size_t index) const { return field(index); }
    // All fields in column order.
    const std::vector<std::string_view>& fields() const { return fields_; }

private:
    friend class CsvReader;
    std::vector<std::string_view> fields_;
};

// Reads rows from a buffer it owns (or, for the readers made by split, borrows): comma delimiter,
// double-quote quoting with doubled quotes as the escape, no comments, LF, CRLF or CR line ends, blank
// lines ignored, rows of up to kMaxRowFields fields (longer ones are consumed but not delivered).
// Byte-order marks at the very start of the buffer are skipped. A row that is not valid UTF-8 is not
// delivered. Quoted fields are unescaped in place in the buffer.
// Single-threaded; cheap to move.
class CsvReader {
public:
    enum class Status { Row, Invalid, TooWide, End };

    CsvReader() = default;
    explicit CsvReader(std::string bytes);
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;
    CsvReader(CsvReader&& other) noexcept;
    CsvReader& operator=(CsvReader&& other) noexcept;
    ~CsvReader() = default;

    // A reader of the size bytes at data, which it borrows and unquotes in place: they must outlive
    // it. Unlike the owning reader it skips no byte-order mark.
    static CsvReader borrow(char* data, std::size_t size);

    // Parses the next row into row. Invalid: the row was consumed but is not valid UTF-8; TooWide: it
    // was consumed but has more than kMaxRowFields fields (in both cases its fields are left
    // unspecified). End: no rows are left.
    Status read(CsvRow& row);

    // The next valid row into row, skipping (and counting) invalid and too wide ones; false at the end.
    bool next(CsvRow& row);

    // Rows skipped by next() so far because they could not be decoded.
    std::size_t skipped() const { return skipped_; }
    // Rows skipped by next() so far because they had more than kMaxRowFields fields.
    std::size_t too_wide() const { return too_wide_; }
    // Bytes of the buffer read so far, rows and the line ends after them.
    std::size_t consumed() const { return pos_; }
    // Bytes of the buffer, for sizing what is built from it.
    std::size_t buffer_size() const { return end_; }

    // Cuts the unread part, just after line feeds, into at most `pieces` readers of consecutive ranges
    // that together deliver exactly the rows this reader would, so that they can be read on separate
    // threads. Only done when the unread part holds no quote character (a quoted line break could
    // straddle a cut); otherwise, or for fewer than two pieces, the result is empty. The pieces borrow
    // this reader's buffer: it must outlive them and not be read meanwhile.
    std::vector<CsvReader> split(std::size_t pieces);

private:
    char* data() { return ext_ != nullptr ? ext_ : own_.data(); }
    const char* data() const { return ext_ != nullptr ? ext_ : own_.data(); }

    std::string own_;
    char* ext_ = nullptr;  // a borrowed buffer, when not null
    std::size_t end_ = 0;
    std::size_t pos_ = 0;
    std::size_t skipped_ = 0;
    std::size_t too_wide_ = 0;
};

}  // namespace korvane::gtfs
