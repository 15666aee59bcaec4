// The storage and the live scene: backups of the world's scene file as
// server-side copies below "backup/", restoring the world from such a
// backup, and placing a mesh or script file of the storage in the scene.
#include "OrvaniteStorage.h"

#include "AssetAPI.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_Script.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneXml.h"
#include "UiAPI.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QDomDocument>
#include <QMessageBox>

namespace
{
const QString cRestoreIcon = ":/images/icon-update.png";
/// The postfix of the backup made right before a restore replaces the world.
const QString cPreRestorePostfix = "pre restore";
/// Makes a second backup of the same second distinct: "-2" ... before
/// ".txml". Past this many, the key is refused.
const int cMaxBackupsPerSecond = 100;

// Trimming serves the empty test only. The ending is matched on the key as it stands, so
// "w/Scene.TXML" passes and a key with a space after ".txml" does not. Each step of a restore
// tests its key again through this.
bool IsTxmlKey(const QString& key)
{
    return !key.trimmed().isEmpty() && key.toLower().endsWith(".txml");
}

QString LastSegment(const QString& key)
{
    // Empty parts are skipped, so a folder key works like a file key: "w/models/" gives "models".
    // A key of nothing but slashes gives an empty string.
    const QStringList parts = key.split('/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}
}

// Backups

QString OrvaniteStorage::BackupKey(const QString& baseFolder, const QString& txmlKey, const QString& postfix,
                                   const QDateTime& utc)
{
    // Base "w/w1", scene file "w/w1/scene.txml" and postfix "pre restore" give "w/w1/backup/", the
    // time, then "_scene_pre-restore.txml". An empty base becomes "/" and then empty again, so the
    // backup lands in "backup/" at the top of the bucket.
    QString base = baseFolder;
    if (!base.endsWith('/'))
        base += '/';
    // A world at the top of its bucket: keys never begin with "/".
    if (base.startsWith('/'))
        base.remove(0, 1);
    QString scene = LastSegment(txmlKey).trimmed();
    // Takes out every ".txml" in the name, not just the last one: "a.txml.txml" becomes "a".
    scene.remove(".txml", Qt::CaseInsensitive);
    QString tail = postfix.trimmed();
    if (tail.isEmpty())
        tail = "travik-storage-backup";
    tail.replace(' ', '-');
    // The time is converted to UTC, so clients in different time zones name their backups alike.
    // It stops at the second, which is why BackupTxml has to look for a free key. The day comes
    // first, so sorting by name does not sort by age.
    return base + "backup/" + utc.toUTC().toString("dd-MM-yyyy-hh-mm-ss") + "_" + scene + "_" + tail + ".txml";
}

void OrvaniteStorage::SetBackupClock(const std::function<QDateTime()>& clock)
{
    // An empty function brings back the system's UTC time. BackupTxml calls the clock once for
    // each backup, and every key it tries is built from that one reading.
    backupClock = clock;
}

// Starts the copy and returns at once: the response only says that it is under way, and success is
// known when it has finished. Null means that nothing was started, whether for want of a client, a
// free key or a response, and the reason is in the log.
QS3CopyObjectResponse* OrvaniteStorage::BackupTxml(bool openBackupFolderWhenDone, QString postfix)
{
    if (!s3Client)
    {
        LogError(logPrefix + "Cannot start txml backup. Storage client not opened.");
        return nullptr;
    }
    const QDateTime now = backupClock ? backupClock() : QDateTime::currentDateTimeUtc();
    const QString first = BackupKey(state.baseFolder, state.txmlKey, postfix, now);
    // Two backups in one second would share the key, the second replacing
    // the first: the later one gets "-2", "-3" ... before ".txml".
    QString key = first;
    // Both tests are needed: backupKeys knows the copies started here, even before a listing has
    // shown them, while GetFile finds files already known to the storage. Each number tried goes
    // through both again.
    for (int n = 2; backupKeys.contains(key) || GetFile(key); ++n)
    {
        // With the limit at 100, the plain key and "-2" to "-100" can be used, which makes 100
        // backups for one second. When "-100" is taken too, n reaches 101 and the backup is
        // refused.
        if (n > cMaxBackupsPerSecond)
        {
            LogError(logPrefix + "Cannot start txml backup. Too many backups in one second: " +
                     QS3::escapeControls(first));
            return nullptr;
        }
        // The 5 is the length of ".txml". Each try starts from the first key, not from the one
        // before, so "x.txml" leads to "x-2.txml" and then "x-3.txml" rather than "x-2-3.txml".
        key = first.left(first.size() - 5) + QString("-%1").arg(n) + ".txml";
    }
    QS3CopyObjectResponse* response = s3Client->copy(state.txmlKey, key, QS3::CannedAcl(6));
    if (!response)
    {
        LogError(logPrefix + "Cannot start txml backup of " + QS3::escapeControls(state.txmlKey) + ".");
        return nullptr;
    }
    // Entered when the copy starts, not when it succeeds, so that a second call made before the
    // reply already sees the key as taken. A copy that fails later keeps its key here.
    backupKeys.insert(key);
    if (openBackupFolderWhenDone)
        connect(response, &QS3CopyObjectResponse::finished, this, &OrvaniteStorage::OnBackupTxmlCompleted);
    return response;
}

void OrvaniteStorage::OnBackupTxmlCompleted(QS3CopyObjectResponse* response)
{
    // Also called directly by OnPreRestoreBackupCompleted, not only by the signal. A failed copy
    // has added nothing to list, so the tree is left alone.
    if (!response || !response->success())
        return;
    // The folder joins the tree with this listing when it is the first backup.
    RefreshFolderContent(state.baseFolder + "backup");
}

// Restore

bool OrvaniteStorage::ReadBackup(const QByteArray& data, const QString& sourceName, SceneAPI* api, SceneDesc& desc,
                                 QString& error)
{
    if (data.isEmpty())
    {
        error = "Failed to download backup world state. Aborting restore operation.";
        return false;
    }
    // The whole file is read before the scene is touched: a file that does
    // not read, or describes nothing, leaves the world as it is.
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(data, &message, &line, &column))
    {
        error = QString("Backup world state XML parsing error: %1 at line %2 column %3").arg(message).arg(line).arg(column);
        return false;
    }
    // Read into a local description that reaches the caller only at the end: whenever false is
    // returned, desc is unchanged and error holds the text to show.
    SceneDesc read;
    QString readError;
    if (!SceneXml::ReadSceneDesc(doc, sourceName, api, read, readError))
    {
        error = "Backup world state is not a scene file: " + readError + ". Aborting restore operation.";
        return false;
    }
    // A well-formed scene file without entities would otherwise pass, and the caller would remove
    // the world's entities and put nothing in their place.
    if (read.entities.isEmpty())
    {
        error = "Backup world state holds no entities. Aborting restore operation.";
        return false;
    }
    desc = read;
    return true;
}

void OrvaniteStorage::OnRestoreBackupRequest(OrvaniteStorageItemWidget* txmlItem)
{
    if (!txmlItem)
        return;
    if (!IsTxmlKey(txmlItem->Key()))
    {
        LogError(logPrefix + "OnRestoreBackupRequest called with a non .txml OrvaniteStorageItemWidget");
        return;
    }
    // Only the key goes on. The rest of the restore waits for a dialog and two replies, and none
    // of it relies on the tree item still existing by then.
    OnContinueRestoreBackupRequest(txmlItem->Key());
}

// A restore is a chain: the question here, a backup of the present world, the download of the
// chosen file, and the exchange in OnRestoreBackupDownloaded. Each link starts the next only on
// success, and the scene is not changed before the last one.
void OrvaniteStorage::OnContinueRestoreBackupRequest(const QString& txmlKey)
{
    if (!IsTxmlKey(txmlKey))
    {
        LogError(logPrefix + "OnContinueRestoreBackupRequest called with a non .txml url");
        return;
    }
    if (!s3Client)
    {
        LogError(logPrefix + "Cannot start backup restore. Storage client is null.");
        return;
    }
    QWidget* mainWindow = framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
    // The box shows rich text and the name comes from the bucket, so it is escaped: a file called
    // "<i>a.txml" appears as written instead of turning the text italic.
    const QString name = QS3::escapeControls(LastSegment(txmlKey)).toHtmlEscaped();
    QMessageBox box(QMessageBox::Warning, "Restore confirmation",
                    "Are you sure you want to continue restoring the <b>" + name + "</b> backup?",
                    QMessageBox::Yes | QMessageBox::Cancel, mainWindow);
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(QMessageBox::Yes);
    // exec() runs an event loop of its own, so the client tested above may be gone by the time the
    // user answers. It is tested again before use.
    if (box.exec() != QMessageBox::Yes || !s3Client)
        return;
    // The world as it is now is backed up first: a restore that goes wrong
    // can itself be undone.
    QS3CopyObjectResponse* backup = BackupTxml(false, cPreRestorePostfix);
    // The handler treats null like a failed copy: it tells the user and ends the restore. Without
    // a backup under way the world is not replaced.
    if (!backup)
    {
        OnPreRestoreBackupCompleted(nullptr);
        return;
    }
    // The key travels on the response itself, so each restore keeps its own even when two overlap.
    // It must be set before finished is handled, as the handler gives up on an empty key.
    backup->setProperty("txmlkey", txmlKey);
    connect(backup, &QS3CopyObjectResponse::finished, this, &OrvaniteStorage::OnPreRestoreBackupCompleted);
}

void OrvaniteStorage::OnPreRestoreBackupCompleted(QS3CopyObjectResponse* response)
{
    const QString key = response ? response->property("txmlkey").toString() : QString();
    // A null response leaves the key empty. The client is tested once more because it may have
    // been closed while the copy ran.
    if (!response || !response->success() || !IsTxmlKey(key) || !s3Client)
    {
        if (response)
            LogError(logPrefix + "Backup before restore failed: " + response->error().toString());
        ShowSplash("Failed to backup current world state before restoring world backup. Aborting restore operation.");
        return;
    }
    // The new backup shows in the tree.
    OnBackupTxmlCompleted(response);
    // This is the backup the user chose, taken from the property, not the one just made.
    QS3GetObjectResponse* download = s3Client->get(key);
    if (!download)
    {
        OnRestoreBackupDownloaded(nullptr);
        return;
    }
    connect(download, &QS3GetObjectResponse::finished, this, &OrvaniteStorage::OnRestoreBackupDownloaded);
}

namespace
{
/// A loaded material's reference and the references it lists.
void AddMaterial(AssetAPI* assets, const QString& ref, QStringList& unload)
{
    const QString trimmed = ref.trimmed();
    if (trimmed.isEmpty() || !assets)
        return;
    boost::shared_ptr<OgreMaterialAsset> material = assets->FindAsset<OgreMaterialAsset>(trimmed);
    // A material that is not found adds nothing, not even its own reference.
    if (!material)
        return;
    // The list serves as a set: each reference is forgotten once and counted once in the report,
    // however many entities use it.
    if (!unload.contains(trimmed))
        unload << trimmed;
    // One level deep: what the material refers to is listed, but not searched for further
    // references.
    for (const AssetReference& r : material->FindReferences())
        if (!r.ref.trimmed().isEmpty() && !unload.contains(r.ref.trimmed()))
            unload << r.ref.trimmed();
}
}

void OrvaniteStorage::OnRestoreBackupDownloaded(QS3GetObjectResponse* response)
{
    if (!response || !response->success() || response->data().isEmpty())
    {
        if (response && !response->success())
            LogError(logPrefix + "Backup download failed: " + response->error().toString());
        ShowSplash("Failed to download backup world state. Aborting restore operation.");
        return;
    }
    SceneAPI* sceneApi = framework ? framework->Scene() : nullptr;
    Scene* scene = sceneApi ? sceneApi->MainCameraScene() : nullptr;
    if (!scene)
        return;
    SceneDesc desc;
    QString error;
    if (!ReadBackup(response->data(), QS3::escapeControls(response->key()), sceneApi, desc, error))
    {
        LogError(logPrefix + error);
        ShowSplash(error);
        return;
    }

    AssetAPI* assets = framework->Asset();
    QList<entity_id_t> removed;
    int preserved = 0;
    QStringList unload;
    // A copy of the map, and the loop only collects ids. Entities are removed after it, so nothing
    // is taken out of a container being walked.
    const Scene::EntityMap entities = scene->Entities();
    for (auto it = entities.constBegin(); it != entities.constEnd(); ++it)
    {
        Entity* entity = it.value().get();
        if (!entity)
            continue;
        // Local entities of this client and temporary ones (the users'
        // avatars) are no part of the world's file.
        if ((it.key() & 0x80000000u) || entity->IsTemporary())
        {
            ++preserved;
            continue;
        }
        removed << it.key();
        if (boost::shared_ptr<EC_Mesh> mesh = entity->Component<EC_Mesh>())
        {
            const QString meshRef = mesh->meshRef.Get().ref.trimmed();
            if (!meshRef.isEmpty() && !unload.contains(meshRef))
                unload << meshRef;
            const AssetReferenceList materials = mesh->meshMaterial.Get();
            for (int i = 0; i < materials.Size(); ++i)
                AddMaterial(assets, materials[i].ref, unload);
        }
        if (boost::shared_ptr<EC_Material> material = entity->Component<EC_Material>())
        {
            AddMaterial(assets, material->inputMat.Get(), unload);
            AddMaterial(assets, material->outputMat.Get(), unload);
        }
    }
    // One step: no frame runs between the removal and the new content.
    for (entity_id_t id : removed)
        scene->RemoveEntity(id, AttributeChange::Replicate);
    // The order matters: the old entities are gone by now, and the new ones have not yet asked for
    // their assets. Forgetting them after the creation would hit assets the restored content had
    // just requested.
    if (assets)
        for (const QString& ref : unload)
            assets->ForgetAsset(ref, false);
    const QList<Entity*> created = scene->CreateContentFromSceneDesc(desc, false, AttributeChange::Replicate);

    // Only counts go into this markup. The key, which comes from the bucket, is named in the log
    // line instead, so nothing here needs escaping.
    QString report = "<b>World restore from backup completed</b><pre>";
    if (!removed.isEmpty())
        report += "Removed " + QString::number(removed.size()) + " Entities from current state<br>";
    report += "Created " + QString::number(created.size()) + " new Entities from the backup";
    if (preserved > 0)
        report += "<br>Preserved " + QString::number(preserved) + " replicated temporary Entities";
    if (!unload.isEmpty())
        report += "<br>Unloaded " + QString::number(unload.size()) + " old assets";
    report += "</pre>";
    LogInfo(logPrefix + QString("Restored %1: removed %2, created %3, preserved %4 entities, unloaded %5 assets")
                            .arg(QS3::escapeControls(response->key()))
                            .arg(removed.size())
                            .arg(created.size())
                            .arg(preserved)
                            .arg(unload.size()));
    ShowMarkupSplash(report, cRestoreIcon);
}

// Placing a file in the scene

void OrvaniteStorage::OnInstantiateRequest(OrvaniteStorageItemWidget* item)
{
    if (!item)
        return;
    OgreRenderer::Renderer* renderer = framework ? framework->Renderer() : nullptr;
    Scene* scene = renderer ? renderer->MainCameraScene() : nullptr;
    Entity* camera = renderer ? renderer->MainCamera() : nullptr;
    if (!scene || !camera)
        return;
    // The scene stores this relative reference, not the full key. An empty one ends the request
    // before an entity is created.
    const QString ref = RelativeRefForKey(item->Key());
    if (ref.isEmpty())
    {
        LogWarning(logPrefix + "Cannot place " + QS3::escapeControls(item->Key()) +
                   " in the scene: it lies outside the world's base folder.");
        return;
    }
    const QString suffix = item->suffix.toLower();
    QStringList components;
    QString target;
    // The suffix decides both the components and which of them receives the reference. A script
    // gets no placeable, so the positioning at the end passes it by.
    if (suffix == "mesh" || suffix == "obj" || suffix == "dae" || suffix == "ply")
    {
        components = QStringList{EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()};
        target = EC_Mesh::TypeNameStatic();
    }
    else if (suffix == "js")
    {
        components = QStringList{EC_Name::TypeNameStatic(), EC_Script::TypeNameStatic()};
        target = EC_Script::TypeNameStatic();
    }
    else if (suffix == "txml")
    {
        LogWarning(logPrefix + "Instantiating from txml not implemented!");
        return;
    }
    else
        return;

    const AttributeChange::Type change = AttributeChange::Replicate;
    const EntityPtr entity = scene->CreateEntity(scene->NextFreeId(), components, change, true, true, false);
    if (!entity)
    {
        LogError(logPrefix + "Failed to create instance of " + QS3::escapeControls(ref) +
                 ". Could not create target entity.");
        return;
    }
    const ComponentPtr component = entity->Component(target);
    // A missing component is a null pointer here, and both casts then give null, so that case ends
    // in the error branch below.
    if (auto* mesh = dynamic_cast<EC_Mesh*>(component.get()))
    {
        // The value is read, changed and set back whole, so the other fields of the reference stay
        // as they were.
        AssetReference meshRef = mesh->meshRef.Get();
        meshRef.ref = ref;
        mesh->meshRef.Set(meshRef, change);
    }
    else if (auto* script = dynamic_cast<EC_Script*>(component.get()))
    {
        // Set before the reference, so that the flag already holds when the script's reference
        // changes.
        script->runOnLoad.Set(true, change);
        AssetReferenceList refs = script->scriptRef.Get();
        refs.refs.append(AssetReference(ref, refs.type));
        script->scriptRef.Set(refs, change);
    }
    else
        LogError(logPrefix + "Failed to create instance of " + QS3::escapeControls(ref) +
                 (target == EC_Mesh::TypeNameStatic() ? ". Could not create mesh component."
                                                      : ". Could not create script component."));

    if (boost::shared_ptr<EC_Name> name = entity->Component<EC_Name>())
    {
        // Only the last ending is cut: "chair.v2.mesh" names the entity "chair.v2". A name without
        // a dot is used whole.
        const int dot = item->name.lastIndexOf('.');
        name->name.Set(dot < 0 ? item->name : item->name.left(dot), change);
    }
    boost::shared_ptr<EC_Placeable> placeable = entity->Component<EC_Placeable>();
    boost::shared_ptr<EC_Placeable> view = camera->Component<EC_Placeable>();
    if (placeable && view)
    {
        Transform t = placeable->transform.Get();
        // Ten units ahead of the camera in the direction it faces: from (0, 2, 0), looking along
        // (0, 0, -1), the mesh goes to (0, 2, -10). Rotation and scale stay as the new placeable
        // has them.
        t.pos = view->WorldPosition() + (view->WorldOrientation() * scene->ForwardVector()) * 10.0f;
        placeable->transform.Set(t, change);
    }
}
