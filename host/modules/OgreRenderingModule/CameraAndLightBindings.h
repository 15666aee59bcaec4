// The engine side of EC_Camera and EC_Light in a world (internal to the rendering module).
#pragma once

#include "ComponentBinding.h"
#include "EC_Camera.h"

namespace Ogre
{
    class Camera;
    class Light;
}
class EC_Light;

namespace OgreRenderer
{
    /// An Ogre camera on the binding's node under the placeable (looking along
    /// the node's -Z): near and far planes, vertical field of view and the
    /// aspect ratio ("" follows the view).
    class CameraBinding : public ComponentBinding, public CameraEngineSide
    {
        Q_OBJECT
    public:
        CameraBinding(OgreWorld* world, EC_Camera* camera);
        ~CameraBinding() override;

        void OnAttributeChanged(IAttribute* attribute) override;
        void SetActive() override;
        bool IsActive() const override;
        QImage ToQImage(bool renderUi) override;
        QSize ViewSize() const override;

    private:
        void Apply();
        EC_Camera* camera_;
        Ogre::Camera* ogreCamera_ = nullptr;
        bool warnedImage_ = false;
    };

    /// An Ogre light of the component's type on the binding's node (spot and
    /// directional lights point along the node's -Z): diffuse colour times
    /// brightness, specular colour, range and attenuations, spot angles, shadows.
    class LightBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        LightBinding(OgreWorld* world, EC_Light* light);
        ~LightBinding() override;

        void OnAttributeChanged(IAttribute* attribute) override;
        Ogre::Light* OgreLight() const { return ogreLight_; }

    private:
        void Apply();
        EC_Light* light_;
        Ogre::Light* ogreLight_ = nullptr;
    };
}
