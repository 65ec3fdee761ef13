// CSV parsing in place: fields are sliced from the owned buffer, quoted ones compacted where they lie.
#include "gtfs/csv.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/text.hpp"

namespace korvane::gtfs {
namespace {

// Turns a mutable byte buffer into rows, one per call, with pos_ as the only cursor and end_ as
// the limit. The main path is next(), which loops over read() until a row is deliverable or the
// buffer ends, and counts what it passes over. read() writes into the buffer while unquoting, so
// each byte is parsed once and the views it hands out point into that same memory. split() gives
// consecutive ranges to readers sharing the buffer, and has to be called before the rows meant for
// them are read.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Bytes that end an unquoted field.
constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> t{};
    t[static_cast<unsigned char>(',')] = true;
    t[static_cast<unsigned char>('\n')] = true;
    t[static_cast<unsigned char>('\r')] = true;
    return t;
}();

// The cast matters where char is signed: a byte such as 0xE9 would otherwise be a negative index.
bool is_stop(char c) {
    return kStops[static_cast<unsigned char>(c)];
}

// True when no byte of [p, p + n) has its high bit set; eight bytes at a time.
bool all_ascii(const char* p, std::size_t n) {
    std::uint64_t acc = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        acc |= w;
    }
    for (; i < n; ++i) {
        acc |= static_cast<unsigned char>(p[i]);
    }
    // The tail bytes were OR-ed into the lowest byte, which the mask tests too; byte order is
    // irrelevant.
    return (acc & 0x8080808080808080ULL) == 0;
}

}  // namespace

// end_ is taken from own_, not from the moved-from parameter, which relies on own_ being declared
// first.
CsvReader::CsvReader(std::string bytes) : own_(std::move(bytes)), end_(own_.size()) {
    std::string_view view(own_);
    while (view.substr(pos_).starts_with(kBom)) {
        pos_ += kBom.size();
    }
}

CsvReader::CsvReader(CsvReader&& other) noexcept
    : own_(std::move(other.own_)),
      ext_(other.ext_),
      end_(other.end_),
      pos_(other.pos_),
      skipped_(other.skipped_),
      too_wide_(other.too_wide_) {
    // With both offsets at zero, the moved-from reader answers End instead of reading a buffer it
    // gave away.
    other.ext_ = nullptr;
    other.end_ = other.pos_ = 0;
}

CsvReader& CsvReader::operator=(CsvReader&& other) noexcept {
    if (this != &other) {
        own_ = std::move(other.own_);
        ext_ = other.ext_;
        end_ = other.end_;
        pos_ = other.pos_;
        skipped_ = other.skipped_;
        too_wide_ = other.too_wide_;
        other.ext_ = nullptr;
        other.end_ = other.pos_ = 0;
    }
    return *this;
}

CsvReader CsvReader::borrow(char* data, std::size_t size) {
    CsvReader reader;
    reader.ext_ = data;
    reader.end_ = size;
    return reader;
}

CsvReader::Status CsvReader::read(CsvRow& row) {
    row.fields_.clear();
    char* d = data();
    const std::size_t n = end_;
    std::size_t p = pos_;
    while (p < n && (d[p] == '\n' || d[p] == '\r')) {
        ++p;
    }
    if (p >= n) {
        pos_ = n;
        return Status::End;
    }
    const std::size_t row_start = p;
    bool wide = false;
    for (;;) {
        const std::size_t start = p;
        std::size_t end = 0;
        if (p < n && d[p] == '"') {
            // The unquoted text is written over the quoted one, from the opening quote onwards.
            std::size_t out = p;
            ++p;
            for (;;) {
                const void* hit = std::memchr(d + p, '"', n - p);
                std::size_t q = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - d) : n;
                // The ranges can overlap, hence memmove. For "a""b"x the field becomes a"bx: out
                // trails p by one after the opening quote and by two after the doubled one.
                std::memmove(d + out, d + p, q - p);
                out += q - p;
                p = q;
                // No closing quote: the field runs to the end of the buffer, line breaks included.
                if (p >= n) {
                    break;
                }
                ++p;
                if (p < n && d[p] == '"') {
                    d[out++] = '"';
                    ++p;
                    continue;
                }
                break;
            }
            // Text after the closing quote belongs to the same field.
            while (p < n && !is_stop(d[p])) {
                d[out++] = d[p++];
            }
            end = out;
        } else {
            while (p < n && !is_stop(d[p])) {
                ++p;
            }
            end = p;
        }
        // Fields past the limit are still parsed, so that pos_ ends up after the whole row.
        if (row.fields_.size() < kMaxRowFields) {
            row.fields_.push_back(core::trim(std::string_view(d + start, end - start)));
        } else {
            wide = true;
        }
        // Tested only after a field is stored, so a final "a," without a line end gives two
        // fields, the second empty.
        if (p >= n) {
            break;
        }
        const char c = d[p++];
        if (c == ',') {
            continue;
        }
        if (c == '\r' && p < n && d[p] == '\n') {
            ++p;
        }
        break;
    }
    pos_ = p;
    if (wide) {
        return Status::TooWide;
    }
    // Unquoting only moves bytes left within the row, so this range covers every field; leftover
    // bytes can at worst cause a needless check.
    if (!all_ascii(d + row_start, p - row_start)) {
        for (std::string_view f : row.fields_) {
            if (!core::valid_utf8(f)) {
                return Status::Invalid;
            }
        }
    }
    return Status::Row;
}

bool CsvReader::next(CsvRow& row) {
    for (;;) {
        switch (read(row)) {
            case Status::Row:
                return true;
            case Status::End:
                return false;
            case Status::Invalid:
                ++skipped_;
                break;
            case Status::TooWide:
                ++too_wide_;
                break;
        }
    }
}

std::vector<CsvReader> CsvReader::split(std::size_t pieces) {
    std::vector<CsvReader> out;
    char* d = data();
    const std::size_t n = end_;
    if (pieces < 2 || pos_ >= n || std::memchr(d + pos_, '"', n - pos_) != nullptr) {
        return out;
    }
    // Without quotes every line feed ends a row, and the reader starts every row afresh: a piece
    // beginning just after one reads exactly what a single reader would read from there.
    std::size_t start = pos_;
    for (std::size_t i = 1; i <= pieces && start < n; ++i) {
        // With 100 unread bytes from 0 and 3 pieces, the targets are 33, 66 and 100. When a long
        // row pushed the previous cut to 80, max keeps the second target from falling behind it.
        std::size_t cut = i == pieces ? n : std::max(start, pos_ + (n - pos_) / pieces * i);
        if (cut < n) {
            const void* lf = std::memchr(d + cut, '\n', n - cut);
            cut = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - d) + 1 : n;
        }
        CsvReader piece;
        // Offsets stay relative to the whole buffer. With no quotes in the range, read() never
        // writes, so pieces can share it.
        piece.ext_ = d;
        piece.pos_ = start;
        piece.end_ = cut;
        out.push_back(std::move(piece));
        start = cut;
    }
    return out;
}

}  // namespace korvane::gtfs
