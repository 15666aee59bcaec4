// The storage's folder and file operations: deletes with their confirmation,
// new folders, new files from templates, copies and the clipboard.
#include "OrvaniteStorage.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "TravikNotifications.h"
#include "TravikStorageInfoDialog.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QInputDialog>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>

namespace
{
/// The protected suffix a key ends with (ignoring case), or "".
QString ProtectedSuffix(const QString& key, const QStringList& suffixes)
{
    // The first match in list order is returned, even if a longer suffix further on would fit too.
    for (const QString& suffix : suffixes)
        if (key.endsWith(suffix, Qt::CaseInsensitive))
            return suffix;
    return QString();
}

void CutTrailingBreak(QString& text)
{
    if (text.endsWith("<br>"))
        text.chop(4);
}

/// The default content of a new file, "" for a suffix without template.
QByteArray Template(const QString& suffix, const QString& sanitatedRef, const QString& name)
{
    QStringList lines;
    // The suffix is compared in lower case, so ".JSON" gets the same template as ".json".
    const QString s = suffix.toLower();
    if (s == ".material")
        lines = QStringList{"material " + sanitatedRef,
                            "{",
                            "    technique",
                            "    {",
                            "        pass",
                            "        {",
                            "            vertex_program_ref orvanite/DiffuseVP",
                            "            {",
                            "            }",
                            "            fragment_program_ref orvanite/DiffuseFP",
                            "            {",
                            "            }",
                            "",
                            "            texture_unit diffuseMap",
                            "            {",
                            "            }",
                            "        }",
                            "    }",
                            "}"};
    else if (s == ".particle")
        lines = QStringList{"particle_system " + sanitatedRef, "{", "}"};
    else if (s == ".js" || s == ".webtravikjs")
        lines = QStringList{"// Script " + name};
    else if (s == ".json")
        lines = QStringList{"{", "}"};
    else if (s == ".txt")
        lines = QStringList{" "};
    // Stays empty when no branch matched, which OnCreateNewFileRequestContinue takes as "no
    // template". That is why ".txt" has a line with one space: its content is then not empty.
    QByteArray content;
    for (const QString& line : lines)
        content += line.toUtf8() + '\n';
    return content;
}
}

// Deletes

OrvaniteStorageItemWidgetList OrvaniteStorage::GetAllSubfiles(OrvaniteStorageItemWidget* folder)
{
    // Contents come before their folder, and the given folder itself is left out. With b/ (holding
    // c.txt) and d.txt inside, the result is c.txt, b/, d.txt.
    OrvaniteStorageItemWidgetList all;
    if (!folder)
        return all;
    for (OrvaniteStorageItemWidget* child : folder->childItems)
    {
        if (child->IsDirectory())
            all << GetAllSubfiles(child);
        all << child;
    }
    return all;
}

OrvaniteStorageItemWidgetList OrvaniteStorage::GetAllParents(OrvaniteStorageItemWidget* item)
{
    OrvaniteStorageItemWidgetList parents;
    // Nearest folder first, up to the root; the item itself is not in the list.
    for (OrvaniteStorageItemWidget* p = item ? item->parentFolder : nullptr; p; p = p->parentFolder)
        parents << p;
    return parents;
}

void OrvaniteStorage::OnDeleteRequest(OrvaniteStorageItemWidget* item)
{
    // A null item is dropped by the list version, which then finds nothing to do.
    OnDeleteRequest(OrvaniteStorageItemWidgetList{item});
}

