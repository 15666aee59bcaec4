/*
 * Writes and reads the variable-length integers and length-prefixed texts of message bodies. The
 * reader mirrors the writer's layouts, so a change to one side needs the same change to the other.
 * An integer out of range or a body that ends early is reported as a WireError.
 */
#include "WireFormat.h"

#include "kNet/Utf8String.h"

namespace DariziLogic
{

void WireWriter::AddVLE(u32 v)
{
    // Bit 7 of each of the first two bytes says that more follows: 300 becomes AC 02, and 0x4000
    // becomes 80 80 plus a 16-bit 1.
    if (v < 0x80)
        AddU8(static_cast<u8>(v));
    else if (v < 0x4000)
    {
        AddU8(static_cast<u8>((v & 0x7F) | 0x80));
        AddU8(static_cast<u8>(v >> 7));
    }
    else
    {
        if (v > MaxVLEValue)
            throw WireError("VLE value out of range");
        AddU8(static_cast<u8>((v & 0x7F) | 0x80));
        AddU8(static_cast<u8>(((v >> 7) & 0x7F) | 0x80));
        AddU16(static_cast<u16>(v >> 14));
    }
}

void WireWriter::AddString(const QString& s)
{
    // ASCII texts are narrowed straight into the body, without a UTF-8 copy.
    const int n = s.size();
    if (n <= 0xFFFF)
    {
        const int at = bytes_.size();
        bytes_.resize(at + 2 + n);
        char* p = bytes_.data() + at;
        if (NarrowAsciiText(s, p + 2))
        {
            p[0] = char(n & 0xFF);
            p[1] = char(n >> 8);
            return;
        }
        // Takes back the reserved bytes, so that the UTF-8 path below writes its own length and
        // text at the same place.
        bytes_.resize(at);
    }
    QByteArray utf8 = s.toUtf8();
    if (utf8.size() > 0xFFFF)
        utf8.truncate(0xFFFF);
    AddU16(static_cast<u16>(utf8.size()));
    bytes_.append(utf8);
}

void WireReader::ThrowShort(size_t n) const
{
    throw WireError("body ends early (" + std::to_string(BytesLeft()) + " bytes left, " + std::to_string(n) + " needed)");
}

u32 WireReader::ReadVLE()
{
    const u32 b1 = ReadU8();
    if (!(b1 & 0x80))
        return b1;
    const u32 b2 = ReadU8();
    if (!(b2 & 0x80))
        return (b2 << 7) | (b1 & 0x7F);
    const u32 w = ReadU16();
    return (w << 14) | ((b2 & 0x7F) << 7) | (b1 & 0x7F);
}

QString WireReader::ReadString()
{
    size_t n = 0;
    // n counts UTF-8 bytes, so it can exceed the number of characters in the text.
    const char* bytes = ReadStringBytes(n);
    QString text;
    AssignUtf8Text(bytes, n, text);
    return text;
}

QByteArray WireReader::ReadBytes(size_t n)
{
    Need(n);
    QByteArray b(data_ + pos_, static_cast<int>(n));
    pos_ += n;
    return b;
}

}
