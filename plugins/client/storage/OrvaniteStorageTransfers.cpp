// The storage's transfers: uploads of local files and of data, downloads into
// a folder, into a zip archive and to given paths, the end of every batch and
// aborting one.
#include "OrvaniteStorage.h"

#include "Application.h"
#include "AssetAPI.h"
#include "AssetStorage.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "LoggingFunctions.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikFileSystem.h"
#include "TravikNetworking.h"
#include "TravikNotifications.h"
#include "TravikStorageFileDialog.h"
#include "TravikStorageInfoDialog.h"
#include "TravikStorageWidget.h"
#include "TravikZipWorker.h"
#include "UiAPI.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QUuid>

#include <functional>

namespace
{
// The folders last used for an upload and a download are kept in the config under these keys, so
// the next chooser can open there.
const char* const UploadFolderKey = "upload-folder";
const char* const DownloadFolderKey = "download-folder";
const char* const SettingsFile = "halvorsoft";
const char* const SettingsSection = "ast";
QDir::Filters ChooserFilters()
{
    return QDir::Files | QDir::AllDirs | QDir::NoSymLinks | QDir::NoDotAndDotDot;
}
}

// Services and notices

void OrvaniteStorage::SetNetworking(TravikNetworking* networking_)
{
    // May be null: OnOperationFinished tests it before it sends reload messages.
    networking = networking_;
}

void OrvaniteStorage::ShowError(const QString& text)
{
    // Notices name keys and paths: escaped for the log and the bar alike
    // (escaping is idempotent, the name lists come escaped already).
    const QString shown = QS3::escapeControls(text);
    // Logged before the test for the notification service, so an error is recorded even when no
    // bar can be shown.
    LogError(logPrefix + shown);
    if (!notifications)
        return;
    if (TravikNotificationWidget* bar = notifications->ShowNotification(shown))
        bar->SetErrorTheme();
}

// Zero takes the plural form, as in "0 files".
QString OrvaniteStorage::Plural(qint64 count, const QString& one, const QString& many)
{
    return count == 1 ? one : many;
}

// Gives "... and 1 other " or "... and 3 others ". The blank at the end is part of the text;
// NameList trims it off.
QString OrvaniteStorage::Overflow(int overflow)
{
    return QString("... and %1 ").arg(overflow) + Plural(overflow, "other", "others");
}

// Failed keys are kept as a dynamic property of the batch, so they live as long as it does and
// need no list in the storage. The property hands out a copy, hence the read, append and write
// back. A null batch is ignored.
void OrvaniteStorage::AddFailure(QObject* batch, const QString& key)
{
    if (!batch)
        return;
    QStringList failed = batch->property(FailedKeysProperty).toStringList();
    failed << key;
    batch->setProperty(FailedKeysProperty, failed);
}

QString OrvaniteStorage::NameList(const QStringList& names)
{
    // Names from the bucket: shown and logged with their control characters
    // escaped.
    QStringList shown;
    // At most ten names are written out: twelve names give the first ten followed by "... and 2
    // others".
    for (const QString& name : names.mid(0, 10))
        shown << QS3::escapeControls(name);
    QString text = shown.join(", ");
    if (names.size() > 10)
        text += " " + Overflow(names.size() - 10).trimmed();
    return text;
}

// Only the first segment decides, after one leading slash is dropped: "/backup/a.txml" and
// "backup" match, "backups/a.txml" and "a/backup" do not.
bool OrvaniteStorage::IsBackupReference(const QString& relativeRef)
{
    QString ref = relativeRef;
    if (ref.startsWith('/'))
        ref.remove(0, 1);
    return ref.section('/', 0, 0) == "backup";
}

// Returns the path unchanged, or an empty string when it is refused, so callers test with isEmpty.
// Empty segments are refused too: "a//b", "a/" and "/a" fail as "a/../b" does. A caller with a
// leading slash has to cut it off first, as DownloadDestinations does.
QString OrvaniteStorage::SafeRelativePath(const QString& path)
{
    // A colon makes a drive ("c:"), a resource path (":a", which QDir never
    // joins to a folder) or an alternate stream ("a:b") on some systems.
    if (path.isEmpty() || path.contains('\\') || path.contains(':'))
        return QString();
    for (const QString& segment : path.split('/'))
        if (segment.isEmpty() || segment == "." || segment == "..")
            return QString();
    return path;
}

// Batches

OrvaniteStorageOperationMonitor* OrvaniteStorage::CreateBatch(int type)
{
    // Makes the batch and wires it to the handlers for its type. The storage releases it through
    // OnOperationFinished or Abort; a caller that adds no operation and has told nobody about the
    // batch deletes it itself.
    auto* batch = new OrvaniteStorageOperationMonitor(OrvaniteStorageOperationMonitor::Type(type));
    typedef OrvaniteStorageOperationMonitor Batch;
    switch (batch->type)
    {
    case Batch::UploadOperation:
        connect(batch, qOverload<QS3PutObjectResponse*, qint64, qint64, Batch*>(&Batch::Progress), this,
                &OrvaniteStorage::OnUploadOperationProgress);
        break;
    case Batch::DownloadOperation:
        connect(batch, qOverload<QS3GetObjectResponse*, qint64, qint64>(&Batch::Progress), this,
                &OrvaniteStorage::OnDownloadOperationProgress);
        break;
    case Batch::RemoveOperation:
        // Only the failures are kept, for the notice at the end.
        connect(batch, qOverload<QS3RemoveObjectResponse*, qint64, qint64>(&Batch::Progress), this,
                [batch](QS3RemoveObjectResponse* response, qint64, qint64) {
                    // The captured batch is the sender of this signal, so the plain pointer is
                    // valid whenever the function runs.
                    if (response && !response->success())
                        AddFailure(batch, response->key());
                });
        break;
    }
    // Connected for every type: OnOperationFinished clears the running flag and releases the
    // batch. Without it, a started batch would leave later transfers refused.
    connect(batch, &Batch::Finished, this, &OrvaniteStorage::OnOperationFinished);
    return batch;
}

