/*
 * Draws the ocean from within Ogre's render queue, renders the mirrored scene it reflects and
 * passes device events on to the component. The reflection target's pre-update stores its listener
 * in the static rendering_ and poses the reflection camera after the main one. While rendering_ is
 * set, the queue listener draws no ocean and only switches the clip plane, taking it off around
 * the sky's group. The post-update clears rendering_ and has the queue listener read the image
 * back, flip it and hand it to the kit. Ordinary passes then give the kit the viewport camera's
 * matrices and the scene's light, and draw the ocean with that map.
 */
#include "OrvaniteWaterListeners.h"

#include "EC_OrvaniteSky.h"
#include "EC_OrvaniteWater.h"
#include "OrvaniteSkyListeners.h"

#include "EC_Camera.h"
#include "EC_EnvironmentLight.h"
#include "EC_SkyX.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Scene.h"

#include "Triton.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreLight.h>
#include <OgreMovablePlane.h>
#include <OgreRenderTexture.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>
#include <OgreTimer.h>
#include <OgreViewport.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    Profiler* HostProfiler()
    {
        return Framework::instance ? Framework::instance->GetProfiler() : nullptr;
    }

    Triton::Vector3 FromOgre(const Ogre::Vector3& v) { return Triton::Vector3(v.x, v.y, v.z); }
    Triton::Vector3 FromColour(const Color& c) { return Triton::Vector3(c.r, c.g, c.b); }
    Triton::Vector3 DefaultAmbient()
    {
        return FromColour(OgreRenderer::OgreWorld::DefaultSceneAmbientLightColor());
    }

    /// The OpenGL name of an Ogre texture; 0 for other render systems.
    GLuint GlName(const Ogre::TexturePtr& texture)
    {
        // Stays 0 for a null texture, which SetReflectionMap takes as a sign to stop before any GL
        // call.
        GLuint id = 0;
        if (texture)
            texture->getCustomAttribute("GLID", &id);
        return id;
    }
}

// Render queue listener

OrvaniteWaterRenderQueueListener::OrvaniteWaterRenderQueueListener(EC_OrvaniteWater* water) : water_(water)
{
    scene_ = water ? water->ParentScene() : nullptr;
    sceneManager_ = water ? water->OgreSceneManager() : nullptr;
    // Without a scene manager buffer_ stays empty, and that alone makes SetReflectionMap return;
    // renderQueueStarted tests sceneManager_ itself.
    if (!sceneManager_)
        return;
    ambient_ = DefaultAmbient();
    // Four bytes a pixel, allocated once and reused by each read-back. At 1024 pixels a side this
    // is 4,194,304 bytes.
    buffer_.resize(size_t(reflectionSize) * reflectionSize * 4);
}

OrvaniteWaterRenderQueueListener::~OrvaniteWaterRenderQueueListener() = default;

// Ogre calls this for the groups of every pass of the scene manager, so it first has to tell a
// reflection pass from an ordinary one. An ordinary pass draws the ocean at renderQueueId; a
// reflection pass only puts the clip plane back on. The sky's group is handled before either, and
// there DisableClipPlane does nothing unless a reflection pass is running.
void OrvaniteWaterRenderQueueListener::renderQueueStarted(Ogre::uint8 queueGroupId, const Ogre::String& invocation,
                                                          bool& /*skipThisInvocation*/)
{
    if (!water_)
        return;
    if (queueGroupId == OrvaniteSkyRenderQueueListener::SkyQueueGroup)
    {
        // The sky is drawn unclipped into the reflection.
        OrvaniteWaterRenderTargetListener::DisableClipPlane();
        return;
    }
    if (!OrvaniteWaterRenderTargetListener::IsRenderingReflections() || !water_->RenderTargetListener())
    {
        if (queueGroupId != renderQueueId || invocation == "SHADOWS" || !sceneManager_)
            return;
        // A compositor's own passes (a viewport that shows no objects) get no ocean.
        Ogre::Viewport* viewport = sceneManager_->getCurrentViewport();
        if (viewport && viewport->getVisibilityMask() == 0)
            return;
        const EC_OrvaniteWater::WaterState& state = water_->State();
        if (!state.environment || !state.ocean || !water_->ActiveCamera())
            return;
        Profiler* profiler = HostProfiler();
        {
            ProfilerBlock update(profiler, "EC_OrvaniteWater_OceanUpdate");
            // Every viewport of the scene (multi-screen views, the eyes of a
            // head-mounted display) sees the ocean through its own camera.
            SetMatrices(viewport ? viewport->getCamera() : nullptr);
            SetLighting();
        }
        ProfilerBlock draw(profiler, "EC_OrvaniteWater_TritonOceanDraw");
        Ogre::Timer* timer = Ogre::Root::getSingletonPtr() ? Ogre::Root::getSingleton().getTimer() : nullptr;
        // The kit gets its time in seconds: a timer at 2500 ms gives 2.5. Without an Ogre root the
        // time stays 0.
        const double time = timer ? double(timer->getMilliseconds()) * 0.001 : 0.0;
        ++draws_;
        state.ocean->Draw(time, true, true, true);
        return;
    }
    // Inside a reflection pass: nothing below the water shows; the ocean is
    // never drawn into its own reflection.
    OrvaniteWaterRenderTargetListener::SetReflectionClipPlane();
}

