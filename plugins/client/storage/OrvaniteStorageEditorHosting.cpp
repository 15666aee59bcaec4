// The asset editors the storage hosts: one window per storage key, the
// editor fetching its file through the storage's client, its saves uploaded
// as one-file batches, and the slots that open a storage item in an editor.
// The editor base lies in a higher area: everything goes through
// OrvaniteStorageEditors' access.
#include "OrvaniteStorage.h"

#include "LoggingFunctions.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageOperationMonitor.h"

#include <QWidget>

void OrvaniteStorage::OnEditorOpened(ITravikAssetEditor* editor)
{
    if (!editor || !s3Client)
        return;
    const QString key = OrvaniteStorageEditors::StorageKey(editor);
    // One window per document: the one open comes forward, a second one for
    // the same key is discarded before anyone saw it.
    for (ITravikAssetEditor* open : state.editors)
    {
        if (!open || OrvaniteStorageEditors::StorageKey(open) != key)
            continue;
        if (QWidget* window = OrvaniteStorageEditors::Window(open))
        {
            if (window->isMinimized())
                window->showNormal();
            window->setFocus(Qt::ActiveWindowFocusReason);
            window->raise();
            window->activateWindow();
        }
        if (open != editor)
            if (QWidget* duplicate = OrvaniteStorageEditors::Window(editor))
            {
                duplicate->setAttribute(Qt::WA_DeleteOnClose, false);
                duplicate->close();
                delete duplicate;
            }
        return;
    }
    if (QWidget* window = OrvaniteStorageEditors::Window(editor))
    {
        connect(window, SIGNAL(SaveRequest(ITravikAssetEditor*, const QByteArray&)), this,
                SLOT(OnEditorSaveRequest(ITravikAssetEditor*, const QByteArray&)),
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        // Queued: the storage lets go of the editor after its own close
        // handling has returned.
        connect(window, SIGNAL(CloseRequest(ITravikAssetEditor*)), this, SLOT(OnEditorCloseRequest(ITravikAssetEditor*)),
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        // Editors that never ask (the panel's tests' own) have no such signal.
        if (window->metaObject()->indexOfSignal("CloseCanceled(ITravikAssetEditor*)") >= 0)
            connect(window, SIGNAL(CloseCanceled(ITravikAssetEditor*)), this,
                    SLOT(OnEditorCloseCanceled(ITravikAssetEditor*)), Qt::UniqueConnection);
    }
    OrvaniteStorageEditors::Start(editor, s3Client);
    OrvaniteStorageEditors::Show(editor);
    state.editors.append(editor);
}

void OrvaniteStorage::OnEditorSaveRequest(ITravikAssetEditor* editor, const QByteArray& data)
{
    if (!editor)
        return;
    QString refusal;
    const QString key = OrvaniteStorageEditors::StorageKey(editor);
    // The file names its own key: no folder of the panel is needed.
    if (!s3Client)
        refusal = "Cannot upload editor resource. Storage client is not valid anymore.";
    else if (state.operationRunning)
        refusal = "Cannot upload editor resource right now. Try again once ongoing operations are finished.";
    else if (state.infoDialog)
        refusal = "Cannot upload editor resource right now. Handle the blocking dialogs in the storage view first.";
    else if (key.trimmed().isEmpty())
        refusal = "Storage information missing, cannot save.";
    if (!refusal.isEmpty())
    {
        // The editor leaves its saving state with the text and keeps its
        // unsaved mark: the user can save again.
        OrvaniteStorageEditors::EndSaving(editor, refusal);
        return;
    }
    OrvaniteStorageEditors::ClearMessage(editor);
    OrvaniteStorageOperationMonitor* batch = UploadData(OrvaniteStorageItem(key, this), data);
    if (!batch)
    {
        OrvaniteStorageEditors::EndSaving(editor, "Failed to startup upload");
        return;
    }
    OrvaniteStorageEditors::FollowSave(editor, batch);
}

OrvaniteStorageItemWidget* OrvaniteStorage::EditableFile(const OrvaniteStorageItem& item) const
{
    if (item.IsNull() || !item.isFile || !state.rootFolder)
        return nullptr;
    return GetFile(state.rootFolder, item.path);
}

bool OrvaniteStorage::HasVisualEditor(const OrvaniteStorageItem& item)
{
    OrvaniteStorageItemWidget* node = EditableFile(item);
    return node && node->hasVisualEditor;
}

bool OrvaniteStorage::HasTextEditor(const OrvaniteStorageItem& item)
{
    OrvaniteStorageItemWidget* node = EditableFile(item);
    return node && node->hasTextEditor;
}

bool OrvaniteStorage::OpenVisualEditor(const OrvaniteStorageItem& item)
{
    OrvaniteStorageItemWidget* node = EditableFile(item);
    return node && node->OpenVisualEditor();
}

bool OrvaniteStorage::OpenTextEditor(const OrvaniteStorageItem& item)
{
    OrvaniteStorageItemWidget* node = EditableFile(item);
    return node && node->OpenTextEditor();
}
