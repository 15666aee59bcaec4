/*
 * Plays a video from a separate player process on one submesh of a scene entity. LoadSource checks
 * the source and starts the player when there is none; the link's signals then bring messages into
 * OnIpcData and HandleMessage, which keep the status and size and attach the memory segment that
 * holds the frames. BlitToTexture draws the controls and the pause sign into that segment and
 * uploads it to the texture, at most once per frame update. Mouse hits on the mesh become events
 * for an off-screen control strip. Failures of the player lead to a queued reset through
 * FailLater.
 */
#include "EC_MediaBrowser.h"

#include "Application.h"
#include "AssetAPI.h"
#include "AudioAPI.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "HelperServer.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "LoggingFunctions.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneInteract.h"
#include "SurfaceAddress.h"
#include "SurfaceUpload.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <OgreEntity.h>
#include <OgreRay.h>
#include <OgreTextureManager.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QPainter>
#include <QProcessEnvironment>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace MediaPlayerProtocol;

namespace
{
    // A free function, because the result is handed to the base constructor before the members of
    // this class exist. pixelFormat has to agree with the format of the upload in BlitToTexture,
    // with the RGB32 images that RenderWidget copies into the frame and with the 4 bytes per pixel
    // of the size checks.
    SurfaceKind MediaKind()
    {
        SurfaceKind k;
        k.logPrefix = "[EC_MediaBrowser]: ";
        k.texturePrefix = "EC_MediaBrowser_texture_";
        k.materialPrefix = "EC_MediaBrowser_material_";
        k.placeholderRef = "Ogre Media:EC_MediaBrowser.material";
        k.distanceBlock = "EC_MediaBrowser_DistanceToCamera";
        k.pixelFormat = Ogre::PF_X8R8G8B8;
        k.reach = 100;
        k.inViewWithoutWorld = false;
        return k;
    }

    const QString LogPrefix = "[EC_MediaBrowser]: ";

    int portRangeFirst = EC_MediaBrowser::FirstIpcPort;
    int portRangeLast = EC_MediaBrowser::LastIpcPort;
}

EC_MediaBrowser::EC_MediaBrowser(Scene* scene)
    : SubmeshSurface(scene, MediaKind()),
    enabled(this, "enabled", "Enabled", true),
    audioOnly(this, "audioOnly", "Audio Only", false),
    playOnLoad(this, "playOnLoad", "Play On Load", false),
    spatialRadius(this, "spatialRadius", "Spatial Radius", 0.f),
    sourceRef(this, "sourceRef", "Source Media", QString()),
    renderTarget(this, "renderTarget", "Target Entity", EntityReference()),
    renderSubmeshIndex(this, "renderSubmeshIndex", "Target Submesh", 0),
    illuminating(this, "illuminating", "Illuminating", true),
    mouseInput(this, "mouseInput", "3D Mouse Input", true),
    looping(this, "looping", "Loop Media Playback", false)
{
    BindAttributes(&enabled, &renderTarget, &renderSubmeshIndex, &illuminating);
    // Single shot and restarted by each WindowResized, so a drag that resizes the window many
    // times leads to one blit, 50 ms after the last change.
    blitTimer_.setSingleShot(true);
    connect(&blitTimer_, &QTimer::timeout, this, &EC_MediaBrowser::BlitToTexture);
    connect(&link_, &HelperLink::Connected, this, &EC_MediaBrowser::OnIpcConnected);
    connect(&link_, &HelperLink::DataReceived, this, &EC_MediaBrowser::OnIpcData);
    connect(&link_, &HelperLink::SocketError, this, &EC_MediaBrowser::OnIpcError);
    connect(&link_, &HelperLink::ConnectGaveUp, this, &EC_MediaBrowser::OnIpcConnectGaveUp);
    connect(&link_, &HelperLink::ProcessFailed, this, &EC_MediaBrowser::OnIpcProcessError);
    connect(&link_, &HelperLink::ProcessEnded, this, &EC_MediaBrowser::OnIpcProcessEnded);
    connect(&link_, &HelperLink::MemoryExceeded, this, &EC_MediaBrowser::OnIpcMemoryExceeded);
    pauseImage_.load(":/images/pause-single-line.png", "PNG");
    // Copied row by row into the frame: the frame's own 32-bit layout.
    if (!pauseImage_.isNull())
        pauseImage_ = pauseImage_.convertToFormat(QImage::Format_RGB32);
}

EC_MediaBrowser::~EC_MediaBrowser()
{
    // The player first, waited for briefly; then the rest of the reset.
    ResetPlayer(true);
    if (!IsHeadless())
        SubmeshSurface::Reset(true);
    ResetUi();
}

void EC_MediaBrowser::SetIpcPortRangeForTests(int first, int last)
{
    portRangeFirst = first < 0 ? int(FirstIpcPort) : first;
    portRangeLast = last < 0 ? int(LastIpcPort) : last;
}

