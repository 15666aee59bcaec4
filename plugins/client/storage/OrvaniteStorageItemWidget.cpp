/*
 * Implements the nodes of the storage's folder tree, which are list widget entries at the same
 * time. A constructor derives the name, suffixes, editor flags and icon path from the object key
 * or copies them from another node; AddChild and FindParent then build the tree, in which each
 * folder owns its children. Icons and signal connections are left until a row is asked for its
 * data, which keeps large listings cheap. Opening an editor looks it up again by suffix,
 * constructs it for the node and announces it through EditorOpened.
 */
#include "OrvaniteStorageItemWidget.h"

#include "OrvaniteStorage.h"
#include "OrvaniteStorageEditors.h"

#include "kNet/NetworkUtils.h"

#include <QHash>
#include <QIcon>
#include <QSet>
#include <QStringList>

namespace
{
/// The lower-cased suffix (after the last ".") and complete suffix (after the
/// first ".") of the file name of a key; both empty for a folder key.
void SuffixesOfKey(const QString& key, QString& suffix, QString& completeSuffix)
{
    // For "a/b.tar.gz" the file name is "b.tar.gz", the suffix "gz" and the complete suffix
    // "tar.gz". A folder key ends with "/", so nothing is left after the last one and both results
    // are empty.
    const QString fileName = key.mid(key.lastIndexOf('/') + 1);
    const int last = fileName.lastIndexOf('.');
    const int first = fileName.indexOf('.');
    suffix = last < 0 ? QString() : fileName.mid(last + 1).toLower();
    completeSuffix = first < 0 ? QString() : fileName.mid(first + 1).toLower();
}

/// One icon per picture for every node: a QIcon made per node would load and
/// keep its own copy of the picture when the row is measured.
QIcon SharedIcon(const QString& path)
{
    static QHash<QString, QIcon> icons;
    auto it = icons.find(path);
    if (it == icons.end())
        it = icons.insert(path, QIcon(path));
    return it.value();
}

/// One copy of each of the short texts that many nodes hold alike (suffixes,
/// editor names): a listing of 100,000 keys would otherwise hold 100,000
/// copies of "png". Bounded: past the bound a text is kept as it is.
QString Shared(const QString& text)
{
    static QSet<QString> pool;
    if (text.isEmpty())
        return QString();
    auto it = pool.constFind(text);
    // QString shares its data, so handing out the pooled text adds a reference and no second copy
    // of the characters.
    if (it != pool.constEnd())
        return *it;
    if (pool.size() >= 1024)
        return text;
    return *pool.insert(text);
}

QString NormalisedSuffix(QString suffix)
{
    // Blanks go before the dot is looked for, so " .PNG" becomes "png"; a dot behind a blank would
    // otherwise stay.
    suffix = suffix.toLower().trimmed();
    if (suffix.startsWith('.'))
        suffix.remove(0, 1);
    return suffix;
}
}

// Gives the constructors a common start. The three flags must be false here because SetFormat only
// ever raises them.
void OrvaniteStorageItemWidget::Init(OrvaniteStorage* storage_)
{
    hasTextEditor = false;
    hasVisualEditor = false;
    canInstantiate = false;
    parentFolder = nullptr;
    storage = storage_;
}

OrvaniteStorageItemWidget::OrvaniteStorageItemWidget(OrvaniteStorage* storage_, const QS3Object& object_)
    : object(object_)
{
    Init(storage_);
    // The tree neither shows nor compares entity tags: a listing's nodes do
    // not keep them.
    object.eTag = QString();
    if (object.isDirectory)
    {
        const QStringList parts = object.key.split('/', Qt::SkipEmptyParts);
        name = parts.isEmpty() ? QString() : parts.last();
    }
    else
        name = object.key.mid(object.key.lastIndexOf('/') + 1);
    SetRoles(name);
    QString s, cs;
    SuffixesOfKey(object.key, s, cs);
    SetFormat(s, cs);
}

