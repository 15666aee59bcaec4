// The engine side of the host's environment components in a world (internal
// to the rendering module).
#pragma once

#include "ComponentBinding.h"

#include <QPointer>
#include <QString>

#include <array>
#include <string>

namespace Ogre
{
    class Entity;
    class Light;
    class PSSMShadowCameraSetup;
    class Viewport;
}
class AssetRefListener;
class EC_EnvironmentLight;
class EC_Fog;
class EC_OgreCompositor;
class EC_SceneShadowSetup;
class EC_Sky;
class EC_SkyX;
class EC_WaterPlane;

namespace OgreRenderer
{
    /// A directional light (sun colour times brightness, pointing along the
    /// sun direction, casting shadows as asked) and the scene's ambient
    /// colour. Gone: the light goes and the ambient is the world's default.
    class EnvironmentLightBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        EnvironmentLightBinding(OgreWorld* world, EC_EnvironmentLight* light);
        ~EnvironmentLightBinding() override;
        void OnAttributeChanged(IAttribute* attribute) override;
        Ogre::Light* OgreLight() const { return ogreLight_; }

    private:
        void Apply();
        EC_EnvironmentLight* light_;
        Ogre::Light* ogreLight_ = nullptr;
    };

    /// The scene manager's fog: mode (0 none, 1 exponential, 2 exponential
    /// squared, 3 linear), colour, start and end distance, density. An unknown
    /// mode, negative or non-finite distances or density, or an end before the
    /// start are refused with a warning (the fog stays as it was). Gone: no fog.
    class FogBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        FogBinding(OgreWorld* world, EC_Fog* fog);
        ~FogBinding() override;
        void OnAttributeChanged(IAttribute* attribute) override;

    private:
        void Apply();
        EC_Fog* fog_;
    };

    /// A sky box of the material asset (materialRef) at its distance,
    /// orientation and draw-first flag while enabled. With texture references
    /// (one cube texture, or six faces: front, back, left, right, up, down)
    /// the sky box uses a copy of the material whose first texture unit shows
    /// them once all have loaded. A distance that is not positive is refused
    /// with a warning. Gone: no sky box.
    class SkyBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        SkyBinding(OgreWorld* world, EC_Sky* sky);
        ~SkyBinding() override;
        void OnAttributeChanged(IAttribute* attribute) override;
        /// The material the sky box is drawn with; empty while there is none.
        const std::string& MaterialName() const { return materialName_; }

    private:
        void RequestAssets();
        void Apply();
        EC_Sky* sky_;
        AssetRefListener* materialListener_;
        QList<AssetRefListener*> textureListeners_;
        std::string materialName_;
        std::string ownMaterial_;  // the copy with the texture list, when made
        float distance_ = 50.f;
    };

    /// A plane mesh of xSize x ySize in xSegments x ySegments (texture
    /// coordinates scaled by the U and V factors) on a node of its own under
    /// the scene's root at the component's position and rotation, with the
    /// material of materialRef, else the Ogre material named materialName.
    /// Sizes or segments that are not positive are refused with a warning.
    /// Without either material the plane is hidden (one warning).
    class WaterPlaneBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        WaterPlaneBinding(OgreWorld* world, EC_WaterPlane* water);
        ~WaterPlaneBinding() override;
        void OnAttributeChanged(IAttribute* attribute) override;
        Ogre::Entity* OgreEntity() const { return entity_; }
        Ogre::SceneNode* PlaneNode() const { return Node(); }

    private:
        void MakePlane();
        void DestroyPlane();
        void ApplyPlacement();
        void ApplyMaterial();
        EC_WaterPlane* water_;
        AssetRefListener* materialListener_;
        Ogre::Entity* entity_ = nullptr;
        std::string meshName_;
        std::string warnedMaterial_;  // the missing material last told of
    };

    /// The scene's texture shadows with a parallel-split camera set-up: three
    /// splits from the first split distance to the far distance by the split
    /// lambda, faded over the fade distance before the far one. The four
    /// depth biases go to the shared GPU parameters "DariziShadowParams"
    /// (float4 "depthBiases") for the shadow receivers' programs. Values out
    /// of range (lambda outside 0..1, distances not positive or out of order,
    /// a negative fade, a non-finite bias) are refused with a warning and the
    /// last good set-up stays. Gone: Ogre's default shadow camera.
    class SceneShadowSetupBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        SceneShadowSetupBinding(OgreWorld* world, EC_SceneShadowSetup* setup);
        ~SceneShadowSetupBinding() override;
        void OnAttributeChanged(IAttribute* attribute) override;
        static const char* const sharedParametersName;

    private:
        void Apply();
        EC_SceneShadowSetup* setup_;
    };

    /// The named compositor on the main view's viewport (through the
    /// renderer, which keeps it when the viewport moves), enabled by its
    /// attribute; each "Name=value" parameter (one to four numbers) is set on
    /// the fragment programs of the compositor's passes. A name no script
    /// defines, or a parameter no program of it has (or a malformed one),
    /// logs one warning and leaves the view as it was.
    class CompositorBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        CompositorBinding(OgreWorld* world, EC_OgreCompositor* compositor);
        ~CompositorBinding() override;
        void OnAttributeChanged(IAttribute* attribute) override;
        /// The compositor now added; empty when none.
        const std::string& Added() const { return added_; }

    private:
        void Apply();
        bool SetParameters(const std::string& name);
        EC_OgreCompositor* compositor_;
        std::string added_;
        QString lastWarning_;
    };

    /// The dynamic sky's light: a directional light from the sun (its
    /// sunlight colour) while the sun is up, else from the moon (moonlight
    /// colour) while it is up, else off; the scene's ambient colour; and the
    /// main view's background colour (day blue fading to night dark with the
    /// sun's height) while the main camera is in this world. No clouds.
    class SkyXBinding : public ComponentBinding
    {
        Q_OBJECT
    public:
        SkyXBinding(OgreWorld* world, EC_SkyX* sky);
        ~SkyXBinding() override;
        void OnAttributeChanged(IAttribute* attribute) override;
        void PreRender() override;
        bool WantsPreRender() const override { return true; }
        Ogre::Light* OgreLight() const { return ogreLight_; }
        /// The background colour of the sky's time (r, g, b).
        std::array<float, 3> BackgroundColour() const;

    private:
        void Apply();
        EC_SkyX* sky_;
        Ogre::Light* ogreLight_ = nullptr;
    };
}
