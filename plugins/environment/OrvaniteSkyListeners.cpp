#include "OrvaniteSkyListeners.h"

#include "EC_Camera.h"
#include "EC_OrvaniteSky.h"
#include "OrvaniteWaterListeners.h"
#include "Framework.h"
#include "Profiler.h"

#include "Atmosphere.h"

#include <OgreSceneManager.h>
#include <OgreViewport.h>
#include <OgreCamera.h>
#include <OgreRoot.h>
#include <OgreTexture.h>

namespace
{
    Profiler* HostProfiler()
    {
        return Framework::instance ? Framework::instance->GetProfiler() : nullptr;
    }
}

void OgreMatrixToColumnMajor(const Ogre::Matrix4& m, double out[16])
{
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            out[column * 4 + row] = m[row][column];
}

OrvaniteSkyRenderQueueListener::OrvaniteSkyRenderQueueListener(EC_OrvaniteSky* sky) : sky_(sky)
{
    sceneManager_ = sky ? sky->OgreSceneManager() : nullptr;
    if (sceneManager_ && Ogre::Root::getSingletonPtr())
        renderSystem_ = Ogre::Root::getSingleton().getRenderSystem();
    if (!renderSystem_)
        sceneManager_ = nullptr;
}

OrvaniteSkyRenderQueueListener::~OrvaniteSkyRenderQueueListener() = default;

void OrvaniteSkyRenderQueueListener::renderQueueStarted(Ogre::uint8 queueGroupId, const Ogre::String& invocation,
                                                        bool& /*skipThisInvocation*/)
{
    // Runs for every group of every viewport and pass: pointer checks and one
    // compare first, the string only for the sky's group.
    if (queueGroupId != SkyQueueGroup || !sky_ || !sceneManager_ || !renderSystem_)
        return;
    SilverLining::Atmosphere* atmosphere = sky_->Atmosphere();
    if (!atmosphere || !sky_->ActiveCamera() || invocation == "SHADOWS")
        return;
    // A compositor's own passes (a viewport that shows no objects, such as a
    // post-processing quad over the picture) get no sky of their own.
    if (Ogre::Viewport* viewport = sceneManager_->getCurrentViewport())
        if (viewport->getVisibilityMask() == 0)
            return;

    Profiler* profiler = HostProfiler();
    ProfilerBlock update(profiler, "EC_OrvaniteSky_SkyUpdate");
    const float facing = SetMatrices();
    if (!matricesSet_ && OrvaniteWaterRenderTargetListener::IsRenderingReflections())
        return;
    {
        ProfilerBlock draw(profiler, "EC_OrvaniteSky_DrawSky");
        atmosphere->DrawSky(true, false, 0.0, true, true, true);
    }
    {
        // The kit's programs and textures are its own: Ogre gets a clean state back.
        ProfilerBlock unbind(profiler, "EC_OrvaniteSky_OgreGpuUnbind");
        renderSystem_->unbindGpuProgram(Ogre::GPT_FRAGMENT_PROGRAM);
        renderSystem_->unbindGpuProgram(Ogre::GPT_VERTEX_PROGRAM);
        for (size_t unit = 0; unit < 8; ++unit)
        {
            renderSystem_->_setTexture(unit, false, Ogre::TexturePtr());
            renderSystem_->_setTextureCoordCalculation(unit, Ogre::TEXCALC_NONE, nullptr);
        }
    }
    {
        ProfilerBlock objects(profiler, "EC_OrvaniteSky_DrawObjects");
        const float godRays = facing >= 0.0f ? sky_->GodRayIntensity() : 0.0f;
        atmosphere->DrawObjects(true, false, false, godRays);
    }
}

float OrvaniteSkyRenderQueueListener::SetMatrices()
{
    if (!sky_ || !sky_->Atmosphere())
        return 0.0f;
    SilverLining::Atmosphere* atmosphere = sky_->Atmosphere();
    ProfilerBlock block(HostProfiler(), "EC_OrvaniteSky_SetMatrices");
    float sx = 0, sy = 0, sz = 0;
    atmosphere->GetSunOrMoonPosition(&sx, &sy, &sz);

    // While an ocean renders its planar reflection the sky is drawn with the
    // reflection camera, its oblique clip plane taken off while the
    // projection is read; a pass whose matrices could not be handed over
    // draws no sky (no stale matrices).
    const bool reflection = OrvaniteWaterRenderTargetListener::IsRenderingReflections();
    Ogre::Camera* camera = nullptr;
    if (reflection)
    {
        const OrvaniteWaterRenderTargetListener* pass = OrvaniteWaterRenderTargetListener::RenderingListener();
        camera = pass->MatricesSet() ? OrvaniteWaterRenderTargetListener::ReflectionCamera() : nullptr;
    }
    else
    {
        EC_Camera* active = sky_->ActiveCamera();
        camera = active ? active->OgreCamera() : nullptr;
    }
    matricesSet_ = false;
    if (!camera)
        return 0.0f;
    if (reflection)
        OrvaniteWaterRenderTargetListener::DisableClipPlane();
    const Ogre::Vector3 direction = camera->getDerivedDirection();
    const Ogre::Real farClip = camera->getFarClipDistance();
    camera->setFarClipDistance(FarClipForSky);
    const Ogre::Matrix4 projection = camera->getProjectionMatrix();
    const Ogre::Matrix4 view = camera->getViewMatrix();
    camera->setFarClipDistance(farClip);
    if (reflection)
        OrvaniteWaterRenderTargetListener::SetReflectionClipPlane();
    matricesSet_ = true;

    double m[16];
    OgreMatrixToColumnMajor(projection, m);
    atmosphere->SetProjectionMatrix(m);
    OgreMatrixToColumnMajor(view, m);
    atmosphere->SetCameraMatrix(m);
    return sx * direction.x + sy * direction.y + sz * direction.z;
}

OrvaniteSkyRenderSystemListener::OrvaniteSkyRenderSystemListener(EC_OrvaniteSky* sky) : sky_(sky)
{
}

OrvaniteSkyRenderSystemListener::~OrvaniteSkyRenderSystemListener()
{
    sky_ = nullptr;
}

void OrvaniteSkyRenderSystemListener::eventOccurred(const Ogre::String& eventName,
                                                    const Ogre::NameValuePairList* /*parameters*/)
{
    if (!sky_)
        return;
    if (eventName == "DeviceLost")
        sky_->DeviceLost();
    else if (eventName == "DeviceRestored")
        sky_->DeviceRestored();
}
