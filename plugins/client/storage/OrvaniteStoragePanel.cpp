// The storage's side of its panel: showing a folder of the tree in the
// panel's list, moving between folders, and the one message dialog.
#include "OrvaniteStorage.h"

#include "TravikNotifications.h"
#include "TravikStorageInfoDialog.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageWidget.h"

#include "LoggingFunctions.h"

#include <QListWidget>
#include <QMessageBox>
#include <QSet>

void OrvaniteStorage::SetNotifications(TravikNotifications* notifications_)
{
    notifications = notifications_;
}

void OrvaniteStorage::ShowSplash(const QString& message)
{
    if (notifications)
        notifications->ShowSplashDialog(TravikNotifications::PlainText(message), ":/images/icon-update.png", QMessageBox::Ok, QMessageBox::NoButton,
                                        nullptr, true);
}

void OrvaniteStorage::ShowOperationRunningSplash(const QString& action)
{
    if (!notifications)
        return;
    QMessageBox* box = notifications->ShowSplashDialog("<b>" + action.toHtmlEscaped() +
                                                           "</b><br>Wait for current operation to finish",
                                                       ":/images/icon-update.png", QMessageBox::Ok,
                                                       QMessageBox::NoButton, nullptr, true);
    // The text is the storage's own; the action is escaped above.
    if (box)
        box->setTextFormat(Qt::RichText);
}

// Message dialog

void OrvaniteStorage::ClosePreview()
{
    if (storageWidget && storageWidget->List())
        storageWidget->List()->ClosePreview();
}

TravikStorageInfoDialog* OrvaniteStorage::CreateInfoDialog(const QString& title, OrvaniteStorageOperationMonitor* monitor)
{
    if (state.infoDialog)
        return nullptr;
    ClosePreview();
    state.infoDialog = new TravikStorageInfoDialog(notifications, title, monitor);
    connect(state.infoDialog, &TravikStorageInfoDialog::Rejected, this, &OrvaniteStorage::DestroyInfoDialog);
    return state.infoDialog;
}

void OrvaniteStorage::DestroyInfoDialog()
{
    TravikStorageInfoDialog* dialog = state.infoDialog;
    state.infoDialog = nullptr;
    if (!dialog)
        return;
    // Usually called from the dialog's own Rejected(): it must outlive the
    // signal, so it goes on the next turn of the event loop.
    disconnect(dialog, nullptr, this, nullptr);
    dialog->hide();
    dialog->deleteLater();
}

void OrvaniteStorage::CloseInfoDialog()
{
    if (!state.infoDialog)
        return;
    TravikStorageInfoDialog* dialog = state.infoDialog;
    // Close() rejects a visible dialog, which destroys it through
    // DestroyInfoDialog; a hidden one is destroyed here.
    dialog->Close();
    DestroyInfoDialog();
}

// Folder view

void OrvaniteStorage::ClearFolderView()
{
    QListWidget* list = storageWidget ? storageWidget->ListView() : nullptr;
    if (!list || list->count() == 0)
        return;
    // The view's own record of hidden rows and selection goes at once: every
    // row it keeps track of would otherwise be revisited for each row taken.
    list->reset();
    // The rows are tree nodes: taken out, never deleted. From the end, so
    // that no row moves.
    for (int row = list->count() - 1; row >= 0; --row)
        list->takeItem(row);
}

void OrvaniteStorage::ShowFolder(OrvaniteStorageItemWidget* folder)
{
    // Without the panel nothing is shown, but the folder is still the
    // current one: uploads into a given folder and a signed-in storage's
    // readiness do not depend on the panel ever having been opened.
    if (!storageWidget)
    {
        if (folder || state.rootFolder)
            state.currentFolder = folder ? folder : state.rootFolder;
        return;
    }
    if (!folder)
    {
        LogWarning(logPrefix + "Trying to show no openEditor folder. Returning to storage root.");
        folder = state.rootFolder;
        if (!folder)
        {
            LogWarning(logPrefix + "Root does not exist. Cannot show folder.");
            return;
        }
    }

    // The path label is plain text: folder names come from the bucket.
    const QString& key = folder->Key();
    QString path = key;
    if (state.rootFolder)
    {
        const QString& rootKey = state.rootFolder->Key();
        const int lastSlash = rootKey.lastIndexOf('/');
        if (folder == state.rootFolder)
            path = "Orvanite Storage";
        else if (rootKey.endsWith('/') && lastSlash > 0)
            path = key.mid(lastSlash);  // root "w/w1/", folder "w/w1/models/": "/models/"
    }
    storageWidget->ui.labelPath->setText(QS3::escapeControls(path));

    QListWidget* list = storageWidget->ListView();
    if (!list)
    {
        LogError(logPrefix + "Cannot show folder " + QS3::escapeControls(key) + ". List widget is not valid.");
        return;
    }
    // One repaint for the whole folder instead of one per row.
    const bool updates = list->updatesEnabled();
    list->setUpdatesEnabled(false);
    if (list->count() > 0)
        ClearFolderView();

    if (folder != state.rootFolder && state.parentFolderItem)
    {
        state.parentFolderItem->parentFolder = folder->parentFolder;
        list->addItem(state.parentFolderItem);
        state.parentFolderItem->setHidden(false);
    }

    // All rows first, then their selection and filtering: a hidden or
    // selected row is tracked by the view, and each row added later would
    // revisit it.
    const int first = list->count();
    const OrvaniteStorageItemWidgetList rows = folder->Folders() + folder->Files(false);
    const bool wire = rows.size() <= WireRowsAtOnce;
    for (OrvaniteStorageItemWidget* node : rows)
    {
        if (wire)
            node->Wire();
        list->addItem(node);
    }
    const QString term = storageWidget->SearchTerm();
    const QSet<QString> select(state.pendingSelection.begin(), state.pendingSelection.end());
    if (!select.isEmpty() || !term.isEmpty())
    {
        // Rows just added are shown: only those the term rules out are
        // hidden. A node's shown text is its name (its key when it has none).
        for (int i = 0; i < rows.size(); ++i)
        {
            OrvaniteStorageItemWidget* node = rows[i];
            if (!select.isEmpty() && select.contains(node->Key()))
                node->setSelected(true);
            else if (!term.isEmpty() &&
                     !(node->name.isEmpty() ? node->text() : node->name).contains(term, Qt::CaseInsensitive))
                list->setRowHidden(first + i, true);
        }
    }

    list->setUpdatesEnabled(updates);
    state.pendingSelection.clear();
    state.currentFolder = folder;
}

void OrvaniteStorage::OnFolderClicked(OrvaniteStorageItemWidget* folder)
{
    if (!folder)
        return;
    if (state.operationRunning)
    {
        ShowOperationRunningSplash("Cannot change folder");
        return;
    }
    if (folder == state.parentFolderItem)
        folder = folder->parentFolder;
    ShowFolder(folder);
}
