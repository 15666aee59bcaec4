#include "kNet/Utf8String.h"

#include <QByteArray>

namespace
{
// Texts up to this many characters that are pure ASCII skip the UTF-8
// conversion and its allocation.
const int kAsciiFastPath = 512;
}

void WriteUtf8String(kNet::DataSerializer& dst, const QString& text)
{
    const int n = text.size();
    if (n <= kAsciiFastPath)
    {
        char ascii[kAsciiFastPath];
        const QChar* chars = text.constData();
        int i = 0;
        for (; i < n && chars[i].unicode() < 0x80; ++i)
            ascii[i] = char(chars[i].unicode());
        if (i == n)
        {
            dst.AddU16(u16(n));
            dst.AddAlignedByteArray(ascii, size_t(n));
            return;
        }
    }
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > 0xFFFF)
        throw kNet::NetException("WriteUtf8String: text of " + std::to_string(utf8.size()) +
                                 " UTF-8 bytes does not fit its 16-bit length");
    dst.AddU16(u16(utf8.size()));
    dst.AddAlignedByteArray(utf8.constData(), size_t(utf8.size()));
}

QString ReadUtf8String(kNet::DataDeserializer& src)
{
    if (src.BytesLeft() < 2)
        throw kNet::NetException("ReadUtf8String: " + std::to_string(src.BytesLeft()) +
                                 " bytes left, the 2-byte length does not fit");
    const kNet::DataDeserializer atStart = src;
    const size_t length = src.ReadU16();
    if (length > src.BytesLeft())
    {
        const size_t left = src.BytesLeft();
        src = atStart; // a failed read consumes nothing
        throw kNet::NetException("ReadUtf8String: string of " + std::to_string(length) + " bytes but only " +
                                 std::to_string(left) + " left");
    }
    if ((src.BitPos() & 7) == 0)
    {
        const char* bytes = src.CurrentData();
        src.SkipBytes(length);
        return QString::fromUtf8(bytes, int(length));
    }
    QByteArray utf8(int(length), Qt::Uninitialized);
    src.ReadAlignedByteArray(utf8.data(), length);
    return QString::fromUtf8(utf8);
}

size_t Utf8StringSize(const QString& text)
{
    return 2 + size_t(text.toUtf8().size());
}
