#include "TravikMediaPlayer.h"

#include "SurfaceAddress.h"

#include <QDebug>
#include <QSize>
#include <QTcpSocket>
#include <QTimerEvent>
#include <QUrl>

#include <vlc/vlc.h>

#include <algorithm>
#include <cmath>

using namespace MediaPlayerProtocol;

namespace
{
    const libvlc_event_type_t cPlayerEvents[] = {
        libvlc_MediaPlayerMediaChanged,   libvlc_MediaPlayerOpening,         libvlc_MediaPlayerBuffering,
        libvlc_MediaPlayerPlaying,        libvlc_MediaPlayerPaused,          libvlc_MediaPlayerStopped,
        libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerTimeChanged,   libvlc_MediaPlayerPositionChanged,
        libvlc_MediaPlayerSeekableChanged, libvlc_MediaPlayerPausableChanged, libvlc_MediaPlayerTitleChanged,
        libvlc_MediaPlayerLengthChanged};
    const libvlc_event_type_t cMediaEvents[] = {libvlc_MediaMetaChanged,    libvlc_MediaSubItemAdded,
                                                libvlc_MediaDurationChanged, libvlc_MediaParsedChanged,
                                                libvlc_MediaFreed,           libvlc_MediaStateChanged};

    /// The smallest scratch picture the library may draw into before the
    /// frame format is set (its default format is 320 x 200 x 2 bytes).
    const size_t cScratchBytes = 1024 * 1024;
}

// --- TravikMediaPlayer ------------------------------------------------------

QSize TravikMediaPlayer::FrameSize(int videoWidth, int videoHeight, int side)
{
    const int longest = std::max(videoWidth, videoHeight);
    if (side < 1 || longest <= side)
        return QSize(videoWidth, videoHeight);
    const double scale = double(side) / longest;
    return QSize(std::max(1, std::min(side, int(std::lround(videoWidth * scale)))),
                 std::max(1, std::min(side, int(std::lround(videoHeight * scale)))));
}

