// The scene upload: a local scene file dropped on the panel is read, its
// entities and the local files its assets come from (with the textures its
// materials name) are offered in the import dialog, the chosen files go up
// into the shown folder, and the chosen entities are made in the live scene
// when that batch has ended well.
#include "OrvaniteStorage.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikNotifications.h"
#include "TravikStorageSceneImporter.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
/// The path a file has for the outside check: symbolic links followed.
QString RealPath(const QString& path)
{
    // canonicalFilePath gives an empty string for a path that does not exist, so a missing file
    // falls back to its cleaned path and can still be compared with the scene's folder.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}
}

// The scene of the renderer's main camera wins; the framework's scene API is asked only when there
// is no renderer or it has no such scene. The result can be null, and the callers here test for
// that.
Scene* OrvaniteStorage::LiveScene() const
{
    if (!framework)
        return nullptr;
    if (OgreRenderer::Renderer* renderer = framework->Renderer())
        if (Scene* scene = renderer->MainCameraScene())
            return scene;
    return framework->Scene() ? framework->Scene()->MainCameraScene() : nullptr;
}

// The notice is markup, so both strings are escaped: a file name holding "<b>" is shown as typed
// and not read as a tag.
void OrvaniteStorage::ShowSpacesSplash(const QString& name, const QString& path)
{
    ShowMarkupSplash("Spaces are not allowed in filenames. Found in filename: \"" + name.toHtmlEscaped() +
                         "\", full path: \"" + path.toHtmlEscaped() + "\"",
                     QString());
}

// Returns absolute, cleaned paths of the local textures a material script names. A missing,
// oversized or unreadable script gives an empty list, which the caller treats like a material
// without textures. Whether the textures exist is not tested here; MakeImportRows does that for
// each row.
QStringList OrvaniteStorage::ParseTextures(const QFileInfo& file)
{
    QStringList textures;
    QFile f(file.absoluteFilePath());
    if (!f.exists() || f.size() > MaxMaterialScriptSize || !f.open(QIODevice::ReadOnly))
        return textures;
    QByteArray bytes = f.read(MaxMaterialScriptSize);
    // Only the text before the first zero byte is parsed.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const QDir folder = file.absoluteDir();
    for (QString name : OgreRenderer::ProcessMaterialForTextures(QString::fromUtf8(bytes)))
    {
        name = name.trimmed();
        if (name.isEmpty())
            continue;
        if (name.startsWith("http://") || name.startsWith("https://"))
        {
            LogDebug("Found web texture ref, not modifying: " + name);
            continue;
        }
        if (name.startsWith("Ogre Media:", Qt::CaseInsensitive))
        {
            LogDebug("Found 'Ogre Media:' texture ref, not modifying: " + name);
            continue;
        }
        // Other storages' references are no local files either.
        if (name.contains("://"))
            continue;
        // Relative names count from the material's own folder, not the scene's: "../tex/a.png" in
        // a script in /s/mat becomes /s/tex/a.png. An absolute name stays as it is.
        textures << QDir::cleanPath(folder.absoluteFilePath(name));
    }
    return textures;
}