void OrvaniteStorage::OnDeleteRequest(OrvaniteStorageItemWidgetList items)
{
    if (!s3Client)
    {
        LogError(logPrefix + "Cannot start file removal. Storage client is null.");
        return;
    }
    if (!state.currentFolder)
    {
        LogError(logPrefix + "Cannot start file removal. No folder selected.");
        return;
    }
    if (state.operationRunning)
    {
        ShowOperationRunningSplash("Cannot delete files right now");
        return;
    }
    items.removeAll(nullptr);
    // Only one question is open at a time, as state.infoDialog holds a single dialog.
    if (state.infoDialog || items.isEmpty())
        return;
    // Inside a protected backup folder the whole request is refused. Backup entries picked from
    // elsewhere are sorted out one by one below.
    if (IsBackupReference(RelativeRefForKey(state.currentFolder->Key())))
    {
        ShowMarkupSplash("<b>Cannot remove protected backup files</b>");
        return;
    }

    // "folders" holds the selected folders that can go completely, "below" their contents and the
    // folders themselves, "kept" the folders that must stay, and "files" the files selected
    // directly.
    OrvaniteStorageItemWidgetList folders, below, kept, files;
    QStringList keptNames, protectedSuffixes, protectedNames;
    for (OrvaniteStorageItemWidget* node : items)
    {
        const bool backup = IsBackupReference(RelativeRefForKey(node->Key()));
        if (node->IsDirectory())
        {
            // Unnamed folders (the ".." entry, the root) are never removed.
            if (node->name.isEmpty())
                continue;
            if (backup)
            {
                kept << node;
                keptNames << node->name;
                continue;
            }
            folders << node;
            below << GetAllSubfiles(node);
            below << node;
        }
        else if (!backup && !files.contains(node))
            files << node;
    }

    // n counts the selected files that can go, m those beyond the ten that are listed by name: 13
    // files give n = 13 and m = 3.
    int n = 0;
    int m = 0;
    QString text = "<pre>";
    for (OrvaniteStorageItemWidget* file : files)
    {
        const QString suffix = ProtectedSuffix(file->Key(), state.protectedSuffixes);
        if (!suffix.isEmpty())
        {
            // Each suffix is noted once for the message, while protectedNames takes every file for
            // the count.
            if (!protectedSuffixes.contains(suffix))
                protectedSuffixes << suffix;
            protectedNames << file->name;
            continue;
        }
        if (n < 10)
            text += QS3::escapeControls(file->name).toHtmlEscaped() + "<br>";
        else
            ++m;
        ++n;
    }
    // A protected file anywhere below a selected folder keeps all folders above it. With a/b/x
    // protected, a/ and a/b/ stay, while other files in them are still removed.
    for (OrvaniteStorageItemWidget* node : below)
    {
        if (node->IsDirectory())
            continue;
        const QString suffix = ProtectedSuffix(node->Key(), state.protectedSuffixes);
        if (suffix.isEmpty())
            continue;
        if (!protectedSuffixes.contains(suffix))
            protectedSuffixes << suffix;
        protectedNames << node->name;
        kept << GetAllParents(node);
    }
    QSet<OrvaniteStorageItemWidget*> seen;
    for (OrvaniteStorageItemWidget* node : kept)
    {
        // Protected files often share parents, so each folder is handled only once.
        if (seen.contains(node))
            continue;
        seen.insert(node);
        // Only folders the user selected are named as kept. A backup folder was never in this list
        // and is already named, so it does not appear twice.
        if (folders.removeAll(node) > 0)
            keptNames << node->name;
        // Takes out the folder's own key only; its other contents stay in the list and are
        // deleted.
        below.removeAll(node);
    }
    if (m > 0)
        text += Overflow(m) + "<br>";
    CutTrailingBreak(text);
    text += "</pre>";
    if (!folders.isEmpty())
    {
        text += "<b>The following folder(s) and all of its subitems will be removed</b><span><pre>";
        for (int i = 0; i < folders.size() && i < 10; ++i)
            text += QS3::escapeControls(folders[i]->name).toHtmlEscaped() + "<br>";
        if (folders.size() > 10)
            text += Overflow(folders.size() - 10) + "<br>";
        CutTrailingBreak(text);
        text += "</pre></span>";
    }

    // Protected files may still be among these keys; OnDeleteRequestContinue tests every key again
    // and skips them.
    QStringList keys;
    for (OrvaniteStorageItemWidget* node : files + below)
        keys << node->Key();
    int c = folders.size();
    // One selected folder that must stay but has contents in the list still counts as a folder.
    // Without this, c and n would both be 0 and the request would end in the refusal below.
    if (folders.isEmpty() && !below.isEmpty() && keptNames.size() == 1)
        c = 1;
    if (c == 0 && n == 0)
    {
        ShowMarkupSplash("<b>You selection contains only protected file types</b><span style='color:red;'><pre>  " +
                   protectedSuffixes.join("<br>  ") + "</pre></span>");
        return;
    }
    if (!protectedNames.isEmpty())
        text += QString("<b>Not removing %1 %2 with protected file types</b><span style='color:red;'><pre>  ")
                    .arg(protectedNames.size())
                    .arg(Plural(protectedNames.size(), "file", "files")) +
                protectedSuffixes.join("<br>  ") + "</pre></span>";
    if (!keptNames.isEmpty())
    {
        QStringList escaped;
        for (const QString& name : keptNames)
            escaped << QS3::escapeControls(name).toHtmlEscaped();
        text += QString("<b>The following %1 %2 contain protected file types and will NOT be completely "
                        "removed</b><span style='color:red;'><pre> ")
                    .arg(keptNames.size())
                    .arg(Plural(keptNames.size(), "folder", "folders")) +
                escaped.join("<br> ") + "</pre></span>";
    }

    QString title = "Delete confirmation for";
    // The spaces sit in the pieces: n = 2 and c = 1 give "Delete confirmation for 2 files and 1
    // folder".
    if (n >= 1)
        title += QString(" %1 ").arg(n) + (n == 1 ? "file " : "files ");
    if (c != 0 && n != 0)
        title += "and";
    if (c >= 1)
        title += QString(" %1 ").arg(c) + (c == 1 ? "folder" : "folders");

    TravikStorageInfoDialog* dialog = CreateInfoDialog(title, nullptr);
    if (!dialog)
        return;
    connect(dialog, &TravikStorageInfoDialog::AcceptClicked, this, &OrvaniteStorage::OnDeleteRequestContinue);
    // The question carries the keys: a listing meanwhile may rebuild the nodes.
    dialog->setProperty("removeKeys", keys);
    dialog->ui.buttonOk->setText("Delete");
    dialog->ui.labelText->setStyleSheet("padding-left: 15px;");
    dialog->EnableTextMode(text);
    dialog->OpenDelayed(100);
}

