/*
 * Connects a world's S3 bucket to the asset system and keeps a tree of its folders and files. The
 * storage information is split into host, bucket, base folder and scene key, which the reference
 * mapping, the S3 configuration and the tree's root all read, so it has to be set before they are
 * useful. Listing responses create the root once and then rebuild the subtree of the folder they
 * describe. The lookups search only that tree, so they find just what has been listed or derived
 * from a listing.
 */
#include "OrvaniteStorage.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "ConsoleAPI.h"
#include "Framework.h"
#include "InputAPI.h"
#include "LoggingFunctions.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "OrvaniteStorageEditors.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QAction>
#include <QHash>
#include <QListWidget>
#include <QSet>
#include <QUrl>

const QString OrvaniteStorage::Schema = "orvanitestorage://";
const QString OrvaniteStorageS3Settings::File = "travik-storage";
const QString OrvaniteStorageS3Settings::Section = "s3";

// A blank endpoint or region leaves the value already in the config, while the path style is
// always applied.
void OrvaniteStorageS3Settings::ApplyTo(QS3Config& config) const
{
    if (!endpoint.trimmed().isEmpty())
        config.setEndpointUrl(QUrl(endpoint.trimmed()));
    if (!region.trimmed().isEmpty())
        config.setRegion(region.trimmed());
    config.setPathStyle(pathStyle);
}

OrvaniteStorage::State::State()
    : operationRunning(false),
      closed(true),
      closePending(false),
      rootFolder(nullptr),
      parentFolderItem(nullptr),
      currentFolder(nullptr),
      infoDialog(nullptr),
      protectedSuffixes({".txml", ".txml.server.log"}),
      panelState(0)
{
    pendingSceneDesc.filename = QString();
}

// Without a framework argument the global instance is used. The fallback is repeated for
// credentials because members are initialised in declaration order, so the framework member may
// not be set yet.
OrvaniteStorage::OrvaniteStorage(Framework* framework_)
    : QObject(nullptr),
      credentials((framework_ ? framework_ : Framework::instance) ? (framework_ ? framework_ : Framework::instance)->Config()
                                                                   : nullptr),
      framework(framework_ ? framework_ : Framework::instance),
      authMonitor(nullptr),
      logPrefix("[OrvaniteStorage]: "),
      s3Client(nullptr),
      taskbarAction(nullptr),
      storageWidget(nullptr)
{
    // The items cross the slots by value (scripts, queued calls).
    qRegisterMetaType<OrvaniteStorageItem>("OrvaniteStorageItem");
    qRegisterMetaType<OrvaniteStorageItemList>("OrvaniteStorageItemList");
    // With no framework at all, the object exists but has no settings, console command or input
    // contexts.
    if (!framework)
        return;
    if (ConfigAPI* config = framework->Config())
    {
        const QString& file = OrvaniteStorageS3Settings::File;
        const QString& section = OrvaniteStorageS3Settings::Section;
        // Each setting hands in the member's current value and stores the returned one, so the
        // built-in values serve as defaults.
        s3Settings.globalHostSuffix =
            config->DeclareSetting(file, section, "global-host-suffix", s3Settings.globalHostSuffix).toString();
        s3Settings.endpoint = config->DeclareSetting(file, section, "endpoint", s3Settings.endpoint).toString();
        s3Settings.region = config->DeclareSetting(file, section, "region", s3Settings.region).toString();
        s3Settings.pathStyle = config->DeclareSetting(file, section, "path-style", s3Settings.pathStyle).toBool();
    }
    if (ConsoleAPI* console = framework->Console())
        console->RegisterCommand("setOrvaniteStorage",
                                 "Use custom Orvanite storage. Parameter must be a URL to the scene txml.", this,
                                 SLOT(SetDebugStorageInformation(const QStringList&)));
    if (InputAPI* input = framework->Input())
    {
        keyInputContext = input->RegisterInputContext("TravikStorage", 2000);
        connect(keyInputContext.get(), &InputContext::KeyEventReceived, this, &OrvaniteStorage::OnKeyEvent);
        mouseInputContext = input->RegisterInputContext("TravikBuildEditorHighPriorityOverQt", 1);
        mouseInputContext->SetTakeMouseEventsOverQt(true);
        connect(mouseInputContext.get(), &InputContext::MouseMove, this, &OrvaniteStorage::OnMouseMove);
    }
}

