// EC_MediaBrowser (502): a video or a sound on a submesh. The surface
// mechanics are SubmeshSurface's; this class starts its own media player
// program (TravikMediaPlayer) once the components module grants it a place,
// drives it over the media channel (MediaPlayerProtocol), uploads the frames
// the player leaves in the shared segment into the surface texture (at most
// once per rendered frame), follows the playback status, turns the volume
// down with the listener's distance, and paints a strip of playback controls
// and a pause symbol over the picture, worked with the mouse on the surface.
#pragma once

#include "HelperLink.h"
#include "InputContext.h"
#include "MediaPlayerProtocol.h"
#include "SubmeshSurface.h"

#include "ui_MediaPlayer.h"

#include <QAbstractSocket>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <functional>

class MouseEvent;
class QGraphicsScene;
class QGraphicsView;

class EC_MediaBrowser : public SubmeshSurface
{
    Q_OBJECT
    COMPONENT_NAME(EC_MediaBrowser, 502)
public:
    explicit EC_MediaBrowser(Scene* scene);
    ~EC_MediaBrowser() override;

    Attribute<bool> enabled;
    Attribute<bool> audioOnly;
    Attribute<bool> playOnLoad;
    Attribute<float> spatialRadius;
    Attribute<QString> sourceRef;
    Attribute<EntityReference> renderTarget;
    Attribute<uint> renderSubmeshIndex;
    Attribute<bool> illuminating;
    Attribute<bool> mouseInput;
    Attribute<bool> looping;

    bool SupportsDynamicAttributes() const override { return false; }
    void AttributesChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    /// Height of the controls strip at the bottom of the video, in pixels.
    static const int ControlsHeight = 32;
    /// The ports the players listen on: FirstIpcPort to LastIpcPort, both included.
    static const int FirstIpcPort = 40100;
    static const int LastIpcPort = 45100;
    /// Connection attempts to a starting player, and the time between them.
    static const int ConnectAttempts = HelperLink::DefaultConnectAttempts;
    static const int ConnectIntervalMs = HelperLink::DefaultRetryIntervalMs;
    /// Shown instead of a video whose player went over its memory limit.
    static QString MemoryNotice() { return "This video used too much memory and was stopped."; }
    /// Tests narrow the port range (the no-free-ports case); -1 restores it.
    static void SetIpcPortRangeForTests(int first, int last);

    /// The player's port: the socket's peer port when connected, else the
    /// port it was started on; 0 without a socket.
    quint16 IpcPort() const;
    /// The lowest port of the range from `from` on that no media surface of
    /// the scene holds and no other process listens on; 0 when none (or no
    /// scene). A start also passes over ports another process has claimed
    /// (HelperPortClaim).
    quint16 FreeIpcPort(int from = 0) const;

    /// The player's process, or null.
    QProcess* PlayerProcess() const { return link_.Process(); }
    /// The segment the player shares its frames in.
    const HelperSegment& Segment() const { return segment_; }
    /// The size of the shared frames (message 10): the video's, or scaled
    /// down to the surface's largest texture side.
    int VideoWidth() const { return videoWidth_; }
    int VideoHeight() const { return videoHeight_; }
    /// The volume last sent; -1 before any.
    int CurrentVolume() const { return currentVolume_; }
    const MediaPlayerProtocol::StatusMessage& LastStatus() const { return status_; }
    /// Frames uploaded into the texture so far (also by name, for tools).
    Q_INVOKABLE int UploadCount() const { return uploads_; }
    /// The controls widget (built by Ui_MediaPlayer), or null.
    QWidget* Controls() const { return controls_; }
    const Ui_MediaPlayer& ControlsForm() const { return ui_; }
    bool ControlsShown() const;
    /// The time of the controls' label: "m:ss", or "H:m:ss" from an hour.
    static QString FormatTime(qint64 msec);

    /// Tests: sees every message sent to the player, in order, as sent.
    void SetChannelTap(std::function<void(const QByteArray&)> tap) { tap_ = std::move(tap); }

