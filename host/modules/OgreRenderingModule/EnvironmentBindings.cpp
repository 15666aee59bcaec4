/*
 * Carries the settings of a scene's environment components over to Ogre: lights, fog, sky box,
 * water plane, shadow cameras and view compositor. A binding applies its component's values when
 * it is made and again when an attribute changes, and its destructor takes back what it put in the
 * scene. Values are generally checked before Ogre sees them, and refused ones are logged while
 * earlier settings stay. Sky and water also apply again when a listener reports a loaded asset.
 * Ambient light is one value per scene, written by both the EC_EnvironmentLight and EC_SkyX
 * bindings, so the last writer wins.
 */
#include "EnvironmentBindings.h"
#include "OgreMaterialAsset.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "TextureAsset.h"

#include "AssetAPI.h"
#include "AssetRefListener.h"
#include "EC_Camera.h"
#include "EC_EnvironmentLight.h"
#include "EC_Fog.h"
#include "EC_OgreCompositor.h"
#include "EC_SceneShadowSetup.h"
#include "EC_Sky.h"
#include "EC_SkyX.h"
#include "EC_WaterPlane.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <OgreCompositionPass.h>
#include <OgreCompositionTargetPass.h>
#include <OgreCompositionTechnique.h>
#include <OgreCompositor.h>
#include <OgreCompositorManager.h>
#include <OgreEntity.h>
#include <OgreGpuProgramManager.h>
#include <OgreLight.h>
#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>
#include <OgrePass.h>
#include <OgreShadowCameraSetupPSSM.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>
#include <OgreViewport.h>

#include <algorithm>
#include <cmath>

namespace OgreRenderer
{
    namespace
    {
        // Null when the renderer has no framework. The callers test for that and then ask for an
        // empty reference or skip the request.
        AssetAPI* AssetsOf(OgreWorld* world)
        {
            Framework* fw = world->Renderer()->GetFramework();
            return fw ? fw->Asset() : nullptr;
        }

        // Ogre's constructor takes w first, unlike the x, y, z, w order used in Finite.
        // Normalising lets an attribute of another length still be a pure rotation: w = 2 with x,
        // y and z at 0 becomes w = 1. A zero quaternion has no length to divide by, so callers
        // test with Finite first.
        Ogre::Quaternion ToOgre(const Quat& q)
        {
            Ogre::Quaternion o(q.w, q.x, q.y, q.z);
            o.normalise();
            return o;
        }
        // Besides NaN and infinity this refuses the all-zero quaternion, which is finite but
        // describes no rotation.
        bool Finite(const Quat& q)
        {
            return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) &&
                   (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) > 0;
        }

        /// Points a directional light's node along a world direction (its -Z).
        bool PointNode(Ogre::SceneNode* node, const float3& direction)
        {
            // A zero vector cannot be normalised into a direction. The node is left untouched
            // then, and the caller decides from the result whether to warn.
            if (!direction.IsFinite() || direction.LengthSq() <= 0)
                return false;
            // The last argument names the local axis that is turned to the direction, the one
            // Ogre's directional lights shine along. Only the direction counts, not its length:
            // (0, -5, 0) and (0, -1, 0) give the same light.
            node->setDirection(Ogre::Vector3(direction.x, direction.y, direction.z).normalisedCopy(),
                               Ogre::Node::TS_WORLD, Ogre::Vector3::NEGATIVE_UNIT_Z);
            return true;
        }

        /// A directional light of its own on a scene-wide node under the root.
        Ogre::Light* MakeSceneLight(OgreWorld* world, Ogre::SceneManager* manager, Ogre::SceneNode* node,
                                    const std::string& prefix)
        {
            // Ogre throws when a node that already has a parent is added as a child, so the node
            // must come in unattached.
            manager->getRootSceneNode()->addChild(node);
            Ogre::Light* light = manager->createLight(world->GenerateUniqueObjectName(prefix));
            light->setType(Ogre::Light::LT_DIRECTIONAL);
            node->attachObject(light);
            return light;
        }

        /// The light goes and the scene's ambient is the world's default again.
        void DestroySceneLight(Ogre::SceneManager* manager, Ogre::Light* light)
        {
            // The manager created the light and must be the one to destroy it; it comes off the
            // node first. The node is not destroyed here.
            light->detachFromParent();
            manager->destroyLight(light);
            const Color a = OgreWorld::DefaultSceneAmbientLightColor();
            manager->setAmbientLight(Ogre::ColourValue(a.r, a.g, a.b, a.a));
        }

