/*
 * Mirrors one scene into an Ogre scene manager and answers ray and visibility queries against it.
 * Scene notifications drive it: a placeable gets a scene node, a component that MakeBinding knows
 * gets a binding object, and later attribute changes go to that node or binding. A placeable whose
 * parent is not there yet stays at the root, indexed by the reference it waits for, until an
 * arriving placeable or name triggers a retry. Changes only mark the node graph dirty; UpdateView
 * and the ray queries bring it up to date through UpdateNodes before they use world placements.
 * UpdateView also recomputes the visible set and emits the enter and leave signals, and
 * FrameRendered empties the debug lines.
 */
#include "OgreWorld.h"
#include "CameraAndLightBindings.h"
#include "DebugLines.h"
#include "EnvironmentBindings.h"
#include "MaterialBinding.h"
#include "MeshBinding.h"
#include "ParticleBinding.h"
#include "PhysicsWorld.h"
#include "MeshTriangles.h"
#include "EC_Camera.h"
#include "Renderer.h"

#include "EC_EnvironmentLight.h"
#include "EC_Fog.h"
#include "EC_Light.h"
#include "EC_OgreCompositor.h"
#include "EC_ParticleSystem.h"
#include "EC_SceneShadowSetup.h"
#include "EC_Sky.h"
#include "EC_SkyX.h"
#include "EC_WaterPlane.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "LoggingFunctions.h"
#include "Scene.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>

#include <algorithm>
#include <cmath>
#include <OgreSceneManager.h>
#include <OgreSceneManagerEnumerator.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayContainer.h>
#include <Overlay/OgreOverlayManager.h>
#include <Overlay/OgreOverlaySystem.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>

namespace
{
    /// The rotation of a transform's Euler angles (degrees; about X, then Y,
    /// then Z, as Transform::Orientation()), as the product of the three axis
    /// rotations; an angle of 0 is the identity and left out.
    Ogre::Quaternion EulerDegreesToQuaternion(const float3& degrees)
    {
        // A quaternion holds half the angle, hence pi / 360 instead of pi / 180. 90 degrees about
        // one axis gives h = 0.785, so w and that axis are both 0.707.
        const float halfRadians = 3.14159265358979323846f / 360.f;
        // q = qz * qy * qx, written out; each factor is (cos h, sin h along its axis).
        float w = 1, x = 0, y = 0, z = 0;
        if (degrees.z != 0.f)
        {
            const float h = degrees.z * halfRadians;
            w = std::cos(h);
            z = std::sin(h);
        }
        // Each further factor is multiplied on the right, so a vector is turned about X first
        // although Z is set up first here.
        if (degrees.y != 0.f)
        {
            const float h = degrees.y * halfRadians;
            const float c = std::cos(h), s = std::sin(h);
            // (w, x, y, z) * (c, 0, s, 0)
            const float nw = w * c - y * s, nx = x * c - z * s, ny = y * c + w * s, nz = z * c + x * s;
            // Assigned together at the end, since each of the four new values reads the old ones.
            w = nw, x = nx, y = ny, z = nz;
        }
        if (degrees.x != 0.f)
        {
            const float h = degrees.x * halfRadians;
            const float c = std::cos(h), s = std::sin(h);
            // (w, x, y, z) * (c, s, 0, 0)
            const float nw = w * c - x * s, nx = x * c + w * s, ny = y * c + z * s, nz = z * c - y * s;
            w = nw, x = nx, y = ny, z = nz;
        }
        return Ogre::Quaternion(w, x, y, z);
    }
}

namespace OgreRenderer
{
    // Creates the scene manager, the debug lines and the physics world before it subscribes to the
    // scene, and then sends what the scene already holds through the same OnComponentAdded as
    // later arrivals. That walk needs the scene manager, as it creates nodes at once.
    OgreWorld::OgreWorld(OgreRenderer::Renderer* renderer, Scene* scene) : renderer_(renderer), scene_(scene)
    {
        Ogre::Root* root = renderer->OgreRoot().get();
        sceneManager_ = root->createSceneManager(Ogre::DefaultSceneManagerFactory::FACTORY_TYPE_NAME,
                                                 renderer->GenerateUniqueObjectName("SceneManager"));
        const Color ambient = DefaultSceneAmbientLightColor();
        sceneManager_->setAmbientLight(Ogre::ColourValue(ambient.r, ambient.g, ambient.b, ambient.a));
        // Texture shadows when the user wants shadows; EC_SceneShadowSetup sets their camera up.
        if (const int quality = renderer->ShadowQuality())
        {
            // Quality 0 leaves shadows off; 2 gives three textures of 2048 pixels a side, any
            // other value three of 1024.
            sceneManager_->setShadowTechnique(Ogre::SHADOWTYPE_TEXTURE_MODULATIVE);
            sceneManager_->setShadowTextureCount(3);
            sceneManager_->setShadowTextureSize(quality == 2 ? 2048 : 1024);
            sceneManager_->setShadowColour(Ogre::ColourValue(0.6f, 0.6f, 0.6f));
        }
        // Overlays are drawn through this listener, the shadow debug panels among them. The
        // destructor takes it off before the scene manager goes.
        if (Ogre::OverlaySystem* overlays = renderer->OverlaySystem())
            sceneManager_->addRenderQueueListener(overlays);

        debugLines_ = new DebugLines(renderer->GenerateUniqueObjectName("OgreWorld_DebugLines"));
        debugLinesOverlay_ = new DebugLines(renderer->GenerateUniqueObjectName("OgreWorld_DebugLinesOverlay"));
        // This second set shows through geometry: it has no depth test and sits in a queue group
        // above Ogre's default of 50, so that ordinary objects drawn later do not cover it.
        debugLinesOverlay_->SetDepthTest(false);
        debugLinesOverlay_->setRenderQueueGroup(100);
        sceneManager_->getRootSceneNode()->attachObject(debugLines_);
        sceneManager_->getRootSceneNode()->attachObject(debugLinesOverlay_);
        physics_.reset(new PhysicsWorld(this, scene));
        scene->SetSubsystem(physics_);

        // With this as the context object, Qt drops the connections when the world is destroyed.
        // The attribute observer below has no such tie, so the destructor removes it by hand.
        connect(scene, &Scene::ComponentAdded, this,
                [this](Entity* e, IComponent* c, AttributeChange::Type) { OnComponentAdded(e, c); });
        connect(scene, &Scene::ComponentRemoved, this,
                [this](Entity* e, IComponent* c, AttributeChange::Type) { OnComponentRemoved(e, c); });
        // Every transform of every frame comes this way: no Qt connection.
        scene->AddAttributeObserver(this);
        connect(scene, &Scene::EntityRemoved, this, [this](Entity* e, AttributeChange::Type) { ForgetEntity(e); });
        // What the scene holds already.
        const Scene::EntityMap entities = scene->Entities();
        for (const EntityPtr& entity : entities)
            for (const ComponentPtr& component : entity->Components())
                OnComponentAdded(entity.get(), component.get());
    }

