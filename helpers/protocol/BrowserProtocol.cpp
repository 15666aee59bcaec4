/*
 * Turns message structs into wire bytes and received bytes back into Message values. Every
 * Serialize hands its type and a field writer to HelperChannel::Build, and ReadFields has to read
 * the same fields in the same order and widths, because no length tells where a message ends. On
 * the receiving end, Reader::Append supplies two callbacks to DecodeMessages: Handles decides
 * whether this side takes a type, and ReadFields then fills in the message.
 */
#include "BrowserProtocol.h"

#include <climits>

namespace BrowserProtocol
{
    namespace
    {
        using HelperChannel::Fields;

        // The side is the end that reads, not the one that sends. The type comes raw from the
        // wire, so values outside the enum are possible and are turned away like those meant for
        // the other end.
        bool Handles(Side side, qint8 type)
        {
            switch (type)
            {
            case TypeUrl:
            case TypeFocusIn:
            case TypeFocusOut:
            case TypeClose:
            case TypeResize:
            case TypeInvalidate:
            case TypeMouseMove:
            case TypeMouseButton:
            case TypeKeyboard:
            case TypeToken:
                return side == Side::Browser;
            case TypeLoadStart:
            case TypeLoadEnd:
            case TypeDirtyRects:
                return side == Side::Component;
            default:
                return false;
            }
        }

        // Picks the fields by m.type, which must be set before the call. CutOff means the bytes
        // ran out, and ReaderBase::Decode then keeps the message from its type byte so that it is
        // read again in full.
        Fields ReadFields(HelperChannel::Cursor& c, Message& m)
        {
            // Only ReadBytes sets this. It separates the two reasons for a false result at the
            // final return, so a fixed-size message that fails there is always cut off.
            bool tooLong = false;
            switch (m.type)
            {
            case TypeUrl:
                if (c.ReadBytes(&m.url.url, &tooLong))
                    return Fields::Complete;
                break;
            case TypeLoadStart:
            case TypeLoadEnd:
            case TypeToken:
                // The nested struct has its own type because three message types share it, and its
                // Serialize writes that one.
                m.text.type = m.type;
                if (c.ReadBytes(&m.text.text, &tooLong))
                    return Fields::Complete;
                break;
            case TypeResize:
                if (c.ReadI32(&m.resize.width) && c.ReadI32(&m.resize.height))
                    return Fields::Complete;
                break;
            case TypeMouseMove:
                if (c.ReadI32(&m.mouseMove.x) && c.ReadI32(&m.mouseMove.y))
                    return Fields::Complete;
                break;
            case TypeMouseButton:
            {
                MouseButtonMessage& b = m.mouseButton;
                // The && chain fixes the reading order and stops at the first shortage. The fields
                // take 4 + 4 + 2 + 1 + 1 + 1 = 13 bytes after the type.
                if (c.ReadI32(&b.x) && c.ReadI32(&b.y) && c.ReadI16(&b.clickCountOrDelta) && c.ReadBool(&b.left) &&
                    c.ReadBool(&b.right) && c.ReadBool(&b.middle))
                    return Fields::Complete;
                break;
            }
            case TypeKeyboard:
            {
                KeyboardMessage& k = m.keyboard;
                if (c.ReadI32(&k.keyCode) && c.ReadI32(&k.character) && c.ReadI32(&k.characterNoModifiers) &&
                    c.ReadI32(&k.modifiers) && c.ReadI8(&k.keyType))
                    return Fields::Complete;
                break;
            }
            case TypeDirtyRects:
            {
                qint32 count = 0;
                if (!c.ReadI32(&count))
                    break;
                // The count is checked before reserve, so a bad number from the wire cannot drive
                // the allocation. Zero is valid and gives an empty list.
                if (count < 0 || count > HelperChannel::MaxRects)
                    return Fields::OverLimit;
                m.dirtyRects.rects.reserve(count);
                for (qint32 i = 0; i < count; ++i)
                {
                    qint32 x, y, w, h;
                    if (!(c.ReadI32(&x) && c.ReadI32(&y) && c.ReadI32(&w) && c.ReadI32(&h)))
                        return Fields::CutOff;
                    // No negative sizes, and QRect computes its far edge as
                    // (x + w) - 1 in int (and its size back as far - x + 1):
                    // every step must stay a number.
                    const qint64 right = qint64(x) + w, bottom = qint64(y) + h;
                    // With w = 1, x = 2147483647 gives right = 2147483648 and is refused. With w =
                    // 0, x = -2147483648 is refused because right - 1 falls below INT_MIN, while w
                    // = 1 at the same x passes.
                    if (w < 0 || h < 0 || right > INT_MAX || right - 1 < INT_MIN || bottom > INT_MAX ||
                        bottom - 1 < INT_MIN)
                        return Fields::OverLimit;
                    m.dirtyRects.rects.append(QRect(x, y, w, h));
                }
                return Fields::Complete;
            }
            default: // messages without fields
                // Types this side does not take never get here, since Handles stops them first.
                return Fields::Complete;
            }
            return tooLong ? Fields::OverLimit : Fields::CutOff;
        }
    }

