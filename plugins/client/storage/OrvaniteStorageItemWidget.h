// One node of the storage's folder tree, and the list entry that shows it.
// A folder node owns its children. The node knows how its file is presented
// (name, icon, size text), which editors open it and whether it may be placed
// in the scene, and carries the request signals of the panel's menu.
#pragma once

#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageItem.h"
#include "qs3types.h"

#include <QList>
#include <QListWidgetItem>
#include <QObject>
#include <QString>

class OrvaniteStorage;
class OrvaniteStorageItemWidget;

typedef QList<OrvaniteStorageItemWidget*> OrvaniteStorageItemWidgetList;

class OrvaniteStorageItemWidget : public QObject, public QListWidgetItem
{
    Q_OBJECT
public:
    /// A node of a listing object. The storage (null: none) gives the
    /// references; the node does not own it.
    OrvaniteStorageItemWidget(OrvaniteStorage* storage, const QS3Object& object);
    /// A node of a bare name: the ".." entry, or the root when the listing
    /// does not hold the base folder itself. A folder when the name is ".."
    /// or ends with "/"; its name stays empty.
    OrvaniteStorageItemWidget(OrvaniteStorage* storage, const QString& bareName);
    /// A copy of source and its whole subtree, hanging under parent (null:
    /// the source's parent). A null source gives an empty node.
    OrvaniteStorageItemWidget(OrvaniteStorage* storage, const OrvaniteStorageItemWidget* source,
                              OrvaniteStorageItemWidget* parent);
    ~OrvaniteStorageItemWidget() override;

    QS3Object object;
    QString name;
    QString suffix;
    QString completeSuffix;
    QString visualEditorName;
    bool hasTextEditor;
    bool hasVisualEditor;
    bool canInstantiate;
    /// Not owning; null for the root, unlinked nodes and bare-name nodes.
    OrvaniteStorageItemWidget* parentFolder;
    /// Owned, in link order.
    OrvaniteStorageItemWidgetList childItems;
    OrvaniteStorage* storage;
    /// The resource path of the node's icon.
    QString iconPath;

    QString Key() const { return object.key; }
    /// The text every key below the folder folderKey starts with: the key
    /// itself, or "" for "/", the folder of a world at the top of its bucket
    /// (the bucket's keys do not start with "/").
    static QString KeyPrefix(const QString& folderKey);
    bool IsDirectory() const { return object.isDirectory; }

    void AddChild(OrvaniteStorageItemWidget* child);
    OrvaniteStorageItemWidgetList Folders() const;
    /// Direct files; with recursive, depth-first with each folder's files at
    /// the folder's place.
    OrvaniteStorageItemWidgetList Files(bool recursive) const;
    OrvaniteStorageItemWidgetList FoldersAndFiles() const;
    /// Links node under candidate or under a folder below it; false when no
    /// folder there is its direct parent.
    static bool FindParent(OrvaniteStorageItemWidget* node, OrvaniteStorageItemWidget* candidate);
    /// The first segment of the relative reference is "backup" (backups
    /// are protected).
    bool IsProtected() const;
    QString RelativeAssetReference() const;
    QString AbsoluteAssetReference() const;
    /// Deletes every child (with its subtree) and empties childItems.
    void DeleteChildren();

    /// The icon of a suffix or complete suffix; "" when none is specific.
    static QString IconImagePath(QString suffix, QString completeSuffix);

public slots:
    OrvaniteStorageItem Item() const;
    /// "" for folders and empty files; otherwise the size with three decimals
    /// ("100.000 B", "1.500 KB").
    QString FormattedSize() const;
    bool OpenVisualEditor();
    bool OpenTextEditor();
    void CopyAssetReference()
    {
        Wire();
        emit CopyAssetReferenceRequest(this);
    }
    void CopyUrl()
    {
        Wire();
        emit CopyUrlRequest(this);
    }

signals:
    void DownloadRequest(OrvaniteStorageItemWidget* item);
    void DeleteRequest(OrvaniteStorageItemWidget* item);
    void CopyAssetReferenceRequest(OrvaniteStorageItemWidget* item);
    void CopyUrlRequest(OrvaniteStorageItemWidget* item);
    void CreateCopyRequest(OrvaniteStorageItemWidget* item);
    void InstantiateRequest(OrvaniteStorageItemWidget* item);
    void RestoreBackupRequest(OrvaniteStorageItemWidget* item);
    void EditorOpened(ITravikAssetEditor* editor);

private slots:
    void OnDownload()
    {
        Wire();
        emit DownloadRequest(this);
    }
    void OnDelete()
    {
        Wire();
        emit DeleteRequest(this);
    }
    void OnCopyAssetReference() { CopyAssetReference(); }
    void OnCopyUrl() { CopyUrl(); }
    void OnCreateCopy()
    {
        Wire();
        emit CreateCopyRequest(this);
    }
    void OnInstantiate()
    {
        Wire();
        emit InstantiateRequest(this);
    }
    void OnRestoreBackup()
    {
        Wire();
        emit RestoreBackupRequest(this);
    }

public:
    /// Connects the node's requests to its storage (once). A node is wired
    /// when it first makes a request, when the view first shows it (reads
    /// its text) and when a folder of at most OrvaniteStorage's
    /// WireRowsAtOnce rows is shown: a listing of 100,000 keys would
    /// otherwise make 600,000 connections for rows nobody sees.
    void Wire();
    QVariant data(int role) const override;

private:
    bool wired = false;
    void Init(OrvaniteStorage* storage);
    void SetFormat(const QString& suffix, const QString& completeSuffix);
    void SetRoles(const QString& displayText);
    /// Constructs the editor for this node and hands it out by EditorOpened.
    bool OpenEditor(const OrvaniteStorageEditor* editor);
};