// An entry that stands for no listed object, such as "..". Its text serves as the key and name is
// not set; the empty suffixes match no editor, so it gets a plain folder or file icon.
OrvaniteStorageItemWidget::OrvaniteStorageItemWidget(OrvaniteStorage* storage_, const QString& bareName)
{
    Init(storage_);
    object.key = bareName;
    object.isDirectory = bareName == ".." || bareName.endsWith('/');
    SetRoles(bareName);
    SetFormat(QString(), QString());
}

// Copies the whole subtree: each child is copied in turn with this node as its parent, so the copy
// owns its own children and outlives the source. Without a parent argument, parentFolder is taken
// from the source, but that folder's childItems does not gain the copy.
OrvaniteStorageItemWidget::OrvaniteStorageItemWidget(OrvaniteStorage* storage_, const OrvaniteStorageItemWidget* source,
                                                     OrvaniteStorageItemWidget* parent)
{
    Init(storage_);
    if (!source)
        return;
    object = source->object;
    name = source->name;
    suffix = source->suffix;
    completeSuffix = source->completeSuffix;
    visualEditorName = source->visualEditorName;
    hasTextEditor = source->hasTextEditor;
    hasVisualEditor = source->hasVisualEditor;
    canInstantiate = source->canInstantiate;
    parentFolder = parent ? parent : source->parentFolder;
    for (const OrvaniteStorageItemWidget* child : source->childItems)
        childItems.append(new OrvaniteStorageItemWidget(storage_, child, this));
    SetRoles(name);
    // The flags are copied; the format sets only the entry flags and icon.
    SetFormat(source->suffix, source->completeSuffix);
}

// Deletes the whole subtree below the node. It does not touch the parent's childItems, so code
// that deletes a single node must take it out of that list first, or the parent would delete it
// again.
OrvaniteStorageItemWidget::~OrvaniteStorageItemWidget()
{
    DeleteChildren();
}

void OrvaniteStorageItemWidget::SetRoles(const QString& displayText)
{
    // Names come from the bucket: a bidirectional control would turn the
    // row's text around ("gnp.exe" shown for "exe.png").
    setData(Qt::DisplayRole, QS3::escapeControls(displayText));
}

// Must run after object is filled in, since isDirectory decides the flags and the fallback icon;
// only files can be dragged. Calling it again with other suffixes does not lower an editor flag or
// canInstantiate that is already set.
void OrvaniteStorageItemWidget::SetFormat(const QString& suffix_, const QString& completeSuffix_)
{
    if (object.isDirectory)
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    else
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    suffix = Shared(suffix_);
    completeSuffix = Shared(completeSuffix_);

    if (OrvaniteStorageEditors::TextEditorFor(suffix, completeSuffix))
        hasTextEditor = true;
    if (const OrvaniteStorageEditor* visual = OrvaniteStorageEditors::VisualEditorFor(suffix, completeSuffix))
    {
        // An editor registered without a name function still counts as a visual editor; only its
        // name stays empty.
        visualEditorName = visual->editorName ? Shared(visual->editorName()) : QString();
        hasVisualEditor = true;
    }
    static const QStringList instantiable = {"mesh", "obj", "dae", "ply", "txml", "js"};
    if ((!suffix.isEmpty() && instantiable.contains(suffix, Qt::CaseInsensitive)) ||
        (!completeSuffix.isEmpty() && instantiable.contains(completeSuffix, Qt::CaseInsensitive)))
        canInstantiate = true;

    // The plain icon is the fallback: it stays when there is no suffix or when IconImagePath knows
    // none for it.
    iconPath = object.isDirectory ? QStringLiteral(":/images/icon-folder-white.png")
                                  : QStringLiteral(":/images/icon-file-white.png");
    if (!suffix.isEmpty())
    {
        const QString specific = IconImagePath(suffix, completeSuffix);
        if (!specific.isEmpty())
            iconPath = specific;
    }
}

