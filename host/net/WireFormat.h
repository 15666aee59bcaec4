// Byte layout helpers for the host's own messages: little-endian, packed,
// VLE 7/7/16 integers and strings as u16 byte count + UTF-8. The layout is
// byte for byte the kNet layer's serialisation.
#pragma once

#include "CoreTypes.h"
#include "kNet/NetException.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace DariziLogic
{

/// Thrown when a body is shorter than what it announces, or malformed.
class WireError : public kNet::NetException
{
public:
    explicit WireError(const std::string& what) : kNet::NetException(what) {}
};

class WireWriter
{
public:
    void AddU8(u8 v) { bytes_.append(static_cast<char>(v)); }
    void AddU16(u16 v) { AddU8(v & 0xFF); AddU8(v >> 8); }
    void AddU32(u32 v) { AddU16(v & 0xFFFF); AddU16(v >> 16); }
    /// VLE 7/7/16, shortest form. Values up to 2^30 - 1.
    void AddVLE(u32 v);
    /// u16 byte count + UTF-8 bytes; longer texts are cut at 65535 bytes.
    void AddString(const QString& s);
    void AddBytes(const QByteArray& b) { bytes_.append(b); }
    const QByteArray& Bytes() const { return bytes_; }
    int Size() const { return bytes_.size(); }

private:
    QByteArray bytes_;
};

class WireReader
{
public:
    WireReader(const char* data, size_t numBytes) : data_(data), size_(numBytes) {}
    u8 ReadU8()
    {
        Need(1);
        return static_cast<u8>(data_[pos_++]);
    }
    u16 ReadU16()
    {
        Need(2);
        const u16 lo = static_cast<u8>(data_[pos_]);
        const u16 hi = static_cast<u8>(data_[pos_ + 1]);
        pos_ += 2;
        return static_cast<u16>(lo | (hi << 8));
    }
    u32 ReadU32()
    {
        const u32 lo = ReadU16();
        const u32 hi = ReadU16();
        return lo | (hi << 16);
    }
    /// VLE 7/7/16; throws WireError when the body ends inside the value.
    u32 ReadVLE();
    QString ReadString();
    /// A string's UTF-8 bytes in the body (valid while the body is), n set
    /// to their count; the checks of ReadString.
    const char* ReadStringBytes(size_t& n)
    {
        n = ReadU16();
        Need(n);
        const char* bytes = data_ + pos_;
        pos_ += n;
        return bytes;
    }
    QByteArray ReadBytes(size_t n);
    size_t BytesLeft() const { return size_ - pos_; }
    bool AtEnd() const { return pos_ >= size_; }

private:
    void Need(size_t n) const
    {
        if (BytesLeft() < n)
            ThrowShort(n);
    }
    [[noreturn]] void ThrowShort(size_t n) const;
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
};

/// The largest VLE 7/7/16 value.
static const u32 MaxVLEValue = (1u << 30) - 1;

}