OrvaniteStorage::~OrvaniteStorage()
{
    // A pending sign-in monitor is deleted without emitting anything.
    delete authMonitor;
    authMonitor = nullptr;
    // Pointers are nulled right after deletion, so the teardown steps that follow cannot meet a
    // dangling one.
    delete taskbarAction;
    taskbarAction = nullptr;
    ResetUi();
    state.operationRunning = false;
    DropS3Client();
    // The command would otherwise outlive its receiver.
    if (framework && framework->Console())
        framework->Console()->UnregisterCommand("setOrvaniteStorage");
    // Takes the world's storage out of the asset system, where it would otherwise remain the
    // default after this object is gone.
    if (framework && framework->Asset())
        framework->Asset()->RemoveAssetStorage(WorldAssetStorageName);
    keyInputContext.reset();
    mouseInputContext.reset();
}

// Uses the bucket of the current world, so storage information must be set first. The region given
// here holds unless the settings name another.
QS3Config OrvaniteStorage::MakeConfig(const QString& accessKey, const QString& secretKey) const
{
    QS3Config config(accessKey, secretKey, state.bucket, QS3Config::EUWest1);
    s3Settings.ApplyTo(config);
    return config;
}

// Storage information

void OrvaniteStorage::SetStorageInformation(const QString& storageUrl, const QString& txmlUrl)
{
    // Everything is worked out first: refused information changes nothing, so
    // the host and the bucket always come from the same world.
    const QUrl txml(txmlUrl);
    // Only the path is dropped, which leaves scheme and host as the base for every item address.
    const QString hostUrl = txml.toString(QUrl::RemovePath);

    // The bucket is the host text before the configured suffix or, failing that, before ".s3-".
    // From "my-world.s3-eu/a.txml" the cut is at 8 and the bucket is "my-world".
    QString h = storageUrl;
    if (h.startsWith("https://", Qt::CaseInsensitive))
        h.remove(0, 8);
    else if (h.startsWith("http://", Qt::CaseInsensitive))
        h.remove(0, 7);
    const QString& suffix = s3Settings.globalHostSuffix;
    // An empty suffix would be found at position 0 and give an empty bucket, so it counts as not
    // found and the ".s3-" search decides.
    int cut = suffix.isEmpty() ? -1 : h.indexOf(suffix, 0, Qt::CaseInsensitive);
    if (cut < 0)
        cut = h.indexOf(".s3-", 0, Qt::CaseInsensitive);
    const QString bucket = cut < 0 ? QString() : h.left(cut);
    if (cut < 0 || !QS3::isValidBucketName(bucket))
    {
        LogError(logPrefix + "Cannot determine storage information from: " + QS3::escapeControls(storageUrl));
        return;
    }

    // For the path "/scenes/town/scene.txml" the scene key is "scenes/town/scene.txml" and the
    // base folder "scenes/town/". Keys carry no leading slash and the base folder always ends in
    // one. A scene at the top of the bucket, "/scene.txml", gives the base folder "/".
    const QString path = txml.path();
    QString txmlKey = path;
    if (txmlKey.startsWith('/'))
        txmlKey.remove(0, 1);
    QString baseFolder = path.left(qMax(0, path.lastIndexOf('/')));
    if (baseFolder.startsWith('/'))
        baseFolder.remove(0, 1);
    if (!baseFolder.endsWith('/'))
        baseFolder += '/';

    state.hostUrl = hostUrl;
    state.bucket = bucket;
    state.txmlKey = txmlKey;
    state.baseFolder = baseFolder;

    // Must follow the assignments above, since the address it registers is built from them.
    RegisterWorldAssetStorage();

    if (IsLogChannelEnabled(LogChannel::Debug))
    {
        LogDebug("Storage information received");
        LogDebug("* Host   : " + QS3::escapeControls(state.hostUrl));
        // The bucket has passed the name check and is logged as it is; the other values come
        // straight from the given address and have control characters escaped.
        LogDebug("* Bucket : " + state.bucket);
        LogDebug("* Base   : " + QS3::escapeControls(state.baseFolder));
        LogDebug("* Txml   : " + QS3::escapeControls(state.txmlKey));
    }
}

