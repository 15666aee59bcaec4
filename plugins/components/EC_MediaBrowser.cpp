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
#include "SocketErrorNames.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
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
#include <QTcpServer>
#include <QTcpSocket>
#include <QTime>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace MediaPlayerProtocol;

namespace
{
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

    /// Whether some process listens on the port of 127.0.0.1 now.
    bool ListenedOn(quint16 port)
    {
        QTcpServer probe;
        return !probe.listen(QHostAddress::LocalHost, port);
    }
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
    blitTimer_.setSingleShot(true);
    connect(&blitTimer_, &QTimer::timeout, this, &EC_MediaBrowser::BlitToTexture);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, &EC_MediaBrowser::TryConnect);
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
    if (enabled.ValueChanged())
        LoadSource(sourceRef.Get());
    if (enabled.ValueChanged() || renderTarget.ValueChanged() || renderSubmeshIndex.ValueChanged())
        ApplyMaterial(true);
    if (sourceRef.ValueChanged() && !enabled.ValueChanged())
        LoadSource(sourceRef.Get());
    if (looping.ValueChanged() && !sourceRef.ValueChanged() && !enabled.ValueChanged())
        SendLooping();
    if (mouseInput.ValueChanged())
        CheckInput();
    if (audioOnly.ValueChanged() && audioOnly.Get())
    {
        RemoveMaterial();
        ResetRendering();
        ResetUi();
        ResetInput();
    }
}

// ---- Playback commands --------------------------------------------------

