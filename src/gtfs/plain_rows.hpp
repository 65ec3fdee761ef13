// Reading a block of CSV rows without any quote character from its separators alone: the fast path of
// the large tables, which cuts and checks rows exactly as CsvReader and read_block do.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.hpp"
#include "gtfs/csv.hpp"
#include "gtfs/table.hpp"

namespace korvane::gtfs::detail {

// Bit i set when byte i of the 64 at p is a comma, LF or CR.
inline std::uint64_t separators_at(const char* p) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, cr));
        bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) {
        const char c = p[i];
        bits |= static_cast<std::uint64_t>(c == ',' || c == '\n' || c == '\r') << i;
    }
    return bits;
#endif
}

// Reads the rows of a block without quotes as CsvReader cuts them, visiting the separators alone: a
// comma ends a field, a line end a row; nothing between two line ends is a blank line, skipped. Each
// row goes to on_row with its fields (only the first `kept` are set), how many it has and where it
// starts and ends (before its line end), and the bytes it takes with that line end.
template <class OnRow>
void plain_rows(std::string_view block, std::size_t kept, OnRow on_row) {
    const char* d = block.data();
    const std::size_t n = block.size();
    std::array<std::string_view, kMaxRowFields> fields;
    std::size_t count = 0;  // fields of the row so far
    std::size_t start = 0;  // where the row under way starts
    std::size_t from = 0;   // where its field under way starts
    auto end_field = [&](std::size_t at) {
        if (count < kept) {
            fields[count] = core::trim(std::string_view(d + from, at - from));
        }
        ++count;
        from = at + 1;
    };
    auto end_row = [&](std::size_t at) {
        if (at > start) {
            end_field(at);
            std::size_t taken = at - start + (at < n ? 1 : 0);
            if (at + 1 < n && d[at] == '\r' && d[at + 1] == '\n') {
                ++taken;
            }
            on_row(fields, count, start, at, taken);
        }
        count = 0;
        start = from = at + 1;
    };
    auto visit = [&](std::uint64_t bits, std::size_t base) {
        while (bits != 0) {
            const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
            if (d[at] == ',') {
                end_field(at);
            } else {
                end_row(at);
            }
        }
    };
    std::size_t base = 0;
    for (; base + 64 <= n; base += 64) {
        visit(separators_at(d + base), base);
    }
    if (base < n) {
        char tail[64];
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, d + base, n - base);
        visit(separators_at(tail), base);
    }
    if (start < n) {
        end_row(n);
    }
}

// Calls each(field) for every row of a block of whole rows without any quote character that read_block
// would deliver (blank lines, LF, CR and CRLF line ends, fields trimmed; rows of more than kMaxRowFields
// fields, of more than kMaxStreamedRowBytes bytes or not valid UTF-8 dropped), field(i) answering the
// row's field i, empty past its last field or for i >= kept. With counts, adds to them as read_block
// does.
template <class Each>
void each_plain_row(std::string_view block, std::size_t kept, Each each, RowCounts* counts = nullptr) {
    // A block of valid UTF-8 is so row by row: its rows are cut at ASCII bytes. Otherwise each row is
    // looked at alone.
    const bool valid = core::valid_utf8(block);
    plain_rows(block, kept,
               [&](const std::array<std::string_view, kMaxRowFields>& fields, std::size_t count,
                   std::size_t start, std::size_t end, std::size_t taken) {
                   if (count > kMaxRowFields || taken > kMaxStreamedRowBytes) {
                       if (counts != nullptr) {
                           ++counts->too_wide;
                       }
                       return;
                   }
                   const std::string_view line = block.substr(start, end - start);
                   if (!valid && !core::valid_utf8(line)) {
                       if (counts != nullptr) {
                           ++counts->skipped;
                       }
                       return;
                   }
                   if (counts != nullptr) {
                       ++counts->rows;
                   }
                   auto field = [&fields, count, kept](std::size_t i) {
                       return i < count && i < kept ? fields[i] : std::string_view();
                   };
                   each(field);
               });
}

// The leading fields a row keeps for the given columns to be read: up to the last of them below
// kMaxRowFields (a column beyond, kNoColumn among them, reads as empty anyway).
inline std::size_t fields_kept(std::initializer_list<std::size_t> columns) {
    std::size_t kept = 0;
    for (std::size_t c : columns) {
        if (c < kMaxRowFields) {
            kept = std::max(kept, c + 1);
        }
    }
    return kept;
}

// Calls each(field) for every row of a block of whole rows that read_block delivers, field(i) answering
// the row's field i (for i < kept), and adds to counts as read_block does. The rows before a quote are
// cut from their separators alone (each_plain_row); a row holding a quote is read by CsvReader, as
// read_block reads it, and the rows after it as the first ones.
template <class Each>
void each_row(std::string& block, std::size_t kept, Each each, RowCounts& counts) {
    char* d = block.data();
    const std::size_t n = block.size();
    std::size_t from = 0;  // where the rows not read yet start
    CsvRow row;
    while (from < n) {
        const void* hit = std::memchr(d + from, '"', n - from);
        if (hit == nullptr) {
            each_plain_row(std::string_view(d + from, n - from), kept, each, &counts);
            return;
        }
        // Before the first quote every line end ends a row: the quote's row starts after the last one.
        std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - d);
        while (start > from && d[start - 1] != '\n' && d[start - 1] != '\r') {
            --start;
        }
        if (start > from) {
            each_plain_row(std::string_view(d + from, start - from), kept, each, &counts);
        }
        CsvReader reader = CsvReader::borrow(d + start, n - start);
        const RowRead read = read_counted(reader, d + start, n - start, row, counts);
        if (read == RowRead::End) {
            return;
        }
        if (read == RowRead::Row) {
            each([&row](std::size_t i) { return row[i]; });
        }
        from = start + reader.consumed();
    }
}

}  // namespace korvane::gtfs::detail
