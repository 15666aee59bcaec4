/*
 * Converts the host's model-file meshes with one importer per request. OnAssetCreated sees each
 * newly created asset and subscribes to the conversion signal of those that are Assimp meshes. A
 * request then starts an asynchronous importer, and its ImportDone leads to
 * OnAssimpImportCompleted, which names the submesh materials, reports to the mesh asset and
 * disposes of the importer. The cache of import information stands apart from this path: the
 * conversions here neither read nor fill it, callers do so through the public slots.
 */
#include "OrvaniteAssimpPlugin.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "OrvaniteOpenAssetImporter.h"

#include <OgreResourceGroupManager.h>
#include <OgreSubMesh.h>

OrvaniteAssimpPlugin::OrvaniteAssimpPlugin() : IModule("OrvaniteAssimpPlugin")
{
    // Qt must know the type by name before a queued connection can carry an ImportInfo as an
    // argument.
    qRegisterMetaType<ImportInfo>("ImportInfo");
}

OrvaniteAssimpPlugin::~OrvaniteAssimpPlugin() = default;

void OrvaniteAssimpPlugin::Load()
{
    connect(framework_->Asset(), SIGNAL(AssetCreated(AssetPtr)), this, SLOT(OnAssetCreated(AssetPtr)),
            Qt::UniqueConnection);
}

void OrvaniteAssimpPlugin::Initialize()
{
    // The host's own module no longer sees new mesh assets: the conversions are ours.
    if (IModule* hostImport = framework_->ModuleByName("OpenAssetImport"))
        disconnect(framework_->Asset(), SIGNAL(AssetCreated(AssetPtr)), hostImport, SLOT(OnAssetCreated(AssetPtr)));
}

bool OrvaniteAssimpPlugin::HasImportInformation(QString assetRef) const
{
    return cache_.contains(assetRef);
}

ImportInfo OrvaniteAssimpPlugin::ImportInformation(QString assetRef) const
{
    // An unknown reference yields a default-constructed ImportInfo, so a caller tells "none
    // stored" from "stored but empty" through HasImportInformation.
    return cache_.value(assetRef);
}

void OrvaniteAssimpPlugin::AddImportInformation(QString assetRef, ImportInfo importInformation)
{
    if (!cache_.contains(assetRef))
        cache_.insert(assetRef, importInformation);
}

void OrvaniteAssimpPlugin::OnAssetCreated(AssetPtr asset)
{
    if (!asset || asset->Type() != "OgreMesh")
        return;
    OgreMeshAsset* mesh = dynamic_cast<OgreMeshAsset*>(asset.get());
    if (!mesh || !mesh->IsAssimpFileType())
        return;
    connect(mesh, SIGNAL(ExternalConversionRequested(OgreMeshAsset*, const u8*, size_t)), this,
            SLOT(OnAssimpMeshConversionRequest(OgreMeshAsset*, const u8*, size_t)), Qt::UniqueConnection);
}

void OrvaniteAssimpPlugin::OnAssimpMeshConversionRequest(OgreMeshAsset* asset, const u8* data, size_t len)
{
    if (!asset)
        return;
    // The host's shared pointer to this same asset.
    AssetPtr meshAsset = asset->shared_from_this();
    OrvaniteOpenAssetImporter* importer = new OrvaniteOpenAssetImporter(framework_->Asset());
    // The library's read goes on while the client runs.
    importer->SetAsynchronous(true);
    // Connected before Import, because Import can emit ImportDone before it returns, for instance
    // when it refuses its input; a later connection would miss that and the importer would never
    // be released.
    connect(importer, &OrvaniteOpenAssetImporter::ImportDone, this, &OrvaniteAssimpPlugin::OnAssimpImportCompleted);
    importer->Import(data, len, asset->Name(), asset->DiskSource(), meshAsset, AssetPtr());
}

void OrvaniteAssimpPlugin::OnAssimpImportCompleted(OrvaniteOpenAssetImporter* importer, bool success, ImportInfo info)
{
    if (!importer)
        return;
    OgreMeshAsset* mesh = dynamic_cast<OgreMeshAsset*>(importer->meshAsset.get());
    if (mesh)
    {
        if (success && mesh->ogreMesh)
        {
            const size_t numSubMeshes = mesh->ogreMesh->getNumSubMeshes();
            for (size_t i = 0; i < numSubMeshes; ++i)
            {
                auto entry = info.materials.constFind(uint(i));
                // The materials are keyed by submesh index. A submesh without an entry, or whose
                // material is not loaded in the engine, keeps the material name it has.
                if (entry == info.materials.constEnd())
                    continue;
                auto material = framework_->Asset()->FindAsset<OgreMaterialAsset>(*entry);
                if (!material || !material->ogreMaterial)
                    continue;
                LogDebug(logPrefix_ + QString("Applying material to submesh %1 assetRef=%2 ogreName=%3")
                                          .arg(i)
                                          .arg(material->Name(), QString::fromStdString(material->ogreMaterial->getName())));
                mesh->ogreMesh->getSubMesh(i)->setMaterialName(material->ogreMaterial->getName(),
                                                               Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
            }
        }
        // Reported after the loop, so the asset hears of success with its material names already
        // in place.
        mesh->OnAssimpConversionDone(success, success ? QString() : importer->LastError());
    }
    // Deferred, since this slot runs inside the importer's own emit and the importer still touches
    // its members after the signal returns.
    importer->deleteLater();
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* framework)
{
    Framework::instance = framework;
    framework->RegisterModule(new OrvaniteAssimpPlugin());
}
