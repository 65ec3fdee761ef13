// String-keyed maps that can be searched with std::string_view (and const char*) without building a string.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane::core {

// Transparent hash for std::string keys.
// Deliberately not noexcept: libstdc++ then stores each key's hash in its node, so a lookup compares
// hashes instead of re-hashing and comparing the neighbouring keys of its bucket.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A map owning its std::string keys, searchable with views.
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

}  // namespace korvane::core
