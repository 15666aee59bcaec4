// The two Ogre listeners of EC_OrvaniteSky: one draws the sky when Ogre
// starts render queue group 5 of the scene's passes, the other forwards the
// render system's device-lost and device-restored events to the sky.
#pragma once

#include <OgreRenderQueueListener.h>
#include <OgreRenderSystem.h>

class EC_OrvaniteSky;

class OrvaniteSkyRenderQueueListener : public Ogre::RenderQueueListener
{
public:
    /// The render queue group the sky is drawn in (Ogre's early sky queue).
    static const Ogre::uint8 SkyQueueGroup = 5;
    /// The far clip distance of the projection the sky is drawn with.
    static constexpr float FarClipForSky = 100000.0f;

    /// Takes the sky's scene manager and, when there is one, Ogre's current
    /// render system; without a scene manager the listener never draws.
    explicit OrvaniteSkyRenderQueueListener(EC_OrvaniteSky* sky);
    ~OrvaniteSkyRenderQueueListener() override;

    void renderQueueStarted(Ogre::uint8 queueGroupId, const Ogre::String& invocation, bool& skipThisInvocation) override;

    /// Hands the camera's projection and view matrices to the kit: those of
    /// the reflection camera during an ocean's reflection pass, else of
    /// camera (the camera of the viewport being drawn), else of the sky's
    /// active camera. The dot product of the sun-or-moon direction with the
    /// camera's viewing direction (0 when nothing was handed over).
    float SetMatrices(Ogre::Camera* camera = nullptr);

    Ogre::SceneManager* SceneManager() const { return sceneManager_; }
    Ogre::RenderSystem* RenderSystem() const { return renderSystem_; }

private:
    Ogre::SceneManager* sceneManager_ = nullptr;
    Ogre::RenderSystem* renderSystem_ = nullptr;
    EC_OrvaniteSky* sky_ = nullptr;
    bool matricesSet_ = false;  // the last SetMatrices handed the kit a camera's matrices
};

class OrvaniteSkyRenderSystemListener : public Ogre::RenderSystem::Listener
{
public:
    explicit OrvaniteSkyRenderSystemListener(EC_OrvaniteSky* sky);
    ~OrvaniteSkyRenderSystemListener() override;

    /// "DeviceLost" and "DeviceRestored" reach the sky; other events are ignored.
    void eventOccurred(const Ogre::String& eventName, const Ogre::NameValuePairList* parameters) override;

private:
    EC_OrvaniteSky* sky_ = nullptr;
};

/// A matrix of Ogre's (row-major) as 16 doubles in column-major order
/// (element [column * 4 + row]).
void OgreMatrixToColumnMajor(const Ogre::Matrix4& m, double out[16]);

/// The camera's projection with its far clip plane at farClip. A camera with
/// a projection of its own (a perspective frustum turned and shifted, as the
/// multi-screen views and the eyes of a head-mounted display have) keeps its
/// near plane and gets the far one moved outward only.
Ogre::Matrix4 ProjectionWithFarClip(Ogre::Camera* camera, Ogre::Real farClip);