    // Tears down from the dependent to the depended on: bindings before the nodes they hang on,
    // then physics, debug lines and overlays, and the scene manager last. AboutToBeDestroyed comes
    // first, while everything can still be used.
    OgreWorld::~OgreWorld()
    {
        emit AboutToBeDestroyed(sceneManager_);
        if (scene_)
            scene_->RemoveAttributeObserver(this);
        if (!sceneManager_)
            return;
        // Both lists hold plain pointers to bindings that bindings_ owns, so they are emptied
        // before the objects are deleted.
        meshBindings_.clear();
        frameBindings_.clear();
        qDeleteAll(bindings_);
        bindings_.clear();
        // The nodes go with the scene manager below. The placeables belong to the scene and must
        // not keep pointers to them.
        for (EC_Placeable* p : placeables_)
            p->SetSceneNode(nullptr);
        placeables_.clear();
        nodePlaceables_.clear();
        waitingForParent_.clear();
        waitingByRef_.clear();
        // Clears the subsystem only while it is still this world's own; another one set since then
        // stays.
        if (scene_ && scene_->Subsystem<PhysicsWorld>() == physics_)
            scene_->SetSubsystem(boost::shared_ptr<PhysicsWorld>());
        physics_.reset();
        delete debugLines_;
        delete debugLinesOverlay_;
        debugLines_ = debugLinesOverlay_ = nullptr;
        DestroyShadowDebugOverlays();
        if (Ogre::OverlaySystem* overlays = renderer_->OverlaySystem())
            sceneManager_->removeRenderQueueListener(overlays);
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr())
            root->destroySceneManager(sceneManager_);
        sceneManager_ = nullptr;
    }

    // Shows the shadow textures as a column of square panels at the right edge of the screen. A
    // panel and its material share one generated name, recorded in shadowDebugMaterials_ so that
    // DestroyShadowDebugOverlays finds both. Where overlays are not available the state stays
    // hidden, so a later call tries again.
    void OgreWorld::SetShadowDebugOverlays(bool show)
    {
        if (show == shadowDebugVisible_)
            return;
        if (!show)
        {
            DestroyShadowDebugOverlays();
            return;
        }
        if (!sceneManager_ || !renderer_->OverlaySystem() || !Ogre::OverlayManager::getSingletonPtr())
            return;
        try
        {
            Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
            shadowDebugOverlay_ = overlays.create(GenerateUniqueObjectName("DariziShadowDebugOverlay"));
            shadowDebugOverlay_->setZOrder(600);
            // With a shadow technique that uses no textures the count is 0, and the overlay is
            // made empty but still counts as shown.
            const size_t count = sceneManager_->isShadowTechniqueTextureBased() ? sceneManager_->getShadowTextureCount() : 0;
            const float size = 0.24f;
            for (size_t i = 0; i < count; ++i)
            {
                const Ogre::TexturePtr& texture = sceneManager_->getShadowTexture(i);
                if (!texture)
                    continue;
                const std::string name = GenerateUniqueObjectName("DariziShadowDebugPanel");
                Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(
                    name, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
                Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
                // The panel shows the texture's own values: no lighting, and no depth test that
                // could hide it behind the scene.
                pass->setLightingEnabled(false);
                pass->setDepthCheckEnabled(false);
                pass->createTextureUnitState()->setTexture(texture);
                // Recorded before the panel is made, so that clean-up still finds the material if
                // one of the calls below throws.
                shadowDebugMaterials_.push_back(name);
                auto* panel = static_cast<Ogre::OverlayContainer*>(overlays.createOverlayElement("Panel", name));
                panel->setMetricsMode(Ogre::GMM_RELATIVE);
                // Relative metrics run from 0 to 1 across the screen. Panels start at x = 1 - 0.24
                // - 0.01 = 0.75, and three of them at y = 0.01, 0.26 and 0.51.
                panel->setPosition(1.f - size - 0.01f, 0.01f + float(i) * (size + 0.01f));
                panel->setDimensions(size, size);
                panel->setMaterialName(name, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
                shadowDebugOverlay_->add2D(panel);
            }
            shadowDebugOverlay_->show();
            shadowDebugVisible_ = true;
        }
        catch (const Ogre::Exception& e)
        {
            LogWarning(QString("OgreWorld: the shadow debug panels cannot be shown: ") + e.getDescription().c_str());
            DestroyShadowDebugOverlays();
        }
    }

    // Also clears up a partly built set, and does nothing harmful when there is none, as each step
    // tests for its manager or object. Panels leave the overlay before it is destroyed, and
    // materials go after the panels that use them.
    void OgreWorld::DestroyShadowDebugOverlays()
    {
        shadowDebugVisible_ = false;
        Ogre::OverlayManager* overlays = Ogre::OverlayManager::getSingletonPtr();
        if (shadowDebugOverlay_ && overlays)
        {
            for (const std::string& name : shadowDebugMaterials_)
                if (overlays->hasOverlayElement(name))
                {
                    if (auto* panel = static_cast<Ogre::OverlayContainer*>(overlays->getOverlayElement(name)))
                        shadowDebugOverlay_->remove2D(panel);
                    overlays->destroyOverlayElement(name);
                }
            overlays->destroy(shadowDebugOverlay_);
        }
        shadowDebugOverlay_ = nullptr;
        if (Ogre::MaterialManager* materials = Ogre::MaterialManager::getSingletonPtr())
            for (const std::string& name : shadowDebugMaterials_)
                materials->remove(name, Ogre::ResourceGroupManager::INTERNAL_RESOURCE_GROUP_NAME);
        shadowDebugMaterials_.clear();
    }

    std::string OgreWorld::GenerateUniqueObjectName(const std::string& prefix)
    {
        return renderer_->GenerateUniqueObjectName(prefix);
    }

    Color OgreWorld::DefaultSceneAmbientLightColor()
    {
        return Color(0.364f, 0.364f, 0.364f, 1.f);
    }

    // Turns an exception from one update, Ogre's own included, into a log line, so that one
    // failing component does not stop the handling of the others. What the update did before it
    // threw stays done.
    void OgreWorld::Guarded(Entity* entity, const char* what, const std::function<void()>& update)
    {
        try
        {
            update();
        }
        catch (const std::exception& e)
        {
            LogFailureOnce(entity, what, e);
        }
    }

    // Logs one line per entity id, whatever part failed: a second, different failure of the same
    // entity stays silent until ForgetEntity drops the id. Failures without an entity share id 0.
    void OgreWorld::LogFailureOnce(Entity* entity, const char* what, const std::exception& e)
    {
        const quint32 id = entity ? entity->Id() : 0;
        if (warnedEntities_.contains(id))
            return;
        warnedEntities_.insert(id);
        LogWarning(QStringLiteral("OgreWorld: entity %1: %2 failed: %3").arg(id).arg(what).arg(e.what()));
    }

    // A component may come before its entity's placeable or after it. When the placeable comes
    // later, the bindings made so far adopt it here, each under its own guard, so that one failure
    // does not keep the rest from attaching. A new name is treated like an arriving parent, since
    // references can name entities.
    void OgreWorld::OnComponentAdded(Entity* entity, IComponent* component)
    {
        nodesDirty_ = true;
        if (auto* placeable = dynamic_cast<EC_Placeable*>(component))
        {
            Guarded(entity, "its placeable", [=]() { AddPlaceable(placeable); });
            // Meshes, cameras and lights of the entity waiting for a placeable hang under it now.
            for (ComponentBinding* b : bindings_)
                if (b->Component()->ParentEntity() == entity)
                    Guarded(entity, "adopting its placeable", [=]() { b->AdoptPlaceable(); });
        }
        else if (component->TypeId() == EC_Name::TypeIdStatic())
            RetryWaitingParents(component->ParentEntity());
        else if (!bindings_.contains(component))
            Guarded(entity, qPrintable(component->TypeName()), [=]() {
                // A type without a binding gives null and takes no place in the map. Nothing is
                // registered when the constructor throws, either.
                if (ComponentBinding* b = MakeBinding(component))
                {
                    bindings_[component] = b;
                    // These lists spare a search through all bindings for each ray and each frame.
                    // WantsPreRender is asked only here, so its answer has to hold for the
                    // binding's whole life.
                    if (auto* mesh = dynamic_cast<MeshBinding*>(b))
                        meshBindings_.push_back(mesh);
                    if (b->WantsPreRender())
                        frameBindings_.push_back(b);
                }
            });
    }

    // Returns a new binding that the caller owns, or null for a component type not listed here.
    // The casts accept derived classes too, and the first match decides.
    ComponentBinding* OgreWorld::MakeBinding(IComponent* component)
    {
        if (auto* light = dynamic_cast<EC_EnvironmentLight*>(component))
            return new EnvironmentLightBinding(this, light);
        if (auto* fog = dynamic_cast<EC_Fog*>(component))
            return new FogBinding(this, fog);
        if (auto* sky = dynamic_cast<EC_Sky*>(component))
            return new SkyBinding(this, sky);
        if (auto* water = dynamic_cast<EC_WaterPlane*>(component))
            return new WaterPlaneBinding(this, water);
        if (auto* shadows = dynamic_cast<EC_SceneShadowSetup*>(component))
            return new SceneShadowSetupBinding(this, shadows);
        if (auto* compositor = dynamic_cast<EC_OgreCompositor*>(component))
            return new CompositorBinding(this, compositor);
        if (auto* skyX = dynamic_cast<EC_SkyX*>(component))
            return new SkyXBinding(this, skyX);
        if (auto* mesh = dynamic_cast<EC_Mesh*>(component))
            return new MeshBinding(this, mesh);
        if (auto* camera = dynamic_cast<EC_Camera*>(component))
            return new CameraBinding(this, camera);
        if (auto* light = dynamic_cast<EC_Light*>(component))
            return new LightBinding(this, light);
        if (auto* particles = dynamic_cast<EC_ParticleSystem*>(component))
            return new ParticleSystemBinding(this, particles);
        if (auto* material = dynamic_cast<EC_Material*>(component))
            return new MaterialBinding(this, material);
        return nullptr;
    }

    void OgreWorld::OnComponentRemoved(Entity* entity, IComponent* component)
    {
        nodesDirty_ = true;
        if (auto* placeable = dynamic_cast<EC_Placeable*>(component))
            Guarded(entity, "removing its placeable", [=]() { RemovePlaceable(placeable); });
        else if (bindings_.contains(component))
            Guarded(entity, "removing a component", [=]() {
                // Taken out of the map and both lists before the delete, so that no later ray or
                // frame reaches the freed object. Erasing from a list that does not hold it
                // changes nothing, so no type test is needed.
                ComponentBinding* b = bindings_.take(component);
                meshBindings_.erase(std::remove(meshBindings_.begin(), meshBindings_.end(), b), meshBindings_.end());
                frameBindings_.erase(std::remove(frameBindings_.begin(), frameBindings_.end(), b), frameBindings_.end());
                delete b;
            });
    }

    void OgreWorld::SceneAttributeChanged(IComponent* component, IAttribute* attribute, AttributeChange::Type)
    {
        OnAttributeChanged(component, attribute);
    }

    void OgreWorld::OnAttributeChanged(IComponent* component, IAttribute* attribute)
    {
        nodesDirty_ = true;
        // The hot path (every transform of every frame): no casts by name.
        if (component->TypeId() == EC_Placeable::TypeIdStatic())
        {
            auto* placeable = static_cast<EC_Placeable*>(component);
            // Nothing is lost by skipping a placeable without a node: AddPlaceable applies
            // transform, visibility and parent when it makes one.
            if (!placeable->GetSceneNode())
                return;
            // Does what Guarded does, written out so that no std::function is built for each moved
            // transform.
            try
            {
                // Attributes are told apart by address. selectionLayer needs no branch, as
                // RaycastAll reads it from the placeable for each ray.
                if (attribute == &placeable->transform)
                    ApplyTransform(placeable);
                else if (attribute == &placeable->parentRef)
                    ApplyParentTree(placeable);
                else if (attribute == &placeable->visible)
                    ApplyVisible(placeable);
            }
            catch (const std::exception& e)
            {
                LogFailureOnce(placeable->ParentEntity(), "its placeable", e);
            }
        }
        else if (ComponentBinding* b = bindings_.value(component))
            Guarded(component->ParentEntity(), qPrintable(component->TypeName()),
                    [=]() { b->OnAttributeChanged(attribute); });
        else if (component->TypeId() == EC_Name::TypeIdStatic())
            RetryWaitingParents(component->ParentEntity());
    }

    // Grants what the world's limit still allows and books it; the caller has to return the
    // granted count, not the wanted one. With 900 taken, a limit of 1000 and 300 wanted, 100 are
    // granted. The comparison keeps the unsigned subtraction from wrapping when the limit is below
    // what is already taken.
    size_t OgreWorld::TakeParticles(size_t wanted, size_t worldLimit)
    {
        const size_t left = particlesTaken_ < worldLimit ? worldLimit - particlesTaken_ : 0;
        const size_t granted = std::min(wanted, left);
        particlesTaken_ += granted;
        return granted;
    }

    void OgreWorld::ReturnParticles(size_t count)
    {
        // Returning more than was taken stops at 0 instead of wrapping to a huge count.
        particlesTaken_ -= std::min(count, particlesTaken_);
    }

    // Makes the node at the root and registers it before ApplyParent runs, because the parent
    // look-ups rely on placeables_ and nodePlaceables_. A second call for the same placeable does
    // nothing.
    void OgreWorld::AddPlaceable(EC_Placeable* placeable)
    {
        if (placeables_.contains(placeable))
            return;
        Ogre::SceneNode* node = sceneManager_->getRootSceneNode()->createChildSceneNode(
            renderer_->GenerateUniqueObjectName("EC_Placeable_SceneNode"));
        placeables_.insert(placeable);
        nodePlaceables_.insert(node, PlaceableNode{placeable, 0});
        placeable->SetSceneNode(node);
        // With at most MaxParentDepth placeables no chain can be too deep, so depths are not kept
        // until there are more. The stored depths are all 0 up to then and are filled in here for
        // every tree below the root; from then on each move keeps them current.
        if (!depthsKept_ && placeables_.size() > MaxParentDepth)
        {
            depthsKept_ = true;
            for (Ogre::Node* top : sceneManager_->getRootSceneNode()->getChildren())
                SetSubtreeDepth(top, 0);
        }
        ApplyTransform(placeable);
        ApplyVisible(placeable);
        ApplyParent(placeable);
        // It may be the parent others wait for.
        if (Entity* entity = placeable->ParentEntity())
            RetryWaitingParents(entity);
    }

    // Moves child placeables to the root before the node is destroyed and lets the bindings go of
    // it first. The waiting and warning sets hold raw pointers, and ApplyParentTree follows those
    // in warnedCycle_, so the placeable has to leave them.
    void OgreWorld::RemovePlaceable(EC_Placeable* placeable)
    {
        if (!placeables_.remove(placeable))
            return;
        StopWaiting(placeable);
        warnedCycle_.remove(placeable);
        warnedDepth_.remove(placeable);
        warnedTransform_.remove(placeable);
        Ogre::SceneNode* node = placeable->GetSceneNode();
        nodePlaceables_.remove(node);
        // From here on OnAttributeChanged ignores the placeable, and ApplyParent no longer takes
        // it as a parent.
        placeable->SetSceneNode(nullptr);
        // Children placeables go to the root and wait for their parent again.
        if (node)
        {
            // Collected first, since removeChild below changes the very list that getChildren
            // refers to.
            std::vector<EC_Placeable*> children;
            for (Ogre::Node* child : node->getChildren())
                if (EC_Placeable* other = PlaceableOfNode(child))
                    children.push_back(other);
            for (EC_Placeable* other : children)
            {
                // A child keeps its local transform, so it now stands where that places it
                // relative to the root.
                node->removeChild(other->GetSceneNode());
                sceneManager_->getRootSceneNode()->addChild(other->GetSceneNode());
                if (depthsKept_)
                    SetSubtreeDepth(other->GetSceneNode(), 0);
                Wait(other);
            }
        }
        for (ComponentBinding* b : bindings_)
            b->DetachFrom(node);
        if (node)
        {
            // Objects still attached are only detached here, not destroyed.
            node->detachAllObjects();
            sceneManager_->destroySceneNode(node);
        }
    }

    void OgreWorld::ApplyVisible(EC_Placeable* placeable)
    {
        // The placeable's own objects and those of its entity's meshes,
        // cameras and lights; child placeables keep their own visibility.
        const bool visible = placeable->visible.Get();
        // The false keeps Ogre from passing the value on to child nodes. Objects on nodes below
        // this one are therefore not reached, and the bindings are told one by one.
        placeable->GetSceneNode()->setVisible(visible, false);
        for (ComponentBinding* b : bindings_)
            if (b->Placeable() == placeable)
                b->SetVisible(visible);
    }

    // Sets the node's local transform; world placements follow in UpdateNodes. One number that is
    // NaN or infinite refuses all nine, as it would spread to everything below the node and to its
    // bounds.
    void OgreWorld::ApplyTransform(EC_Placeable* placeable)
    {
        const Transform& t = placeable->transform.Get();
        const bool finite = std::isfinite(t.pos.x) && std::isfinite(t.pos.y) && std::isfinite(t.pos.z) &&
                            std::isfinite(t.rot.x) && std::isfinite(t.rot.y) && std::isfinite(t.rot.z) &&
                            std::isfinite(t.scale.x) && std::isfinite(t.scale.y) && std::isfinite(t.scale.z);
        if (!finite)
        {
            if (!warnedTransform_.contains(placeable))
            {
                warnedTransform_.insert(placeable);
                LogWarning(QStringLiteral("OgreWorld: entity %1: refused the transform %2 (not finite); the node keeps "
                                          "its last one.")
                               .arg(placeable->ParentEntity() ? placeable->ParentEntity()->Id() : 0)
                               .arg(t.ToString()));
            }
            return;
        }
        // A finite transform ends the bad spell, so the next bad one is logged again. The test for
        // an empty set spares the usual case a look-up.
        if (!warnedTransform_.isEmpty())
            warnedTransform_.remove(placeable);
        Ogre::SceneNode* node = placeable->GetSceneNode();
        // Only what changed: each setter makes Ogre update the node again.
        const Ogre::Vector3 position(t.pos.x, t.pos.y, t.pos.z);
        if (node->getPosition() != position)
            node->setPosition(position);
        const Ogre::Quaternion orientation = EulerDegreesToQuaternion(t.rot);
        if (node->getOrientation() != orientation)
            node->setOrientation(orientation);
        const Ogre::Vector3 scale(t.scale.x, t.scale.y, t.scale.z);
        if (node->getScale() != scale)
            node->setScale(scale);
    }

    // Puts the node under its parent's node if the parent is in this world, no cycle would arise
    // and the chain stays within MaxParentDepth; otherwise the node goes to the root. A missing
    // parent makes the placeable wait, while a cycle or too great a depth is noted in a warning
    // set.
    void OgreWorld::ApplyParent(EC_Placeable* placeable)
    {
        Ogre::SceneNode* node = placeable->GetSceneNode();
        Ogre::SceneNode* root = sceneManager_->getRootSceneNode();
        Ogre::SceneNode* target = root;
        std::vector<std::pair<PlaceableNode*, int>> subtree;
        // Leaves the waiting index first and enters it again below under the current reference if
        // the parent is still missing, so that no entry for an old reference remains.
        StopWaiting(placeable);
        const boost::shared_ptr<EC_Placeable> parent = placeable->ParentPlaceableComponent();
        if (parent && parent->GetSceneNode() && placeables_.contains(parent.get()))
        {
            // The chain up from the parent must not come back here. Placeables
            // that hang under their parents' nodes are followed along the
            // nodes (no look-ups); one at the root whose reference names a
            // parent (it waits, or closes a cycle) by its reference.
            // Nothing can come back to a placeable with none under its node
            // while no placeable is kept at the root by a cycle: the common
            // case (a scene made parents first) needs no walk at all.
            bool hasChildren = false;
            for (Ogre::Node* child : node->getChildren())
                if (PlaceableOfNode(child))
                {
                    hasChildren = true;
                    break;
                }
            bool cycle = false;
            QSet<EC_Placeable*> seen;
            EC_Placeable* p = hasChildren || !warnedCycle_.isEmpty() ? parent.get() : nullptr;
            while (p && !cycle)
            {
                Ogre::Node* top = p->GetSceneNode();
                // Climbs to the node just below the root and leaves it in top. If A hangs under B
                // and B is now to go under A, the climb from A meets B's node: a cycle.
                for (Ogre::Node* n = top; n && n != root; n = n->getParent())
                {
                    if (n == node)
                    {
                        cycle = true;
                        break;
                    }
                    top = n;
                }
                if (cycle)
                    break;
                EC_Placeable* topPlaceable = PlaceableOfNode(top);
                // The walk ends at a root placeable without a reference. One met before means a
                // cycle among others, which this placeable is not part of.
                if (!topPlaceable || topPlaceable->parentRef.Get().IsEmpty() || seen.contains(topPlaceable))
                    break;
                seen.insert(topPlaceable);
                // A reference straight back to this placeable closes the cycle without another
                // climb; one that leads to a placeable outside this world ends the walk.
                p = topPlaceable->ParentPlaceableComponent().get();
                if (p == placeable)
                    cycle = true;
                else if (p && !placeables_.contains(p))
                    p = nullptr;
            }
            // The mark does more than limit the log to one line: while it stands, other placeables
            // are checked by the full walk, and ApplyParentTree finds this one through it.
            if (cycle)
            {
                if (!warnedCycle_.contains(placeable))
                {
                    warnedCycle_.insert(placeable);
                    LogWarning(QStringLiteral("OgreWorld: entity %1: its parent \"%2\" leads back to itself; it stays "
                                              "at the root.")
                                   .arg(placeable->ParentEntity() ? placeable->ParentEntity()->Id() : 0)
                                   .arg(placeable->parentRef.Get().ref));
                }
            }
            else
            {
                warnedCycle_.remove(placeable);
                target = parent->GetSceneNode();
                // depth is where the node would hang, with 0 just under the root; height is the
                // longest chain below it, which moves along. Under a parent at depth 2, a node
                // with two levels below it gives 3 + 2 = 5, and that is held against
                // MaxParentDepth. While depths are not kept, both are 0.
                const int depth = depthsKept_ ? DepthOf(target) + 1 : 0;
                const int height = depthsKept_ && hasChildren ? CollectSubtree(node, subtree) : 0;
                if (depth + height > MaxParentDepth)
                {
                    if (!warnedDepth_.contains(placeable))
                    {
                        warnedDepth_.insert(placeable);
                        LogWarning(QStringLiteral("OgreWorld: entity %1: under its parent \"%2\" it would hang %3 "
                                                  "placeables deep (at most %4); it stays at the root.")
                                       .arg(placeable->ParentEntity() ? placeable->ParentEntity()->Id() : 0)
                                       .arg(placeable->parentRef.Get().ref)
                                       .arg(depth + height)
                                       .arg(MaxParentDepth));
                    }
                    target = root;
                }
                else
                    warnedDepth_.remove(placeable);
            }
        }
        else if (!placeable->parentRef.Get().IsEmpty())
            Wait(placeable);
        if (node->getParentSceneNode() == target)
            return;
        // Ogre refuses a child that still has a parent, so the node is taken off the old one
        // first.
        if (node->getParent())
            node->getParent()->removeChild(node);
        target->addChild(node);
        if (!depthsKept_)
            return;
        const int depth = target == root ? 0 : DepthOf(target) + 1;
        // A subtree collected for the height test is used again instead of walking it twice. Its
        // pointers into nodePlaceables_ still hold, because nothing was inserted or removed since.
        if (subtree.empty())
            SetSubtreeDepth(node, depth);
        else
            for (const std::pair<PlaceableNode*, int>& p : subtree)
                p.first->depth = depth + p.second;
    }

    // Lists the placeable nodes at and below the given one with their depth relative to it, and
    // returns the greatest. A node with B under it and C under B gives 0, 1 and 2, and returns 2.
    // The pointers lead into nodePlaceables_ and hold only until that changes.
    int OgreWorld::CollectSubtree(Ogre::Node* node, std::vector<std::pair<PlaceableNode*, int>>& out)
    {
        // Without recursion: the chains may be thousands deep.
        int height = 0;
        out.clear();
        std::vector<std::pair<Ogre::Node*, int>> stack{{node, 0}};
        while (!stack.empty())
        {
            const std::pair<Ogre::Node*, int> top = stack.back();
            stack.pop_back();
            const auto it = nodePlaceables_.find(top.first);
            // A node that belongs to no placeable ends its branch: ApplyParent hangs placeables
            // directly under their parents' nodes, so none lies below it.
            if (it == nodePlaceables_.end())
                continue;
            out.emplace_back(&*it, top.second);
            height = std::max(height, top.second);
            for (Ogre::Node* child : top.first->getChildren())
                stack.emplace_back(child, top.second + 1);
        }
        return height;
    }

    void OgreWorld::SetSubtreeDepth(Ogre::Node* node, int depth)
    {
        std::vector<std::pair<PlaceableNode*, int>> subtree;
        CollectSubtree(node, subtree);
        for (const std::pair<PlaceableNode*, int>& p : subtree)
            p.first->depth = depth + p.second;
    }

    void OgreWorld::ApplyParentTree(EC_Placeable* placeable)
    {
        // What hangs under the placeable's node moves with it and cannot
        // close a cycle unless the placeable does. When it does, the
        // placeables on the cycle are put at the root as well. Those kept at
        // the root by a cycle through it, and those waiting for it, are
        // tried again (and what hangs on them). The work is what the change
        // reaches, not the scene.
        QList<EC_Placeable*> work{placeable};
        // Lets the queue come to an end where references form a ring, since a placeable in this
        // set is not worked on again when its turn comes.
        QSet<EC_Placeable*> done;
        while (!work.isEmpty())
        {
            EC_Placeable* p = work.takeFirst();
            if (done.contains(p) || !placeables_.contains(p))
                continue;
            done.insert(p);
            ApplyParent(p);
            if (warnedCycle_.contains(p))
            {
                // If A names B, B names C and C names A, a change to A that closes the ring leaves
                // B and C hanging under other nodes. Applying each of them again finds the same
                // ring and moves it to the root.
                QSet<EC_Placeable*> onCycle{p};
                for (boost::shared_ptr<EC_Placeable> q = p->ParentPlaceableComponent();
                     q && !onCycle.contains(q.get()) && placeables_.contains(q.get()); q = q->ParentPlaceableComponent())
                {
                    onCycle.insert(q.get());
                    done.insert(q.get());
                    ApplyParent(q.get());
                }
            }
            for (EC_Placeable* other : WaitingFor(p->ParentEntity()))
                if (!done.contains(other))
                    work.append(other);
            // Placeables held by a cycle are not in the waiting index, because their parent
            // exists. They have to be searched for here.
            for (EC_Placeable* other : warnedCycle_)
                if (!done.contains(other) && other->ParentPlaceableComponent().get() == p)
                    work.append(other);
        }
    }

    // Files the placeable under each text an arriving entity may be looked up by: the trimmed
    // reference and, if that is a number written differently, its plain form. "007" is filed under
    // "007" and "7", the latter being what WaitingFor builds from id 7.
    void OgreWorld::Wait(EC_Placeable* placeable)
    {
        StopWaiting(placeable);
        const QString ref = placeable->parentRef.Get().ref.trimmed();
        QStringList keys{ref};
        bool numeric = false;
        const uint id = ref.toUInt(&numeric);
        if (numeric && QString::number(id) != ref)
            keys << QString::number(id);
        for (const QString& key : keys)
            waitingByRef_[key].insert(placeable);
        waitingForParent_.insert(placeable, keys);
    }

    // Goes by the keys recorded in Wait and not by parentRef, which may have changed since. Sets
    // left empty are erased, so that old references do not pile up in the index.
    void OgreWorld::StopWaiting(EC_Placeable* placeable)
    {
        const auto it = waitingForParent_.find(placeable);
        if (it == waitingForParent_.end())
            return;
        for (const QString& key : *it)
        {
            const auto w = waitingByRef_.find(key);
            if (w == waitingByRef_.end())
                continue;
            w->remove(placeable);
            if (w->isEmpty())
                waitingByRef_.erase(w);
        }
        waitingForParent_.erase(it);
    }

    // An entity can be referred to by id or by name, so both are looked up; the union holds a
    // placeable filed under both only once.
    QSet<EC_Placeable*> OgreWorld::WaitingFor(Entity* entity) const
    {
        if (!entity)
            return QSet<EC_Placeable*>();
        QSet<EC_Placeable*> waiting = waitingByRef_.value(QString::number(entity->Id()));
        const QString name = entity->Name();
        if (!name.isEmpty())
            waiting.unite(waitingByRef_.value(name));
        return waiting;
    }

    // Without an entity, all waiting placeables are tried. The list is a copy, because ApplyParent
    // changes both waiting maps; a placeable whose parent is still missing enters them again.
    void OgreWorld::RetryWaitingParents(Entity* arrived)
    {
        if (waitingForParent_.isEmpty())
            return;
        const QList<EC_Placeable*> waiting = arrived ? WaitingFor(arrived).values() : waitingForParent_.keys();
        for (EC_Placeable* p : waiting)
            if (placeables_.contains(p))
                Guarded(p->ParentEntity(), "its placeable's parent", [=]() { ApplyParent(p); });
    }

    void OgreWorld::UpdateNodes()
    {
        // A moved node marks only itself: its children's world transforms
        // (meshes, cameras) follow once the graph is updated (cheap when
        // nothing moved).
        if (!nodesDirty_)
            return;
        nodesDirty_ = false;
        // The first argument includes the children; the second says that nothing above the root
        // changed, so branches that did not move can be passed over.
        sceneManager_->getRootSceneNode()->_update(true, false);
    }

    bool OgreWorld::PixelRay(int x, int y, Ray& ray) const
    {
        EC_Camera* camera = renderer_->MainCameraComponent();
        // Negative pixels are refused before the conversion to unsigned, where -1 would become a
        // huge coordinate. A main camera of another scene gives no ray either.
        if (!camera || camera->ParentScene() != scene_.data() || x < 0 || y < 0)
            return false;
        ray = camera->ScreenPointToRay(uint(x), uint(y));
        return true;
    }

    // Copies the nearest hit into result_, so the pointer is not null even without a hit, and the
    // next Raycast call overwrites what it leads to.
    RaycastResult* OgreWorld::Raycast(const Ray& ray, unsigned layerMask)
    {
        const QList<RaycastResult*> all = RaycastAll(ray, std::numeric_limits<float>::infinity(), layerMask);
        result_ = all.isEmpty() ? RaycastResult() : *all.first();
        return &result_;
    }

    RaycastResult* OgreWorld::Raycast(int x, int y)
    {
        return Raycast(x, y, std::numeric_limits<float>::infinity());
    }

    RaycastResult* OgreWorld::Raycast(int x, int y, float maxDistance)
    {
        const QList<RaycastResult*> all = RaycastAll(x, y, maxDistance);
        result_ = all.isEmpty() ? RaycastResult() : *all.first();
        return &result_;
    }

    QList<RaycastResult*> OgreWorld::RaycastAll(int x, int y)
    {
        return RaycastAll(x, y, std::numeric_limits<float>::infinity());
    }

    QList<RaycastResult*> OgreWorld::RaycastAll(int x, int y, float maxDistance)
    {
        Ray ray;
        // The ray starts from the camera's world placement, so moved nodes have to be brought up
        // to date before PixelRay.
        UpdateNodes();
        if (!PixelRay(x, y, ray))
        {
            hits_.clear();
            hitPointers_.clear();
            return hitPointers_;
        }
        return RaycastAll(ray, maxDistance);
    }

    // Gives at most one hit per mesh, nearest first. The pointers lead into hits_, so they hold
    // only until the next ray query on this world, failed ones included. A mesh counts only if its
    // entity has a placeable whose selectionLayer shares a bit with layerMask: layer 4 passes mask
    // 6 but not mask 3.
    QList<RaycastResult*> OgreWorld::RaycastAll(const Ray& givenRay, float maxDistance, unsigned layerMask)
    {
        hits_.clear();
        hitPointers_.clear();
        const float length = givenRay.dir.Length();
        // The negated comparison refuses a NaN length along with zero. An infinite maxDistance is
        // allowed, since the overloads without a limit pass it.
        if (!scene_ || !givenRay.pos.IsFinite() || !givenRay.dir.IsFinite() || !(length > 0.f) || !std::isfinite(length) ||
            std::isnan(maxDistance) || maxDistance < 0.f)
            return hitPointers_;
        // With a unit direction the ray's parameter is the world distance and can be compared with
        // maxDistance.
        const Ray ray(givenRay.pos, givenRay.dir / length);
        UpdateNodes();
        const Ogre::Ray ogreRay(Ogre::Vector3(ray.pos.x, ray.pos.y, ray.pos.z),
                                Ogre::Vector3(ray.dir.x, ray.dir.y, ray.dir.z));
        struct Order
        {
            entity_id_t entity;
            component_id_t component;
        };
        QVector<Order> order;
        for (MeshBinding* binding : meshBindings_)
        {
            Ogre::Entity* ogreEntity = binding->OgreEntity();
            if (!ogreEntity || !ogreEntity->getParentSceneNode() || !ogreEntity->isVisible())
                continue;
            // The box pass: a mesh of millions of triangles costs this test
            // unless the ray comes near it.
            const std::pair<bool, Ogre::Real> boxHit = ogreRay.intersects(ogreEntity->getWorldBoundingBox(false));
            // A ray that starts inside the box gets distance 0, so the box distance is never
            // greater than that of a triangle in it, and a box beyond maxDistance rules out the
            // whole mesh.
            if (!boxHit.first || boxHit.second > maxDistance)
                continue;
            EC_Placeable* placeable = binding->Placeable();
            Entity* entity = binding->Component()->ParentEntity();
            if (!placeable || !entity || !(unsigned(placeable->selectionLayer.Get()) & layerMask))
                continue;
            RaycastResult hit;
            hit.entity = entity;
            const MeshTriangles* triangles = binding->Triangles();
            if (!triangles)
            {
                // Beyond the cap: the box is the mesh.
                hit.distance = boxHit.second;
                hit.pos = ray.GetPoint(hit.distance);
                // No surface is known here, so the normal points back along the ray, and submesh
                // and texture coordinates keep their defaults.
                hit.normal = -ray.dir;
            }
            else
            {
                // The ray is taken into mesh space once instead of every triangle into the world.
                // The direction must not be normalized there: on a node scaled by 2 it becomes 0.5
                // long, and a surface 10 away in the world, 5 in mesh space, still gives t = 10.
                const Ogre::Affine3 toLocal = binding->EntityNode()->_getFullTransform().inverse();
                const Ogre::Vector3 o = toLocal * ogreRay.getOrigin();
                const Ogre::Vector3 d = toLocal.linear() * ogreRay.getDirection();
                MeshTriangles::Hit local;
                if (!triangles->Intersect(float3(o.x, o.y, o.z), float3(d.x, d.y, d.z), local))
                    continue;
                // Affine maps keep the ray's parameter: t is the world distance.
                hit.distance = local.t;
                hit.pos = ray.GetPoint(local.t);
                // Normals need the inverse transpose of the mesh-to-world matrix to stay
                // perpendicular under uneven scale. toLocal is that inverse already, so only the
                // transpose is left to do.
                const Ogre::Matrix3 normalMatrix = toLocal.linear().transpose();
                const Ogre::Vector3 n =
                    (normalMatrix * Ogre::Vector3(local.normal.x, local.normal.y, local.normal.z)).normalisedCopy();
                hit.normal = float3(n.x, n.y, n.z);
                hit.submesh = unsigned(local.submesh);
                const float2 uv = triangles->UV(local);
                hit.u = uv.x;
                hit.v = uv.y;
            }
            // Tested again, as the box may begin within maxDistance while the surface inside it
            // lies beyond.
            if (hit.distance <= maxDistance)
            {
                hits_.append(hit);
                // Appended in step with hits_, so the same index means the same hit in both lists.
                order.append(Order{entity->Id(), binding->Component()->Id()});
            }
        }
        // Nearest first; equal distances in host order (entity id, then component id).
        QVector<int> index(hits_.size());
        // Indices are sorted rather than the hits themselves, because the keys for ties stand in
        // the parallel list.
        for (int k = 0; k < index.size(); ++k)
            index[k] = k;
        std::sort(index.begin(), index.end(), [&](int a, int b) {
            if (hits_[a].distance != hits_[b].distance)
                return hits_[a].distance < hits_[b].distance;
            if (order[a].entity != order[b].entity)
                return order[a].entity < order[b].entity;
            return order[a].component < order[b].component;
        });
        QList<RaycastResult> sorted;
        for (int k : index)
            sorted.append(hits_[k]);
        hits_ = sorted;
        // Addresses are taken only once hits_ has its final content. As the loop runs over a
        // non-const list, hits_ gets its own copy apart from sorted before the first address is
        // taken.
        for (RaycastResult& h : hits_)
            hitPointers_.append(&h);
        return hitPointers_;
    }

    // The answer is that of the last UpdateView. The pointer comparison rules out an entity of
    // another scene that happens to have the same id.
    bool OgreWorld::IsEntityVisible(Entity* entity) const
    {
        return entity && visible_.contains(entity->Id()) && scene_ && scene_->EntityById(entity->Id()).get() == entity;
    }

    QList<Entity*> OgreWorld::VisibleEntities() const
    {
        QList<Entity*> out;
        if (!scene_)
            return out;
        const Scene::EntityMap entities = scene_->Entities();
        for (const EntityPtr& entity : entities)
            if (visible_.contains(entity->Id()))
                out.append(entity.get());
        return out;
    }

    void OgreWorld::StartViewTracking(Entity* entity)
    {
        // Starts from the present state, so an entity already in view causes no signal until it
        // leaves. Tracking it a second time keeps the recorded state.
        if (entity && entity->ParentScene() == scene_.data() && !tracked_.contains(entity->Id()))
            tracked_[entity->Id()] = visible_.contains(entity->Id());
    }

    void OgreWorld::StopViewTracking(Entity* entity)
    {
        if (entity)
            tracked_.remove(entity->Id());
    }

    void OgreWorld::ForgetEntity(Entity* entity)
    {
        visible_.remove(entity->Id());
        tracked_.remove(entity->Id());
        // A later entity of the same id gets its own first failure logged.
        warnedEntities_.remove(entity->Id());
    }

    // Tests one box around all the entity's meshes, or the placeable's position as a point when no
    // mesh has a finite box. Without either, the entity is not in view. The common box can be in
    // view while each mesh in it is not, as with two meshes on either side of the camera's view.
    bool OgreWorld::InView(Ogre::Camera* camera, Entity* entity) const
    {
        AABB bounds;
        // Starts as an inverted, infinite box that the first Enclose replaces. If no mesh adds to
        // it, it stays non-finite, and that leads to the test by position.
        bounds.SetNegativeInfinity();
        for (const ComponentPtr& component : entity->Components())
            if (component->TypeId() == EC_Mesh::TypeIdStatic())
            {
                const AABB box = static_cast<EC_Mesh*>(component.get())->WorldAABB();
                if (box.IsFinite())
                    bounds.Enclose(box);
            }
        if (bounds.IsFinite())
            return camera->isVisible(Ogre::AxisAlignedBox(bounds.minPoint.x, bounds.minPoint.y, bounds.minPoint.z,
                                                          bounds.maxPoint.x, bounds.maxPoint.y, bounds.maxPoint.z));
        const boost::shared_ptr<EC_Placeable> placeable = entity->Component<EC_Placeable>();
        if (!placeable)
            return false;
        const float3 p = placeable->WorldPosition();
        return p.IsFinite() && camera->isVisible(Ogre::Vector3(p.x, p.y, p.z));
    }

    // The order matters: PreRender may still move things, the node graph is updated after it,
    // visibility is tested on the new placements, and the signals go out last, when visible_ is
    // complete.
    void OgreWorld::UpdateView()
    {
        for (ComponentBinding* b : std::vector<ComponentBinding*>(frameBindings_))
            Guarded(b->Component()->ParentEntity(), qPrintable(b->Component()->TypeName()), [=]() { b->PreRender(); });
        visible_.clear();
        UpdateNodes();
        EC_Camera* main = renderer_->MainCameraComponent();
        // Without a main camera in this scene visible_ stays empty, so tracked entities that were
        // in view get their leave signal.
        Ogre::Camera* camera = main && main->ParentScene() == scene_.data() ? main->OgreCamera() : nullptr;
        if (camera && scene_)
        {
            // Set before the tests below, because it shapes the camera's view volume. An unusable
            // value leaves the last one in place.
            const float aspect = main->AspectRatio();
            if (std::isfinite(aspect) && aspect > 0)
                camera->setAspectRatio(aspect);
            // A const snapshot: iterating the returned map as it is would
            // copy the whole map each frame.
            const Scene::EntityMap entities = scene_->Entities();
            for (const EntityPtr& entity : entities)
                if (InView(camera, entity.get()))
                    visible_.insert(entity->Id());
        }
        // Signals may change the tracked set: work on a copy, check each again.
        const QMap<entity_id_t, bool> tracked = tracked_;
        for (auto it = tracked.begin(); it != tracked.end(); ++it)
        {
            const bool now = visible_.contains(it.key());
            if (now == it.value() || !tracked_.contains(it.key()))
                continue;
            // Stored before the signal: writing it afterwards would bring back an entry that a
            // handler has just removed through StopViewTracking.
            tracked_[it.key()] = now;
            // Looked up for each signal, since a handler called earlier in this loop may have
            // removed the entity.
            const EntityPtr entity = scene_ ? scene_->EntityById(it.key()) : EntityPtr();
            if (!entity)
                continue;
            if (now)
                emit EntityEnterView(entity.get());
            else
                emit EntityLeaveView(entity.get());
        }
    }

    // Like the other debug shapes, the box lasts only until FrameRendered clears the lines, so one
    // that is to stay has to be drawn again each frame.
    void OgreWorld::DebugDrawOBB(const OBB& obb, const Color& colour, bool depthTest)
    {
        if (!obb.IsFinite())
            return;
        for (int i = 0; i < 12; ++i)
        {
            const LineSegment edge = obb.Edge(i);
            DebugDrawer(depthTest)->AddLine(edge.a, edge.b, colour);
        }
    }

    // Draws three circles, one in each plane of the world axes. vertices is the total for all
    // three: 48 gives 16 segments each, fewer than 12 give the minimum of 3, and the cap limits a
    // circle to a million.
    void OgreWorld::DebugDrawSphere(const float3& centre, float radius, int vertices, const Color& colour,
                                    bool depthTest)
    {
        if (!centre.IsFinite() || !std::isfinite(radius) || radius <= 0 || vertices <= 0)
            return;
        const int segments = std::max(3, std::min(vertices, 3000000) / 3);
        const float3 axes[3][2] = {{float3::unitX, float3::unitY}, {float3::unitY, float3::unitZ},
                                   {float3::unitZ, float3::unitX}};
        for (const auto& plane : axes)
            for (int i = 0; i < segments; ++i)
            {
                // Both angles come from the index and not from a running sum, so the last segment
                // ends at the full turn and closes the circle.
                const float a0 = 2 * pi * float(i) / float(segments), a1 = 2 * pi * float(i + 1) / float(segments);
                DebugDrawer(depthTest)->AddLine(centre + (plane[0] * std::cos(a0) + plane[1] * std::sin(a0)) * radius,
                                                centre + (plane[0] * std::cos(a1) + plane[1] * std::sin(a1)) * radius,
                                                colour);
            }
    }

    // Type 0 is drawn as a sphere, 1 as a cone and 2 as parallel lines; any other type draws
    // nothing. The directions are normalized, so a scale in the transform does not change the
    // range shown.
    void OgreWorld::DebugDrawLight(const float3x4& transform, int type, float range, float outerAngle,
                                   const Color& colour, bool depthTest)
    {
        if (!transform.IsFinite())
            return;
        const float3 pos = transform.TranslatePart();
        const float3 dir = transform.TransformDir(float3(0, 0, -1)).Normalized();
        const float3 side = transform.TransformDir(float3(1, 0, 0)).Normalized();
        const float3 up = transform.TransformDir(float3(0, 1, 0)).Normalized();
        if (!dir.IsFinite() || !side.IsFinite() || !up.IsFinite())
            return;
        DebugLines* lines = DebugDrawer(depthTest);
        if (type == 0)
            DebugDrawSphere(pos, range, 48, colour, depthTest);
        else if (type == 1)
        {
            if (!std::isfinite(range) || range <= 0 || !std::isfinite(outerAngle))
                return;
            // outerAngle is the full opening angle, so half of it goes into the tangent: range 10
            // and 90 degrees give 10 * tan(45) = 10. The clamp stops short of 180, where the
            // tangent has no finite value.
            const float radius = range * std::tan(DegToRad(std::min(std::max(outerAngle, 0.f), 179.f)) / 2);
            const int n = 16;
            for (int i = 0; i < n; ++i)
            {
                const float a0 = 2 * pi * float(i) / n, a1 = 2 * pi * float(i + 1) / n;
                const float3 p0 = pos + dir * range + (side * std::cos(a0) + up * std::sin(a0)) * radius;
                const float3 p1 = pos + dir * range + (side * std::cos(a1) + up * std::sin(a1)) * radius;
                lines->AddLine(p0, p1, colour);
                // Of the 16 steps round the rim, 0, 4, 8 and 12 also get a line from the tip, a
                // quarter turn apart.
                if (i % 4 == 0)
                    lines->AddLine(pos, p0, colour);
            }
        }
        else if (type == 2)
        {
            // Here the range is only the length drawn, so an unusable one is replaced by 1 instead
            // of dropping the shape as the cone does.
            const float length = std::isfinite(range) && range > 0 ? range : 1.f;
            const float3 offsets[5] = {float3(), side * 0.5f, side * -0.5f, up * 0.5f, up * -0.5f};
            for (const float3& o : offsets)
                lines->AddLine(pos + o, pos + o + dir * length, colour);
        }
    }

    // Has to run after the frame is drawn and before lines for the next one are added: earlier,
    // this frame's lines would be lost; later, the new ones would.
    void OgreWorld::FrameRendered()
    {
        debugLines_->Clear();
        debugLinesOverlay_->Clear();
    }
}
