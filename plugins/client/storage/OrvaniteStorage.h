// The client's service for the cloud storage of the connected world: where
// the world's files lie (storage information, from the world server's
// message 404 or the console), the mapping between storage keys, URLs and
// references relative to the world's base folder, the folder tree built from
// S3 listings, and the settings every S3 client of the storage is made with.
#pragma once

#include "InputContext.h"
#include "OrvaniteStorageItem.h"
#include "OrvaniteStorageItemWidget.h"
#include "SceneDesc.h"
#include "qs3types.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

class Framework;
class ITravikAssetEditor;
class KeyEvent;
class MouseEvent;
class OrvaniteStorageAuthenticationMonitor;
class OrvaniteStorageOperationMonitor;
class QAction;
class QListWidget;
class QS3Client;
class QS3ListObjectsResponse;
class TravikNotifications;
class TravikStorageInfoDialog;
class TravikStorageWidget;

/// The storage's S3 settings: file "travik-storage", section "s3".
struct OrvaniteStorageS3Settings
{
    static const QString File;     ///< "travik-storage"
    static const QString Section;  ///< "s3"

    /// "global-host-suffix": a dot and the service's global host name; the
    /// virtual-hosted form of a bucket's address is the bucket name and this.
    QString globalHostSuffix = ".s3.amazonaws.com";
    /// "endpoint": the service URL (scheme, host, port); empty: the library's.
    QString endpoint;
    /// "region": the region of the signatures; empty: the endpoint's.
    QString region;
    /// "path-style": the bucket goes in the path.
    bool pathStyle = false;

    /// Puts what is set into a client configuration.
    void ApplyTo(QS3Config& config) const;
};

class OrvaniteStorage : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        State();

        QString hostUrl;
        QString baseFolder;
        QString txmlKey;
        QString bucket;
        bool operationRunning;
        bool closed;
        bool closePending;
        OrvaniteStorageItemWidget* rootFolder;
        OrvaniteStorageItemWidget* parentFolderItem;
        OrvaniteStorageItemWidget* currentFolder;
        TravikStorageInfoDialog* infoDialog;
        QList<ITravikAssetEditor*> editors;
        QStringList protectedSuffixes;
        QStringList pendingSelection;
        SceneDesc pendingSceneDesc;
        int panelState;
    };

    /// The scheme of storage references in drag-and-drop data.
    static const QString Schema;

    /// framework null: Framework::instance.
    explicit OrvaniteStorage(Framework* framework);
    ~OrvaniteStorage() override;

    State CurrentState() const { return state; }
    const OrvaniteStorageS3Settings& S3Settings() const { return s3Settings; }
    /// A client configuration for the world's bucket with the storage's
    /// settings applied.
    QS3Config MakeConfig(const QString& accessKey, const QString& secretKey) const;

    QString UrlForItem(const QString& key) const;
    static QString UrlForItem(const QString& base, const QString& key);
    /// The reference relative to the base folder; "" for a key outside it.
    QString RelativeRefForKey(QString key) const;

public slots:
    /// Takes where the world's files lie; refused (nothing changes, an error
    /// line) when the storage URL names no S3 bucket.
    void SetStorageInformation(const QString& storageUrl, const QString& txmlUrl);
    void ClearStorageInformation();

    /// Closes the panel and its editors; false (refused) while a transfer
    /// batch runs.
    bool Close();
    /// Signs the storage out; nothing while an operation runs.
    void Unauthenticate();

    QString BaseUrl() const;
    QString UrlForItem(const OrvaniteStorageItem& item) const;
    QString UrlForRelativeRef(const QString& relativeRef) const;
    QString RelativeRefForUrl(const QString& absoluteRef) const;
    OrvaniteStorageItem ItemForRelativeRef(const QString& relativeRef) const;
    OrvaniteStorageItem ItemForUrl(const QString& absoluteRef) const;
    OrvaniteStorageItem RootDirectory() const;
    OrvaniteStorageItem CurrentDirectory() const;

    bool OpenDirectory(const OrvaniteStorageItem& directory);
    OrvaniteStorageItemList List(const OrvaniteStorageItem& directory, bool listFiles = true,
                                 bool listFolders = true) const;
    OrvaniteStorageItemWidget* Fill(QListWidget* listWidget, const OrvaniteStorageItem& directory, bool listFiles = true,
                                    bool listFolders = true, const QStringList& fileSuffixFilters = QStringList()) const;

