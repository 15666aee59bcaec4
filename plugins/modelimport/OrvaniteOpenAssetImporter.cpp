/*
 * Turns a model's bytes into an engine mesh on the given mesh asset, with a skeleton and
 * animations where asked, and reports through ImportDone. The library's read runs in an
 * ImporterChild, trying several sources in turn, either blocking (ReadInTurn) or by callbacks
 * (ReadAttemptAsync); BuildFromScene then makes the mesh from the scene. Textures may still arrive
 * after that: textureReceivers_ lists the outstanding ones, and CheckCompletion reports success
 * once the mesh is built and the list is empty. EmitFailure reports the other outcome, and
 * doneEmitted_ lets one signal through per import.
 */
#include "OrvaniteOpenAssetImporter.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "ImporterChild.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OgreMeshAsset.h"
#include "OgreSkeletonAsset.h"
#include "OrvaniteOpenAssetImportIOSystem.h"
#include "Profiler.h"
#include "TextureAsset.h"
#include "kNet/Clock.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <OgreException.h>
#include <OgreHardwareBufferManager.h>
#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>
#include <OgrePass.h>
#include <OgreResourceGroupManager.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString OrvaniteOpenAssetImporter::LogPrefix = "[OrvaniteOpenAssetImport]: ";
const QString OrvaniteOpenAssetImporter::ConfigSection = "modelimport";
const QString OrvaniteOpenAssetImporter::ConfigTimeBudget = "time budget";
const QString OrvaniteOpenAssetImporter::ConfigMemoryLimit = "memory limit";
const QString OrvaniteOpenAssetImporter::ConfigVertexBudget = "vertex budget";
const QString OrvaniteOpenAssetImporter::ConfigAvatarDeadline = "avatar deadline";

namespace
{
QString Msec(kNet::tick_t since)
{
    // Elapsed ticks as milliseconds with four decimals: 1500 ticks at 1000000 ticks per second
    // give "1.5000".
    return QString::number(double(kNet::Clock::Tick() - since) * 1000.0 / double(kNet::Clock::TicksPerSec()), 'f', 4);
}
}

unsigned int OrvaniteOpenAssetImporter::ImportSteps(bool withSkeleton)
{
    unsigned int steps = aiProcess_JoinIdenticalVertices | aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                         aiProcess_SplitLargeMeshes | aiProcess_LimitBoneWeights | aiProcess_ImproveCacheLocality |
                         aiProcess_RemoveRedundantMaterials | aiProcess_FixInfacingNormals | aiProcess_SortByPType |
                         aiProcess_FindDegenerates | aiProcess_FindInvalidData | aiProcess_GenUVCoords |
                         aiProcess_OptimizeMeshes | aiProcess_FlipUVs;
    // Pre-transforming bakes the node transforms into the vertices and drops the node hierarchy,
    // bones and animations. It therefore suits a plain mesh, while a skeleton needs exactly what
    // it would remove.
    if (!withSkeleton)
        steps |= aiProcess_PreTransformVertices;
    return steps;
}

// Without an asset API the framework is null too, and the configuration readers then fall back to
// their defaults. The debug channel is asked once here, so switching it later does not change the
// output of an importer that already exists.
OrvaniteOpenAssetImporter::OrvaniteOpenAssetImporter(AssetAPI* assetApi)
    : assetApi_(assetApi), framework_(assetApi ? assetApi->GetFramework() : nullptr), debug_(IsLogChannelEnabled(LogChannel::Debug))
{
}

OrvaniteOpenAssetImporter::~OrvaniteOpenAssetImporter() = default;

// Clears what an earlier import left behind. It also drops the asset pointers, so callers must
// assign meshAsset and skeletonAsset after it, not before. The time used by reads goes back to 0
// while the deadline itself stays, so each import gets the whole deadline again.
void OrvaniteOpenAssetImporter::Reset()
{
    skeleton_.reset();
    nodeRecords_.clear();
    bonesByName_.clear();
    posedMeshes_.clear();
    animationName_.clear();
    boneHandle_ = 0;
    info_ = ImportInfo();
    clips_.clear();
    meshAsset.reset();
    skeletonAsset.reset();
    doneEmitted_ = false;
    readMs_ = 0;
    external_.reset();
}

namespace
{
QString ExceptionText(const QString& what, const QString& assetRef, std::exception_ptr e)
{
    // Rethrows the captured exception just to sort it by type. The engine's exception derives from
    // std::exception, so its handler has to come first; the other way round its own description
    // would not be used.
    try
    {
        std::rethrow_exception(e);
    }
    catch (const Ogre::Exception& oe)
    {
        return what + " of " + assetRef + " failed: " + QString::fromStdString(oe.getDescription());
    }
    catch (const std::exception& se)
    {
        return what + " of " + assetRef + " failed: " + QString::fromUtf8(se.what());
    }
    catch (...)
    {
    }
    return what + " of " + assetRef + " failed";
}
}

// True does not mean that the mesh exists: with dependencies still to load or an asynchronous read
// it says that the import is under way. The outcome comes through ImportDone, which may also be
// emitted before this method returns.
bool OrvaniteOpenAssetImporter::Import(const u8* data, size_t numBytes, const QString& assetRef,
                                       const QString& diskSource, AssetPtr meshAssetIn, AssetPtr skeletonAssetIn)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_Import");
    // Nothing leaves by an exception: a refusal of the engine or the library ends the import.
    QString error;
    try
    {
        return ImportInner(data, numBytes, assetRef, diskSource, meshAssetIn, skeletonAssetIn);
    }
    catch (...)
    {
        error = ExceptionText("Import", assetRef, std::current_exception());
    }
    buildingSkeleton_ = false;
    // Cleaned up before the failure is emitted, so that a listener that reacts at once, for
    // example by importing again, does not meet a half-built mesh under the same name.
    RemoveCreatedMesh();
    EmitFailure(error);
    return false;
}

