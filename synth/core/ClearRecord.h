#pragma once
#include <cstring>
#include <type_traits>

namespace vantorelle {

// Sets every byte of a plain record to zero (0, +0.0f, null pointers, padding included). Each
// unit's init starts with it, so that init sets every field whatever the memory held before;
// init then puts in the values that are not zero.
template <class T>
inline void clearRecord(T& record) {
    static_assert(std::is_trivially_copyable_v<T>, "plain records only");
    std::memset(static_cast<void*>(&record), 0, sizeof(T));
}

}  // namespace vantorelle