private slots:
    void SetDebugStorageInformation(const QStringList& params);
    void OnKeyEvent(KeyEvent* e);
    void OnMouseMove(MouseEvent* e);

    /// A listing of a folder: the first one after sign-in makes the root and
    /// ".." nodes; then the folder is rebuilt.
    void OnListObjectsFinished(QS3ListObjectsResponse* response);
    void UpdateFolder(QS3ListObjectsResponse* response);
    void ShowFolder(OrvaniteStorageItemWidget* folder);
    void ClearFolderView();
    QStringList CreateMissingFolders(OrvaniteStorageItemWidgetList& items);

    OrvaniteStorageItemWidget* GetFolder(const QString& key) const;
    OrvaniteStorageItemWidget* GetFolder(const OrvaniteStorageItem& item) const;
    OrvaniteStorageItemWidget* GetFolder(OrvaniteStorageItemWidget* lookupFolder, const QString& key) const;
    OrvaniteStorageItemWidget* GetFile(const OrvaniteStorageItem& item) const;
    OrvaniteStorageItemWidget* GetFile(const QString& key) const;
    OrvaniteStorageItemWidget* GetFile(OrvaniteStorageItemWidget* lookupFolder, const QString& key) const;
    OrvaniteStorageItemWidget* GetFileByName(OrvaniteStorageItemWidget* lookupFolder, const QString& filename) const;

    void OnFolderClicked(OrvaniteStorageItemWidget* folder);
    void OnFileClicked(OrvaniteStorageItemWidget* file);
    void OnEditorOpened(ITravikAssetEditor* editor);

    // The panel, its list and the message dialog (OrvaniteStoragePanel.cpp)
public:
    /// The shell's notifications: splashes, and the dimming behind the
    /// message dialog. Null (the default) shows nothing.
    void SetNotifications(TravikNotifications* notifications);
    TravikNotifications* Notifications() const { return notifications; }
    /// The panel; null when none.
    TravikStorageWidget* StorageWidget() const { return storageWidget; }
    /// A new message dialog made the storage's one dialog, its Rejected()
    /// connected to DestroyInfoDialog; null (nothing made) while one is open.
    TravikStorageInfoDialog* CreateInfoDialog(const QString& title, OrvaniteStorageOperationMonitor* monitor);
    /// The splash of an action refused while an operation runs: the action
    /// in bold, then "Wait for current operation to finish".
    void ShowOperationRunningSplash(const QString& action);
    /// A splash with the storage's icon; plain text.
    void ShowSplash(const QString& message);

public slots:
    /// Forgets the message dialog at once and deletes it on the next turn of
    /// the event loop (it may be inside its own Rejected()).
    void DestroyInfoDialog();

private:
    /// Closes and destroys an open message dialog (the panel's reset).
    void CloseInfoDialog();
    TravikNotifications* notifications = nullptr;

private:
    friend class TestOrvaniteStorage;
    friend class TestStoragePanel;
    friend struct StoragePanelBench;
    friend struct StorageScreenshotView;
    friend class TestOrvaniteStorageS3;

    /// The root and ".." nodes of the first listing of the base folder.
    void CreateRoot(const QS3ObjectList& objects);
    /// Rebuilds the folder of prefix from the objects (taken out of the list).
    void UpdateFolderObjects(const QString& prefix, QS3ObjectList& objects);
    /// The folder of prefix, with the folders between it and the root that the
    /// tree does not hold yet; null when prefix is not below the root.
    OrvaniteStorageItemWidget* FolderForListing(const QString& prefix);
    void ConnectItem(OrvaniteStorageItemWidget* item);
    /// Forgets everything the panel showed: the tree, the editors' list.
    void ResetUi();

    Framework* framework;
    OrvaniteStorageAuthenticationMonitor* authMonitor;
    QString logPrefix;
    QS3Client* s3Client;
    QAction* taskbarAction;
    State state;
    TravikStorageWidget* storageWidget;
    boost::shared_ptr<InputContext> keyInputContext;
    boost::shared_ptr<InputContext> mouseInputContext;
    OrvaniteStorageS3Settings s3Settings;
};