// For a batch without operations, which has no response that could end it. OnOperationFinished
// then finds totalOperations at 0 and does not refresh the folder after an upload.
void OrvaniteStorage::EndEmptyBatch(OrvaniteStorageOperationMonitor* batch)
{
    // Whoever follows the batch hears its end once; OnOperationFinished
    // releases it.
    if (batch)
        emit batch->Finished(batch);
}

// On null no dialog took over the monitor, so the caller still has to delete the batch it passed
// in. The monitor itself may be null, for questions that are asked before a batch exists.
TravikStorageInfoDialog* OrvaniteStorage::CreateTransferDialog(const QString& title,
                                                              OrvaniteStorageOperationMonitor* monitor)
{
    TravikStorageInfoDialog* dialog = CreateInfoDialog(title, monitor);
    if (!dialog)
        return nullptr;
    // A batch still held when the question is declined ends empty (the
    // continuations take the batch out before they close the dialog). The
    // batch is the context: the dialog's destruction disconnects the
    // storage from it within the same signal.
    if (monitor)
        connect(dialog, &TravikStorageInfoDialog::Rejected, monitor, [this, dialog]() {
        // The dialog lets go of the batch before it is ended, since OnOperationFinished hands the
        // batch over for deletion.
        if (OrvaniteStorageOperationMonitor* batch = dialog->monitor)
        {
            dialog->monitor = nullptr;
            EndEmptyBatch(batch);
        }
    });
    return dialog;
}

void OrvaniteStorage::ConnectTransferRequests()
{
    if (!storageWidget)
        return;
    TravikStorageWidget* panel = storageWidget;
    // The panel's UploadRequest(files, confirmOverwrite) stays unconnected: a
    // script that reaches the panel can emit its signals, so local files
    // come to UploadFiles by direct calls only.
    connect(panel, &TravikStorageWidget::DownloadRequest, this,
            qOverload<OrvaniteStorageItemWidgetList, bool>(&OrvaniteStorage::OnDownloadRequest));
    // This overload carries only the overwrite flag: which files go up is still picked by the user
    // in the chooser that OnUploadRequest opens.
    connect(panel, qOverload<bool>(&TravikStorageWidget::UploadRequest), this, &OrvaniteStorage::OnUploadRequest);
    connect(panel, &TravikStorageWidget::DeleteRequest, this,
            qOverload<OrvaniteStorageItemWidgetList>(&OrvaniteStorage::OnDeleteRequest));
    connect(panel, &TravikStorageWidget::CreateFolderRequest, this, &OrvaniteStorage::OnCreateFolderRequest);
    connect(panel, &TravikStorageWidget::UploadFilesRequest, this, &OrvaniteStorage::OnUploadFilesRequest);
    connect(panel, &TravikStorageWidget::CreateNewFileRequest, this, &OrvaniteStorage::OnCreateNewFileRequest);
}

// Uploads

QString OrvaniteStorage::ContentMimeType(const QString& suffix, const QString& completeSuffix) const
{
    // Only the last suffix counts, so "set.old.zip" is taken as a zip. A suffix that is not
    // listed, such as "mesh", gives binary/octet-stream.
    Q_UNUSED(completeSuffix);
    if (suffix == "xml" || suffix == "txml")
        return "text/xml";
    if (suffix == "txt" || suffix == "material" || suffix == "particle")
        return "text/plain";
    if (suffix == "png")
        return "image/png";
    if (suffix == "bmp")
        return "image/bmp";
    if (suffix == "gif")
        return "image/gif";
    if (suffix == "jpg" || suffix == "jpeg")
        return "image/jpeg";
    if (suffix == "js")
        return "application/javascript";
    if (suffix == "json")
        return "application/json";
    if (suffix == "zip")
        return "application/x-zip-compressed";
    return "binary/octet-stream";
}

// Looks at folders and files alike, as they stand in the loaded tree; the server is not asked.
// With no folder shown it answers true, so a caller looking for a free name does not go ahead.
bool OrvaniteStorage::FileExistsInCurrentFolder(const QString& filename, Qt::CaseSensitivity sensitivity)
{
    if (!state.currentFolder)
    {
        LogError(logPrefix + "FileExistsInCurrentFolder no current folder selected!");
        return true;
    }
    for (const OrvaniteStorageItemWidget* child : state.currentFolder->FoldersAndFiles())
        if (child->name.compare(filename, sensitivity) == 0)
            return true;
    return false;
}

// The common gate for uploads. True means the caller must stop; the reason has then been logged or
// shown, except when a dialog is already open. The client is tested first because nothing else
// matters without it. needsFolder is false for UploadData, whose key is complete.
bool OrvaniteStorage::UploadRefused(const QString& noClientError, bool needsFolder)
{
    if (!s3Client)
    {
        LogError(logPrefix + noClientError);
        return true;
    }
    if (needsFolder && !state.currentFolder)
    {
        LogError(logPrefix + "Cannot start upload. No destination folder selected.");
        return true;
    }
    if (state.operationRunning)
    {
        ShowOperationRunningSplash("Cannot start new file uploads right now");
        return true;
    }
    // One question at a time: nothing is shown.
    return state.infoDialog != nullptr;
}

