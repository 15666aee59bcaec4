// The asset system: storages, references, transfers, loaded assets and the disk cache.
#pragma once

#include "AssetFwd.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "IAssetTypeFactory.h"
#include "AssetStorage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <boost/pointer_cast.hpp>

#include <deque>
#include <memory>
#include <string>

class Framework;
class QNetworkAccessManager;
class QNetworkReply;
class QThreadPool;

/// Registered by the host as Framework::Asset(). Lives and signals on the main thread.
class AssetAPI : public QObject
{
    Q_OBJECT
public:
    /// What ParseAssetRef finds a reference to be.
    enum AssetRefType
    {
        AssetRefInvalid = 0,       ///< empty
        AssetRefLocalPath = 1,     ///< absolute path on this machine: "/a/b.png", "C:\a\b.png"
        AssetRefRelativePath = 2,  ///< "b.png", "models/b.mesh", "../b.png"
        AssetRefLocalUrl = 3,      ///< "local://b.png", "file:///a/b.png"
        AssetRefExternalUrl = 4,   ///< any other "<protocol>://": "http://", "https://", "generated://"
        AssetRefNamedStorage = 5   ///< "Storage Name:b.png"
    };
    Q_ENUM(AssetRefType)

    explicit AssetAPI(Framework* framework);
    ~AssetAPI() override;

    Framework* GetFramework() const { return framework_; }

    // References

    /// Classifies a reference and splits it. Every output may be null.
    ///   outProtocol: lower-case protocol without "://" ("http", "local", "file"), else empty.
    ///   outNamedStorage: the storage name of "Name:file", else empty.
    ///   outProtocolPath: the folder with protocol or storage, ending with "/"
    ///     ("http://host/a/", "local://a/", "Name:a/", "/x/y/", "a/"); empty for a file without folder.
    ///   outPathFilename: the storage-relative form: path and file name without
    ///     protocol, storage name or sub-asset ("host/a/b.png", "a/b.png").
    ///   outFilename: the file name ("b.png"; of the bundle for "x/b.zip#sub").
    ///   outSubAssetName: the part after the first "#", else empty.
    ///   outFullRef: the trimmed reference with "\" turned to "/" outside URLs.
    ///   outFullRefNoSubAssetName: outFullRef without "#" and the sub-asset.
    static AssetRefType ParseAssetRef(const QString& assetRef, QString* outProtocol = nullptr,
                                      QString* outNamedStorage = nullptr, QString* outProtocolPath = nullptr,
                                      QString* outPathFilename = nullptr, QString* outFilename = nullptr,
                                      QString* outSubAssetName = nullptr, QString* outFullRef = nullptr,
                                      QString* outFullRefNoSubAssetName = nullptr);

    /// A relative reference resolved against a context reference (the asset it
    /// appears in). With an empty context it resolves against the default
    /// storage, and stays as it is without one. Any other kind of reference is
    /// returned unchanged (trimmed). Inside a bundle context
    /// ("x.zip#dir/m.material") a plain relative reference names a file of the
    /// same bundle.
    QString ResolveAssetRef(const QString& context, const QString& assetRef) const;

    /// A deterministic name without "/", "\", ":", "..", "*", "?", "\"", "<",
    /// ">", "|" (safe as a file name and as an engine resource name);
    /// DesanitateAssetRef gives the original back.
    static QString SanitateAssetRef(const QString& assetRef);
    static std::string SanitateAssetRef(const std::string& assetRef);
    static QString DesanitateAssetRef(const QString& sanitated);
    static std::string DesanitateAssetRef(const std::string& sanitated);

    /// The asset type a reference names by its suffix (of the sub-asset for
    /// bundle refs): factories' extensions first, then the host's table;
    /// "Binary" when nothing matches.
    QString ResourceTypeForAssetRef(const QString& assetRef) const;

    /// An absolute path of a file that does not exist yet, in the host's
    /// temporary asset folder, named after the (sanitised) name.
    QString GenerateTemporaryNonexistingAssetFilename(const QString& filename) const;

    // Storages

