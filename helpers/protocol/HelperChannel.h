// What the helper channels (web browser and media player) share: writing a
// message with Qt 4.8's QDataStream encoding, and a reader of big-endian
// fields that keeps the bytes of a cut-off message for the next read.
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QString>

#include <functional>

namespace HelperChannel
{
    /// Longest text a message may carry.
    constexpr quint32 MaxTextBytes = 1024 * 1024;
    /// Most rectangles one message may list.
    constexpr qint32 MaxRects = 65536;

    /// The bytes up to the first NUL byte (all of them without one): texts
    /// on the channels end at a NUL, as the peers' C strings do.
    QByteArray UpToNul(const QByteArray& bytes);
    /// The same as UTF-8 text.
    QString TextUpToNul(const QByteArray& bytes);

    /// A write-only stream on `out` with the channels' encoding (Qt 4.8,
    /// big-endian), set explicitly.
    inline void PrepareStream(QDataStream& stream)
    {
        stream.setVersion(QDataStream::Qt_4_8);
        stream.setByteOrder(QDataStream::BigEndian);
    }

    /// One whole message of `type` with the channel's encoding: the type byte,
    /// then what `fill` writes.
    template <typename Fill>
    QByteArray Build(qint8 type, Fill fill)
    {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        PrepareStream(stream);
        stream << type;
        fill(stream);
        return bytes;
    }

    /// Reads fields from a byte range; every read fails (and the cursor keeps
    /// its place) when the field does not fit.
    class Cursor
    {
    public:
        Cursor(const char* data, int size) : data_(data), size_(size) {}
        int Position() const { return pos_; }
        bool AtEnd() const { return pos_ >= size_; }
        bool ReadI8(qint8* out);
        bool ReadU8(quint8* out);
        bool ReadI16(qint16* out);
        bool ReadI32(qint32* out);
        bool ReadBool(bool* out);
        bool ReadI64(qint64* out);
        bool ReadDouble(double* out);
        /// A QByteArray field: quint32 count (0xFFFFFFFF: null, read as
        /// empty) and the bytes. Sets `tooLong` when the count exceeds the
        /// limit (the bytes are not read).
        bool ReadBytes(QByteArray* out, bool* tooLong);
        /// A QString field: quint32 byte count (0xFFFFFFFF: null) and the
        /// UTF-16 code units, most significant byte first.
        bool ReadString(QString* out, bool* tooLong);

    private:
        bool Need(int n) const { return size_ - pos_ >= n; }
        const char* data_;
        int size_;
        int pos_ = 0;
    };

    /// What a reader does with a type byte.
    enum class TypeRule
    {
        Read,      ///< a message this end takes: read its fields
        StopRead,  ///< ends the decoding of what was received; the rest is dropped
        SkipByte   ///< skip this byte alone and go on with the next
    };

    enum class Fields
    {
        Complete,
        CutOff,   ///< more bytes are needed
        OverLimit ///< the peer broke a limit: close the connection
    };

    /// The buffer a reader keeps between reads: bytes of a cut-off message
    /// are kept and completed by the next read.
    class ReaderBase
    {
    public:
        /// True once the peer broke a limit: close the connection.
        bool Failed() const { return failed_; }
        /// Bytes kept from a cut-off message.
        int Pending() const { return buffer_.size(); }

    protected:
        /// Appends bytes and decodes: `rule` says what to do with a type,
        /// `read` reads a message's fields after its type byte and hands the
        /// message on when it is complete.
        void Decode(const QByteArray& bytes, const std::function<TypeRule(qint8)>& rule,
                    const std::function<Fields(qint8, Cursor&)>& read);

        /// Decode for a channel whose messages are one `Message` struct with
        /// a `type` member: `fields` fills a message's fields after its type
        /// byte; the complete ones are returned in order.
        template <typename Message, typename Rule, typename ReadFields>
        QList<Message> DecodeMessages(const QByteArray& bytes, Rule rule, ReadFields fields)
        {
            QList<Message> out;
            Decode(bytes, rule, [&out, &fields](qint8 type, Cursor& cursor) {
                Message message;
                message.type = decltype(message.type)(type);
                const Fields result = fields(cursor, message);
                if (result == Fields::Complete)
                    out.append(message);
                return result;
            });
            return out;
        }

        QByteArray buffer_;
        bool failed_ = false;
    };
}
