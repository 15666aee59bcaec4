// Variable-length integer encodings.
//
// VLEType2<b1, b2>: values below 2^b1 take b1 bits plus a set-bit flag clear;
// larger values take b1 bits, the flag set, then b2 more bits.
// VLEType3<b1, b2, b3>: as VLEType2 with a second flag after the b2 bits and
// a third part of b3 bits.
// Bits are written least significant first, so the byte forms are:
//   VLE8_16    (7/8):    v < 128: [v]; else [0x80 | v & 0x7F, v >> 7]   (max 32767)
//   VLE8_16_32 (7/7/16): v < 128: [v];
//                        v < 2^14: [0x80 | v & 0x7F, (v >> 7) & 0x7F];
//                        else [0x80 | v & 0x7F, 0x80 | (v >> 7) & 0x7F, u16 LE v >> 14]
//                        (max 2^30 - 1)
// The shortest form is always written. Encoding a value above the maximum
// throws NetException.
#pragma once

#include "Types.h"
#include "NetException.h"

#include <string>

namespace kNet
{
/// Returned by the non-throwing VLE readers when the body is too short.
static const u32 VLEReadError = 0xFFFFFFFFu;

template <int bits1, int bits2>
class VLEType2
{
public:
    static_assert(bits1 > 0 && bits2 > 0 && bits1 + bits2 <= 31, "bad VLE layout");
    static const u32 maxValue = (1u << (bits1 + bits2)) - 1;
    static const int maxBits = bits1 + 1 + bits2;

    static int GetEncodedBitLength(u32 value)
    {
        return value < (1u << bits1) ? bits1 + 1 : bits1 + 1 + bits2;
    }
    static int GetEncodedByteLength(u32 value) { return (GetEncodedBitLength(value) + 7) / 8; }

    /// The encoded bits (least significant first) and their count.
    static u64 Encode(u32 value, int& numBits)
    {
        if (value > maxValue)
            throw NetException("VLE value " + std::to_string(value) + " exceeds the maximum " +
                               std::to_string(maxValue));
        const u32 low = value & ((1u << bits1) - 1);
        if (value < (1u << bits1))
        {
            numBits = bits1 + 1;
            return low;
        }
        numBits = maxBits;
        return u64(low) | (u64(1) << bits1) | (u64(value >> bits1) << (bits1 + 1));
    }

    /// Reads one value through reader.TryReadBits(n, u32&). False when the
    /// input ends first; the caller restores the read position then.
    template <typename Reader> static bool Decode(Reader& reader, u32& value)
    {
        u32 first, flag, second;
        if (!reader.TryReadBits(bits1, first) || !reader.TryReadBits(1, flag))
            return false;
        if (!flag)
        {
            value = first;
            return true;
        }
        if (!reader.TryReadBits(bits2, second))
            return false;
        value = first | (second << bits1);
        return true;
    }
};

template <int bits1, int bits2, int bits3>
class VLEType3
{
public:
    static_assert(bits1 > 0 && bits2 > 0 && bits3 > 0 && bits1 + bits2 + bits3 <= 31, "bad VLE layout");
    static const u32 maxValue = (1u << (bits1 + bits2 + bits3)) - 1;
    static const int maxBits = bits1 + 1 + bits2 + 1 + bits3;

    static int GetEncodedBitLength(u32 value)
    {
        if (value < (1u << bits1))
            return bits1 + 1;
        if (value < (1u << (bits1 + bits2)))
            return bits1 + 1 + bits2 + 1;
        return maxBits;
    }
    static int GetEncodedByteLength(u32 value) { return (GetEncodedBitLength(value) + 7) / 8; }

    static u64 Encode(u32 value, int& numBits)
    {
        if (value > maxValue)
            throw NetException("VLE value " + std::to_string(value) + " exceeds the maximum " +
                               std::to_string(maxValue));
        const u64 part1 = value & ((1u << bits1) - 1);
        const u64 part2 = (value >> bits1) & ((1u << bits2) - 1);
        const u64 part3 = value >> (bits1 + bits2);
        if (value < (1u << bits1))
        {
            numBits = bits1 + 1;
            return part1;
        }
        if (value < (1u << (bits1 + bits2)))
        {
            numBits = bits1 + 1 + bits2 + 1;
            return part1 | (u64(1) << bits1) | (part2 << (bits1 + 1));
        }
        numBits = maxBits;
        return part1 | (u64(1) << bits1) | (part2 << (bits1 + 1)) | (u64(1) << (bits1 + 1 + bits2)) |
               (part3 << (bits1 + 1 + bits2 + 1));
    }

    template <typename Reader> static bool Decode(Reader& reader, u32& value)
    {
        u32 p1, p2, p3, flag;
        if (!reader.TryReadBits(bits1, p1) || !reader.TryReadBits(1, flag))
            return false;
        if (!flag)
        {
            value = p1;
            return true;
        }
        if (!reader.TryReadBits(bits2, p2) || !reader.TryReadBits(1, flag))
            return false;
        if (!flag)
        {
            value = p1 | (p2 << bits1);
            return true;
        }
        if (!reader.TryReadBits(bits3, p3))
            return false;
        value = p1 | (p2 << bits1) | (p3 << (bits1 + bits2));
        return true;
    }
};

/// 1 or 2 bytes, values up to 32767.
typedef VLEType2<7, 8> VLE8_16;
/// 1, 2 or 4 bytes, values up to 2^30 - 1.
typedef VLEType3<7, 7, 16> VLE8_16_32;
}