// Returns the batch, or null when nothing was started or asked. A returned batch may still be
// waiting for the overwrite question; its Finished signal comes when the uploads end and also when
// the question is declined, so a caller can rely on that signal. The storage deletes the batch,
// not the caller.
OrvaniteStorageOperationMonitor* OrvaniteStorage::UploadFiles(const QStringList& files, bool confirmOverwrite,
                                                             OrvaniteStorageItem directory)
{
    if (!directory.IsNull())
    {
        if (!directory.isDirectory)
        {
            LogError(logPrefix + "UploadFiles called with non-directory OrvaniteStorageItem.");
            return nullptr;
        }
        // Every refusal is told, also for a folder given by the caller.
        if (!s3Client)
        {
            LogError(logPrefix + "Cannot start uploads. Storage client not opened.");
            return nullptr;
        }
        // This changes the shown folder. All later steps work on state.currentFolder, so it has to
        // succeed before the common checks run.
        if (!OpenDirectory(directory))
        {
            LogError(logPrefix + "Cannot start upload. No destination folder selected.");
            return nullptr;
        }
    }
    if (UploadRefused("Cannot start uploads. Storage client not opened."))
        return nullptr;
    if (files.isEmpty())
    {
        LogError(logPrefix + "UploadFiles input parameter file list is empty.");
        return nullptr;
    }

    // Every name is checked before anything is uploaded.
    for (const QString& path : files)
    {
        // Paths that do not exist are passed over here, in the overwrite count and again in
        // StartUploads; they are not reported as failures.
        if (!QFile::exists(path))
            continue;
        const QFileInfo info(path);
        if (info.fileName().contains(' '))
        {
            ShowSpacesSplash(info.fileName(), info.absoluteFilePath());
            return nullptr;
        }
    }

    // matches counts the existing files, existing holds the names of the first ten and overflow
    // the rest. With 12 matches the title says 12, ten names are listed and "... and 2 others"
    // follows.
    int matches = 0;
    int overflow = 0;
    QStringList existing;
    if (confirmOverwrite)
    {
        const OrvaniteStorageItemWidgetList present = state.currentFolder->Files(false);
        for (const QString& path : files)
        {
            if (!QFile::exists(path))
                continue;
            const QString name = QFileInfo(path).fileName();
            for (const OrvaniteStorageItemWidget* file : present)
            {
                if (file->name != name)
                    continue;
                if (matches < 10)
                {
                    if (!existing.contains(name))
                        existing << name;
                }
                else
                    ++overflow;
                ++matches;
            }
        }
    }

    OrvaniteStorageOperationMonitor* batch = CreateBatch(OrvaniteStorageOperationMonitor::UploadOperation);
    // matches also stays 0 when no confirmation was wanted, so both cases start at once.
    if (matches == 0)
    {
        StartUploads(files, batch);
        // Nothing was started, so no Finished will come. The caller has not seen this batch yet,
        // so it can be deleted directly and null returned. The failed keys are copied out first
        // because they are stored on the batch.
        if (batch->totalOperations == 0)
        {
            const QStringList failed = batch->property(FailedKeysProperty).toStringList();
            delete batch;
            if (!failed.isEmpty())
                ShowError("Failed to upload " + NameList(failed));
            return nullptr;
        }
        return batch;
    }

    // The names are put into markup, so each is escaped before the <br> tags are added between
    // them.
    QStringList escaped;
    for (const QString& name : existing)
        escaped << name.toHtmlEscaped();
    QString text = "<pre>" + escaped.join("<br>");
    if (overflow != 0)
        text += "<br>" + Overflow(overflow);
    text += "</pre>";
    TravikStorageInfoDialog* dialog =
        CreateTransferDialog(QString("Overwrite %1 existing %2?").arg(matches).arg(Plural(matches, "file", "files")), batch);
    // Without a dialog nobody holds the batch, so it is deleted here.
    if (!dialog)
    {
        delete batch;
        return nullptr;
    }
    connect(dialog, &TravikStorageInfoDialog::AcceptClicked, this, &OrvaniteStorage::OnUploadRequestContinue);
    // The dialog carries the file list and, as its monitor, the batch. OnUploadRequestContinue
    // takes both out again when the user agrees.
    dialog->files = files;
    dialog->ui.buttonOk->setText("Overwrite");
    dialog->ui.labelText->setStyleSheet("padding-left: 15px;");
    dialog->EnableTextMode(text);
    dialog->OpenDelayed(100);
    return batch;
}

// The common start for uploads with and without a question. It may add nothing at all, when no
// file exists or no put was accepted; the caller must then look at totalOperations and dispose of
// the batch in the way that suits it.
void OrvaniteStorage::StartUploads(const QStringList& files, OrvaniteStorageOperationMonitor* batch)
{
    state.pendingSelection.clear();
    if (!batch || !s3Client || !state.currentFolder)
        return;
    // The folder key gets exactly one closing slash before names are joined to it: "w/models" and
    // "a.mesh" give "w/models/a.mesh". A base folder "/" shrinks to an empty string, and the key
    // is then just "a.mesh".
    QString folderKey = state.currentFolder->Key();
    if (!folderKey.endsWith('/'))
        folderKey += '/';
    // A world at the top of the bucket has the base folder "/": keys never
    // begin with "/".
    if (folderKey.startsWith('/'))
        folderKey.remove(0, 1);
    bool first = true;
    for (const QString& path : files)
    {
        if (!QFile::exists(path))
            continue;
        const QFileInfo info(path);
        // The folder of the first file that exists is remembered for the next chooser, whatever
        // becomes of the upload itself.
        if (first)
        {
            first = false;
            if (ConfigAPI* config = framework ? framework->Config() : nullptr)
                config->Write(SettingsFile, SettingsSection, UploadFolderKey, info.dir().path());
        }
        QS3FileMetadata metadata("binary/octet-stream", "application/octet-stream");
        metadata.setContentType(ContentMimeType(info.suffix(), info.completeSuffix()));
        // Only the file name goes into the key, so files from different local folders all land
        // directly in the shown folder.
        const QString key = folderKey + info.fileName();
        state.pendingSelection << key;
        // The QFile lives only for this round of the loop, so put must be done with it by the time
        // it returns.
        QFile file(path);
        QS3PutObjectResponse* response = s3Client->put(key, &file, metadata, QS3::CannedAcl(2));
        if (!response)
        {
            LogError(logPrefix + "File upload failed: " + QS3::escapeControls(key) + " Error description: the file could not be read.");
            // One unreadable file does not stop the others. Its key is reported with the remaining
            // failures, at the end of the batch or by UploadFiles when nothing started.
            AddFailure(batch, key);
            continue;
        }
        batch->AddOperation(response, info.size());
    }
    // The flag is raised only when there is an operation to wait for. UploadFiles deletes an empty
    // batch without emitting Finished, so a flag raised for it would not be cleared.
    if (batch->totalOperations > 0)
        state.operationRunning = true;
}

