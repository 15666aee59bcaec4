// Dragging files out of the storage list: the drag data, the drag's life,
// and the download of the dragged files once the cursor leaves the main
// window (what a drop on the desktop hands over).
#include "TravikStorageListWidget.h"

#include "OrvaniteStorage.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "StorageItemDragAndDropState.h"
#include "TravikFileSystem.h"
#include "TravikStorageWidget.h"
#include "qs3responses.h"

#include "Application.h"
#include "AssetAPI.h"
#include "AssetCache.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

QString TravikStorageListWidget::DragFolder()
{
    return QDir::fromNativeSeparators(Application::UserDataDirectory() + "assetcache/orvanite/storage");
}

// Maps a storage key to its local file below the drag folder, or to an empty string if the key
// can't be used as a relative path. The key "meshes/a.mesh" becomes "meshes/a.mesh" under that
// folder.
QString TravikStorageListWidget::DragTempPath(const QString& key)
{
    if (OrvaniteStorage::SafeRelativePath(key).isEmpty())
        return QString();
    const QString root = QDir::cleanPath(QDir(DragFolder()).absolutePath());
    const QString path = QDir::cleanPath(QDir(root).absoluteFilePath(key));
    // Compares the cleaned path with the root plus a slash; without the slash, a sibling folder
    // such as "storage2" would pass as well.
    return path.startsWith(root + "/") ? path : QString();
}

// Builds the drag data without downloading anything: the URLs name local files that don't exist
// yet, and pendingDownloads maps each key to the path it will be saved to. Returns null when
// nothing can be dragged, which makes startDrag give up.
QMimeData* TravikStorageListWidget::mimeData(const QList<QListWidgetItem*> items) const
{
    QDir().mkpath(DragFolder());
    if (items.isEmpty())
        return nullptr;
    if (items.size() == 1)
    {
        OrvaniteStorageItemWidget* item = StorageItem(items.first());
        if (!item || item->IsDirectory())
            return nullptr;
        const QString key = item->Key();
        const QString tempPath = DragTempPath(key);
        if (tempPath.isEmpty())
        {
            LogWarning("[OrvaniteStorage]: Not dragging " + QS3::escapeControls(key) +
                       ": its key has an empty, \".\" or \"..\" segment");
            return nullptr;
        }
        const QString relativeRef = item->RelativeAssetReference();
        QString diskSource;
        // diskSource stays empty when there is no framework or asset cache to look in.
        if (framework && framework->Asset() && framework->Asset()->GetAssetCache())
            diskSource = framework->Asset()->GetAssetCache()->FindInCache(
                framework->Asset()->ResolveAssetRef(QString(), relativeRef));
        // Removes the copy left by an earlier drag, so that an old file isn't handed over in place
        // of the new download.
        QFile::remove(tempPath);
        QVariantMap pending;
        pending.insert(key, tempPath);

        auto* data = new QMimeData();
        data->setUrls({QUrl::fromLocalFile(tempPath)});
        // The reference is kept as text: as a URL its first key segment
        // would become a lower-cased host and "%", "#" and blanks would be
        // re-encoded.
        data->setProperty("storageRefs", QVariantList{QVariant(OrvaniteStorage::Schema + key)});
        data->setProperty("relativeRef", relativeRef);
        data->setProperty("absoluteRef", item->AbsoluteAssetReference());
        data->setProperty("diskSource", diskSource);
        data->setProperty("pendingDownloads", pending);
        return data;
    }

    // Several items carry only URLs and pending downloads, not the reference properties of a
    // single one. Folders and unusable keys are skipped, and the rest are still dragged.
    QVariantMap pending;
    QList<QUrl> urls;
    for (QListWidgetItem* listItem : items)
    {
        OrvaniteStorageItemWidget* item = StorageItem(listItem);
        if (!item || item->IsDirectory())
            continue;
        const QString tempPath = DragTempPath(item->Key());
        if (tempPath.isEmpty())
        {
            LogWarning("[OrvaniteStorage]: Not dragging " + QS3::escapeControls(item->Key()) +
                       ": its key has an empty, \".\" or \"..\" segment");
            continue;
        }
        QFile::remove(tempPath);
        pending.insert(item->Key(), tempPath);
        urls << QUrl::fromLocalFile(tempPath);
    }
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData();
    data->setProperty("pendingDownloads", pending);
    data->setUrls(urls);
    return data;
}

// Runs one drag from start to end. exec returns only when the drag is over, so the work in between
// happens in DragUpdate and the download slots.
void TravikStorageListWidget::startDrag(Qt::DropActions supportedActions)
{
    // The drag members hold the state of a single drag, so a second one is refused until DragStop
    // has cleared them.
    if (currentDrag || dragDownload || !pendingDownloads.isEmpty())
    {
        LogError("[OrvaniteStorage]: Drag and drop operation already ongoing");
        return;
    }
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty())
        return;
    ResetPreview();
    // The list's model turns the indexes into items and calls the mimeData override above.
    QMimeData* data = model()->mimeData(indexes);
    if (!data)
        return;
    QDrag* drag = new QDrag(this);
    drag->setMimeData(data);
    DragStart(drag);
    drag->exec(supportedActions | Qt::LinkAction, Qt::CopyAction);
    // The drag object is Qt's to delete, not ours: another application
    // asks for the dropped data after exec has returned (X11's drag keeps
    // the object until that target is done), and a drag deleted here would
    // hand it an empty URL list.
    DragStop();
}

