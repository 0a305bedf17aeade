// Freeing a container's memory before it goes out of scope.
#pragma once

namespace orlim_core {

// Empties `c` and returns its memory. (Assigning {} picks the initializer-list overload, which
// keeps the capacity.)
template <class Container> void release(Container& c) {
    Container().swap(c);
}

} // namespace orlim_core