// The answer can change when the state enters or leaves Stopped, which is why HandleMessage
// applies the material again at those moments.
bool EC_MediaBrowser::ShowsOwnMaterial() const
{
    // Before the first video size there is no own material: the placeholder stays.
    return status_.state != Stopped && !RenderMaterialName().empty();
}

bool EC_MediaBrowser::ControlsShown() const
{
    return controls_ && controls_->isVisible();
}

// ---- Attributes ---------------------------------------------------------

void EC_MediaBrowser::AttributesChanged()
{
    if (!CommonAttributesChanged())
        return;
    // The conditions keep one set of changes from doing the same work twice. A new enabled value
    // already reloads the source, so a source changed along with it is not loaded again.
    // LoadSource also sends the looping flag, so the flag goes out alone only when neither of the
    // two changed.
    if (enabled.ValueChanged())
        LoadSource(sourceRef.Get());
    if (enabled.ValueChanged() || renderTarget.ValueChanged() || renderSubmeshIndex.ValueChanged())
        ApplyMaterial(true);
    if (sourceRef.ValueChanged() && !enabled.ValueChanged())
    {
        // A video stopped for its memory: another source is tried afresh.
        if (ClearNotice())
            ApplyMaterial(true);
        LoadSource(sourceRef.Get());
    }
    if (looping.ValueChanged() && !sourceRef.ValueChanged() && !enabled.ValueChanged())
        SendLooping();
    if (mouseInput.ValueChanged())
        CheckInput();
    if (audioOnly.ValueChanged() && audioOnly.Get())
    {
        // Takes down what serves the picture, the strip and the mouse. HandleMessage,
        // BlitToTexture and CheckInput test audioOnly themselves, so later sizes and frames do not
        // build it up again.
        RemoveMaterial();
        ResetRendering();
        ResetUi();
        ResetInput();
    }
}

// ---- Playback commands --------------------------------------------------

bool EC_MediaBrowser::Send(const QByteArray& message)
{
    // A socket alone is not enough: connected_ is set in OnIpcConnected, after the link has sent
    // the token, so no command can overtake it. False means that the message was dropped, not
    // queued; OnIpcConnected calls LoadSource to send the source and settings. The tap sees a
    // message after it was given to the link.
    if (!link_.HasSocket() || !connected_)
        return false;
    link_.Send(message);
    if (tap_)
        tap_(message);
    return true;
}

bool EC_MediaBrowser::Play()
{
    return Send(WriteTyped(TypePlay));
}

bool EC_MediaBrowser::Pause()
{
    // The player's pause toggles: sent while paused it would resume.
    if (status_.state != Playing)
        return false;
    return Send(WriteTyped(TypePause));
}

bool EC_MediaBrowser::TogglePlay()
{
    return Send(WriteTyped(TypeTogglePlay));
}

bool EC_MediaBrowser::Stop()
{
    return Send(WriteTyped(TypeStop));
}

bool EC_MediaBrowser::Seek(qint64 msec)
{
    return Send(WriteSeek(msec));
}

bool EC_MediaBrowser::SetVolume(int volume)
{
    // The connection is tested before currentVolume_ is changed; otherwise a volume that was never
    // sent would be remembered, and the next call with it would be taken as done. An unchanged
    // volume returns true without a message.
    if (!link_.HasSocket() || !connected_)
        return false;
    if (volume == currentVolume_)
        return true;
    currentVolume_ = volume;
    return Send(WriteVolume(qint8(volume)));
}

bool EC_MediaBrowser::SendLooping()
{
    TypedBooleanMessage message;
    message.type = TypeLooping;
    message.value = looping.Get();
    return Send(message.Serialize());
}

// Turns a source text into commands for the player, or refuses it. The checks come before Init, so
// a refused source starts no player. Without a live connection it only sees to it that a player is
// being started; OnIpcConnected then calls it again, and that second pass sends the commands. An
// empty source returns at once and leaves the current playback alone.
void EC_MediaBrowser::LoadSource(QString source)
{
    if (source.trimmed().isEmpty())
        return;
    // A refused source is warned of once, however often it is set again.
    auto refuse = [this](const QString& address, const QString& warning) {
        // Keyed by the address: setting the same bad source again still resets the surface but
        // stays quiet, while a different one is warned of. An accepted source clears the memory.
        if (address != refusedSource_)
            LogWarning(LogPrefix + warning);
        refusedSource_ = address;
        SubmeshSurface::Reset(false);
    };
    if (source.toLower().startsWith("local://"))
    {
        refuse(source.trimmed(), QString("Loading local:// refs (%1) not supported. If you are trying to load a local "
                                         "file use the absolute path instead.")
                                     .arg(source));
        return;
    }
    // A local path goes as a "file://" address; addresses as they are, trimmed.
    QString address = source.trimmed();
    const bool localPath = AssetAPI::ParseAssetRef(address) == AssetAPI::AssetRefLocalPath;
    const bool localFile = localPath || address.toLower().startsWith("file://");
    if (localPath)
        address = "file://" + address;
    // Whose scene it is decides what it may play: the source goes once the
    // surface is in one (when its player connects).
    if (!ParentScene())
        return;
    // A world's surface never opens the user's own files: local files play
    // only in the user's own scenes (the authority's copy).
    const bool ownScene = ParentScene()->IsAuthority();
    if (!(localFile && ownScene) && !SurfaceAddress::IsNetworkMedia(address))
    {
        refuse(address, QString("Refused media source '%1': %2 plays %3.")
                            .arg(source.trimmed().left(200), ownScene ? "a media surface" : "a world's media surface",
                                 ownScene ? "only local files and http, https, rtsp and rtmp addresses"
                                          : SurfaceAddress::NetworkMediaRule));
        return;
    }
    refusedSource_.clear();
    if (!link_.HasSocket() || !connected_)
    {
        // Sent once the connection is made.
        if (!link_.HasSocket())
            Init();
        return;
    }
    // The size of the old video must not outlive it: with 0 here, BlitToTexture and InitUi do
    // nothing until the next size message.
    videoWidth_ = 0;
    videoHeight_ = 0;
    totalText_.clear();
    Send(SourceMessage(address).Serialize());
    // -2 lies outside the 0 to 100 that UpdateVolume works out, so its first result for the new
    // source differs from currentVolume_ and is sent. A radius below 1 means plain full volume,
    // whatever the distance.
    SetVolume(spatialRadius.Get() < 1.f ? 100 : -2);
    SendLooping();
    if (playOnLoad.Get())
        Play();
}

