// Converts one model file into the host's Ogre assets with the Open Asset
// Import Library: import information, pre-load dependencies, skeleton and
// animation clips, submeshes, materials, texture requests and one ImportDone
// per import.
#pragma once

#include "AssetFwd.h"
#include "ImportInfo.h"
#include "ImporterChild.h"
#include "kNet/Clock.h"

#include <OgreAxisAlignedBox.h>
#include <OgreMaterial.h>
#include <OgreMesh.h>
#include <OgreSkeleton.h>
#include <OgreTextureUnitState.h>

#include <assimp/material.h>

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct aiAnimation;
struct aiBone;
struct aiMesh;
struct aiMaterial;
struct aiNode;
struct aiScene;
class AssetAPI;
class Framework;
class IAssetTransfer;
namespace Assimp { class Importer; }
namespace Ogre { class SubMesh; }
typedef unsigned char u8;

/// One animation file for ImportWithExternalAnimations. The bytes belong to
/// the caller and stay valid during the call.
struct AnimationAssetData
{
    const u8* data = nullptr;
    size_t size = 0;
    QString ref;         ///< the file's asset reference (log lines)
    QString diskSource;  ///< a local copy, read when memory fails; its suffix names the format
    QString name;        ///< the name of the file's animation
};

// Colours and the library's texture enumerations, for materials and their debug lines.
/// Each channel (alpha included) into [floor, ceil]; floor must not exceed ceil.
void ClampOgreColor(Ogre::ColourValue& colour, float floor, float ceil);
/// The debug line of one colour of a material ("  - Ambient    1.0000 ...").
QString DumpColorText(const QString& name, const Ogre::ColourValue& colour);
void DumpColor(const QString& name, const Ogre::ColourValue& colour);
QString AssimpTextureTypeTextureUnitName(const aiTextureType& type);
Ogre::TextureAddressingMode ToOgreTextureAddressingMode(const aiTextureMapMode& mode);
QString AssimpTextureTypeToString(const aiTextureType& type);
QString AssimpTextureOpToString(const aiTextureOp& op);
QString AssimpTextureMapModeToString(const aiTextureMapMode& mode);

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

    /// A scene node of the model, as a candidate bone.
    struct BoneNode
    {
        const aiNode* node = nullptr;
        const aiNode* parent = nullptr;
        bool needed = false;
    };

    /// Imports the model bytes into meshAsset (an OgreMeshAsset) and, when the
    /// model has bones, a skeleton into skeletonAsset (an OgreSkeletonAsset,
    /// may be null). Returns false when the import has failed: ImportDone(false)
    /// has been emitted already. True: ImportDone(true) came already or comes
    /// later (textures, pre-load dependencies). Never throws.
    bool Import(const u8* data, size_t numBytes, const QString& assetRef, const QString& diskSource, AssetPtr meshAsset,
                AssetPtr skeletonAsset);

    /// Imports the model (read from memory, then from diskSource) with its
    /// skeleton, names the model's own animations animationName (empty: the
    /// file's names) and adds the animations of every file of the list.
    /// Returns false, and emits nothing, when the assets are not a mesh and a
    /// skeleton asset or (waiting for the child) the model cannot be read; the
    /// caller deletes the importer. True: ImportDone follows (it may have come
    /// already), with false when the engine refused the model or
    /// (asynchronous) the model could not be read. Asynchronous: the model and
    /// then each animation file are read while the event loop runs (the
    /// bytes are copied); the deadline's reads left over are not made (one
    /// warning names the files) and the model is built with what came. Never throws.
    bool ImportWithExternalAnimations(const u8* data, size_t numBytes, const QString& assetRef, const QString& diskSource,
                                      AssetPtr meshAsset, AssetPtr skeletonAsset, QString animationName,
                                      QList<AnimationAssetData> animations);

    /// Adds the animations of one more file to the skeleton of an earlier
    /// import of this importer, named after name. False when there is no
    /// skeleton or the file cannot be read.
    bool ImportAnimation(const u8* data, size_t numBytes, const QString& assetRef, const QString& diskSource, QString name);

    /// The engine material of a library material, named by the sanitised
    /// name; texture paths resolve against assetRef and diskSource. Null when
    /// the engine refuses the name.
    Ogre::MaterialPtr CreateMaterial(const QString& name, const aiMaterial* material, const QString& diskSource,
                                     const QString& assetRef);
    /// The material of a mesh with vertex colours.
    Ogre::MaterialPtr CreateVertexColorMaterial(const QString& name);

    /// Import and ImportWithExternalAnimations read in the child while the
    /// event loop runs and report ImportDone later (the plug-in's imports and
    /// the avatars', so that a slow model does not hold the client); off: they
    /// wait for the child.
    void SetAsynchronous(bool on) { asynchronous_ = on; }
    /// One deadline for all the reads of each following import (its model
    /// and animation files, the time each spends in the child): a read runs
    /// at most until it, the reads left after it are not made. 0: none (only
    /// the time budget of each read).
    void SetDeadline(int ms) { deadlineMs_ = ms > 0 ? ms : 0; }

    /// The skeleton the last import made (null without one).
    Ogre::SkeletonPtr Skeleton() const { return skeleton_; }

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
    /// A texture path of a model, resolved by the rule of ResolveDependency
    /// (with warnings that name the texture).
    QString ResolveTextureRef(const QString& parentRef, const QString& parentDiskSource, const QString& texture) const;
    uint NumPendingPreLoadDependencies() const { return uint(pendingPreLoad_.size()); }
    uint RemovePreLoadDependency(const QString& ref);

    /// Reads the header and the system's extras of a COLLADA model (the extras
    /// of a document nested deeper than MaxExtrasDepth elements are not read).
    static const int MaxExtrasDepth = 1024;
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

    /// A texture path of a model file made ready for resolution: trimmed, "/"
    /// separators, one leading "./" or "/" removed ("../" stays).
    static QString PrepareTexturePath(const QString& path);

    /// The whole-animation key times, in the library's ticks: evenly spaced
    /// over [0, duration), one per tick but at most 30 per second and 300 in
    /// all; one at 0 for a zero duration.
    static std::vector<double> WholeAnimationSampleTicks(double duration, double ticksPerSecond);

    /// The engine name an animation gets when the skeleton holds name
    /// already: name followed by the first free number from 0.
    static std::string FreeAnimationName(const Ogre::Skeleton* skeleton, const std::string& name);

    /// The prefix of every log line of the importer.
    static const QString LogPrefix;

    /// The settings of the child reads, in the framework's configuration file:
    /// section "modelimport", "time budget" (seconds, default 60) and
    /// "memory limit" (MiB of address space, default 2048).
    static const QString ConfigSection;
    static const QString ConfigTimeBudget;
    static const QString ConfigMemoryLimit;
    /// "vertex budget": the vertices a model may expand to once every node's
    /// meshes are counted (a mesh that many nodes name is built for each of
    /// them), default DefaultVertexBudget; a model over it is refused before
    /// anything of it is built.
    static const QString ConfigVertexBudget;
    /// "avatar deadline": the seconds that all reads of one avatar import
    /// (its model and animation files) may take together, default
    /// DefaultAvatarDeadlineSeconds; the avatar component gives it to SetDeadline.
    static const QString ConfigAvatarDeadline;
    static const int DefaultAvatarDeadlineSeconds = 60;
    static const qint64 DefaultVertexBudget = 4000000;

    /// A file the library may be given: bytes read when not null. False for
    /// an empty path, no regular file, or one larger than the child takes.
    static bool ReadModelFile(const QString& path, QByteArray* bytes);
    /// Whether a local file may be read for the model whose disk file is
    /// modelDiskSource: inside the same local asset storage as the model and
    /// allowed by the asset system.
    static bool IsAllowedLocalFile(AssetAPI* assetApi, const QString& path, const QString& modelDiskSource);
    bool IsAllowedLocalFile(const QString& path, const QString& modelDiskSource) const
    {
        return IsAllowedLocalFile(assetApi_, path, modelDiskSource);
    }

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
    bool ImportWithExternalAnimationsInner(const u8* data, size_t numBytes, const QString& assetRef,
                                           const QString& diskSource, AssetPtr meshAssetIn, AssetPtr skeletonAssetIn,
                                           const QString& animationName, const QList<AnimationAssetData>& animations);
    /// Reads a file in the child as animation files are read: from memory with
    /// the disk source's suffix as hint, then from the disk source; the file
    /// may open only its disk file and what lies beside it in its local storage.
    /// No scene (with the errors logged, a failed child as one warning) when neither works.
    /// vertexBudget: the child refuses a model expanding past it (0: none).
    ImporterChild::Outcome ReadWithoutFileAccess(const u8* data, size_t numBytes, const QString& assetRef,
                                                 const QString& diskSource, qint64 vertexBudget);
    /// What the reads of one Import go by.
    struct ReadPlan
    {
        unsigned int steps = 0;
        QString assetRef;
        QString diskSource;
        QByteArray data;
        ImporterChild::FileOpener opener;
        kNet::tick_t importStart = 0;
        QString lastError;
        /// The reads of ImportWithExternalAnimations and of animation files:
        /// from memory (the disk source's suffix as hint), then the disk source.
        bool memoryFirst = false;
        /// The vertices the model may expand to, counted in the child before
        /// it expands anything (0 for animation files: their meshes are dropped).
        qint64 vertexBudget = 0;
        /// What gets the outcome of the last asynchronous read.
        std::function<void(ImporterChild::Outcome, const ReadPlan&)> finish;
    };
    /// The plan of a memory-first read; the bytes copied when copy is set
    /// (else they stay the caller's during the read).
    std::shared_ptr<ReadPlan> MemoryFirstPlan(const u8* data, size_t numBytes, const QString& assetRef,
                                              const QString& diskSource, bool copy) const;
    /// The attempts of a plan one after another, waiting for the child.
    ImporterChild::Outcome ReadInTurn(const ReadPlan& plan);
    /// The attempt'th read of Import (0: by reference, 1: by disk source, 2:
    /// from memory); false when it does not apply.
    bool ReadAttempt(const ReadPlan& plan, int attempt, ImporterChannel::ReadSource& source, QString& name,
                     QString& hint) const;
    void LogNotRead(const ImporterChild::Outcome& read, int attempt, const QString& name, const ReadPlan& plan) const;
    /// Runs the reads from attempt on in the asynchronous child, then the plan's finish.
    void ReadAttemptAsync(std::shared_ptr<ReadPlan> plan, int attempt);
    /// An asynchronous ImportWithExternalAnimations: the plans of its model
    /// and animation files, and what has been read.
    struct ExternalImport;
    void StartExternalAsync(const u8* data, size_t numBytes, const QString& assetRef, const QString& diskSource,
                            const QString& animationName, const QList<AnimationAssetData>& animations);
    void ExternalModelRead(std::shared_ptr<ExternalImport> import, ImporterChild::Outcome read);
    void ReadNextAnimationAsync(std::shared_ptr<ExternalImport> import);
    void ExternalAnimationRead(std::shared_ptr<ExternalImport> import, ImporterChild::Outcome read);
    void BuildExternalGuarded(std::shared_ptr<ExternalImport> import);
    /// Adds the animations of a read file to the skeleton, named after name
    /// (engine refusals logged, never thrown); false when they were refused.
    bool AddAnimations(const aiScene* scene, const QString& assetRef, const QString& name);
    /// The deadline's part of a read: the read's time counted, and a read cut
    /// by the deadline failed with DeadlineText. budgetMs: the read's budget.
    void CountRead(ImporterChild::Outcome& read, int budgetMs);
    bool DeadlinePassed() const { return deadlineMs_ > 0 && readMs_ >= deadlineMs_; }
    QString DeadlineText() const;
    /// A failed read naming the deadline (for the reads left after it).
    ImporterChild::Outcome DeadlineOutcome() const;
    /// The end of Import's reads: the failure, or the mesh built from the scene.
    bool FinishRead(ImporterChild::Outcome read, const ReadPlan& plan);
    /// FinishRead with engine and library refusals ending the import.
    void FinishReadGuarded(ImporterChild::Outcome read, const ReadPlan& plan);
    /// Runs build (the mesh from a read scene) unless the mesh asset was
    /// forgotten meanwhile; an engine or library refusal ends the import.
    void BuildGuarded(const QString& assetRef, const std::function<void()>& build);
    /// A job with the settings' time budget and memory limit.
    ImporterChild::Job ChildJob() const;
    /// One read in the child under the settings' time budget and memory limit.
    ImporterChild::Outcome ReadInChild(unsigned int steps, ImporterChannel::ReadSource source, const QString& name,
                                       const QString& hint, const u8* data, size_t numBytes,
                                       const ImporterChild::FileOpener& opener, qint64 vertexBudget);
    /// The setting "vertex budget" (DefaultVertexBudget when unset or not positive).
    qint64 VertexBudget() const;
    /// The refusal of a model expanding past the vertex budget.
    QString VertexBudgetRefusal(const QString& assetRef) const;
    /// Logs the one warning of a failed child (naming assetRef) and keeps it as the last error.
    ImporterChild::Outcome ChildFailureWarned(ImporterChild::Outcome read, const QString& assetRef);
    /// Nodes, skeleton, mesh and completion from a scene the library read.
    /// addExternal: adds the animations of ImportWithExternalAnimations' files
    /// to the skeleton (empty for Import).
    /// importStart: the tick the import began (timing debug lines), 0 for none.
    /// False when the import has failed (ImportDone(false) emitted).
    bool BuildFromScene(const aiScene* scene, const QString& assetRef, const QString& diskSource,
                        const std::function<void()>& addExternal, const QString& animationName,
                        kNet::tick_t importStart);

    // Skeleton
    void GrabNodeNamesFromNode(const aiScene* scene, const aiNode* node);
    void GrabBoneNamesFromNode(const aiScene* scene, const aiNode* node);
    void MarkAllChildNodesAsNeeded(const aiNode* node);
    void FlagNodeAsNeeded(const char* name);
    bool IsNodeNeeded(const char* name) const;
    void CreateBonesFromNode(const aiScene* scene, const aiNode* node);
    void CreateBoneHiearchy(const aiScene* scene, const aiNode* node) const;
    void GetBasePose(const aiScene* scene, const aiNode* node);
    /// Creates the skeleton, its bones and animations, and passes it through
    /// the skeleton file format into the skeleton asset.
    void CreateSkeleton(const aiScene* scene, const std::function<void()>& addExternal);
    void PassSkeletonThroughFile(const std::string& ref);

    // Animations
    void ParseAnimation(const aiScene* scene, int index, const aiAnimation* animation);
    void CreateSubmeshesFromNode(const aiScene* scene, const aiNode* node, const QString& diskSource,
                                 const QString& meshAssetRef, Ogre::MeshPtr mesh, const QString& assetRef);
    bool CreateVertexData(const aiMesh* mesh, Ogre::SubMesh* submesh, Ogre::AxisAlignedBox& bounds);
    /// Loads a material in the foreground; an engine refusal is logged, never thrown.
    static void LoadMaterial(const Ogre::MaterialPtr& material);
    /// The COLLADA header's tool and up axis of a document without extras.
    void ReadHeaderOnly(const QByteArray& bytes);
    void SetUpAxis(const QString& text);
    QString ResolveNamedFile(const QString& parentRef, const QString& parentDiskSource, const QString& dependency,
                             const QString& what, const QString& whatRef) const;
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
    std::map<std::string, BoneNode> nodeRecords_;
    std::map<std::string, const aiBone*> bonesByName_;
    std::string animationName_;
    /// Meshes already moved into the bind pose during this import.
    std::vector<const aiMesh*> posedMeshes_;
    uint submeshCounter_ = 0;
    uint boneHandle_ = 0;
    /// The engine mesh this import made itself (removed again when the import fails).
    std::string createdMeshName_;
    /// ImportWithExternalAnimations has read the model and builds it.
    bool building_ = false;
    /// The skeleton's animations are being added (optimised once at the end).
    bool buildingSkeleton_ = false;
    QString lastError_;
    bool asynchronous_ = false;
    int deadlineMs_ = 0;
    /// The time the reads of the current import have taken (for the deadline).
    qint64 readMs_ = 0;
    /// The asynchronous ImportWithExternalAnimations under way.
    std::shared_ptr<ExternalImport> external_;
};
