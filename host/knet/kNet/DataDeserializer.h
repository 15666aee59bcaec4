// Reads a message body written by DataSerializer. The deserializer does not
// own the bytes; they must outlive it.
//
// Every reader checks the length first: one that would read past the end
// throws NetException and leaves the read position where it was, so nothing
// of the body is lost. TryReadVLE is the one non-throwing reader: it returns
// VLEReadError (0xFFFFFFFF) for a short body, also leaving the position.
#pragma once

#include "Types.h"
#include "NetException.h"
#include "VLEPacker.h"
#include "ByteCopy.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace kNet
{
class DataDeserializer
{
public:
    DataDeserializer(const char* data, size_t size);

    u8 ReadU8() { return u8(ReadLE(1)); }
    s8 ReadS8() { return s8(u8(ReadLE(1))); }
    u16 ReadU16() { return u16(ReadLE(2)); }
    s16 ReadS16() { return s16(u16(ReadLE(2))); }
    u32 ReadU32() { return u32(ReadLE(4)); }
    s32 ReadS32() { return s32(u32(ReadLE(4))); }
    u64 ReadU64() { return ReadLE(8); }
    s64 ReadS64() { return s64(ReadLE(8)); }
    float ReadFloat();
    double ReadDouble();
    /// Any non-zero byte is true.
    bool ReadBool() { return ReadLE(1) != 0; }

    /// Any arithmetic type, little-endian, in its own width.
    template <typename T> T Read()
    {
        static_assert(std::is_arithmetic<T>::value, "Read<T> takes arithmetic types");
        if constexpr (std::is_same<T, bool>::value)
            return ReadBool();
        else if constexpr (std::is_floating_point<T>::value)
        {
            static_assert(sizeof(T) == 4 || sizeof(T) == 8, "unsupported float width");
            typedef typename std::conditional<sizeof(T) == 4, u32, u64>::type Bits;
            const Bits bits = Bits(ReadLE(sizeof(T)));
            T value;
            std::memcpy(&value, &bits, sizeof(T));
            return value;
        }
        else
            return T(ReadLE(sizeof(T)));
    }

    bool ReadBit() { return ReadBits(1) != 0; }
    /// numBits (0..32) bits, least significant first.
    u32 ReadBits(int numBits);

    /// A value in the given VLE form (VLE8_16, VLE8_16_32).
    template <typename VLE> u32 ReadVLE()
    {
        const size_t saved = bitPos_;
        u32 value = 0;
        if (!VLE::Decode(*this, value))
        {
            bitPos_ = saved;
            ThrowPastEnd("a VLE value", 0);
        }
        return value;
    }
    /// As ReadVLE, but a short body gives VLEReadError instead of throwing.
    template <typename VLE> u32 TryReadVLE() noexcept
    {
        const size_t saved = bitPos_;
        u32 value = 0;
        if (!VLE::Decode(*this, value))
        {
            bitPos_ = saved;
            return VLEReadError;
        }
        return value;
    }

    /// numBytes raw bytes into dst.
    void ReadAlignedByteArray(void* dst, size_t numBytes)
    {
        const size_t at = bitPos_ >> 3;
        if ((bitPos_ & 7) == 0 && numBytes <= size_ - at)
        {
            detail::CopyBytes(static_cast<char*>(dst), data_ + at, numBytes);
            bitPos_ = (at + numBytes) << 3;
        }
        else
            ReadBytesSlow(dst, numBytes);
    }
    /// A u8 byte count, then that many bytes (DataSerializer::AddString).
    std::string ReadString();
    void SkipBytes(size_t numBytes)
    {
        if (numBytes > BytesLeft())
            ThrowPastEnd("skipped bytes", numBytes);
        bitPos_ += numBytes * 8;
    }

    /// Whole bytes left to read.
    size_t BytesLeft() const { return BitsLeft() / 8; }
    size_t BitsLeft() const { return size_ * 8 - bitPos_; }
    /// Position in bytes (rounded down) and bits from the start.
    size_t BytePos() const { return bitPos_ / 8; }
    size_t BitPos() const { return bitPos_; }
    size_t Size() const { return size_; }
    const char* Data() const { return data_; }
    /// The byte at the read position.
    const char* CurrentData() const { return data_ + BytePos(); }

    /// Reads numBits (0..32) bits into value; false without reading when
    /// fewer are left. Used by the VLE decoders.
    bool TryReadBits(int numBits, u32& value) noexcept;

private:
    u64 ReadLE(size_t numBytes)
    {
        if ((bitPos_ & 7) == 0 && numBytes * 8 <= BitsLeft())
        {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(data_ + bitPos_ / 8);
            u64 value = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            std::memcpy(&value, p, numBytes);
#else
            for (size_t i = 0; i < numBytes; ++i)
                value |= u64(p[i]) << (8 * i);
#endif
            bitPos_ += numBytes * 8;
            return value;
        }
        return ReadLESlow(numBytes);
    }
    u64 ReadLESlow(size_t numBytes);
    void ReadBytesSlow(void* dst, size_t numBytes);
    [[noreturn]] void ThrowPastEnd(const char* what, size_t numBytes) const;

    const char* data_;
    size_t size_;
    size_t bitPos_ = 0;
};
}
