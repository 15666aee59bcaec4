// Asset file records: every bundled reference's copy under a UUID name in its
// bundle folder, and its reference into the bundle.
#include "TravikScenePackager.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTypeFactory.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

// Turns an asset reference of the scene into a copied file and a record that later steps can look
// up. A request first searches the records; only a new reference goes on to the loaded asset, its
// file on disk, a bundle folder chosen by type, the copy and the counters. The run state holds the
// records, the used names and the bundle counters, so its working folder, prefix, base URL and
// split size must be set before the first request.
bool QStringCaseInsensitiveLessThan(const QString& s1, const QString& s2)
{
    return s1.toLower() < s2.toLower();
}

namespace
{
/// The bundle kinds that are split by size, and their state counters.
struct SplitBundle
{
    // Only the start of the folder name; the bundle number is appended to it.
    QString folder;  ///< "models-", "textures-", "textures-generated-"
    // The pointers lead into the run state, so writing through them moves the run's own counters.
    // A null index marks a type that is not split.
    uint* index;
    // Bytes in the bundle being filled, set back to zero at each split, while copiedSize keeps
    // growing over the run.
    qint64* size;
    int* copied;
    qint64* copiedSize;
};
}  // namespace

QString TravikScenePackager::NewUuidName() const
{
    if (uuidGenerator_)
        return uuidGenerator_();
    return QUuid::createUuid().toString().remove('{').remove('}');
}

QString TravikScenePackager::CopySuffix(const QString& diskSource, const QString& ref, const QString& type) const
{
    QString suffix = QFileInfo(diskSource).suffix().toLower();
    if (!suffix.isEmpty())
        return suffix;
    // A file without suffix: the reference's own (of the sub-asset in a
    // bundle), else the type's usual one, so the host can still tell the
    // type of the copy.
    QString fileName, subAsset;
    AssetAPI::ParseAssetRef(ref, nullptr, nullptr, nullptr, nullptr, &fileName, &subAsset);
    // For "pack.zip#wood.PNG" the sub-asset decides, giving "png" and not "zip".
    const QString named = subAsset.isEmpty() ? fileName : subAsset;
    suffix = QFileInfo(named).suffix().toLower();
    if (!suffix.isEmpty())
        return suffix;
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    // "TextureGenerated" only selects a bundle here, so the factory is asked for "Texture"
    // instead.
    AssetTypeFactoryPtr factory =
        assets ? assets->AssetTypeFactory(type == "TextureGenerated" ? QString("Texture") : type) : AssetTypeFactoryPtr();
    // Extensions start with a dot, which mid(1) drops: ".mesh" gives "mesh".
    if (factory && !factory->Extensions().isEmpty())
        return factory->Extensions().first().mid(1).toLower();
    return QString();
}

AssetPtr TravikScenePackager::FindSceneAsset(const QString& ref) const
{
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    if (!assets)
        return AssetPtr();
    if (AssetPtr asset = assets->FindAsset(ref))
        return asset;
    // The host names an asset it loaded by its resolved reference: a scene's
    // "models/chair.mesh" is known by its full URL in the default storage.
    const QString resolved = assets->ResolveAssetRef(QString(), ref);
    return resolved.isEmpty() || resolved == ref ? AssetPtr() : assets->FindAsset(resolved);
}

