// The client's service for the cloud storage of the connected world: where
// the world's files lie (storage information, from the world server's
// message 404 or the console), the mapping between storage keys, URLs and
// references relative to the world's base folder, the folder tree built from
// S3 listings, and the settings every S3 client of the storage is made with.
#pragma once

#include "InputContext.h"
#include "OrvaniteStorageCredentials.h"
#include "OrvaniteStorageItem.h"
#include "OrvaniteStorageItemWidget.h"
#include "SceneDesc.h"
#include "qs3types.h"

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <vector>

class Framework;
class ITravikAssetEditor;
class KeyEvent;
class MouseEvent;
class OrvaniteStorageAuthenticationMonitor;
class OrvaniteStorageOperationMonitor;
class OrvaniteUser;
class QAction;
class QListWidget;
class QMimeData;
class QFileInfo;
class QS3Client;
class Scene;
struct TravikStorageImportAssetItem;
struct TravikStorageImportEntityItem;
class QS3CopyObjectResponse;
class QS3GetObjectResponse;
class QS3ListObjectsResponse;
class QS3PutObjectResponse;
class SceneAPI;
class TravikNetworking;
class TravikNotifications;
class TravikStorageAuthDialog;
class TravikStorageInfoDialog;
class TravikStorageSelectionDialog;
class TravikStorageWidget;
class TravikTaskbar;
namespace StorageTest
{
struct StorageAccess;
}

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
    /// The name of the asset storage of the world's base folder, the default
    /// one while storage information is set.
    static const QString WorldAssetStorageName;

public slots:
    /// Takes where the world's files lie; refused (nothing changes, an error
    /// line) when the storage URL names no S3 bucket.
    void SetStorageInformation(const QString& storageUrl, const QString& txmlUrl);
    void ClearStorageInformation();

    /// Closes the panel and its editors; false (refused) while a transfer
    /// batch runs, or while editors with unsaved changes are asked.
    bool Close();
    /// Forgets every stored storage key pair; nothing while an operation runs.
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

    // Sign-in and the panel's life
public:
    /// What the storage needs of the client's other services (and the
    /// notifications, below); the plug-in hands them in after it made them.
    /// Without a user no sign-in starts; without the connection check the
    /// client counts as not connected.
    void SetUser(OrvaniteUser* user);
    void SetConnectionCheck(const std::function<bool()>& isConnectedToServer);
    /// The taskbar entry "Orvanite Storage" on the new taskbar; null before
    /// the taskbar goes.
    void UpdateTaskbarEntry(TravikTaskbar* taskbar);
    /// The panel's move aside or back for the mouse at x.
    void UpdateStorageWidgetAnimationsState(int mouseX, bool force = false);
    /// Clears operationRunning and deletes the S3 client; the panel stays.
    void Reset();

public slots:
    /// Signs in (permission level, keys, first listing) and hands out the
    /// handle of that sign-in; null when none can start.
    OrvaniteStorageAuthenticationMonitor* Authenticate();
    bool IsAuthenticated() const;
    bool IsReady() const;
    void Open();
    void ToggleVisibility();

signals:
    /// The listing that built the root folder arrived.
    void Ready();
    void StorageWidgetCreated(TravikStorageWidget* storageWidget);

private slots:
    void AuthenticateContinue(int level);
    void OnStorageAuthenticated(QString accessKey, QString secretKey);
    void RefreshFolderContent(const QString& prefix);
    void RefreshCurrentFolderContent();
    void OnListSceneFolderObjectsResponse(QS3ListObjectsResponse* response);
    void UpdateTaskbarEntryContinue(int level);
    void UpdateInterface(QRectF sceneRect = QRectF());
    void OnWindowResized(const QRectF& rect);
    void OnStorageWidgetAnimationsCompleted();
    void OnEditorCloseRequest(ITravikAssetEditor* editor);
    void OnEditorCloseCanceled(ITravikAssetEditor* editor);