void OrvaniteWaterRenderQueueListener::renderQueueEnded(Ogre::uint8 queueGroupId, const Ogre::String& /*invocation*/,
                                                        bool& /*repeatThisInvocation*/)
{
    // Undoes what renderQueueStarted did for the same group, so that the groups after the sky are
    // cut at the water plane again. Outside a reflection pass this has no effect.
    if (queueGroupId == OrvaniteSkyRenderQueueListener::SkyQueueGroup)
        OrvaniteWaterRenderTargetListener::SetReflectionClipPlane();
}

// Without a camera argument the main camera is used, which is how the reflection pass calls it. On
// false the kit keeps whatever matrices it had, so preRenderTargetUpdate stores the result for the
// sky listener to check.
bool OrvaniteWaterRenderQueueListener::SetMatrices(Ogre::Camera* camera)
{
    ProfilerBlock block(HostProfiler(), "EC_OrvaniteWater_SetMatrices");
    EC_Camera* active = water_ ? water_->ActiveCamera() : nullptr;
    if (!camera)
        camera = active ? active->OgreCamera() : nullptr;
    Triton::Environment* environment = water_ ? water_->State().environment : nullptr;
    if (!camera || !environment)
        return false;
    double m[16];
    OgreMatrixToColumnMajor(camera->getProjectionMatrix(), m);
    environment->SetProjectionMatrix(m);
    OgreMatrixToColumnMajor(camera->getViewMatrix(), m);
    environment->SetCameraMatrix(m);
    return true;
}

// The light is worked out again for each ocean draw, so a change in the sky or the ambient colour
// shows at once without any notification.
void OrvaniteWaterRenderQueueListener::SetLighting()
{
    Triton::Environment* environment = water_ ? water_->State().environment : nullptr;
    if (!sceneManager_ || !environment)
        return;
    ProfilerBlock block(HostProfiler(), "EC_OrvaniteWater_UpdateSceneLighting");
    UpdateSceneLighting();
    environment->SetDirectionalLight(lightDirection_, lightColour_);
    environment->SetAmbientLight(ambient_);
}