// Runs when the user confirms. The keys come from the dialog alone, so nodes deleted since the
// question was asked do no harm.
void OrvaniteStorage::OnDeleteRequestContinue()
{
    TravikStorageInfoDialog* dialog = state.infoDialog;
    if (!dialog)
        return;
    // Read before CloseInfoDialog, because the list lives on the dialog.
    const QStringList keys = dialog->property("removeKeys").toStringList();
    CloseInfoDialog();
    // The storage may have been closed while the question was open.
    if (!s3Client)
        return;
    OrvaniteStorageOperationMonitor* batch = CreateBatch(OrvaniteStorageOperationMonitor::RemoveOperation);
    for (const QString& key : keys)
    {
        // The decisive test: the question only described what would stay, and here protected and
        // backup keys are really left out.
        if (!ProtectedSuffix(key, state.protectedSuffixes).isEmpty() || IsBackupReference(RelativeRefForKey(key)))
            continue;
        // The library refuses keys it cannot send unchanged (a "." or ".."
        // segment would address another object): the user hears of it.
        QS3RemoveObjectResponse* response = s3Client->remove(key);
        if (!response)
        {
            LogError(logPrefix + "Failed to remove " + QS3::escapeControls(key) + ": the key cannot be sent");
            AddFailure(batch, key);
            continue;
        }
        batch->AddOperation(response);
    }
    // At least one remove is under way, so the batch lives on and carries the refused keys with it
    // until its end.
    if (batch->totalOperations > 0)
    {
        state.operationRunning = true;
        return;
    }
    // With nothing registered, Finished would never come. So the batch is deleted here, after its
    // list of refused keys has been read, and the failure is shown at once.
    const QStringList failed = batch->property(FailedKeysProperty).toStringList();
    delete batch;
    if (!failed.isEmpty())
        ShowError("Failed to remove " + NameList(failed));
}

// New folders and files

QString OrvaniteStorage::ValidateInfoDialogFilename(bool errorIfFileExists, const QString& mustHaveSuffix)
{
    // A mistake of the caller, not of the user: it is logged, and the dialog shows nothing.
    if (!mustHaveSuffix.isEmpty() && !mustHaveSuffix.startsWith('.'))
    {
        LogError(logPrefix + "ValidateInfoDialogFilename mustHaveSuffix does not start with a dot: " + mustHaveSuffix);
        return QString();
    }
    TravikStorageInfoDialog* dialog = state.infoDialog;
    if (!dialog)
        return QString();
    QString name = dialog->ui.lineEditInput->text().trimmed();
    // Puts the reason into the dialog and returns an empty name. The callers stop on an empty name
    // without closing the dialog, so the user can correct the entry.
    auto refuse = [dialog](const QString& reason) {
        dialog->ui.labelError->setText(reason);
        return QString();
    };
    if (name.isEmpty())
        return refuse("No name entered");
    if (name.contains(' '))
        return refuse("Spaces not allowed");
    static const QString forbidden = "/\\%?&@$#(){}";
    for (const QChar ch : forbidden)
        if (name.contains(ch))
            return refuse("/ \\ % ? & @ $ # ( ) { } not allowed");
    // With ".txt" required, "notes" becomes "notes.txt", "notes.TXT" passes unchanged and
    // "notes.js" is refused.
    if (!mustHaveSuffix.isEmpty() && !name.endsWith(mustHaveSuffix, Qt::CaseInsensitive))
    {
        if (name.contains('.'))
            return refuse("Name must end with " + mustHaveSuffix);
        name += mustHaveSuffix;
    }
    // Compared with folders and files alike and ignoring case, so "Readme.txt" is refused beside
    // "readme.txt". The name is tested with its suffix already added.
    if (errorIfFileExists && state.currentFolder)
        for (const OrvaniteStorageItemWidget* child : state.currentFolder->FoldersAndFiles())
            if (child->name.compare(name, Qt::CaseInsensitive) == 0)
                return refuse(name + " already exists");
    return name;
}