// ---- Player start and stop -----------------------------------------------

quint16 EC_MediaBrowser::IpcPort() const
{
    return link_.Port();
}

// Gives the lowest port, from the larger of the argument and the start of the range, that no media
// surface in this scene holds and the system does not report as taken. The result is 0 without a
// scene or when the range is used up. In a range of 6000 to 6009 with one surface on 6000 and
// nothing else in use, it is 6001.
quint16 EC_MediaBrowser::FreeIpcPort(int from) const
{
    Scene* scene = ParentScene();
    if (!scene)
        return 0;
    QList<quint16> held;
    for (const EntityPtr& entity : scene->Entities())
        for (const ComponentPtr& component : entity->Components())
            if (auto* media = qobject_cast<EC_MediaBrowser*>(component.get()))
                if (const quint16 port = media->IpcPort())
                    held << port;
    for (int port = std::max(from, portRangeFirst); port <= portRangeLast; ++port)
        if (!held.contains(quint16(port)) && !HelperLink::PortTakenBySystem(quint16(port)))
            return quint16(port);
    return 0;
}

void EC_MediaBrowser::Init()
{
    if (IsHeadless() || !HasRunPermission())
        return;
    InitPlayer();
    CheckInput();
}

void EC_MediaBrowser::InitPlayer()
{
    if (IsHeadless() || !HasRunPermission() || link_.HasProcess() || link_.HasSocket())
        return;
    // A free port that no surface of another process has claimed either.
    quint16 port = FreeIpcPort();
    // A claim can fail although the port looked free, when another process has claimed it but not
    // opened it yet. The search then goes on from the next port and ends with 0 past the range.
    while (port && !portClaim_.Claim(port))
        port = FreeIpcPort(port + 1);
    if (port == 0)
    {
        LogError(LogPrefix + "Cannot start a media player no free ports for TravikMediaPlayer process!");
        return;
    }
    // The state of the previous player is dropped before the new one starts: half-read bytes would
    // spoil the first message, and the raised generation makes a FailLater still queued for the
    // old player do nothing.
    segment_.Detach();
    ++playerGeneration_;
    reader_ = Reader(Side::Component);
    connected_ = false;

    // The player shares frames no larger than the surface's texture.
    const HelperLimits limits = HelperLimits::FromSettings(framework_);
    QStringList arguments{"--port", QString::number(port), "--pid", QString::number(QCoreApplication::applicationPid()),
                          "--frame-side", QString::number(limits.videoFrameSide)};
    link_.SetMemoryLimitMiB(limits.playerMemoryMiB);
    const bool debug = vlcLogging_ || IsLogChannelEnabled(LogChannel::Debug);
    if (debug)
        arguments << "--debug";
    const QString installation = QDir::fromNativeSeparators(Application::InstallationDirectory());
    // The installation's own library plug-ins when it carries them; else the system's serve.
    QProcessEnvironment extra;
    if (QDir(installation + "plugins/vlcplugins").exists())
        extra.insert("VLC_PLUGIN_PATH", installation + "plugins/vlcplugins");
    link_.SetExtraEnvironment(extra);
    link_.Start(installation + "TravikMediaPlayer", arguments, port, TokenEnvironmentVariable, debug);
}

void EC_MediaBrowser::OnIpcError(QAbstractSocket::SocketError socketError, int attemptsLeft)
{
    // Refusals while the player is coming up are expected (the link tries
    // again); the others are told.
    if (connected_ || !link_.IsProcessRunning() || attemptsLeft <= 0)
        LogDebug(LogPrefix + "An error occured while connecting to TravikMediaBrowser process: " +
                 HelperLink::SocketErrorName(socketError) + ".");
    if (connected_)
    {
        // The player serves one connection only: once it is lost (or the
        // peer was not our player and closed it), start afresh.
        connected_ = false;
        FailLater();
    }
}

