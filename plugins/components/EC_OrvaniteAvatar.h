// EC_OrvaniteAvatar (500): an avatar built from an appearance description
// (".orvaniteavatar": a JSON file naming a model and its animation files) or
// from a model file (".dae", ".fbx"), imported with the model import plug-in
// into EC_Placeable, EC_Mesh and EC_AnimationController on its entity.
#pragma once

#include "AssetFwd.h"
#include "IComponent.h"
#include "ImportInfo.h"
#include "MathTypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <vector>

class AssetRefListener;
class IAssetTransfer;
class OrvaniteAssimpPlugin;
class OrvaniteOpenAssetImporter;

/// The suffix of an appearance description.
extern const QString ORVANITEAVATAR_SUFFIX;
/// The model file suffixes taken as an appearance, in this order.
extern const QStringList ORVANITEAVATAR_SUFFIXES;

/// One animation entry of a description: the clip's name and its file as written.
struct AnimationData
{
    QString name;
    QString src;
};

/// The state of one build.
struct OrvaniteAvatarData
{
    /// The appearance when it is a model file (null for a description).
    AssetPtr appearanceAsset;
    AssetPtr meshAsset;
    AssetPtr skeletonAsset;
    void Reset();
};

/// One appearance description as read.
struct OrvaniteAvatarJsonData
{
    QString name;
    /// The clip name of the entry whose "src" is the geometry itself.
    QString geometryAnimationName;
    QString geometry;
    AssetPtr geometryAsset;
    int framerate = 0;
    float3 pos = float3::zero;
    float3 rot = float3::zero;
    float3 scale = float3::one;
    QList<AnimationData> animations;
    /// Clip name to loaded animation file (in ascending name order).
    QMap<QString, AssetPtr> animationAssets;
    /// True once a description was read.
    bool loaded = false;

    void Reset();

    /// Descriptions larger than this are refused.
    static const int MaxBytes = 1024 * 1024;
    /// More animation entries than this are refused.
    static const int MaxAnimations = 64;
    /// Longer "name", "geometry", "src" or clip names are refused.
    static const int MaxTextLength = 4096;

    /// Reads a description. Refused (false, the reason in *error, this at its
    /// reset values): not JSON, not an object at the top level, larger than
    /// MaxBytes, "name", "geometry", an entry's "name" or "src" not a string
    /// or longer than MaxTextLength, "framerate" not an integer, "transform"
    /// not an object, "animations" not an array of objects or longer than
    /// MaxAnimations. A "pos", "rot" or "scale" that is not an array of three
    /// numbers (or strings holding numbers) takes its default. *noAnimations
    /// tells that "animations" was absent.
    bool Read(const QByteArray& bytes, QString* error, bool* noAnimations = nullptr);
};

class EC_OrvaniteAvatar : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_OrvaniteAvatar, 500)
public:
    explicit EC_OrvaniteAvatar(Scene* scene);
    ~EC_OrvaniteAvatar() override;

    /// Always requested as "Binary", whatever type the reference names.
    Attribute<AssetReference> appearanceRef;

    void AttributesChanged() override;

    /// The generated mesh and skeleton references of a model reference: from
    /// its storage-relative form ("host/a/body.dae" for http://host/a/body.dae),
    /// or the whole reference when that is empty, up to its last ".":
    /// "generated://host/a/body.mesh" and "generated://host/a/body.skeleton".
    static QString GeneratedRef(const QString& modelRef, const QString& suffix);
    /// Whether a reference names a description or a model file (letter case ignored).
    static bool IsSupportedRef(const QString& ref);

signals:
    /// Emitted once per successful build, after the host components are filled.
    void AvatarReady();

private slots:
    void OnAvatarAppearanceLoaded(AssetPtr asset);
    void OnAvatarAppearanceFailed(IAssetTransfer* transfer, QString reason);
    void OnImportCompleted(OrvaniteOpenAssetImporter* importer, bool success, const ImportInfo& colladaInfo);
    void OnTransferSucceeded(AssetPtr asset);
    void OnTransferFailed(IAssetTransfer* transfer, QString reason);

private:
    /// The first OrvaniteAssimpPlugin of the host's modules; null when none.
    OrvaniteAssimpPlugin* ImportModule() const;
    void BuildFromModelFile(const AssetPtr& asset, const QString& ref);
    void BuildFromDescription(const AssetPtr& asset, const QString& ref);
    /// Requests one file of the description (once per resolved reference).
    void LoadAvatarAsset(const QString& ref);
    /// One file of the description is done (sender is its transfer).
    void FileDone(IAssetTransfer* transfer, const AssetPtr& asset);
    /// Every file of the description is in: the import.
    void AssetsLoaded();
    void Complete(const ImportInfo& info);
    /// A new importer, asynchronous and under the "avatar deadline" setting
    /// (section "modelimport"), runs import(); a refusal (false) or an engine
    /// exception logs one error naming ref and drops the importer.
    void StartImport(const QString& ref, const std::function<bool()>& import);
    /// A failed import's generated assets hold nothing to reuse: forgotten.
    void ForgetGenerated();
    /// Drops the importer: disconnected, deleted at once or (inside its own signal) later.
    void DropImporter(bool later);
    /// Forgets the description's outstanding requests.
    void DropTransfers();
    /// The bytes of a loaded file: the asset itself when it is raw data,
    /// else a copy read from its disk source (kept in holder); false when neither.
    static bool RawBytes(const AssetPtr& asset, AssetPtr& holder, const std::vector<u8>*& bytes);

    boost::shared_ptr<AssetRefListener> appearanceListener;
    OrvaniteAvatarData data;
    OrvaniteAvatarJsonData jsonData;
    OrvaniteOpenAssetImporter* importer = nullptr;
    qint32 pendingTransfers = 0;

    /// The description being built and the resolved references of its files.
    QString descriptionRef_;
    QString geometryRef_;
    QList<QString> animationRefs_;  // per entry of jsonData.animations
    /// The outstanding requests of the current description, by transfer.
    QMap<IAssetTransfer*, AssetTransferPtr> transfers_;
    QStringList requested_;
    /// Inside a call of the importer (its signal may come from there).
    int inImporter_ = 0;
};