void OrvaniteStorage::OnCreateFolderRequest()
{
    if (!s3Client)
    {
        LogError(logPrefix + "Cannot start creating folder. Storage client is null.");
        return;
    }
    if (!state.currentFolder)
    {
        LogError(logPrefix + "Cannot start creating folder. No folder selected.");
        return;
    }
    // A dialog already open, for whatever request, is left alone and this one is dropped.
    if (state.infoDialog)
        return;
    TravikStorageInfoDialog* dialog = CreateInfoDialog("Create new folder", nullptr);
    if (!dialog)
        return;
    connect(dialog, &TravikStorageInfoDialog::AcceptClicked, this, &OrvaniteStorage::OnCreateFolderRequestContinue);
    dialog->EnableInputMode("", "");
    dialog->ui.buttonOk->setText("Create");
    dialog->Open();
}

void OrvaniteStorage::OnCreateFolderRequestContinue()
{
    TravikStorageInfoDialog* dialog = state.infoDialog;
    // Folder and client are tested again, as both may have gone while the dialog was open.
    if (!dialog || !state.currentFolder || !s3Client)
        return;
    const QString name = ValidateInfoDialogFilename(true, QString());
    if (name.isEmpty())
        return;
    QString key = state.currentFolder->Key();
    // A folder's key must end with "/", or the new name would run into the last segment.
    if (!key.endsWith('/'))
    {
        dialog->ui.labelError->setText("Unkown error");
        return;
    }
    // "world/" and "new" give "world/new/". For the folder "/" the result "/new/" loses its
    // leading slash, since the keys of a bucket do not start with one.
    key += name + "/";
    if (key.startsWith('/'))
        key.remove(0, 1);
    QS3PutObjectResponse* response = s3Client->createFolder(key, QS3::CannedAcl(2));
    CloseInfoDialog();
    if (!response)
    {
        ShowError("Failed to create folder " + name);
        return;
    }
    // The name is captured by value because the dialog is gone by then, and with "this" as context
    // the call is dropped if the storage is destroyed first. The folder is listed again after a
    // failure too.
    connect(response, &QS3PutObjectResponse::finished, this, [this, name](QS3PutObjectResponse* r) {
        if (!r->success())
            ShowError("Failed to create folder " + name + ": " + r->error().toString());
        RefreshCurrentFolderContent();
    });
}

void OrvaniteStorage::OnCreateNewFileRequest(const QString& suffix)
{
    if (!suffix.startsWith('.'))
    {
        LogError(logPrefix + "Cannot start creating new file. Input suffix does not start with a dot: " + suffix);
        return;
    }
    if (!s3Client)
    {
        LogError(logPrefix + "Cannot start creating new file. Storage client is null.");
        return;
    }
    if (!state.currentFolder)
    {
        LogError(logPrefix + "Cannot start creating new file. No folder selected.");
        return;
    }
    // Same rule as for new folders: one dialog at a time.
    if (state.infoDialog)
        return;
    TravikStorageInfoDialog* dialog = CreateInfoDialog("Create new file", nullptr);
    if (!dialog)
        return;
    connect(dialog, &TravikStorageInfoDialog::AcceptClicked, this, &OrvaniteStorage::OnCreateNewFileRequestContinue);
    dialog->EnableInputMode("", "newfile");
    dialog->ui.buttonOk->setText("Create");
    // The suffix travels on the dialog, so the accept slot knows which kind of file was asked for.
    dialog->setProperty("createNewFileSuffix", suffix);
    dialog->Open();
}