// The first source that can supply a light wins and returns: sky component, dynamic sky,
// environment light, then fixed defaults. Direction, colour and ambient are set together, so
// values from two sources never mix. The direction handed to the kit points towards the light.
void OrvaniteWaterRenderQueueListener::UpdateSceneLighting()
{
    if (!sceneManager_ || !scene_)
        return;
    // 1. The sky component's light.
    for (const EntityPtr& e : scene_->EntitiesWithComponent(EC_OrvaniteSky::TypeIdStatic()))
    {
        auto sky = boost::dynamic_pointer_cast<EC_OrvaniteSky>(e->Component(EC_OrvaniteSky::TypeIdStatic()));
        Ogre::Light* light = sky ? sky->OgreLight() : nullptr;
        if (!light)
            continue;
        // An Ogre light's direction is the way its rays travel, so it is negated: a light shining
        // along (0, -1, 0) gives (0, 1, 0), the same as the default below.
        lightDirection_ = FromOgre(-light->getDerivedDirection());
        const Ogre::ColourValue d = light->getDiffuseColour(), a = sceneManager_->getAmbientLight();
        lightColour_ = Triton::Vector3(d.r, d.g, d.b);
        ambient_ = Triton::Vector3(a.r, a.g, a.b);
        return;
    }
    // 2. The host's dynamic sky, unless neither sun nor moon is up.
    for (const EntityPtr& e : scene_->EntitiesWithComponent(EC_SkyX::TypeIdStatic()))
    {
        auto skyX = boost::dynamic_pointer_cast<EC_SkyX>(e->Component(EC_SkyX::TypeIdStatic()));
        if (!skyX)
            continue;
        const float m = skyX->timeMultiplier.Get();
        // The blend step follows the sky's time multiplier within 0.005 to 0.01: a multiplier of
        // 0.02 gives 0.005, 0.08 gives 0.008 and 1 gives 0.01. A negative multiplier gives 0.005.
        // It is applied once per call, not per second, and each drawn viewport makes a call.
        const float step = std::min(0.01f, std::max(0.005f, 0.1f * m));
        const bool sun = skyX->IsSunVisible(), moon = skyX->IsMoonVisible();
        // Leaves the loop rather than trying another sky, and so goes on to the environment light.
        if (!sun && !moon)
            break;
        // Bends the light downward around the change between sun and moon. It uses the transition
        // value left by the previous call, since that value is only moved further down.
        const float3 down = float3(0, -1, 0) * lightTransition_;
        float3 direction;
        Color colour;
        if (sun && moon)
        {
            colour = skyX->sunlightDiffuseColor.Get();
            const float3 s = skyX->SunDirection();
            // With both up, the sign of the sun's z against the direction of time picks the body:
            // time running forward with z below 0 keeps the sun, z at or above 0 takes the moon.
            // With time standing still the sun is used unbent.
            if (m == 0)
                direction = s;
            else if ((s.z < 0 && m > 0) || (s.z > 0 && m < 0))
                direction = s + down;
            else
                direction = skyX->MoonDirection() + down;
            // The update below only moves a value above 0, so this small start sets the blend
            // going. With a step of 0.01 it climbs from 0.0001 and is clamped to 1 on the
            // hundredth call.
            if (lightTransition_ == 0)
                lightTransition_ = 0.0001f;
        }
        else
        {
            colour = sun ? skyX->sunlightDiffuseColor.Get() : skyX->moonlightDiffuseColor.Get();
            direction = sun ? skyX->SunDirection() : skyX->MoonDirection();
            // With one body left the bend fades out again, until the clamp brings the value to
            // exactly 0 and both tests on it fail.
            if (m != 0 && lightTransition_ > 0)
                direction += down;
        }
        // The sum can cancel out: (0, 1, 0) with a full bend of (0, -1, 0) has length 0 and cannot
        // be normalized.
        if (direction.LengthSq() > 0)
            direction = direction.Normalized();
        if (m != 0 && lightTransition_ > 0)
            lightTransition_ = std::max(0.f, std::min(1.f, lightTransition_ + (sun && moon ? step : -step)));
        lightDirection_ = Triton::Vector3(direction.x, direction.y, direction.z);
        lightColour_ = FromColour(colour);
        ambient_ = FromColour(skyX->ambientLightColor.Get());
        return;
    }
    // 3. The host's environment light.
    for (const EntityPtr& e : scene_->EntitiesWithComponent(EC_EnvironmentLight::TypeIdStatic()))
    {
        auto env = boost::dynamic_pointer_cast<EC_EnvironmentLight>(e->Component(EC_EnvironmentLight::TypeIdStatic()));
        if (!env)
            continue;
        const float3 d = -env->sunDirection.Get();
        lightDirection_ = Triton::Vector3(d.x, d.y, d.z);
        lightColour_ = FromColour(env->sunColor.Get());
        ambient_ = FromColour(env->ambientColor.Get());
        return;
    }
    // 4. Defaults.
    lightDirection_ = Triton::Vector3(0, 1, 0);
    lightColour_ = Triton::Vector3(1, 1, 1);
    ambient_ = DefaultAmbient();
}

