/*
 * Keeps an Ogre camera or light in step with its scene component. Each binding creates its Ogre
 * object on construction, attaches it to the node from ComponentBinding, copies the attributes
 * with Apply and then calls AdoptPlaceable. Any later attribute change runs the whole of Apply
 * again. Destruction detaches the object before destroying it. Which camera is active is held by
 * the renderer, not by the bindings.
 */
#include "CameraAndLightBindings.h"
#include "OgreAssetSupport.h"
#include "OgreWorld.h"
#include "Renderer.h"

#include "EC_Light.h"
#include "Entity.h"
#include "LoggingFunctions.h"

#include <OgreCamera.h>
#include <OgreLight.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <cmath>

namespace OgreRenderer
{
    CameraBinding::CameraBinding(OgreWorld* world, EC_Camera* camera) :
        ComponentBinding(world, camera, "EC_Camera_node"), camera_(camera)
    {
        // Ogre requires camera names to be unique within a scene manager, so the world generates
        // one.
        ogreCamera_ = sceneManager_->createCamera(world_->GenerateUniqueObjectName("EC_Camera"));
        Node()->attachObject(ogreCamera_);
        camera_->SetEngineSide(this, ogreCamera_);
        Apply();
        AdoptPlaceable();
    }

    CameraBinding::~CameraBinding()
    {
        // The renderer must let go of this camera first, or it would go on using a component whose
        // Ogre camera is destroyed below.
        if (world_->Renderer()->MainCameraComponent() == camera_)
            world_->Renderer()->SetMainCamera(nullptr);
        // The component was given both pointers in the constructor, so they are cleared before
        // they dangle.
        camera_->SetEngineSide(nullptr, nullptr);
        ogreCamera_->detachFromParent();
        sceneManager_->destroyCamera(ogreCamera_);
    }

    void CameraBinding::OnAttributeChanged(IAttribute* /*attribute*/)
    {
        Apply();
    }

    // A value that fails its check is skipped, and Ogre keeps the last one it accepted.
    void CameraBinding::Apply()
    {
        const float nearPlane = camera_->nearPlane.Get(), farPlane = camera_->farPlane.Get();
        const float fov = camera_->verticalFov.Get();
        if (std::isfinite(nearPlane) && nearPlane > 0)
            ogreCamera_->setNearClipDistance(nearPlane);
        // With near at 10 and far at 5 the far distance is left alone. A NaN near plane also fails
        // this comparison, so neither distance changes.
        if (std::isfinite(farPlane) && farPlane > nearPlane)
            ogreCamera_->setFarClipDistance(farPlane);
        if (std::isfinite(fov) && fov > 0 && fov < 180)
            ogreCamera_->setFOVy(Ogre::Degree(fov));
        ogreCamera_->setAspectRatio(camera_->AspectRatio());
    }

    void CameraBinding::SetActive()
    {
        world_->Renderer()->SetMainCamera(camera_);
    }

    // Asks the renderer each time, so making another camera the main one deactivates this one
    // without any call to it.
    bool CameraBinding::IsActive() const
    {
        return world_->Renderer()->MainCameraComponent() == camera_;
    }

    QSize CameraBinding::ViewSize() const
    {
        return QSize(world_->Renderer()->WindowWidth(), world_->Renderer()->WindowHeight());
    }

    // Returns a null image under the windowless render system and warns only once per binding, so
    // repeated calls do not fill the log.
    QImage CameraBinding::ToQImage(bool /*renderUi*/)
    {
        if (IsWindowlessRenderSystem())
        {
            if (!warnedImage_)
                LogWarning("EC_Camera::ToQImage: the windowless render system draws nothing; no image.");
            warnedImage_ = true;
            return QImage();
        }
        // The aspect ratio comes from a call, not from an attribute read here, so it is fetched
        // again just before drawing.
        Apply();
        return world_->Renderer()->RenderImage(ogreCamera_, ViewSize());
    }

    LightBinding::LightBinding(OgreWorld* world, EC_Light* light) :
        ComponentBinding(world, light, "EC_Light_node"), light_(light)
    {
        ogreLight_ = sceneManager_->createLight(world_->GenerateUniqueObjectName("EC_Light"));
        Node()->attachObject(ogreLight_);
        Apply();
        AdoptPlaceable();
    }

    LightBinding::~LightBinding()
    {
        ogreLight_->detachFromParent();
        sceneManager_->destroyLight(ogreLight_);
    }

    void LightBinding::OnAttributeChanged(IAttribute* /*attribute*/)
    {
        Apply();
    }

    void LightBinding::Apply()
    {
        switch (light_->type.Get())
        {
        case EC_Light::Spotlight:
            ogreLight_->setType(Ogre::Light::LT_SPOTLIGHT);
            break;
        case EC_Light::DirectionalLight:
            ogreLight_->setType(Ogre::Light::LT_DIRECTIONAL);
            break;
        // Any other value of the attribute, known or not, gives a point light.
        default:
            ogreLight_->setType(Ogre::Light::LT_POINT);
        }
        const Color d = light_->diffColor.Get(), sp = light_->specColor.Get();
        // Brightness scales the diffuse colour only: a red of 0.5 at brightness 2 reaches Ogre as
        // 1. A value that is not finite counts as 1.
        const float b = std::isfinite(light_->brightness.Get()) ? light_->brightness.Get() : 1.f;
        ogreLight_->setDiffuseColour(d.r * b, d.g * b, d.b * b);
        ogreLight_->setSpecularColour(sp.r, sp.g, sp.b);
        const float range = light_->range.Get();
        // A range that is negative or not finite becomes 0, unlike the angles below, which keep
        // their earlier setting.
        ogreLight_->setAttenuation(std::isfinite(range) && range > 0 ? range : 0, light_->constAtten.Get(),
                                   light_->linearAtten.Get(), light_->quadraAtten.Get());
        const float inner = light_->innerAngle.Get(), outer = light_->outerAngle.Get();
        // An inner angle of 30 with an outer of 20 is skipped as a pair, so the cone is never half
        // updated.
        if (std::isfinite(inner) && std::isfinite(outer) && inner >= 0 && outer >= inner)
            ogreLight_->setSpotlightRange(Ogre::Degree(inner), Ogre::Degree(outer));
        ogreLight_->setCastShadows(light_->castShadows.Get());
    }
}