void OrvaniteStorage::OnCreateNewFileRequestContinue()
{
    TravikStorageInfoDialog* dialog = state.infoDialog;
    if (!dialog || !state.currentFolder)
        return;
    const QString suffix = dialog->property("createNewFileSuffix").toString();
    if (suffix.isEmpty())
        return;
    // Adds the suffix if the user left it out; an empty result means the reason is already shown
    // in the dialog.
    const QString name = ValidateInfoDialogFilename(true, suffix);
    if (name.isEmpty())
        return;
    const OrvaniteStorageItem item = CurrentDirectory().GenerateChildFileItem(name);
    if (item.IsNull())
    {
        LogError(logPrefix + "Failed to create OrvaniteStorageItem from current folder with " + QS3::escapeControls(name));
        return;
    }
    // Materials and particle systems are named by the sanitized full reference, scripts mention
    // only the file name, and the other templates use neither.
    const QByteArray content = Template(suffix, AssetAPI::SanitateAssetRef(item.absoluteRef), name);
    // No template for this suffix: the dialog stays open with the message and nothing is uploaded.
    if (content.isEmpty())
    {
        dialog->ui.labelError->setText("Failed to create default file content for file type " + suffix);
        LogError(logPrefix +
                 QString("Cannot create file %1. No default file content could be created for file type %2").arg(name, suffix));
        return;
    }
    // Closed only after every check has passed. Item and content are local values and do not need
    // the dialog any more.
    CloseInfoDialog();
    UploadData(item, content);
}

// Clipboard and copies

void OrvaniteStorage::OnCopyAssetReferenceRequest(OrvaniteStorageItemWidget* item)
{
    QClipboard* clipboard = QApplication::clipboard();
    // Folders have no reference to copy, so the clipboard keeps what it held.
    if (!item || item->IsDirectory() || !clipboard)
        return;
    clipboard->setText(RelativeRefForKey(item->Key()), QClipboard::Clipboard);
}

void OrvaniteStorage::OnCopyUrlRequest(OrvaniteStorageItemWidget* item)
{
    QClipboard* clipboard = QApplication::clipboard();
    if (!item || item->IsDirectory() || !clipboard)
        return;
    clipboard->setText(UrlForItem(item->Key()), QClipboard::Clipboard);
}