// Writes the bytes to the key named by file.path. There is no overwrite question: an object
// already under that key is replaced. Null means refused or failed; otherwise the batch ends
// through OnOperationFinished like other uploads.
OrvaniteStorageOperationMonitor* OrvaniteStorage::UploadData(const OrvaniteStorageItem& file, const QByteArray& data)
{
    if (!file.isFile)
    {
        LogError(logPrefix + "Passed in OrvaniteStorageItem is not a file.");
        return nullptr;
    }
    // The file names its own key: no folder of the panel is needed.
    if (UploadRefused("Cannot start uploads. Storage client not opened.", false))
        return nullptr;

    OrvaniteStorageOperationMonitor* batch = CreateBatch(OrvaniteStorageOperationMonitor::UploadOperation);
    state.pendingSelection = QStringList{file.path};
    const QFileInfo info(file.path);
    QS3FileMetadata metadata("binary/octet-stream", "application/octet-stream");
    metadata.setContentType(ContentMimeType(info.suffix(), info.completeSuffix()));
    // Success is judged by the batch's count after this call, not by the response itself: if it is
    // still 0, no upload is under way and the batch is dropped.
    batch->AddOperation(s3Client->put(file.path, data, metadata, QS3::CannedAcl(2)), data.size());
    if (batch->totalOperations == 0)
    {
        delete batch;
        ShowError("Failed to upload " + file.path);
        return nullptr;
    }
    state.operationRunning = true;
    return batch;
}

void OrvaniteStorage::OnUploadFilesRequest()
{
    // Passes true, so the user is asked before files already in the folder are replaced.
    OnUploadRequest(true);
}

// Opens the chooser for local files. The checks run here so that no chooser opens in vain, and
// UploadFiles runs them again because the state may have changed by the time the user has picked.
void OrvaniteStorage::OnUploadRequest(bool confirmOverwrite)
{
    if (UploadRefused("Cannot start upload. Storage client is null."))
        return;
    ConfigAPI* config = framework ? framework->Config() : nullptr;
    const QString folder =
        config ? config->Read(SettingsFile, SettingsSection, UploadFolderKey, QVariant()).toString().trimmed() : QString();
    QWidget* mainWindow = framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
    auto* chooser =
        new TravikStorageFileDialog(mainWindow, "Select files for upload", folder, ChooserFilters(), confirmOverwrite);
    // Through a function of this object, not a slot: scripts cannot upload
    // local files.
    connect(chooser, &TravikStorageFileDialog::FilesSelected, this,
            [this](const QStringList& files, bool confirm) { UploadFiles(files, confirm); });
    chooser->setFileMode(QFileDialog::ExistingFiles);
    chooser->setViewMode(QFileDialog::Detail);
    ClosePreview();
    chooser->Open();
    chooser->setFocus(Qt::ActiveWindowFocusReason);
    chooser->activateWindow();
}

void OrvaniteStorage::OnUploadRequestContinue()
{
    TravikStorageInfoDialog* dialog = state.infoDialog;
    if (!dialog)
        return;
    OrvaniteStorageOperationMonitor* batch = dialog->monitor;
    // Taken out before the dialog closes: the handler set up in CreateTransferDialog ends whatever
    // batch it still finds there. The file list is copied for the same reason, since the dialog is
    // not to be used after CloseInfoDialog.
    dialog->monitor = nullptr;
    const QStringList files = dialog->files;
    CloseInfoDialog();
    if (!batch)
    {
        LogError(logPrefix + "OnUploadRequestContinue: Cannot continue, internal operation monitor is null!");
        return;
    }
    StartUploads(files, batch);
    // The caller of UploadFiles was already given this batch, so unlike there it must not simply
    // be deleted. Ending it as empty lets that caller hear Finished and lets OnOperationFinished
    // report the failed keys.
    if (batch->totalOperations == 0)
        EndEmptyBatch(batch);
}

// Runs for progress and for results. Failures are noted on the batch for the notice at its end,
// and for each successful upload the reference that other clients should reload is collected.
void OrvaniteStorage::OnUploadOperationProgress(QS3PutObjectResponse* response, qint64 complete, qint64 total,
                                                OrvaniteStorageOperationMonitor* operation)
{
    if (response && !response->success())
    {
        LogError(logPrefix + "File upload failed: " + QS3::escapeControls(response->key()) +
                 " Error description: " + response->error().toString());
        AddFailure(operation, response->key());
    }
    if (storageWidget)
    {
        // An empty title means that this is the first progress of the batch; a title set by
        // someone else is left alone.
        if (storageWidget->ui.labelProgressTitle->text().isEmpty())
            storageWidget->ui.labelProgressTitle->setText("Uploading");
        storageWidget->SetProgress(complete, total);
    }
    // Reload references only for uploads that succeeded.
    if (!response || !operation || !state.rootFolder || !response->success())
        return;
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    if (!assets)
        return;
    const QString relative = RelativeRefForKey(response->key());
    if (relative.isEmpty())
        return;
    // A reference to the batch's own list: what is added here is sent as one message by
    // OnOperationFinished.
    QStringList& refs = operation->assetReloadRefs;
    // The asset is looked up by its relative reference first and, if that finds nothing, by its
    // full address in the default storage. The name under which it is loaded goes into the list,
    // once only.
    if (AssetPtr asset = assets->FindAsset(relative))
    {
        if (asset->IsLoaded() && !refs.contains(asset->Name()))
        {
            refs << asset->Name();
            return;
        }
    }
    else if (AssetStoragePtr storage = assets->DefaultAssetStorage())
    {
        const QString full = storage->GetFullAssetURL(relative);
        if (full.startsWith("http"))
        {
            AssetPtr loaded = assets->FindAsset(full);
            if (loaded && loaded->IsLoaded() && !refs.contains(loaded->Name()))
            {
                refs << loaded->Name();
                return;
            }
        }
    }
    // Scripts are listed even when no loaded asset was found for them, under their resolved
    // reference. Other files that are not loaded are left out.
    if (relative.endsWith(".js", Qt::CaseInsensitive) || relative.endsWith(".webtravikjs", Qt::CaseInsensitive))
        refs << assets->ResolveAssetRef("", relative);
}