void OrvaniteStorage::ClearStorageInformation()
{
    // Nothing of the old world stays: a close that a running batch refused
    // is done now, the batch's transfers aborted with the client. Editors
    // that still ask about unsaved changes finish a pending close themselves.
    if (!state.closePending && (storageWidget || s3Client))
    {
        Reset();
        Close();
    }
    state.hostUrl.clear();
    state.bucket.clear();
    state.baseFolder.clear();
    state.txmlKey.clear();
    // With the information cleared, BaseUrl is empty, so this call only removes the old world's
    // storage.
    RegisterWorldAssetStorage();
}

const QString OrvaniteStorage::WorldAssetStorageName = "orvanite-world";

void OrvaniteStorage::RegisterWorldAssetStorage()
{
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    if (!assets)
        return;
    // The world server names no asset storage: references relative to the
    // world's base folder (placed and dropped files, imported scenes) resolve
    // through this one, the default while the world's storage is known.
    assets->RemoveAssetStorage(WorldAssetStorageName);
    // The old entry is already removed here, so an empty or unusable address leaves no world
    // storage at all instead of the previous one.
    const QString base = BaseUrl();
    if (base.isEmpty())
        return;
    // The description's separators cannot stand in the address.
    if (base.contains(';') || base.contains('='))
    {
        LogWarning(logPrefix + "The world's storage address cannot be used for assets: " + QS3::escapeControls(base));
        return;
    }
    if (!assets->DeserializeAssetStorageFromString("src=" + base + ";name=" + WorldAssetStorageName + ";default=true",
                                                   true))
        LogWarning(logPrefix + "The world's storage could not be added for assets: " + QS3::escapeControls(base));
}

void OrvaniteStorage::SetDebugStorageInformation(const QStringList& params)
{
    const QString url = params.isEmpty() ? QString() : params.first().trimmed();
    if (url.isEmpty())
        return;
    LogInfo("Orvanite storage debug spec url: " + QS3::escapeControls(url));
    // One address serves both purposes: the bucket is cut from its host, and the scene key and
    // base folder come from its path.
    SetStorageInformation(url, url);
}

// Reference mapping

QString OrvaniteStorage::UrlForItem(const QString& base, const QString& key)
{
    QString url = base;
    // Adds a slash to the base if it has none and drops one from the start of the key, so "base"
    // with "/a" and "base/" with "a" both give "base/a". The parts are joined as text, without
    // percent-encoding.
    if (!url.endsWith('/'))
        url += '/';
    url += key.startsWith('/') ? key.mid(1) : key;
    return url;
}

QString OrvaniteStorage::UrlForItem(const QString& key) const
{
    return UrlForItem(state.hostUrl, key);
}

// A null item gives an empty string, not the bare host address.
QString OrvaniteStorage::UrlForItem(const OrvaniteStorageItem& item) const
{
    return item.IsNull() ? QString("") : UrlForItem(state.hostUrl, item.path);
}

// Empty until both host and base folder are known; callers use that as the sign that no world
// storage is set. A slash is inserted only if neither part brings one, so the base folder "/" does
// not lead to two.
QString OrvaniteStorage::BaseUrl() const
{
    if (state.hostUrl.isEmpty() || state.baseFolder.isEmpty())
        return "";
    if (!state.hostUrl.endsWith('/') && !state.baseFolder.startsWith('/'))
        return state.hostUrl + "/" + state.baseFolder;
    return state.hostUrl + state.baseFolder;
}

QString OrvaniteStorage::UrlForRelativeRef(const QString& relativeRef) const
{
    return UrlForItem(BaseUrl(), relativeRef);
}

// The inverse of UrlForRelativeRef: with a base ending in "town/", an address ending in
// "town/tex/a.png" gives "tex/a.png". Addresses outside the base give an empty string.
QString OrvaniteStorage::RelativeRefForUrl(const QString& absoluteRef) const
{
    QString base = BaseUrl();
    if (base.isEmpty())
        return "";
    // The closing slash keeps a sibling such as "town2/" from passing as part of "town".
    if (!base.endsWith('/'))
        base += '/';
    if (!absoluteRef.startsWith(base, Qt::CaseInsensitive))
        return "";
    return absoluteRef.mid(base.length());
}

// Works on the address alone and does not look in the tree, so the item may name something no
// listing has shown. An address on another host gives a null item.
OrvaniteStorageItem OrvaniteStorage::ItemForUrl(const QString& absoluteRef) const
{
    if (state.hostUrl.isEmpty())
        return OrvaniteStorageItem();
    QString prefix = state.hostUrl;
    if (!prefix.endsWith('/'))
        prefix += '/';
    if (!absoluteRef.startsWith(prefix, Qt::CaseInsensitive))
        return OrvaniteStorageItem();
    return OrvaniteStorageItem(absoluteRef.mid(prefix.length()), this);
}

