// Copies of the short byte runs message bodies are made of (a few to a few
// dozen bytes): up to 64 bytes are moved inline with overlapping fixed-size
// loads and stores, longer runs go to memcpy. Same contract as memcpy.
#pragma once

#include "Types.h"

#include <cstring>
#include <type_traits>

namespace kNet
{
namespace detail
{
inline void CopyBytes(char* dst, const char* src, size_t n)
{
    if (n <= 16)
    {
        if (n >= 8)
        {
            u64 a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + n - 8, 8);
            std::memcpy(dst, &a, 8);
            std::memcpy(dst + n - 8, &b, 8);
        }
        else if (n >= 4)
        {
            u32 a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + n - 4, 4);
            std::memcpy(dst, &a, 4);
            std::memcpy(dst + n - 4, &b, 4);
        }
        else if (n)
        {
            const char a = src[0], b = src[n / 2], c = src[n - 1];
            dst[0] = a;
            dst[n / 2] = b;
            dst[n - 1] = c;
        }
    }
    else if (n <= 32)
    {
        char a[16], b[16];
        std::memcpy(a, src, 16);
        std::memcpy(b, src + n - 16, 16);
        std::memcpy(dst, a, 16);
        std::memcpy(dst + n - 16, b, 16);
    }
    else if (n <= 64)
    {
        char a[32], b[32];
        std::memcpy(a, src, 32);
        std::memcpy(b, src + n - 32, 32);
        std::memcpy(dst, a, 32);
        std::memcpy(dst + n - 32, b, 32);
    }
    else
        std::memcpy(dst, src, n);
}

/// An arithmetic value as the little-endian bits of its own width (floats
/// bit for bit, bool as 0 or 1), and back; a read bool is any non-zero byte.
template <typename T> u64 ToWireBits(const T& value)
{
    static_assert(std::is_arithmetic<T>::value, "arithmetic types only");
    if constexpr (std::is_floating_point<T>::value)
    {
        static_assert(sizeof(T) == 4 || sizeof(T) == 8, "unsupported float width");
        typename std::conditional<sizeof(T) == 4, u32, u64>::type bits;
        std::memcpy(&bits, &value, sizeof(T));
        return u64(bits);
    }
    else
        return u64(value);
}
template <typename T> T FromWireBits(u64 bits)
{
    static_assert(std::is_arithmetic<T>::value, "arithmetic types only");
    if constexpr (std::is_same<T, bool>::value)
        return bits != 0;
    else if constexpr (std::is_floating_point<T>::value)
    {
        static_assert(sizeof(T) == 4 || sizeof(T) == 8, "unsupported float width");
        const typename std::conditional<sizeof(T) == 4, u32, u64>::type narrow = bits;
        T value;
        std::memcpy(&value, &narrow, sizeof(T));
        return value;
    }
    else
        return T(bits);
}
}
}
