/*
 * Builds storage items as plain copies, from a tree node, from a key alone, or as an entry below
 * an existing folder item. When only a key is given, its trailing "/" decides between folder and
 * file. The storage pointer is used during construction to fill in the two references and is not
 * kept.
 */
#include "OrvaniteStorageItem.h"

#include "OrvaniteStorage.h"
#include "OrvaniteStorageItemWidget.h"

#include <QStringList>

OrvaniteStorageItem::OrvaniteStorageItem() : isDirectory(false), isFile(false)
{
}

OrvaniteStorageItem::OrvaniteStorageItem(const OrvaniteStorageItemWidget* node, const OrvaniteStorage* storage)
    : isDirectory(false), isFile(false), path("")
{
    if (!node)
        return;
    path = node->object.key;
    filename = node->name;
    isDirectory = node->object.isDirectory;
    isFile = !isDirectory;
    if (!storage)
        return;
    absoluteRef = storage->UrlForItem(path);
    relativeRef = storage->RelativeRefForKey(path);
}

OrvaniteStorageItem::OrvaniteStorageItem(QString key, const OrvaniteStorage* storage)
    : isDirectory(false), isFile(false), path(key)
{
    // A blank key leaves both flags false and the name empty, though path keeps the blanks; IsNull
    // trims and so still reports null.
    if (key.trimmed().isEmpty())
        return;
    isDirectory = key.endsWith('/');
    isFile = !isDirectory;
    if (isDirectory)
    {
        // "a/b/" gives the parts "a" and "b" and so the name "b"; without SkipEmptyParts the last
        // part would be empty.
        const QStringList parts = key.split('/', Qt::SkipEmptyParts);
        // A key without any named segment ("/") has no name.
        filename = parts.isEmpty() ? QString() : parts.last();
    }
    else
        filename = key.mid(key.lastIndexOf('/') + 1);
    if (!storage)
        return;
    absoluteRef = storage->UrlForItem(path);
    relativeRef = storage->RelativeRefForKey(path);
}

OrvaniteStorageItem OrvaniteStorageItem::GenerateChildFileItem(QString name) const
{
    OrvaniteStorageItem child;
    if (!isDirectory)
        return child;
    name = name.trimmed();
    if (name.startsWith('/'))
        name.remove(0, 1);

    child.path = path;
    if (!child.path.isEmpty() && !child.path.endsWith('/'))
        child.path += '/';
    child.path += name;
    child.filename = name;
    child.isDirectory = name.endsWith('/');
    child.isFile = !child.isDirectory;
    child.absoluteRef = absoluteRef;
    if (!child.absoluteRef.endsWith('/'))
        child.absoluteRef += '/';
    child.absoluteRef += name;
    child.relativeRef = relativeRef;
    // An empty reference gets no "/": a child "b.png" then has the relative reference "b.png", not
    // "/b.png".
    if (!child.relativeRef.isEmpty() && !child.relativeRef.endsWith('/'))
        child.relativeRef += '/';
    child.relativeRef += name;
    return child;
}

bool OrvaniteStorageItem::IsNull() const
{
    return path.trimmed().isEmpty();
}