// Without storage information ItemForUrl finds no host and returns a null item.
OrvaniteStorageItem OrvaniteStorage::ItemForRelativeRef(const QString& relativeRef) const
{
    return ItemForUrl(UrlForItem(BaseUrl(), relativeRef));
}

QString OrvaniteStorage::RelativeRefForKey(QString key) const
{
    // The root's own key is preferred once a listing has created it. The slash handling below
    // brings key and base to the same form: base "scenes/town/" and key "/scenes/town/a.png" both
    // get a leading slash and the result is "a.png". The comparison is case-sensitive, unlike the
    // one for addresses.
    QString base = state.rootFolder ? state.rootFolder->Key() : state.baseFolder;
    if (base.startsWith('/') && !key.startsWith('/'))
        key.prepend('/');
    else if (!base.startsWith('/') && key.startsWith('/'))
        base.prepend('/');
    // A key outside the base folder has no relative reference.
    if (!key.startsWith(base))
        return "";
    QString ref = key.mid(base.length());
    if (ref.startsWith('/'))
        ref.remove(0, 1);
    return ref;
}

OrvaniteStorageItem OrvaniteStorage::RootDirectory() const
{
    return OrvaniteStorageItem(state.rootFolder, this);
}

OrvaniteStorageItem OrvaniteStorage::CurrentDirectory() const
{
    return OrvaniteStorageItem(state.currentFolder, this);
}

// Folder tree and listing

void OrvaniteStorage::CreateRoot(const QS3ObjectList& objects)
{
    delete state.parentFolderItem;
    state.parentFolderItem = new OrvaniteStorageItemWidget(this, QString(".."));
    delete state.rootFolder;
    state.rootFolder = nullptr;
    // The root uses the listed object when the base folder has one of its own. Many buckets hold
    // no object for a folder, and then a node is made from the key alone.
    for (const QS3Object& object : objects)
        if (object.key == state.baseFolder)
        {
            state.rootFolder = new OrvaniteStorageItemWidget(this, object);
            break;
        }
    if (!state.rootFolder)
        state.rootFolder = new OrvaniteStorageItemWidget(this, state.baseFolder);
}

void OrvaniteStorage::OnListObjectsFinished(QS3ListObjectsResponse* response)
{
    if (!response)
        return;
    // Has to come before UpdateFolder, which empties the response's object list while building
    // nodes. A failed response creates no root, so the next successful one still can.
    if (!state.rootFolder && response->success())
        CreateRoot(response->objects());
    UpdateFolder(response);
}

void OrvaniteStorage::UpdateFolder(QS3ListObjectsResponse* response)
{
    if (!response)
        return;
    // A failed listing says nothing about the folder: the view stays. A
    // successful one without objects is an empty folder.
    if (!response->success())
    {
        LogWarning(logPrefix + "List objects response has no objects, not updating view.");
        return;
    }
    UpdateFolderObjects(response->prefix(), response->objects());
}

namespace
{
/// A segment of the key (between slashes) is "." or "..".
bool HasDotSegment(const QString& key)
{
    // Examines each part between slashes: "a/../b" is caught at its second part, while "a/.../b"
    // and "v1.2/b" pass. The loop also visits an empty part at the end, where the length checks
    // keep it from reading past the key.
    int start = 0;
    const int n = key.size();
    while (start <= n)
    {
        int end = key.indexOf('/', start);
        if (end < 0)
            end = n;
        const int length = end - start;
        if ((length == 1 && key[start] == '.') || (length == 2 && key[start] == '.' && key[start + 1] == '.'))
            return true;
        start = end + 1;
    }
    return false;
}
}