// Checks the groups from top to bottom and returns the first match, or an empty text when the
// caller should keep its plain icon. Two cases need the complete suffix: "backup.tar.gz" has the
// suffix "gz", which is in no group, but its complete suffix "tar.gz" gives the archive icon.
QString OrvaniteStorageItemWidget::IconImagePath(QString suffix, QString completeSuffix)
{
    suffix = NormalisedSuffix(suffix);
    if (suffix.isEmpty())
        return "";
    completeSuffix = NormalisedSuffix(completeSuffix);
    auto is = [&suffix](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (suffix == QLatin1String(n))
                return true;
        return false;
    };
    if (is({"file"}))
        return QStringLiteral(":/images/icon-file-white.png");
    if (is({"folder"}))
        return QStringLiteral(":/images/icon-folder-white.png");
    if (is({"mesh", "obj", "dae", "ply"}))
        return QStringLiteral(":/images/icon-box.png");
    if (is({"skeleton"}))
        return QStringLiteral(":/images/icon-skeleton.png");
    if (is({"material", "particle"}))
        return QStringLiteral(":/images/icon-material.png");
    if (is({"txml", "tbin"}) || completeSuffix == "txml.server.log")
        return QStringLiteral(":/images/icon-world.png");
    if (is({"jpg", "jpeg", "png", "gif", "bmp", "crn", "dds", "tga"}))
        return QStringLiteral(":/images/icon-image.png");
    if (is({"js", "webtravikjs", "py"}))
        return QStringLiteral(":/images/icon-gear.png");
    if (is({"zip", "7z", "rar", "tar"}) || completeSuffix == "tar.gz")
        return QStringLiteral(":/images/icon-archive.png");
    if (is({"json"}))
        return QStringLiteral(":/images/icon-json.png");
    return "";
}

OrvaniteStorageItem OrvaniteStorageItemWidget::Item() const
{
    return OrvaniteStorageItem(this, storage);
}

// Takes ownership: DeleteChildren later deletes the node. A node must therefore be in one folder's
// list only, and only once; a former parent's list is not updated here.
void OrvaniteStorageItemWidget::AddChild(OrvaniteStorageItemWidget* child)
{
    if (!child)
        return;
    child->parentFolder = this;
    childItems.append(child);
}

OrvaniteStorageItemWidgetList OrvaniteStorageItemWidget::Folders() const
{
    OrvaniteStorageItemWidgetList folders;
    for (OrvaniteStorageItemWidget* child : childItems)
        if (child && child->object.isDirectory)
            folders.append(child);
    return folders;
}

// Walks depth first in list order, so a subfolder's files appear where that subfolder stands among
// its siblings. The folders themselves are not in the result.
OrvaniteStorageItemWidgetList OrvaniteStorageItemWidget::Files(bool recursive) const
{
    OrvaniteStorageItemWidgetList files;
    for (OrvaniteStorageItemWidget* child : childItems)
    {
        if (!child)
            continue;
        if (!child->object.isDirectory)
            files.append(child);
        else if (recursive)
            files.append(child->Files(true));
    }
    return files;
}

OrvaniteStorageItemWidgetList OrvaniteStorageItemWidget::FoldersAndFiles() const
{
    return childItems;
}

// Object keys have no leading "/", so the root's key "/" is turned into the empty prefix, with
// which every key starts.
QString OrvaniteStorageItemWidget::KeyPrefix(const QString& folderKey)
{
    return folderKey == QLatin1String("/") ? QString("") : folderKey;
}

// Searches from candidate downwards for the folder that directly holds node and adds it there. The
// folder must already be in the tree, so parents have to be inserted before their contents. On
// false the node was added nowhere and still belongs to the caller.
bool OrvaniteStorageItemWidget::FindParent(OrvaniteStorageItemWidget* node, OrvaniteStorageItemWidget* candidate)
{
    if (!node || !candidate)
        return false;
    const QString& key = node->object.key;
    const QString candidateKey = KeyPrefix(candidate->object.key);
    if (!key.startsWith(candidateKey))
        return false;
    bool direct = false;
    if (node->object.isDirectory)
    {
        // For "a/b/" below "a/" the rest is "b/", with one "/" at its end, so it is a direct
        // child. For "a/b/c/" the rest "b/c/" has two, and the search goes on into the subfolders.
        const QString rest = key.mid(candidateKey.length());
        direct = rest.count('/') == 1 && rest.endsWith('/');
    }
    else
    {
        // The folder part of a key without "/" is empty (a file at the top).
        auto folderPart = [](const QString& k) { return k.left(qMax(0, k.lastIndexOf('/'))); };
        // "a/b/c.png" has the folder part "a/b", which equals that of the folder key "a/b/" but
        // not the "a" of "a/". A file at the top and the root prefix both give an empty part and
        // so match.
        direct = folderPart(key) == folderPart(candidateKey);
    }
    if (direct)
    {
        candidate->AddChild(node);
        return true;
    }
    for (OrvaniteStorageItemWidget* folder : candidate->Folders())
        if (FindParent(node, folder))
            return true;
    return false;
}

