// TravikMediaPlayer: the helper program a media surface starts for itself.
// It plays one source at a time with libvlc, lets the library decode every
// frame straight into a shared-memory segment it creates, and serves the
// surface over one local TCP connection with the media channel's messages.
#pragma once

#include "HelperProgram.h"
#include "HttpRelay.h"
#include "MediaPlayerProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QSize>
#include <QObject>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <vector>

struct libvlc_instance_t;
struct libvlc_media_player_t;
struct libvlc_media_t;
struct libvlc_event_t;
class QTcpSocket;
class TravikMediaPlayer;

class TravikMediaPlayerApplication : public QCoreApplication
{
    Q_OBJECT

public:
    TravikMediaPlayerApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}
};

class TravikMediaPlayer : public QObject
{
    Q_OBJECT

public:
    explicit TravikMediaPlayer(const QStringList& arguments, QObject* parent = nullptr);
    ~TravikMediaPlayer() override;

    bool IsStarted() const;
    bool Debug() const { return debug_; }
    /// Sends what the served connection must know from the start.
    void OnClientAuthenticated();
    /// One request of the served connection.
    void OnMessage(const MediaPlayerProtocol::Message& message);

    static void* CallBackLock(void* opaque, void** planes);
    static void CallBackUnlock(void* opaque, void* picture, void* const* planes);
    static void CallBackDisplay(void* opaque, void* picture);
    static void VlcEventHandler(const libvlc_event_t* event, void* opaque);

signals:
    void SendDirty();
    void SendStatus();
    /// `media` ended: reload it (when it is still the current one).
    void ReloadMediaRequest(quintptr media, bool startPlayback);
    void SendErrorRequest();
    void CheckChildMedia();
    void ApplyPendingVolumeRequest();

public slots:
    void Play();
    void Pause();
    void TogglePlay();
    void Stop();
    void Seek(qint64 msec);
    void SetVolume(int volume);
    void ReloadMedia(bool startPlayback = false);
    int GetMediaState();
    void Cleanup();
    void ConnectionLost();
    void ExitProcess();
    void SendError(QString error = QString());
    void OnSourceRequest(const MediaPlayerProtocol::SourceMessage& msg);
    void OnSendDirty();
    void OnSendStatus();
    void OnCheckChildMedia();
    void OnApplyPendingVolume();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void InternalVlcEvent(const libvlc_event_t* event);
    void AttachPlayerEvents();
    void AttachMediaEvents(libvlc_media_t* media, bool attach);
    /// Stops the player unless it is stopped already; never from a library thread.
    void StopPlayer();
    void DropCurrentMedia();
    /// Sets up the segment for the recorded size; false when it cannot.
    bool SetUpSegment();
    void Send(const QByteArray& message);
    /// A library media for a network address (http and https through the
    /// relay, rtsp and rtmp as they are); null when it cannot be made.
    libvlc_media_t* NetworkMedia(const QUrl& address);
    /// A run of the media ended; a looping source starts again, at once when
    /// it played, else after a wait that doubles from retryBaseMs_ up to
    /// MaxRetryDelayMs, and not after MaxFailedRuns such runs in a row.
    void OnRunEnded(bool loop);

public:
    static constexpr int MaxFailedRuns = 8;
    static constexpr int MaxRetryDelayMs = 60000;
    /// The first wait in milliseconds (1000), from this environment
    /// variable when set.
    static constexpr const char* RetryBaseVariable = "TRAVIK_MEDIA_RETRY_BASE_MS";
    /// The size of the frames shared for a video of videoWidth x
    /// videoHeight: the video's own up to `side` on its longer side, else
    /// scaled down to that, keeping its shape.
    static QSize FrameSize(int videoWidth, int videoHeight, int side);

private:

    QSharedMemory memory_;
    HelperChannel::Network<MediaPlayerProtocol::Reader>* network_ = nullptr;
    int videoWidth_ = -1;
    int videoHeight_ = -1;
    /// The frames in the segment ("--frame-side" bounds their longer side).
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    int frameSide_ = MediaPlayerProtocol::MaxVideoSide;
    std::atomic<int> state_{MediaPlayerProtocol::Stopped};
    std::atomic<qint64> time_{0};
    std::atomic<qint64> length_{0};
    std::atomic<bool> seekable_{false};
    std::atomic<bool> pausable_{false};
    bool looping_ = false;
    bool debug_ = false;
    /// The source is a local file (its playlist may name local files).
    bool sourceIsLocal_ = false;
    /// Runs of a looping source in a row that ended without playing; only
    /// the first one's error is told.
    int failedRuns_ = 0;
    std::atomic<bool> playedThisRun_{false};
    int retryBaseMs_ = 1000;
    QTimer retry_;
    libvlc_instance_t* instance_ = nullptr;
    libvlc_media_player_t* player_ = nullptr;
    libvlc_media_t* media_ = nullptr;
    /// media_ as the library's event threads compare it.
    std::atomic<libvlc_media_t*> eventMedia_{nullptr};
    int pendingVolume_ = -1;
    int refusedVolumes_ = 0;
    /// Since the start: the time of each refused volume in the debug output.
    QElapsedTimer clock_;
    QTimer volumeRetry_;
    QList<libvlc_media_t*> childMedia_;
    QMutex childMediaMutex_;
    int sizePollTimerId_ = 0;
    HelperChannel::ParentWatch parentWatch_;
    /// Fetches http and https sources for the library (every redirect checked).
    HttpRelay* relay_ = nullptr;
    /// Set while the segment holds a frame of the recorded size; read by
    /// the library's frame callbacks.
    std::atomic<bool> segmentReady_{false};
    /// What the library draws into while there is no segment.
    std::vector<unsigned char> scratch_;
    int segmentGeneration_ = 0;
    /// A segment was made before: the next one gets a key of its own.
    bool segmentMade_ = false;
    bool cleanedUp_ = false;
};