// Checks that an import can run now, reads the scene file, builds the rows and opens the dialog.
// Nothing is uploaded or created here; the dialog's answer goes to OnUploadSceneRequestContinue.
void OrvaniteStorage::OnUploadSceneRequest(const QString& filepath)
{
    if (!s3Client)
    {
        LogError(logPrefix + "Cannot upload scene file content. Storage client is null.");
        return;
    }
    if (!state.rootFolder)
    {
        LogError(logPrefix + "Cannot upload scene file content. Root folder is null.");
        return;
    }
    // Pending entities belong to an import whose upload batch has not ended yet. A second import
    // would overwrite them.
    if (state.operationRunning || !state.pendingSceneDesc.entities.isEmpty())
    {
        ShowOperationRunningSplash("Cannot upload scene file content right now");
        return;
    }
    if (state.infoDialog || !state.currentFolder)
        return;
    if (!QFile::exists(filepath))
    {
        LogError(logPrefix + "Cannot process scene, file does not exist: " + QS3::escapeControls(filepath));
        return;
    }
    // The closing slash matters for the prefix tests in MakeImportRows: without it "/s/scene"
    // would also match "/s/scene2/a.png".
    QString sceneFolder = QFileInfo(filepath).dir().path();
    if (!sceneFolder.endsWith('/'))
        sceneFolder += '/';
    Scene* scene = LiveScene();
    if (!scene)
    {
        LogError(logPrefix + "Cannot process scene file, no active scene.");
        return;
    }

    QString error;
    const SceneDesc desc = scene->CreateSceneDescFromXml(filepath, &error);
    if (!error.isEmpty())
    {
        // The host's reader refused the file: one notice, no dialog.
        ShowError("Cannot import the scene file " + QFileInfo(filepath).fileName() + ": " + error);
        return;
    }

    // The prefix is the shown folder relative to the root folder: with root "w/" and current
    // folder "w/models/" it is "models/", and in the root itself it is empty.
    const QString rootKey = state.rootFolder->Key();
    const QString currentKey = state.currentFolder->Key();
    const QString prefix = currentKey == rootKey ? QString() : currentKey.mid(rootKey.size());
    TravikStorageImportEntityItemList entities;
    TravikStorageImportAssetItemList assets;
    // On false the splash about the space has been shown already, so no second notice follows.
    if (!MakeImportRows(desc, sceneFolder, prefix, scene, entities, assets))
        return;

    QWidget* parent = framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
    // The description travels through the dialog and comes back with ImportScene, so no part of
    // the import is kept in the state while the user is still choosing.
    auto* dialog = new TravikStorageSceneImporter(parent, notifications, prefix, desc, entities, assets);
    connect(dialog, &TravikStorageSceneImporter::ImportScene, this, &OrvaniteStorage::OnUploadSceneRequestContinue);
}