bool OrvaniteStorageItemWidget::IsProtected() const
{
    return storage && OrvaniteStorage::IsBackupReference(storage->RelativeRefForKey(object.key));
}

QString OrvaniteStorageItemWidget::RelativeAssetReference() const
{
    return storage ? storage->RelativeRefForKey(object.key) : QString("");
}

QString OrvaniteStorageItemWidget::AbsoluteAssetReference() const
{
    return storage ? storage->UrlForItem(object.key) : QString("");
}

void OrvaniteStorageItemWidget::DeleteChildren()
{
    // Taken out first, so that a child's deletion never sees its siblings.
    const OrvaniteStorageItemWidgetList children = childItems;
    childItems.clear();
    for (OrvaniteStorageItemWidget* child : children)
        delete child;
}

QString OrvaniteStorageItemWidget::FormattedSize() const
{
    // Folders and objects of zero bytes show an empty text instead of a formatted zero.
    if (object.isDirectory || object.size == 0)
        return "";
    QString text = QString::fromStdString(kNet::FormatBytes(double(object.size)));
    const int blank = text.lastIndexOf(' ');
    const int dot = text.lastIndexOf('.');
    if (blank >= 0 && dot >= blank - 3)
        text.insert(blank, '0');
    return text;
}

QVariant OrvaniteStorageItemWidget::data(int role) const
{
    // The first read of the display text connects the node, so nodes of a long listing that are
    // not read cost no connections. The cast is needed because data() is const in the base class.
    if (role == Qt::DisplayRole && !wired)
        const_cast<OrvaniteStorageItemWidget*>(this)->Wire();
    // Made when asked for, not kept per node: the key and the shared icon.
    if (role == Qt::WhatsThisRole)
        return object.key;
    if (role == Qt::DecorationRole)
        return SharedIcon(iconPath);
    return QListWidgetItem::data(role);
}

void OrvaniteStorageItemWidget::Wire()
{
    if (wired || !storage)
        return;
    // Set before the call: if ConnectItem reads the display text, data() would otherwise enter
    // Wire again without end. A node without a storage stays unwired.
    wired = true;
    storage->ConnectItem(this);
}

bool OrvaniteStorageItemWidget::OpenEditor(const OrvaniteStorageEditor* editor)
{
    if (!editor || !editor->create)
        return false;
    // A node can be opened before its text was ever read, so its connections are made here, ahead
    // of the signal.
    Wire();
    ITravikAssetEditor* opened = editor->create(this);
    if (!opened)
        return false;
    // Do not use the pointer after this: OrvaniteStorage::OnEditorOpened deletes the window of a
    // second editor for a key that is already open. True therefore means that an editor was
    // constructed and announced, not that its window remains.
    emit EditorOpened(opened);
    return true;
}

bool OrvaniteStorageItemWidget::OpenVisualEditor()
{
    // The flag dates from the node's construction, while the editor is looked up anew. If the
    // registrations were cleared since, the lookup gives null and OpenEditor returns false.
    return hasVisualEditor && OpenEditor(OrvaniteStorageEditors::VisualEditorFor(suffix, completeSuffix));
}

bool OrvaniteStorageItemWidget::OpenTextEditor()
{
    return hasTextEditor && OpenEditor(OrvaniteStorageEditors::TextEditorFor(suffix, completeSuffix));
}