TravikMediaPlayer::TravikMediaPlayer(const QStringList& arguments, QObject* parent)
    : QObject(parent), scratch_(cScratchBytes)
{
    clock_.start();
    connect(this, &TravikMediaPlayer::SendDirty, this, &TravikMediaPlayer::OnSendDirty, Qt::QueuedConnection);
    connect(this, &TravikMediaPlayer::SendStatus, this, &TravikMediaPlayer::OnSendStatus, Qt::QueuedConnection);
    // A media's end reaches the main thread later: by then another source
    // may play, which it must not reload.
    connect(
        this, &TravikMediaPlayer::ReloadMediaRequest, this,
        [this](quintptr media, bool startPlayback) {
            if (media == quintptr(media_))
                OnRunEnded(startPlayback);
        },
        Qt::QueuedConnection);
    // A looping source that keeps failing tells its error once.
    connect(this, &TravikMediaPlayer::SendErrorRequest, this, [this]() {
        if (failedRuns_ == 0)
            SendError();
        else
            libvlc_clearerr();
    }, Qt::QueuedConnection);
    bool retryOk = false;
    const int retryBase = qEnvironmentVariableIntValue(RetryBaseVariable, &retryOk);
    if (retryOk && retryBase > 0)
        retryBaseMs_ = retryBase;
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this]() {
        playedThisRun_ = false;
        ReloadMedia(true);
    });
    connect(this, &TravikMediaPlayer::CheckChildMedia, this, &TravikMediaPlayer::OnCheckChildMedia,
            Qt::QueuedConnection);
    connect(this, &TravikMediaPlayer::ApplyPendingVolumeRequest, this, &TravikMediaPlayer::OnApplyPendingVolume,
            Qt::QueuedConnection);
    // A refused volume is tried again at most every 100 ms.
    volumeRetry_.setSingleShot(true);
    volumeRetry_.setInterval(100);
    connect(&volumeRetry_, &QTimer::timeout, this, &TravikMediaPlayer::OnApplyPendingVolume);

    const QByteArray token = qgetenv(TokenEnvironmentVariable);
    const HelperChannel::ProgramOptions options = HelperChannel::ParseProgramOptions(arguments, {"frame-side"});
    debug_ = options.debug;
    bool sideOk = false;
    const int side = options.values.value("frame-side").toInt(&sideOk);
    if (sideOk && side > 0)
        frameSide_ = std::min(side, int(MaxVideoSide));
    if (!options.portText.isEmpty())
    {
        network_ = HelperChannel::ListenForChannel("TravikMediaPlayer", options, token, Reader(Side::Player),
                                                   [this](const Message& m) { OnMessage(m); }, this);
        if (!network_)
            return;
    }
    if (!network_ || token.isEmpty())
    {
        qDebug().noquote() << "ERROR - TravikMediaPlayer: Incomplete input params!";
        delete network_;
        network_ = nullptr;
        return;
    }
    connect(network_, &HelperChannel::NetworkBase::ConnectionServed, this, &TravikMediaPlayer::OnClientAuthenticated);
    connect(network_, &HelperChannel::NetworkBase::ServedConnectionLost, this, &TravikMediaPlayer::ConnectionLost);

    // No window is ever opened; tests add their own options (a silent audio
    // output) through the environment.
    QList<QByteArray> vlcArgs{"--intf=dummy", "--no-xlib"};
    if (debug_)
        vlcArgs << "--verbose=2";
    for (const QByteArray& extra : qgetenv("TRAVIK_MEDIAPLAYER_EXTRA_ARGS").split(' '))
        if (!extra.isEmpty())
            vlcArgs << extra;
    std::vector<const char*> argv;
    for (const QByteArray& a : vlcArgs)
        argv.push_back(a.constData());
    instance_ = libvlc_new(int(argv.size()), argv.data());
    if (!instance_)
    {
        const char* error = libvlc_errmsg();
        qDebug().noquote() << (error ? QString("ERROR - TravikMediaPlayer: Failed to create VLC instance: ") + error
                                     : QString("ERROR - TravikMediaPlayer: Failed to create VLC instance"));
        return;
    }
    libvlc_set_user_agent(instance_, "Orvanite Travik Media Player 1.0", "Travik/1.0");
    relay_ = new HttpRelay("Travik/1.0", this);
    relay_->SetDebug(debug_);
    connect(relay_, &HttpRelay::Refused, this, [this](const QString& reason) { SendError(reason); });
    player_ = libvlc_media_player_new(instance_);
    AttachPlayerEvents();
    libvlc_video_set_callbacks(player_, &TravikMediaPlayer::CallBackLock, &TravikMediaPlayer::CallBackUnlock,
                               &TravikMediaPlayer::CallBackDisplay, this);
    sizePollTimerId_ = startTimer(20);
    OnApplyPendingVolume();
    parentWatch_.Start(options.parentPid, "TRAVIK_MEDIAPLAYER_PARENT_CHECK_MS",
                       [this]() {
                           if (debug_)
                               qDebug().noquote() << "TravikMediaPlayer: the parent program is gone; exiting";
                           ExitProcess();
                       });
}

TravikMediaPlayer::~TravikMediaPlayer()
{
    qDebug().noquote() << "TravikMediaPlayer::~TravikMediaPlayer";
    Cleanup();
}

bool TravikMediaPlayer::IsStarted() const
{
    return network_ && network_->IsListening();
}

void TravikMediaPlayer::Send(const QByteArray& message)
{
    if (network_)
        network_->Send(message);
}

void TravikMediaPlayer::OnClientAuthenticated()
{
    // What happened before the surface connected is not lost.
    OnSendStatus();
    if (segmentReady_ && frameWidth_ > 0)
        Send(WriteVideoSize(frameWidth_, frameHeight_, memory_.key()));
}

void TravikMediaPlayer::AttachPlayerEvents()
{
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(player_);
    for (libvlc_event_type_t type : cPlayerEvents)
        libvlc_event_attach(events, type, &TravikMediaPlayer::VlcEventHandler, this);
}

void TravikMediaPlayer::AttachMediaEvents(libvlc_media_t* media, bool attach)
{
    libvlc_event_manager_t* events = libvlc_media_event_manager(media);
    for (libvlc_event_type_t type : cMediaEvents)
    {
        if (attach)
            libvlc_event_attach(events, type, &TravikMediaPlayer::VlcEventHandler, this);
        else
            libvlc_event_detach(events, type, &TravikMediaPlayer::VlcEventHandler, this);
    }
}

int TravikMediaPlayer::GetMediaState()
{
    if (!instance_ || !player_ || !media_)
        return Error;
    return int(libvlc_media_get_state(media_));
}

void TravikMediaPlayer::StopPlayer()
{
    if (player_)
        libvlc_media_player_stop(player_);
}