// Returns the tree's folder for a listed prefix and creates it, with any folders in between, if it
// lies below the root. The result is null without a root, outside the root or for a key with dot
// segments, and the caller then drops the listing.
OrvaniteStorageItemWidget* OrvaniteStorage::FolderForListing(const QString& prefix)
{
    if (OrvaniteStorageItemWidget* folder = GetFolder(prefix))
        return folder;
    OrvaniteStorageItemWidget* root = state.rootFolder;
    QString key = prefix.endsWith('/') ? prefix : prefix + '/';
    if (!root)
        return nullptr;
    const QString rootPrefix = OrvaniteStorageItemWidget::KeyPrefix(root->Key());
    if (!key.startsWith(rootPrefix) || key == root->Key() || HasDotSegment(key))
        return nullptr;
    // A folder below the root that no listing showed yet (the first backup):
    // it joins the tree with the folders above it.
    OrvaniteStorageItemWidget* parent = root;
    const QStringList parts = key.mid(rootPrefix.length()).split('/', Qt::SkipEmptyParts);
    QString current = rootPrefix;
    for (const QString& part : parts)
    {
        // For the root "scenes/town/" and the prefix "scenes/town/backup/day1" this goes through
        // "scenes/town/backup/" and then "scenes/town/backup/day1/". Folders that exist already
        // are reused, so their contents stay.
        current += part + '/';
        OrvaniteStorageItemWidget* next = nullptr;
        for (OrvaniteStorageItemWidget* folder : parent->Folders())
            if (folder->Key() == current)
            {
                next = folder;
                break;
            }
        if (!next)
        {
            next = new OrvaniteStorageItemWidget(this, QS3Object(current));
            parent->AddChild(next);
        }
        parent = next;
    }
    // The split skips empty segments, so a prefix containing "a//b/" produces "a/b/" and does not
    // match what was asked for; such a prefix gives null.
    return parent->Key() == key ? parent : nullptr;
}

// The connections are not unique ones, so connecting an item twice would make every request run
// twice.
void OrvaniteStorage::ConnectItem(OrvaniteStorageItemWidget* item)
{
    if (!item)
        return;
    connect(item, &OrvaniteStorageItemWidget::EditorOpened, this, &OrvaniteStorage::OnEditorOpened);
    connect(item, &OrvaniteStorageItemWidget::InstantiateRequest, this, &OrvaniteStorage::OnInstantiateRequest);
    connect(item, &OrvaniteStorageItemWidget::RestoreBackupRequest, this, &OrvaniteStorage::OnRestoreBackupRequest);
    connect(item, &OrvaniteStorageItemWidget::DownloadRequest, this,
            qOverload<OrvaniteStorageItemWidget*>(&OrvaniteStorage::OnDownloadRequest));
    connect(item, &OrvaniteStorageItemWidget::DeleteRequest, this,
            qOverload<OrvaniteStorageItemWidget*>(&OrvaniteStorage::OnDeleteRequest));
    connect(item, &OrvaniteStorageItemWidget::CopyAssetReferenceRequest, this,
            &OrvaniteStorage::OnCopyAssetReferenceRequest);
    connect(item, &OrvaniteStorageItemWidget::CopyUrlRequest, this, &OrvaniteStorage::OnCopyUrlRequest);
    connect(item, &OrvaniteStorageItemWidget::CreateCopyRequest, this, &OrvaniteStorage::OnCreateCopyRequest);
}

namespace
{
/// The key of the folder that would hold a node directly, by the tree's rule
/// (a folder below the one whose key ends before its last segment, a file
/// below the folder of the text before its last "/").
/// A key at the top of the bucket hangs under "/" (a folder only the tree of
/// a world at the top of its bucket has).
QString ParentKeyOf(const OrvaniteStorageItemWidget* node)
{
    const QString& key = node->object.key;
    if (node->object.isDirectory)
    {
        // The key "/" has nothing above it. The empty result matches no folder.
        if (key.size() < 2)
            return QString();
        // The search starts in front of the closing slash, so "a/b/" gives "a/" and not itself.
        // "a/" has no earlier slash and gives "/".
        const int slash = key.lastIndexOf('/', key.size() - 2);
        return slash < 0 ? QString("/") : key.left(slash + 1);
    }
    const int slash = key.lastIndexOf('/');
    return slash < 0 ? QString("/") : key.left(slash) + '/';
}

// Removes a node and the folders below it from the lookup table. An entry goes only if it points
// to this very node, because with duplicate keys the table holds the first one and the others must
// not evict it.
void ForgetFolders(OrvaniteStorageItemWidget* node, QHash<QString, OrvaniteStorageItemWidget*>& folders)
{
    if (!node->object.isDirectory)
        return;
    auto it = folders.find(node->object.key);
    if (it != folders.end() && it.value() == node)
        folders.erase(it);
    for (OrvaniteStorageItemWidget* child : node->childItems)
        ForgetFolders(child, folders);
}
}