// Downloads

QMap<QString, QString> OrvaniteStorage::DownloadDestinations(const QStringList& keys, const QDir& folder,
                                                             bool keepFolders, const QString& cutPrefix,
                                                             QStringList& refused) const
{
    // Maps each key to a local path and collects in refused the keys that get none. With
    // keepFolders the path below cutPrefix is kept: "w/models/a.mesh" cut by "w/" gives
    // "models/a.mesh". Without it only "a.mesh" remains. A key that does not begin with cutPrefix
    // keeps its whole path.
    QMap<QString, QString> destinations;
    const QString root = QDir::cleanPath(folder.absolutePath());
    for (const QString& key : keys)
    {
        QString relative;
        if (keepFolders)
        {
            relative = !cutPrefix.isEmpty() && key.startsWith(cutPrefix) ? key.mid(cutPrefix.length()) : key;
            if (relative.startsWith('/'))
                relative.remove(0, 1);
        }
        else
            relative = key.mid(key.lastIndexOf('/') + 1);
        // Keys come from the bucket: one that names "." or ".." (or a
        // backslash) anywhere could write outside the target folder.
        const QString fullKey = key.startsWith('/') ? key.mid(1) : key;
        // The full key is tested as well as the shortened name: "a/../b.png" would pass as plain
        // "b.png" if only the last part were looked at. One leading slash is allowed, as it is
        // dropped before the test.
        if (SafeRelativePath(fullKey).isEmpty() || SafeRelativePath(relative).isEmpty())
        {
            refused << key;
            continue;
        }
        const QString destination = QDir::cleanPath(folder.absoluteFilePath(relative));
        // A second test on the finished path. The slash in the comparison keeps "/dl2/a.png" from
        // passing as a file in "/dl".
        if (!destination.startsWith(root + "/"))
        {
            refused << key;
            continue;
        }
        destinations.insert(key, destination);
    }
    return destinations;
}

OrvaniteStorageOperationMonitor* OrvaniteStorage::StartDownloads(const QMap<QString, QString>& destinations,
                                                                const QVariantMap& properties)
{
    // Starts one download for each destination and returns the batch, or null when there is
    // nothing to do or no download could be started. After null no batch is left and no Finished
    // will come, so the caller cleans up what it prepared, as OnZipDownloadRequest does with its
    // staging folder.
    if (!s3Client || destinations.isEmpty())
        return nullptr;
    OrvaniteStorageOperationMonitor* batch = CreateBatch(OrvaniteStorageOperationMonitor::DownloadOperation);
    // Set before any download is added, so that they are there when the batch ends.
    // OnOperationFinished reads "destZip" and "sourceDir" from them.
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        batch->setProperty(it.key().toUtf8().constData(), it.value());
    for (auto it = destinations.constBegin(); it != destinations.constEnd(); ++it)
    {
        // The bytes go straight to a file beside the destination, which
        // replaces it only when the whole object came: a failed download
        // leaves the file that was there.
        const QFileInfo info(it.value());
        // Needed for keys that keep their folders: the staging folder of a zip has none of the
        // subfolders yet.
        if (!info.absoluteDir().exists())
            QDir().mkpath(info.absolutePath());
        auto* file = new QSaveFile(it.value());
        QS3GetObjectResponse* response = s3Client->get(it.key(), file);
        if (!response)
        {
            // No response exists that could own the file, so it is deleted here.
            delete file;
            LogError(logPrefix + "Failed to download file: " + QS3::escapeControls(it.key()));
            AddFailure(batch, it.key());
            continue;
        }
        // The response now owns the file and deletes it with itself. A QSaveFile that was not
        // committed drops its temporary data then.
        file->setParent(response);
        // Read back by OnDownloadOperationProgress, for its check and its messages.
        response->setProperty("destpath", it.value());
        // The size known from the tree feeds the progress total. A key that is not in the tree is
        // still downloaded, with a size of 0.
        const OrvaniteStorageItemWidget* node = GetFile(it.key());
        batch->AddOperation(response, node ? qint64(node->object.size) : 0);
    }
    // The failed keys are read before the batch that stores them is deleted. Nobody else knows the
    // batch yet, so it goes without a Finished signal.
    if (batch->totalOperations == 0)
    {
        const QStringList failed = batch->property(FailedKeysProperty).toStringList();
        delete batch;
        if (!failed.isEmpty())
            ShowError("Failed to download " + NameList(failed));
        return nullptr;
    }
    state.operationRunning = true;
    return batch;
}

OrvaniteStorageOperationMonitor* OrvaniteStorage::DownloadFile(const OrvaniteStorageItem& file, const QDir& destination)
{
    // Passed on as a list of one, so a single file gets the same name checks and notices.
    return DownloadFiles(OrvaniteStorageItemList{file}, destination);
}

// Puts the files flat into the folder, which is made if it is missing. Null items and folders are
// dropped without notice. Files already there are replaced without a question; the asking is done
// only on the way through the panel's request.
OrvaniteStorageOperationMonitor* OrvaniteStorage::DownloadFiles(const OrvaniteStorageItemList& files,
                                                               const QDir& destination)
{
    if (!destination.exists())
        QDir().mkpath(destination.absolutePath());
    QStringList keys;
    for (const OrvaniteStorageItem& item : files)
        if (!item.IsNull() && item.isFile)
            keys << item.path;
    QStringList refused;
    const QMap<QString, QString> destinations = DownloadDestinations(keys, destination, false, QString(), refused);
    // Refused names are reported, but the other files still go on. If all were refused the map is
    // empty and the call below returns null.
    if (!refused.isEmpty())
        ShowError("Not downloaded, the name would write outside the download folder: " + NameList(refused));
    return DownloadFiles(destinations);
}