private:
    /// The world's base folder as the default asset storage (or none).
    void RegisterWorldAssetStorage();
    /// The credential store entry's endpoint for the world's bucket.
    QString CredentialEndpoint() const;
    /// Deletes the S3 client; listings still on their way are then ignored.
    void DropS3Client();
    /// Takes the pending monitor out and emits one of its signals:
    /// 0 Completed, 1 Canceled, 2 Failed(error); then deletes it.
    void FinishMonitor(int outcome, const QString& error = QString());
    /// A splash of the storage's own text with its emphasis as markup.
    void ShowMarkupSplash(const QString& text, const QString& icon = QString(":/images/icon-update.png"));
    void SetSceneStructureAssetDragAndDrop(bool enabled);
    /// Lets go of an editor: no close bookkeeping, deleted unless it deletes
    /// itself on close, closed.
    void ReleaseEditor(ITravikAssetEditor* editor);
    bool IsConnectedToServer() const;

    OrvaniteUser* user = nullptr;
    std::function<bool()> isConnectedToServer;
    OrvaniteStorageCredentials credentials;
    /// The credential dialog of the running sign-in.
    QPointer<TravikStorageAuthDialog> authDialog;
    /// Where the running sign-in's keys belong (its endpoint and bucket).
    QString signInEndpoint;
    QString signInBucket;
    /// Counts the S3 clients; a listing of an earlier one is ignored.
    int clientGeneration = 0;
    /// The taskbar the entry is on (its anchoring and height place the panel).
    QPointer<TravikTaskbar> taskbar;
    // End of sign-in and the panel's life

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

    // Transfers and file operations: uploads, downloads and zip downloads,
    // the end of every batch, deletes, new folders and files, copies.
public:
    /// The sender of the reload references at the end of upload batches;
    /// without one they are dropped.
    void SetNetworking(TravikNetworking* networking);

    /// Local files into a storage folder (default: the current one) as one
    /// batch. Plain members, not slots: scripts never reach local files.
    OrvaniteStorageOperationMonitor* UploadFiles(const QStringList& files, bool confirmOverwrite,
                                                 OrvaniteStorageItem directory = OrvaniteStorageItem());
    OrvaniteStorageOperationMonitor* DownloadFile(const OrvaniteStorageItem& file, const QDir& destination);
    OrvaniteStorageOperationMonitor* DownloadFiles(const OrvaniteStorageItemList& files, const QDir& destination);
    /// Storage key -> local destination path; existing files are overwritten.
    OrvaniteStorageOperationMonitor* DownloadFiles(const QMap<QString, QString>& filesToDestinationPaths);

    /// The first segment of the reference (relative to the base folder) is
    /// "backup": the world's backups, never deleted or zipped.
    static bool IsBackupReference(const QString& relativeRef);
    /// The relative path of a downloaded key inside a target folder, or ""
    /// when it holds an empty, "." or ".." segment or a backslash.
    static QString SafeRelativePath(const QString& path);

public slots:
    OrvaniteStorageOperationMonitor* UploadData(const OrvaniteStorageItem& file, const QByteArray& data);
    QString ContentMimeType(const QString& suffix, const QString& completeSuffix) const;
    bool FileExistsInCurrentFolder(const QString& filename, Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive);
    /// Stops observing the batch: busy cleared, nothing more written or sent.
    void Abort(OrvaniteStorageOperationMonitor* operation);
    QS3CopyObjectResponse* CreateFileCopy(const QString& sourceKey, const QString& destinationKey,
                                          bool refreshCurrentFolderWhenDone = true,
                                          QS3::CannedAcl acl = QS3::CannedAcl(2));

private slots:
    void OnUploadRequest(bool confirmOverwrite);
    void OnUploadFilesRequest();
    void OnUploadRequestContinue();
    void OnUploadOperationProgress(QS3PutObjectResponse* response, qint64 complete, qint64 total,
                                   OrvaniteStorageOperationMonitor* operation);

    void OnDownloadRequest(OrvaniteStorageItemWidget* item);
    void OnDownloadRequest(OrvaniteStorageItemWidgetList files, bool zip);
    void OnDownloadRequest(const QString& folderPath, OrvaniteStorageItemList files);
    void OnZipDownloadRequest(const QString& zipFilePath, OrvaniteStorageItemList files);
    void OnDownloadRequestContinue();
    void OnDownloadOperationProgress(QS3GetObjectResponse* response, qint64 complete, qint64 total);
    void OnOperationFinished(OrvaniteStorageOperationMonitor* operation);
    void OnZipPackagerCompleted(bool successfull);

    void OnDeleteRequest(OrvaniteStorageItemWidget* item);
    void OnDeleteRequest(OrvaniteStorageItemWidgetList items);
    void OnDeleteRequestContinue();
    OrvaniteStorageItemWidgetList GetAllSubfiles(OrvaniteStorageItemWidget* folder);
    OrvaniteStorageItemWidgetList GetAllParents(OrvaniteStorageItemWidget* item);
    void OnCreateFolderRequest();
    void OnCreateFolderRequestContinue();
    QString ValidateInfoDialogFilename(bool errorIfFileExists = true, const QString& mustHaveSuffix = QString());
    void OnCreateNewFileRequest(const QString& suffix);
    void OnCreateNewFileRequestContinue();
    void OnCopyAssetReferenceRequest(OrvaniteStorageItemWidget* item);
    void OnCopyUrlRequest(OrvaniteStorageItemWidget* item);
    void OnCreateCopyRequest(OrvaniteStorageItemWidget* item);
    void OnCopyOperationCompleted(QS3CopyObjectResponse* response);

