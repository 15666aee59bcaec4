#include "HelperChannel.h"

#include <QtEndian>

#include <cstring>

namespace HelperChannel
{
    bool Cursor::ReadI8(qint8* out)
    {
        if (!Need(1))
            return false;
        *out = qint8(data_[pos_++]);
        return true;
    }

    bool Cursor::ReadU8(quint8* out)
    {
        if (!Need(1))
            return false;
        *out = quint8(data_[pos_++]);
        return true;
    }

    bool Cursor::ReadI16(qint16* out)
    {
        if (!Need(2))
            return false;
        *out = qFromBigEndian<qint16>(data_ + pos_);
        pos_ += 2;
        return true;
    }

    bool Cursor::ReadI32(qint32* out)
    {
        if (!Need(4))
            return false;
        *out = qFromBigEndian<qint32>(data_ + pos_);
        pos_ += 4;
        return true;
    }

    bool Cursor::ReadBool(bool* out)
    {
        quint8 b = 0;
        if (!ReadU8(&b))
            return false;
        *out = b != 0;
        return true;
    }

    bool Cursor::ReadDouble(double* out)
    {
        if (!Need(8))
            return false;
        const quint64 bits = qFromBigEndian<quint64>(data_ + pos_);
        std::memcpy(out, &bits, sizeof bits);
        pos_ += 8;
        return true;
    }

    bool Cursor::ReadBytes(QByteArray* out, bool* tooLong)
    {
        if (!Need(4))
            return false;
        const quint32 count = qFromBigEndian<quint32>(data_ + pos_);
        if (count == 0xFFFFFFFFu)
        {
            pos_ += 4;
            *out = QByteArray();
            return true;
        }
        if (count > MaxTextBytes)
        {
            *tooLong = true;
            return false;
        }
        if (!Need(4 + int(count)))
            return false;
        *out = QByteArray(data_ + pos_ + 4, int(count));
        pos_ += 4 + int(count);
        return true;
    }
}
