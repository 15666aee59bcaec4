// What the media surface tests share: clips made with ffmpeg, a tap on the
// messages a surface sends to its player, and waits that run host frames.
#pragma once

#include "ComponentsTestSupport.h"

#include "Framework.h"
#include "MediaPlayerProtocol.h"
#include "TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace MediaTest
{
    inline bool Ffmpeg(const QStringList& arguments)
    {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    }

    /// A clip of `seconds` whose left half is `left` and right half `right`, width x height.
    inline bool MakeClip(const QString& path, int width, int height, const char* left, const char* right,
                         int seconds = 3)
    {
        const QString filter = QString("color=c=%1:s=%2x%3:r=25:d=%4,pad=%5:%3:0:0:%6")
                                   .arg(left)
                                   .arg(width / 2)
                                   .arg(height)
                                   .arg(seconds)
                                   .arg(width)
                                   .arg(right);
        return Ffmpeg({"-f", "lavfi", "-i", filter, "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", path});
    }

    /// A sound without a picture.
    inline bool MakeSound(const QString& path, int seconds = 3)
    {
        return Ffmpeg({"-f", "lavfi", "-i", QString("sine=f=440:d=%1").arg(seconds), "-c:a", "pcm_s16le", path});
    }

    /// The messages a surface sends to its player, decoded as the player does.
    class Tap
    {
    public:
        void Attach(EC_MediaBrowser* media)
        {
            media->SetChannelTap([this](const QByteArray& bytes) { sent << reader_.Append(bytes); });
        }
        QList<int> Types() const
        {
            QList<int> out;
            for (const MediaPlayerProtocol::Message& m : sent)
                out << int(m.type);
            return out;
        }
        int Count(MediaPlayerProtocol::MessageType type) const { return Types().count(int(type)); }
        QList<MediaPlayerProtocol::Message> sent;

    private:
        MediaPlayerProtocol::Reader reader_{MediaPlayerProtocol::Side::Player};
    };

    /// Runs host frames until the condition holds (at most `ms`).
    template <typename F> bool Frames(Framework* fw, F condition, int ms = 30000)
    {
        return PumpFramesUntil(fw, condition, ms);
    }

    /// Playing once the player has settled: it stops and opens the media again
    /// once it knows the video's size, so a command before that may be lost.
    /// `states` spies StateChanged from before the player started.
    inline bool SettledPlaying(Framework* fw, EC_MediaBrowser* media, const QSignalSpy& states, int ms = 30000)
    {
        return Frames(fw, [&]() {
            if (media->VideoWidth() == 0 || media->PlaybackState() != MediaPlayerProtocol::Playing ||
                !media->IsPausable())
                return false;
            // The restart shows as its Stopped or, when the player's status
            // came too late to tell that, as an Opening after a Playing.
            int restarted = -1;
            bool played = false;
            for (int i = 0; i < states.size(); ++i)
            {
                const int state = states[i][1].toInt();
                if (state == MediaPlayerProtocol::Playing)
                    played = true;
                else if (state == MediaPlayerProtocol::Stopped || (state == MediaPlayerProtocol::Opening && played))
                    restarted = i;
            }
            return restarted >= 0 && restarted < states.size() - 1;
        }, ms);
    }

    inline MediaPlayerProtocol::Message Status(MediaPlayerProtocol::PlaybackState state, qint64 time = 0,
                                               qint64 length = 0)
    {
        MediaPlayerProtocol::Message m;
        m.type = MediaPlayerProtocol::TypeStatus;
        m.status.state = state;
        m.status.time = time;
        m.status.length = length;
        m.status.seekable = true;
        m.status.pausable = true;
        return m;
    }
}
