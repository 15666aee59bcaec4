// Places that assets are fetched from: a local folder or an HTTP base address.
#pragma once

#include "AssetFwd.h"

#include <QObject>
#include <QString>

/// A named source of assets. Relative references resolved against a storage
/// become full references through GetFullAssetURL.
class AssetStorage : public QObject
{
    Q_OBJECT
public:
    AssetStorage(const QString& name, const QString& baseUrl);
    ~AssetStorage() override;

    /// The name used by AssetAPI::AssetStorageByName and in "Name:file" refs.
    QString Name() const { return name_; }
    /// The storage's base location as given in its "src", ending with "/".
    QString BaseURL() const { return baseUrl_; }
    /// "LocalAssetStorage" or "HttpAssetStorage".
    virtual QString Type() const = 0;
    /// The full reference of a reference relative to this storage. ".." and
    /// "." segments are applied and can never climb above the storage.
    virtual QString GetFullAssetURL(const QString& localName) const = 0;
    /// "src=<base>;name=<name>;type=<type>", readable by DeserializeAssetStorageFromString.
    QString SerializeToString() const;
    /// True when the storage was described by a peer (not by this process).
    bool IsFromNetwork() const { return fromNetwork_; }

private:
    friend class AssetAPI;
    QString name_;
    QString baseUrl_;
    bool fromNetwork_ = false;
};

/// A folder on this machine. Its assets have the full references
/// "local://<path inside the folder>"; nothing outside the folder is ever
/// served through it.
class LocalAssetStorage : public AssetStorage
{
    Q_OBJECT
public:
    /// folder: an existing directory; baseUrl: the text it was described by.
    LocalAssetStorage(const QString& name, const QString& baseUrl, const QString& folder);

    QString Type() const override { return QStringLiteral("LocalAssetStorage"); }
    QString GetFullAssetURL(const QString& localName) const override;
    /// Absolute folder path, ending with "/".
    QString Folder() const { return folder_; }
    /// The file inside the folder that a relative name stands for, or empty
    /// when the name would lead outside the folder (also through symbolic links).
    QString FilePathFor(const QString& localName) const;
    /// True when an absolute file path lies inside the folder.
    bool ContainsPath(const QString& absolutePath) const;

private:
    QString folder_;
};

/// An http:// or https:// base address.
class HttpAssetStorage : public AssetStorage
{
    Q_OBJECT
public:
    HttpAssetStorage(const QString& name, const QString& baseUrl);

    QString Type() const override { return QStringLiteral("HttpAssetStorage"); }
    QString GetFullAssetURL(const QString& localName) const override;
};
