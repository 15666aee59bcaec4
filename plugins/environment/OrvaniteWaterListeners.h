// The three Ogre listeners of EC_OrvaniteWater: the render queue listener
// draws the ocean in render queue 6 and feeds it the scene's light, the
// render target listener renders the planar reflection, the render system
// listener forwards device events to the component.
#pragma once

#include "TritonMath.h"

#include <OgreRenderQueueListener.h>
#include <OgreRenderSystem.h>
#include <OgreRenderTargetListener.h>
#include <OgreTexture.h>

#include <vector>

class EC_OrvaniteWater;
class Scene;
namespace Ogre
{
    class Camera;
    class MovablePlane;
    class SceneManager;
    class SceneNode;
}

class OrvaniteWaterRenderQueueListener : public Ogre::RenderQueueListener
{
public:
    /// The render queue group the ocean is drawn in.
    static const Ogre::uint8 renderQueueId = 6;
    /// The reflection copy: 1024 x 1024 RGBA.
    static const int reflectionSize = 1024;

    explicit OrvaniteWaterRenderQueueListener(EC_OrvaniteWater* water);
    ~OrvaniteWaterRenderQueueListener() override;

    void renderQueueStarted(Ogre::uint8 queueGroupId, const Ogre::String& invocation, bool& skipThisInvocation) override;
    void renderQueueEnded(Ogre::uint8 queueGroupId, const Ogre::String& invocation, bool& repeatThisInvocation) override;

    /// The projection and view matrices of camera (the camera of the viewport
    /// being drawn), else of the water's active camera, to the kit; false
    /// when nothing was handed over.
    bool SetMatrices(Ogre::Camera* camera = nullptr);
    void SetLighting();
    /// The light the ocean is lit by: the sky's light, else EC_SkyX's sun or
    /// moon, else the environment light, else defaults.
    void UpdateSceneLighting();
    /// Copies the reflection upside down and hands it to the kit.
    void SetReflectionMap();

    const Triton::Vector3& LightDirection() const { return lightDirection_; }
    const Triton::Vector3& LightColour() const { return lightColour_; }
    const Triton::Vector3& AmbientColour() const { return ambient_; }
    float LightTransition() const { return lightTransition_; }
    /// The number of ocean draws started (for tests and the profiler's view).
    int Draws() const { return draws_; }

private:
    Scene* scene_ = nullptr;
    Ogre::SceneManager* sceneManager_ = nullptr;
    EC_OrvaniteWater* water_ = nullptr;
    std::vector<unsigned char> buffer_;
    Triton::Vector3 lightDirection_{0, 1, 0}, lightColour_{1, 1, 1}, ambient_;
    float lightTransition_ = 0.f;
    int draws_ = 0;
};

class OrvaniteWaterRenderSystemListener : public Ogre::RenderSystem::Listener
{
public:
    explicit OrvaniteWaterRenderSystemListener(EC_OrvaniteWater* water);
    /// "DeviceLost" and "DeviceRestored" reach the component; other events are ignored.
    void eventOccurred(const Ogre::String& eventName, const Ogre::NameValuePairList* parameters) override;

private:
    EC_OrvaniteWater* water_ = nullptr;
};

class OrvaniteWaterRenderTargetListener : public Ogre::RenderTargetListener
{
public:
    explicit OrvaniteWaterRenderTargetListener(EC_OrvaniteWater* water);
    ~OrvaniteWaterRenderTargetListener() override;

    void preRenderTargetUpdate(const Ogre::RenderTargetEvent& event) override;
    void postRenderTargetUpdate(const Ogre::RenderTargetEvent& event) override;

    /// The mirror plane at the water's sea level.
    void UpdateReflectionPlane();
    /// The listener whose reflection pass is being rendered, null between passes.
    static OrvaniteWaterRenderTargetListener* RenderingListener() { return rendering_; }
    static bool IsRenderingReflections() { return rendering_ != nullptr; }
    /// The camera of the pass being rendered, null between passes.
    static Ogre::Camera* ReflectionCamera() { return rendering_ ? rendering_->camera_ : nullptr; }
    /// The plane as the rendering pass's camera's near clip plane / off.
    static void SetReflectionClipPlane();
    static void DisableClipPlane();

    /// "name" followed by the listener's id.
    std::string AppendTritonResourceId(const std::string& name) const;
    int Id() const { return id_; }
    bool IsSetUp() const { return id_ >= 0; }
    Ogre::Camera* Camera() const { return camera_; }
    Ogre::MovablePlane* Plane() const { return plane_; }
    Ogre::SceneNode* PlaneNode() const { return node_; }
    Ogre::RenderTarget* Target() const { return target_; }
    const Ogre::TexturePtr& ReflectionMap() const { return reflectionMap_; }
    const Ogre::TexturePtr& FlippedReflectionMap() const { return flippedMap_; }
    const Triton::Matrix3& ReflectionTextureMatrix() const { return textureMatrix_; }
    /// Whether the last pass handed the kit its matrices (the sky draws only then).
    bool MatricesSet() const { return matricesSet_; }

private:
    static int staticCubeMapId_;
    static OrvaniteWaterRenderTargetListener* rendering_;
    EC_OrvaniteWater* water_ = nullptr;
    Ogre::SceneManager* sceneManager_ = nullptr;
    int id_ = -1;
    Ogre::Camera* camera_ = nullptr;
    Ogre::SceneNode* node_ = nullptr;
    Ogre::MovablePlane* plane_ = nullptr;
    Ogre::RenderTarget* target_ = nullptr;
    Ogre::TexturePtr reflectionMap_, flippedMap_;
    Triton::Matrix3 textureMatrix_;
    bool matricesSet_ = false;
};