// Fills one row for each entity and each usable local asset; a material's textures follow directly
// behind it. It stops with false at the first name with a space, and the lists are then incomplete
// and must not be used.
bool OrvaniteStorage::MakeImportRows(const SceneDesc& desc, const QString& sceneFolder, const QString& prefix,
                                     Scene* scene, TravikStorageImportEntityItemList& entities,
                                     TravikStorageImportAssetItemList& assets)
{
    for (const EntityDesc& e : desc.entities)
    {
        TravikStorageImportEntityItem item;
        item.desc = e;
        // An entity without a name is never reported as existing, since there is nothing to look
        // it up by.
        item.existsInScene = scene && !e.name.trimmed().isEmpty() && scene->EntityByName(e.name);
        entities.push_back(item);
    }

    const QString rootKey = state.rootFolder ? state.rootFolder->Key() : QString();
    // Files inside the scene's folder by their real place (links followed).
    QString realFolder = RealPath(sceneFolder);
    if (!realFolder.endsWith('/'))
        realFolder += '/';
    // Both sides are real paths, so a link that lies in the scene's folder but points elsewhere
    // counts as outside.
    auto outside = [&](const QString& path) { return !RealPath(path).startsWith(realFolder); };
    // Destinations are relative to the root folder, while the tree is searched by full key:
    // "models/a.mesh" is looked up as "w/models/a.mesh" under the root "w/".
    auto inStorage = [&](const QString& destination) {
        return state.rootFolder && GetFile(state.rootFolder, rootKey + destination) != nullptr;
    };

    for (const AssetDesc& asset : desc.assets)
    {
        if (asset.source.trimmed().isEmpty() || asset.destinationName.trimmed().isEmpty())
            continue;
        const QString lower = asset.source.toLower();
        if (lower.startsWith("http://") || lower.startsWith("https://") || lower.startsWith("local://") ||
            lower.startsWith("generated://"))
            continue;
        // Only local files: references into other storages ("Ogre Media:")
        // are none.
        if (AssetAPI::ParseAssetRef(asset.source) != AssetAPI::AssetRefLocalPath)
            continue;
        if (QFileInfo(asset.source).isDir())
            continue;
        TravikStorageImportAssetItem item;
        item.desc = asset;
        item.desc.destinationName = prefix + asset.destinationName;
        item.filePath = QFileInfo(asset.source).absoluteFilePath();
        item.existsDisk = QFile::exists(item.filePath);
        item.existsStorage = inStorage(item.desc.destinationName);
        const QString fileName = QFileInfo(asset.source).fileName();
        if (fileName.contains(' '))
        {
            ShowSpacesSplash(fileName, item.filePath);
            return false;
        }
        item.outsideSceneFolder = outside(item.filePath);
        // A file within the scene's folder is given relative to it: /s/tex/a.png with the folder
        // /s/ becomes "tex/a.png". Others keep their full path.
        item.diskSource = item.filePath.startsWith(sceneFolder) && !item.outsideSceneFolder
                              ? item.filePath.mid(sceneFolder.size())
                              : item.filePath;
        assets.push_back(item);

        // Only materials name further files, so other asset types end with their own row.
        if (asset.typeName != "Mesh materials" && asset.typeName != "Material")
            continue;
        for (const QString& texture : ParseTextures(QFileInfo(asset.source)))
        {
            TravikStorageImportAssetItem row;
            row.desc.source = texture;
            // Only the file name of a texture goes into its destination, so /s/tex/a.png lands
            // beside the scene's other files as prefix plus "a.png".
            row.desc.destinationName = prefix + QFileInfo(texture).fileName();
            if (row.desc.destinationName.contains(' '))
            {
                ShowSpacesSplash(row.desc.destinationName, texture);
                return false;
            }
            row.filePath = texture;
            row.existsDisk = QFile::exists(texture);
            row.existsStorage = inStorage(row.desc.destinationName);
            row.outsideSceneFolder = outside(texture);
            row.diskSource = texture.startsWith(sceneFolder) && !row.outsideSceneFolder ? texture.mid(sceneFolder.size())
                                                                                        : texture;
            assets.push_back(row);
        }
    }
    // The upload is flat: one storage name, one file.
    QHash<QString, size_t> firstOfName;
    // The first row with a destination name is the reference. A later row for another file is
    // marked with the first one's source: after "tex/a.png", a row for "old/a.png" gets sameNameAs
    // "tex/a.png". The same file listed twice is no clash.
    for (size_t i = 0; i < assets.size(); ++i)
    {
        TravikStorageImportAssetItem& row = assets[i];
        auto it = firstOfName.constFind(row.desc.destinationName);
        if (it == firstOfName.constEnd())
            firstOfName.insert(row.desc.destinationName, i);
        else if (assets[it.value()].filePath != row.filePath)
            row.sameNameAs = assets[it.value()].diskSource;
    }

    return true;
}

// With files to upload, the entities wait in the state until OnOperationFinished has seen the
// batch end. Without files there is nothing to wait for and they are created at once.
void OrvaniteStorage::OnUploadSceneRequestContinue(const QStringList& uploadFiles, const SceneDesc& sceneDesc)
{
    if (!state.rootFolder || !state.currentFolder)
        return;
    if (!uploadFiles.isEmpty())
    {
        // Set before the upload starts, so the description is in place whenever the batch ends.
        state.pendingSceneDesc = sceneDesc;
        // The entities follow at the end of the batch; none started, none
        // pending (a later scene upload is not refused for it).
        if (!UploadFiles(uploadFiles, false, OrvaniteStorageItem()))
            state.pendingSceneDesc = SceneDesc();
        return;
    }
    if (sceneDesc.entities.isEmpty())
        return;
    Scene* scene = LiveScene();
    if (!scene)
    {
        LogError(logPrefix + "Failed to get current scene to create entities from scene file import.");
        return;
    }
    scene->CreateContentFromSceneDesc(sceneDesc, false, AttributeChange::Type(3));
}