    /// One message of the player, as the channel's reader delivers it.
    void HandleMessage(const MediaPlayerProtocol::Message& message);

signals:
    void PlayerCreated(IComponent* component);
    void PlayerClosed(IComponent* component);
    void StateChanged(IComponent* component, int playbackState);

public slots:
    bool Play();
    /// Only while playing: the player's pause toggles.
    bool Pause();
    bool TogglePlay();
    bool Stop();
    bool Seek(qint64 msec);
    bool SetVolume(int volume);
    bool IsSeekable() const { return status_.seekable; }
    bool IsPausable() const { return status_.pausable; }
    MediaPlayerProtocol::PlaybackState PlaybackState() const { return status_.state; }
    int PlaybackStateInt() const { return int(status_.state); }
    void SetVlcLoggingEnabled(bool enabled) { vlcLogging_ = enabled; }
    QString PlaybackStateToString(int playbackState) const
    {
        return MediaPlayerProtocol::PlaybackStateToString(playbackState);
    }

private slots:
    void LoadSource(QString source);
    void SeekWithSlider();
    bool SendLooping();
    void OnIpcProcessEnded(int exitCode, QProcess::ExitStatus exitStatus);
    void OnIpcProcessError(QProcess::ProcessError error);
    void OnIpcMemoryExceeded(qint64 residentMiB, int limitMiB);
    void OnIpcConnected();
    void OnIpcError(QAbstractSocket::SocketError socketError, int attemptsLeft);
    void OnIpcConnectGaveUp(QAbstractSocket::SocketError socketError);
    void OnIpcData(const QByteArray& bytes);
    void UpdateVolume();
    void BlitToTexture();
    void OnMouseEventReceived(MouseEvent* mouseEvent);
    void SendMouseEvent(QEvent::Type type, QPointF point, MouseEvent* e);
    void UpdateWidgetState();

private:
    QSize DefaultTextureSize() const override { return QSize(videoWidth_, videoHeight_); }
    bool ShowsOwnMaterial() const override;
    bool RendersNothing() const override { return audioOnly.Get(); }
    void RefreshContent() override { BlitToTexture(); }
    void TextureResized(bool) override { BlitToTexture(); }
    void StartHelper() override { Init(); }
    void StopHelper() override;
    void WindowResized() override;
    void FrameUpdate(float frametime) override;

    void Init();
    void InitPlayer();
    void ResetPlayer(bool waitForExit);
    void InitInput();
    void ResetInput();
    void CheckInput();
    void InitUi();
    void ResetUi();
    void FocusPlayer();
    void UnfocusPlayer();
    void RenderWidget(bool& locked);
    bool Send(const QByteArray& message);
    void BlitLater(int msec);
    /// A player that cannot serve any more: reset (on the next turn of the
    /// event loop) and let a later pass start it again.
    void FailLater();

    /// The player's process and connection, and the segment it paints into.
    HelperLink link_;
    HelperSegment segment_;
    HelperPortClaim portClaim_;
    MediaPlayerProtocol::Reader reader_{MediaPlayerProtocol::Side::Component};
    std::function<void(const QByteArray&)> tap_;
    bool connected_ = false;
    int playerGeneration_ = 0;

    int videoWidth_ = 0;
    int videoHeight_ = 0;
    MediaPlayerProtocol::StatusMessage status_;
    int currentVolume_ = -1;
    bool vlcLogging_ = false;
    bool blitGuard_ = false;
    int uploads_ = 0;

    QImage pauseImage_;
    QGraphicsScene* controlsScene_ = nullptr;
    QGraphicsView* controlsView_ = nullptr;
    QWidget* controls_ = nullptr;
    Ui_MediaPlayer ui_;
    bool renderingControls_ = false;
    QString totalText_;
    /// The last source refused (warned of once).
    QString refusedSource_;
    InputContextPtr input_;

    QTimer blitTimer_;
};
