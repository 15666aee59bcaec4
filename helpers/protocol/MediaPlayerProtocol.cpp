/*
 * Translates between the media player channel's bytes and its message structs. The writers put a
 * type byte and then the fields into a byte array; Reader::Append goes the other way, with RuleFor
 * deciding by side whether a type is read and ReadFields taking its fields in the order they were
 * written. As messages carry no length, writer and reader must agree on each field's order and
 * width, or everything after the difference is misread. Incomplete input stays in the reader's
 * buffer between calls.
 */
#include "MediaPlayerProtocol.h"

namespace MediaPlayerProtocol
{
    namespace
    {
        using HelperChannel::Fields;
        using HelperChannel::TypeRule;

        TypeRule RuleFor(Side side, qint8 type)
        {
            const bool playerTakes = (type >= TypeSource && type <= TypeStatus) || type == TypeLooping ||
                                     type == TypeToken;
            const bool componentTakes = type >= TypeStatus && type <= TypeFrameReady;
            // Without a length prefix an unwanted message cannot be stepped over as a whole, so
            // the player gives up the rest while the surface tries again at the next byte.
            if (side == Side::Player)
                return playerTakes ? TypeRule::Read : TypeRule::StopRead;
            return componentTakes ? TypeRule::Read : TypeRule::SkipByte;
        }

        Fields ReadFields(HelperChannel::Cursor& c, Message& m)
        {
            bool tooLong = false;
            bool ok = true;
            switch (m.type)
            {
            case TypeSource: ok = c.ReadBytes(&m.source.source, &tooLong); break;
            case TypeToken: ok = c.ReadBytes(&m.token, &tooLong); break;
            case TypeSeek: ok = c.ReadI64(&m.seekMsec); break;
            case TypeVolume:
            {
                // Written signed but read unsigned: -2 travels as 0xFE and arrives as 254, which
                // is VolumeUnknownMarker.
                quint8 v = 0;
                ok = c.ReadU8(&v);
                m.volume = v;
                break;
            }
            case TypeStatus:
            {
                qint8 state = 0;
                // Reading stops at the first field that does not fit. The half-filled message is
                // then dropped, as DecodeMessages returns complete ones only. A whole status takes
                // 1 + 1 + 8 + 8 + 1 + 1 = 20 bytes.
                ok = c.ReadI8(&state) && c.ReadI64(&m.status.time) && c.ReadI64(&m.status.length) &&
                     c.ReadBool(&m.status.seekable) && c.ReadBool(&m.status.pausable);
                m.status.state = PlaybackState(quint8(state));
                break;
            }
            case TypeError:
            {
                QByteArray text;
                ok = c.ReadBytes(&text, &tooLong);
                m.errorText = HelperChannel::TextUpToNul(text);
                break;
            }
            case TypeVideoSize:
                // The key is a QString field, unlike the UTF-8 texts above: "vlc_ipc_mem_5000" has
                // 16 characters and a byte count of 32.
                ok = c.ReadI32(&m.width) && c.ReadI32(&m.height) && c.ReadString(&m.memoryKey, &tooLong);
                break;
            case TypeLooping:
                m.flag.type = TypeLooping;
                ok = c.ReadBool(&m.flag.value);
                break;
            default: // messages without fields
                break;
            }
            if (ok)
                return Fields::Complete;
            // Both outcomes come from a failed read; only the flag separates a text over the limit
            // from one whose bytes are still on their way.
            return tooLong ? Fields::OverLimit : Fields::CutOff;
        }
    }

    QString PlaybackStateToString(int state)
    {
        // Indexed by the state's number, so the order must follow PlaybackState.
        static const char* names[] = {"NothingSpecial", "Opening", "Buffering", "Playing",
                                      "Paused",         "Stopped", "Ended",     "Error"};
        return state >= 0 && state < 8 ? QString(names[state]) : QString();
    }

    QString MemoryKey(quint16 port)
    {
        return "vlc_ipc_mem_" + QString::number(port);
    }

    QString SourceMessage::Text() const
    {
        return HelperChannel::TextUpToNul(source);
    }

    QByteArray SourceMessage::Serialize() const
    {
        // Writes all the bytes, even past a NUL; only Text() cuts there.
        return HelperChannel::Build(TypeSource, [this](QDataStream& s) { s << source; });
    }

    QByteArray TypedBooleanMessage::Serialize() const
    {
        return HelperChannel::Build(type, [this](QDataStream& s) { s << value; });
    }

    QByteArray StatusMessage::Serialize() const
    {
        return HelperChannel::Build(TypeStatus, [this](QDataStream& s) {
            s << qint8(state) << time << length << seekable << pausable;
        });
    }

    QByteArray WriteTyped(MessageType type)
    {
        // For types without fields only: after any other type the reader would take the next
        // message's bytes as the fields.
        return HelperChannel::Build(type, [](QDataStream&) {});
    }

    QByteArray WriteSeek(qint64 msec)
    {
        return HelperChannel::Build(TypeSeek, [msec](QDataStream& s) { s << msec; });
    }

    QByteArray WriteVolume(qint8 volume)
    {
        return HelperChannel::Build(TypeVolume, [volume](QDataStream& s) { s << volume; });
    }

    QByteArray WriteError(const QString& message)
    {
        return HelperChannel::Build(TypeError, [&message](QDataStream& s) { s << message.toUtf8(); });
    }

    QByteArray WriteVideoSize(qint32 width, qint32 height, const QString& memoryKey)
    {
        return HelperChannel::Build(TypeVideoSize, [&](QDataStream& s) { s << width << height << memoryKey; });
    }

    QByteArray WriteToken(const QByteArray& token)
    {
        // Gives the same bytes as HelperChannel::TokenMessage, since both types are 13.
        return HelperChannel::Build(TypeToken, [&token](QDataStream& s) { s << token; });
    }

    QList<Message> Reader::Append(const QByteArray& bytes)
    {
        // The result may hold no message or several. Use one Reader per connection, because the
        // buffered remainder belongs to a single byte stream.
        return DecodeMessages<Message>(
            bytes, [this](qint8 type) { return RuleFor(side_, type); },
            [](HelperChannel::Cursor& cursor, Message& message) { return ReadFields(cursor, message); });
    }
}
