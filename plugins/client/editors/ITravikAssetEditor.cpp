/*
 * Hosts one resource in a dialog window, from fetch to close. Start asks for the bytes by storage
 * key or, without a key, by asset reference, and either successful route ends in
 * ResourceDownloaded. A save runs from OnSavePressed through ResourceData to the SaveRequest
 * signal; the uploading side reports back through FollowSave or EndSaving, with saving_ marking
 * the time between. touched_ and the save action's "saveEnabled" property together decide the star
 * in the title and whether closing asks first. Closing can take several rounds through TryClose,
 * steered by closeRequested_, discardRequested_ and closeAfterSave_.
 */
#include "ITravikAssetEditor.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OrvaniteAsset.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageItemWidget.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "TravikNotifications.h"
#include "UiAPI.h"
#include "UiMainWindow.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>

const QString ITravikAssetEditor::cConfigFile = "travik-asset-editors";
const QString ITravikAssetEditor::cGeometrySection = "geometry-cache";
const QString ITravikAssetEditor::cDefaultEditorName = "Resource Editor";

namespace
{
// Gives null when there is no framework or no Ui yet; the editor is then a window without a
// parent. With a main window as parent, Qt deletes the editor together with it.
QWidget* MainWindowOf(Framework* framework)
{
    return framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
}

// Qt::Dialog makes the widget a window of its own although it has a parent; without a window flag
// it would be drawn inside the main window.
const Qt::WindowFlags cEditorFlags =
    Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;
}

ITravikAssetEditor::ITravikAssetEditor(Framework* framework, OrvaniteStorageItemWidget* item,
                                       const QString& editorName, const QString& resourceDescription)
    : QWidget(MainWindowOf(framework), cEditorFlags), framework_(framework), editorName_(editorName)
{
    // The item is read here and not kept. Its key is what makes Start use the S3 client and what
    // lets SetSaveEnabled turn saving on.
    if (item)
    {
        storage_ = item->storage;
        notifications_ = storage_ ? storage_->Notifications() : nullptr;
        fileName_ = item->name;
        suffix_ = item->suffix;
        completeSuffix_ = item->completeSuffix;
        storageKey_ = item->Key();
    }
    InitUi(resourceDescription);
}

ITravikAssetEditor::ITravikAssetEditor(Framework* framework, OrvaniteStorage* storage,
                                       TravikNotifications* notifications, OrvaniteAsset* asset,
                                       const QString& editorName, const QString& resourceDescription)
    : QWidget(MainWindowOf(framework), cEditorFlags),
      framework_(framework),
      storage_(storage),
      notifications_(notifications),
      editorName_(editorName)
{
    if (asset)
    {
        fileName_ = asset->fileName;
        // For "tree.txml.bak" the suffix is "bak" and the complete suffix "txml.bak".
        const QFileInfo info(fileName_);
        suffix_ = info.suffix();
        completeSuffix_ = info.completeSuffix();
        assetRef_ = asset->assetRef;
    }
    InitUi(resourceDescription);
    // Must follow InitUi, which creates the action and sets "saveEnabled" to true. Called earlier,
    // this would return at the null action and the editor would count as saveable.
    SetSaveEnabled(false);
}

ITravikAssetEditor::~ITravikAssetEditor()
{
    // The pointer is a QPointer, so it reads null once the box has been destroyed, and the delete
    // below then does nothing.
    if (unsavedDialog_)
        unsavedDialog_->close();
    delete unsavedDialog_.data();
}

void ITravikAssetEditor::InitUi(const QString& resourceDescription)
{
    ui_.setupUi(this);
    // The form's own window title is the fallback name, so it has to be read before WriteTitle
    // replaces it.
    if (editorName_.isEmpty())
        editorName_ = windowTitle().isEmpty() ? cDefaultEditorName : windowTitle();
    WriteTitle(false);

    QMenu* file = FileMenu();
    saveAction_ = file->addAction(QIcon(":/images/icon-check.png"), "Save Changes");
    saveAction_->setShortcut(QKeySequence("Ctrl+S"));
    saveAction_->setShortcutContext(Qt::WindowShortcut);
    // The action starts disabled while its property says true: saving is allowed in principle, but
    // there is nothing to save until the bytes arrive. OnResourceFetched enables the action if the
    // property is still true by then, so a subclass can forbid saving beforehand.
    saveAction_->setEnabled(false);
    saveAction_->setProperty("saveEnabled", true);
    closeAction_ = file->addAction(QIcon(":/images/icon-cross.png"), "Close");
    // Queued, so that saving or closing starts from the event loop after the action has finished
    // delivering its signal.
    connect(saveAction_, SIGNAL(triggered()), this, SLOT(OnSavePressed()), Qt::QueuedConnection);
    connect(closeAction_, SIGNAL(triggered()), this, SLOT(close()), Qt::QueuedConnection);

    SetResourceDescription(resourceDescription);
    SetMessage("No resource received for editing");
}

