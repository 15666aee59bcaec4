// EC_MediaBrowser (502): a video on a submesh. The surface mechanics are
// SubmeshSurface's; the media player helper, its channel, the frame copies,
// playback, volume and the controls are not yet present (their entry points
// below do nothing yet, and the state stays Stopped).
#pragma once

#include "MediaPlayerProtocol.h"
#include "SubmeshSurface.h"

#include <QTimer>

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

    void ResizeTexture(int width, int height) { SubmeshSurface::ResizeTexture(width, height, false); }
    /// The player's reports as the channel will deliver them: a video size
    /// (texture and material made, then resized and applied) and a new state.
    void VideoSizeReported(int width, int height);
    void StateReported(MediaPlayerProtocol::PlaybackState state);

signals:
    void PlayerCreated(IComponent* component);
    void PlayerClosed(IComponent* component);
    void StateChanged(IComponent* component, int playbackState);

public slots:
    MediaPlayerProtocol::PlaybackState PlaybackState() const { return state_; }
    int PlaybackStateInt() const { return int(state_); }

private slots:
    /// Copies the latest frame into the texture (not yet present).
    void BlitToTexture();

private:
    QSize DefaultTextureSize() const override { return QSize(videoWidth_, videoHeight_); }
    bool ShowsOwnMaterial() const override;
    bool RendersNothing() const override { return audioOnly.Get(); }
    void RefreshContent() override { BlitToTexture(); }
    void TextureResized(bool) override { BlitToTexture(); }
    void StartHelper() override { Init(); }
    void StopHelper() override;
    void WindowResized() override;

    /// Starts the player, its input and the main-window hook (not yet present).
    void Init();

    QTimer blitTimer_;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    MediaPlayerProtocol::PlaybackState state_ = MediaPlayerProtocol::Stopped;
};
