/*
 * Reads big-endian QDataStream fields out of raw bytes and cuts a byte stream into messages. Each
 * Cursor read checks that enough bytes remain before it moves, so a failed read leaves the
 * position where it was. ReaderBase::Decode runs the caller's rule and read callbacks over
 * buffer_, which carries an unfinished message from one call to the next, until failed_ ends all
 * decoding.
 */
#include "HelperChannel.h"

#include <QtEndian>

#include <cstring>

namespace HelperChannel
{
    // Without a NUL the whole array comes back; a NUL in first place gives an empty one.
    QByteArray UpToNul(const QByteArray& bytes)
    {
        const int nul = bytes.indexOf('\0');
        return nul < 0 ? bytes : bytes.left(nul);
    }

    QString TextUpToNul(const QByteArray& bytes)
    {
        return QString::fromUtf8(UpToNul(bytes));
    }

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

    // Any nonzero byte counts as true, not just 1.
    bool Cursor::ReadBool(bool* out)
    {
        quint8 b = 0;
        if (!ReadU8(&b))
            return false;
        *out = b != 0;
        return true;
    }

    bool Cursor::ReadI64(qint64* out)
    {
        if (!Need(8))
            return false;
        *out = qFromBigEndian<qint64>(data_ + pos_);
        pos_ += 8;
        return true;
    }

    bool Cursor::ReadDouble(double* out)
    {
        if (!Need(8))
            return false;
        // The bytes are put in host order as an integer first, then copied bit for bit into the
        // double.
        const quint64 bits = qFromBigEndian<quint64>(data_ + pos_);
        std::memcpy(out, &bits, sizeof bits);
        pos_ += 8;
        return true;
    }

    // False with tooLong untouched means more bytes are needed; false with it set means waiting
    // will not help.
    bool Cursor::ReadBytes(QByteArray* out, bool* tooLong)
    {
        if (!Need(4))
            return false;
        const quint32 count = qFromBigEndian<quint32>(data_ + pos_);
        // This length marks a null array and has no bytes after it, so it is tested before the
        // limit.
        if (count == 0xFFFFFFFFu)
        {
            pos_ += 4;
            *out = QByteArray();
            return true;
        }
        // Refusing here, before the Need check, avoids buffering a text that would be rejected
        // anyway.
        if (count > MaxTextBytes)
        {
            *tooLong = true;
            return false;
        }
        // The position still stands on the length, so a text of 5 bytes needs 9.
        if (!Need(4 + int(count)))
            return false;
        *out = QByteArray(data_ + pos_ + 4, int(count));
        pos_ += 4 + int(count);
        return true;
    }

    bool Cursor::ReadString(QString* out, bool* tooLong)
    {
        if (!Need(4))
            return false;
        const quint32 count = qFromBigEndian<quint32>(data_ + pos_);
        if (count == 0xFFFFFFFFu)
        {
            pos_ += 4;
            *out = QString();
            return true;
        }
        // The length counts bytes, not characters: 6 means three UTF-16 units, and an odd value
        // cannot be valid.
        if (count > MaxTextBytes || count % 2 != 0)
        {
            *tooLong = true;
            return false;
        }
        if (!Need(4 + int(count)))
            return false;
        QString text(int(count / 2), Qt::Uninitialized);
        for (int i = 0; i < text.size(); ++i)
            text[i] = QChar(qFromBigEndian<quint16>(data_ + pos_ + 4 + 2 * i));
        *out = text;
        pos_ += 4 + int(count);
        return true;
    }

    void ReaderBase::Decode(const QByteArray& bytes, const std::function<TypeRule(qint8)>& rule,
                            const std::function<Fields(qint8, Cursor&)>& read)
    {
        if (failed_)
            return;
        buffer_ += bytes;
        // The cursor points into buffer_, so every branch that changes the buffer returns at once.
        Cursor cursor(buffer_.constData(), buffer_.size());
        while (!cursor.AtEnd())
        {
            const int start = cursor.Position();
            qint8 type = 0;
            cursor.ReadI8(&type);
            switch (rule(type))
            {
            case TypeRule::StopRead:
                // Drops the rest without setting failed_, so the next call starts afresh with its
                // own bytes.
                buffer_.clear();
                return;
            case TypeRule::SkipByte:
                // Continues the while loop, taking the next byte as a type.
                continue;
            case TypeRule::Read:
                break;
            }
            switch (read(type, cursor))
            {
            case Fields::Complete:
                break;
            case Fields::CutOff:
                // Keeps the type byte too: if 6 of a 9-byte resize message have arrived, all 6
                // stay and are read again.
                buffer_ = buffer_.mid(start);
                return;
            case Fields::OverLimit:
                failed_ = true;
                buffer_.clear();
                return;
            }
        }
        buffer_.clear();
    }
}