void TravikStorageListWidget::DragStart(QDrag* drag)
{
    // Clears what an earlier drag left behind before the new one is recorded.
    DragStop();
    currentDrag = drag;
    if (!drag || !drag->mimeData())
        return;
    const QVariantMap pending = drag->mimeData()->property("pendingDownloads").toMap();
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it)
    {
        // Only paths inside the drag folder are ever written.
        const QString path = it.value().toString();
        // The path is worked out again from the key and must equal the stored one; other entries
        // are dropped.
        if (!DragTempPath(it.key()).isEmpty() && DragTempPath(it.key()) == path)
            pendingDownloads.insert(it.key(), path);
    }
    // The connection is never undone here. UniqueConnection keeps later drags from adding a second
    // one, and between drags DragUpdate returns early because currentDrag is null.
    if (framework && framework->Frame())
        connect(framework->Frame(), &FrameAPI::Updated, this, &TravikStorageListWidget::DragUpdate,
                Qt::UniqueConnection);
}

// Called on every frame. It starts the download the first time the cursor is found outside the
// main window, so a drag that stays inside, such as one onto the 3D view, fetches nothing.
void TravikStorageListWidget::DragUpdate(float /*frametime*/)
{
    OrvaniteStorage* storage = storageWidget ? storageWidget->storage : nullptr;
    if (!storage || !storage->StorageWidget() || !currentDrag)
        return;
    TravikStorageWidget* panel = storage->StorageWidget();
    const QPoint cursor = cursorSource ? cursorSource() : QCursor::pos();
    QWidget* mainWindow = framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
    // Without a main window, the cursor counts as outside.
    const bool outside = !mainWindow || !mainWindow->frameGeometry().contains(cursor);
    if (outside)
    {
        if (!dragDownload && !pendingDownloads.isEmpty())
        {
            // The list is emptied before the download starts, so the following frames don't start
            // it again, even after the batch has finished and dragDownload is null.
            const QMap<QString, QString> downloads = pendingDownloads;
            pendingDownloads.clear();
            dragDownload = storage->DownloadFiles(downloads);
            if (dragDownload)
            {
                connect(dragDownload.data(),
                        qOverload<QS3GetObjectResponse*, qint64, qint64>(&OrvaniteStorageOperationMonitor::Progress),
                        this, &TravikStorageListWidget::OnDragDownloadOperationProgress);
                connect(dragDownload.data(), &OrvaniteStorageOperationMonitor::Finished, this,
                        &TravikStorageListWidget::OnDragOperationFinished);
            }
            panel->ShowTooltip("Downloading drop targets, please wait...");
        }
        // Keeps the tooltip beside the cursor, 25 pixels to the right and 15 below.
        if (panel->TooltipWindow())
            panel->TooltipWindow()->move(cursor + QPoint(25, 15));
    }
    else if (!dragDownload && !(panel->DropState() && panel->DropState()->HasSupportedAsset()))
        panel->HideTooltip();
}

void TravikStorageListWidget::OnDragDownloadOperationProgress(QS3GetObjectResponse* /*response*/, qint64 complete,
                                                              qint64 total)
{
    // The batch is taken from sender(), so this slot works only when called through a signal.
    auto* batch = qobject_cast<OrvaniteStorageOperationMonitor*>(sender());
    OrvaniteStorage* storage = storageWidget ? storageWidget->storage : nullptr;
    // A total of zero or less would make the division below meaningless, so such reports are
    // ignored.
    if (!currentDrag || !batch || !storage || !storage->StorageWidget() || complete < 0 || total <= 0)
        return;
    // With 512 of 2048 bytes done this gives 25; the bound keeps the result within 0 to 100. If
    // two of five operations are finished, the tooltip reads "3/5 25%".
    const int percent = qBound(0, int(double(complete) / double(total) * 100.0), 100);
    storage->StorageWidget()->ShowTooltip(QString("Downloading drop targets, please wait... %1/%2 %3%")
                                              .arg(batch->finishedOperations + 1)
                                              .arg(batch->totalOperations)
                                              .arg(percent));
}

void TravikStorageListWidget::OnDragOperationFinished(OrvaniteStorageOperationMonitor* monitor)
{
    // DragStop clears currentDrag first, so a batch that finishes after the drag, or while being
    // aborted, shows no tooltip.
    if (!currentDrag)
        return;
    OrvaniteStorage* storage = storageWidget ? storageWidget->storage : nullptr;
    if (storage && storage->StorageWidget() && monitor)
        storage->StorageWidget()->ShowTooltip(QString("Ready to drop %1 %2")
                                                  .arg(monitor->totalOperations)
                                                  .arg(monitor->totalOperations < 2 ? "file" : "files"));
    // Forgetting the batch keeps DragStop from aborting a finished one. The files stay in the drag
    // folder for the drop.
    dragDownload.clear();
}

// Ends the drag and resets its state; it can be called with no drag running. A download still
// under way is aborted, so files not complete at the drop are not fetched any further.
void TravikStorageListWidget::DragStop()
{
    currentDrag.clear();
    OrvaniteStorage* storage = storageWidget ? storageWidget->storage : nullptr;
    if (dragDownload)
    {
        // The member is cleared before Abort, so that anything called from there already finds no
        // download running.
        OrvaniteStorageOperationMonitor* batch = dragDownload;
        dragDownload.clear();
        if (storage)
            storage->Abort(batch);
    }
    pendingDownloads.clear();
    if (storage && storage->StorageWidget())
        storage->StorageWidget()->HideTooltip();
}

void TravikStorageListWidget::DragTempFileCleanup()
{
    const QString folder = DragFolder();
    // mimeData creates the folder at the first drag, so before that there may be nothing to clear.
    if (QFileInfo(folder).isDir())
        TravikFileSystem::ClearDirectory(folder);
}