bool OrvaniteOpenAssetImporter::ImportInner(const u8* data, size_t numBytes, const QString& assetRef,
                                            const QString& diskSource, AssetPtr meshAssetIn, AssetPtr skeletonAssetIn)
{
    const kNet::tick_t importStart = kNet::Clock::Tick();
    // Has to precede the assignments of the two assets below, because Reset clears them.
    Reset();
    createdMeshName_.clear();

    auto ogreMeshAsset = boost::dynamic_pointer_cast<OgreMeshAsset>(meshAssetIn);
    // A missing skeleton asset, or one of another type, is no error here. It stays null, which
    // selects the pre-transforming steps below and makes BuildFromScene leave out the skeleton.
    auto ogreSkeletonAsset = boost::dynamic_pointer_cast<OgreSkeletonAsset>(skeletonAssetIn);
    if (!ogreMeshAsset)
    {
        EmitFailure("Input mesh assets is invalid!");
        return false;
    }
    meshAsset = ogreMeshAsset;
    skeletonAsset = ogreSkeletonAsset;

    InitImportInfo(assetRef, diskSource);

    // While dependencies are outstanding nothing is read; the plan below is made when there are
    // none to wait for.
    if (ResolveAndRequestDependencies(data, numBytes, assetRef, diskSource) > 0)
    {
        if (debug_)
            LogDebug(LogPrefix + QString("Resolved dependencies in %1 msec").arg(Msec(importStart)));
        return true;
    }

    auto plan = std::make_shared<ReadPlan>();
    plan->steps = ImportSteps(bool(skeletonAsset));
    plan->vertexBudget = VertexBudget();
    plan->assetRef = assetRef;
    plan->diskSource = diskSource;
    plan->importStart = importStart;
    // Shared, since the opener in the plan holds it: an asynchronous read asks for files long
    // after this method has returned.
    auto files = std::make_shared<OrvaniteOpenAssetImportIOSystem>(framework_, assetRef, diskSource);
    plan->opener = [files](const QString& name, QByteArray* bytes) {
        return ReadModelFile(files->PathForReference(name), bytes);
    };
    if (asynchronous_)
    {
        // The bytes are the caller's only during this call.
        if (data && numBytes > 0)
            plan->data = QByteArray(reinterpret_cast<const char*>(data), int(qMin(numBytes, size_t(INT_MAX))));
        // The bare this is enough here. ReadAttemptAsync calls finish either directly, with the
        // importer alive, or from its callback after checking that the importer still exists.
        plan->finish = [this](ImporterChild::Outcome read, const ReadPlan& p) { FinishReadGuarded(std::move(read), p); };
        ReadAttemptAsync(plan, 0);
        return true;
    }
    // Wraps the caller's bytes without copying them, which holds because the blocking read ends
    // before this call returns. The size is capped at INT_MAX, as a QByteArray counts in int.
    if (data && numBytes > 0)
        plan->data = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(qMin(numBytes, size_t(INT_MAX))));
    return FinishRead(ReadInTurn(*plan), *plan);
}

ImporterChild::Outcome OrvaniteOpenAssetImporter::ReadInTurn(const ReadPlan& plan)
{
    ImporterChild::Outcome read;
    read.kind = ImporterChild::Outcome::NotRead;
    ImporterChannel::ReadSource source;
    QString name, hint;
    // Another source is tried just when the last one was not read. A scene, a failed child or an
    // exceeded vertex budget ends the loop, since the same model from another source would cost
    // the same again.
    for (int attempt = 0; read.kind == ImporterChild::Outcome::NotRead && !read.overVertexBudget && attempt < 3; ++attempt)
    {
        if (!ReadAttempt(plan, attempt, source, name, hint))
        {
            // (A memory-first read names the memory it did not have.)
            if (plan.memoryFirst)
                LogNotRead(read, attempt, name, plan);
            continue;
        }
        // Asked before each child read, so an import whose time is used up starts no further one.
        // The outcome it returns counts as a failed child, not as an unread file.
        if (DeadlinePassed())
            return DeadlineOutcome();
        const bool memory = source == ImporterChannel::ReadFromMemory;
        read = ReadInChild(plan.steps, source, name, hint, memory ? reinterpret_cast<const u8*>(plan.data.constData()) : nullptr,
                           memory ? size_t(plan.data.size()) : 0, plan.opener, plan.vertexBudget);
        LogNotRead(read, attempt, name, plan);
    }
    return read;
}

// Chooses the source for one attempt and returns false when that source has nothing to offer, upon
// which callers go on to the next number. For a memory-first plan without bytes but with a disk
// source, attempt 0 gives false, attempt 1 gives the disk file and attempt 2 gives false.
bool OrvaniteOpenAssetImporter::ReadAttempt(const ReadPlan& plan, int attempt, ImporterChannel::ReadSource& source,
                                            QString& name, QString& hint) const
{
    hint.clear();
    if (plan.memoryFirst)
    {
        // From memory, then the disk source.
        source = attempt == 0 ? ImporterChannel::ReadFromMemory : ImporterChannel::ReadByName;
        name = attempt == 0 ? plan.assetRef : QDir::toNativeSeparators(plan.diskSource);
        // Bytes in memory carry no file name to tell their format by, so the ending of the disk
        // source goes along: "dae" for car.dae.
        if (attempt == 0)
            hint = QFileInfo(plan.diskSource).suffix();
        return attempt == 0 ? !plan.data.isEmpty() : attempt == 1 && !plan.diskSource.isEmpty();
    }
    // By the reference, by the disk source, from memory.
    switch (attempt)
    {
    case 0:
        source = ImporterChannel::ReadByName;
        // Names pass to the library as UTF-8 and come back as UTF-8.
        name = plan.assetRef;
        return true;
    case 1:
        source = ImporterChannel::ReadByName;
        name = QDir::toNativeSeparators(plan.diskSource);
        // A disk source that is missing or is a directory is passed over here, without spending a
        // child read on it.
        return !plan.diskSource.isEmpty() && QFileInfo(name).isFile();
    case 2:
        source = ImporterChannel::ReadFromMemory;
        name = plan.assetRef;
        hint = QFileInfo(plan.diskSource).suffix();
        return !plan.data.isEmpty();
    default:
        return false;
    }
}

void OrvaniteOpenAssetImporter::LogNotRead(const ImporterChild::Outcome& read, int attempt, const QString& name,
                                           const ReadPlan& plan) const
{
    // Other failures are reported by FinishRead or ChildFailureWarned; logging them here as well
    // would name them twice.
    if (read.kind != ImporterChild::Outcome::NotRead)
        return;
    if (plan.memoryFirst)
    {
        // (also when there were no bytes to read)
        if (attempt == 0)
        {
            LogError(LogPrefix + "Failed to import " + plan.assetRef + " from memory.");
            LogError(LogPrefix + "Import error: " + read.error);
            LogInfo(LogPrefix + "Trying to load data from file:" + plan.diskSource);
        }
        // A failed second attempt stays silent, because the callers of a memory-first read log
        // their own message once no source is left.
        return;
    }
    if (attempt == 0)
        LogError(LogPrefix + "Import failed with asset ref: " + name);
    else if (attempt == 1)
        LogError(LogPrefix + "Import failed with disk source: " + name);
}