bool EC_MediaBrowser::Send(const QByteArray& message)
{
    if (!socket_ || !connected_)
        return false;
    socket_->write(message);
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
    if (!socket_ || !connected_)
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

void EC_MediaBrowser::LoadSource(QString source)
{
    if (source.trimmed().isEmpty())
        return;
    if (source.toLower().startsWith("local://"))
    {
        LogWarning(LogPrefix + QString("Loading local:// refs (%1) not supported. If you are trying to load a local "
                                       "file use the absolute path instead.")
                                   .arg(source));
        SubmeshSurface::Reset(false);
        return;
    }
    if (!socket_ || !connected_)
    {
        // Sent once the connection is made.
        if (!socket_)
            Init();
        return;
    }
    videoWidth_ = 0;
    videoHeight_ = 0;
    totalText_.clear();
    // A local path goes as a "file://" address; addresses as they are, trimmed.
    QString address = source.trimmed();
    const AssetAPI::AssetRefType type = AssetAPI::ParseAssetRef(address);
    if ((type == AssetAPI::AssetRefLocalPath || type == AssetAPI::AssetRefLocalUrl) &&
        !address.toLower().startsWith("file://"))
        address = "file://" + address;
    Send(SourceMessage(address).Serialize());
    SetVolume(spatialRadius.Get() < 1.f ? 100 : -2);
    SendLooping();
    if (playOnLoad.Get())
        Play();
}

// ---- Player start and stop -----------------------------------------------

quint16 EC_MediaBrowser::IpcPort() const
{
    if (!socket_)
        return 0;
    if (socket_->state() == QAbstractSocket::ConnectedState)
        return socket_->peerPort();
    return quint16(socket_->property("ipcport").toUInt());
}

quint16 EC_MediaBrowser::FreeIpcPort() const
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
    for (int port = portRangeFirst; port <= portRangeLast; ++port)
        if (!held.contains(quint16(port)) && !ListenedOn(quint16(port)))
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
    if (IsHeadless() || !HasRunPermission() || process_ || socket_)
        return;
    const quint16 port = FreeIpcPort();
    if (port == 0)
    {
        LogError(LogPrefix + "Cannot start a media player no free ports for TravikMediaPlayer process!");
        return;
    }
    if (segment_.isAttached())
        segment_.detach();
    ++playerGeneration_;
    reader_ = Reader(Side::Component);
    connected_ = false;
    connectAttempts_ = 0;
    token_ = QUuid::createUuid().toByteArray(QUuid::Id128) + QUuid::createUuid().toByteArray(QUuid::Id128);

    QStringList arguments{"--port", QString::number(port), "--pid", QString::number(QCoreApplication::applicationPid())};

    socket_ = new QTcpSocket();
    socket_->setProperty("ipcport", uint(port));
    connect(socket_.data(), &QTcpSocket::connected, this, &EC_MediaBrowser::OnIpcConnected, Qt::UniqueConnection);
    connect(socket_.data(), &QTcpSocket::readyRead, this, &EC_MediaBrowser::OnIpcData, Qt::UniqueConnection);
    connect(socket_.data(), &QTcpSocket::errorOccurred, this, &EC_MediaBrowser::OnIpcError, Qt::UniqueConnection);

    process_ = new QProcess();
    if (vlcLogging_ || IsLogChannelEnabled(LogChannel::Debug))
    {
        arguments << "--debug";
        process_->setProcessChannelMode(QProcess::ForwardedChannels);
    }
    const QString installation = QDir::fromNativeSeparators(Application::InstallationDirectory());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(TokenEnvironmentVariable, QString::fromLatin1(token_));
    // The installation's own library plug-ins when it carries them; else the system's serve.
    if (QDir(installation + "plugins/vlcplugins").exists())
        environment.insert("VLC_PLUGIN_PATH", installation + "plugins/vlcplugins");
    process_->setProcessEnvironment(environment);
    connect(process_.data(), &QProcess::started, this, &EC_MediaBrowser::OnIpcProcessStarted, Qt::UniqueConnection);
    connect(process_.data(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &EC_MediaBrowser::OnIpcProcessClosed, Qt::UniqueConnection);
    connect(process_.data(), &QProcess::errorOccurred, this, &EC_MediaBrowser::OnIpcProcessError, Qt::UniqueConnection);
    process_->setWorkingDirectory(QDir::currentPath());
    process_->start(installation + "TravikMediaPlayer", arguments, QIODevice::ReadWrite);
}

void EC_MediaBrowser::OnIpcProcessStarted()
{
    if (!socket_)
        return;
    connectAttempts_ = 0;
    TryConnect();
}

void EC_MediaBrowser::TryConnect()
{
    // One attempt per call, never waited for: refusals come back through
    // OnIpcError, which schedules the next one while the player runs.
    if (!socket_ || connected_ || !process_ || process_->state() != QProcess::Running)
        return;
    ++connectAttempts_;
    socket_->abort();
    socket_->connectToHost(QHostAddress::LocalHost, quint16(socket_->property("ipcport").toUInt()),
                           QIODevice::ReadWrite);
}

void EC_MediaBrowser::OnIpcError(QAbstractSocket::SocketError socketError)
{
    const bool retry = !connected_ && socketError == QAbstractSocket::ConnectionRefusedError && process_ &&
                       process_->state() == QProcess::Running && connectAttempts_ < ConnectAttempts;
    // Refusals while the player is coming up are expected; the last one is told.
    if (!retry)
        LogDebug(LogPrefix + "An error occured while connecting to TravikMediaBrowser process: " +
                 QAbstractSocketErrorToString(socketError) + ".");
    if (retry)
    {
        connectTimer_.start(ConnectIntervalMs);
        return;
    }
    if (!connected_ && socketError == QAbstractSocket::ConnectionRefusedError && connectAttempts_ >= ConnectAttempts)
    {
        LogError(LogPrefix + "The media player did not accept a connection.");
        FailLater();
    }
    else if (connected_)
    {
        // The player serves one connection only: once it is lost (or the
        // peer was not our player and closed it), start afresh.
        connected_ = false;
        FailLater();
    }
}

void EC_MediaBrowser::OnIpcConnected()
{
    if (!socket_)
        return;
    connected_ = true;
    Send(HelperChannel::TokenMessage(token_));
    emit PlayerCreated(this);
    LoadSource(sourceRef.Get());
}

void EC_MediaBrowser::OnIpcProcessClosed(int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_UNUSED(exitCode);
    Q_UNUSED(exitStatus);
    QProcess* sender = qobject_cast<QProcess*>(QObject::sender());
    if (!sender || sender != process_)
        return;
    if (segment_.isAttached())
        segment_.detach();
    process_->deleteLater();
    process_ = nullptr;
    // A player that ended by itself serves no more: reset, and a later pass starts a new one.
    FailLater();
}

void EC_MediaBrowser::OnIpcProcessError(QProcess::ProcessError error)
{
    static const char* const names[] = {"FailedToStart", "Crashed", "Timedout", "ReadError", "WriteError",
                                        "UnknownError"};
    if (int(error) < 0 || int(error) > 5)
        return;
    LogError(LogPrefix + "OnIpcProcessError: " + names[int(error)]);
    if (error == QProcess::FailedToStart || error == QProcess::Crashed || error == QProcess::UnknownError)
    {
        QProcess* sender = qobject_cast<QProcess*>(QObject::sender());
        if (sender && sender == process_)
        {
            // A crash also reports finished: that one is ignored once the process is forgotten.
            process_->disconnect(this);
            process_->deleteLater();
            process_ = nullptr;
            FailLater();
        }
    }
}

void EC_MediaBrowser::FailLater()
{
    // Not inside the socket's or the process's own signal; and only for the
    // player that failed, not for one started meanwhile.
    const int generation = playerGeneration_;
    QMetaObject::invokeMethod(this, [this, generation]() {
        if (generation == playerGeneration_ && (socket_ || process_))
            FailAndReset();
    }, Qt::QueuedConnection);
}

void EC_MediaBrowser::ResetPlayer(bool waitForExit)
{
    connectTimer_.stop();
    const bool hadPlayer = socket_ || process_;
    if (segment_.isAttached())
        segment_.detach();
    connected_ = false;
    if (socket_)
    {
        socket_->disconnect(this);
        if (socket_->state() != QAbstractSocket::UnconnectedState)
            socket_->disconnectFromHost();
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    if (process_)
    {
        QProcess* process = process_;
        process_ = nullptr;
        process->disconnect(this);
        if (process->state() == QProcess::Starting)
            process->kill(); // not yet the player: nothing of ours to end politely
        else if (process->state() != QProcess::NotRunning)
        {
            process->terminate();
            if (waitForExit && !process->waitForFinished(100))
                process->kill();
        }
        if (process->state() == QProcess::NotRunning)
            process->deleteLater();
        else
            connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                    &QObject::deleteLater);
    }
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
    status_ = StatusMessage();
    blitGuard_ = false;
}

void EC_MediaBrowser::WindowResized()
{
    blitTimer_.start(50);
}

// ---- The channel ---------------------------------------------------------

void EC_MediaBrowser::OnIpcData()
{
    if (!socket_)
        return;
    const QList<Message> messages = reader_.Append(socket_->readAll());
    if (reader_.Failed())
    {
        LogError(LogPrefix + "The media player broke the channel's limits; the connection is closed.");
        FailLater();
        return;
    }
    for (const Message& message : messages)
    {
        HandleMessage(message);
        if (!socket_)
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
        if (segment_.isAttached())
            segment_.detach();
        if (message.width < 1 || message.height < 1 || message.width > MaxVideoSide || message.height > MaxVideoSide)
        {
            LogError(LogPrefix + QString("Refused a video size of %1 x %2.").arg(message.width).arg(message.height));
            videoWidth_ = videoHeight_ = 0;
            break;
        }
        segment_.setKey(message.memoryKey);
        videoWidth_ = message.width;
        videoHeight_ = message.height;
        if (audioOnly.Get())
            break;
        if (!segment_.attach(QSharedMemory::ReadWrite))
        {
            LogError(LogPrefix + "Failed to attach required memory block: " + segment_.errorString());
            break;
        }
        const qint64 needed = qint64(videoWidth_) * videoHeight_ * 4;
        if (segment_.size() < needed)
        {
            LogError(LogPrefix + "Failed to attach required memory block: " +
                     QString("the segment holds %1 bytes, the video needs %2").arg(segment_.size()).arg(needed));
            segment_.detach();
            break;
        }
        totalText_.clear();
        InitRendering();
        ResizeTexture(videoWidth_, videoHeight_, false);
        ApplyMaterial(true);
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

void EC_MediaBrowser::BlitToTexture()
{
    if (status_.state == Stopped || audioOnly.Get() || !IsInView() || !process_ || !segment_.isAttached() ||
        blitGuard_)
        return;
    const qint64 needed = qint64(videoWidth_) * videoHeight_ * 4;
    if (videoWidth_ < 1 || videoHeight_ < 1 || segment_.size() < needed)
        return;
    blitGuard_ = true;
    if (RenderTextureName().empty())
        return;
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().getByName(RenderTextureName(), Ogre::RGN_AUTODETECT);
    if (!texture)
        return;
    Ogre::HardwarePixelBufferSharedPtr buffer;
    try
    {
        buffer = texture->getBuffer();
    }
    catch (const Ogre::Exception&)
    {
        return;
    }
    if (!buffer)
        return;
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "EC_MediaBrowser_BlitToTexture");
    bool locked = false;
    RenderWidget(locked);
    if (!locked)
    {
        segment_.lock();
        locked = true;
    }
    const int tw = int(texture->getWidth()), th = int(texture->getHeight());
    try
    {
        if (tw == videoWidth_ && th == videoHeight_)
        {
            const Ogre::PixelBox box(uint32_t(videoWidth_), uint32_t(videoHeight_), 1, Ogre::PF_X8R8G8B8,
                                     segment_.data());
            buffer->blitFromMemory(box, Ogre::Box(0, 0, uint32_t(videoWidth_), uint32_t(videoHeight_)));
        }
        else
        {
            const float f = ActualTextureScale(videoWidth_, videoHeight_);
            const QImage frame(static_cast<const uchar*>(segment_.constData()), videoWidth_, videoHeight_,
                               videoWidth_ * 4, QImage::Format_RGB32);
            const int sw = std::min(tw, std::max(1, int(std::floor(videoWidth_ * f))));
            const int sh = std::min(th, std::max(1, int(std::floor(videoHeight_ * f))));
            const QImage scaled = frame.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            Ogre::PixelBox box(uint32_t(sw), uint32_t(sh), 1, Ogre::PF_X8R8G8B8,
                               const_cast<uchar*>(scaled.constBits()));
            box.rowPitch = uint32_t(scaled.bytesPerLine() / 4);
            buffer->blitFromMemory(box, Ogre::Box(0, 0, uint32_t(sw), uint32_t(sh)));
        }
        ++uploads_;
    }
    catch (const Ogre::Exception& e)
    {
        LogError(LogPrefix + "Failed to upload a frame: " + QString::fromStdString(e.getDescription()));
    }
    if (locked)
        segment_.unlock();
}

void EC_MediaBrowser::FrameUpdate(float)
{
    if (status_.state == Playing && socket_ && ParentScene())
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
    float volume = 100.f - d / spatialRadius.Get() * 100.f;
    if (!std::isfinite(volume))
        volume = 0.f;
    const int v = std::max(0, std::min(100, int(std::max(-1000.f, std::min(1000.f, volume)))));
    if (v != currentVolume_)
        SetVolume(v);
}

// ---- Controls ---------------------------------------------------------------

QString EC_MediaBrowser::FormatTime(qint64 msec)
{
    const QTime time = QTime(0, 0).addMSecs(std::max<qint64>(0, msec) % (24 * 3600 * 1000));
    return time.toString(time.hour() > 0 ? "H:m:ss" : "m:ss");
}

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
        if (h >= controls_->height() && controls_->width() <= w)
        {
            QImage strip(controls_->size(), QImage::Format_RGB32);
            strip.fill(Qt::white);
            renderingControls_ = true;
            controls_->render(&strip, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
            renderingControls_ = false;
            if (!locked)
            {
                segment_.lock();
                locked = true;
            }
            uchar* frame = static_cast<uchar*>(segment_.data());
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
            segment_.lock();
            locked = true;
        }
        uchar* frame = static_cast<uchar*>(segment_.data());
        const int pw = pauseImage_.width(), ph = pauseImage_.height();
        for (const int left : {20, pw + 48})
        {
            // Clipped to the frame.
            const int cols = std::min(pw, w - left);
            const int rows = std::min(ph, h - 20);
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
    if (mouseInput.Get() && !audioOnly.Get() && socket_)
        InitInput();
    else
        ResetInput();
}

void EC_MediaBrowser::OnMouseEventReceived(MouseEvent* mouseEvent)
{
    if (!socket_ || !mouseInput.Get() || !mouseEvent)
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