private:
    /// Closes the panel's hover preview (a menu, chooser or dialog opens).
    void ClosePreview();
    /// One error notice (plain text); without notifications: logged.
    void ShowError(const QString& text);
    /// "a, b, c" with at most ten names, then "... and N other(s)".
    static QString NameList(const QStringList& names);
    /// The keys of a batch whose transfers failed (a string list property).
    static constexpr const char* FailedKeysProperty = "failedKeys";
    static void AddFailure(QObject* batch, const QString& key);
    static QString Plural(qint64 count, const QString& one, const QString& many);
    /// "... and N other(s) " after a list cut at ten entries.
    static QString Overflow(int overflow);
    /// The checks every upload request makes first; true when refused (and
    /// told as the operation says).
    /// needsFolder false: an upload to a key of its own (an editor's save),
    /// which needs no folder shown in the panel.
    bool UploadRefused(const QString& noClientError, bool needsFolder = true);
    /// A new batch of the kind with the storage's handlers connected.
    OrvaniteStorageOperationMonitor* CreateBatch(int type);
    /// Ends a batch that never started a transfer with its one Finished.
    void EndEmptyBatch(OrvaniteStorageOperationMonitor* batch);
    /// Registers the uploads of the paths; false when a name is refused
    /// (nothing started then).
    void StartUploads(const QStringList& files, OrvaniteStorageOperationMonitor* batch);
    /// Downloads key -> destination; the batch when one started, else null
    /// (the batch is then deleted).
    OrvaniteStorageOperationMonitor* StartDownloads(const QMap<QString, QString>& destinations,
                                                    const QVariantMap& properties);
    /// Destinations of storage files in a local folder, by name (flat) or by
    /// key below cutPrefix; keys whose names would leave it are left out and
    /// added to refused.
    QMap<QString, QString> DownloadDestinations(const QStringList& keys, const QDir& folder, bool keepFolders,
                                                const QString& cutPrefix, QStringList& refused) const;
    /// The panel's requests of transfers and file operations to their
    /// handlers (local files through function-pointer connections only).
    void ConnectTransferRequests();
    /// The question dialog of a transfer: a batch it holds when it is
    /// declined ends empty.
    TravikStorageInfoDialog* CreateTransferDialog(const QString& title, OrvaniteStorageOperationMonitor* monitor);

    TravikNetworking* networking = nullptr;

    // The picker, editor hosting, scene backups and restore, placing files
    // in the scene (TravikStorageSelectionDialog.cpp,
    // OrvaniteStorageEditorHosting.cpp, OrvaniteStorageScene.cpp)
public:
    /// The key of a backup of the scene file txmlKey below baseFolder made at
    /// the UTC time: "<base>backup/dd-MM-yyyy-hh-mm-ss_<scene>_<postfix>.txml".
    static QString BackupKey(const QString& baseFolder, const QString& txmlKey, const QString& postfix,
                             const QDateTime& utc);
    /// The clock of the backups' time stamps (UTC); empty: the system's.
    void SetBackupClock(const std::function<QDateTime()>& clock);
    /// Reads a downloaded backup: the whole scene file, which must describe
    /// at least one entity. False with the text to show otherwise.
    static bool ReadBackup(const QByteArray& data, const QString& sourceName, SceneAPI* api, SceneDesc& desc,
                           QString& error);

public slots:
    /// A new picker of one storage file, already shown; it deletes itself
    /// once closed.
    TravikStorageSelectionDialog* ShowSelectionDialog(const QStringList& suffixFilters = QStringList(),
                                                      bool allowChangingFolder = true,
                                                      OrvaniteStorageItem startDirectory = OrvaniteStorageItem(),
                                                      QWidget* parent = nullptr);
    /// A server-side copy of the scene file into "backup/"; null without a
    /// client. The response's finished() tells whether it succeeded.
    QS3CopyObjectResponse* BackupTxml(bool openBackupFolderWhenDone = false, QString postfix = QString());

    bool HasVisualEditor(const OrvaniteStorageItem& item);
    bool HasTextEditor(const OrvaniteStorageItem& item);
    bool OpenVisualEditor(const OrvaniteStorageItem& item);
    bool OpenTextEditor(const OrvaniteStorageItem& item);

signals:
    /// A listing rebuilt the folder of the key (its subtree is new): nodes
    /// below it that were kept are gone.
    void FolderUpdated(const QString& key);

