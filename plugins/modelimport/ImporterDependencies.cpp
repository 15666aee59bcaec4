// Pre-load dependencies: the files a model names that must be in the asset
// cache before the library reads the model (the material libraries of an OBJ).
#include "OrvaniteOpenAssetImporter.h"

#include "AssetAPI.h"
#include "AssetStorage.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <memory>

// Finds the material libraries an OBJ model names, requests each as a binary asset and keeps the
// model waiting until they have arrived or failed. The first call scans the bytes, resolves each
// name to a ref and lists the transfer's source URL in pendingPreLoad_; the returned count tells
// the caller how many are still out. Meanwhile waiting_ holds a copy of the model. The transfer
// slots take entries off the list, and the one that empties it calls Import with that copy.
// Texture names go through the same resolution and the same access rules.
uint OrvaniteOpenAssetImporter::ResolveAndRequestDependencies(const u8* data, size_t numBytes, const QString& assetRef,
                                                              const QString& diskSource)
{
    // The scan runs once while the flag stays set: a later call requests nothing again and only
    // reports how many are still pending.
    if (!dependenciesRequested_)
    {
        dependenciesRequested_ = true;
        if (assetRef.endsWith(".obj"))
            ResolveAndRequestObjDependencies(data, numBytes, assetRef, diskSource);
    }
    // The bytes are copied because the transfers end after this call returns, when the caller's
    // buffer may be gone. Only an empty waiting_ is filled, so a repeated call does not replace
    // the first model.
    if (!pendingPreLoad_.isEmpty() && waiting_.data.empty() && data && numBytes > 0)
    {
        waiting_.data.assign(data, data + numBytes);
        waiting_.assetRef = assetRef;
        waiting_.diskSource = diskSource;
    }
    return uint(pendingPreLoad_.size());
}

// Gives the rest of each "mtllib " line in file order, duplicates kept: "  mtllib my box.mtl"
// yields "my box.mtl", inner spaces included.
QStringList OrvaniteOpenAssetImporter::ObjMaterialLibraries(const u8* data, size_t numBytes)
{
    QStringList names;
    if (!data || numBytes == 0)
        return names;
    // Wraps the caller's bytes without copying them, so they must outlive the buffer and stream
    // below. The length is capped at INT_MAX because the cast to int would overflow on more.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(qMin(numBytes, size_t(INT_MAX))));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    QTextStream text(&buffer);
    text.setCodec("UTF-8");
    // The line limit keeps a large model from being read to its end; a library named after that
    // many lines is not found.
    for (int line = 0; line < ObjScanLines && !text.atEnd(); ++line)
    {
        const QString trimmed = text.readLine().trimmed();
        if (trimmed.startsWith("mtllib "))
            names.append(trimmed.mid(7));
    }
    return names;
}

// A name that resolves to nothing, or whose request gives no transfer, is skipped before it is
// listed as pending, so it cannot hold the import back.
void OrvaniteOpenAssetImporter::ResolveAndRequestObjDependencies(const u8* data, size_t numBytes, const QString& assetRef,
                                                                 const QString& diskSource)
{
    for (const QString& name : ObjMaterialLibraries(data, numBytes))
    {
        const QString ref = ResolveDependency(assetRef, diskSource, name);
        if (ref.isEmpty())
            continue;
        AssetTransferPtr transfer = assetApi_->RequestAsset(ref, "Binary", false);
        if (!transfer)
        {
            LogError(LogPrefix + "Failed to request pre-load dependency " + ref);
            continue;
        }
        if (debug_)
            LogDebug(LogPrefix + "Requested pre-load dependency " + transfer->SourceUrl());
        // The transfer's own URL is the key, as OnPreLoadDependencyFailed looks it up by that. Two
        // names leading to one URL add two entries, which RemovePreLoadDependency takes away
        // together.
        pendingPreLoad_.append(transfer->SourceUrl());
        // UniqueConnection keeps the slot from being connected twice when two names share one
        // transfer object.
        connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(OnPreLoadDependencyLoaded(AssetPtr)),
                Qt::UniqueConnection);
        connect(transfer.get(), SIGNAL(Failed(IAssetTransfer*, QString)), this,
                SLOT(OnPreLoadDependencyFailed(IAssetTransfer*, QString)), Qt::UniqueConnection);
    }
}

QString OrvaniteOpenAssetImporter::ResolveDependency(const QString& parentRef, const QString& parentDiskSource,
                                                     const QString& dependency) const
{
    return ResolveNamedFile(parentRef, parentDiskSource, dependency, "dependency", "dependency ref");
}

QString OrvaniteOpenAssetImporter::ResolveTextureRef(const QString& parentRef, const QString& parentDiskSource,
                                                     const QString& texture) const
{
    return ResolveNamedFile(parentRef, parentDiskSource, texture, "texture", "texture ref");
}