// The counterpart of ReadInTurn, with its loop spread over callbacks: each read that finds nothing
// calls this method again with the next attempt. The plan is shared, so it lives on in the pending
// callback, and plan->finish receives the final outcome. That can happen before this method
// returns, when no source is available or the deadline has passed.
void OrvaniteOpenAssetImporter::ReadAttemptAsync(std::shared_ptr<ReadPlan> plan, int attempt)
{
    ImporterChannel::ReadSource source = ImporterChannel::ReadByName;
    QString name, hint;
    while (attempt < 3 && !ReadAttempt(*plan, attempt, source, name, hint))
    {
        if (plan->memoryFirst)
        {
            ImporterChild::Outcome none;
            none.kind = ImporterChild::Outcome::NotRead;
            LogNotRead(none, attempt, name, *plan);
        }
        ++attempt;
    }
    if (attempt >= 3)
    {
        // No source is left. The error of the last real read travels in the plan, because the
        // outcome that held it was gone when its callback returned.
        ImporterChild::Outcome none;
        none.kind = ImporterChild::Outcome::NotRead;
        none.error = plan->lastError;
        plan->finish(std::move(none), *plan);
        return;
    }
    if (DeadlinePassed())
    {
        plan->finish(DeadlineOutcome(), *plan);
        return;
    }
    ImporterChild::Job job = ChildJob();
    job.steps = plan->steps;
    job.vertexBudget = plan->vertexBudget;
    job.source = source;
    job.name = name;
    job.hint = hint;
    if (source == ImporterChannel::ReadFromMemory)
        job.data = plan->data;
    job.opener = plan->opener;
    QPointer<OrvaniteOpenAssetImporter> self(this);
    // Kept for the callback: CountRead must compare against the budget this read was given, and a
    // later call of ChildJob could give another.
    const int budgetMs = job.budgetMs;
    job.done = [self, plan, attempt, name, budgetMs](ImporterChild::Outcome read) {
        // An importer deleted meanwhile takes nothing.
        if (!self)
            return;
        // Counted before anything looks at the error, since CountRead may replace the text with
        // the one about the deadline.
        self->CountRead(read, budgetMs);
        self->LogNotRead(read, attempt, name, *plan);
        if (read.kind == ImporterChild::Outcome::NotRead && !read.overVertexBudget)
        {
            plan->lastError = read.error;
            self->ReadAttemptAsync(plan, attempt + 1);
            return;
        }
        plan->finish(std::move(read), *plan);
    };
    ImporterChild::SharedAsync().ReadAsync(std::move(job));
}

void OrvaniteOpenAssetImporter::FinishReadGuarded(ImporterChild::Outcome read, const ReadPlan& plan)
{
    BuildGuarded(plan.assetRef, [&]() { FinishRead(std::move(read), plan); });
}

// Runs a build that starts from a read's callback, where no Import call stands above to catch an
// exception. The asset is compared by pointer and not just by name, so a new asset that took over
// the name does not count as the one this import was started for.
void OrvaniteOpenAssetImporter::BuildGuarded(const QString& assetRef, const std::function<void()>& build)
{
    // A mesh asset forgotten during the read (the world left) gets no engine
    // mesh that would outlive it under its name.
    if (!meshAsset || assetApi_->FindAsset(meshAsset->Name()).get() != meshAsset.get())
    {
        lastError_ = "Import of " + assetRef + " dropped: its mesh asset is gone";
        if (debug_)
            LogDebug(LogPrefix + lastError_);
        // The empty text adds no error line for an asset nobody waits for, yet ImportDone is still
        // emitted, so the owner can release the importer. The reason stays available in
        // lastError_.
        EmitFailure(QString());
        return;
    }
    // As Import: nothing leaves by an exception.
    QString error;
    try
    {
        build();
        return;
    }
    catch (...)
    {
        error = ExceptionText("Import", assetRef, std::current_exception());
    }
    buildingSkeleton_ = false;
    RemoveCreatedMesh();
    EmitFailure(error);
}

bool OrvaniteOpenAssetImporter::FinishRead(ImporterChild::Outcome read, const ReadPlan& plan)
{
    // A failed child is tested first, because it has no scene either and would otherwise be
    // reported by the general message further down, which speaks of sources tried in turn.
    if (read.kind == ImporterChild::Outcome::ChildFailed)
    {
        // Reported as any failed import (the asset transfer's one warning names
        // it); the client and the other imports go on.
        EmitFailure("Import of " + plan.assetRef + " failed: " + read.error);
        return false;
    }
    if (read.overVertexBudget)
    {
        EmitFailure(VertexBudgetRefusal(plan.assetRef));
        return false;
    }
    if (!read.scene)
    {
        EmitFailure(QString("Import failed, tried from both memory and from disk. Latest error: %1").arg(read.error));
        return false;
    }
    if (debug_)
    {
        LogDebug(LogPrefix + "Importing " + meshAsset->Name());
        LogDebug(LogPrefix + QString("Assimp import done in %1 msec").arg(Msec(plan.importStart)));
    }
    // The scene is lent for this call; the outcome owns it and frees it when this method returns.
    // The empty function and name stand for no external animations.
    return BuildFromScene(read.scene.get(), plan.assetRef, plan.diskSource, std::function<void()>(), QString(),
                          plan.importStart);
}

// False means that the model got no further than its read and that no ImportDone was emitted, so
// the caller must deal with it. True means that ImportDone has told the outcome or will do so.
bool OrvaniteOpenAssetImporter::ImportWithExternalAnimations(const u8* data, size_t numBytes, const QString& assetRef,
                                                             const QString& diskSource, AssetPtr meshAssetIn,
                                                             AssetPtr skeletonAssetIn, QString animationName,
                                                             QList<AnimationAssetData> animations)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr,
                        "OrvaniteOpenAssetImport_ImportWithExternalAnimations");
    // The handler below decides by building_ whether ImportDone is due. A value left over from an
    // earlier import would turn a failed read into a reported build.
    building_ = false;
    buildingSkeleton_ = false;
    try
    {
        return ImportWithExternalAnimationsInner(data, numBytes, assetRef, diskSource, meshAssetIn, skeletonAssetIn,
                                                 animationName, animations);
    }
    catch (...)
    {
        const QString error = ExceptionText("Import", assetRef, std::current_exception());
        if (!building_)
        {
            LogError(LogPrefix + error);
            return false;
        }
        // The model was read: its outcome is reported as for Import.
        RemoveCreatedMesh();
        EmitFailure(error);
        return true;
    }
}

bool OrvaniteOpenAssetImporter::ImportWithExternalAnimationsInner(const u8* data, size_t numBytes,
                                                                  const QString& assetRef, const QString& diskSource,
                                                                  AssetPtr meshAssetIn, AssetPtr skeletonAssetIn,
                                                                  const QString& animationName,
                                                                  const QList<AnimationAssetData>& animations)
{
    Reset();
    createdMeshName_.clear();
    auto ogreMeshAsset = boost::dynamic_pointer_cast<OgreMeshAsset>(meshAssetIn);
    auto ogreSkeletonAsset = boost::dynamic_pointer_cast<OgreSkeletonAsset>(skeletonAssetIn);
    // Unlike Import, this path needs the skeleton asset as well, since the animations have nowhere
    // else to go.
    if (!ogreMeshAsset || !ogreSkeletonAsset)
    {
        LogError(LogPrefix + "Input mesh and/or skeleton assets are invalid!");
        return false;
    }
    meshAsset = ogreMeshAsset;
    skeletonAsset = ogreSkeletonAsset;
    InitImportInfo(assetRef, diskSource);
    if (asynchronous_)
    {
        StartExternalAsync(data, numBytes, assetRef, diskSource, animationName, animations);
        return true;
    }

    ImporterChild::Outcome read = ReadWithoutFileAccess(data, numBytes, assetRef, diskSource, VertexBudget());
    if (read.overVertexBudget)
    {
        // Reported as a model refused in its build.
        EmitFailure(VertexBudgetRefusal(assetRef));
        return true;
    }
    if (!read.scene)
    {
        // A failed child has already been logged by ChildFailureWarned, so the message is left to
        // the remaining cases.
        if (read.kind != ImporterChild::Outcome::ChildFailed)
            LogError(LogPrefix + "Conversion failed, importer unable to load data from file:" + diskSource);
        return false;
    }
    const aiScene* scene = read.scene.get();
    building_ = true;
    // BuildFromScene hands this function to CreateSkeleton, which is reached when the model has
    // bones. Without bones the animation files are therefore not read at all. Holding the list by
    // reference is sound because the whole build runs within this call.
    BuildFromScene(scene, assetRef, diskSource, [this, &animations]() {
        for (const AnimationAssetData& file : animations)
            ImportAnimation(file.data, file.size, file.ref, file.diskSource, file.name);
    }, animationName, 0);
    // True even when the build was refused, as EmitFailure has then already reported it. The start
    // time 0 passed above switches the timing messages off.
    return true;
}

