// EC_Camera (15): A camera (the view operations belong to the renderer).
#pragma once

#include "IComponent.h"

#include <QImage>
#include <QSize>

namespace Ogre { class Camera; }

/// What a renderer does for an EC_Camera (the rendering module's world
/// implements it); a process without one has none.
class CameraEngineSide
{
public:
    virtual ~CameraEngineSide() = default;
    virtual void SetActive() = 0;
    virtual bool IsActive() const = 0;
    virtual QImage ToQImage(bool renderUi) = 0;
    /// The main view's size in pixels (the image size of ToQImage).
    virtual QSize ViewSize() const = 0;
};

class EC_Camera : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_Camera, 15)
public:
    explicit EC_Camera(Scene* scene);
    ~EC_Camera() override;

    Attribute<float3> upVector;
    Attribute<float> nearPlane;
    Attribute<float> farPlane;
    Attribute<float> verticalFov;
    Attribute<QString> aspectRatio;

    /// Makes this the renderer's main camera (nothing without a renderer's world).
    void SetActive();
    bool IsActive() const;
    /// aspectRatio as "w:h" or a number; "" (or unreadable): the view's, else 1.
    float AspectRatio() const;
    /// From the placeable's world transform: the camera looks along its -Z with +Y up.
    Frustum ToFrustum() const;
    /// A ray from the camera through a point of the view: (0, 0) top left, (1, 1) bottom right.
    Ray ViewportPointToRay(float x, float y) const;
    /// The same for a pixel of the view (its size: ViewSize()).
    Ray ScreenPointToRay(uint x, uint y) const;
    /// The camera's picture at the view's size; a null image where nothing renders.
    QImage ToQImage(bool renderUi = false);
    QSize ViewSize() const;

    Ogre::Camera* OgreCamera() const { return ogreCamera_; }
    /// Set by the rendering module's world.
    void SetEngineSide(CameraEngineSide* side, Ogre::Camera* camera)
    {
        engineSide_ = side;
        ogreCamera_ = camera;
    }

private:
    CameraEngineSide* engineSide_ = nullptr;
    Ogre::Camera* ogreCamera_ = nullptr;
};