// Uses the caller's paths as they are. The state is checked here because both other overloads,
// directly or through the list, end up in this one; OnDownloadRequest has its own checks and goes
// to StartDownloads directly.
OrvaniteStorageOperationMonitor* OrvaniteStorage::DownloadFiles(const QMap<QString, QString>& filesToDestinationPaths)
{
    if (!s3Client)
    {
        LogError(logPrefix + "Cannot start download. Storage client is null.");
        return nullptr;
    }
    if (state.operationRunning)
    {
        ShowOperationRunningSplash("Cannot download files right now");
        return nullptr;
    }
    if (state.infoDialog || filesToDestinationPaths.isEmpty())
        return nullptr;
    return StartDownloads(filesToDestinationPaths, QVariantMap());
}

void OrvaniteStorage::OnDownloadRequest(OrvaniteStorageItemWidget* item)
{
    // A single node is downloaded into a folder, not into a zip.
    OnDownloadRequest(OrvaniteStorageItemWidgetList{item}, false);
}

// The first half of a download from the panel: it only opens a chooser. The answer goes on in
// OnZipDownloadRequest or in the overload that takes a folder path, and both check the state anew
// because the chooser may stay open for long.
void OrvaniteStorage::OnDownloadRequest(OrvaniteStorageItemWidgetList files, bool zip)
{
    if (!s3Client)
    {
        LogError(logPrefix + "Cannot start download. Storage client is null.");
        return;
    }
    if (state.operationRunning)
    {
        ShowOperationRunningSplash("Cannot download files right now");
        return;
    }
    if (state.infoDialog || files.isEmpty())
        return;
    ConfigAPI* config = framework ? framework->Config() : nullptr;
    const QString folder =
        config ? config->Read(SettingsFile, SettingsSection, DownloadFolderKey, QVariant()).toString().trimmed()
               : QString();
    QWidget* mainWindow = framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
    auto* chooser = new TravikStorageFileDialog(mainWindow, zip ? "Select zip save path" : "Select download folder",
                                                folder, ChooserFilters(), true);
    if (zip)
        connect(chooser, &TravikStorageFileDialog::FileSelected, this, &OrvaniteStorage::OnZipDownloadRequest);
    else
        connect(chooser, &TravikStorageFileDialog::FolderSelected, this,
                qOverload<const QString&, OrvaniteStorageItemList>(&OrvaniteStorage::OnDownloadRequest));
    // The chooser carries values: the answer looks the nodes up again.
    chooser->item = CurrentDirectory();
    for (const OrvaniteStorageItemWidget* node : files)
        if (node)
            chooser->items << OrvaniteStorageItem(node, this);
    // An archive usually does not exist yet, so any file name is accepted for it; for plain
    // downloads only a folder can be picked.
    chooser->setFileMode(zip ? QFileDialog::AnyFile : QFileDialog::Directory);
    chooser->setViewMode(QFileDialog::Detail);
    chooser->setOption(QFileDialog::ShowDirsOnly, !zip);
    if (zip)
    {
        chooser->setNameFilters(QStringList{"ZIP arhive (*.zip)"});
        chooser->setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without suffix is checked for overwriting as the zip
        // it becomes.
        chooser->setDefaultSuffix("zip");
    }
    ClosePreview();
    chooser->Open();
    chooser->setFocus(Qt::ActiveWindowFocusReason);
    chooser->activateWindow();
}

namespace
{
/// The keys of the items that still name files of the tree.
QStringList PresentKeys(const OrvaniteStorageItemList& items,
                        const std::function<bool(const QString&)>& isFile, QStringList& vanished)
{
    // Sorts the chosen files into those still in the tree and those gone since the chooser opened.
    // The callers pass their refused list as vanished, so both kinds of refusal end up in one
    // notice. Null items and folders go into neither list.
    QStringList keys;
    for (const OrvaniteStorageItem& item : items)
    {
        if (item.IsNull() || !item.isFile)
            continue;
        if (isFile(item.path))
            keys << item.path;
        else
            vanished << item.path;
    }
    return keys;
}
}

void OrvaniteStorage::OnDownloadRequest(const QString& folderPath, OrvaniteStorageItemList files)
{
    // sender() is null on a direct call, so this goes on only as the answer of a file dialog.
    if (!qobject_cast<TravikStorageFileDialog*>(sender()) || folderPath.isEmpty() || files.isEmpty() ||
        state.infoDialog)
        return;
    // The storage may have been closed while the chooser was open.
    if (!s3Client)
        return;
    if (state.operationRunning)
    {
        ShowOperationRunningSplash("Cannot download files right now");
        return;
    }
    const QDir folder(folderPath);
    if (!folder.exists())
    {
        LogError(logPrefix + "Selected download folder does not exist: " + QS3::escapeControls(folderPath));
        return;
    }
    // Remembered only after the folder was found to exist, so the next chooser is not sent to a
    // missing place.
    if (ConfigAPI* config = framework ? framework->Config() : nullptr)
        config->Write(SettingsFile, SettingsSection, DownloadFolderKey, folderPath);

    QStringList refused;
    // refused is filled in two steps: first with files that have left the tree, then with keys
    // whose names cannot be used as local paths.
    const QStringList keys = PresentKeys(files, [this](const QString& key) { return GetFile(key) != nullptr; }, refused);
    const QMap<QString, QString> destinations = DownloadDestinations(keys, folder, false, QString(), refused);
    if (!refused.isEmpty())
        ShowError("Not downloaded: " + NameList(refused));

    // Counted as in UploadFiles: with 11 files already there, ten are named, overflow is 1 and the
    // title says 11.
    int count = 0;
    int overflow = 0;
    QStringList existing;
    for (auto it = destinations.constBegin(); it != destinations.constEnd(); ++it)
    {
        if (!QFileInfo::exists(it.value()))
            continue;
        const QString name = QFileInfo(it.value()).fileName();
        if (count < 10)
        {
            if (!existing.contains(name.toHtmlEscaped()))
                existing << name.toHtmlEscaped();
        }
        else
            ++overflow;
        ++count;
    }
    // Nothing would be replaced, so no question is needed.
    if (count == 0)
    {
        StartDownloads(destinations, QVariantMap());
        return;
    }

    // The names in existing are escaped already, and the folder path is escaped here. The two
    // blanks after each <br> indent the names below the path, which <pre> keeps.
    QString text = "<b>" + QDir::toNativeSeparators(folderPath).toHtmlEscaped() + "</b>" + "<pre>  " +
                   existing.join("<br>  ");
    if (overflow != 0)
        text += "<br>  " + Overflow(overflow);
    text += "</pre>";
    // No batch is passed, unlike for uploads: it is made only after the user agrees, so declining
    // leaves nothing to end.
    TravikStorageInfoDialog* dialog =
        CreateTransferDialog(QString("Overwrite %1 existing %2?").arg(count).arg(Plural(count, "file", "files")), nullptr);
    if (!dialog)
        return;
    connect(dialog, &TravikStorageInfoDialog::AcceptClicked, this, &OrvaniteStorage::OnDownloadRequestContinue);
    dialog->directory = folder;
    // The question carries keys and their destinations, not tree nodes.
    QVariantMap carried;
    for (auto it = destinations.constBegin(); it != destinations.constEnd(); ++it)
        carried.insert(it.key(), it.value());
    // The destinations have passed the name checks and are carried as they are, so
    // OnDownloadRequestContinue can start with exactly the files the question was about.
    dialog->setProperty("downloads", carried);
    dialog->ui.buttonOk->setText("Overwrite");
    dialog->ui.labelText->setStyleSheet("padding-left: 15px;");
    dialog->EnableTextMode(text);
    dialog->OpenDelayed(100);
}