void EC_MediaBrowser::OnIpcConnectGaveUp(QAbstractSocket::SocketError)
{
    LogError(LogPrefix + "The media player did not accept a connection.");
    FailLater();
}

void EC_MediaBrowser::OnIpcConnected()
{
    // The link has sent the token first; the tap sees it too.
    if (tap_)
        tap_(HelperChannel::TokenMessage(link_.Token()));
    // Set before the signal and LoadSource, as both need it: a listener may send commands at once,
    // and LoadSource would return at its connection test and never send the source.
    connected_ = true;
    emit PlayerCreated(this);
    LoadSource(sourceRef.Get());
}

void EC_MediaBrowser::OnIpcProcessEnded(int, QProcess::ExitStatus)
{
    segment_.Detach();
    // A player that ended by itself serves no more: reset, and a later pass starts a new one.
    FailLater();
}

void EC_MediaBrowser::OnIpcMemoryExceeded(qint64 residentMiB, int limitMiB)
{
    LogWarning(LogPrefix + QString("TravikMediaPlayer used %1 MiB, more than its limit of %2 MiB; the video was "
                                   "stopped.").arg(residentMiB).arg(limitMiB));
    StopWithNotice(MemoryNotice());
}

void EC_MediaBrowser::OnIpcProcessError(QProcess::ProcessError error)
{
    const QString name = HelperLink::ProcessErrorName(error);
    if (name.isEmpty())
        return;
    LogError(LogPrefix + "OnIpcProcessError: " + name);
    // For these the link has forgotten the process (a crash's later
    // "finished" is not heard).
    if (error == QProcess::FailedToStart || error == QProcess::Crashed || error == QProcess::UnknownError)
        FailLater();
}

// Remembers the generation at the moment of failure. If player 3 fails and InitPlayer has started
// player 4 before the queued call runs, the numbers differ and the new player is left alone. One
// failure can raise several signals; a later call finds nothing to do once socket and process are
// gone. Qt drops the call if this object is destroyed first.
void EC_MediaBrowser::FailLater()
{
    // Not inside the socket's or the process's own signal; and only for the
    // player that failed, not for one started meanwhile.
    const int generation = playerGeneration_;
    QMetaObject::invokeMethod(this, [this, generation]() {
        if (generation == playerGeneration_ && (link_.HasSocket() || link_.HasProcess()))
            FailAndReset();
    }, Qt::QueuedConnection);
}

// Takes down the player together with this side of its channel. hadPlayer is read before Stop,
// which may leave neither socket nor process. PlayerClosed goes out last, after the port claim and
// the reader have been reset, and only if there was a player.
void EC_MediaBrowser::ResetPlayer(bool waitForExit)
{
    const bool hadPlayer = link_.HasSocket() || link_.HasProcess();
    // A player ended by us never detaches: its segment is released after it.
    const QString key = segment_.Key();
    segment_.Detach();
    connected_ = false;
    // The key is captured by value, so the callback uses nothing of this component, whenever it
    // runs.
    link_.Stop(waitForExit, [key]() { HelperSegment::Release(key); });
    portClaim_.Release();
    reader_ = Reader(Side::Component);
    if (hadPlayer)
        emit PlayerClosed(this);
}

void EC_MediaBrowser::StopHelper()
{
    // Part of every reset of the surface mechanics.
    blitTimer_.stop();
    ResetPlayer(false);
    ResetUi();
    ResetInput();
    // The last player's state and times must not carry over to the next one, and a raised guard
    // would hold back its first frame.
    status_ = StatusMessage();
    blitGuard_ = false;
}

void EC_MediaBrowser::WindowResized()
{
    blitTimer_.start(50);
}

// ---- The channel ---------------------------------------------------------

void EC_MediaBrowser::OnIpcData(const QByteArray& bytes)
{
    const QList<Message> messages = reader_.Append(bytes);
    if (reader_.Failed())
    {
        LogError(LogPrefix + "The media player broke the channel's limits; the connection is closed.");
        FailLater();
        return;
    }
    for (const Message& message : messages)
    {
        HandleMessage(message);
        // Handling a message can close the link, for instance through a slot on StateChanged; the
        // messages left in the batch then belong to a player that is gone. The list is a local
        // one, so resetting reader_ does not disturb the loop.
        if (!link_.HasSocket())
            break;
    }
}