// An empty result means refused or not found, and the reason is logged except for an unhandled
// kind of parent. The parent's kind picks the rule; what and whatRef only word the log.
QString OrvaniteOpenAssetImporter::ResolveNamedFile(const QString& parentRef, const QString& parentDiskSource,
                                                    const QString& dependency, const QString& what,
                                                    const QString& whatRef) const
{
    // Only an http(s) address passes as it is: "http:x" (no "//") is a
    // reference into a storage named "http", which a remote model must not reach.
    QString protocol;
    // This comes before the parent is looked at, so a local model may name a web address too.
    if (AssetAPI::ParseAssetRef(dependency, &protocol) == AssetAPI::AssetRefExternalUrl &&
        (protocol == "http" || protocol == "https"))
        return dependency;
    const QFileInfo dependencyInfo(dependency);
    switch (AssetAPI::ParseAssetRef(parentRef))
    {
    case AssetAPI::AssetRefLocalPath:
    case AssetAPI::AssetRefLocalUrl:
    {
        // Cleaning folds ".." away before the storage check: "../tex/a.png" named by
        // /assets/car/car.obj becomes /assets/tex/a.png, and that place is what gets judged.
        const QString path = QDir::cleanPath(dependencyInfo.isAbsolute()
                                                 ? dependencyInfo.absoluteFilePath()
                                                 : QFileInfo(parentDiskSource).absoluteDir().absoluteFilePath(dependency));
        // A local model reads only files of its own storage (a model named by its path is that file).
        if (!IsAllowedLocalFile(path, parentDiskSource.isEmpty() ? parentRef : parentDiskSource))
        {
            LogWarning(LogPrefix + "Refused the " + what + " " + dependency + " of the local model " + parentRef +
                       ": it lies outside the model's storage");
            return QString();
        }
        if (QFileInfo::exists(path))
            return QDir::toNativeSeparators(path);
        LogWarning(LogPrefix + "Failed to find " + what + " from referenced disk path: " + dependencyInfo.absoluteFilePath() +
                   " with parent: " + parentRef);
        return QString();
    }
    case AssetAPI::AssetRefRelativePath:
    case AssetAPI::AssetRefExternalUrl:
    {
        if (dependencyInfo.isAbsolute())
        {
            const QStringList parts = parentRef.split('/', Qt::SkipEmptyParts);
            LogWarning(LogPrefix + "Cannot resolve " + whatRef + " from an absolute disk path: " +
                       dependencyInfo.absoluteFilePath() + " with base: " + (parts.isEmpty() ? QString() : parts.last()));
            return QString();
        }
        const QString resolved = assetApi_->ResolveAssetRef(parentRef, dependency);
        // A model from the network names only files next to it on the network.
        const bool remoteParent =
            parentRef.startsWith("http://", Qt::CaseInsensitive) || parentRef.startsWith("https://", Qt::CaseInsensitive);
        // The resolved ref is tested, not the name as written, so a name that leads into another
        // kind of storage is refused as well. A relative parent skips this test.
        if (remoteParent && !resolved.startsWith("http://", Qt::CaseInsensitive) &&
            !resolved.startsWith("https://", Qt::CaseInsensitive))
        {
            LogWarning(LogPrefix + "Refused the " + what + " " + dependency + " of the remote model " + parentRef);
            return QString();
        }
        return resolved;
    }
    default:
        return QString();
    }
}

// The model and the file must lie in the same local storage; a file in a second storage is refused
// even if that one is local too. The first storage holding both hands the final decision to
// IsLocalFileAllowed.
bool OrvaniteOpenAssetImporter::IsAllowedLocalFile(AssetAPI* assetApi, const QString& path, const QString& modelDiskSource)
{
    if (!assetApi || path.isEmpty() || modelDiskSource.isEmpty())
        return false;
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString model = QDir::cleanPath(QFileInfo(modelDiskSource).absoluteFilePath());
    for (const AssetStoragePtr& storage : assetApi->AssetStorages())
    {
        const LocalAssetStorage* local = dynamic_cast<const LocalAssetStorage*>(storage.get());
        if (local && local->ContainsPath(model) && local->ContainsPath(file))
            return assetApi->IsLocalFileAllowed(file);
    }
    return false;
}

uint OrvaniteOpenAssetImporter::RemovePreLoadDependency(const QString& ref)
{
    // Only the arrival of a pending one starts the import (a late answer after ImportDone does not).
    if (pendingPreLoad_.removeAll(ref) > 0 && pendingPreLoad_.isEmpty())
    {
        if (debug_)
            LogDebug(LogPrefix + "Pre-load dependencies fetched. Starting import.");
        // The input is taken out of waiting_ before Import runs, so its pointers stay valid even
        // if Import fills waiting_ again.
        const WaitingImportData input = waiting_;
        waiting_ = WaitingImportData();
        Import(input.data.empty() ? nullptr : input.data.data(), input.data.size(), input.assetRef, input.diskSource,
               meshAsset, skeletonAsset);
    }
    return uint(pendingPreLoad_.size());
}

void OrvaniteOpenAssetImporter::OnPreLoadDependencyLoaded(AssetPtr asset)
{
    if (!asset)
        return;
    // The name is copied before the asset is forgotten, since it is the key that takes the entry
    // off the list.
    const QString ref = asset->Name();
    assetApi_->ForgetAsset(ref, false);
    RemovePreLoadDependency(ref);
}

// A failed library counts as finished, so the model is still imported, without it.
void OrvaniteOpenAssetImporter::OnPreLoadDependencyFailed(IAssetTransfer* assetTransfer, QString /*reason*/)
{
    if (assetTransfer)
        RemovePreLoadDependency(assetTransfer->SourceUrl());
}