/// The reads and results of one asynchronous ImportWithExternalAnimations.
struct OrvaniteOpenAssetImporter::ExternalImport
{
    // The model's plan, read before any animation file. Its byte copy is released as soon as the
    // scene is there.
    std::shared_ptr<ReadPlan> model;
    QString animationName;
    // Kept until the animation files have been read, because the build needs the model and its
    // animations together.
    std::unique_ptr<aiScene> scene;
    struct File
    {
        std::shared_ptr<ReadPlan> plan;
        QString ref;
        QString name;
        // Stays null when the file could not be read; the build then skips this entry.
        std::unique_ptr<aiScene> scene;
    };
    std::vector<File> files;
    // Index of the file being read. It moves on when that read has ended, and reaching the size of
    // files starts the build.
    size_t next = 0;
};

namespace
{
bool HasBones(const aiScene* scene)
{
    for (unsigned int i = 0; i < scene->mNumMeshes; ++i)
        if (scene->mMeshes[i] && scene->mMeshes[i]->mNumBones > 0)
            return true;
    return false;
}

/// An animation file's scene is kept for its animations only.
void KeepOnlyAnimations(aiScene* scene)
{
    for (unsigned int i = 0; i < scene->mNumMeshes; ++i)
        delete scene->mMeshes[i];
    delete[] scene->mMeshes;
    // The scene's destructor frees whatever these arrays and counts still name, so they are nulled
    // and zeroed to prevent a second delete. The nodes keep their mesh indices, which now lead
    // nowhere: after this the scene must not be walked for meshes.
    scene->mMeshes = nullptr;
    scene->mNumMeshes = 0;
    for (unsigned int i = 0; i < scene->mNumMaterials; ++i)
        delete scene->mMaterials[i];
    delete[] scene->mMaterials;
    scene->mMaterials = nullptr;
    scene->mNumMaterials = 0;
}
}

void OrvaniteOpenAssetImporter::StartExternalAsync(const u8* data, size_t numBytes, const QString& assetRef,
                                                   const QString& diskSource, const QString& animationName,
                                                   const QList<AnimationAssetData>& animations)
{
    // The bytes are the caller's only during this call.
    auto import = std::make_shared<ExternalImport>();
    import->model = MemoryFirstPlan(data, numBytes, assetRef, diskSource, true);
    import->model->vertexBudget = VertexBudget();
    import->animationName = animationName;
    for (const AnimationAssetData& a : animations)
    {
        ExternalImport::File file;
        // Each file's bytes are copied now, although the files are read one after another later
        // on, long after the caller may have released its buffers.
        file.plan = MemoryFirstPlan(a.data, a.size, a.ref, a.diskSource, true);
        file.ref = a.ref;
        file.name = a.name;
        import->files.push_back(std::move(file));
    }
    // The importer holds the import; a later import (Reset) drops it and its reads' outcomes.
    external_ = import;
    import->model->finish = [this, weak = std::weak_ptr<ExternalImport>(import)](ImporterChild::Outcome read,
                                                                                 const ReadPlan&) {
        // Held weakly, since the import owns the plan and the plan owns this function: a strong
        // pointer would close a ring that is never freed. An expired pointer means that the import
        // was dropped, and the late outcome is ignored.
        if (const std::shared_ptr<ExternalImport> held = weak.lock())
            ExternalModelRead(held, std::move(read));
    };
    // Begins the chain: the model first, then each animation file, then the build, each step
    // started by the outcome of the one before.
    ReadAttemptAsync(import->model, 0);
}

void OrvaniteOpenAssetImporter::ExternalModelRead(std::shared_ptr<ExternalImport> import, ImporterChild::Outcome read)
{
    const ReadPlan& model = *import->model;
    read = ChildFailureWarned(std::move(read), model.assetRef);
    if (read.overVertexBudget)
    {
        // Released before the signal, so that a listener finds no import pending. The by-value
        // parameter keeps the plan, and with it the model reference above, valid to the end of
        // this method.
        external_.reset();
        EmitFailure(VertexBudgetRefusal(model.assetRef));
        return;
    }
    if (!read.scene)
    {
        if (read.kind != ImporterChild::Outcome::ChildFailed)
        {
            LogError(LogPrefix + "Conversion failed, importer unable to load data from file:" + model.diskSource);
            lastError_ = "the model " + model.assetRef + " cannot be read" + (read.error.isEmpty() ? QString() : ": " + read.error);
        }
        external_.reset();
        // The reason is already logged and stored in lastError_ in either case, hence the empty
        // text; just the signal is still due.
        EmitFailure(QString());
        return;
    }
    import->scene = std::move(read.scene);
    // The model's bytes are no longer needed.
    import->model->data.clear();
    // A model without bones gets no skeleton: its animation files are not read.
    if (!HasBones(import->scene.get()))
        import->files.clear();
    ReadNextAnimationAsync(import);
}

void OrvaniteOpenAssetImporter::ReadNextAnimationAsync(std::shared_ptr<ExternalImport> import)
{
    // A passed deadline costs the remaining animations, not the model. With three files and next
    // at 1, the warning names the second and third file, next jumps to 3 and the build goes ahead
    // with the first.
    if (import->next < import->files.size() && DeadlinePassed())
    {
        QStringList left;
        for (size_t i = import->next; i < import->files.size(); ++i)
            left << import->files[i].ref;
        LogWarning(LogPrefix + "Import of " + import->model->assetRef + ": the animation files " + left.join(", ") +
                   " were not read: " + DeadlineText());
        import->next = import->files.size();
    }
    if (import->next >= import->files.size())
    {
        BuildExternalGuarded(import);
        return;
    }
    ExternalImport::File& file = import->files[import->next];
    file.plan->finish = [this, weak = std::weak_ptr<ExternalImport>(import)](ImporterChild::Outcome read,
                                                                             const ReadPlan&) {
        if (const std::shared_ptr<ExternalImport> held = weak.lock())
            ExternalAnimationRead(held, std::move(read));
    };
    // With no source to try, the outcome arrives within this very call and leads back into this
    // method for the following file. The reference to the file stays valid meanwhile, because the
    // list does not grow once the reads have begun.
    ReadAttemptAsync(file.plan, 0);
}