private slots:
    void OnBackupTxmlCompleted(QS3CopyObjectResponse* response);
    void OnRestoreBackupRequest(OrvaniteStorageItemWidget* txmlItem);
    void OnContinueRestoreBackupRequest(const QString& txmlKey);
    void OnRestoreBackupDownloaded(QS3GetObjectResponse* response);
    void OnPreRestoreBackupCompleted(QS3CopyObjectResponse* response);
    void OnInstantiateRequest(OrvaniteStorageItemWidget* item);
    void OnEditorSaveRequest(ITravikAssetEditor* editor, const QByteArray& data);

    // The scene upload and its import dialog (OrvaniteStorageSceneUpload.cpp).
    // Plain members, not slots: local files stay out of scripts' reach.
public:
    /// Material files larger than this name no textures.
    static const qint64 MaxMaterialScriptSize = 4 * 1024 * 1024;
    /// Reads a local ".txml" file and opens the import dialog with its
    /// entity and asset rows (refusals logged or shown).
    void OnUploadSceneRequest(const QString& filepath);
    /// The absolute paths of the local texture files a material script
    /// names, in the scanner's order; web and "Ogre Media:" names left out.
    QStringList ParseTextures(const QFileInfo& file);
    /// The dialog's choice: the files uploaded into the current folder and
    /// the entities made when that batch has ended well, or the entities
    /// made at once when there is nothing to upload.
    void OnUploadSceneRequestContinue(const QStringList& uploadFiles, const SceneDesc& sceneDesc);

private:
    /// The rows of a scene description read from the file in sceneFolder
    /// (ending with "/"), destinations below prefix; false (and the spaces
    /// notice) when a name holds a blank.
    bool MakeImportRows(const SceneDesc& desc, const QString& sceneFolder, const QString& prefix, Scene* scene,
                        std::vector<TravikStorageImportEntityItem>& entities,
                        std::vector<TravikStorageImportAssetItem>& assets);
    /// The scene of the renderer's main camera (else the scene API's).
    Scene* LiveScene() const;
    /// "Spaces are not allowed in filenames. ..." for the name and its path.
    void ShowSpacesSplash(const QString& name, const QString& path);

    // Drop data (OrvaniteStorageDragData.cpp)
public:
    /// The storage references ("orvanitestorage://" + key, scheme in this
    /// letter case) of the property "storageRefs" and then of the URL list,
    /// each once.
    static QStringList ParseStorageSchemaReferences(const QMimeData* data);
    /// The absolute paths of the local files (not folders) of the URL list.
    static QStringList ParseFileReferences(const QMimeData* data);
    /// The first ".txml" file among the local files, or the first ".scene"
    /// file converted to one beside it; "" for none or a failed conversion.
    QString ParseFirstSceneFile(const QMimeData* data);
    /// The ".txml" path of a dotscene file: its final ".scene" replaced.
    static QString TxmlPathForDotScene(const QString& scenePath);
    /// Whether an existing ".txml" may be overwritten by a conversion (null:
    /// the user is asked).
    void SetSceneConversionAnswer(const std::function<bool(const QString&)>& askOverwrite);

private:
    QString ConvertDotScene(const QString& scenePath);
    std::function<bool(const QString&)> askOverwriteTxml;

private:
    /// The node of a file item, for the editor slots; null when there is none.
    OrvaniteStorageItemWidget* EditableFile(const OrvaniteStorageItem& item) const;
    std::function<QDateTime()> backupClock;
    /// Backup keys this storage made: a second backup in the same second
    /// gets another key.
    QSet<QString> backupKeys;

private:
    friend class TestOrvaniteStorage;
    friend class TestStoragePanel;
    friend struct StoragePanelBench;
    /// A folder of at most this many rows has them all wired when it is
    /// shown; the rows of a larger one are wired as the view shows them.
    static const int WireRowsAtOnce = 5000;
    friend struct StorageListingBench;
    friend class OrvaniteStorageItemWidget;
    friend struct StorageScreenshotView;
    friend struct TextEditorScreenshotView;
    friend class TestOrvaniteStorageS3;
    friend class TestStorageListing;
    friend class TestOrvaniteStorageTransfers;
    friend class TestStorageSignIn;
    friend class TestStorageHosting;
    friend class TestStorageScene;
    friend class TestAssetEditor;
    friend class TestStorageDrag;
    friend class TestStorageImport;
    friend struct SceneImportBench;
    friend struct StorageTest::StorageAccess;

    /// The root and ".." nodes of the first listing of the base folder.
    void CreateRoot(const QS3ObjectList& objects);
    /// Rebuilds the folder of prefix from the objects (taken out of the list).
    void UpdateFolderObjects(const QString& prefix, QS3ObjectList& objects);
    /// The folder of prefix, with the folders between it and the root that the
    /// tree does not hold yet; null when prefix is not below the root.
    OrvaniteStorageItemWidget* FolderForListing(const QString& prefix);
    void ConnectItem(OrvaniteStorageItemWidget* item);
    /// Forgets everything the panel showed: editors, tree, dialog, panel.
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