void TravikMediaPlayer::Play()
{
    if (player_ && !libvlc_media_player_is_playing(player_))
        libvlc_media_player_play(player_);
}

void TravikMediaPlayer::Pause()
{
    // The library's pause toggles: a Pause while paused resumes.
    if (player_ && libvlc_media_player_can_pause(player_))
        libvlc_media_player_pause(player_);
}

void TravikMediaPlayer::TogglePlay()
{
    if (!player_)
        return;
    if (libvlc_media_player_is_playing(player_))
        libvlc_media_player_pause(player_);
    else
        libvlc_media_player_play(player_);
}

void TravikMediaPlayer::Stop()
{
    // Obeyed in every state: a stream still opening is stopped too, and a
    // source waiting to be tried again is not.
    retry_.stop();
    StopPlayer();
}

void TravikMediaPlayer::Seek(qint64 msec)
{
    if (player_ && libvlc_media_player_is_seekable(player_))
        libvlc_media_player_set_time(player_, msec);
}

void TravikMediaPlayer::SetVolume(int volume)
{
    // The surface's marker for a spatial volume not known yet is no volume:
    // the library would play at 254 %. The previous value stays.
    if (volume == VolumeUnknownMarker)
        return;
    pendingVolume_ = volume;
    OnApplyPendingVolume();
}

void TravikMediaPlayer::OnApplyPendingVolume()
{
    if (pendingVolume_ < 0 || !player_)
        return;
    if (libvlc_audio_set_volume(player_, pendingVolume_) == 0)
    {
        pendingVolume_ = -1;
        volumeRetry_.stop();
        return;
    }
    // Counted for the debug output: how often, and when, a waiting volume
    // is tried.
    ++refusedVolumes_;
    if (debug_)
        qDebug().noquote() << QString("TravikMediaPlayer: volume refused by the library, attempt %1 at %2 ms")
                                  .arg(refusedVolumes_)
                                  .arg(clock_.elapsed());
    if (!volumeRetry_.isActive())
        volumeRetry_.start();
}

void TravikMediaPlayer::OnMessage(const Message& m)
{
    switch (m.type)
    {
    case TypeSource: OnSourceRequest(m.source); break;
    case TypeSeek: Seek(m.seekMsec); break;
    case TypeVolume: SetVolume(m.volume); break;
    case TypeLooping: looping_ = m.flag.value; break;
    case TypePlay: Play(); break;
    case TypePause: Pause(); break;
    case TypeTogglePlay: TogglePlay(); break;
    case TypeStop: Stop(); break;
    default: break; // a status sent to the player changes nothing
    }
}

void TravikMediaPlayer::DropCurrentMedia()
{
    retry_.stop();
    StopPlayer();
    if (media_)
    {
        AttachMediaEvents(media_, false);
        libvlc_media_release(media_);
        media_ = nullptr;
        eventMedia_ = nullptr;
    }
}

void TravikMediaPlayer::OnSourceRequest(const SourceMessage& msg)
{
    if (!instance_)
        return;
    const QByteArray source = HelperChannel::UpToNul(msg.source);
    libvlc_media_t* media = nullptr;
    QByteArray used = source;
    sourceIsLocal_ = source.left(7).toLower() == "file://";
    if (sourceIsLocal_)
    {
        used = source.mid(7);
        media = libvlc_media_new_path(instance_, used.constData());
    }
    // Never capture devices, the screen or other access modules; http and
    // https go through the relay, which checks every redirect.
    else if (SurfaceAddress::IsNetworkMedia(QUrl::fromEncoded(source)))
    {
        // The old source's fetches end with it.
        relay_->Clear();
        media = NetworkMedia(QUrl::fromEncoded(source));
    }
    else
    {
        // A new source that cannot be played never leaves the old one
        // playing behind it.
        DropCurrentMedia();
        SendError("Refused media source '" + QString::fromUtf8(source) +
                  "': only local files and http, https, rtsp and rtmp addresses are played");
        return;
    }
    if (!media)
    {
        DropCurrentMedia();
        SendError("Failed to load media from '" + QString::fromUtf8(used) + "'");
        return;
    }
    DropCurrentMedia();
    media_ = media;
    eventMedia_ = media_;
    retry_.stop();
    failedRuns_ = 0;
    playedThisRun_ = false;
    videoWidth_ = 0;
    videoHeight_ = 0;
    frameWidth_ = 0;
    frameHeight_ = 0;
    state_ = Stopped;
    time_ = 0;
    length_ = 0;
    seekable_ = false;
    pausable_ = false;
    AttachMediaEvents(media_, true);
    if (libvlc_media_get_state(media_) == libvlc_Error)
    {
        SendError();
        return;
    }
    libvlc_media_player_set_media(player_, media_);
}

