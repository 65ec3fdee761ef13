// The character encoding of a table: UTF-8, or Windows-1252 as some French publishers still write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::gtfs {

enum class TextEncoding { Utf8, Windows1252 };

// The encoding a table is read in: Windows-1252 when its first invalid UTF-8 sequence comes before any
// valid multi-byte one, UTF-8 otherwise (also for pure ASCII). Only the first non-ASCII byte is looked
// at, wherever it lies: its sequence is either valid or not, so later bytes can never contradict the
// choice and no table is read twice. Scanning the ASCII before it goes eight bytes at a time.
TextEncoding detect_encoding(std::string_view bytes);

// bytes read as Windows-1252, as UTF-8. The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become U+FFFD. The result is at most three times as long.
std::string windows1252_to_utf8(std::string_view bytes);

// Length of windows1252_to_utf8(bytes), without building it.
std::size_t windows1252_utf8_size(std::string_view bytes);

}  // namespace korvane::gtfs