void ITravikAssetEditor::WriteTitle(bool unsavedMark)
{
    // A file "a.js" in "Resource Editor" gives "a.js - Resource Editor", and "a.js* - Resource
    // Editor" with the mark.
    setWindowTitle(fileName_ + (unsavedMark ? "* - " : " - ") + editorName_);
}

// Messages

void ITravikAssetEditor::ShowLine(const QString& text, bool error)
{
    // The text is remembered so that OnSavePressed can keep it and OnResourceSaveFinished can put
    // it back after the progress messages have overwritten the line.
    message_ = text;
    messageIsError_ = error;
    if (text.isEmpty())
    {
        ui_.labelMessage->clear();
        MessageLineCleared();
        return;
    }
    // Keys, file names and server texts reach the line: never as markup.
    ui_.labelMessage->setText(QString(error ? "<span style='color: rgb(255,61,61);'>" : "<span style='color: white;'>") +
                              text.toHtmlEscaped() + "</span>");
}

void ITravikAssetEditor::SetMessage(QString msg)
{
    ShowLine(msg, false);
}

void ITravikAssetEditor::SetError(QString msg)
{
    // With saving_ cleared, a Finished signal that still arrives from the batch is ignored by
    // OnResourceSaveFinished, so it cannot replace the error with a success.
    saving_ = false;
    ShowLine(msg, true);
}

void ITravikAssetEditor::SetMessageMarkup(const QString& html)
{
    message_ = html;
    messageIsError_ = false;
    ui_.labelMessage->setText("<span style='color: white;'>" + html + "</span>");
}

void ITravikAssetEditor::ClearMessage()
{
    ShowLine(QString(), false);
}

void ITravikAssetEditor::UpdateTimestamp()
{
    ui_.labelTimestamp->setText("Saved at " + QTime::currentTime().toString("hh:mm:ss"));
}