libvlc_media_t* TravikMediaPlayer::NetworkMedia(const QUrl& address)
{
    if (!HttpRelay::IsRelayedScheme(address.scheme()))
        return libvlc_media_new_location(instance_, address.toEncoded().constData());
    const QByteArray relayed = relay_->Register(address);
    return relayed.isEmpty() ? nullptr : libvlc_media_new_location(instance_, relayed.constData());
}

bool TravikMediaPlayer::SetUpSegment()
{
    const qint64 bytes = std::max<qint64>(1, qint64(frameWidth_) * frameHeight_ * 4);
    const QString base = MemoryKey(network_->Port());
    // Every new segment has a key of its own: a surface that still reads
    // the last one (or has not let go of it yet) never sees it change size
    // under the same key.
    if (segmentMade_)
        ++segmentGeneration_;
    segmentMade_ = true;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const QString key = segmentGeneration_ == 0 ? base : base + "_" + QString::number(segmentGeneration_);
        memory_.setKey(key);
        if (memory_.create(int(bytes)))
            return true;
        if (memory_.error() != QSharedMemory::AlreadyExists)
            return false;
        // The surface still holds a segment of this key, or one was left
        // behind by an ended program that had this port: it is shared only
        // when it has the frames' size, else (or when it cannot be
        // attached) a key of the next generation gets memory of its own.
        if (memory_.attach(QSharedMemory::ReadWrite))
        {
            if (memory_.size() == bytes)
                return true;
            memory_.detach();
        }
        ++segmentGeneration_;
    }
    return false;
}

void TravikMediaPlayer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != sizePollTimerId_)
        return;
    if (!instance_ || !player_ || !media_ || videoWidth_ != 0 || videoHeight_ != 0)
        return;
    unsigned width = 0, height = 0;
    if (libvlc_video_get_size(player_, 0, &width, &height) != 0 || width == 0 || height == 0)
        return;
    videoWidth_ = int(width);
    videoHeight_ = int(height);
    if (videoWidth_ > MaxVideoSide || videoHeight_ > MaxVideoSide)
    {
        StopPlayer();
        SendError(QString("The video is %1 x %2 pixels; at most %3 x %3 are played")
                      .arg(videoWidth_)
                      .arg(videoHeight_)
                      .arg(MaxVideoSide));
        return;
    }
    // The surface shows frames no larger than its texture: the library
    // scales a larger video down to that, keeping its shape, and only that
    // much is shared.
    const QSize frame = FrameSize(videoWidth_, videoHeight_, frameSide_);
    frameWidth_ = frame.width();
    frameHeight_ = frame.height();
    // The library stops writing frames before the segment changes.
    StopPlayer();
    segmentReady_ = false;
    if (memory_.isAttached())
        memory_.detach();
    if (!SetUpSegment())
    {
        qDebug().noquote() << "ERROR - TravikMediaPlayer: Failed to create required memory block of size"
                           << qint64(frameWidth_) * frameHeight_ * 4 << "Error:" << memory_.errorString();
        return;
    }
    segmentReady_ = true;
    Send(WriteVideoSize(frameWidth_, frameHeight_, memory_.key()));
    ReloadMedia(true);
}

void TravikMediaPlayer::OnRunEnded(bool loop)
{
    if (!loop || playedThisRun_)
    {
        failedRuns_ = 0;
        playedThisRun_ = false;
        ReloadMedia(loop);
        return;
    }
    ++failedRuns_;
    if (failedRuns_ > MaxFailedRuns)
    {
        ReloadMedia(false);
        if (failedRuns_ == MaxFailedRuns + 1)
            SendError(QString("The source failed %1 times in a row and is not tried again").arg(MaxFailedRuns + 1));
        return;
    }
    const qint64 wait = std::min<qint64>(MaxRetryDelayMs, qint64(retryBaseMs_) << std::min(failedRuns_ - 1, 20));
    if (debug_)
        qDebug().noquote() << "TravikMediaPlayer: the source ended without playing; trying again in" << wait << "ms";
    retry_.start(int(wait));
}

