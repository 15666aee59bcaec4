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
#include "Framework.h"
#include "IComponentFactory.h"
#include "InputAPI.h"
#include "SceneAPI.h"

#include <QTimer>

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
        // Once every module is initialized: the engine is ready for resources.
        if (renderer_->OgreRoot())
        {
            const RendererWeakPtr weak = renderer_;
            QTimer::singleShot(0, this, [weak]() {
                if (const RendererPtr renderer = weak.lock())
                    emit renderer->DeviceCreated();
            });
        }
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