void ITravikAssetEditor::ShowError(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    // A message box guesses the format by default and would render text that looks like HTML as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// State

void ITravikAssetEditor::Show()
{
    show();
}

void ITravikAssetEditor::Hide()
{
    hide();
}

bool ITravikAssetEditor::CanSave() const
{
    // Reads the property and not isEnabled(), because the action is also disabled while the
    // resource is still loading.
    return saveAction_ && saveAction_->property("saveEnabled").toBool();
}

bool ITravikAssetEditor::HasUnsavedChanges() const
{
    return touched_ && CanSave();
}

OrvaniteStorage* ITravikAssetEditor::Storage() const
{
    return storage_.data();
}

QString ITravikAssetEditor::AssetRef() const
{
    // The URL is built from the key on each call while the storage lives. Once the storage is
    // gone, a cloud file's editor falls through to assetRef_, which its constructor leaves empty.
    if (storage_ && !storageKey_.isEmpty())
        return storage_->UrlForItem(storageKey_);
    return assetRef_;
}

void ITravikAssetEditor::SetSaveEnabled(bool enabled)
{
    if (!saveAction_)
        return;
    // A save needs a key to write to, so a request to enable without one (blank counts as none) is
    // turned into disabling.
    if (enabled && storageKey_.trimmed().isEmpty())
    {
        LogWarning("ITravikAssetEditor: Cannot enable saving, storage information is missing.");
        enabled = false;
    }
    saveAction_->setEnabled(enabled);
    saveAction_->setProperty("saveEnabled", enabled);
    // Edits made while saving was off are already recorded in touched_, so enabling it later
    // brings the mark out here.
    WriteTitle(enabled && touched_);
}

void ITravikAssetEditor::SetResourceDescription(const QString& text)
{
    if (ui_.labelFileType)
        ui_.labelFileType->setText(text.trimmed());
}

// Does its work on the first edit after a load or save and returns at once on later ones. The edit
// is recorded even when saving is off; just the mark is held back.
void ITravikAssetEditor::Touched()
{
    if (touched_)
        return;
    touched_ = true;
    if (CanSave())
        WriteTitle(true);
}

// Menus

QMenuBar* ITravikAssetEditor::MenuBar()
{
    if (!menuBar_)
    {
        menuBar_ = new QMenuBar(this);
        menuBar_->setFixedHeight(21);
        ui_.verticalLayout->insertWidget(0, menuBar_);
    }
    return menuBar_;
}

// Takes the member pointer by reference so that the menu is created on first use and reused
// afterwards. Menus stand in the order of their first request; InitUi asks for File, so that one
// comes first.
QMenu* ITravikAssetEditor::Menu(QMenu*& menu, const QString& title)
{
    if (!menu)
    {
        // MenuBar() creates menuBar_ if needed, so this call has to come before menuBar_ is used
        // directly below.
        menu = MenuBar()->addMenu(title);
        // 21 px high, or as high as the font's menu titles need: a bar
        // lower than its titles shows them only behind its overflow button.
        menuBar_->setFixedHeight(qMax(21, menuBar_->sizeHint().height()));
    }
    return menu;
}

QMenu* ITravikAssetEditor::FileMenu()
{
    return Menu(fileMenu_, "File");
}

QMenu* ITravikAssetEditor::ToolsMenu()
{
    return Menu(toolsMenu_, "Tools");
}

QMenu* ITravikAssetEditor::SettingsMenu()
{
    return Menu(settingsMenu_, "Settings");
}

// Fetching

void ITravikAssetEditor::Start(QS3Client* client)
{
    // A key decides the route: with one, the S3 client is required and a null client is an error;
    // the asset system is not tried as a fallback.
    if (!storageKey_.isEmpty())
    {
        QS3GetObjectResponse* response = client ? client->get(storageKey_) : nullptr;
        if (!response)
        {
            SetError("Failed to request resource data from storage with " + storageKey_);
            return;
        }
        SetMessage("Downloading resource...");
        connect(response, SIGNAL(finished(QS3GetObjectResponse*)), this, SLOT(OnResourceFetched(QS3GetObjectResponse*)));
        connect(response, SIGNAL(downloadProgress(QS3GetObjectResponse*, qint64, qint64)), this,
                SLOT(OnResourceFetchProgress(QS3GetObjectResponse*, qint64, qint64)));
        return;
    }
    const QString ref = AssetRef();
    if (ref.isEmpty() || !framework_ || !framework_->Asset())
    {
        SetError("Failed to request resource data");
        return;
    }
    // An asset that is already loaded is handed over at once, within this call, so
    // ResourceDownloaded can run before Start returns.
    if (AssetPtr existing = framework_->Asset()->FindAsset(ref))
    {
        OnResourceFetched(existing);
        return;
    }
    AssetTransferPtr transfer = framework_->Asset()->RequestAsset(ref, QString(), false);
    if (transfer)
    {
        SetMessage("Downloading resource...");
        connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(OnResourceFetched(AssetPtr)));
    }
}

int ITravikAssetEditor::Percent(qint64 done, qint64 total)
{
    // Transfers of unknown size report no usable total; -1 makes the callers leave the line alone.
    // Otherwise 50 of 200 gives 25, 199 of 200 is cut to 99, and 300 of 200 is held at 100.
    if (done < 0 || total < 1)
        return -1;
    const int percent = int(double(done) / double(total) * 100.0);
    return qBound(0, percent, 100);
}

void ITravikAssetEditor::OnResourceFetchProgress(QS3GetObjectResponse*, qint64 received, qint64 total)
{
    const int percent = Percent(received, total);
    if (percent >= 0)
        SetMessage(QString("Downloading resource... %1%").arg(percent));
}

void ITravikAssetEditor::OnResourceFetched(QS3GetObjectResponse* response)
{
    if (!framework_)
    {
        ShowError("Operational Error", "Travik plugin not set before editor usage, cannot continue!");
        return;
    }
    if (!response || !response->success())
    {
        ShowError("Loading Failed", "Failed to request resource for editing");
        return;
    }
    // The progress text is cleared before the bytes go out, so a message the subclass sets in
    // ResourceDownloaded stays visible.
    ClearMessage();
    if (CanSave())
        saveAction_->setEnabled(true);
    ResourceDownloaded(response->data());
}

