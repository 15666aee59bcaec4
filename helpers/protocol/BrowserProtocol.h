// The channel between a web surface in the scene and the off-screen browser
// program that renders its page: small binary messages over a local TCP
// connection (one qint8 type, then the fields, big-endian as Qt 4.8's
// QDataStream writes them, no length prefix) and the page's pixels in a
// named shared-memory segment (rows top to bottom, 4 bytes per pixel in the
// order blue, green, red, alpha).
//
// Keys on Linux: the engine here is Qt, so `keyCode` carries the Qt key code
// (Qt::Key) and `modifiers` the Qt keyboard modifier flags
// (Qt::KeyboardModifiers); `character` is the typed UTF-16 code unit.
//
// The connection is authenticated: the component passes a random token to the
// program in its environment (never on the command line) and sends it first,
// in message 13. The program serves the first connection that presents it.
#pragma once

#include "HelperChannel.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

namespace BrowserProtocol
{
    enum MessageType : qint8
    {
        TypeUrl = 1,
        TypeFocusIn = 2,
        TypeFocusOut = 3,
        TypeClose = 4,
        TypeLoadStart = 5,
        TypeLoadEnd = 6,
        TypeResize = 7,
        TypeInvalidate = 8,
        TypeDirtyRects = 9,
        TypeMouseMove = 10,
        TypeMouseButton = 11,
        TypeKeyboard = 12,
        TypeToken = 13
    };

    /// The environment variable that carries the connection token.
    constexpr const char* TokenEnvironmentVariable = "TRAVIK_WEBBROWSER_TOKEN";
    /// Pages larger than this on either side are refused.
    constexpr int MaxPageSide = 8192;

    /// "cef_ipc_mem_<port>_<width>x<height>": the segment's key for a page size.
    QString IpcId(quint16 port, int width, int height);

    struct UrlMessage
    {
        QByteArray url;
        UrlMessage() = default;
        explicit UrlMessage(const QString& text) : url(text.toUtf8()) {}
        QByteArray Serialize() const;
    };

    struct ResizeMessage
    {
        int width = 0;
        int height = 0;
        QByteArray Serialize() const;
    };

    struct MouseMoveMessage
    {
        int x = 0;
        int y = 0;
        QByteArray Serialize() const;
    };

    struct MouseButtonMessage
    {
        int x = 0;
        int y = 0;
        /// 0 release, 1 press, 2 double click; the wheel delta when all three
        /// button flags are set.
        qint16 clickCountOrDelta = 0;
        bool left = false;
        bool right = false;
        bool middle = false;
        bool IsWheel() const { return left && right && middle; }
        QByteArray Serialize() const;
    };

    struct KeyboardMessage
    {
        int keyCode = 0;
        int character = 0;
        int characterNoModifiers = 0;
        int modifiers = 0;
        /// 0 key up, 1 key down, 2 character.
        qint8 keyType = 0;
        QByteArray Serialize() const;
    };

    /// Messages 2, 3, 4 and 8.
    struct TypedMessage
    {
        MessageType type = TypeInvalidate;
        QByteArray Serialize() const;
    };

    /// Messages 5, 6 and 13.
    struct TypedStringMessage
    {
        MessageType type = TypeLoadStart;
        QByteArray text;
        TypedStringMessage() = default;
        TypedStringMessage(MessageType t, const QString& s) : type(t), text(s.toUtf8()) {}
        /// The text as UTF-8, up to a NUL byte if one occurs.
        QString Text() const;
        QByteArray Serialize() const;
    };

    struct DirtyRectsMessage
    {
        QList<QRect> rects;
        QByteArray Serialize() const;
    };

    /// One decoded message; the member of its type is filled.
    struct Message
    {
        MessageType type = TypeInvalidate;
        UrlMessage url;
        ResizeMessage resize;
        MouseMoveMessage mouseMove;
        MouseButtonMessage mouseButton;
        KeyboardMessage keyboard;
        TypedStringMessage text;
        DirtyRectsMessage dirtyRects;
    };

    /// Which end reads: the browser program takes 1-4, 7, 8, 10-13; the
    /// component takes 5, 6 and 9.
    enum class Side
    {
        Browser,
        Component
    };

    /// Decodes the messages a connection received. Bytes of a message cut
    /// off at the end are kept and completed by the next Append. A type this
    /// side does not take ends the decoding of what was received so far (the
    /// rest is dropped). A text longer than HelperChannel::MaxTextBytes or more
    /// than HelperChannel::MaxRects rectangles makes the reader fail: the
    /// connection is to be closed.
    class Reader : public HelperChannel::ReaderBase
    {
    public:
        explicit Reader(Side side) : side_(side) {}
        /// Appends received bytes and returns the messages now complete.
        QList<Message> Append(const QByteArray& bytes);

    private:
        Side side_;
    };
}
