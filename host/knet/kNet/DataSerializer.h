// Writes a message body. Multi-byte values are little-endian and packed with
// no padding; bits are filled least significant first, so byte values
// appended after whole bytes land exactly on byte boundaries.
//
// The buffer grows as needed: the capacity given to the constructor is only
// the initial reservation, so a body can never overflow or be cut short.
//
// WriteCursor writes runs of whole bytes: it holds the write position itself,
// as a small value the compiler keeps in registers, and grows the buffer out
// of line. A loop writing many values through one cursor saves reloading
// and storing the position on every call, which the serializer's own
// writers (one value per call, the position in the object) cannot avoid.
#pragma once

#include "Types.h"
#include "NetException.h"
#include "VLEPacker.h"
#include "ByteCopy.h"

#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kNet
{
class WriteCursor;

class DataSerializer
{
public:
    explicit DataSerializer(size_t capacity = 64);

    void AddU8(u8 value) { AppendByte(value); }
    void AddS8(s8 value) { AppendByte(u8(value)); }
    void AddU16(u16 value) { AppendLE(value, 2); }
    void AddS16(s16 value) { AppendLE(u16(value), 2); }
    void AddU32(u32 value) { AppendLE(value, 4); }
    void AddS32(s32 value) { AppendLE(u32(value), 4); }
    void AddU64(u64 value) { AppendLE(value, 8); }
    void AddS64(s64 value) { AppendLE(u64(value), 8); }
    void AddFloat(float value);
    void AddDouble(double value);
    void AddBool(bool value) { AppendByte(value ? 1 : 0); }

    /// Any arithmetic type, little-endian, in its own width.
    template <typename T> void Add(const T& value) { AppendLE(detail::ToWireBits(value), sizeof(T)); }

    /// Raw bytes, as they are.
    inline void AddAlignedByteArray(const void* data, size_t numBytes);
    /// A u8 byte count, then the bytes; longer than 255 bytes throws.
    void AddString(const std::string& text);
    void AddString(const char* text);

    /// value in the given VLE form (VLE8_16, VLE8_16_32); too large throws.
    template <typename VLE> void AddVLE(u32 value)
    {
        int numBits = 0;
        const u64 bits = VLE::Encode(value, numBits);
        AppendBits64(bits, numBits);
    }

    /// The low numBits (0..32) of value, least significant first.
    void AppendBits(u32 value, int numBits)
    {
        if (numBits > 32)
            throw NetException("DataSerializer: AppendBits takes at most 32 bits");
        AppendBits64(value, numBits);
    }
    void AppendBit(bool bit) { AppendBits64(bit ? 1 : 0, 1); }
    /// Leaves the rest of a partly filled byte zero.
    void PadToByteBoundary();

    /// Bytes written, a partly filled last byte included.
    size_t BytesFilled() const { return (bitsFilled_ + 7) / 8; }
    size_t BitsFilled() const { return bitsFilled_; }
    size_t Capacity() const { return data_.size(); }
    const char* GetData() const { return data_.data(); }
    char* GetData() { return data_.data(); }
    /// A copy of the bytes written.
    std::vector<char> Bytes() const { return std::vector<char>(data_.begin(), data_.begin() + BytesFilled()); }
    /// Starts over with an empty body, keeping the buffer.
    void ResetFill();

private:
    friend class WriteCursor;
    inline void AppendByte(u8 value);
    inline void AppendLE(u64 value, int numBytes);
    void AddUnalignedBytes(const void* data, size_t numBytes);
    void AppendBits64(u64 value, int numBits);
    /// Resizes the buffer to at least needed bytes, at least doubling it.
    void Grow(size_t needed);
    /// For a cursor at pos that needs numBytes more: grows the buffer and
    /// gives the cursor's new position and end.
    std::pair<char*, char*> GrowFrom(const char* pos, size_t numBytes);

    // Leaves new bytes uninitialised when the buffer is sized or grown: every
    // byte is written before it counts as filled (a fresh byte of bits is
    // zeroed first), so zero-filling the whole capacity would be wasted work.
    template <typename T> struct UninitAllocator : std::allocator<T>
    {
        template <typename U> struct rebind { typedef UninitAllocator<U> other; };
        UninitAllocator() = default;
        template <typename U> UninitAllocator(const UninitAllocator<U>&) noexcept {}
        template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
        template <typename U, typename... Args> void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };

    // Sized to the capacity; the bytes past BytesFilled() are scratch.
    std::vector<char, UninitAllocator<char>> data_;
    size_t bitsFilled_ = 0;
};

/// Writes whole bytes at the serializer's position, which must be on a byte
/// boundary (else the constructor throws NetException). The serializer sees
/// the bytes written once the cursor is finished or destroyed; use nothing
/// else on the serializer while a cursor on it is live.
class WriteCursor
{
public:
    explicit WriteCursor(DataSerializer& ds) : ds_(ds)
    {
        if (ds.bitsFilled_ & 7)
            NotOnByteBoundary();
        begin_ = ds.data_.data();
        pos_ = begin_ + (ds.bitsFilled_ >> 3);
        end_ = begin_ + ds.data_.size();
    }
    WriteCursor(const WriteCursor&) = delete;
    WriteCursor& operator=(const WriteCursor&) = delete;
    ~WriteCursor() { Finish(); }

    void AddU8(u8 value) { Put(value, 1); }
    void AddS8(s8 value) { Put(u8(value), 1); }
    void AddU16(u16 value) { Put(value, 2); }
    void AddS16(s16 value) { Put(u16(value), 2); }
    void AddU32(u32 value) { Put(value, 4); }
    void AddS32(s32 value) { Put(u32(value), 4); }
    void AddU64(u64 value) { Put(value, 8); }
    void AddS64(s64 value) { Put(u64(value), 8); }
    void AddFloat(float value) { Add(value); }
    void AddDouble(double value) { Add(value); }
    void AddBool(bool value) { Put(value ? 1 : 0, 1); }
    /// Any arithmetic type, little-endian, in its own width.
    template <typename T> void Add(const T& value) { Put(detail::ToWireBits(value), sizeof(T)); }
    /// Raw bytes, as they are.
    void AddAlignedByteArray(const void* data, size_t numBytes)
    {
        if (numBytes > size_t(end_ - pos_))
            Reserve(numBytes);
        detail::CopyBytes(pos_, static_cast<const char*>(data), numBytes);
        pos_ += numBytes;
    }
    /// Bytes written so far in the whole body.
    size_t BytesFilled() const { return size_t(pos_ - begin_); }
    /// Hands the position back to the serializer (the destructor does it too).
    void Finish() { ds_.bitsFilled_ = size_t(pos_ - begin_) << 3; }

private:
    void Put(u64 value, size_t numBytes)
    {
        if (numBytes > size_t(end_ - pos_))
            Reserve(numBytes);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(pos_, &value, numBytes); // the low bytes, in order
#else
        for (size_t i = 0; i < numBytes; ++i)
            pos_[i] = char(u8(value >> (8 * i)));
#endif
        pos_ += numBytes;
    }
    void Reserve(size_t numBytes)
    {
        const std::pair<char*, char*> r = ds_.GrowFrom(pos_, numBytes);
        pos_ = r.first;
        end_ = r.second;
        begin_ = ds_.data_.data();
    }
    [[noreturn]] static void NotOnByteBoundary();

    DataSerializer& ds_;
    char* begin_;
    char* pos_;
    char* end_;
};

// The serializer's own byte writers keep the position in the object; they
// are the same as a cursor's writes, without taking one for a single value.
inline void DataSerializer::AddAlignedByteArray(const void* data, size_t numBytes)
{
    if ((bitsFilled_ & 7) == 0)
    {
        const size_t at = bitsFilled_ >> 3;
        if (numBytes > data_.size() - at)
            Grow(at + numBytes);
        detail::CopyBytes(data_.data() + at, static_cast<const char*>(data), numBytes);
        bitsFilled_ = (at + numBytes) << 3;
    }
    else
        AddUnalignedBytes(data, numBytes);
}

inline void DataSerializer::AppendByte(u8 value)
{
    if ((bitsFilled_ & 7) == 0)
    {
        const size_t at = bitsFilled_ >> 3;
        if (at >= data_.size())
            Grow(at + 1);
        data_[at] = char(value);
        bitsFilled_ += 8;
    }
    else
        AppendBits64(value, 8);
}

inline void DataSerializer::AppendLE(u64 value, int numBytes)
{
    if ((bitsFilled_ & 7) == 0)
    {
        const size_t at = bitsFilled_ >> 3;
        if (size_t(numBytes) > data_.size() - at)
            Grow(at + size_t(numBytes));
        char* out = data_.data() + at;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(out, &value, size_t(numBytes)); // the low bytes, in order
#else
        for (int i = 0; i < numBytes; ++i)
            out[i] = char(u8(value >> (8 * i)));
#endif
        bitsFilled_ = (at + size_t(numBytes)) << 3;
    }
    else
        for (int i = 0; i < numBytes; ++i)
            AppendBits64(u8(value >> (8 * i)), 8);
}
}