void ITravikAssetEditor::OnResourceFetched(AssetPtr asset)
{
    if (!framework_)
    {
        ShowError("Operational Error", "Travik plugin not set before editor usage, cannot continue!");
        return;
    }
    if (!asset)
    {
        ShowError("Loading Failed", "Failed to request resource for editing");
        return;
    }
    QByteArray data;
    // The file on disk is preferred; the asset's raw data serves when there is no disk source, it
    // cannot be opened or it is empty. A resource that is empty both ways counts as a failed load.
    if (!asset->DiskSource().isEmpty())
    {
        QFile file(asset->DiskSource());
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
    }
    if (data.isEmpty())
        data = asset->RawData(QString());
    if (data.isEmpty())
    {
        ShowError("Loading Failed", "Failed to open resource for editing");
        return;
    }
    ClearMessage();
    if (CanSave())
        SetSaveEnabled(true);
    ResourceDownloaded(data);
}

// Saving

void ITravikAssetEditor::OnSavePressed()
{
    if (saving_)
    {
        if (notifications_)
            notifications_->ShowSplashDialog("Already saving, please wait for the current operation to complete.",
                                             ":/images/icon-update.png", QMessageBox::Ok, QMessageBox::Ok, this, true);
        return;
    }
    // Serialised before any state changes, so a refusal leaves the title, the message and touched_
    // as they were.
    const SerializationResult result = ResourceData();
    if (!result.ok)
        return;
    saving_ = true;
    // Cleared at the start of the save and not at its end, so that edits made during the upload
    // count as new unsaved changes. All state is set before the signal because a directly
    // connected receiver may call EndSaving before emit returns.
    touched_ = false;
    messageBeforeSave_ = message_;
    messageBeforeSaveIsError_ = messageIsError_;
    WriteTitle(false);
    emit SaveRequest(this, result.data);
}

// touched_ is reset first because Touched() returns early when it is already set, and the title
// mark would then not be rewritten. SetError has already ended the saving state.
void ITravikAssetEditor::EndSaving(const QString& error)
{
    SetError(error);
    // The edits were not saved: the mark comes back, and the window stays.
    touched_ = false;
    Touched();
    if (closeAfterSave_)
        emit CloseCanceled(this);
}

void ITravikAssetEditor::FollowSave(OrvaniteStorageOperationMonitor* batch)
{
    if (!batch)
        return;
    // The unique connection makes a second call with the same batch harmless: each signal still
    // reaches its slot once.
    connect(batch, &OrvaniteStorageOperationMonitor::Finished, this, &ITravikAssetEditor::OnResourceSaveFinished,
            Qt::UniqueConnection);
    connect(batch,
            QOverload<QS3PutObjectResponse*, qint64, qint64, OrvaniteStorageOperationMonitor*>::of(
                &OrvaniteStorageOperationMonitor::Progress),
            this, &ITravikAssetEditor::OnResourceSaveProgress, Qt::UniqueConnection);
}

void ITravikAssetEditor::OnResourceSaveProgress(QS3PutObjectResponse*, qint64 completed, qint64 total,
                                                OrvaniteStorageOperationMonitor*)
{
    const int percent = Percent(completed, total);
    if (percent >= 0)
        SetMessage(QString("Uploading resource... %1%").arg(percent));
}

void ITravikAssetEditor::OnResourceSaveFinished(OrvaniteStorageOperationMonitor* monitor)
{
    if (!saving_)
        return;
    if (!monitor || monitor->failedOperations > 0)
    {
        // Never shown as saved: the error stays, so do the edits and the window.
        EndSaving("Failed to upload resource to storage");
        return;
    }
    // Restores the line from before the upload with its colour. If the save came from the closing
    // dialog, close() runs TryClose again; edits made during the upload have set touched_ anew and
    // bring the question back.
    saving_ = false;
    ShowLine(messageBeforeSave_, messageBeforeSaveIsError_);
    UpdateTimestamp();
    if (closeAfterSave_)
        close();
}

// Closing

