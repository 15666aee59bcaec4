// The window every asset editor and viewer of the client shares: it fetches
// one resource (a file of the world's cloud storage through the storage's S3
// client, or an asset reference through the host's asset system), hands its
// bytes to the subclass once, sends the subclass's serialisation to whoever
// saves it (SaveRequest), guards unsaved changes when the window closes and
// remembers its geometry per editor kind.
#pragma once

#include "AssetFwd.h"
#include "OrvaniteStorageEditors.h"

#include "ui_TravikResourceEditorWidget.h"

#include <QByteArray>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class Framework;
class OrvaniteAsset;
class OrvaniteStorage;
class OrvaniteStorageItemWidget;
class OrvaniteStorageOperationMonitor;
class QAbstractButton;
class QAction;
class QMenu;
class QMenuBar;
class QS3Client;
class QS3GetObjectResponse;
class QS3PutObjectResponse;
class TravikNotifications;

class ITravikAssetEditor : public QWidget
{
    Q_OBJECT
public:
    /// What a subclass's serialisation gives: ok false means it refuses to
    /// save and has told the user why.
    struct SerializationResult
    {
        bool ok = false;
        QByteArray data;
    };

    /// Load state of an asset an editor refers to (black, red, blue text).
    enum DependencyState
    {
        DependencyOk = 0,
        DependencyFailed = 1,
        DependencyLoading = 2
    };
    Q_ENUM(DependencyState)

    /// The configuration file and section of the remembered geometries.
    static const QString cConfigFile;          ///< "travik-asset-editors"
    static const QString cGeometrySection;     ///< "geometry-cache"
    static const QString cDefaultEditorName;   ///< "Resource Editor"

    /// An editor of a file of the cloud storage: the node gives the file's
    /// name, suffixes and key, and the storage it belongs to (for the
    /// storage URL, the notifications and the revert on discard).
    ITravikAssetEditor(Framework* framework, OrvaniteStorageItemWidget* item, const QString& editorName,
                       const QString& resourceDescription);
    /// A read-only editor of a library asset or any asset reference; the
    /// asset is read here only. Storage and notifications may be null.
    ITravikAssetEditor(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications,
                       OrvaniteAsset* asset, const QString& editorName, const QString& resourceDescription);
    ~ITravikAssetEditor() override;

    /// Receives the fetched bytes, once.
    virtual void ResourceDownloaded(QByteArray data) = 0;
    /// The serialisation to save.
    virtual SerializationResult ResourceData() = 0;
    /// Called first on every close attempt.
    virtual void AboutToClose() {}
    /// Called when the message line has been emptied: an editor may show
    /// its own idle text there.
    virtual void MessageLineCleared() {}

    /// Begins the fetch; the storage passes its client, creators of
    /// read-only editors null.
    void Start(QS3Client* client);

    /// What the storage reaches its hosted editors by (the plug-in hands it
    /// to OrvaniteStorageEditors::SetAccess).
    static OrvaniteStorageEditorAccess StorageAccess();

    QString FileName() const { return fileName_; }
    QString EditorName() const { return editorName_; }
    /// The save action ("Save Changes"); null never after construction.
    QAction* SaveAction() const { return saveAction_; }
    QAction* CloseAction() const { return closeAction_; }
    /// The unsaved-changes dialog while it is open.
    QMessageBox* UnsavedChangesDialog() const { return unsavedDialog_; }
    bool IsSaving() const { return saving_; }
    Ui_TravikResourceEditorWidget& Form() { return ui_; }

signals:
    void SaveRequest(ITravikAssetEditor* editor, const QByteArray& data);
    void CloseRequest(ITravikAssetEditor* editor);
    /// The user kept the window open when asked about unsaved changes
    /// (Cancel), or the save before closing failed: a close that waited for
    /// the answer does not happen.
    void CloseCanceled(ITravikAssetEditor* editor);

public slots:
    void Show();
    void Hide();
    /// The message line in white; the text is plain (escaped).
    void SetMessage(QString msg);
    /// The message line in red; also ends the saving state.
    void SetError(QString msg);
    void ClearMessage();
    void UpdateTimestamp();
    bool HasUnsavedChanges() const;
    bool IsTouched() const { return touched_; }
    QString StorageKey() const { return storageKey_; }
    QString AssetRef() const;

    /// The storage refused or could not start the upload: the text as an
    /// error, the unsaved mark back, no close.
    void EndSaving(const QString& error);
    /// Follows an upload batch: its upload progress and its end.
    void FollowSave(OrvaniteStorageOperationMonitor* batch);

protected:
    void SetSaveEnabled(bool enabled);
    void SetResourceDescription(const QString& text);
    /// The message line in white from markup the editor composed itself
    /// (every outside text in it escaped by the caller).
    void SetMessageMarkup(const QString& html);
    QMenuBar* MenuBar();
    QMenu* FileMenu();
    QMenu* ToolsMenu();
    QMenu* SettingsMenu();
    void Touched();
    bool CanSave() const;
    void ShowError(const QString& title, const QString& text);
    bool RestoreGeometryFromConfig(const QString& key, bool storeOnClose);
    void StoreGeometryToConfig(const QString& key);

    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

    Framework* Fw() const { return framework_; }
    /// The storage the file came from; null once that storage is gone.
    OrvaniteStorage* Storage() const;
    TravikNotifications* Notifications() const { return notifications_; }

    QString fileName_;
    QString suffix_;
    QString completeSuffix_;
    Ui_TravikResourceEditorWidget ui_;

private slots:
    void OnSavePressed();
    void OnUnsavedDialogButtonPressed(QAbstractButton* button);
    bool TryClose();
    void OnResourceFetched(QS3GetObjectResponse* response);
    void OnResourceFetched(AssetPtr asset);
    void OnResourceFetchProgress(QS3GetObjectResponse* response, qint64 received, qint64 total);
    void OnResourceSaveFinished(OrvaniteStorageOperationMonitor* monitor);
    void OnResourceSaveProgress(QS3PutObjectResponse* response, qint64 completed, qint64 total,
                                OrvaniteStorageOperationMonitor* operation);

private:
    void InitUi(const QString& resourceDescription);
    void WriteTitle(bool unsavedMark);
    void ShowLine(const QString& text, bool error);
    QMenu* Menu(QMenu*& menu, const QString& title);
    /// Percent of a transfer: -1 when the figures say nothing.
    static int Percent(qint64 done, qint64 total);
    void RevertSceneAsset();

    Framework* framework_ = nullptr;
    // Held weakly: a storage may go before an editor whose deletion it
    // posted (the editor's destructor still asks for its file's reference).
    QPointer<OrvaniteStorage> storage_;
    TravikNotifications* notifications_ = nullptr;
    QString storageKey_;
    QString assetRef_;
    bool closeRequested_ = false;
    bool discardRequested_ = false;
    bool closeAfterSave_ = false;
    bool saving_ = false;
    bool touched_ = false;
    QMenuBar* menuBar_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    QMenu* settingsMenu_ = nullptr;
    QAction* saveAction_ = nullptr;
    QAction* closeAction_ = nullptr;
    QString editorName_;
    /// The message line's plain text and colour, and those at a save's start.
    QString message_;
    bool messageIsError_ = false;
    QString messageBeforeSave_;
    bool messageBeforeSaveIsError_ = false;
    QString geometryKey_;
    bool storeGeometryOnClose_ = false;
    bool geometryRestored_ = false;
    bool maximizeOnShow_ = false;
    QPointer<QMessageBox> unsavedDialog_;
};
Q_DECLARE_METATYPE(ITravikAssetEditor*)
