#include "EC_MediaBrowser.h"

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
}

EC_MediaBrowser::~EC_MediaBrowser()
{
    Reset(true);
}

bool EC_MediaBrowser::ShowsOwnMaterial() const
{
    // Before the first video size there is no own material: the placeholder stays.
    return state_ != MediaPlayerProtocol::Stopped && !RenderMaterialName().empty();
}

void EC_MediaBrowser::AttributesChanged()
{
    if (!CommonAttributesChanged())
        return;
    if (enabled.ValueChanged() || renderTarget.ValueChanged() || renderSubmeshIndex.ValueChanged())
        ApplyMaterial(true);
    if (audioOnly.ValueChanged() && audioOnly.Get())
    {
        RemoveMaterial();
        ResetRendering();
    }
}

void EC_MediaBrowser::VideoSizeReported(int width, int height)
{
    videoWidth_ = std::max(0, std::min(width, int(MaxTextureSide)));
    videoHeight_ = std::max(0, std::min(height, int(MaxTextureSide)));
    InitRendering();
    ResizeTexture(videoWidth_, videoHeight_);
    ApplyMaterial(true);
}

void EC_MediaBrowser::StateReported(MediaPlayerProtocol::PlaybackState state)
{
    const MediaPlayerProtocol::PlaybackState old = state_;
    if (old == state)
        return;
    state_ = state;
    emit StateChanged(this, int(state));
    if (old == MediaPlayerProtocol::Stopped || state == MediaPlayerProtocol::Stopped)
        ApplyMaterial(true);
}

void EC_MediaBrowser::StopHelper()
{
    blitTimer_.stop();
    state_ = MediaPlayerProtocol::Stopped;
}

void EC_MediaBrowser::WindowResized()
{
    blitTimer_.start(50);
}

void EC_MediaBrowser::BlitToTexture()
{
    // Not yet present: the copy of the player's latest frame.
}

void EC_MediaBrowser::Init()
{
    // Not yet present: the media player helper program and the controls.
}
