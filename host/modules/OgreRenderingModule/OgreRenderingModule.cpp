/*
 * Ties the engine to the host's services: registers the engine-backed asset types and the
 * animation component, and has the renderer make and remove worlds as scenes come and go. The
 * constructor does this, Initialize hooks the context menu and defers the renderer's DeviceCreated
 * signal, and the destructor unloads assets and worlds before it gives up the renderer. The menu's
 * Locate entry leads to LocateEntity, which moves the main camera unless IsAvatarCamera finds that
 * it belongs to an avatar. The exported entry function registers the module if it is not there
 * yet.
 */
#include "OgreRenderingModule.h"
#include "EC_AnimationController.h"
#include "Renderer.h"
#include "SceneInteract.h"

#include "OgreMaterialAsset.h"
#include "OgreParticleAsset.h"
#include "OgreMeshAsset.h"
#include "OgreSkeletonAsset.h"
#include "TextureAsset.h"

#include "AssetAPI.h"
#include "EC_Avatar.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "UiAPI.h"
#include "Framework.h"
#include "IComponentFactory.h"
#include "InputAPI.h"
#include "SceneAPI.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace OgreRenderer
{
    OgreRenderingModule::OgreRenderingModule(Framework* framework)
        : IModule("OgreRenderingModule")
        , renderer_(new Renderer(framework))
        , framework_(framework)
    {
        // The engine-backed asset types, in every process (they fail with a
        // reason where the engine cannot make them).
        if (AssetAPI* assets = framework->Asset())
        {
            assets->RegisterAssetTypeFactory(AssetTypeFactoryPtr(
                new GenericAssetFactory<OgreMeshAsset>("OgreMesh", OgreMeshAsset::Extensions())));
            assets->RegisterAssetTypeFactory(AssetTypeFactoryPtr(
                new GenericAssetFactory<OgreMaterialAsset>("OgreMaterial", OgreMaterialAsset::Extensions())));
            assets->RegisterAssetTypeFactory(AssetTypeFactoryPtr(
                new GenericAssetFactory<OgreParticleAsset>("OgreParticle", OgreParticleAsset::Extensions())));
            assets->RegisterAssetTypeFactory(AssetTypeFactoryPtr(
                new GenericAssetFactory<OgreSkeletonAsset>("OgreSkeleton", OgreSkeletonAsset::Extensions())));
            assets->RegisterAssetTypeFactory(
                AssetTypeFactoryPtr(new GenericAssetFactory<TextureAsset>("Texture", TextureAsset::Extensions())));
        }
        // A world for every view-enabled scene, from now on and those there already.
        if (SceneAPI* scenes = framework->Scene())
        {
            // Skeletal animation of a mesh (nothing to play in a headless process).
            scenes->RegisterComponentFactory(
                ComponentFactoryPtr(new GenericComponentFactory<EC_AnimationController>()));
            // The handlers below capture a raw pointer, so they do not extend the renderer's life;
            // with the module as their context, they are disconnected when it is destroyed.
            Renderer* renderer = renderer_.get();
            connect(scenes, &SceneAPI::SceneAdded, this,
                    [scenes, renderer](const QString& name) { renderer->CreateWorld(scenes->GetScene(name).get()); });
            connect(scenes, &SceneAPI::SceneAboutToBeRemoved, this,
                    [renderer](Scene* scene, AttributeChange::Type) { renderer->RemoveWorld(scene); });
            for (const ScenePtr& scene : scenes->Scenes())
                renderer->CreateWorld(scene.get());
        }
    }

    void OgreRenderingModule::Initialize()
    {
        // The unique connection keeps a repeated Initialize from adding the menu entry twice.
        if (framework_ && framework_->Ui())
            connect(framework_->Ui(), &UiAPI::ContextMenuAboutToOpen, this,
                    &OgreRenderingModule::OnContextMenuAboutToOpen, Qt::UniqueConnection);
        // Once every module is initialized: the engine is ready for resources.
        if (renderer_->OgreRoot())
        {
            const RendererWeakPtr weak = renderer_;
            // A zero timer fires once control is back in the event loop. The weak pointer lets the
            // renderer go before then, in which case nothing is emitted.
            QTimer::singleShot(0, this, [weak]() {
                if (const RendererPtr renderer = weak.lock())
                    emit renderer->DeviceCreated();
            });
        }
    }

    void OgreRenderingModule::OnContextMenuAboutToOpen(QMenu* menu, QList<QObject*> targets)
    {
        // Locate frames one thing, so a selection of several targets gets no entry.
        if (!menu || targets.size() != 1)
            return;
        auto* entity = qobject_cast<Entity*>(targets.first());
        if (!entity)
            return;
        // The menu can outlive the entity, so the action holds it weakly and does nothing once it
        // has gone.
        const EntityWeakPtr weak = entity->shared_from_this();
        QAction* locate = menu->addAction(tr("Locate"));
        locate->setObjectName("OgreRenderingLocate");
        connect(locate, &QAction::triggered, this, [this, weak]() {
            if (const EntityPtr e = weak.lock())
                LocateEntity(e.get());
        });
    }

    // Walks from the camera up through its placeable parents. An avatar component or a name
    // containing "avatar" in any case, on the camera or an ancestor, is enough; a null camera
    // gives false.
    bool OgreRenderingModule::IsAvatarCamera(Entity* camera)
    {
        // The parent chain is bounded: a cycle ends where it started.
        QSet<Entity*> seen;
        for (Entity* e = camera; e && !seen.contains(e);)
        {
            seen.insert(e);
            if (e->Component<EC_Avatar>() || e->Name().contains("Avatar", Qt::CaseInsensitive))
                return true;
            const auto placeable = e->Component<EC_Placeable>();
            const EntityPtr parent = placeable ? placeable->ParentPlaceableEntity() : EntityPtr();
            e = parent.get();
        }
        return false;
    }

    // Turns the main camera towards the entity and places it at a distance that fits the entity's
    // bounding sphere. Each false return comes before the transform is set, so a refusal leaves
    // the camera where it was.
    bool OgreRenderingModule::LocateEntity(Entity* entity)
    {
        Entity* camera = renderer_ ? renderer_->MainCamera() : nullptr;
        const auto cameraPlaceable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        if (!entity || !cameraPlaceable || IsAvatarCamera(camera))
            return false;
        AABB bounds;
        // Starts as an inverted, empty box, so the first mesh box enclosed defines it; if none is,
        // the test below fails and the placeable's position is used.
        bounds.SetNegativeInfinity();
        for (const auto& mesh : entity->ComponentsOfType<EC_Mesh>())
        {
            const AABB box = mesh->WorldAABB();
            // An empty box has its minimum above its maximum and must not stretch the bounds.
            if (box.IsFinite() && box.minPoint.x <= box.maxPoint.x)
                bounds.Enclose(box);
        }
        float3 centre;
        float radius = 1.f;
        if (bounds.IsFinite() && bounds.minPoint.x <= bounds.maxPoint.x)
        {
            centre = bounds.CenterPoint();
            // Half the box's diagonal is the radius of the sphere around it; the floor keeps the
            // camera from ending up inside tiny objects. A 2 x 2 x 2 box gives about 1.73.
            radius = std::max(bounds.HalfSize().Length(), 0.5f);
        }
        else if (const auto placeable = entity->Component<EC_Placeable>())
            centre = placeable->WorldPosition();
        else
            return false;
        const auto cameraComponent = camera->Component<EC_Camera>();
        const float fov = cameraComponent ? cameraComponent->verticalFov.Get() : 45.f;
        // A non-finite angle becomes 45 degrees and the rest is held to 1 to 179, so the sine
        // below stays above zero.
        const float halfFov = DegToRad(std::min(std::max(std::isfinite(fov) ? fov : 45.f, 1.f), 179.f)) / 2;
        // Sine, not tangent, because the edge of the view must touch the sphere rather than cut
        // it: radius 1.73 at 45 degrees gives 1.73 / 0.383, about 4.5.
        const float distance = radius / std::sin(halfFov);

        const float3x4 world = cameraPlaceable->LocalToWorld();
        float3 direction = centre - world.TranslatePart();
        // A camera already at the centre has no direction to normalise, so it keeps its own
        // forward axis, -Z.
        if (direction.LengthSq() < 1e-8f)
            direction = world.TransformDir(float3(0, 0, -1));
        direction.Normalize();
        // Looking almost straight up or down, Y is nearly parallel to the view and cannot fix the
        // roll, so Z stands in.
        const float3 up = std::fabs(direction.Dot(float3::unitY)) > 0.999f ? float3::unitZ : float3::unitY;
        const float3x3 rotation = float3x3::LookAt(float3(0, 0, -1), direction, float3::unitY, up);
        // Backing off along the line of sight keeps the camera on the side it came from.
        const float3 position = centre - direction * distance;
        if (!position.IsFinite() || !rotation.IsFinite())
            return false;
        cameraPlaceable->SetWorldTransform(float3x4::FromTRS(position, rotation, cameraPlaceable->WorldScale()));
        return true;
    }

    OgreRenderingModule::~OgreRenderingModule()
    {
        // Engine resources go before the engine does (the asset service outlives the module).
        if (framework_ && framework_->Asset())
            for (const AssetPtr& asset : framework_->Asset()->Assets())
                if (dynamic_cast<OgreMeshAsset*>(asset.get()) || dynamic_cast<OgreMaterialAsset*>(asset.get()) ||
                    dynamic_cast<OgreSkeletonAsset*>(asset.get()) || dynamic_cast<TextureAsset*>(asset.get()) ||
                    dynamic_cast<OgreParticleAsset*>(asset.get()))
                    asset->Unload();
        // Worlds are removed while the renderer still exists, since RemoveWorld is called on it.
        if (framework_ && framework_->Scene())
            for (const ScenePtr& scene : framework_->Scene()->Scenes())
                renderer_->RemoveWorld(scene.get());
        renderer_.reset();
    }
}

/// The host loads this library by name at start-up (run()); a second load,
/// e.g. from a start-up configuration, adds nothing.
DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    if (!fw->GetModule<OgreRenderer::OgreRenderingModule>())
    {
        fw->RegisterModule(new OgreRenderer::OgreRenderingModule(fw));
        // The ray under the mouse, where there is a user interface.
        if (!fw->IsHeadless() && fw->Input() && !fw->GetModule<OgreRenderer::SceneInteract>())
            fw->RegisterModule(new OgreRenderer::SceneInteract(fw));
    }
}