// Replaces everything below the listed folder with nodes made from the objects, which are taken
// out of the caller's list on the way. New nodes are first collected flat, then joined by the
// folders their keys imply, and only then linked to their parents.
void OrvaniteStorage::UpdateFolderObjects(const QString& prefix, QS3ObjectList& objects)
{
    // The folder is looked up before the view is touched: a listing of a
    // folder outside the tree leaves everything as it was.
    OrvaniteStorageItemWidget* folder = FolderForListing(prefix);
    if (!folder)
    {
        LogError(logPrefix + "Could not find folder item for " + QS3::escapeControls(prefix));
        return;
    }
    ClearFolderView();
    // Pointers into the subtree that is rebuilt fall back to the folder.
    auto below = [folder](const OrvaniteStorageItemWidget* node) {
        // Walks up the parents and is true for nodes strictly below the folder; the folder itself
        // survives the rebuild and needs no change. A null start is not below anything.
        for (; node; node = node->parentFolder)
            if (node->parentFolder == folder)
                return true;
        return false;
    };
    if (below(state.currentFolder))
        state.currentFolder = folder;
    if (state.parentFolderItem && below(state.parentFolderItem->parentFolder))
        state.parentFolderItem->parentFolder = folder;
    // Deletes the old nodes, so it must come after the view has been cleared and the pointers
    // above have been moved.
    folder->DeleteChildren();

    OrvaniteStorageItemWidgetList items;
    // The folder goes in first so that its direct children find it as their parent. It is already
    // part of the tree, which is why the linking loop starts at index 1.
    items.append(folder);
    const QString rootKey = state.rootFolder ? state.rootFolder->Key() : QString();
    const QString& folderKey = folder->Key();
    const QString folderPrefix = OrvaniteStorageItemWidget::KeyPrefix(folderKey);
    int dotted = 0;
    QString firstDotted;
    while (!objects.isEmpty())
    {
        const QS3Object object = objects.takeFirst();
        // Root and listed folder already have nodes; a listing often contains the folder's own
        // object, which would otherwise show up as its own child.
        if (object.key == rootKey || object.key == folderKey)
            continue;
        // "." and ".." are no folders: such a key would show one (beside the
        // panel's own ".."), and no request could address it unchanged.
        if (HasDotSegment(object.key))
        {
            // Only the first such key is kept as an example, so a listing full of them produces
            // one warning with a count.
            if (dotted++ == 0)
                firstDotted = object.key;
            continue;
        }
        // An empty key names nothing (and would lie below "/", the top).
        if (object.key.isEmpty() || !object.key.startsWith(folderPrefix))
        {
            LogError(logPrefix + "Skipping item " + QS3::escapeControls(object.key) + " that is not part of the refreshed folder " +
                     QS3::escapeControls(folderKey));
            continue;
        }
        OrvaniteStorageItemWidget* node = new OrvaniteStorageItemWidget(this, object);
        items.append(node);
    }
    if (dotted > 0)
        LogWarning(logPrefix + QString("Not listing %1 %2 with a \".\" or \"..\" segment, such as ")
                                   .arg(dotted)
                                   .arg(dotted == 1 ? "key" : "keys") +
                   QS3::escapeControls(firstDotted));
    // The nodes' requests are connected when they make their first
    // (OrvaniteStorageItemWidget::Wire).
    CreateMissingFolders(items);

    // Each node hangs under the folder its key names. The folders of this
    // listing are found by key (the first of a key wins, as a walk in list
    // order would find it); a node whose folder is not among them is an
    // orphan.
    QHash<QString, OrvaniteStorageItemWidget*> folders;
    folders.reserve(items.size());
    for (OrvaniteStorageItemWidget* node : items)
        if (node->object.isDirectory && !folders.contains(node->object.key))
            folders.insert(node->object.key, node);
    for (int i = 1; i < items.size(); ++i)
    {
        OrvaniteStorageItemWidget* node = items[i];
        if (!node || node->parentFolder)
            continue;
        // The file "a/x.png" looks for "a/" and the folder "a/b/" does as well. Order in the list
        // does not matter, because all folders are in the table before linking starts.
        OrvaniteStorageItemWidget* parent = folders.value(ParentKeyOf(node), nullptr);
        if (parent && parent != node
            && node->object.key.startsWith(OrvaniteStorageItemWidget::KeyPrefix(parent->object.key)))
        {
            parent->AddChild(node);
            continue;
        }
        LogDebug(logPrefix + "Deleting orphan storage item without a parent: " + QS3::escapeControls(node->object.key));
        // Must happen before the delete: later nodes that name this folder then find nothing and
        // become orphans too, instead of being attached to freed memory.
        ForgetFolders(node, folders);
        items[i] = nullptr;
        delete node;
    }
    // The view and the signal come last, so whoever reacts to the update sees a completely linked
    // tree.
    ShowFolder(folder);
    emit FolderUpdated(folder->Key());
}

