/*
 * Maps each asset reference to a file name in one folder and looks up, writes and deletes files
 * under it. CachePathForRef is the single place where the name is made, so storing, finding and
 * deleting agree on it. Nothing but the folder path is kept in memory; the disk itself is the
 * index.
 */
#include "AssetCache.h"

#include "AssetAPI.h"
#include "AssetRefUtils.h"
#include "LoggingFunctions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

AssetCache::AssetCache(AssetAPI* owner, const QString& cacheDirectory) : QObject(owner)
{
    cacheDirectory_ = QDir::cleanPath(QDir(cacheDirectory).absolutePath());
    if (!cacheDirectory_.endsWith('/'))
        cacheDirectory_ += '/';
    if (!QDir().mkpath(cacheDirectory_))
        LogError("AssetCache: cannot create the cache folder \"" + cacheDirectory_ + "\".");
}

AssetCache::~AssetCache() = default;

QString AssetCache::CachePathForRef(const QString& assetRef) const
{
    if (assetRef.trimmed().isEmpty())
        return QString();
    QString name = AssetAPI::SanitateAssetRef(assetRef);
    // File names are limited to 255 bytes: long references keep a readable
    // head and a hash of the whole reference.
    name = AssetRefUtils::ShortFileName(name, 180, assetRef);
    // A name such as ".png" becomes "_.png", so it is neither hidden on Unix nor one of the
    // special names "." and "..".
    if (name.startsWith('.'))
        name.prepend('_');
    return cacheDirectory_ + name;
}

QString AssetCache::FindInCache(const QString& assetRef) const
{
    const QString path = CachePathForRef(assetRef);
    if (path.isEmpty())
        return QString();
    const QFileInfo fi(path);
    return fi.isFile() ? path : QString();
}

QString AssetCache::StoreAsset(const QString& assetRef, const QByteArray& data)
{
    const QString path = CachePathForRef(assetRef);
    if (path.isEmpty())
        return QString();
    // The folder may have been removed since the constructor made it.
    QDir().mkpath(cacheDirectory_);
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write leaves an earlier cached file as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
    {
        LogWarning("AssetCache: cannot write \"" + path + "\" for \"" + assetRef + "\": " + f.errorString());
        return QString();
    }
    return path;
}

bool AssetCache::DeleteAsset(const QString& assetRef)
{
    const QString path = FindInCache(assetRef);
    return !path.isEmpty() && QFile::remove(path);
}

AssetCache::ClearResult AssetCache::ClearAssetCache()
{
    ClearResult result;
    QDir dir(cacheDirectory_);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : files)
    {
        // Read while the file still exists, but added to the total only once the removal has
        // succeeded.
        const qint64 size = fi.size();
        if (!QFile::remove(fi.absoluteFilePath()))
        {
            LogWarning("AssetCache: cannot remove \"" + fi.absoluteFilePath() + "\".");
            continue;
        }
        ++result.files;
        result.bytes += size;
    }
    return result;
}

bool AssetCache::IsInsideCache(const QString& path) const
{
    if (path.isEmpty())
        return false;
    const QFileInfo fi(QDir::cleanPath(QDir(cacheDirectory_).absoluteFilePath(path)));
    if (!fi.exists())
        return false;
    QString canonDir = QFileInfo(cacheDirectory_).canonicalFilePath();
    const QString canonFile = fi.canonicalFilePath();
    if (canonDir.isEmpty() || canonFile.isEmpty())
        return false;
    if (!canonDir.endsWith('/'))
        canonDir += '/';
    // With its final "/", "/data/assetcache/" does not match a sibling such as
    // "/data/assetcache2/a". The size test rules out the folder itself when it is the root "/".
    return canonFile.startsWith(canonDir) && canonFile.size() > canonDir.size();
}