    /// Makes and adds a storage from "src=<folder or URL>;name=<name>" (also
    /// "type=LocalAssetStorage|HttpAssetStorage", "default=true"). http:// and
    /// https:// sources make HTTP storages; a plain folder, file:// or
    /// local://<folder inside a local storage> a local one (an existing
    /// folder; never when fromNetwork). A storage of the same
    /// name is replaced. Null with an error on bad input.
    AssetStoragePtr DeserializeAssetStorageFromString(const QString& description, bool fromNetwork = false);
    /// Adds a storage made elsewhere (replacing one of the same name).
    void AddAssetStorage(const AssetStoragePtr& storage);
    AssetStoragePtr AssetStorageByName(const QString& name) const;
    /// Removes a storage. When it was the default, the most recent earlier
    /// default whose name still names a storage becomes the default again (or none).
    bool RemoveAssetStorage(const QString& name);
    AssetStorageVector AssetStorages() const { return storages_; }
    AssetStoragePtr DefaultAssetStorage() const { return defaultStorage_; }
    /// The storage must be added (a null pointer clears the default).
    void SetDefaultAssetStorage(const AssetStoragePtr& storage);

    // Asset types

    /// A factory for a type that has one already replaces it.
    void RegisterAssetTypeFactory(const AssetTypeFactoryPtr& factory);
    AssetTypeFactoryPtr AssetTypeFactory(const QString& typeName) const;
    QList<AssetTypeFactoryPtr> AssetTypeFactories() const { return factories_; }

    // Assets

    AssetPtr FindAsset(const QString& assetRef) const;
    template <typename T> boost::shared_ptr<T> FindAsset(const QString& assetRef) const
    {
        return boost::dynamic_pointer_cast<T>(FindAsset(assetRef));
    }
    AssetMap Assets() const { return assets_; }
    /// A new empty asset registered under name; null when the name is empty or
    /// taken or the type has no factory. Emits AssetCreated.
    AssetPtr CreateNewAsset(const QString& type, const QString& name);

    /// Starts (or joins) the fetch of a reference; a relative one is resolved
    /// against the default storage first and the asset is named by the result.
    /// Empty type: taken from the reference. A loaded asset is served without
    /// fetching unless forceTransfer. Null only for an empty reference.
    /// "generated://" references name assets made in memory: the transfer
    /// waits until an asset of that name is created and loaded.
    AssetTransferPtr RequestAsset(const QString& assetRef, const QString& assetType = QString(), bool forceTransfer = false);
    AssetTransferPtr RequestAsset(const QString& assetRef, const char* assetType, bool forceTransfer = false)
    {
        return RequestAsset(assetRef, QString::fromUtf8(assetType), forceTransfer);
    }
    AssetTransferPtr RequestAsset(const QString& assetRef, bool forceTransfer)
    {
        return RequestAsset(assetRef, QString(), forceTransfer);
    }

    /// Unloads and unregisters the asset. removeDiskSource also deletes its
    /// file, but only a file inside the asset cache: sources elsewhere (local
    /// storages, the user's files) always survive.
    void ForgetAsset(const QString& assetRef, bool removeDiskSource);
    void ForgetAsset(AssetPtr asset, bool removeDiskSource);
    /// Forgets a bundle and every asset named "<bundleRef>#…" (a relative
    /// bundleRef is resolved as RequestAsset does).
    void ForgetBundle(const QString& bundleRef, bool removeDiskSource);
    /// Forgets every asset; files stay.
    void ForgetAllAssets();

    AssetCache* GetAssetCache() const { return cache_; }

    // Transfers

    /// Transfers under way and waiting, in the order they were started.
    std::vector<AssetTransferPtr> PendingTransfers() const;
    AssetTransferMap CurrentTransfers() const { return transfers_; }
    /// The size of CurrentTransfers() without copying the table (read every frame).
    int NumCurrentTransfers() const { return transfers_.size(); }
    /// A transfer that is not finished after this many milliseconds fails
    /// (default 60000; 0 turns the limit off).
    void SetTransferTimeout(int msecs) { transferTimeoutMs_ = msecs; }
    int TransferTimeout() const { return transferTimeoutMs_; }
    static const int MaxHttpRedirects = 10;