void TravikMediaPlayer::ReloadMedia(bool startPlayback)
{
    if (!instance_ || !player_ || !media_)
        return;
    StopPlayer();
    libvlc_media_player_release(player_);
    player_ = libvlc_media_player_new_from_media(media_);
    AttachPlayerEvents();
    libvlc_video_set_callbacks(player_, &TravikMediaPlayer::CallBackLock, &TravikMediaPlayer::CallBackUnlock,
                               &TravikMediaPlayer::CallBackDisplay, this);
    if (frameWidth_ > 0 && frameHeight_ > 0 && segmentReady_)
        libvlc_video_set_format(player_, "RV32", unsigned(frameWidth_), unsigned(frameHeight_),
                                unsigned(frameWidth_) * 4);
    OnApplyPendingVolume();
    if (startPlayback && !libvlc_media_player_is_playing(player_))
        libvlc_media_player_play(player_);
}

void* TravikMediaPlayer::CallBackLock(void* opaque, void** planes)
{
    auto* self = static_cast<TravikMediaPlayer*>(opaque);
    if (self->segmentReady_)
    {
        self->memory_.lock();
        planes[0] = self->memory_.data();
        return &self->memory_;
    }
    // Never a null plane: without a segment the library draws into scratch.
    planes[0] = self->scratch_.data();
    return nullptr;
}

void TravikMediaPlayer::CallBackUnlock(void* opaque, void* picture, void* const*)
{
    auto* self = static_cast<TravikMediaPlayer*>(opaque);
    if (picture == &self->memory_)
    {
        self->memory_.unlock();
        emit self->SendDirty();
    }
}

void TravikMediaPlayer::CallBackDisplay(void*, void*) {}

void TravikMediaPlayer::VlcEventHandler(const libvlc_event_t* event, void* opaque)
{
    static_cast<TravikMediaPlayer*>(opaque)->InternalVlcEvent(event);
}

void TravikMediaPlayer::InternalVlcEvent(const libvlc_event_t* event)
{
    // Runs on a library thread: values are recorded, the socket and the
    // library's stop are left to the main thread.
    switch (event->type)
    {
    case libvlc_MediaSubItemAdded:
    {
        libvlc_media_t* child = event->u.media_subitem_added.new_child;
        libvlc_media_retain(child);
        {
            QMutexLocker lock(&childMediaMutex_);
            childMedia_.append(child);
        }
        emit CheckChildMedia();
        break;
    }
    case libvlc_MediaStateChanged:
    {
        // Only the current media speaks: a playlist that has handed over to
        // its first entry must not end (or renew) the entry's playback.
        if (event->p_obj != eventMedia_.load())
            break;
        const int state = event->u.media_state_changed.new_state;
        state_ = state;
        emit SendStatus();
        if (state == Playing)
            emit ApplyPendingVolumeRequest();
        if (state == Ended)
        {
            bool noChildren;
            {
                QMutexLocker lock(&childMediaMutex_);
                noChildren = childMedia_.isEmpty();
            }
            if (noChildren)
                emit ReloadMediaRequest(quintptr(event->p_obj), looping_);
            else
                emit CheckChildMedia();
        }
        break;
    }
    case libvlc_MediaPlayerEncounteredError:
        emit SendErrorRequest();
        break;
    case libvlc_MediaPlayerTimeChanged:
        time_ = event->u.media_player_time_changed.new_time;
        if (time_ > 0)
            playedThisRun_ = true;
        emit SendStatus();
        break;
    case libvlc_MediaPlayerSeekableChanged:
        seekable_ = event->u.media_player_seekable_changed.new_seekable > 0;
        emit SendStatus();
        break;
    case libvlc_MediaPlayerPausableChanged:
        pausable_ = event->u.media_player_pausable_changed.new_pausable > 0;
        emit SendStatus();
        break;
    case libvlc_MediaPlayerLengthChanged:
        length_ = event->u.media_player_length_changed.new_length;
        emit SendStatus();
        break;
    default:
        break;
    }
}

void TravikMediaPlayer::OnSendDirty()
{
    if (segmentReady_ && state_ != Paused)
        Send(WriteTyped(TypeFrameReady));
}

void TravikMediaPlayer::OnSendStatus()
{
    StatusMessage status;
    status.state = PlaybackState(int(state_));
    status.time = time_;
    status.length = length_;
    status.seekable = seekable_;
    status.pausable = pausable_;
    Send(status.Serialize());
}

