// The host module "OpenAssetImport": the place model-file conversion hooks into.
#pragma once

#include "AssetFwd.h"
#include "IModule.h"

/// Listens to AssetAPI::AssetCreated. It converts nothing itself: a plug-in
/// that converts model files disconnects this module's OnAssetCreated from
/// AssetCreated and takes the work over.
class OpenAssetImport : public IModule
{
    Q_OBJECT
public:
    OpenAssetImport();
    ~OpenAssetImport() override;

    /// Assets seen since start-up (for diagnostics).
    int AssetsSeen() const { return assetsSeen_; }

public slots:
    void OnAssetCreated(AssetPtr asset);

private:
    int assetsSeen_ = 0;
};
