#include "kNet/Utf8String.h"

#include <QByteArray>

void WriteUtf8String(kNet::DataSerializer& dst, const QString& text)
{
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
    const kNet::DataDeserializer probe = src;
    const size_t length = src.ReadU16();
    if (length > src.BytesLeft())
    {
        const size_t left = src.BytesLeft();
        src = probe;
        throw kNet::NetException("ReadUtf8String: string of " + std::to_string(length) + " bytes but only " +
                                 std::to_string(left) + " left");
    }
    QByteArray utf8(int(length), Qt::Uninitialized);
    src.ReadAlignedByteArray(utf8.data(), length);
    return QString::fromUtf8(utf8);
}

size_t Utf8StringSize(const QString& text)
{
    return 2 + size_t(text.toUtf8().size());
}