// Callers must tell two failures apart. Null means nothing was recorded, so the next request for
// the reference tries and logs again; a record with ignored set is kept and has no bundle
// reference.
TravikScenePackager::AssetFileInfo* TravikScenePackager::GetOrCreateAssetFileInfo(const QString& ref,
                                                                                  const QString& type,
                                                                                  AssetAPI::AssetRefType /*refType*/,
                                                                                  const QString& /*basePath*/,
                                                                                  const QString& /*fileName*/,
                                                                                  const QString& /*subAssetName*/)
{
    // A known reference is neither copied nor counted twice, and it keeps the type and bundle of
    // its first request, whatever type is passed now.
    if (AssetFileInfo* existing = GetAssetFileInfo(ref))
        return existing;

    AssetPtr asset = FindSceneAsset(ref);
    if (!asset)
    {
        Log("Cannot process " + ref + ", not loaded to asset system.", true, true);
        return nullptr;
    }
    // An asset made in code has no file to copy, so it is recorded as ignored without an error.
    if (asset->DiskSourceType() == IAsset::Programmatic)
    {
        AssetFileInfo* info = new AssetFileInfo(ref, type);
        info->ignored = true;
        AddAssetFileInfo(info);
        return info;
    }
    const QString source = asset->DiskSource();
    if (source.isEmpty())
    {
        Log("Cannot process " + ref + ", no valid disk source.", true, true);
        return nullptr;
    }
    if (!QFile::exists(source))
    {
        Log("Cannot process " + ref + ", disk source file does not exist.", true, true);
        return nullptr;
    }

    SplitBundle split{QString(), nullptr, nullptr, nullptr, nullptr};
    QString bundleFolder;
    if (type == "OgreMesh")
        split = {"models-", &state.modelsBundleIndex, &state.modelsBundleSize, &state.meshesCopied,
                 &state.meshesCopiedSize};
    else if (type == "Texture")
        split = {"textures-", &state.texturesBundleIndex, &state.texturesBundleSize, &state.texturesCopied,
                 &state.texturesCopiedSize};
    else if (type == "TextureGenerated")
        split = {"textures-generated-", &state.generatedTexturesBundleIndex, &state.generatedTexturesBundleSize,
                 &state.generatedMaterialTexturesCopied, &state.generatedMaterialTexturesCopiedSize};
    else if (type != "OgreMaterial")
    {
        Log("Asset type '" + type + "' not currently supported for zip bundling.", true, true);
        return nullptr;
    }
    // Read before the copy is counted, because the split further down may advance the index while
    // this file still belongs to the old bundle.
    const uint bundleNumber = split.index ? *split.index : 0;
    bundleFolder = split.index ? split.folder + QString::number(bundleNumber) : QString("materials");

    const QString suffix = CopySuffix(source, ref, type);
    QString name;
    for (;;)
    {
        name = NewUuidName() + "." + suffix;
        if (!state.uuidFileNames.contains(name))
            break;
        Log("UUID collision detected for " + name + ", generating new UUID.", true, false, true);
    }
    // The name is taken before the copy, so it stays reserved even if the copy fails.
    state.uuidFileNames.insert(name);

    // QFile::copy does not create missing folders.
    if (!state.workDir.exists(bundleFolder))
        state.workDir.mkpath(bundleFolder + "/");
    const QString destination = state.workDir.absoluteFilePath(bundleFolder + "/" + name);

    AssetFileInfo* info = new AssetFileInfo(ref, type);
    if (!QFile::copy(source, destination))
    {
        Log("Failed to copy " + source + " to " + destination + ". Reference will not be processed: " + ref, true,
            true);
        // The ignored record stops further attempts for this reference, and no size or count has
        // been touched yet.
        info->ignored = true;
        AddAssetFileInfo(info);
        return info;
    }

    info->diskSource = destination;
    info->fileInfo = QFileInfo(destination);
    const qint64 size = info->fileInfo.size();
    QString debugLine;
    if (split.index)
    {
        *split.copied += 1;
        *split.copiedSize += size;
        *split.size += size;
        // With prefix "town-" and folder "models-0" this gives "town-models-0.zip#" followed by
        // the copy's name.
        const QString zip = state.bundlePrefix + bundleFolder + ".zip#" + name;
        if (type == "OgreMesh")
        {
            info->bundleRef = zip;
            debugLine = ref;
        }
        else
        {
            // Textures carry the base URL in front, unlike meshes and materials.
            info->bundleRef = state.baseUrl + zip;
            debugLine = asset->Name();
        }
        TrimBaseStorageUrl(debugLine);
        if (type != "OgreMesh")
            debugLine = "  " + debugLine;
        // Tested after adding, so a bundle may exceed the limit by its last file. With a limit of
        // 100 and sizes 60, 50 and 10, the first two go into bundle 0 (110) and the third into
        // bundle 1. Reaching exactly 100 does not split.
        if (*split.size > state.bundleSplitSize)
        {
            *split.index += 1;
            *split.size = 0;
        }
    }
    else
    {
        state.materialsCopied += 1;
        state.materialsCopiedSize += size;
        info->bundleRef = state.bundlePrefix + "materials.zip#" + name;
        debugLine = ref;
        TrimBaseStorageUrl(debugLine);
    }
    info->bundleNumber = bundleNumber;
    state.totalCopiedSize += size;
    // Registered before events are processed below, so a lookup made meanwhile finds the record.
    AddAssetFileInfo(info);

    if (state.logDebug)
        Log(debugLine);
    // The client keeps drawing and sees the user's input (a stop) between copies.
    QCoreApplication::processEvents();
    if (framework)
        framework->ProcessOneFrame();
    return info;
}

void TravikScenePackager::AddAssetFileInfo(AssetFileInfo* info)
{
    // List and index share one pointer, which the run state deletes. Adding a reference twice
    // would replace its index entry but leave both records in the list, so look it up first.
    state.assetFiles.append(info);
    state.assetFileIndex.insert(info->ref, info);
}

TravikScenePackager::AssetFileInfo* TravikScenePackager::GetAssetFileInfo(const QString& ref)
{
    return state.assetFileIndex.value(ref, nullptr);
}
