// Reads a message body written by DataSerializer. The deserializer does not
// own the bytes; they must outlive it.
//
// Every reader checks the length first: one that would read past the end
// throws NetException and leaves the read position where it was, so nothing
// of the body is lost. TryReadVLE is the one non-throwing reader: it returns
// VLEReadError (0xFFFFFFFF) for a short body, also leaving the position.
//
// ReadCursor reads runs of whole bytes with the same checks: it holds the
// read position itself, as a small value the compiler keeps in registers,
// and throws out of line, which saves loading and storing the position on
// every call in a loop of many reads.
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
class ReadCursor;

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
    template <typename T> T Read() { return detail::FromWireBits<T>(ReadLE(sizeof(T))); }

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
    inline void ReadAlignedByteArray(void* dst, size_t numBytes);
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
    friend class ReadCursor;
    inline u64 ReadLE(size_t numBytes);
    u64 ReadLESlow(size_t numBytes);
    void ReadBytesSlow(void* dst, size_t numBytes);
    [[noreturn]] void ThrowPastEnd(const char* what, size_t numBytes) const;
    /// For a cursor at pos: takes its position back, then throws.
    [[noreturn]] void ThrowPastEndAt(const char* pos, const char* what, size_t numBytes);

    const char* data_;
    size_t size_;
    size_t bitPos_ = 0;
};

/// Reads whole bytes from the deserializer's position, which must be on a
/// byte boundary (else the constructor throws NetException). A read past the
/// end throws NetException and leaves the position before that read. The
/// deserializer sees the position once the cursor is finished or destroyed;
/// use nothing else on the deserializer while a cursor on it is live.
class ReadCursor
{
public:
    explicit ReadCursor(DataDeserializer& dd) : dd_(dd)
    {
        if (dd.bitPos_ & 7)
            NotOnByteBoundary();
        begin_ = dd.data_;
        pos_ = begin_ + (dd.bitPos_ >> 3);
        end_ = begin_ + dd.size_;
    }
    ReadCursor(const ReadCursor&) = delete;
    ReadCursor& operator=(const ReadCursor&) = delete;
    ~ReadCursor() { Finish(); }

    u8 ReadU8() { return u8(Take(1, "an integer")); }
    s8 ReadS8() { return s8(u8(Take(1, "an integer"))); }
    u16 ReadU16() { return u16(Take(2, "an integer")); }
    s16 ReadS16() { return s16(u16(Take(2, "an integer"))); }
    u32 ReadU32() { return u32(Take(4, "an integer")); }
    s32 ReadS32() { return s32(u32(Take(4, "an integer"))); }
    u64 ReadU64() { return Take(8, "an integer"); }
    s64 ReadS64() { return s64(Take(8, "an integer")); }
    float ReadFloat() { return Read<float>(); }
    double ReadDouble() { return Read<double>(); }
    /// Any non-zero byte is true.
    bool ReadBool() { return Take(1, "an integer") != 0; }
    /// Any arithmetic type, little-endian, in its own width.
    template <typename T> T Read() { return detail::FromWireBits<T>(Take(sizeof(T), "an integer")); }
    /// numBytes raw bytes into dst.
    void ReadAlignedByteArray(void* dst, size_t numBytes)
    {
        if (numBytes > size_t(end_ - pos_))
            dd_.ThrowPastEndAt(pos_, "a byte array", numBytes);
        detail::CopyBytes(static_cast<char*>(dst), pos_, numBytes);
        pos_ += numBytes;
    }
    void SkipBytes(size_t numBytes)
    {
        if (numBytes > size_t(end_ - pos_))
            dd_.ThrowPastEndAt(pos_, "skipped bytes", numBytes);
        pos_ += numBytes;
    }
    size_t BytesLeft() const { return size_t(end_ - pos_); }
    /// The byte at the read position.
    const char* CurrentData() const { return pos_; }
    /// Hands the position back to the deserializer (the destructor does it too).
    void Finish() { dd_.bitPos_ = size_t(pos_ - begin_) << 3; }

private:
    u64 Take(size_t numBytes, const char* what)
    {
        if (numBytes > size_t(end_ - pos_))
            dd_.ThrowPastEndAt(pos_, what, numBytes);
        u64 value = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(&value, pos_, numBytes);
#else
        for (size_t i = 0; i < numBytes; ++i)
            value |= u64(u8(pos_[i])) << (8 * i);
#endif
        pos_ += numBytes;
        return value;
    }
    [[noreturn]] static void NotOnByteBoundary();

    DataDeserializer& dd_;
    const char* begin_;
    const char* pos_;
    const char* end_;
};

// The deserializer's own byte readers keep the position in the object; the
// same reads as a cursor's, without taking one for a single value.
inline u64 DataDeserializer::ReadLE(size_t numBytes)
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

inline void DataDeserializer::ReadAlignedByteArray(void* dst, size_t numBytes)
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
}