// Object stores need no folder objects, so a file may be listed without its folders. This appends
// a node for each folder the keys imply that is neither listed nor in the tree, and returns the
// keys it created.
QStringList OrvaniteStorage::CreateMissingFolders(OrvaniteStorageItemWidgetList& items)
{
    QStringList created;
    QSet<QString> known;
    known.reserve(items.size());
    for (const OrvaniteStorageItemWidget* node : items)
        if (node)
            known.insert(node->object.key);
    // Files and folders alike: a folder object whose parent has no object of
    // its own (and no file) would otherwise be dropped as an orphan.
    const OrvaniteStorageItemWidgetList listed = items;
    // Goes through a copy, since the original list grows inside the loop.
    for (const OrvaniteStorageItemWidget* node : listed)
    {
        if (!node)
            continue;
        // The folders a key implies are the folder keys it starts with, up
        // to an empty segment: "a//b" implies "a/" and no invented "a/b/".
        QStringList parts = node->object.key.split('/');
        // A folder key ends in an empty part. Without it the last part is the entry's own name,
        // which is removed next, so only the folders above remain: "a/b/c.png" leads to "a/" and
        // "a/b/", and "a/b/" leads to "a/".
        if (node->object.key.endsWith('/'))
            parts.removeLast();
        if (parts.size() <= 1)
            continue;
        parts.removeLast();
        QString folderKey;
        for (const QString& part : parts)
        {
            if (part.isEmpty())
                break;
            folderKey += part + '/';
            if (known.contains(folderKey))
                continue;
            // Recorded before the tree search, so each implied key is searched and created at most
            // once however many files share it.
            known.insert(folderKey);
            // Covers the folders above the listed one. The old children have to be deleted by this
            // point, or they would be found here and not be created again.
            if (GetFolder(folderKey))
                continue;
            items.append(new OrvaniteStorageItemWidget(this, QS3Object(folderKey)));
            created.append(folderKey);
        }
    }
    return created;
}

void OrvaniteStorage::OnFileClicked(OrvaniteStorageItemWidget*)
{
}

// Returns false for a file item and for a folder the tree does not hold; the view is left alone in
// both cases.
bool OrvaniteStorage::OpenDirectory(const OrvaniteStorageItem& directory)
{
    if (!directory.isDirectory)
    {
        LogError(logPrefix + "OpenDirectory called with non-directory OrvaniteStorageItem.");
        return false;
    }
    OrvaniteStorageItemWidget* folder = GetFolder(directory.path);
    if (!folder)
        return false;
    ShowFolder(folder);
    return true;
}

// Lists one level, folders before files, and does not descend. An unknown folder gives an empty
// list, the same as a folder without contents.
OrvaniteStorageItemList OrvaniteStorage::List(const OrvaniteStorageItem& directory, bool listFiles,
                                              bool listFolders) const
{
    OrvaniteStorageItemList items;
    if (!directory.isDirectory)
    {
        LogError(logPrefix + "ListDirectories called with non-directory OrvaniteStorageItem.");
        return items;
    }
    OrvaniteStorageItemWidget* folder = GetFolder(directory.path);
    if (!folder)
        return items;
    if (listFolders)
        for (OrvaniteStorageItemWidget* sub : folder->Folders())
            if (sub != state.parentFolderItem)
                items.append(OrvaniteStorageItem(sub, this));
    if (listFiles)
        for (OrvaniteStorageItemWidget* file : folder->Files(false))
            items.append(OrvaniteStorageItem(file, this));
    return items;
}