    // The size is part of the key, so a resized page gets a different segment name: port 5000 at
    // 800 by 600 gives cef_ipc_mem_5000_800x600.
    QString IpcId(quint16 port, int width, int height)
    {
        return QString("cef_ipc_mem_%1_%2x%3").arg(port).arg(width).arg(height);
    }

    QByteArray UrlMessage::Serialize() const
    {
        // QDataStream writes a QByteArray as a four-byte length and then the bytes, which is the
        // layout Cursor::ReadBytes expects.
        return HelperChannel::Build(TypeUrl, [this](QDataStream& s) { s << url; });
    }

    QByteArray ResizeMessage::Serialize() const
    {
        // The casts pin each field to four bytes, whatever the width of int, to match ReadI32.
        return HelperChannel::Build(TypeResize, [this](QDataStream& s) { s << qint32(width) << qint32(height); });
    }

    QByteArray MouseMoveMessage::Serialize() const
    {
        return HelperChannel::Build(TypeMouseMove, [this](QDataStream& s) { s << qint32(x) << qint32(y); });
    }

    QByteArray MouseButtonMessage::Serialize() const
    {
        return HelperChannel::Build(TypeMouseButton, [this](QDataStream& s) {
            s << qint32(x) << qint32(y) << clickCountOrDelta << left << right << middle;
        });
    }

    QByteArray KeyboardMessage::Serialize() const
    {
        return HelperChannel::Build(TypeKeyboard, [this](QDataStream& s) {
            s << qint32(keyCode) << qint32(character) << qint32(characterNoModifiers) << qint32(modifiers) << keyType;
        });
    }

    QByteArray TypedMessage::Serialize() const
    {
        // The writer adds nothing, as these messages have no fields to read back.
        return HelperChannel::Build(type, [](QDataStream&) {});
    }

    QString TypedStringMessage::Text() const
    {
        return HelperChannel::TextUpToNul(text);
    }

    QByteArray TypedStringMessage::Serialize() const
    {
        return HelperChannel::Build(type, [this](QDataStream& s) { s << text; });
    }

    QByteArray DirtyRectsMessage::Serialize() const
    {
        // The count goes first because the reader needs it to know how many groups of four numbers
        // follow. A receiving Reader fails on more than MaxRects, so callers must keep the list
        // within that.
        return HelperChannel::Build(TypeDirtyRects, [this](QDataStream& s) {
            s << qint32(rects.size());
            for (const QRect& r : rects)
                s << qint32(r.x()) << qint32(r.y()) << qint32(r.width()) << qint32(r.height());
        });
    }

    QList<Message> Reader::Append(const QByteArray& bytes)
    {
        return DecodeMessages<Message>(
            bytes,
            [this](qint8 type) {
                // A refused type stops the decoding instead of being skipped, since the length of
                // its fields is not known here and the next message could not be found.
                return Handles(side_, type) ? HelperChannel::TypeRule::Read : HelperChannel::TypeRule::StopRead;
            },
            [](HelperChannel::Cursor& cursor, Message& message) { return ReadFields(cursor, message); });
    }
}
