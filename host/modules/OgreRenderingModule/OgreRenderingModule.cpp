#include "OgreRenderingModule.h"
#include "Renderer.h"

#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "OgreSkeletonAsset.h"
#include "TextureAsset.h"

#include "AssetAPI.h"
#include "Framework.h"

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
                new GenericAssetFactory<OgreSkeletonAsset>("OgreSkeleton", OgreSkeletonAsset::Extensions())));
            assets->RegisterAssetTypeFactory(
                AssetTypeFactoryPtr(new GenericAssetFactory<TextureAsset>("Texture", TextureAsset::Extensions())));
        }
    }

    OgreRenderingModule::~OgreRenderingModule()
    {
        // Engine resources go before the engine does (the asset service outlives the module).
        if (framework_ && framework_->Asset())
            for (const AssetPtr& asset : framework_->Asset()->Assets())
                if (dynamic_cast<OgreMeshAsset*>(asset.get()) || dynamic_cast<OgreMaterialAsset*>(asset.get()) ||
                    dynamic_cast<OgreSkeletonAsset*>(asset.get()) || dynamic_cast<TextureAsset*>(asset.get()))
                    asset->Unload();
        renderer_.reset();
    }
}

/// The host loads this library by name at start-up (run()); a second load,
/// e.g. from a start-up configuration, adds nothing.
DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    if (!fw->GetModule<OgreRenderer::OgreRenderingModule>())
        fw->RegisterModule(new OgreRenderer::OgreRenderingModule(fw));
}