void ITravikAssetEditor::OnUnsavedDialogButtonPressed(QAbstractButton* button)
{
    // Relies on sender(), so this works only when invoked by the box's signal; a direct call finds
    // no box and returns.
    auto* box = qobject_cast<QMessageBox*>(sender());
    if (!box || !button)
        return;
    switch (box->buttonRole(button))
    {
    case QMessageBox::DestructiveRole:
        // Set before close() so that TryClose skips the question and goes on to the revert.
        discardRequested_ = true;
        close();
        break;
    case QMessageBox::AcceptRole:
        closeAfterSave_ = true;
        OnSavePressed();
        break;
    default:
        emit CloseCanceled(this);
        break;
    }
}

// Used when edits are discarded: requests the scene's copy of the asset again, passing true where
// Start passes false as the last argument. One file can be known under several references, so they
// are tried in order, and the first one that is loaded is requested. If none is loaded, nothing
// happens.
void ITravikAssetEditor::RevertSceneAsset()
{
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    if (!assets)
        return;
    QStringList candidates;
    if (!storageKey_.isEmpty())
    {
        if (storage_)
        {
            const QString url = storage_->UrlForItem(storageKey_);
            candidates << url << OrvaniteAsset::S3RegionVariationURL(url)
                       << assets->ResolveAssetRef("", storage_->RelativeRefForKey(storageKey_));
        }
    }
    else
        candidates << AssetRef();
    for (const QString& ref : candidates)
    {
        if (ref.isEmpty())
            continue;
        if (AssetPtr asset = assets->FindAsset(ref))
        {
            assets->RequestAsset(asset->Name(), asset->Type(), true);
            break;
        }
    }
}

// The result reads the other way round from the name: true means the window must stay open for
// now, false that it may close.
bool ITravikAssetEditor::TryClose()
{
    AboutToClose();
    // A close was already announced through CloseRequest, so this later attempt goes through
    // without asking or announcing again.
    if (closeRequested_)
        return false;
    if (HasUnsavedChanges())
    {
        if (framework_ && !discardRequested_)
        {
            // The question is already open, for instance after a second click on the close button:
            // bring it forward instead of stacking another.
            if (unsavedDialog_)
            {
                unsavedDialog_->setFocus(Qt::ActiveWindowFocusReason);
                unsavedDialog_->raise();
                unsavedDialog_->activateWindow();
                return true;
            }
            const QString text = "There are unsaved changes for <b>" + fileName_.toHtmlEscaped() + "</b>";
            QMessageBox* box = nullptr;
            if (notifications_)
                box = notifications_->ShowSplashDialog(text, ":/images/icon-update.png", QMessageBox::NoButton,
                                                       QMessageBox::NoButton, this, false);
            else
            {
                box = new QMessageBox(QMessageBox::NoIcon, " ", text, QMessageBox::NoButton, this);
                box->setAttribute(Qt::WA_DeleteOnClose);
            }
            // The text holds a bold tag, so it must be shown as rich text; the file name in it was
            // escaped above for that reason.
            box->setTextFormat(Qt::RichText);
            unsavedDialog_ = box;
            box->setWindowTitle(fileName_ + " - " + editorName_);
            // Clears whatever buttons the box came with, so that the three added below are the
            // full choice. Their roles are what OnUnsavedDialogButtonPressed switches on, so a
            // changed role changes the outcome.
            for (QAbstractButton* b : box->buttons())
                box->removeButton(b);
            const QSize iconSize(16, 16);
            QPushButton* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
            cancel->setIcon(QIcon(":/images/icon-cross.png"));
            cancel->setIconSize(iconSize);
            cancel->setAutoDefault(true);
            cancel->setDefault(true);
            QPushButton* discard = box->addButton("Close without saving", QMessageBox::DestructiveRole);
            discard->setIcon(QIcon(":/images/icon-cross.png"));
            discard->setIconSize(iconSize);
            discard->setMinimumWidth(175);
            QPushButton* save = box->addButton("Save and close", QMessageBox::AcceptRole);
            save->setIcon(QIcon(":/images/icon-check.png"));
            save->setIconSize(iconSize);
            save->setMinimumWidth(140);
            connect(box, SIGNAL(buttonClicked(QAbstractButton*)), this, SLOT(OnUnsavedDialogButtonPressed(QAbstractButton*)));
            // Shown without blocking: this close attempt is refused now, and the answer arrives
            // later through the slot, which may start a new attempt.
            box->show();
            box->setFocus(Qt::ActiveWindowFocusReason);
            box->activateWindow();
            TravikNotifications::CenterToWindow(this, box);
            return true;
        }
        RevertSceneAsset();
    }
    closeRequested_ = true;
    emit CloseRequest(this);
    // An editor that can save or has a storage key stays open here and leaves the rest to the
    // receiver of CloseRequest; the next close() passes at the closeRequested_ check. A read-only
    // editor without a key closes right away.
    return CanSave() || !storageKey_.isEmpty();
}