void OrvaniteStorage::OnDownloadRequestContinue()
{
    TravikStorageInfoDialog* dialog = state.infoDialog;
    if (!dialog)
        return;
    // Read before CloseInfoDialog, since the property belongs to the dialog.
    const QVariantMap carried = dialog->property("downloads").toMap();
    CloseInfoDialog();
    QMap<QString, QString> destinations;
    for (auto it = carried.constBegin(); it != carried.constEnd(); ++it)
        destinations.insert(it.key(), it.value().toString());
    StartDownloads(destinations, QVariantMap());
}

// The files first go into a staging folder of their own. When the batch ends, OnOperationFinished
// starts the packing, and OnZipPackagerCompleted removes the folder.
void OrvaniteStorage::OnZipDownloadRequest(const QString& zipFilePath, OrvaniteStorageItemList files)
{
    auto* chooser = qobject_cast<TravikStorageFileDialog*>(sender());
    if (!chooser || zipFilePath.isEmpty() || files.isEmpty() || state.infoDialog || !s3Client)
        return;
    if (state.operationRunning)
    {
        ShowOperationRunningSplash("Cannot download files right now");
        return;
    }
    // The suffix is compared without case: "set.ZIP" stays as it is, "set" becomes "set.zip".
    QString archive = zipFilePath;
    if (!archive.endsWith(".zip", Qt::CaseInsensitive))
        archive += ".zip";
    // A new id for each request gives each archive its own folder, so files of another or an
    // earlier request are not packed with it. The braces of the id are cut out to keep the folder
    // name plain.
    const QDir staging(QDir::fromNativeSeparators(Application::UserDataDirectory() +
                                                  "assetcache/orvanite/storage-temp-zip-" +
                                                  QUuid::createUuid().toString().remove('{').remove('}')));
    if (!staging.exists() && !QDir().mkpath(staging.absolutePath()))
    {
        LogError("Failed to create temp download directory " + QDir::toNativeSeparators(staging.absolutePath()));
        ShowError("The zip file " + archive + " was not made: no folder for the downloads.");
        return;
    }

    QStringList refused;
    const QStringList keys = PresentKeys(files, [this](const QString& key) { return GetFile(key) != nullptr; }, refused);
    // Folders are kept below the folder that was shown when the chooser opened: from "w/models/",
    // the key "w/models/tex/a.png" is staged and packed as "tex/a.png".
    const QMap<QString, QString> destinations = DownloadDestinations(keys, staging, true, chooser->item.path, refused);
    if (!refused.isEmpty())
        ShowError("Not put into the zip file: " + NameList(refused));
    QVariantMap properties;
    // These two properties mark the batch as a zip download. OnOperationFinished packs only when
    // both are there.
    properties.insert("destZip", archive);
    properties.insert("sourceDir", staging.absolutePath());
    // Without a batch nothing will call OnOperationFinished, so the staging folder has to be
    // removed here.
    if (!StartDownloads(destinations, properties))
    {
        TravikFileSystem::RemoveDirectory(staging);
        ShowError("The zip file " + archive + " was not made.");
    }
}

// Moves the progress bar and, when a response is given, settles that file: it is either committed
// to its destination or noted as failed.
void OrvaniteStorage::OnDownloadOperationProgress(QS3GetObjectResponse* response, qint64 complete, qint64 total)
{
    if (storageWidget)
    {
        if (storageWidget->ui.labelProgressTitle->text().isEmpty())
            storageWidget->ui.labelProgressTitle->setText("Downloading");
        storageWidget->SetProgress(complete, total);
    }
    if (!response)
        return;
    // This signal does not carry the batch, so it is taken from sender(). AddFailure accepts a
    // null here.
    QObject* batch = sender();
    const QString key = response->key();
    // Returning before the commit leaves a file already at the destination as it was.
    if (!response->success())
    {
        LogError(logPrefix + "Failed to download file: " + QS3::escapeControls(key) + " " +
                 response->error().toString());
        AddFailure(batch, key);
        return;
    }
    const QString destination = response->property("destpath").toString();
    if (destination.isEmpty())
    {
        LogWarning(logPrefix + "Failed to determine destination from 'destpath' property for downloaded file " +
                   QS3::escapeControls(key));
        AddFailure(batch, key);
        return;
    }
    // An empty object never opened its file.
    auto* file = qobject_cast<QSaveFile*>(response->target());
    // The order of the tests does the work: an open file goes straight to commit, an unopened one
    // is opened first so that an empty object still yields an empty file. A target of another
    // type, a failed open or a failed commit all make the key a failure.
    if (!file || (!file->isOpen() && !file->open(QIODevice::WriteOnly)) || !file->commit())
    {
        LogError(logPrefix + "Failed to save downloaded data of " + QS3::escapeControls(key) + " to file " +
                 QS3::escapeControls(destination));
        AddFailure(batch, key);
    }
}