// Runs after the reflection pass has ended, when the target holds a finished image. It needs the
// OpenGL render system, since the copy is made with direct GL calls on the textures' GL names.
void OrvaniteWaterRenderQueueListener::SetReflectionMap()
{
    if (!water_ || !water_->reflectionsEnabled.Get() || !water_->visible.Get() || !water_->RenderTargetListener() ||
        buffer_.empty())
        return;
    ProfilerBlock block(HostProfiler(), "EC_OrvaniteWater_SetReflectionMap");
    const EC_OrvaniteWater::WaterState& state = water_->State();
    // Set before the texture names are checked, so the intensity reaches the kit even when no map
    // can be handed over. Values are held to 0 to 1: 1.5 becomes 1.
    if (state.ocean)
        state.ocean->SetPlanarReflectionBlend(std::max(0.f, std::min(1.f, water_->reflectionIntensity.Get())));
    OrvaniteWaterRenderTargetListener* target = water_->RenderTargetListener();
    const GLuint source = GlName(target->ReflectionMap()), flipped = GlName(target->FlippedReflectionMap());
    if (!source || !flipped || !state.environment)
        return;
    // Read back, turn upside down in the copy buffer, upload once.
    const size_t row = size_t(reflectionSize) * 4;
    glBindTexture(GL_TEXTURE_2D, source);
    // GL pads rows to this alignment. Rows of 4-byte pixels need no padding at 4, which is what
    // the row arithmetic below relies on.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL writes the whole texture level whatever the size of the buffer, so reflectionSize must
    // agree with the 1024 by 1024 the textures are created with.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer_.data());
    unsigned char* top = buffer_.data();
    unsigned char* bottom = buffer_.data() + row * size_t(reflectionSize - 1);
    unsigned char swap[row];
    // Swaps rows from the outside in. With 1024 rows the first swap is 0 with 1023 and the last
    // 511 with 512, after which the pointers have crossed.
    for (; top < bottom; top += row, bottom -= row)
    {
        std::memcpy(swap, top, row);
        std::memcpy(top, bottom, row);
        std::memcpy(bottom, swap, row);
    }
    glBindTexture(GL_TEXTURE_2D, flipped);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, reflectionSize, reflectionSize, GL_RGBA, GL_UNSIGNED_BYTE, buffer_.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    state.environment->SetPlanarReflectionMap(flipped, target->ReflectionTextureMatrix(), 0.125);
}

// Render system listener

OrvaniteWaterRenderSystemListener::OrvaniteWaterRenderSystemListener(EC_OrvaniteWater* water) : water_(water)
{
}

void OrvaniteWaterRenderSystemListener::eventOccurred(const Ogre::String& eventName,
                                                      const Ogre::NameValuePairList* /*parameters*/)
{
    if (!water_)
        return;
    if (eventName == "DeviceLost")
        water_->DeviceLost();
    else if (eventName == "DeviceRestored")
        water_->DeviceRestored();
}

// Render target listener

int OrvaniteWaterRenderTargetListener::staticCubeMapId_ = 0;
// The listener whose reflection pass is running, null between passes. It is shared by all water
// components, and the static clip plane functions act on it alone.
OrvaniteWaterRenderTargetListener* OrvaniteWaterRenderTargetListener::rendering_ = nullptr;

// The number keeps names apart when several listeners exist or one is made anew, as Ogre refuses a
// second camera, node or texture of the same name: with id 3 the map is TritonReflectionMap3.
std::string OrvaniteWaterRenderTargetListener::AppendTritonResourceId(const std::string& name) const
{
    return QString("%1%2").arg(QString::fromStdString(name)).arg(id_).toLatin1().toStdString();
}

