// The disk cache of downloaded assets.
#pragma once

#include "AssetFwd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

/// One flat folder (the user data folder's "assetcache/") holding one file per
/// downloaded reference. File names are derived from the reference and never
/// contain a path separator, so no reference can place or find a file outside
/// the folder. Subfolders belong to others and are left alone.
class AssetCache : public QObject
{
    Q_OBJECT
public:
    /// Creates the folder when needed.
    AssetCache(AssetAPI* owner, const QString& cacheDirectory);
    ~AssetCache() override;

    /// Absolute path ending with "/".
    QString CacheDirectory() const { return cacheDirectory_; }
    /// The cached file of a reference (URL), or empty when it is not cached.
    QString FindInCache(const QString& assetRef) const;
    /// The local file of a cached reference; the same as FindInCache.
    QString GetDiskSourceByRef(const QString& assetRef) const { return FindInCache(assetRef); }
    /// Where the file of a reference is (or would be) kept.
    QString CachePathForRef(const QString& assetRef) const;

    /// Writes the bytes of a reference; returns the file path, or empty on failure.
    QString StoreAsset(const QString& assetRef, const QByteArray& data);
    /// Removes the cached file of a reference; true when one was removed.
    bool DeleteAsset(const QString& assetRef);
    /// What ClearAssetCache removed.
    struct ClearResult
    {
        qint64 files = 0;
        qint64 bytes = 0;
    };
    /// Removes every file directly in the cache folder (not subfolders) and
    /// returns the count and total size of the files really removed; a file
    /// that cannot be removed is logged and not counted.
    ClearResult ClearAssetCache();

    /// True when a path names a file inside the cache folder (after resolving
    /// "..", "." and symbolic links).
    bool IsInsideCache(const QString& path) const;

private:
    QString cacheDirectory_;
};
