/*
 * Turns names relative to a storage into full references and, for a local folder, into file paths.
 * Names go through CleanRelativePath before they are appended to the base, which is why ".."
 * cannot climb above it. FilePathFor also asks ContainsPath, which compares real locations on disk
 * for files that exist.
 */
#include "AssetStorage.h"

#include "AssetRefUtils.h"

#include <QDir>
#include <QFileInfo>

AssetStorage::AssetStorage(const QString& name, const QString& baseUrl) : name_(name), baseUrl_(baseUrl)
{
    if (!baseUrl_.isEmpty() && !baseUrl_.endsWith('/'))
        baseUrl_ += '/';
}

AssetStorage::~AssetStorage() = default;

QString AssetStorage::SerializeToString() const
{
    return "src=" + baseUrl_ + ";name=" + name_ + ";type=" + Type();
}

LocalAssetStorage::LocalAssetStorage(const QString& name, const QString& baseUrl, const QString& folder) :
    AssetStorage(name, baseUrl)
{
    folder_ = QDir::cleanPath(QDir(folder).absolutePath());
    // cleanPath strips a final "/" except from a root such as "/", so it is added only where it is
    // missing.
    if (!folder_.endsWith('/'))
        folder_ += '/';
}

QString LocalAssetStorage::GetFullAssetURL(const QString& localName) const
{
    return "local://" + AssetRefUtils::CleanRelativePath(localName);
}

QString LocalAssetStorage::FilePathFor(const QString& localName) const
{
    const QString rel = AssetRefUtils::CleanRelativePath(localName);
    // A name such as ".." cleans to nothing and would stand for the storage folder itself, not a
    // file.
    if (rel.isEmpty())
        return QString();
    const QString path = folder_ + rel;
    return ContainsPath(path) ? path : QString();
}

bool LocalAssetStorage::ContainsPath(const QString& absolutePath) const
{
    const QString clean = QDir::cleanPath(absolutePath);
    if (!clean.startsWith(folder_))
        return false;
    // Symbolic links inside the folder must not lead out of it.
    const QFileInfo fi(clean);
    if (!fi.exists())
        return true;
    // Both sides are resolved, since the folder itself may be reached through a link and its real
    // path then differs from folder_.
    QString canonFolder = QFileInfo(folder_).canonicalFilePath();
    if (canonFolder.isEmpty())
        return false;
    if (!canonFolder.endsWith('/'))
        canonFolder += '/';
    return fi.canonicalFilePath().startsWith(canonFolder);
}

HttpAssetStorage::HttpAssetStorage(const QString& name, const QString& baseUrl) : AssetStorage(name, baseUrl)
{
}

QString HttpAssetStorage::GetFullAssetURL(const QString& localName) const
{
    return BaseURL() + AssetRefUtils::CleanRelativePath(localName);
}