        // Keeps a refusal that is met again and again from filling the log. Only the latest text
        // is remembered, in the caller's string, so the sequence A, A, B, A logs A, B, A. Clearing
        // the string makes the next refusal be logged whatever it says.
        void RefuseOnce(QString& last, const QString& text)
        {
            if (last == text)
                return;
            last = text;
            LogWarning(text);
        }
    }

    // EnvironmentLightBinding

    EnvironmentLightBinding::EnvironmentLightBinding(OgreWorld* world, EC_EnvironmentLight* light) :
        ComponentBinding(world, light, "EC_EnvironmentLight_node"), light_(light)
    {
        // The light has to exist before Apply, which writes to it without a null check.
        SetFollowsPlaceable(false);
        ogreLight_ = MakeSceneLight(world_, sceneManager_, Node(), "EC_EnvironmentLight");
        Apply();
    }

    EnvironmentLightBinding::~EnvironmentLightBinding()
    {
        DestroySceneLight(sceneManager_, ogreLight_);
    }

    // Which attribute changed does not matter: Apply writes the complete set again, and doing so
    // with unchanged values gives the same result.
    void EnvironmentLightBinding::OnAttributeChanged(IAttribute* /*attribute*/)
    {
        Apply();
    }

    void EnvironmentLightBinding::Apply()
    {
        // Brightness scales the sun's colour alone, not the ambient light. A sun red of 0.8 at
        // brightness 2 is handed over as 1.6, without clamping here. A brightness that is not
        // finite counts as 1.
        const Color s = light_->sunColor.Get(), a = light_->ambientColor.Get();
        const float b = std::isfinite(light_->brightness.Get()) ? light_->brightness.Get() : 1.f;
        ogreLight_->setDiffuseColour(s.r * b, s.g * b, s.b * b);
        ogreLight_->setSpecularColour(s.r * b, s.g * b, s.b * b);
        ogreLight_->setCastShadows(light_->sunCastShadows.Get());
        // A refused direction stops nothing else: the colours above are already set and the
        // ambient light below still follows.
        if (!PointNode(Node(), light_->sunDirection.Get()))
            LogWarning("EC_EnvironmentLight: the sun direction " + light_->sunDirection.Get().ToString() +
                       " has no direction; the light keeps its last one.");
        sceneManager_->setAmbientLight(Ogre::ColourValue(a.r, a.g, a.b, a.a));
    }

    // FogBinding

    FogBinding::FogBinding(OgreWorld* world, EC_Fog* fog) : ComponentBinding(world, fog, "EC_Fog_node"), fog_(fog)
    {
        SetFollowsPlaceable(false);
        Apply();
    }

    // Fog is a setting of the whole scene manager, so it would outlast the component if it were
    // not switched off here.
    FogBinding::~FogBinding()
    {
        sceneManager_->setFog(Ogre::FOG_NONE);
    }

    void FogBinding::OnAttributeChanged(IAttribute* /*attribute*/)
    {
        Apply();
    }

    // Both checks return before setFog, so the scene never gets a new mode with old distances or
    // the other way round.
    void FogBinding::Apply()
    {
        Ogre::FogMode mode = Ogre::FOG_NONE;
        switch (fog_->mode.Get())
        {
        case EC_Fog::None: mode = Ogre::FOG_NONE; break;
        case EC_Fog::Exponentially: mode = Ogre::FOG_EXP; break;
        case EC_Fog::ExponentiallySquare: mode = Ogre::FOG_EXP2; break;
        case EC_Fog::Linearly: mode = Ogre::FOG_LINEAR; break;
        default:
            LogWarning(QString("EC_Fog: mode %1 is not one of 0 to 3; the fog stays as it was.").arg(fog_->mode.Get()));
            return;
        }
        // The numbers are checked whatever the mode is, though linear fog works from the two
        // distances and the exponential modes from the density. Start 50 with end 50 passes; start
        // 50 with end 40 is refused.
        const float start = fog_->startDistance.Get(), end = fog_->endDistance.Get(), density = fog_->expDensity.Get();
        if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(density) || start < 0 || end < start ||
            density < 0)
        {
            LogWarning(QString("EC_Fog: start %1, end %2 and density %3 are not a fog (distances from 0 up, the end "
                               "not before the start, a density from 0); the fog stays as it was.")
                           .arg(start).arg(end).arg(density));
            return;
        }
        const Color c = fog_->color.Get();
        // Mind the argument order: density comes before the two distances, and all three are plain
        // numbers that the compiler would let you swap.
        sceneManager_->setFog(mode, Ogre::ColourValue(c.r, c.g, c.b, c.a), density, start, end);
    }

    // SkyBinding

    SkyBinding::SkyBinding(OgreWorld* world, EC_Sky* sky) :
        ComponentBinding(world, sky, "EC_Sky_node"), sky_(sky), materialListener_(new AssetRefListener)
    {
        // The listener is connected before the request, so a load reported during the request is
        // not missed. The Apply at the end sets the first state without waiting for any load.
        SetFollowsPlaceable(false);
        materialListener_->setParent(this);
        connect(materialListener_, &AssetRefListener::Loaded, this, [this]() { Apply(); });
        RequestAssets();
        Apply();
    }

    // The sky box is switched off before the material copy it may be drawn with is removed. The
    // copy is this binding's own, made in Apply; the material asset it came from is left alone.
    SkyBinding::~SkyBinding()
    {
        sceneManager_->setSkyBox(false, "");
        if (!ownMaterial_.empty())
            Ogre::MaterialManager::getSingleton().remove(ownMaterial_, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
    }

    // New requests are made only when a reference changed. Distance, orientation and the other
    // attributes need no asset work and go straight to Apply.
    void SkyBinding::OnAttributeChanged(IAttribute* attribute)
    {
        if (attribute == &sky_->materialRef || attribute == &sky_->textureRefs)
            RequestAssets();
        Apply();
    }

    // Starts the material and texture requests afresh. There is one texture listener per reference
    // that is not blank, in list order, and Apply relies on that order for the faces of the cube.
    void SkyBinding::RequestAssets()
    {
        AssetAPI* assets = AssetsOf(world_);
        const QString ref = sky_->materialRef.Get().ref.trimmed();
        materialListener_->HandleAssetRefChange(assets, ref.isEmpty() || !assets ? QString() : ref, "OgreMaterial");
        // Deleting the old listeners also ends their connections to Apply. The list is cleared at
        // once because Apply walks it and would otherwise meet deleted objects.
        qDeleteAll(textureListeners_);
        textureListeners_.clear();
        const AssetReferenceList& list = sky_->textureRefs.Get();
        for (int i = 0; i < list.Size(); ++i)
        {
            // A blank entry gets no listener and so does not count: six entries with one blank
            // leave five listeners, and Apply uses the list only when there are one or six.
            const QString t = list[i].ref.trimmed();
            if (t.isEmpty() || !assets)
                continue;
            auto* listener = new AssetRefListener;
            listener->setParent(this);
            textureListeners_.append(listener);
            connect(listener, &AssetRefListener::Loaded, this, [this]() { Apply(); });
            listener->HandleAssetRefChange(assets, t, "Texture");
        }
    }

    // Can run at any stage of loading and simply shows what is possible now; a later Loaded signal
    // runs it again with more assets present.
    void SkyBinding::Apply()
    {
        // distance_ holds the last good value. A bad distance is logged, but the rest of the sky
        // is still applied with the old one.
        const float distance = sky_->distance.Get();
        if (!std::isfinite(distance) || distance <= 0)
            LogWarning(QString("EC_Sky: distance %1 is not positive; the sky box keeps %2.").arg(distance).arg(distance_));
        else
            distance_ = distance;
        auto* material = dynamic_cast<OgreMaterialAsset*>(materialListener_->Asset().get());
        // Without a loaded material there is nothing to draw the box with, so a missing or still
        // loading one turns the sky off just as enabled = false does.
        if (!sky_->enabled.Get() || !material || !material->ogreMaterial)
        {
            sceneManager_->setSkyBox(false, "");
            materialName_.clear();
            return;
        }
        std::string name = material->ogreMaterial->getName();
        // The texture list, once all of it is there, on a copy of the material.
        std::vector<Ogre::String> textures;
        // Only textures that have arrived are collected. With six listeners and four textures
        // loaded the sizes differ, so the material is shown with its own textures until the last
        // one comes in.
        for (AssetRefListener* l : textureListeners_)
            if (auto* texture = dynamic_cast<TextureAsset*>(l->Asset().get()))
                if (texture->ogreTexture)
                    textures.push_back(texture->ogreTexture->getName());
        if (!textureListeners_.isEmpty() && int(textures.size()) == textureListeners_.size() &&
            (textures.size() == 1 || textures.size() == 6))
        {
            // The copy's name is made once and used again for every later copy, so the destructor
            // has a single name to remove.
            if (ownMaterial_.empty())
                ownMaterial_ = world_->GenerateUniqueObjectName("EC_Sky_material");
            Ogre::MaterialManager& mm = Ogre::MaterialManager::getSingleton();
            // Ogre does not accept two materials of one name in a group, so the previous copy goes
            // before the new one is cloned. Cloning afresh also picks up a changed base material.
            // The shared asset itself is never edited, as other objects may draw with it.
            if (mm.resourceExists(ownMaterial_, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME))
                mm.remove(ownMaterial_, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
            Ogre::MaterialPtr copy = material->ogreMaterial->clone(ownMaterial_, true,
                                                                   Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
            Ogre::Technique* technique = copy->getNumTechniques() ? copy->getTechnique(0) : nullptr;
            Ogre::Pass* pass = technique && technique->getNumPasses() ? technique->getPass(0) : nullptr;
            if (pass)
            {
                // Only the first texture unit of the first pass of the first technique is
                // replaced; a pass without any unit is given one.
                Ogre::TextureUnitState* unit = pass->getNumTextureUnitStates() ? pass->getTextureUnitState(0)
                                                                               : pass->createTextureUnitState();
                // Six names become the faces of one cube map in list order; a single name must be
                // a texture that can serve as a cube map by itself.
                if (textures.size() == 6)
                    unit->setLayerArrayNames(Ogre::TEX_TYPE_CUBE_MAP, textures);
                else
                    unit->setTextureName(textures[0], Ogre::TEX_TYPE_CUBE_MAP);
                copy->load();
                // The name switches only after the copy has received its textures. A material
                // without a technique or pass is drawn under its original name.
                name = ownMaterial_;
            }
        }
        const Quat q = sky_->orientation.Get();
        // The group has to match the name, since the copy lives in Ogre's internal group and the
        // original in its asset's group. An orientation that is no rotation falls back to none.
        sceneManager_->setSkyBox(true, name, distance_, sky_->drawFirst.Get(),
                                 Finite(q) ? ToOgre(q) : Ogre::Quaternion::IDENTITY,
                                 name == ownMaterial_ ? Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME
                                                      : material->ogreMaterial->getGroup());
        materialName_ = name;
    }

    // WaterPlaneBinding

    WaterPlaneBinding::WaterPlaneBinding(OgreWorld* world, EC_WaterPlane* water) :
        ComponentBinding(world, water, "EC_WaterPlane_node"), water_(water), materialListener_(new AssetRefListener)
    {
        SetFollowsPlaceable(false);
        sceneManager_->getRootSceneNode()->addChild(Node());
        materialListener_->setParent(this);
        connect(materialListener_, &AssetRefListener::Loaded, this, [this]() { ApplyMaterial(); });
        // The plane is made before any material is applied, because ApplyMaterial returns at once
        // without an entity. If the first size is refused there is no entity, and the later
        // MakePlane and ApplyMaterial pair in OnAttributeChanged fills the gap.
        MakePlane();
        ApplyPlacement();
        const QString ref = water_->materialRef.Get().ref.trimmed();
        AssetAPI* assets = AssetsOf(world_);
        materialListener_->HandleAssetRefChange(assets, ref.isEmpty() || !assets ? QString() : ref, "OgreMaterial");
        ApplyMaterial();
    }

    WaterPlaneBinding::~WaterPlaneBinding()
    {
        DestroyPlane();
    }

    // The entity goes before the mesh it was built from. The mesh manager holds the mesh by name
    // until it is removed, so without this step each change of size would leave one behind.
    // Pointer and name are reset, which makes a second call harmless.
    void WaterPlaneBinding::DestroyPlane()
    {
        if (entity_)
        {
            entity_->detachFromParent();
            sceneManager_->destroyEntity(entity_);
            entity_ = nullptr;
        }
        if (!meshName_.empty())
            Ogre::MeshManager::getSingleton().remove(meshName_, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
        meshName_.clear();
    }

    // Does only the work the changed attribute needs, since making the mesh again is the costly
    // part.
    void WaterPlaneBinding::OnAttributeChanged(IAttribute* attribute)
    {
        if (attribute == &water_->position || attribute == &water_->rotation)
            ApplyPlacement();
        else if (attribute == &water_->materialRef)
        {
            const QString ref = water_->materialRef.Get().ref.trimmed();
            AssetAPI* assets = AssetsOf(world_);
            materialListener_->HandleAssetRefChange(assets, ref.isEmpty() || !assets ? QString() : ref, "OgreMaterial");
            ApplyMaterial();
        }
        else if (attribute == &water_->materialName)
            ApplyMaterial();
        else if (attribute == &water_->xSize || attribute == &water_->ySize || attribute == &water_->xSegments ||
                 attribute == &water_->ySegments || attribute == &water_->scaleUfactor ||
                 attribute == &water_->scaleVfactor)
        {
            // MakePlane leaves a new entity with no material chosen, so the material and
            // visibility must be set again each time.
            MakePlane();
            ApplyMaterial();
        }
    }

    void WaterPlaneBinding::MakePlane()
    {
        const int xs = water_->xSize.Get(), ys = water_->ySize.Get();
        const int xseg = water_->xSegments.Get(), yseg = water_->ySegments.Get();
        const float u = water_->scaleUfactor.Get(), v = water_->scaleVfactor.Get();
        // All checks come before DestroyPlane, so a refused size keeps the old plane in view. The
        // segment limit bounds the vertex count: 1000 x 1000 segments already need 1001 x 1001
        // points, about a million.
        if (xs <= 0 || ys <= 0 || xseg <= 0 || yseg <= 0 || xseg > 1000 || yseg > 1000 || !std::isfinite(u) ||
            !std::isfinite(v))
        {
            LogWarning(QString("EC_WaterPlane: size %1 x %2 in %3 x %4 segments (1 to 1000) is not a plane; it "
                               "stays as it was.").arg(xs).arg(ys).arg(xseg).arg(yseg));
            return;
        }
        DestroyPlane();
        meshName_ = world_->GenerateUniqueObjectName("EC_WaterPlane_mesh");
        // The plane lies flat in the node's space with its normal up. Texture repeats are size
        // times factor, so a side of 200 with a factor of 0.05 repeats 10 times, and a larger
        // plane keeps the same texture density.
        Ogre::MeshManager::getSingleton().createPlane(
            meshName_, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME, Ogre::Plane(Ogre::Vector3::UNIT_Y, 0),
            Ogre::Real(xs), Ogre::Real(ys), xseg, yseg, true, 1, Ogre::Real(xs) * u, Ogre::Real(ys) * v,
            Ogre::Vector3::UNIT_Z);
        entity_ = sceneManager_->createEntity(world_->GenerateUniqueObjectName("EC_WaterPlane_entity"), meshName_,
                                              Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
        entity_->setCastShadows(false);
        Node()->attachObject(entity_);
    }

    // Position and rotation are taken together or not at all: if one is bad, the good one is not
    // applied either. A new plane needs no call here, as it hangs on the same node.
    void WaterPlaneBinding::ApplyPlacement()
    {
        const float3 p = water_->position.Get();
        const Quat q = water_->rotation.Get();
        if (!p.IsFinite() || !Finite(q))
        {
            LogWarning("EC_WaterPlane: position " + p.ToString() + " or its rotation is not finite; the plane stays.");
            return;
        }
        Node()->setPosition(p.x, p.y, p.z);
        Node()->setOrientation(ToOgre(q));
    }

    // Chooses in a fixed order: the loaded asset of materialRef, then a material already known to
    // Ogre under materialName, then hiding the plane. The named material therefore also stands in
    // while the asset is loading.
    void WaterPlaneBinding::ApplyMaterial()
    {
        if (!entity_)
            return;
        auto* material = dynamic_cast<OgreMaterialAsset*>(materialListener_->Asset().get());
        if (material && material->ogreMaterial)
        {
            entity_->setMaterial(material->ogreMaterial);
            entity_->setVisible(true);
            return;
        }
        const std::string name = water_->materialName.Get().trimmed().toStdString();
        Ogre::MaterialPtr byName = name.empty() ? Ogre::MaterialPtr()
                                                : Ogre::MaterialManager::getSingleton().getByName(
                                                      name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
        // Without its material the plane is not drawn (a plain white plane
        // would cover or fight with the ground it usually lies on).
        entity_->setVisible(bool(byName));
        // The warning waits for an empty materialRef, since an asset that is set may still arrive.
        // Remembering the name keeps a change of size, which also ends up here, from logging it
        // again.
        if (byName)
            entity_->setMaterial(byName);
        else if (water_->materialRef.Get().ref.trimmed().isEmpty() && warnedMaterial_ != name)
        {
            warnedMaterial_ = name;
            LogWarning(QString("EC_WaterPlane: no material \"%1\"; the plane is not drawn until it has one.")
                           .arg(QString::fromStdString(name)));
        }
    }

    // SceneShadowSetupBinding

    const char* const SceneShadowSetupBinding::sharedParametersName = "DariziShadowParams";

    SceneShadowSetupBinding::SceneShadowSetupBinding(OgreWorld* world, EC_SceneShadowSetup* setup) :
        ComponentBinding(world, setup, "EC_SceneShadowSetup_node"), setup_(setup)
    {
        SetFollowsPlaceable(false);
        Apply();
    }

    // Hands over an empty pointer, so the scene manager lets go of the set-up made in Apply.
    SceneShadowSetupBinding::~SceneShadowSetupBinding()
    {
        sceneManager_->setShadowCameraSetup(Ogre::ShadowCameraSetupPtr());
    }

    void SceneShadowSetupBinding::OnAttributeChanged(IAttribute* /*attribute*/)
    {
        Apply();
    }

    void SceneShadowSetupBinding::Apply()
    {
        // Every value is read and checked before anything is written, so cameras, distances and
        // biases always come from one accepted set.
        const float lambda = setup_->splitLambda.Get(), first = setup_->firstSplitDist.Get();
        const float farDist = setup_->farDist.Get(), fade = setup_->fadeDist.Get();
        const float biases[4] = {setup_->depthBias1.Get(), setup_->depthBias2.Get(), setup_->depthBias3.Get(),
                                 setup_->depthBias4.Get()};
        const bool biasesFinite = std::all_of(std::begin(biases), std::end(biases), [](float b) { return std::isfinite(b); });
        if (!std::isfinite(lambda) || lambda < 0 || lambda > 1 || !std::isfinite(first) || first <= 0 ||
            !std::isfinite(farDist) || farDist <= first || !std::isfinite(fade) || fade < 0 || fade > farDist ||
            !biasesFinite)
        {
            LogWarning(QString("EC_SceneShadowSetup: split lambda %1, first split %2, far %3, fade %4 and depth biases "
                               "%5 %6 %7 %8 are not a shadow set-up (lambda 0 to 1, 0 < first < far, fade 0 to far, "
                               "finite biases); the last one stays.")
                           .arg(lambda).arg(first).arg(farDist).arg(fade)
                           .arg(biases[0]).arg(biases[1]).arg(biases[2]).arg(biases[3]));
            return;
        }
        auto* pssm = new Ogre::PSSMShadowCameraSetup();
        // Divides the range from first to far into three parts. Lambda blends even splits (0) with
        // logarithmic ones (1). With first 1, far 1000 and lambda 0.5, the inner splits lie at 0.5
        // x 10 + 0.5 x 334 = 172 and 0.5 x 100 + 0.5 x 667 = 383.5.
        pssm->calculateSplitPoints(3, first, farDist, lambda);
        pssm->setSplitPadding(1.f);
        // The shared pointer takes ownership of the new set-up and replaces the one from the
        // previous Apply.
        sceneManager_->setShadowCameraSetup(Ogre::ShadowCameraSetupPtr(pssm));
        sceneManager_->setShadowFarDistance(farDist);
        sceneManager_->setShadowTextureFadeEnd(1.f);
        // Ogre takes the fade as fractions of the far distance. Far 200 with fade 50 gives 150 /
        // 200 = 0.75, so shadows fade between 150 and 200. A fade of 0 makes start and end equal,
        // a hard edge.
        sceneManager_->setShadowTextureFadeStart(fade > 0 ? (farDist - fade) / farDist : 1.f);

        Ogre::GpuProgramManager& gpm = Ogre::GpuProgramManager::getSingleton();
        Ogre::GpuSharedParametersPtr shared;
        // Ogre throws for a name it does not know. Here that only means the parameters have not
        // been created yet, so the exception is swallowed and the empty pointer leads to the
        // creation below.
        try
        {
            shared = gpm.getSharedParameters(sharedParametersName);
        }
        catch (const Ogre::Exception&)
        {
        }
        if (!shared)
        {
            shared = gpm.createSharedParameters(sharedParametersName);
            // Defined only together with the set itself. The set belongs to the program manager
            // and not to this binding, so a later Apply or another binding finds it with the
            // constant already in it.
            shared->addConstantDefinition("depthBiases", Ogre::GCT_FLOAT4);
        }
        shared->setNamedConstant("depthBiases", biases, 4);
    }

    // CompositorBinding

    CompositorBinding::CompositorBinding(OgreWorld* world, EC_OgreCompositor* compositor) :
        ComponentBinding(world, compositor, "EC_OgreCompositor_node"), compositor_(compositor)
    {
        SetFollowsPlaceable(false);
        Apply();
    }

    // added_ is empty unless the renderer accepted a compositor from this binding, so one that was
    // never added is not removed.
    CompositorBinding::~CompositorBinding()
    {
        if (!added_.empty())
            world_->Renderer()->RemoveCompositor(added_);
    }

    void CompositorBinding::OnAttributeChanged(IAttribute* /*attribute*/)
    {
        Apply();
    }

    // Returns false with nothing written if a single entry is bad. The name must already be known
    // to the compositor manager, which Apply checks first, as the pointer is used without a test.
    bool CompositorBinding::SetParameters(const std::string& name)
    {
        Ogre::CompositorPtr compositor = Ogre::CompositorManager::getSingleton().getByName(name);
        compositor->load();
        // The fragment programs' parameters of every pass of every material the compositor draws with.
        std::vector<Ogre::GpuProgramParametersSharedPtr> programs;
        for (unsigned short t = 0; t < compositor->getNumTechniques(); ++t)
        {
            Ogre::CompositionTechnique* technique = compositor->getTechnique(t);
            // Copied into a list of its own so that the output target, which Ogre keeps apart from
            // the others, can go through the same loop.
            std::vector<Ogre::CompositionTargetPass*> targets(technique->getTargetPasses().begin(),
                                                              technique->getTargetPasses().end());
            targets.push_back(technique->getOutputTargetPass());
            for (Ogre::CompositionTargetPass* target : targets)
                for (Ogre::CompositionPass* pass : target->getPasses())
                {
                    Ogre::MaterialPtr material = pass->getMaterial();
                    // Not every pass draws with a material; one that clears the target has none.
                    if (!material)
                        continue;
                    // Loaded first because the parameter names are looked up in the programs'
                    // constant definitions further down.
                    material->load();
                    for (unsigned short i = 0; i < material->getNumTechniques(); ++i)
                        for (unsigned short p = 0; p < material->getTechnique(i)->getNumPasses(); ++p)
                        {
                            Ogre::Pass* op = material->getTechnique(i)->getPass(p);
                            if (op->hasFragmentProgram())
                                programs.push_back(op->getFragmentProgramParameters());
                        }
                }
        }
        // Every parameter is checked before any is set.
        std::vector<std::pair<std::string, std::vector<float>>> values;
        for (const QVariant& entry : compositor_->parameters.Get())
        {
            const QString text = entry.toString();
            // "Tint=1 0.5" gives the key Tint and the numbers 1 and 0.5. Without an equals sign,
            // or with one in first place, the key and the numbers stay empty and the entry is
            // refused. Repeated spaces between numbers do no harm.
            const int eq = text.indexOf('=');
            const QString key = eq > 0 ? text.left(eq).trimmed() : QString();
            std::vector<float> numbers;
            bool ok = !key.isEmpty() && key.size() <= 256;
            for (const QString& part : eq > 0 ? text.mid(eq + 1).split(' ', Qt::SkipEmptyParts) : QStringList())
            {
                bool number = false;
                const float f = part.toFloat(&number);
                ok = ok && number && std::isfinite(f);
                numbers.push_back(f);
            }
            ok = ok && !numbers.empty() && numbers.size() <= 4;
            // One program that knows the name is enough; the others are passed over when the
            // values are written.
            bool found = false;
            for (const auto& params : programs)
                found = found || params->_findNamedConstantDefinition(key.toStdString()) != nullptr;
            if (!ok || !found)
            {
                RefuseOnce(lastWarning_, QString("EC_OgreCompositor: the parameter \"%1\" of \"%2\" is %3; the view "
                                                 "stays as it was.")
                                             .arg(text.left(300), QString::fromStdString(name),
                                                  ok ? "in none of its programs" : "not \"Name=1 to 4 numbers\""));
                return false;
            }
            values.emplace_back(key.toStdString(), numbers);
        }
        for (const auto& v : values)
            for (const auto& params : programs)
                if (const Ogre::GpuConstantDefinition* def = params->_findNamedConstantDefinition(v.first))
                {
                    // Missing numbers become 0, and no more floats are written than the constant
                    // holds. "Tint=1 0.5" puts 1, 0.5, 0, 0 into a four-float constant and just 1
                    // into a single float.
                    float padded[4] = {0, 0, 0, 0};
                    std::copy(v.second.begin(), v.second.end(), padded);
                    params->setNamedConstant(v.first, padded, 1, std::min<size_t>(def->elementSize, 4));
                }
        return true;
    }

    // Starts by taking off the compositor this binding added before, so a changed name, parameter
    // or enabled flag is always applied from the same starting point. A blank name ends there,
    // which is how the effect is removed.
    void CompositorBinding::Apply()
    {
        const std::string name = compositor_->compositorref.Get().trimmed().toStdString();
        if (!added_.empty())
        {
            world_->Renderer()->RemoveCompositor(added_);
            added_.clear();
        }
        if (name.empty())
            return;
        if (!Ogre::CompositorManager::getSingleton().getByName(name))
        {
            RefuseOnce(lastWarning_, QString("EC_OgreCompositor: no compositor \"%1\" is defined; the view stays as "
                                             "it was.").arg(QString::fromStdString(name)));
            return;
        }
        // Parameters go in before the compositor is added, so it does not join the view with
        // values that were refused.
        if (!SetParameters(name))
            return;
        // The name is kept only when the renderer accepts the compositor, as it later decides what
        // gets removed.
        if (world_->Renderer()->AddCompositor(name, compositor_->enabled.Get()))
            added_ = name;
        // After an accepted set-up the memory is cleared, so the same mistake made again later is
        // logged again.
        lastWarning_.clear();
    }

    // SkyXBinding

    SkyXBinding::SkyXBinding(OgreWorld* world, EC_SkyX* sky) : ComponentBinding(world, sky, "EC_SkyX_node"), sky_(sky)
    {
        SetFollowsPlaceable(false);
        ogreLight_ = MakeSceneLight(world_, sceneManager_, Node(), "EC_SkyX_light");
        Apply();
    }

    SkyXBinding::~SkyXBinding()
    {
        DestroySceneLight(sceneManager_, ogreLight_);
    }

    void SkyXBinding::OnAttributeChanged(IAttribute* /*attribute*/)
    {
        Apply();
    }

    std::array<float, 3> SkyXBinding::BackgroundColour() const
    {
        // Day blue above the horizon, fading into night dark as the sun sinks below it.
        const float h = std::max(-1.f, std::min(1.f, sky_->SunDirection().y));
        // Rises from 0 at a sun height of -0.1 to 1 at 0.3. At a height of 0.1 it is 0.2 / 0.4 =
        // 0.5, halfway between the two colours: red 0.235, green 0.34, blue 0.49.
        const float day = std::max(0.f, std::min(1.f, (h + 0.1f) / 0.4f));
        const float nightR = 0.02f, nightG = 0.03f, nightB = 0.08f, dayR = 0.45f, dayG = 0.65f, dayB = 0.9f;
        return {nightR + (dayR - nightR) * day, nightG + (dayG - nightG) * day, nightB + (dayB - nightB) * day};
    }

    // One light serves as both sun and moon. The sun wins when both are visible, and with neither
    // the light is hidden while its colour and direction are still set from the moon.
    void SkyXBinding::Apply()
    {
        const Color a = sky_->ambientLightColor.Get();
        sceneManager_->setAmbientLight(Ogre::ColourValue(a.r, a.g, a.b, a.a));
        const bool sun = sky_->IsSunVisible(), moon = sky_->IsMoonVisible();
        ogreLight_->setVisible(sun || moon);
        const Color c = sun ? sky_->sunlightDiffuseColor.Get() : sky_->moonlightDiffuseColor.Get();
        ogreLight_->setDiffuseColour(c.r, c.g, c.b);
        ogreLight_->setSpecularColour(c.r, c.g, c.b);
        // The light shines from the body towards the scene.
        PointNode(Node(), sun ? -sky_->SunDirection() : -sky_->MoonDirection());
    }

    // Runs Apply for every frame instead of waiting for an attribute change, so the light and the
    // scene's ambient colour are written again each time.
    void SkyXBinding::PreRender()
    {
        // Time runs by its multiplier elsewhere (scripts, the server); follow it here.
        Apply();
        Renderer* renderer = world_->Renderer();
        EC_Camera* main = renderer->MainCameraComponent();
        Ogre::Viewport* viewport = renderer->MainViewport();
        // The viewport belongs to the renderer and not to this scene, so its background is changed
        // only while the main camera is in the same scene as this sky.
        if (viewport && main && main->ParentScene() == world_->ParentScene())
        {
            const std::array<float, 3> c = BackgroundColour();
            viewport->setBackgroundColour(Ogre::ColourValue(c[0], c[1], c[2], 1.f));
        }
    }
}
