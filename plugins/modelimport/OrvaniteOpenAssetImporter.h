// Converts one model file into the host's Ogre assets with the Open Asset
// Import Library: import information, pre-load dependencies, submeshes,
// texture requests and one ImportDone per import.
#pragma once

#include "AssetFwd.h"
#include "ImportInfo.h"

#include <OgreAxisAlignedBox.h>
#include <OgreMaterial.h>
#include <OgreMesh.h>
#include <OgreSkeleton.h>

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

struct aiMesh;
struct aiMaterial;
struct aiNode;
struct aiScene;
class AssetAPI;
class Framework;
class IAssetTransfer;
namespace Ogre { class SubMesh; }
typedef unsigned char u8;

class OrvaniteOpenAssetImporter : public QObject
{
    Q_OBJECT
public:
    /// A texture that must go into one texture unit of one material.
    struct TextureReceiver
    {
        QString textureRef;
        QString materialName;
        QString textureUnitName;
        bool Matches(const TextureReceiver& other) const
        {
            return Matches(other.textureRef, other.materialName, other.textureUnitName);
        }
        bool Matches(const QString& ref, const QString& material, const QString& unit) const
        {
            return textureRef == ref && materialName == material && textureUnitName == unit;
        }
    };

    /// The input of an import that waits for its pre-load dependencies.
    struct WaitingImportData
    {
        std::vector<u8> data;
        QString assetRef;
        QString diskSource;
    };

    explicit OrvaniteOpenAssetImporter(AssetAPI* assetApi);
    ~OrvaniteOpenAssetImporter() override;

    /// Imports the model bytes into meshAsset (an OgreMeshAsset). False when
    /// the import has failed (ImportDone(false) came already); true when
    /// ImportDone(true) came already or comes later. Never throws.
    bool Import(const u8* data, size_t numBytes, const QString& assetRef, const QString& diskSource, AssetPtr meshAsset,
                AssetPtr skeletonAsset);

    /// The error text of the last failure (the library's for a refused model).
    QString LastError() const { return lastError_; }

    bool LoadTexture(const QString& textureRef, const QString& materialName, const QString& textureUnitName);
    void SetTexture(AssetPtr textureAsset, const QString& materialName, const QString& textureUnitName);
    void RemoveTextureReceiver(const TextureReceiver& receiver);
    void RemoveTextureReceivers(const QString& textureRef);
    uint NumPendingMaterialTextures(const QString& materialName) const;
    void CheckCompletion();
    void EmitFailure(const QString& error);
    void Reset();

    // Pre-load dependencies
    uint ResolveAndRequestDependencies(const u8* data, size_t numBytes, const QString& assetRef, const QString& diskSource);
    void ResolveAndRequestObjDependencies(const u8* data, size_t numBytes, const QString& assetRef, const QString& diskSource);
    /// The material library names of an OBJ model's bytes (needs no asset
    /// system): the rest of each line that, trimmed, starts with "mtllib "
    /// among the first ObjScanLines lines, in order.
    static QStringList ObjMaterialLibraries(const u8* data, size_t numBytes);
    static const int ObjScanLines = 500;
    QString ResolveDependency(const QString& parentRef, const QString& parentDiskSource, const QString& dependency) const;
    uint NumPendingPreLoadDependencies() const { return uint(pendingPreLoad_.size()); }
    uint RemovePreLoadDependency(const QString& ref);

    /// Reads the header and the system's extras of a COLLADA model.
    void InitImportInfo(const QString& assetRef, const QString& diskSource);
    const ImportInfo& Info() const { return info_; }
    const QList<AnimationInfo>& AnimationClips() const { return clips_; }

    /// The material asset reference of a library material used by a model
    /// whose mesh asset is meshAssetRef; materialIndex names an unnamed one.
    static QString MaterialAssetName(const QString& meshAssetRef, const QString& materialName, uint materialIndex);

    /// The library's post-processing steps of a read: with a skeleton asset the
    /// node tree stays, without one the node transforms go into the vertices.
    static unsigned int ImportSteps(bool withSkeleton);

    /// The prefix of every log line of the importer.
    static const QString LogPrefix;

    AssetPtr meshAsset;
    AssetPtr skeletonAsset;

signals:
    void ImportDone(OrvaniteOpenAssetImporter* importer, bool success, const ImportInfo& info);

private slots:
    void OnTextureLoaded(AssetPtr asset);
    void OnTextureLoadFailed(IAssetTransfer* assetTransfer, QString reason);
    void OnPreLoadDependencyLoaded(AssetPtr asset);
    void OnPreLoadDependencyFailed(IAssetTransfer* assetTransfer, QString reason);

private:
    bool ImportInner(const u8* data, size_t numBytes, const QString& assetRef, const QString& diskSource,
                     AssetPtr meshAssetIn, AssetPtr skeletonAssetIn);
    void CreateSubmeshesFromNode(const aiScene* scene, const aiNode* node, const QString& diskSource,
                                 const QString& meshAssetRef, Ogre::MeshPtr mesh, const QString& assetRef);
    bool CreateVertexData(const aiMesh* mesh, Ogre::SubMesh* submesh, Ogre::AxisAlignedBox& bounds);
    Ogre::MaterialPtr CreateMaterial(const QString& name, const aiMaterial* material, const QString& diskSource,
                                     const QString& assetRef);
    Ogre::MaterialPtr CreateVertexColorMaterial(const QString& name);
    void RemoveCreatedMesh();

    AssetAPI* assetApi_;
    Framework* framework_;
    bool debug_;
    const aiScene* scene_ = nullptr;
    Ogre::SkeletonPtr skeleton_;
    bool meshBuilt_ = false;
    bool doneEmitted_ = false;
    QList<TextureReceiver> textureReceivers_;
    QList<QString> pendingPreLoad_;
    bool dependenciesRequested_ = false;
    WaitingImportData waiting_;
    ImportInfo info_;
    QList<AnimationInfo> clips_;
    QMap<QString, const aiNode*> nodesByName_;
    QMap<QString, int> bonesByName_;
    uint submeshCounter_ = 0;
    uint boneHandle_ = 0;
    /// The engine mesh this import made itself (removed again when the import fails).
    std::string createdMeshName_;
    QString lastError_;
};