void TravikMediaPlayer::OnCheckChildMedia()
{
    // A playlist that has just ended may still count as playing for a moment.
    if (!player_ || (libvlc_media_player_is_playing(player_) && state_ != Ended))
        return;
    QList<libvlc_media_t*> children;
    {
        // The list is taken out under the mutex; the library is called after
        // it is released, since the library may report events on this
        // thread from inside those calls, and their handler takes the mutex.
        QMutexLocker lock(&childMediaMutex_);
        children.swap(childMedia_);
    }
    if (children.isEmpty())
        return;
    qDebug().noquote() << "TravikMediaPlayer: Playlist parsed with" << children.size()
                       << "items. Starting playback for the first media.";
    // The first entry is opened afresh from its address, so that nothing of
    // the playlist's own input carries over into its playback.
    libvlc_media_t* entry = children.takeFirst();
    char* mrl = libvlc_media_get_mrl(entry);
    const QUrl address = mrl ? QUrl(QString::fromUtf8(mrl)) : QUrl();
    libvlc_free(mrl);
    libvlc_media_t* first = nullptr;
    // A playlist from the web plays web addresses only: a world cannot
    // show the files of the user's machine through one.
    if (address.isLocalFile() && !sourceIsLocal_)
    {
        libvlc_media_release(entry);
        for (libvlc_media_t* other : children)
            libvlc_media_release(other);
        SendError("Refused the playlist entry '" + address.toString() +
                  "': a playlist from the network plays only http, https, rtsp and rtmp addresses");
        return;
    }
    if (address.isLocalFile())
        first = libvlc_media_new_path(instance_, address.toLocalFile().toUtf8().constData());
    else if (relay_->IsOwnAddress(address))
        first = libvlc_media_new_location(instance_, address.toEncoded().constData());
    else if (SurfaceAddress::IsNetworkMedia(address))
        first = NetworkMedia(address);
    libvlc_media_release(entry);
    for (libvlc_media_t* other : children)
        libvlc_media_release(other);
    if (!first)
    {
        SendError("Failed to load the first entry of the playlist");
        return;
    }
    if (media_)
    {
        AttachMediaEvents(media_, false);
        libvlc_media_release(media_);
    }
    media_ = first;
    eventMedia_ = media_;
    AttachMediaEvents(media_, true);
    videoWidth_ = 0;
    videoHeight_ = 0;
    frameWidth_ = 0;
    frameHeight_ = 0;
    // The playlist's own input is ended whole before the entry's starts, and
    // the entry starts on the next turn of the event loop, once what the
    // stop queued has been handled: started at once, within this call, its
    // input read nothing of its file.
    StopPlayer();
    libvlc_media_t* entryMedia = media_;
    QTimer::singleShot(0, this, [this, entryMedia]() {
        if (!player_ || media_ != entryMedia)
            return; // another source came meanwhile
        libvlc_media_player_set_media(player_, media_);
        libvlc_media_player_play(player_);
    });
}

void TravikMediaPlayer::SendError(QString error)
{
    if (error.isEmpty())
    {
        const char* last = libvlc_errmsg();
        error = last ? QString::fromUtf8(last) : QString("Unknown error");
        if (last)
            libvlc_clearerr();
    }
    if (debug_)
        qDebug().noquote() << "TravikMediaPlayer: error:" << error;
    Send(WriteError(error));
}

void TravikMediaPlayer::Cleanup()
{
    if (cleanedUp_)
        return;
    cleanedUp_ = true;
    killTimer(sizePollTimerId_);
    segmentReady_ = false;
    if (player_)
    {
        libvlc_media_player_stop(player_);
        libvlc_media_player_release(player_);
        player_ = nullptr;
    }
    if (media_)
    {
        libvlc_media_release(media_);
        eventMedia_ = nullptr;
        media_ = nullptr;
    }
    {
        QMutexLocker lock(&childMediaMutex_);
        for (libvlc_media_t* child : childMedia_)
            libvlc_media_release(child);
        childMedia_.clear();
    }
    if (instance_)
    {
        libvlc_release(instance_);
        instance_ = nullptr;
    }
    if (memory_.isAttached())
        memory_.detach();
    delete network_;
    network_ = nullptr;
}

void TravikMediaPlayer::ConnectionLost()
{
    qDebug().noquote() << "TravikMediaPlayer::ConnectionLost";
    ExitProcess();
}

void TravikMediaPlayer::ExitProcess()
{
    qDebug().noquote() << "TravikMediaPlayer::ExitProcess";
    QCoreApplication::quit();
}

