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

#include <cmath>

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

Ogre::Matrix4 ProjectionWithFarClip(Ogre::Camera* camera, Ogre::Real farClip)
{
    if (!camera->isCustomProjectionMatrixEnabled())
    {
        const Ogre::Real saved = camera->getFarClipDistance();
        camera->setFarClipDistance(farClip);
        const Ogre::Matrix4 projection = camera->getProjectionMatrix();
        camera->setFarClipDistance(saved);
        return projection;
    }
    // P = F * M with F a frustum (third row (0, 0, a, b), fourth (0, 0, -1, 0))
    // and M a turn and shift: P's fourth row is -M's third, so P's third row
    // is -a * (fourth row) + b * (0, 0, 0, 1). a and b give the near and far
    // planes; the third row is made again with the far plane moved.
    Ogre::Matrix4 p = camera->getProjectionMatrix();
    int axis = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(p[3][i]) > std::abs(p[3][axis]))
            axis = i;
    if (std::abs(p[3][axis]) < 1e-6f)
        return p;
    const double a = -double(p[2][axis]) / p[3][axis];
    const double b = p[2][3] + a * p[3][3];
    if (std::abs(a - 1.0) < 1e-12)
        return p;
    const double nearClip = b / (a - 1.0);
    const double far = std::abs(a + 1.0) < 1e-12 ? 0.0 : b / (a + 1.0);
    if (!(nearClip > 0.0) || !(farClip > nearClip) || far <= 0.0 || far >= farClip)
        return p;
    const double a2 = -(double(farClip) + nearClip) / (double(farClip) - nearClip);
    const double b2 = -2.0 * farClip * nearClip / (double(farClip) - nearClip);
    for (int column = 0; column < 4; ++column)
        p[2][column] = Ogre::Real(-a2 * p[3][column] + (column == 3 ? b2 : 0.0));
    return p;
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
    Ogre::Viewport* viewport = sceneManager_->getCurrentViewport();
    if (viewport && viewport->getVisibilityMask() == 0)
        return;

    Profiler* profiler = HostProfiler();
    ProfilerBlock update(profiler, "EC_OrvaniteSky_SkyUpdate");
    // Every viewport of the scene (multi-screen views, the eyes of a
    // head-mounted display) sees the sky through its own camera.
    const float facing = SetMatrices(viewport ? viewport->getCamera() : nullptr);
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

float OrvaniteSkyRenderQueueListener::SetMatrices(Ogre::Camera* viewCamera)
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
    else if (viewCamera)
        camera = viewCamera;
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
    const Ogre::Matrix4 projection = ProjectionWithFarClip(camera, FarClipForSky);
    const Ogre::Matrix4 view = camera->getViewMatrix();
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
