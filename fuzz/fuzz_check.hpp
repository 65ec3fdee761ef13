// Invariant checks for fuzz targets: a broken invariant must stop the run so the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace korvane::fuzz {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace korvane::fuzz