void OrvaniteOpenAssetImporter::ExternalAnimationRead(std::shared_ptr<ExternalImport> import, ImporterChild::Outcome read)
{
    // Still the file this outcome belongs to: next moves on at the end of this method, and one
    // file is read at a time.
    ExternalImport::File& file = import->files[import->next];
    read = ChildFailureWarned(std::move(read), file.ref);
    if (read.scene)
    {
        KeepOnlyAnimations(read.scene.get());
        file.scene = std::move(read.scene);
    }
    else if (read.kind != ImporterChild::Outcome::ChildFailed)
        LogError(LogPrefix + "Conversion failed, importer unable to load data from file:" + file.plan->diskSource);
    // As in a direct import, a file that fails does not stop the import.
    file.plan->data.clear();
    ++import->next;
    ReadNextAnimationAsync(import);
}

void OrvaniteOpenAssetImporter::BuildExternalGuarded(std::shared_ptr<ExternalImport> import)
{
    // Frees the importer's hold before the build, while the parameter keeps the scenes alive until
    // the build has returned.
    external_.reset();
    const ReadPlan& model = *import->model;
    BuildGuarded(model.assetRef, [&]() {
        building_ = true;
        BuildFromScene(import->scene.get(), model.assetRef, model.diskSource, [this, import]() {
            // Added in the order of the caller's list; files whose read failed or was skipped have
            // no scene and are left out.
            for (const ExternalImport::File& file : import->files)
                if (file.scene)
                    AddAnimations(file.scene.get(), file.ref, file.name);
        }, import->animationName, 0);
    });
}

// Plans a read that tries the given bytes before the disk file. With copy false the plan merely
// wraps the caller's bytes, so it must be used up before the caller regains control; the
// asynchronous path passes true. The vertex budget is not set here but by the callers, for the
// model they read.
std::shared_ptr<OrvaniteOpenAssetImporter::ReadPlan>
OrvaniteOpenAssetImporter::MemoryFirstPlan(const u8* data, size_t numBytes, const QString& assetRef,
                                           const QString& diskSource, bool copy) const
{
    auto plan = std::make_shared<ReadPlan>();
    plan->memoryFirst = true;
    // Always the steps for a skeleton, as the other set would remove the bones and animations
    // these reads are made for.
    plan->steps = ImportSteps(true);
    plan->assetRef = assetRef;
    plan->diskSource = diskSource;
    if (data && numBytes > 0)
    {
        const int size = int(qMin(numBytes, size_t(INT_MAX)));
        plan->data = copy ? QByteArray(reinterpret_cast<const char*>(data), size)
                          : QByteArray::fromRawData(reinterpret_cast<const char*>(data), size);
    }
    // The file names only its own disk file and what lies beside it in its
    // storage (the asset system outlives every importer and read).
    AssetAPI* assets = assetApi_;
    plan->opener = [assets, diskSource](const QString& name, QByteArray* bytes) {
        // A relative name is joined to the directory of the disk source and then cleaned, so the
        // check below sees its real target. Beside /store/models/a.dae, the name tex/../../x.png
        // becomes /store/x.png.
        const QString path =
            QDir::cleanPath(QFileInfo(name).isAbsolute() ? name : QFileInfo(diskSource).absoluteDir().absoluteFilePath(name));
        const bool own = !diskSource.isEmpty() && path == QDir::cleanPath(QFileInfo(diskSource).absoluteFilePath());
        // The permission is settled before ReadModelFile touches the path, so a refused name does
        // not even reveal whether the file exists.
        return (own || IsAllowedLocalFile(assets, path, diskSource)) && ReadModelFile(path, bytes);
    };
    return plan;
}

ImporterChild::Outcome OrvaniteOpenAssetImporter::ReadWithoutFileAccess(const u8* data, size_t numBytes,
                                                                      const QString& assetRef, const QString& diskSource,
                                                                      qint64 vertexBudget)
{
    const std::shared_ptr<ReadPlan> plan = MemoryFirstPlan(data, numBytes, assetRef, diskSource, false);
    plan->vertexBudget = vertexBudget;
    // The wrapped bytes are in order here, because ReadInTurn blocks until the last attempt has
    // ended.
    return ChildFailureWarned(ReadInTurn(*plan), assetRef);
}

ImporterChild::Outcome OrvaniteOpenAssetImporter::ChildFailureWarned(ImporterChild::Outcome read, const QString& assetRef)
{
    if (read.kind == ImporterChild::Outcome::ChildFailed)
    {
        // Stored as well as logged, since callers go on with an empty error text and LastError
        // would otherwise have nothing to tell.
        lastError_ = "Import of " + assetRef + " failed: " + read.error;
        LogWarning(LogPrefix + lastError_);
    }
    return read;
}

ImporterChild::Job OrvaniteOpenAssetImporter::ChildJob() const
{
    ImporterChild::Job job;
    ConfigAPI* config = framework_ ? framework_->Config() : nullptr;
    const double budget = config ? config->Read(ConfigAPI::FILE_FRAMEWORK, ConfigSection, ConfigTimeBudget,
                                                ImporterChild::DefaultTimeBudgetSeconds)
                                       .toDouble()
                                 : ImporterChild::DefaultTimeBudgetSeconds;
    const int limit = config ? config->Read(ConfigAPI::FILE_FRAMEWORK, ConfigSection, ConfigMemoryLimit,
                                            ImporterChild::DefaultMemoryLimitMiB)
                                   .toInt()
                             : ImporterChild::DefaultMemoryLimitMiB;
    // A budget of 0 or less leaves the job's own value, and 86400000 ms, one day, is the upper
    // limit. The time left before the deadline then caps it: with a deadline of 10000 ms and 8000
    // ms used, a budget of 5000 ms shrinks to 2000, while with 4000 ms used it stays at 5000. The
    // lower bound of 1 keeps the budget above zero.
    if (budget > 0)
        job.budgetMs = int(qMin(budget * 1000.0, 86400000.0));
    // No read runs past the import's deadline.
    if (deadlineMs_ > 0)
        job.budgetMs = int(qBound<qint64>(1, deadlineMs_ - readMs_, job.budgetMs));
    // Smaller values, including the 0 that an unreadable setting converts to, are ignored and the
    // job's own limit stays.
    if (limit >= 256)
        job.memoryLimitMiB = limit;
    // Set on both readers, because the blocking and the asynchronous path each take their settings
    // from here.
    ImporterChild::Shared().SetLibraryLog(debug_);
    ImporterChild::SharedAsync().SetLibraryLog(debug_);
    return job;
}

ImporterChild::Outcome OrvaniteOpenAssetImporter::ReadInChild(unsigned int steps, ImporterChannel::ReadSource source,
                                                              const QString& name, const QString& hint, const u8* data,
                                                              size_t numBytes, const ImporterChild::FileOpener& opener,
                                                              qint64 vertexBudget)
{
    // The job serves just as a carrier of the two limits; the blocking reader takes everything
    // else as arguments.
    const ImporterChild::Job settings = ChildJob();
    ImporterChild::Outcome read = ImporterChild::Shared().Read(steps, source, name, hint, data, numBytes, opener,
                                                               settings.budgetMs, settings.memoryLimitMiB, vertexBudget);
    CountRead(read, settings.budgetMs);
    return read;
}