void OrvaniteStorage::OnCreateCopyRequest(OrvaniteStorageItemWidget* item)
{
    if (!s3Client || !item || item->IsDirectory())
        return;
    // Taken now: a listing while the question is open may delete the node.
    const QString key = item->Key();
    const QString name = item->name;
    const QString suffix = item->suffix;
    const QString completeSuffix = item->completeSuffix;

    // For "rock.tar.gz" with the complete suffix "tar.gz" the candidates are "rock-copy.tar.gz",
    // "rock-copy1.tar.gz" and so on up to 100. If all are taken, or the name has no dot, the old
    // name is suggested and the check below refuses it while that file exists.
    QString suggestion = name;
    if (name.contains('.'))
    {
        const QString base = name.section('.', 0, 0);
        for (int i = 0; i <= 100; ++i)
        {
            const QString candidate =
                QString("%1-copy%2.%3").arg(base, i == 0 ? QString() : QString::number(i), completeSuffix);
            if (!GetFileByName(state.currentFolder, candidate))
            {
                suggestion = candidate;
                break;
            }
        }
    }

    QPixmap transparent(16, 16);
    transparent.fill(Qt::transparent);
    QString last;
    // Asks again after each refused name, until a copy is tried or the user cancels or leaves the
    // field empty.
    for (;;)
    {
        QInputDialog input;
        input.setWindowTitle(" ");
        input.setWindowIcon(QIcon(transparent));
        input.setInputMode(QInputDialog::TextInput);
        input.setLabelText("Creating Copy of " + name);
        // After a refusal the field shows the user's own entry again, not the suggestion.
        input.setTextValue(last.isEmpty() ? suggestion : last);
        input.setOkButtonText("Create");
        input.setCancelButtonText("Cancel");
        input.setModal(true);
        if (notifications)
            notifications->DimForeground();
        // exec() runs its own event loop, so listings, sign-outs and a close of the storage can
        // happen inside this call. What is used afterwards must be a local copy or be tested
        // again.
        const int answer = input.exec();
        if (notifications)
            notifications->ClearForeground();
        const QString entry = input.textValue().trimmed();
        if (answer != QDialog::Accepted || entry.isEmpty())
            return;
        last = entry;
        // The storage may have been closed while the question was open.
        if (!s3Client)
            return;

        // Filled by the first check that fails: characters, then suffix, then an existing file.
        // While it is empty the name is accepted.
        QString refusal;
        static const QRegularExpression valid("^[\\.a-z0-9-_]+$", QRegularExpression::CaseInsensitiveOption);
        if (!valid.match(entry).hasMatch())
        {
            static const QRegularExpression leading("^[\\.a-z0-9-_]*", QRegularExpression::CaseInsensitiveOption);
            // The length of the longest valid start is the index of the first bad character: "my
            // file.txt" gives 2, the space.
            const int index = leading.match(entry).capturedLength();
            refusal = index < entry.size()
                          ? QString("The filename has an invalid character %1 at index %2").arg(entry.at(index)).arg(index)
                          : QString("The filename has invalid characters for a URL, use [A-Z] [a-z] [0-9] -_.");
        }
        else if (QFileInfo(entry).suffix() != suffix)
            refusal = QString("You can't change the file suffix from .%1 to .%2 when creating a copy")
                          .arg(suffix, QFileInfo(entry).suffix());
        else if (GetFileByName(state.currentFolder, entry))
            refusal = QString("File with name '%1' already exists").arg(entry);
        if (!refusal.isEmpty())
        {
            if (notifications)
                notifications->ExecSplashDialog(TravikNotifications::PlainText(refusal), ":/images/icon-exit.png",
                                                QMessageBox::Ok);
            else
                LogWarning(logPrefix + refusal);
            // Back to the question, with the refused entry kept in "last".
            continue;
        }

        // The copy lands beside its source: "world/tree.png" with the entry "oak.png" gives
        // "world/oak.png". A key without a folder gives just the entry.
        QString destination = key.startsWith('/') ? key.mid(1) : key;
        const int slash = destination.lastIndexOf('/');
        destination = (slash < 0 ? QString() : destination.left(slash + 1)) + entry;
        // Only a copy that could not be started is reported here; one that fails later is reported
        // by OnCopyOperationCompleted.
        if (!CreateFileCopy(key, destination, true, QS3::CannedAcl(2)))
            ShowMarkupSplash("Storage copy operation failed", ":/images/icon-exit.png");
        return;
    }
}

// Returns the running response, or null when nothing was started. The source must be found in the
// storage and the destination must not be, so a file known there is not overwritten.
QS3CopyObjectResponse* OrvaniteStorage::CreateFileCopy(const QString& sourceKey, const QString& destinationKey,
                                                       bool refreshCurrentFolderWhenDone, QS3::CannedAcl acl)
{
    if (!s3Client)
        return nullptr;
    if (!GetFile(sourceKey))
    {
        LogError(logPrefix +
                 QString("Cannot perform copy operation. Source file %1 does not exist in storage.").arg(QS3::escapeControls(sourceKey)));
        return nullptr;
    }
    if (GetFile(destinationKey))
    {
        LogError(logPrefix + QString("Cannot perform copy operation. Destination file %1 already exists in storage.")
                                 .arg(QS3::escapeControls(destinationKey)));
        return nullptr;
    }
    QS3CopyObjectResponse* response = s3Client->copy(sourceKey, destinationKey, acl);
    if (!response)
        return nullptr;
    // The wish to refresh travels on the response, so one slot can serve every copy, with or
    // without a refresh.
    response->setProperty("refreshCurrentFolder", refreshCurrentFolderWhenDone);
    connect(response, &QS3CopyObjectResponse::finished, this, &OrvaniteStorage::OnCopyOperationCompleted);
    return response;
}

void OrvaniteStorage::OnCopyOperationCompleted(QS3CopyObjectResponse* response)
{
    if (!response)
        return;
    if (!response->success())
    {
        LogError(logPrefix + "Storage copy operation failed: " + QS3::escapeControls(response->destinationKey()) + " " +
                 response->error().toString());
        ShowMarkupSplash("Storage copy operation failed", ":/images/icon-exit.png");
        // After a failure the folder is not listed again.
        return;
    }
    const QVariant refresh = response->property("refreshCurrentFolder");
    // A response without the property gives an invalid QVariant, which counts as no refresh.
    if (refresh.type() == QVariant::Bool && refresh.toBool())
        RefreshCurrentFolderContent();
}
