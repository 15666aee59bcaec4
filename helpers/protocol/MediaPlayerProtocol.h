// The channel between a media surface in the scene and the media player
// program that decodes its video: small binary messages over a local TCP
// connection (one qint8 type, then the fields, as Qt 4.8's QDataStream
// writes them, big-endian, no length prefix) and the current frame in a
// shared-memory segment the player creates (chroma "RV32": rows top to
// bottom, 4 bytes per pixel, blue, green, red, unused).
//
// Pause (3) is the library's pause, which toggles: a Pause while paused
// resumes. The surface sends it only while playing.
//
// The connection is authenticated like the browser channel's: a random token
// in the player's environment (TRAVIK_MEDIAPLAYER_TOKEN), sent first in
// message 13; the player serves the first connection that presents it.
#pragma once

#include "HelperChannel.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace MediaPlayerProtocol
{
    enum MessageType : qint8
    {
        TypeSource = 1,
        TypePlay = 2,
        TypePause = 3,
        TypeTogglePlay = 4,
        TypeStop = 5,
        TypeSeek = 6,
        TypeVolume = 7,
        TypeStatus = 8,
        TypeError = 9,
        TypeVideoSize = 10,
        TypeFrameReady = 11,
        TypeLooping = 12,
        TypeToken = 13
    };

    /// The media library's media states, forwarded unchanged.
    enum PlaybackState
    {
        NothingSpecial = 0,
        Opening = 1,
        Buffering = 2,
        Playing = 3,
        Paused = 4,
        Stopped = 5,
        Ended = 6,
        Error = 7
    };

    /// The state's name; "" for a value that is none.
    QString PlaybackStateToString(int state);

    constexpr const char* TokenEnvironmentVariable = "TRAVIK_MEDIAPLAYER_TOKEN";
    /// The volume the surface sends while its spatial volume is not known.
    constexpr int VolumeUnknownMarker = 254;
    /// Videos larger than this on either side are refused.
    constexpr int MaxVideoSide = 8192;

    /// "vlc_ipc_mem_<port>": the segment's key.
    QString MemoryKey(quint16 port);

    struct SourceMessage
    {
        QByteArray source;
        SourceMessage() = default;
        explicit SourceMessage(const QString& text) : source(text.toUtf8()) {}
        /// The source as text, up to a NUL byte if one occurs.
        QString Text() const;
        QByteArray Serialize() const;
    };

    struct TypedBooleanMessage
    {
        MessageType type = TypeLooping;
        bool value = false;
        QByteArray Serialize() const;
    };

    struct StatusMessage
    {
        PlaybackState state = Stopped;
        qint64 time = 0;
        qint64 length = 0;
        bool seekable = false;
        bool pausable = false;
        QByteArray Serialize() const;
        bool operator==(const StatusMessage& o) const
        {
            return state == o.state && time == o.time && length == o.length && seekable == o.seekable &&
                   pausable == o.pausable;
        }
    };

    /// Messages 2 to 5 and 11.
    QByteArray WriteTyped(MessageType type);
    QByteArray WriteSeek(qint64 msec);
    /// 0 to 100, or -2 (the byte 0xFE) for a volume not known yet.
    QByteArray WriteVolume(qint8 volume);
    QByteArray WriteError(const QString& message);
    QByteArray WriteVideoSize(qint32 width, qint32 height, const QString& memoryKey);
    QByteArray WriteToken(const QByteArray& token);

    /// One decoded message; the fields of its type are filled.
    struct Message
    {
        MessageType type = TypePlay;
        SourceMessage source;      // 1
        qint64 seekMsec = 0;       // 6
        int volume = 0;            // 7, read unsigned: 0 to 255
        StatusMessage status;      // 8
        QString errorText;         // 9
        qint32 width = 0;          // 10
        qint32 height = 0;         // 10
        QString memoryKey;         // 10
        TypedBooleanMessage flag;  // 12
        QByteArray token;          // 13
    };

    /// Which end reads: the player takes 1 to 8, 12 and 13 (8 has no
    /// effect), and 9, 10, 11 or an unknown type ends the decoding of what
    /// was received; the surface takes 8 to 11 and skips any other type
    /// byte on its own.
    enum class Side
    {
        Player,
        Component
    };

    class Reader : public HelperChannel::ReaderBase
    {
    public:
        explicit Reader(Side side) : side_(side) {}
        QList<Message> Append(const QByteArray& bytes);

    private:
        Side side_;
    };
}