    /// The largest bodies transfers accept, by kind of asset. Pictures are
    /// transfers of type "Texture" or of a reference with a picture suffix;
    /// meshes of type "OgreMesh"; everything else is "other". Read from the
    /// host configuration "darizi" / "assets" ("max picture bytes", "max mesh
    /// bytes", "max other bytes") when the service starts.
    struct TransferSizeLimits
    {
        qint64 picture = 32LL * 1024 * 1024;
        qint64 mesh = 512LL * 1024 * 1024;
        qint64 other = 512LL * 1024 * 1024;
        /// Zip bundles ("<zip>#<entry>"): the most entries an archive may
        /// hold ("max bundle entries") and the largest uncompressed entry
        /// read out of one ("max bundle entry bytes"; an entry is also held
        /// to the limit of its own kind above).
        qint64 bundleEntries = 100000;
        qint64 bundleEntryBytes = 512LL * 1024 * 1024;
    };
    TransferSizeLimits SizeLimits() const { return sizeLimits_; }
    /// Values of 0 and below keep the current limit.
    void SetSizeLimits(const TransferSizeLimits& limits);
    /// The limit of a transfer of this type and reference. A reply that
    /// announces more ("Content-Length") or brings more fails the transfer
    /// and nothing of it is cached; a cached copy above it is not used.
    qint64 MaxTransferBytes(const QString& assetType, const QString& assetRef = QString()) const;
    /// Name of the local storage over the installation's "media" folder.
    static const char* const OgreMediaStorageName;
    /// True when an absolute file path lies inside one of the local asset storages.
    bool IsLocalFileAllowed(const QString& path) const;

signals:
    /// Every new asset, created or fetched.
    void AssetCreated(AssetPtr asset);
    /// Before a forgotten asset is unloaded and unregistered.
    void AssetAboutToBeRemoved(AssetPtr asset);

private:
    void StartTransfer(const AssetTransferPtr& transfer);
    /// A "generated://" reference: waits for an asset of that name to be created and loaded.
    void WaitForGenerated(const AssetTransferPtr& transfer);
    /// A "<zip>#<entry>" reference: fetches the zip (once for all of its
    /// entries) and then loads the entry's bytes.
    void StartBundleEntry(const AssetTransferPtr& transfer, const QString& bundleRef, const QString& entry);
    /// Queues the entry's read: entries are inflated off the main thread, one
    /// at a time (at most one entry's bytes in flight), and complete their
    /// transfers on the main thread as they come.
    void LoadBundleEntry(const AssetTransferPtr& transfer, const AssetPtr& bundle, const QString& entry);
    struct BundleEntryRead;
    /// Starts the next queued entry read when none runs.
    void ReadNextBundleEntry();
    /// The running entry read has ended (on the main thread).
    void BundleEntryDone(bool ok, const QByteArray& bytes, const QString& error);
    void StartHttp(const AssetTransferPtr& transfer, const QUrl& url);
    void OnHttpFinished(const AssetTransferPtr& transfer, QNetworkReply* reply);
    /// Fails the transfer when its reply is known to exceed its limit; true then.
    bool FailWhenTooLarge(const AssetTransferPtr& transfer, QNetworkReply* reply);
    qint64 TransferLimit(const AssetTransferPtr& transfer) const;
    void ReadSizeLimits();
    void ReadLocalFile(const AssetTransferPtr& transfer, const QString& path);
    void CompleteWithData(const AssetTransferPtr& transfer, const QByteArray& data, const QString& diskSource,
                          IAsset::SourceType sourceType);
    void FinishSucceeded(const AssetTransferPtr& transfer, const AssetPtr& asset);
    void FinishFailed(const AssetTransferPtr& transfer, const QString& reason);
    void EndTransfer(const AssetTransferPtr& transfer);
    /// Unregisters and unloads an asset this transfer made, when it is still
    /// waiting to finish loading (nothing half-made stays under its name).
    void AbandonPendingAsset(const AssetTransferPtr& transfer);
    void AddOgreMediaStorage();
    AssetPtr CreateAssetForTransfer(const QString& type, const QString& name);
    QNetworkAccessManager* Network();
    bool HasKnownSuffix(const QString& assetRef) const;

    Framework* framework_;
    AssetCache* cache_ = nullptr;
    AssetMap assets_;
    AssetTransferMap transfers_;
    QList<AssetTransferPtr> transferOrder_;
    AssetStorageVector storages_;
    AssetStoragePtr defaultStorage_;
    QStringList previousDefaults_;  // names of earlier defaults, oldest first
    QList<AssetTypeFactoryPtr> factories_;
    QPointer<QNetworkAccessManager> network_;
    int transferTimeoutMs_ = 60000;
    TransferSizeLimits sizeLimits_;
    /// The bundle entries waiting to be read, and the one being read.
    std::deque<std::shared_ptr<BundleEntryRead>> entryQueue_;
    std::shared_ptr<BundleEntryRead> entryRunning_;
    /// The one thread entries are inflated on.
    QThreadPool* entryThread_ = nullptr;
};