// Puts new items into the given list, since a list item can belong to only one list widget and the
// tree's nodes have to stay where they are. The list widget owns the new items. The returned
// folder is the tree's own node and must not be deleted by the caller; null means nothing was
// filled in.
OrvaniteStorageItemWidget* OrvaniteStorage::Fill(QListWidget* listWidget, const OrvaniteStorageItem& directory,
                                                 bool listFiles, bool listFolders,
                                                 const QStringList& fileSuffixFilters) const
{
    if (!listWidget)
        return nullptr;
    if (!directory.isDirectory)
    {
        LogError(logPrefix + "ListDirectories called with non-directory OrvaniteStorageItem.");
        return nullptr;
    }
    OrvaniteStorageItemWidget* folder = GetFolder(directory.path);
    if (!folder)
        return nullptr;
    OrvaniteStorage* self = const_cast<OrvaniteStorage*>(this);
    if (listFolders)
        for (OrvaniteStorageItemWidget* sub : folder->Folders())
            if (sub != state.parentFolderItem)
                listWidget->addItem(new OrvaniteStorageItemWidget(self, sub, folder));
    if (listFiles)
        for (OrvaniteStorageItemWidget* file : folder->Files(false))
        {
            // A filter may be written with or without the dot, so both "png" and ".png" accept a
            // file with the suffix "png". The comparison is case-sensitive, and an empty filter
            // list accepts every file.
            if (!fileSuffixFilters.isEmpty() && !fileSuffixFilters.contains(file->suffix) &&
                !fileSuffixFilters.contains(file->completeSuffix) && !fileSuffixFilters.contains("." + file->suffix) &&
                !fileSuffixFilters.contains("." + file->completeSuffix))
                continue;
            listWidget->addItem(new OrvaniteStorageItemWidget(self, file, folder));
        }
    return folder;
}

// Lookups

OrvaniteStorageItemWidget* OrvaniteStorage::GetFolder(const QString& key) const
{
    if (!state.rootFolder)
        return nullptr;
    // Folder keys end in a slash, so "a/b" and "a/b/" find the same folder. The root is compared
    // separately because the recursive search looks only below the folder it starts from.
    const QString k = key.endsWith('/') ? key : key + '/';
    if (state.rootFolder->Key() == k)
        return state.rootFolder;
    return GetFolder(state.rootFolder, k);
}

OrvaniteStorageItemWidget* OrvaniteStorage::GetFolder(const OrvaniteStorageItem& item) const
{
    if (item.IsNull() || !item.isDirectory)
        return nullptr;
    return GetFolder(item.path);
}

// Searches depth first and returns the first match. The key must already end in a slash, as
// nothing is added here.
OrvaniteStorageItemWidget* OrvaniteStorage::GetFolder(OrvaniteStorageItemWidget* lookupFolder, const QString& key) const
{
    if (!lookupFolder)
        return nullptr;
    for (OrvaniteStorageItemWidget* folder : lookupFolder->Folders())
    {
        if (folder->Key() == key)
            return folder;
        if (OrvaniteStorageItemWidget* found = GetFolder(folder, key))
            return found;
    }
    return nullptr;
}

// Null for a null item, for a folder item and before the first listing has created the root.
OrvaniteStorageItemWidget* OrvaniteStorage::GetFile(const OrvaniteStorageItem& item) const
{
    if (item.IsNull() || !item.isFile || !state.rootFolder)
        return nullptr;
    return GetFile(state.rootFolder, item.path);
}

OrvaniteStorageItemWidget* OrvaniteStorage::GetFile(const QString& key) const
{
    if (!state.rootFolder)
        return nullptr;
    return GetFile(state.rootFolder, key);
}

// Checks the folder's own files before going into its subfolders, and compares the full key
// exactly.
OrvaniteStorageItemWidget* OrvaniteStorage::GetFile(OrvaniteStorageItemWidget* lookupFolder, const QString& key) const
{
    if (!lookupFolder)
        return nullptr;
    for (OrvaniteStorageItemWidget* file : lookupFolder->Files(false))
        if (file->Key() == key)
            return file;
    for (OrvaniteStorageItemWidget* folder : lookupFolder->Folders())
        if (OrvaniteStorageItemWidget* found = GetFile(folder, key))
            return found;
    return nullptr;
}

// Looks only at files directly in the given folder, by name and not by key, since the same name
// may occur in several folders.
OrvaniteStorageItemWidget* OrvaniteStorage::GetFileByName(OrvaniteStorageItemWidget* lookupFolder,
                                                          const QString& filename) const
{
    if (!lookupFolder)
        return nullptr;
    for (OrvaniteStorageItemWidget* file : lookupFolder->Files(false))
        if (file->name == filename)
            return file;
    return nullptr;
}
