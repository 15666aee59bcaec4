// TravikMediaPlayer: the helper program a media surface starts for itself.
// It plays one source at a time with libvlc, lets the library decode every
// frame straight into a shared-memory segment it creates, and serves the
// surface over one local TCP connection with the media channel's messages.
#pragma once

#include "HelperServer.h"
#include "MediaPlayerProtocol.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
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

/// One accepted connection.
class MediaPlayerClient : public HelperChannel::ClientBase
{
    Q_OBJECT

public:
    MediaPlayerClient(QTcpSocket* socket, const QByteArray& token) : ClientBase(socket, token) {}

signals:
    void TypedRequest(MediaPlayerProtocol::MessageType type);
    void TypedBooleanRequest(const MediaPlayerProtocol::TypedBooleanMessage& msg);
    void SourceRequest(const MediaPlayerProtocol::SourceMessage& msg);
    void SeekRequest(qint64 msec);
    void VolumeRequest(int volume);

public slots:
    void OnData() override;

private:
    MediaPlayerProtocol::Reader reader_{MediaPlayerProtocol::Side::Player};
};

/// The TCP server: serves the first connection that presents the token.
class MediaPlayerNetwork : public HelperChannel::NetworkBase
{
    Q_OBJECT

public:
    MediaPlayerNetwork(quint16 port, const QByteArray& token, TravikMediaPlayer* owner);
    MediaPlayerClient* FirstClient() const { return static_cast<MediaPlayerClient*>(Served()); }

protected:
    HelperChannel::ClientBase* CreateClient(QTcpSocket* socket) override
    {
        return new MediaPlayerClient(socket, token_);
    }
    void OnServed(HelperChannel::ClientBase* client) override;

private:
    QByteArray token_;
    TravikMediaPlayer* owner_;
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

    static void* CallBackLock(void* opaque, void** planes);
    static void CallBackUnlock(void* opaque, void* picture, void* const* planes);
    static void CallBackDisplay(void* opaque, void* picture);
    static void VlcEventHandler(const libvlc_event_t* event, void* opaque);

signals:
    void SendDirty();
    void SendStatus();
    void ReloadMediaRequest(bool startPlayback);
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
    void OnTypedRequest(MediaPlayerProtocol::MessageType type);
    void OnTypedBooleanRequest(const MediaPlayerProtocol::TypedBooleanMessage& msg);
    void OnSourceRequest(const MediaPlayerProtocol::SourceMessage& msg);
    void OnSendDirty();
    void OnSendStatus();
    void OnCheckChildMedia();
    void OnApplyPendingVolume();

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void OnCheckMainProcessAlive();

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

    QSharedMemory memory_;
    MediaPlayerNetwork* network_ = nullptr;
    int videoWidth_ = -1;
    int videoHeight_ = -1;
    std::atomic<int> state_{MediaPlayerProtocol::Stopped};
    std::atomic<qint64> time_{0};
    std::atomic<qint64> length_{0};
    std::atomic<bool> seekable_{false};
    std::atomic<bool> pausable_{false};
    bool looping_ = false;
    bool debug_ = false;
    libvlc_instance_t* instance_ = nullptr;
    libvlc_media_player_t* player_ = nullptr;
    libvlc_media_t* media_ = nullptr;
    /// media_ as the library's event threads compare it.
    std::atomic<libvlc_media_t*> eventMedia_{nullptr};
    int pendingVolume_ = -1;
    QTimer volumeRetry_;
    QList<libvlc_media_t*> childMedia_;
    QMutex childMediaMutex_;
    int sizePollTimerId_ = 0;
    qint64 parentPid_ = -1;
    QTimer parentCheck_;
    /// Set while the segment holds a frame of the recorded size; read by
    /// the library's frame callbacks.
    std::atomic<bool> segmentReady_{false};
    /// What the library draws into while there is no segment.
    std::vector<unsigned char> scratch_;
    int segmentGeneration_ = 0;
    bool cleanedUp_ = false;
};