OrvaniteWaterRenderTargetListener::OrvaniteWaterRenderTargetListener(EC_OrvaniteWater* water) : water_(water)
{
    // With reflections off or the water hidden nothing is created, and no pass will ever call this
    // listener.
    if (!water || !water->reflectionsEnabled.Get() || !water->visible.Get() || !water->ParentScene())
        return;
    sceneManager_ = water->OgreSceneManager();
    if (!sceneManager_)
        return;
    try
    {
        id_ = staticCubeMapId_++;
        camera_ = sceneManager_->createCamera(AppendTritonResourceId("TritonReflectionCamera"));
        camera_->setFOVy(Ogre::Degree(90));
        camera_->setAspectRatio(1.0f);
        // A far distance of 0 means an infinite far plane to Ogre. The field of view and aspect
        // ratio set above are placeholders until preRenderTargetUpdate copies the main camera's.
        camera_->setFarClipDistance(0);
        camera_->setNearClipDistance(5.0f);
        // The camera on a node of its own, moved to the main camera each pass.
        Ogre::SceneNode* cameraNode = sceneManager_->getRootSceneNode()->createChildSceneNode(
            AppendTritonResourceId("TritonReflectionCameraNode"));
        cameraNode->setFixedYawAxis(false, Ogre::Vector3::UNIT_Y);
        cameraNode->attachObject(camera_);
        node_ = sceneManager_->getRootSceneNode()->createChildSceneNode(AppendTritonResourceId("TritonReflectionSceneNode"),
                                                                      Ogre::Vector3::ZERO);
        // Has to come after both the camera and the node exist, because it returns without doing
        // anything if either is missing.
        UpdateReflectionPlane();
        Ogre::TextureManager& tm = Ogre::TextureManager::getSingleton();
        reflectionMap_ = tm.createManual(AppendTritonResourceId("TritonReflectionMap"),
                                         Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
                                         1024, 1024, 1, 0, Ogre::PF_R8G8B8, Ogre::TU_RENDERTARGET);
        flippedMap_ = tm.createManual(AppendTritonResourceId("TritonFlippedReflectionMap"),
                                      Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D, 1024,
                                      1024, 1, 0, Ogre::PF_R8G8B8, Ogre::TU_DYNAMIC);
        target_ = reflectionMap_->getBuffer()->getRenderTarget();
        Ogre::Viewport* viewport = target_->addViewport(camera_, 0);
        // Overlays would otherwise be drawn into the reflection.
        viewport->setOverlaysEnabled(false);
        viewport->setClearEveryFrame(true, Ogre::FBT_COLOUR | Ogre::FBT_DEPTH);
        viewport->setSkiesEnabled(true);
        // Ogre updates render textures before windows, so the map is ready when the window's pass
        // draws the ocean in the same frame.
        target_->setAutoUpdated(true);
        // Added last: if an earlier step throws, no pass calls into a half-built listener.
        target_->addListener(this);
    }
    catch (const Ogre::Exception& e)
    {
        LogError(QString("EC_OrvaniteWater: ") + QString::fromStdString(e.getDescription()));
    }
}

OrvaniteWaterRenderTargetListener::~OrvaniteWaterRenderTargetListener()
{
    try
    {
        if (target_)
        {
            // Viewports and listeners go first, so that Ogre can neither render through the camera
            // nor call this object while the rest is taken down.
            target_->removeAllViewports();
            target_->removeAllListeners();
        }
        if (IsSetUp())
        {
            Ogre::TextureManager& tm = Ogre::TextureManager::getSingleton();
            const std::string name = AppendTritonResourceId("TritonReflectionMap");
            if (reflectionMap_)
                tm.remove(reflectionMap_);
            if (flippedMap_)
                tm.remove(flippedMap_);
            if (sceneManager_)
            {
                if (camera_)
                {
                    // The node is looked up before the camera is destroyed, as it can only be
                    // reached through the camera. The camera in turn goes before the plane it is
                    // linked to.
                    Ogre::SceneNode* cameraNode = camera_->getParentSceneNode();
                    sceneManager_->destroyCamera(camera_);
                    if (cameraNode)
                        sceneManager_->destroySceneNode(cameraNode);
                }
                if (plane_)
                {
                    plane_->detachFromParent();
                    delete plane_;
                    plane_ = nullptr;
                }
                if (node_)
                    sceneManager_->destroySceneNode(node_);
            }
            if (tm.resourceExists(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME))
                LogWarning("EC_OrvaniteWater: Reflection map not succesfully removed.");
        }
    }
    catch (const Ogre::Exception& e)
    {
        LogError(QString("EC_OrvaniteWater: ") + QString::fromStdString(e.getDescription()));
    }
    // Covers the ways past the deletion above, such as an exception or a missing scene manager.
    // After a normal teardown the pointer is null and this does nothing.
    delete plane_;
    plane_ = nullptr;
    // The static pointer outlives this object, and the clip plane functions would follow it.
    // Another listener's running pass is left alone.
    if (rendering_ == this)
        rendering_ = nullptr;
    camera_ = nullptr;
    target_ = nullptr;
    reflectionMap_.reset();
    flippedMap_.reset();
}

