#pragma once
// The bits of one trivially copyable value read as another type of the same size: std::bit_cast
// for every edition's C++ library (the WebAssembly one has none yet).
#include <cstring>
#include <type_traits>

namespace vantorelle {

template <class To, class From>
inline To bitCast(const From& from) {
    static_assert(sizeof(To) == sizeof(From), "bitCast needs types of one size");
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

}  // namespace vantorelle
