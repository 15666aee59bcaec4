// The model import plug-in's module: converts the host's model-file mesh
// assets with one importer each and keeps import information per model.
#pragma once

#include "AssetFwd.h"
#include "IModule.h"
#include "ImportInfo.h"

#include <QHash>
#include <QString>

#include <cstddef>

class OgreMeshAsset;
class OrvaniteOpenAssetImporter;
typedef unsigned char u8;

class OrvaniteAssimpPlugin : public IModule
{
    Q_OBJECT
public:
    OrvaniteAssimpPlugin();
    ~OrvaniteAssimpPlugin() override;

    void Load() override;
    void Initialize() override;

public slots:
    bool HasImportInformation(QString assetRef) const;
    ImportInfo ImportInformation(QString assetRef) const;
    /// Stores the entry only when none exists for assetRef (the first one wins).
    void AddImportInformation(QString assetRef, ImportInfo importInformation);

private slots:
    void OnAssetCreated(AssetPtr asset);
    void OnAssimpMeshConversionRequest(OgreMeshAsset* asset, const u8* data, size_t len);
    void OnAssimpImportCompleted(OrvaniteOpenAssetImporter* importer, bool success, ImportInfo info);

private:
    QHash<QString, ImportInfo> cache_;
    const QString logPrefix_ = "[OrvaniteAssimpPlugin]: ";
};