void EC_MediaBrowser::HandleMessage(const Message& message)
{
    switch (message.type)
    {
    case TypeStatus:
    {
        const MediaPlayerProtocol::PlaybackState previous = status_.state;
        // Stored before the signal goes out, so a slot that asks for the state gets the new one.
        // previous decides about the material: Playing to Paused keeps it, a step into or out of
        // Stopped applies it again.
        status_ = message.status;
        if (status_.state != previous)
            emit StateChanged(this, int(status_.state));
        if (previous == Stopped || status_.state == Stopped)
            ApplyMaterial(true);
        UpdateWidgetState();
        break;
    }
    case TypeError:
        LogError(LogPrefix + message.errorText);
        break;
    case TypeVideoSize:
    {
        segment_.Detach();
        if (message.width < 1 || message.height < 1 || message.width > MaxVideoSide || message.height > MaxVideoSide)
        {
            LogError(LogPrefix + QString("Refused a video size of %1 x %2.").arg(message.width).arg(message.height));
            videoWidth_ = videoHeight_ = 0;
            break;
        }
        videoWidth_ = message.width;
        videoHeight_ = message.height;
        if (audioOnly.Get())
            break;
        // The player made the segment: it is attached, never made here.
        const int needed = videoWidth_ * videoHeight_ * 4;
        const HelperSegment::Result attached = segment_.Attach(message.memoryKey, needed);
        if (attached != HelperSegment::Ready)
        {
            LogError(LogPrefix + "Failed to attach required memory block: " +
                     (attached == HelperSegment::TooSmall
                          ? QString("the segment holds fewer than the %1 bytes the video needs").arg(needed)
                          : segment_.ErrorString()));
            break;
        }
        totalText_.clear();
        InitRendering();
        ResizeTexture(videoWidth_, videoHeight_, false);
        ApplyMaterial(true);
        // The width of the strip is fixed to that of the video, and InitUi does nothing while a
        // strip exists, so the old one has to go first.
        ResetUi();
        InitUi();
        break;
    }
    case TypeFrameReady:
        BlitToTexture();
        break;
    default:
        break;
    }
}

// ---- Frames ---------------------------------------------------------------

void EC_MediaBrowser::BlitLater(int msec)
{
    QTimer::singleShot(msec, this, &EC_MediaBrowser::BlitToTexture);
}

// Draws the controls and the pause sign over the shared frame and uploads the result to the
// texture. It runs for each frame notice of the player and also for changes of the controls, since
// a paused player sends no notices. It needs a video that is not stopped, an attached segment, a
// player process and a surface in view.
void EC_MediaBrowser::BlitToTexture()
{
    if (status_.state == Stopped || audioOnly.Get() || !IsInView() || !link_.HasProcess() || !segment_.IsAttached() ||
        blitGuard_)
        return;
    const qint64 needed = qint64(videoWidth_) * videoHeight_ * 4;
    if (videoWidth_ < 1 || videoHeight_ < 1 || segment_.Size() < needed)
        return;
    // Stays raised until FrameUpdate lowers it, which limits the work to one pass per frame
    // update: of three requests in one frame, the second and third return above.
    blitGuard_ = true;
    if (RenderTextureName().empty())
        return;
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().getByName(RenderTextureName(), Ogre::RGN_AUTODETECT);
    if (!texture)
        return;
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_MediaBrowser_BlitToTexture");
    bool locked = false;
    // RenderWidget locks the segment only if it has something to draw, and reports that through
    // locked. One lock then covers both drawing and upload, and the single unlock at the end
    // matches whichever place took it.
    RenderWidget(locked);
    if (!locked)
    {
        segment_.Memory().lock();
        locked = true;
    }
    // The frame goes up straight from the segment, under its lock.
    QString error;
    if (SurfaceUpload::UploadFrame(texture.get(), static_cast<const uchar*>(segment_.Memory().constData()),
                                   QSize(videoWidth_, videoHeight_), ActualTextureScale(videoWidth_, videoHeight_),
                                   Ogre::PF_X8R8G8B8, &error))
        ++uploads_;
    else if (!error.isEmpty())
        LogError(LogPrefix + "Failed to upload a frame: " + error);
    segment_.Memory().unlock();
}

void EC_MediaBrowser::FrameUpdate(float)
{
    if (status_.state == Playing && link_.HasSocket() && ParentScene())
        UpdateVolume();
    if (IsInView())
        blitGuard_ = false;
}

void EC_MediaBrowser::UpdateVolume()
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_MediaBrowser_Update_Spatial_Volume");
    if (spatialRadius.Get() < 1.f)
    {
        if (currentVolume_ != 100)
            SetVolume(100);
        return;
    }
    EntityPtr target = RenderTarget();
    auto placeable = target ? target->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    if (!placeable || !framework_ || !framework_->Audio())
        return;
    const float d = placeable->WorldPosition().Distance(framework_->Audio()->ListenerPosition());
    // Falls in a straight line from 100 at the source to 0 at the radius: with a radius of 20, a
    // distance of 5 gives 75 and a distance of 30 gives -50, which is cut to 0 below.
    float volume = 100.f - d / spatialRadius.Get() * 100.f;
    if (!std::isfinite(volume))
        volume = 0.f;
    // Held within 1000 either way first, as converting a float beyond the int range is undefined;
    // the cut to 0 to 100 follows in whole numbers.
    const int v = std::max(0, std::min(100, int(std::max(-1000.f, std::min(1000.f, volume)))));
    if (v != currentVolume_)
        SetVolume(v);
}

