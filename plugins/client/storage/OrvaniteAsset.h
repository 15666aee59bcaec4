// One item of the asset library: a ready-made Ogre mesh, Ogre material or
// texture lying next to the index file that lists it, or a wrapper of a
// single reference that belongs to no library (build mode's storage files,
// the material editor's textures). Other parts of the client read the public
// fields directly.
#pragma once

#include "AssetFwd.h"
#include "AssetReference.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class AssetAPI;
class OrvaniteStorage;
class OrvaniteAsset;

/// A library source: its name, then the URL of its index file. The empty
/// pair is no source in an asset and every source in a filter.
typedef QPair<QString, QString> OrvaniteLibrarySource;
typedef QList<OrvaniteLibrarySource> OrvaniteLibrarySourceList;
typedef QList<OrvaniteAsset*> OrvaniteAssetList;
Q_DECLARE_METATYPE(OrvaniteLibrarySource)

class OrvaniteAsset : public QObject
{
    Q_OBJECT

public:
    enum Type
    {
        All = 1,
        OgreMesh = 2,
        OgreMaterial = 3,
        Texture = 4
    };

    /// A library asset: the reference is relative to the folder of the
    /// source's index file (one leading "/" is dropped).
    OrvaniteAsset(const OrvaniteLibrarySource& source, const QString& name, const QString& assetRef, Type type,
                  QObject* parent = nullptr);
    /// A wrapper with a display name; the reference is kept as given.
    OrvaniteAsset(const QString& name, const QString& assetRef, Type type, QObject* parent = nullptr);
    /// A wrapper of a reference alone.
    OrvaniteAsset(const QString& assetRef, Type type, QObject* parent = nullptr);
    ~OrvaniteAsset() override;

    Type type;
    QString name;
    /// The text after the last "/" of assetRef, taken at construction.
    QString fileName;
    /// The absolute reference the host loads the resource from.
    QString assetRef;
    QString description;
    /// Absolute URL of the preview picture, or empty.
    QString previewUrl;
    /// As written in the index, plus a generated "<n> submesh" tag for meshes.
    QStringList tags;
    QVariantMap metadata;
    OrvaniteLibrarySource source;

    /// The host asset already loaded for assetRef or, failing that, for its
    /// other S3 host form; nothing is requested.
    AssetPtr Asset(AssetAPI* assetApi) const;
    QString S3RegionVariationURL() const;
    /// url with the global S3 host form (".s3.") and the regional one
    /// (".s3-eu-west-1.") exchanged once, or "" when it holds neither.
    static QString S3RegionVariationURL(const QString& url);
    ::AssetReference AssetReference() const;
    /// "OgreMesh", "OgreMaterial", "Texture" or "" (by suffix first, then type).
    QString ResourceType() const;
    /// The asset came from a library source.
    bool IsLibraryRef() const;
    /// The asset lies below the storage's base folder (either S3 host form).
    bool IsStorageRef(OrvaniteStorage* storage) const;
    /// A tag equal to tag ignoring case (no trimming).
    bool ContainsTag(const QString& tag) const;

    /// The folder of an index URL: up to and including its last "/" (empty
    /// without one).
    static QString FolderUrl(const QString& indexUrl);

private:
    static QString FileNameOf(const QString& ref);
};
Q_DECLARE_METATYPE(OrvaniteAsset::Type)
