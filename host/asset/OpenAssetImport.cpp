/*
 * The registrar's callback creates the module, hands it to the framework and, if there is an asset
 * API, connects AssetCreated to the slot, which counts non-null assets.
 */
#include "OpenAssetImport.h"

#include "AssetAPI.h"
#include "Framework.h"

static HostServiceRegistrar openAssetImportRegistrar(210, [](Framework* fw) {
    OpenAssetImport* module = new OpenAssetImport();
    fw->RegisterModule(module);
    if (fw->Asset())
        QObject::connect(fw->Asset(), SIGNAL(AssetCreated(AssetPtr)), module, SLOT(OnAssetCreated(AssetPtr)));
});

OpenAssetImport::OpenAssetImport() : IModule(QStringLiteral("OpenAssetImport"))
{
}

OpenAssetImport::~OpenAssetImport() = default;

void OpenAssetImport::OnAssetCreated(AssetPtr asset)
{
    if (asset)
        ++assetsSeen_;
}
