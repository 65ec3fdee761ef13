// Handing a container's memory back, which assigning it an empty value does not do.
#pragma once

#include <utility>

namespace korvane::core {

// Empties c and frees what it holds, capacity included: `v = {}` on a vector or a string assigns an
// empty list and keeps the capacity, so a table "freed" that way stays allocated as long as its owner.
template <class C>
void release(C& c) {
    C empty;
    using std::swap;
    swap(c, empty);
}

}  // namespace korvane::core