// Makes a new plane and links the camera to it. The old plane is taken off the node before it is
// deleted, and the camera must be relinked before the next render because it keeps a pointer to
// the plane.
void OrvaniteWaterRenderTargetListener::UpdateReflectionPlane()
{
    if (!water_ || !camera_ || !node_)
        return;
    node_->detachAllObjects();
    delete plane_;
    plane_ = new Ogre::MovablePlane(AppendTritonResourceId("TritonReflectionPlane"));
    plane_->normal = Ogre::Vector3::UNIT_Y;
    plane_->d = 0;
    node_->attachObject(plane_);
    const float level = water_->seaLevel.Get();
    // The plane itself sits at height 0 of its node, so the node carries the sea level: 12.5 puts
    // the mirror at y = 12.5. An infinite or NaN level counts as 0.
    node_->setPosition(0, std::isfinite(level) ? level : 0.f, 0);
    camera_->enableReflection(plane_);
}

void OrvaniteWaterRenderTargetListener::SetReflectionClipPlane()
{
    // Moves the camera's near plane onto the water, which cuts away what lies below it. The plane
    // is passed anew on each call, so one replaced by UpdateReflectionPlane is picked up.
    if (rendering_ && rendering_->camera_ && rendering_->plane_)
        rendering_->camera_->enableCustomNearClipPlane(rendering_->plane_);
}

void OrvaniteWaterRenderTargetListener::DisableClipPlane()
{
    if (rendering_ && rendering_->camera_)
        rendering_->camera_->disableCustomNearClipPlane();
}

void OrvaniteWaterRenderTargetListener::preRenderTargetUpdate(const Ogre::RenderTargetEvent& event)
{
    if (event.source != target_ || !water_ || !sceneManager_ || !camera_)
        return;
    const EC_OrvaniteWater::WaterState& state = water_->State();
    EC_Camera* active = water_->ActiveCamera();
    OrvaniteWaterRenderQueueListener* queue = water_->RenderQueueListener();
    Ogre::Camera* main = active ? active->OgreCamera() : nullptr;
    // The pass runs whatever is missing: it is a reflection pass (the ocean
    // stays out of it), and the sky draws into it only with matrices of its own.
    rendering_ = this;
    matricesSet_ = false;
    if (!state.ocean || !queue || !main)
        return;
    ProfilerBlock block(HostProfiler(), "EC_OrvaniteWater_PreRenderReflections");
    // ComputeReflectionMatrices takes no camera, so the main camera's matrices have to reach the
    // environment first.
    matricesSet_ = queue->SetMatrices();
    Triton::Matrix4 reflection;
    // Only the texture matrix is kept, for SetReflectionMap. The mirroring is done by Ogre through
    // enableReflection, which is why the camera node below takes the main camera's pose as it is.
    state.ocean->ComputeReflectionMatrices(reflection, textureMatrix_);
    Ogre::SceneNode* cameraNode = camera_->getParentSceneNode();
    cameraNode->setPosition(main->getDerivedPosition());
    cameraNode->setOrientation(main->getDerivedOrientation());
    camera_->setFOVy(main->getFOVy());
    camera_->setAspectRatio(main->getAspectRatio());
    // The pass starts unclipped; the queue listener puts the plane on as the groups start.
    camera_->disableCustomNearClipPlane();
}

void OrvaniteWaterRenderTargetListener::postRenderTargetUpdate(const Ogre::RenderTargetEvent& event)
{
    if (event.source != target_)
        return;
    // Water hidden by now needs no new map, but the pass still has to be marked as over.
    if (!sceneManager_ || !water_ || !water_->visible.Get())
    {
        if (rendering_ == this)
            rendering_ = nullptr;
        return;
    }
    ProfilerBlock block(HostProfiler(), "EC_OrvaniteWater_PostRenderReflections");
    if (OrvaniteWaterRenderQueueListener* queue = water_->RenderQueueListener())
    {
        // Cleared before the map is handed on, so that the groups that follow count as an ordinary
        // pass and the ocean is drawn again.
        if (rendering_ == this)
            rendering_ = nullptr;
        queue->SetReflectionMap();
    }
}