void OrvaniteOpenAssetImporter::CountRead(ImporterChild::Outcome& read, int budgetMs)
{
    // Without a deadline no time is added up, so readMs_ keeps the 0 from Reset.
    if (deadlineMs_ <= 0)
        return;
    // A read whose budget reached the deadline and ran out of it: the deadline has passed.
    if (read.overBudget && budgetMs >= deadlineMs_ - readMs_)
    {
        // Example: with a deadline of 10000 ms and 8000 ms used, the read had 2000 ms, all that
        // was left, and overran them, so the whole deadline counts as used. Had the budget been
        // 5000 with 6000 left, the overrun would be the read's own: its error stays and its
        // elapsed time is added below.
        readMs_ = deadlineMs_;
        read.error = DeadlineText();
        return;
    }
    readMs_ += read.elapsedMs;
}

QString OrvaniteOpenAssetImporter::DeadlineText() const
{
    return "the reads of the import took longer than its deadline of " + QString::number(double(deadlineMs_) / 1000.0, 'g', 3) +
           " s";
}

ImporterChild::Outcome OrvaniteOpenAssetImporter::DeadlineOutcome() const
{
    ImporterChild::Outcome over;
    // Marked as a failed child so that no further source is tried and the reporting of such
    // failures applies. As an unread file it would send the loops on to the next attempt.
    over.kind = ImporterChild::Outcome::ChildFailed;
    over.error = DeadlineText();
    over.overBudget = true;
    return over;
}

qint64 OrvaniteOpenAssetImporter::VertexBudget() const
{
    ConfigAPI* config = framework_ ? framework_->Config() : nullptr;
    const qint64 budget =
        config ? config->Read(ConfigAPI::FILE_FRAMEWORK, ConfigSection, ConfigVertexBudget, DefaultVertexBudget).toLongLong()
               : DefaultVertexBudget;
    // Zero, a negative number or a text that is no number, which converts to 0, gives the default.
    // The budget can thus be raised or lowered by the setting but not switched off.
    return budget > 0 ? budget : DefaultVertexBudget;
}

QString OrvaniteOpenAssetImporter::VertexBudgetRefusal(const QString& assetRef) const
{
    // Names the section and key of the setting next to the limit, so that whoever reads the
    // message knows what to change.
    return QString("Import failed: the model %1 expands to more than %2 vertices (\"%3\" / \"%4\")")
        .arg(assetRef)
        .arg(VertexBudget())
        .arg(ConfigSection, ConfigVertexBudget);
}