// The end of a batch

void OrvaniteStorage::OnOperationFinished(OrvaniteStorageOperationMonitor* operation)
{
    if (!operation)
        return;
    // The batch is the sender of the signal being handled, so it may only be deleted later. Its
    // properties and lists can still be read below.
    operation->deleteLater();
    state.operationRunning = false;
    QStringList failed = operation->property(FailedKeysProperty).toStringList();
    // Downloads and uploads end in no fixed order; sorting gives the notice a steady one.
    failed.sort();
    // False for a batch that was declined or could not start, which has changed nothing in the
    // bucket.
    const bool started = operation->totalOperations > 0;
    typedef OrvaniteStorageOperationMonitor Batch;
    switch (operation->type)
    {
    case Batch::UploadOperation:
        // One message for the whole batch, holding only references of uploads that succeeded. It
        // is sent before the folder is refreshed.
        if (networking && !operation->assetReloadRefs.isEmpty())
            networking->SendAssetReloadMsg(operation->assetReloadRefs);
        // An editor's save while no folder is shown has nothing to refresh.
        if (started && state.currentFolder)
            RefreshCurrentFolderContent();
        if (!state.pendingSceneDesc.entities.isEmpty())
        {
            // An imported scene's entities come only with all of their
            // files: otherwise nothing is made, and the import can be run
            // again.
            const SceneDesc pending = state.pendingSceneDesc;
            // The state is emptied before anything else is done with the entities, so each way out
            // of this block leaves OnUploadSceneRequest free to accept a new import.
            state.pendingSceneDesc = SceneDesc();
            if (!failed.isEmpty())
            {
                // This notice names the failed files already, so the break skips the general one
                // below.
                ShowError("Failed to upload " + NameList(failed) + ". The entities of the scene were not created.");
                break;
            }
            if (Scene* scene = LiveScene())
            {
                LogInfo(logPrefix + QString("Scene assets uploaded, creating %1 entities.").arg(pending.entities.size()));
                scene->CreateContentFromSceneDesc(pending, false, AttributeChange::Type(3));
            }
        }
        // Also clears a description without entities, as left by an import of files only, which
        // the block above does not touch.
        state.pendingSceneDesc = SceneDesc();
        if (!failed.isEmpty())
            ShowError("Failed to upload " + NameList(failed));
        break;
    case Batch::RemoveOperation:
        // Refreshed even if some removals failed, since others in the batch may have gone through.
        RefreshCurrentFolderContent();
        if (!failed.isEmpty())
            ShowError("Failed to remove " + NameList(failed));
        break;
    case Batch::DownloadOperation:
    {
        if (!failed.isEmpty())
            ShowError("Failed to download " + NameList(failed));
        const QString archive = operation->property("destZip").toString();
        const QString sourceDir = operation->property("sourceDir").toString();
        // A plain download has neither property and is done here: its files were put in place one
        // by one as they came.
        if (archive.isEmpty() || sourceDir.isEmpty())
            break;
        if (quint64(failed.size()) >= operation->totalOperations)
        {
            // Nothing arrived: there is nothing to pack.
            TravikFileSystem::RemoveDirectory(QDir(sourceDir));
            ShowError("The zip file " + archive + " was not made.");
            if (storageWidget)
                storageWidget->HideProgress();
            break;
        }
        // The staging folder must stay until the worker is done, so it is not removed here but in
        // OnZipPackagerCompleted. The queued connection makes that slot run in the storage's own
        // thread, even if the worker emits from its own.
        auto* worker = new TravikZipWorker(archive, QDir(sourceDir), TravikZipWorker::CompressionMaximum);
        connect(worker, &TravikZipWorker::AsynchPackageCompleted, this, &OrvaniteStorage::OnZipPackagerCompleted,
                Qt::QueuedConnection);
        worker->start(QThread::HighPriority);
        if (storageWidget)
        {
            // Only the bar goes, as packing reports no progress here; the message takes its place
            // until OnZipPackagerCompleted hides the whole display.
            storageWidget->HideProgressBar();
            storageWidget->SetProgressMessage("Compressing zip file, please wait...");
        }
        break;
    }
    }
}

void OrvaniteStorage::OnZipPackagerCompleted(bool successfull)
{
    // Done before the sender is looked at, so the message about compressing goes away even when
    // the worker cannot be identified.
    if (storageWidget)
        storageWidget->HideProgress();
    auto* worker = qobject_cast<TravikZipWorker*>(sender());
    if (!worker)
        return;
    // Both paths are copied before the worker is handed over for deletion; they are needed for the
    // clean-up and the notice.
    const QString archive = worker->DestinationFilePath();
    const QDir input = worker->InputDirectory();
    worker->deleteLater();
    // The staging folder goes either way.
    TravikFileSystem::RemoveDirectory(input);
    if (!successfull)
        ShowError("The zip file " + archive + " could not be made.");
}

// Stops following a batch and does the clean-up that OnOperationFinished would have done. The
// running flag and the progress display are reset even for a null operation, so the storage
// accepts transfers again.
void OrvaniteStorage::Abort(OrvaniteStorageOperationMonitor* operation)
{
    state.operationRunning = false;
    if (storageWidget)
        storageWidget->HideProgress();
    if (!operation)
        return;
    // Every handler of the storage goes: downloads that end later are not
    // written, an upload sends no reload references and refreshes nothing,
    // and an imported scene's entities are not made.
    disconnect(operation, nullptr, this, nullptr);
    // Only an upload batch can have entities waiting for it, so aborting a download leaves the
    // pending scene alone.
    if (operation->type == OrvaniteStorageOperationMonitor::UploadOperation)
        state.pendingSceneDesc = SceneDesc();
    // Set for zip downloads only. OnOperationFinished no longer runs for this batch, so nobody
    // else would remove the staging folder.
    const QString sourceDir = operation->property("sourceDir").toString();
    if (!sourceDir.isEmpty())
        TravikFileSystem::RemoveDirectory(QDir(sourceDir));
    operation->deleteLater();
}