// ---- Controls ---------------------------------------------------------------

QString EC_MediaBrowser::FormatTime(qint64 msec)
{
    // Negative times count as 0, and the clock wraps after 24 hours because a QTime holds one day
    // only. 65000 ms gives 1:05; hours appear once there is at least one.
    const QTime time = QTime(0, 0).addMSecs(std::max<qint64>(0, msec) % (24 * 3600 * 1000));
    return time.toString(time.hour() > 0 ? "H:m:ss" : "m:ss");
}

// Builds the control strip from widgets that are not shown on screen. They live in a private
// graphics scene, which SendMouseEvent feeds with events, and RenderWidget paints them into the
// frame. The strip starts hidden, and FocusPlayer shows it.
void EC_MediaBrowser::InitUi()
{
    // Widgets need a widget application (a tool without one plays without controls).
    if (controls_ || videoWidth_ < 1 || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    controlsScene_ = new QGraphicsScene();
    controlsView_ = new QGraphicsView(controlsScene_);
    QWidget* viewport = new QWidget();
    viewport->setAttribute(Qt::WA_DontShowOnScreen);
    controlsView_->setViewport(viewport);
    controlsView_->setAttribute(Qt::WA_DontShowOnScreen);
    controlsView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    controlsView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    controlsView_->setLineWidth(0);
    controlsView_->setFrameShape(QFrame::NoFrame);
    controlsView_->hide();

    controls_ = new QWidget();
    controls_->setAttribute(Qt::WA_DontShowOnScreen);
    ui_.setupUi(controls_);
    connect(ui_.playButton, &QPushButton::clicked, this, &EC_MediaBrowser::Play);
    connect(ui_.pauseButton, &QPushButton::clicked, this, &EC_MediaBrowser::Pause);
    connect(ui_.stopButton, &QPushButton::clicked, this, &EC_MediaBrowser::Stop);
    connect(ui_.timeSlider, &QSlider::sliderReleased, this, &EC_MediaBrowser::SeekWithSlider);
    controlsScene_->addWidget(controls_);
    controls_->hide();
    for (QObject* watched : {static_cast<QObject*>(controls_), static_cast<QObject*>(ui_.timeSlider),
                             static_cast<QObject*>(ui_.playButton), static_cast<QObject*>(ui_.pauseButton),
                             static_cast<QObject*>(ui_.stopButton)})
        watched->installEventFilter(this);
    controls_->setFixedSize(videoWidth_, ControlsHeight);
    controlsView_->setFixedSize(videoWidth_, ControlsHeight);
    controlsScene_->setSceneRect(0, 0, videoWidth_, ControlsHeight);
    // Hover and press repaints of the buttons reach the scene: the frame shows them.
    connect(controlsScene_, &QGraphicsScene::changed, this, [this]() {
        if (status_.state == Paused)
            BlitLater(1);
    });
}

void EC_MediaBrowser::ResetUi()
{
    // The scene owns the widget.
    controls_ = nullptr;
    // controls_ is null by now, so events sent while the scene destroys the widget pass through
    // eventFilter untouched. The view goes before the scene it displays.
    delete controlsView_;
    controlsView_ = nullptr;
    delete controlsScene_;
    controlsScene_ = nullptr;
}

void EC_MediaBrowser::FocusPlayer()
{
    if (controls_ && !controls_->isVisible())
        controls_->show();
    UpdateWidgetState();
}

void EC_MediaBrowser::UnfocusPlayer()
{
    if (controls_ && controls_->isVisible())
        controls_->hide();
}

void EC_MediaBrowser::UpdateWidgetState()
{
    if (!ControlsShown())
        return;
    const int length = int(std::min<qint64>(std::max<qint64>(0, status_.length), INT32_MAX));
    if (ui_.timeSlider->maximum() != length)
        ui_.timeSlider->setMaximum(length);
    // Status messages keep coming while the user drags; moving the handle then would pull it away,
    // and SeekWithSlider would read the wrong place on release.
    if (!ui_.timeSlider->isSliderDown())
        ui_.timeSlider->setValue(int(std::min<qint64>(std::max<qint64>(0, status_.time), INT32_MAX)));
    if (totalText_.isEmpty())
        totalText_ = " / " + FormatTime(status_.length);
    ui_.timeLabel->setText(FormatTime(status_.time) + totalText_);
    switch (status_.state)
    {
    case Playing:
        ui_.playButton->hide();
        ui_.pauseButton->show();
        ui_.stopButton->show();
        ui_.timeSlider->setEnabled(true);
        break;
    case Paused:
        ui_.playButton->show();
        ui_.stopButton->show();
        ui_.pauseButton->hide();
        ui_.timeSlider->setEnabled(true);
        // The player sends no frame notices while paused.
        BlitLater(20);
        break;
    case Stopped:
        ui_.playButton->show();
        ui_.pauseButton->hide();
        ui_.stopButton->hide();
        ui_.timeSlider->setEnabled(false);
        ui_.timeSlider->setValue(0);
        ui_.timeLabel->setText("0:00" + totalText_);
        break;
    default:
        break;
    }
}

void EC_MediaBrowser::SeekWithSlider()
{
    if (!controls_)
        return;
    Seek(ui_.timeSlider->value());
    if (status_.state == Paused)
        BlitLater(10);
}

// Ties repaints of the off-screen strip to the video frame. A paint of the strip is swallowed and
// a blit is tried in its place. That blit has RenderWidget paint the strip into an image, and
// renderingControls_ lets those paint events through; without it they would be swallowed as well
// and the strip would stay blank.
bool EC_MediaBrowser::eventFilter(QObject* watched, QEvent* event)
{
    // The strip's own rendering into the frame paints the widget: that passes.
    if (!controls_ || renderingControls_)
        return false;
    if (watched == controls_)
    {
        switch (event->type())
        {
        case QEvent::Paint:
        case QEvent::UpdateRequest:
            BlitToTexture();
            return true;
        case QEvent::Show:
        case QEvent::Hide:
            BlitLater(20);
            return false;
        default:
            break;
        }
    }
    if (status_.state == Paused && event->type() == QEvent::HoverMove &&
        (watched == ui_.timeSlider || watched == ui_.playButton || watched == ui_.pauseButton ||
         watched == ui_.stopButton))
        BlitLater(1);
    return false;
}

void EC_MediaBrowser::RenderWidget(bool& locked)
{
    const int w = videoWidth_, h = videoHeight_;
    if (ControlsShown())
    {
        ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_MediaBrowser_RenderWidget");
        // A strip larger than the video is left out, as its rows would begin before the start of
        // the frame or run past its right edge.
        if (h >= controls_->height() && controls_->width() <= w)
        {
            QImage strip(controls_->size(), QImage::Format_RGB32);
            strip.fill(Qt::white);
            renderingControls_ = true;
            controls_->render(&strip, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
            renderingControls_ = false;
            // The strip is painted before the lock is taken, so the segment is held only for
            // copying.
            if (!locked)
            {
                segment_.Memory().lock();
                locked = true;
            }
            uchar* frame = static_cast<uchar*>(segment_.Memory().data());
            // The strip takes the bottom rows: 40 rows in a frame of 360 would start at row 320.
            // rowBytes is the smaller of the two row lengths, so a narrower strip leaves the rest
            // of each row as video.
            const int first = h - strip.height();
            const int rowBytes = std::min(strip.bytesPerLine(), w * 4);
            for (int i = 0; i < strip.height(); ++i)
                std::memcpy(frame + qint64(first + i) * w * 4, strip.constScanLine(i), size_t(rowBytes));
        }
    }
    if (status_.state == Paused && !pauseImage_.isNull() && w > 200 && h > 200)
    {
        ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_MediaBrowser_RenderPaused");
        if (!locked)
        {
            segment_.Memory().lock();
            locked = true;
        }
        uchar* frame = static_cast<uchar*>(segment_.Memory().data());
        const int pw = pauseImage_.width(), ph = pauseImage_.height();
        // Two copies of one image make the pause sign. With an image 50 wide, the first covers
        // columns 20 to 69 and the second starts at 98, which leaves 28 columns free between them.
        for (const int left : {20, pw + 48})
        {
            // Clipped to the frame.
            const int cols = std::min(pw, w - left);
            const int rows = std::min(ph, h - 20);
            // cols is zero or negative when a copy would start at or beyond the right edge. The
            // test skips it then; converted to size_t, a negative count would become a huge one.
            for (int i = 0; cols > 0 && i < rows; ++i)
                std::memcpy(frame + (qint64(20 + i) * w + left) * 4, pauseImage_.constScanLine(i), size_t(cols) * 4);
        }
    }
}

// ---- Mouse on the surface ---------------------------------------------------

void EC_MediaBrowser::InitInput()
{
    if (input_ || !framework_ || !framework_->Input())
        return;
    input_ = framework_->Input()->RegisterInputContext("EC_MediaBrowser", 1000);
    input_->SetTakeMouseEventsOverQt(true);
    connect(input_.get(), &InputContext::MouseEventReceived, this, &EC_MediaBrowser::OnMouseEventReceived,
            Qt::UniqueConnection);
}

void EC_MediaBrowser::ResetInput()
{
    input_.reset();
}

void EC_MediaBrowser::CheckInput()
{
    // The input context is wanted only with mouseInput on, a picture to click and a player to
    // command. Repeated calls change nothing, since InitInput returns when a context exists.
    if (mouseInput.Get() && !audioOnly.Get() && link_.HasSocket())
        InitInput();
    else
        ResetInput();
}

// Finds the spot on the video under the cursor and acts on it: the strip gets button events of its
// own, a left click on the picture toggles playback. The tests narrow down from distance to
// bounding box to the ray hit on the mesh. When the cursor is off the surface the controls are
// hidden; when a UI item covers it they stay as they are.
void EC_MediaBrowser::OnMouseEventReceived(MouseEvent* mouseEvent)
{
    if (!link_.HasSocket() || !mouseInput.Get() || !mouseEvent)
        return;
    if (!IsInDistance())
    {
        UnfocusPlayer();
        return;
    }
    EntityPtr target = RenderTarget();
    auto mesh = target ? target->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
    if (!mesh || !mesh->OgreEntity() || !ParentScene())
        return;
    auto world = ParentScene()->Subsystem<OgreRenderer::OgreWorld>();
    OgreRenderer::Renderer* renderer = framework_->Renderer();
    EC_Camera* camera = renderer ? renderer->MainCameraComponent() : nullptr;
    if (!world || !camera)
        return;
    if (framework_->Ui() && framework_->Ui()->GraphicsView() &&
        framework_->Ui()->GraphicsView()->VisibleItemAtCoords(mouseEvent->x, mouseEvent->y))
        return;

    ProfilerBlock block(framework_->GetProfiler(), "EC_MediaBrowser_OnMouseEventReceived");
    const Ray ray = camera->ScreenPointToRay(uint(std::max(0, mouseEvent->x)), uint(std::max(0, mouseEvent->y)));
    const Ogre::AxisAlignedBox& box = mesh->OgreEntity()->getWorldBoundingBox(true);
    const Ogre::Ray ogreRay(Ogre::Vector3(ray.pos.x, ray.pos.y, ray.pos.z), Ogre::Vector3(ray.dir.x, ray.dir.y, ray.dir.z));
    if (!ogreRay.intersects(box).first)
    {
        UnfocusPlayer();
        return;
    }
    OgreRenderer::RaycastResult* hit = nullptr;
    OgreRenderer::SceneInteract* interact = nullptr;
    for (IModule* module : framework_->Modules())
        if ((interact = qobject_cast<OgreRenderer::SceneInteract*>(module)))
            break;
    if (interact)
        hit = interact->CurrentMouseRaycastResult();
    else
        hit = world->Raycast(ray, 0xFFFFFFFF);
    // The bounding box was only a coarse filter; an entity in front of the target shows up here.
    // The submesh must match too, since the other parts of the same mesh do not show the video.
    if (!hit || !hit->entity || hit->entity != target.get() || hit->submesh != renderSubmeshIndex.Get() ||
        !framework_->Input()->IsMouseCursorVisible())
    {
        UnfocusPlayer();
        return;
    }
    const bool press = mouseEvent->eventType == MouseEvent::MousePressed;
    const bool release = mouseEvent->eventType == MouseEvent::MouseReleased;
    if (videoWidth_ == 0 || videoHeight_ == 0)
    {
        if (press && mouseEvent->IsLeftButtonDown())
        {
            TogglePlay();
            mouseEvent->Suppress();
        }
        return;
    }
    FocusPlayer();
    // u and v are scaled to video pixels: in a video of 640 x 360, a hit at 0.5 and 0.25 is pixel
    // 320, 90. point is measured from the top left of the strip, so the first strip row has y 0.
    const int x = int(videoWidth_ * hit->u);
    const int y = int(videoHeight_ * hit->v);
    const bool inStrip = y >= videoHeight_ - ControlsHeight;
    const QPointF point(x, y - videoHeight_ + ControlsHeight);
    if (press || release)
    {
        if (inStrip)
            SendMouseEvent(press ? QEvent::GraphicsSceneMousePress : QEvent::GraphicsSceneMouseRelease, point,
                           mouseEvent);
        else if (press && mouseEvent->IsLeftButtonDown())
        {
            // The controls' own buttons stay as they are: the click is on the picture.
            TogglePlay();
            mouseEvent->Suppress();
        }
    }
    else if (mouseEvent->eventType == MouseEvent::MouseMove && inStrip)
        SendMouseEvent(QEvent::GraphicsSceneMouseMove, point, mouseEvent);
}

void EC_MediaBrowser::SendMouseEvent(QEvent::Type type, QPointF point, MouseEvent* e)
{
    if (!controlsView_ || !controlsScene_ || !e)
        return;
    // Built by hand, with the strip's coordinates used as screen positions too. No earlier
    // position is kept, so the last one equals the current one, and a press or release also
    // records where its button went down. sendEvent delivers before it returns, so the event can
    // live on the stack.
    QGraphicsSceneMouseEvent event(type);
    const Qt::MouseButton button =
        type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::MouseButton(int(e->button));
    event.setButton(button);
    event.setScenePos(point);
    event.setLastScenePos(point);
    const QPoint screen = point.toPoint();
    event.setScreenPos(screen);
    event.setLastScreenPos(screen);
    if (button != Qt::NoButton)
    {
        event.setButtonDownScenePos(button, point);
        event.setButtonDownScreenPos(button, screen);
    }
    event.setButtons(Qt::MouseButtons(e->otherButtons));
    event.setModifiers(e->modifiers);
    QCoreApplication::sendEvent(controlsScene_, &event);
    e->Suppress();
}