// With a null bytes pointer this merely tells whether the file could be read: it must be a regular
// file within the size limit. Otherwise the content is stored there. The openers of the read plans
// rely on both uses.
bool OrvaniteOpenAssetImporter::ReadModelFile(const QString& path, QByteArray* bytes)
{
    if (path.isEmpty())
        return false;
    if (path.startsWith(QLatin1Char(':')))
    {
        // A resource of the program: through Qt's file access.
        const QFileInfo info(path);
        if (!info.isFile() || uint64_t(info.size()) > ImporterChannel::MaxFileBytes)
            return false;
        if (!bytes)
            return true;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        *bytes = file.readAll();
        return true;
    }
    const QByteArray local = QFile::encodeName(path);
    struct stat status;
    // The test by itself opens nothing, so asking for a file has no effect on it.
    if (!bytes)
        return ::stat(local.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
               uint64_t(status.st_size) <= ImporterChannel::MaxFileBytes;
    // The file is checked as it was opened (without blocking on a pipe or a
    // device) and read in one go up to the size it had then.
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              uint64_t(status.st_size) <= ImporterChannel::MaxFileBytes;
    if (ok)
    {
        QByteArray read(int(status.st_size), Qt::Uninitialized);
        qint64 got = 0;
        // One read may deliver less than asked for, so the loop goes on until the size is reached,
        // and a call interrupted by a signal is repeated. An error makes the result false and
        // leaves the caller's bytes untouched.
        while (got < read.size())
        {
            const ssize_t n = ::read(fd, read.data() + got, size_t(read.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            got += n;
        }
        // A file that became shorter since its size was taken ends the loop early without an
        // error; the unfilled rest is cut off and what was read still counts as success.
        read.resize(int(got));
        if (ok)
            *bytes = std::move(read);
    }
    ::close(fd);
    return ok;
}

// Builds from a scene in a fixed order: base pose and names, skeleton, submeshes, vertex layout,
// and last the handover to the asset. Until that handover a mesh created here is known by
// createdMeshName_, so every refusal on the way can remove it again. A start time of 0 means that
// no timing is logged.
bool OrvaniteOpenAssetImporter::BuildFromScene(const aiScene* scene, const QString& assetRef, const QString& diskSource,
                                               const std::function<void()>& addExternal, const QString& animationName,
                                               kNet::tick_t importStart)
{
    const bool timing = importStart != 0;
    kNet::tick_t timer = kNet::Clock::Tick();
    scene_ = scene;
    // The caller frees the scene after the build, so the member must not keep pointing to it. The
    // guard clears it on each way out, by return or by exception.
    struct SceneGuard
    {
        const aiScene*& s;
        ~SceneGuard() { s = nullptr; }
    } sceneGuard{scene_};

    auto ogreMeshAsset = boost::dynamic_pointer_cast<OgreMeshAsset>(meshAsset);
    const std::string meshName = AssetAPI::SanitateAssetRef(meshAsset->Name().toStdString());

    if (scene->mNumAnimations > 0)
        GetBasePose(scene, scene->mRootNode);
    GrabNodeNamesFromNode(scene, scene->mRootNode);
    GrabBoneNamesFromNode(scene, scene->mRootNode);
    if (timing && debug_)
        LogDebug(LogPrefix + QString("Nodes and transform in %1 msec").arg(Msec(timer)));
    timer = kNet::Clock::Tick();

    // Needs both a skeleton asset to fill and bones found in the scene; otherwise skeleton_ stays
    // null and the mesh remains static.
    if (skeletonAsset && !bonesByName_.empty())
    {
        animationName_ = animationName.toStdString();
        CreateSkeleton(scene, addExternal);
        if (timing && debug_)
            LogDebug(LogPrefix + QString("Skeleton created in %1 msec").arg(Msec(timer)));
        timer = kNet::Clock::Tick();
    }

    Ogre::MeshPtr mesh = ogreMeshAsset->ogreMesh;
    if (!mesh)
    {
        mesh = Ogre::MeshManager::getSingleton().createManual(meshName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        // Recorded just for a mesh made here. An engine mesh that the asset already had is filled
        // in place, and a failure does not remove it.
        createdMeshName_ = meshName;
    }
    // (The child counts before it expands anything; the answer is counted again as outside input.)
    const qint64 vertexBudget = VertexBudget();
    // Tested before any submesh is made, so a refused model costs no vertex buffers. A model that
    // expands to exactly the budget still passes.
    if (ImporterChannel::ExpandedVertices(scene, uint64_t(vertexBudget)) > uint64_t(vertexBudget))
    {
        RemoveCreatedMesh();
        EmitFailure(VertexBudgetRefusal(assetRef));
        return false;
    }
    submeshCounter_ = 0;
    CreateSubmeshesFromNode(scene, scene->mRootNode, diskSource, meshAsset->Name(), mesh, assetRef);

    if (mesh->getNumSubMeshes() == 0)
    {
        RemoveCreatedMesh();
        EmitFailure("Import failed: the model " + assetRef + " holds no importable mesh");
        return false;
    }
    // Has to come before the loop below, since hasSkeleton() there decides how the vertex elements
    // are arranged.
    if (skeleton_)
        mesh->_notifySkeleton(skeleton_);

    int reorganised = 0;
    for (unsigned short i = 0; i < mesh->getNumSubMeshes(); ++i)
    {
        Ogre::SubMesh* sub = mesh->getSubMesh(i);
        // Submeshes that use the mesh's shared vertices have no layout of their own to rearrange.
        if (sub->useSharedVertices || !sub->vertexData)
            continue;
        Ogre::VertexData* vd = sub->vertexData;
        Ogre::VertexDeclaration* current = vd->vertexDeclaration;
        Ogre::VertexDeclaration* wanted =
            current->getAutoOrganisedDeclaration(mesh->hasSkeleton(), mesh->hasVertexAnimation(), false);
        // Compares the two layouts element by element, because rewriting the buffers is worth its
        // cost just where source, offset, type, semantic or index differs.
        bool differs = wanted->getElementCount() != current->getElementCount();
        for (size_t e = 0; !differs && e < current->getElementCount(); ++e)
        {
            const Ogre::VertexElement* a = current->getElement(ushort(e));
            const Ogre::VertexElement* b = wanted->getElement(ushort(e));
            differs = a->getSource() != b->getSource() || a->getOffset() != b->getOffset() || a->getType() != b->getType() ||
                      a->getSemantic() != b->getSemantic() || a->getIndex() != b->getIndex();
        }
        if (!differs)
        {
            // The proposed declaration was made for this call and nobody else holds it, so it is
            // destroyed when it is not used. In the other case reorganiseBuffers takes it over.
            Ogre::HardwareBufferManager::getSingleton().destroyVertexDeclaration(wanted);
            continue;
        }
        Ogre::BufferUsageList usages;
        // One usage for each buffer source, counting from 0: a highest source of 2 needs three
        // entries.
        for (unsigned short s = 0; s <= wanted->getMaxSource(); ++s)
            usages.push_back(Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        vd->reorganiseBuffers(wanted, usages);
        ++reorganised;
    }
    if (timing && debug_)
    {
        if (reorganised)
            LogDebug(LogPrefix + QString("Reorganized %1 vertex buffers").arg(reorganised));
        LogDebug(LogPrefix + QString("Mesh with %1 submeshes created in %2 msec").arg(mesh->getNumSubMeshes()).arg(Msec(timer)));
    }

    // Filled in before CheckCompletion, as ImportDone passes this information on to its listeners.
    info_.createdMesh = QString::fromStdString(mesh->getName());
    if (skeleton_)
        info_.createdSkeleton = QString::fromStdString(skeleton_->getName());
    if (debug_)
    {
        if (timing)
            LogDebug(LogPrefix + QString("Import completed %1 in %2 msec").arg(info_.toString(), Msec(importStart)));
        else
            LogDebug(LogPrefix + "Import completed " + info_.toString());
    }

    // The order matters: meshBuilt_ allows the signal, the asset must hold the mesh before a
    // listener looks at it, and clearing the name hands the mesh over, so that an exception thrown
    // by a listener no longer removes it. If textures are still outstanding, CheckCompletion does
    // nothing yet and the last texture completes the import.
    meshBuilt_ = true;
    ogreMeshAsset->ogreMesh = mesh;
    createdMeshName_.clear();
    CheckCompletion();
    return true;
}

void OrvaniteOpenAssetImporter::RemoveCreatedMesh()
{
    if (createdMeshName_.empty())
        return;
    auto ogreMeshAsset = boost::dynamic_pointer_cast<OgreMeshAsset>(meshAsset);
    // The asset lets go of the mesh just when it is the one created here; any other mesh it holds
    // stays.
    if (ogreMeshAsset && ogreMeshAsset->ogreMesh && ogreMeshAsset->ogreMesh->getName() == createdMeshName_)
        ogreMeshAsset->ogreMesh.reset();
    // This runs on the failure path, where the caller has yet to emit ImportDone. An exception of
    // the engine must not prevent that, so it is swallowed.
    try
    {
        Ogre::MeshManager::getSingleton().remove(createdMeshName_, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    catch (const Ogre::Exception&)
    {
    }
    createdMeshName_.clear();
}

// Sets a texture at once or arranges for it to come later; true covers both. References with a
// scheme are requested by transfer and leave a receiver behind. Other names are taken from the
// assets already known, or loaded directly from a file if a local storage allows it.
bool OrvaniteOpenAssetImporter::LoadTexture(const QString& textureRef, const QString& materialName,
                                            const QString& textureUnitName)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_LoadTexture");
    if (textureRef.startsWith("http://", Qt::CaseInsensitive) || textureRef.startsWith("https://", Qt::CaseInsensitive) ||
        textureRef.startsWith("local://", Qt::CaseInsensitive))
    {
        AssetTransferPtr transfer = assetApi_->RequestAsset(textureRef, "Texture", false);
        if (!transfer)
        {
            LogError(LogPrefix + "Failed to request texture " + textureRef);
            return false;
        }
        connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(OnTextureLoaded(AssetPtr)), Qt::UniqueConnection);
        connect(transfer.get(), SIGNAL(Failed(IAssetTransfer*, QString)), this,
                SLOT(OnTextureLoadFailed(IAssetTransfer*, QString)), Qt::UniqueConnection);
        // The entry tells the later signal which material and unit the texture is for. As long as
        // it is in the list it also holds back ImportDone.
        textureReceivers_.append(TextureReceiver{textureRef, materialName, textureUnitName});
        return true;
    }
    if (AssetPtr existing = assetApi_->FindAsset(textureRef))
    {
        SetTexture(existing, materialName, textureUnitName);
        return true;
    }
    // A file of this machine only from a local asset storage.
    if (!assetApi_->IsLocalFileAllowed(QDir::cleanPath(QFileInfo(textureRef).absoluteFilePath())))
    {
        LogWarning(LogPrefix + "Refused the texture " + textureRef + ": it lies outside every local asset storage");
        return false;
    }
    AssetPtr created = assetApi_->CreateNewAsset("Texture", textureRef);
    if (!created)
    {
        LogError(LogPrefix + "Failed to create texture asset " + textureRef);
        return false;
    }
    created->SetDiskSource(textureRef);
    // Loads within this call, so SetTexture can run right after it and no receiver is needed.
    if (!created->LoadFromFile(textureRef))
    {
        LogError(LogPrefix + "Failed to load texture from disk source " + created->DiskSource());
        return false;
    }
    SetTexture(created, materialName, textureUnitName);
    return true;
}

void OrvaniteOpenAssetImporter::SetTexture(AssetPtr textureAsset, const QString& materialName, const QString& textureUnitName)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_SetTexture");
    auto texture = boost::dynamic_pointer_cast<TextureAsset>(textureAsset);
    if (!texture)
    {
        LogError(LogPrefix + "SetTexture called with non TextureAsset AssetPtr.");
        return;
    }
    if (!texture->IsLoaded())
    {
        LogError(LogPrefix + "SetTexture called with TextureAsset that is not loaded.");
        return;
    }
    const QString textureRef = texture->Name();
    const std::string ogreTextureName = texture->ogreTexture->getName();
    QList<TextureReceiver> serve;
    // With both names given, one texture unit is served. OnTextureLoaded passes empty names, and
    // then each receiver waiting for this texture is served. They are copied first, because the
    // loop below removes entries from textureReceivers_.
    if (!materialName.isEmpty() && !textureUnitName.isEmpty())
        serve << TextureReceiver{textureRef, materialName, textureUnitName};
    else
        for (const TextureReceiver& r : textureReceivers_)
            if (r.textureRef == textureRef)
                serve << r;
    for (const TextureReceiver& r : serve)
    {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(
            r.materialName.toStdString(), Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
        if (!material || !material->getTechnique(0) || !material->getTechnique(0)->getPass(0))
        {
            LogError(LogPrefix + QString("SetTexture: Material %1 in invalid state. Cannot apply texture %2 to texture unit %3")
                                     .arg(r.materialName, textureRef, r.textureUnitName));
            continue;
        }
        Ogre::TextureUnitState* unit = material->getTechnique(0)->getPass(0)->getTextureUnitState(r.textureUnitName.toStdString());
        if (!unit)
        {
            LogError(LogPrefix + QString("SetTexture: Failed to find texture unit %1 from %2").arg(r.textureUnitName, r.materialName));
            continue;
        }
        unit->setTextureName(ogreTextureName, Ogre::TEX_TYPE_2D);
        // Removed before the count, so that 0 means this was the material's last texture. A
        // material waiting for two textures goes from 2 to 1 with the first and is loaded with the
        // second.
        RemoveTextureReceiver(r);
        if (NumPendingMaterialTextures(r.materialName) == 0)
        {
            LoadMaterial(material);
            if (debug_)
                LogDebug(LogPrefix + QString("All textures loaded to %1. Loading material now.").arg(r.materialName));
        }
    }
    // Also drops the receivers that were passed over above because their material or unit was
    // missing; left in the list, they would hold back the completion for good. The call ends in
    // CheckCompletion.
    RemoveTextureReceivers(textureRef);
}

void OrvaniteOpenAssetImporter::LoadMaterial(const Ogre::MaterialPtr& material)
{
    try
    {
        // A material that does not load is logged and the import goes on. An escaping exception
        // would leave through the slot of a texture signal or skip the remaining materials.
        material->load(false);
    }
    catch (const Ogre::Exception& e)
    {
        LogError(LogPrefix + "The material " + QString::fromStdString(material->getName()) +
                 " does not load: " + QString::fromStdString(e.getDescription()));
    }
}

void OrvaniteOpenAssetImporter::RemoveTextureReceiver(const TextureReceiver& receiver)
{
    // Runs backwards, so that removing an entry does not shift those still to be visited.
    for (int i = textureReceivers_.size() - 1; i >= 0; --i)
        if (textureReceivers_[i].Matches(receiver))
            textureReceivers_.removeAt(i);
}

void OrvaniteOpenAssetImporter::RemoveTextureReceivers(const QString& textureRef)
{
    // The names are gathered first and the materials loaded after the loop, when the list no
    // longer holds any entry of this texture and the counts are right.
    QStringList materials;
    for (int i = textureReceivers_.size() - 1; i >= 0; --i)
        if (textureReceivers_[i].textureRef == textureRef)
        {
            materials << textureReceivers_[i].materialName;
            textureReceivers_.removeAt(i);
        }
    // A material whose last texture failed loads without it.
    materials.removeDuplicates();
    for (const QString& name : materials)
    {
        if (NumPendingMaterialTextures(name) > 0)
            continue;
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(
            name.toStdString(), Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
        if (material && !material->isLoaded())
            LoadMaterial(material);
    }
    // Called even when nothing was removed: a texture set directly has no receiver, and an import
    // with a finished mesh may be waiting for just this check.
    CheckCompletion();
}

uint OrvaniteOpenAssetImporter::NumPendingMaterialTextures(const QString& materialName) const
{
    uint n = 0;
    for (const TextureReceiver& r : textureReceivers_)
        n += r.materialName == materialName ? 1 : 0;
    return n;
}

void OrvaniteOpenAssetImporter::OnTextureLoaded(AssetPtr asset)
{
    if (!asset)
    {
        LogError(LogPrefix + "OnTextureLoaded asset ptr null!");
        return;
    }
    SetTexture(asset, QString(), QString());
}

void OrvaniteOpenAssetImporter::OnTextureLoadFailed(IAssetTransfer* assetTransfer, QString /*reason*/)
{
    // Receivers are matched by the transfer's source address, so those whose textureRef equals it
    // are released and their materials load without the texture.
    if (assetTransfer)
        RemoveTextureReceivers(assetTransfer->SourceUrl());
}

void OrvaniteOpenAssetImporter::CheckCompletion()
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_CheckCompletion");
    // Called after the build and after each texture, in whichever order they end; the call that
    // finds the mesh built and no receiver left reports success.
    if (!meshBuilt_ || !textureReceivers_.isEmpty() || doneEmitted_)
        return;
    // Set before the emit, so that a listener that causes another check or failure does not
    // trigger a second signal.
    doneEmitted_ = true;
    if (debug_)
        LogDebug(LogPrefix + "Emitting ImportDone() with success");
    emit ImportDone(this, true, info_);
    // The importer is still in use after the signal, so a listener must not delete it directly but
    // leave that to deleteLater.
    pendingPreLoad_.clear();
    dependenciesRequested_ = false;
}

void OrvaniteOpenAssetImporter::EmitFailure(const QString& error)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_EmitFailure");
    // An empty text means that the reason was already logged or needs no log, and lastError_ keeps
    // what the caller stored. A text is logged and stored even if the signal has gone out before,
    // so a late error is not lost.
    if (!error.isEmpty())
    {
        LogError(LogPrefix + error);
        lastError_ = error;
    }
    if (doneEmitted_)
        return;
    doneEmitted_ = true;
    if (debug_)
        LogDebug(LogPrefix + "Emitting ImportDone() with failure");
    emit ImportDone(this, false, info_);
    pendingPreLoad_.clear();
    dependenciesRequested_ = false;
}
