// A file or folder of the world's storage as a plain value: what crosses the
// storage's interfaces. It never points into the folder tree, so it stays
// valid when the tree is rebuilt.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

class OrvaniteStorage;
class OrvaniteStorageItemWidget;

class OrvaniteStorageItem
{
public:
    /// The null item.
    OrvaniteStorageItem();
    /// The item of a folder-tree node; a null node gives the null item, a
    /// null storage leaves the references empty.
    OrvaniteStorageItem(const OrvaniteStorageItemWidget* node, const OrvaniteStorage* storage);
    /// The item of a storage key (a folder when it ends with "/").
    OrvaniteStorageItem(QString key, const OrvaniteStorage* storage);

    /// The item of an entry called name inside this folder; the null item
    /// when this is not a folder.
    OrvaniteStorageItem GenerateChildFileItem(QString name) const;
    /// The key holds nothing but blanks.
    bool IsNull() const;

    bool isDirectory;
    bool isFile;
    /// The object key, without a leading "/"; a folder key ends with "/".
    QString path;
    /// The last segment of the key; a folder's name without "/".
    QString filename;
    QString absoluteRef;
    QString relativeRef;
};

typedef QList<OrvaniteStorageItem> OrvaniteStorageItemList;
Q_DECLARE_METATYPE(OrvaniteStorageItem)
Q_DECLARE_METATYPE(OrvaniteStorageItemList)