void ITravikAssetEditor::closeEvent(QCloseEvent* e)
{
    if (TryClose())
    {
        e->ignore();
        return;
    }
    e->accept();
    if (storeGeometryOnClose_ && !geometryKey_.isEmpty())
        StoreGeometryToConfig(geometryKey_);
}

// Geometry

bool ITravikAssetEditor::RestoreGeometryFromConfig(const QString& key, bool storeOnClose)
{
    if (key.isEmpty())
        return false;
    // Remembered before the lookup, so that a window with no stored geometry yet still writes one
    // when it closes.
    geometryKey_ = key;
    storeGeometryOnClose_ = storeOnClose;
    ConfigAPI* config = framework_ ? framework_->Config() : nullptr;
    if (!config || !config->HasKey(cConfigFile, cGeometrySection, key))
        return false;
    QRect rect = config->Read(cConfigFile, cGeometrySection, key, QRect()).toRect();
    // Rejects an empty rectangle: the default QRect() has left 0 and right -1.
    if (rect.left() > rect.right() || rect.top() > rect.bottom())
        return false;
    TravikNotifications::EnsureGeometryWithinDesktop(rect);
    setGeometry(rect);
    geometryRestored_ = true;
    if (config->HasKey(cConfigFile, cGeometrySection, key + "-maximized"))
        maximizeOnShow_ = config->Read(cConfigFile, cGeometrySection, key + "-maximized", false).toBool();
    return true;
}

void ITravikAssetEditor::StoreGeometryToConfig(const QString& key)
{
    ConfigAPI* config = framework_ ? framework_->Config() : nullptr;
    if (key.isEmpty() || !config)
        return;
    // Read before showNormal(), after which isMaximized() would no longer tell how the user left
    // the window.
    const bool maximized = isMaximized();
    if (maximized)
        showNormal();
    config->Write(cConfigFile, cGeometrySection, key, maximized ? normalGeometry() : geometry());
    config->Write(cConfigFile, cGeometrySection, key + "-maximized", maximized);
}

void ITravikAssetEditor::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (framework_ && !geometryRestored_ && notifications_)
        notifications_->CenterToMainWindow(this);
    if (maximizeOnShow_)
    {
        // Cleared first, so that a show event caused by showMaximized() does not come back here,
        // and a later show keeps the size the user chose.
        maximizeOnShow_ = false;
        showMaximized();
    }
}

// The storage's view of its editors

OrvaniteStorageEditorAccess ITravikAssetEditor::StorageAccess()
{
    // The functions capture nothing and get the editor with each call, so one table serves all
    // editors and holds no pointer that could outlive one.
    OrvaniteStorageEditorAccess access;
    access.window = [](ITravikAssetEditor* e) { return static_cast<QWidget*>(e); };
    access.hasUnsavedChanges = [](ITravikAssetEditor* e) { return e->HasUnsavedChanges(); };
    access.storageKey = [](ITravikAssetEditor* e) { return e->StorageKey(); };
    access.start = [](ITravikAssetEditor* e, QS3Client* client) { e->Start(client); };
    access.show = [](ITravikAssetEditor* e) { e->Show(); };
    access.setError = [](ITravikAssetEditor* e, const QString& text) { e->SetError(text); };
    access.clearMessage = [](ITravikAssetEditor* e) { e->ClearMessage(); };
    access.endSaving = [](ITravikAssetEditor* e, const QString& text) { e->EndSaving(text); };
    access.followSave = [](ITravikAssetEditor* e, OrvaniteStorageOperationMonitor* batch) { e->FollowSave(batch); };
    return access;
}
