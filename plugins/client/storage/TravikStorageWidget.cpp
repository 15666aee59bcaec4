/*
 * Shows the storage list and its search field in a panel inside the graphics scene and turns what
 * the user does there into request signals; the panel itself neither transfers nor deletes files.
 * Mouse positions from the view are mapped through the panel into the list to find the row they
 * hit. The pin and preview options are read from the config at construction and written back on
 * each change. The progress row is hidden by a single-shot timer that new progress can stop. The
 * menu and the drag tooltip are separate windows without a parent, which the panel deletes itself.
 */
#include "TravikStorageWidget.h"

#include "OrvaniteConstants.h"
#include "OrvaniteStorage.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageSearchWidget.h"
#include "StorageItemDragAndDropState.h"

#include "Framework.h"
#include "InputAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QTimer>

const ConfigData TravikStorageWidget::PinnedSetting("travik-storage", "storage", "pinned", QVariant(), false);
const ConfigData TravikStorageWidget::PreviewOnHoverSetting("travik-storage", "storage", "preview-on-hover", QVariant(),
                                                            true);

TravikStorageWidget::TravikStorageWidget(Framework* framework, OrvaniteStorage* storage_, const QString& hostUrl_)
    : TravikSceneWidget(framework ? framework : Framework::instance, true),
      storage(storage_),
      hostUrl(hostUrl_),
      listWidget(nullptr),
      searchWidget(nullptr),
      progressTimer(new QTimer(this)),
      progressHoldMsec(3000),
      dropState(new StorageItemDragAndDropState(Fw(), storage_, storage_ ? storage_->Notifications() : nullptr))
{
    // Hands ownership to the panel, so the drop state is deleted with the panel's other children.
    dropState->setParent(this);
    ui.setupUi(contentWidget_);
    listWidget = new TravikStorageListWidget(ui.frameStorage, Fw(), this);
    searchWidget = new TravikStorageSearchWidget(ui.frameStorage, this);
    // Index 0 stays with the item from the form; the search field goes below it and the list below
    // the field.
    ui.verticalLayoutStorage->insertWidget(1, searchWidget);
    ui.verticalLayoutStorage->insertWidget(2, listWidget);

    ui.progress->hide();
    ui.labelProgressTitle->hide();
    progressTimer->setSingleShot(true);

    connect(progressTimer, &QTimer::timeout, this, &TravikStorageWidget::HideProgress);
    connect(listWidget, &QListWidget::itemClicked, this, &TravikStorageWidget::OnItemClicked);
    connect(listWidget, &QListWidget::itemDoubleClicked, this, &TravikStorageWidget::OnItemDoubleClicked);
    connect(listWidget, &TravikStorageListWidget::DownloadRequest, this, &TravikStorageWidget::OnDownloadClicked);
    connect(listWidget, &TravikStorageListWidget::DownloadAsZipRequest, this,
            &TravikStorageWidget::OnDownloadAsZipClicked);
    connect(listWidget, &TravikStorageListWidget::CreateFolderRequest, this, &TravikStorageWidget::CreateFolderRequest);
    connect(listWidget, &TravikStorageListWidget::UploadFilesRequest, this, &TravikStorageWidget::UploadFilesRequest);
    connect(ui.buttonMenu, &QPushButton::clicked, this, &TravikStorageWidget::OnShowMenu, Qt::QueuedConnection);
    if (Fw() && Fw()->Input())
        connect(Fw()->Input()->TopLevelInputContext(), &InputContext::MouseRightPressed, this,
                &TravikStorageWidget::OnMouseRightPressed, Qt::UniqueConnection);
    connect(searchWidget, &TravikStorageSearchWidget::SearchLineEdited, this, &TravikStorageWidget::OnSearchLineEdited);
    if (Fw() && Fw()->Ui() && Fw()->Ui()->GraphicsView())
    {
        UiGraphicsView* view = Fw()->Ui()->GraphicsView();
        connect(view, &UiGraphicsView::DragEnterEvent, this, &TravikStorageWidget::OnHandleDragEnterEvent);
        connect(view, &UiGraphicsView::DragLeaveEvent, this, &TravikStorageWidget::OnHandleDragLeaveEvent);
        connect(view, &UiGraphicsView::DragMoveEvent, this, &TravikStorageWidget::OnHandleDragMoveEvent);
        connect(view, &UiGraphicsView::DropEvent, this, &TravikStorageWidget::OnHandleDropEvent);
    }

    ConfigAPI* config = Config();
    // Without a config API the built-in defaults apply and the setters skip their write, so the
    // panel works but remembers nothing.
    SetPinned(config ? config->DeclareSetting(PinnedSetting).toBool() : PinnedSetting.defaultValue.toBool());
    connect(ui.pinStorage, &QCheckBox::toggled, this, &TravikStorageWidget::SetPinned);
    SetPreviewFileOnMouse(config ? config->DeclareSetting(PreviewOnHoverSetting).toBool()
                                 : PreviewOnHoverSetting.defaultValue.toBool());
}

TravikStorageWidget::~TravikStorageWidget()
{
    // Cleared first, so methods called while the panel is torn down take their path without a
    // storage.
    storage = nullptr;
    if (progressTimer->isActive())
        progressTimer->stop();
    // The content widget deletes the list and the search field, after this
    // panel is gone: the list must not reach it then.
    if (listWidget)
        listWidget->ForgetStorageWidget();
    // Only the pointers are dropped here. The methods that use them test for null and then return
    // empty results.
    listWidget = nullptr;
    searchWidget = nullptr;
    // Neither window has a parent, so nothing else would delete them. If one is already gone the
    // pointer is null and the delete does nothing.
    delete tooltip.data();
    delete panelMenu.data();
}

ConfigAPI* TravikStorageWidget::Config() const
{
    return Fw() ? Fw()->Config() : nullptr;
}

// Settings

void TravikStorageWidget::SetPinned(bool pinned)
{
    // Serves both the check box and calls from code. When the box itself was toggled it already
    // holds the value and this step is skipped.
    if (ui.pinStorage->isChecked() != pinned)
    {
        // Blocked because setChecked would emit toggled and enter this method a second time. The
        // earlier blocking state is put back instead of simply unblocking.
        const bool blocked = ui.pinStorage->blockSignals(true);
        ui.pinStorage->setChecked(pinned);
        ui.pinStorage->blockSignals(blocked);
    }
    ui.pinStorage->setToolTip(pinned ? "Uncheck to enable automatic hiding " : "Check to disable automatic hiding ");
    if (ConfigAPI* config = Config())
        config->Write(PinnedSetting, ui.pinStorage->isChecked());
}

bool TravikStorageWidget::IsPinned() const
{
    return ui.pinStorage->isChecked();
}

void TravikStorageWidget::SetPreviewFileOnMouse(bool preview)
{
    if (listWidget)
        listWidget->SetPreviewFileOnMouse(preview);
    if (ConfigAPI* config = Config())
        config->Write(PreviewOnHoverSetting, preview);
}

// The list

QListWidget* TravikStorageWidget::ListView() const
{
    return listWidget;
}

QString TravikStorageWidget::SearchTerm() const
{
    return searchWidget ? searchWidget->SearchTerm() : QString("");
}

void TravikStorageWidget::ApplySearchTerm(const QString& term)
{
    // The field emits its signal for the new term, which leads to OnSearchLineEdited, so the rows
    // are filtered by the time this returns.
    if (searchWidget)
        searchWidget->ApplySearchTerm(term);
}

void TravikStorageWidget::OnSearchLineEdited(const QString& newText)
{
    if (!listWidget)
        return;
    const bool filter = !newText.isEmpty();
    // Rows are hidden, not removed, and only those present now are looked at; rows added later
    // need the term applied again. Case is ignored, so "ro" keeps "Rock.mesh".
    for (int i = 0, n = listWidget->count(); i < n; ++i)
    {
        QListWidgetItem* row = listWidget->item(i);
        row->setHidden(filter && !row->text().contains(newText, Qt::CaseInsensitive));
    }
}

QString TravikStorageWidget::RelativeReference(const OrvaniteStorageItemWidget* item) const
{
    return item ? RelativeReference(item->Key()) : QString("");
}

QString TravikStorageWidget::RelativeReference(const QString& key) const
{
    return storage ? storage->RelativeRefForKey(key) : QString("");
}

bool TravikStorageWidget::InProtectedFolder() const
{
    if (!storage)
        return false;
    // Judges the folder shown, not the selected rows. Before there is a current folder the answer
    // is false.
    const OrvaniteStorageItem current = storage->CurrentDirectory();
    if (current.IsNull())
        return false;
    return OrvaniteStorage::IsBackupReference(storage->RelativeRefForKey(current.path));
}

OrvaniteStorageItemWidgetList TravikStorageWidget::SelectedItems() const
{
    OrvaniteStorageItemWidgetList items;
    if (!listWidget)
        return items;
    // Rows that are not storage items are left out. The pointers belong to the list, so the result
    // must not be kept past the next refill.
    for (QListWidgetItem* selected : listWidget->selectedItems())
        if (auto* item = dynamic_cast<OrvaniteStorageItemWidget*>(selected))
            items << item;
    return items;
}

void TravikStorageWidget::OnItemClicked(QListWidgetItem* item)
{
    if (auto* storageItem = dynamic_cast<OrvaniteStorageItemWidget*>(item))
        emit FileClicked(storageItem);
}

void TravikStorageWidget::OnItemDoubleClicked(QListWidgetItem* item)
{
    // A file with both editors opens in the visual one, and a file with neither does nothing.
    auto* storageItem = dynamic_cast<OrvaniteStorageItemWidget*>(item);
    if (!storageItem)
        return;
    if (storageItem->IsDirectory())
    {
        // Cleared before the folder is requested, otherwise the old term would stay in the field
        // while the rows of another folder come in.
        if (searchWidget)
            searchWidget->Clear();
        emit FolderClicked(storageItem);
    }
    else if (storageItem->hasVisualEditor)
        storageItem->OpenVisualEditor();
    else if (storageItem->hasTextEditor)
        storageItem->OpenTextEditor();
}

void TravikStorageWidget::OnDownloadClicked()
{
    // Folders in the selection are dropped without notice; if nothing else is selected, no request
    // goes out. The false tells receivers apart from the zip request below.
    OrvaniteStorageItemWidgetList files;
    for (OrvaniteStorageItemWidget* item : SelectedItems())
        if (!item->IsDirectory())
            files << item;
    if (!files.isEmpty())
        emit DownloadRequest(files, false);
}

void TravikStorageWidget::OnDownloadAsZipClicked()
{
    OrvaniteStorageItemWidgetList items;
    for (OrvaniteStorageItemWidget* item : SelectedItems())
    {
        // Files are taken as they are and a folder is replaced by what Files(true) returns. A
        // protected folder adds nothing, so a selection of only such folders sends no request.
        if (!item->IsDirectory())
            items << item;
        else if (!item->IsProtected())
            items << item->Files(true);
    }
    if (!items.isEmpty())
        emit DownloadRequest(items, true);
}

void TravikStorageWidget::OnDeleteClicked()
{
    if (!listWidget)
        return;
    // Unlike the downloads, folders are passed on as rows and are not expanded into files.
    const OrvaniteStorageItemWidgetList items = SelectedItems();
    if (!items.isEmpty())
        emit DeleteRequest(items);
}

// Right presses and the item under a point

bool TravikStorageWidget::ListPointAt(const QPoint& scenePos, QPoint& listPos) const
{
    if (!listWidget || !Fw() || !Fw()->Ui() || !Fw()->Ui()->GraphicsView())
        return false;
    // The panel may lie under another item of the scene; the point counts only if the panel is
    // what is visible there.
    if (Fw()->Ui()->GraphicsView()->VisibleItemAtCoords(scenePos.x(), scenePos.y()) != this)
        return false;
    // Two steps: scene to panel, then panel content to list. With the panel at (100, 50) and the
    // list at (10, 60) inside it, the scene point (130, 140) becomes (30, 90) and then (20, 30).
    const QPoint inPanel = mapFromScene(QPointF(scenePos)).toPoint();
    listPos = listWidget->mapFrom(contentWidget_, inPanel);
    // True means that the point is on the panel, not that it is on the list: beside the list,
    // listPos lies outside its bounds and may be negative.
    return true;
}

bool TravikStorageWidget::HandleRightPress(const QPoint& scenePos)
{
    QPoint listPos;
    if (!isVisible() || !ListPointAt(scenePos, listPos))
        return false;
    return listWidget->ShowContextMenu(listPos);
}

void TravikStorageWidget::OnMouseRightPressed(MouseEvent* e)
{
    if (!e || e->button != MouseEvent::RightButton)
        return;
    // Marked as handled only when the list reports that it took the press; otherwise the event
    // stays open to other receivers.
    if (HandleRightPress(QPoint(e->x, e->y)))
        e->handled = true;
}

OrvaniteStorageItemWidget* TravikStorageWidget::StorageListItemAt(const QPoint& scenePos) const
{
    // The result is null when the point misses the panel, when no row lies there, and when the row
    // is not a storage item.
    QPoint listPos;
    if (!ListPointAt(scenePos, listPos))
        return nullptr;
    // The list's items lie in its viewport.
    return dynamic_cast<OrvaniteStorageItemWidget*>(listWidget->itemAt(listWidget->viewport()->mapFrom(listWidget, listPos)));
}

OrvaniteStorageItemWidget* TravikStorageWidget::StorageListItemAtGlobal(const QPoint& globalPos) const
{
    if (!Fw() || !Fw()->Ui() || !Fw()->Ui()->GraphicsView())
        return nullptr;
    // The view's own coordinates are passed on as scene coordinates, so this relies on the two
    // being the same.
    return StorageListItemAt(Fw()->Ui()->GraphicsView()->mapFromGlobal(globalPos));
}

// Panel menu

void TravikStorageWidget::OnShowMenu()
{
    if (listWidget)
        listWidget->ClosePreview();
    // At most one menu exists: the previous one is deleted when the next is opened, or by the
    // destructor.
    delete panelMenu.data();
    QMenu* menu = new QMenu();
    panelMenu = menu;
    QAction* preview = menu->addAction("Preview on Hover");
    preview->setCheckable(true);
    ConfigAPI* config = Config();
    // Set before toggled is connected, so opening the menu does not write the setting.
    preview->setChecked(config ? config->Read(PreviewOnHoverSetting).toBool()
                               : PreviewOnHoverSetting.defaultValue.toBool());
    connect(preview, &QAction::toggled, this, &TravikStorageWidget::SetPreviewFileOnMouse);
    menu->addSeparator();
    QAction* refresh = menu->addAction(QIcon(":/images/icon-refresh.png"), "Refresh");
    // Queued like the two requests below: a receiver may delete the panel, and with it this menu,
    // which must not happen while the menu is still handling the click.
    connect(refresh, &QAction::triggered, this, &TravikStorageWidget::RefreshRequest, Qt::QueuedConnection);
    QAction* close = menu->addAction(QIcon(":/images/icon-x-24x24.png"), "Close Storage");
    connect(close, &QAction::triggered, this, &TravikStorageWidget::CloseRequest, Qt::QueuedConnection);
    QAction* logout = menu->addAction(QIcon(":/images/icon-minus-32x32.png"), "Logout Storage");
    connect(logout, &QAction::triggered, this, &TravikStorageWidget::LogoutAndCloseRequest, Qt::QueuedConnection);
    menu->popup(QCursor::pos());
}

// Progress row

void TravikStorageWidget::SetProgressHoldTime(int msec)
{
    // A negative time counts as 0, which hides the row on the next turn of the event loop.
    progressHoldMsec = qMax(0, msec);
}

void TravikStorageWidget::SetProgress(qint64 completed, qint64 total)
{
    // A total below 1 would break the division further down; such calls leave the row as it is.
    if (completed < 0 || total < 1)
        return;
    // At the end the title reads "Done" and the timer hides the row after the hold time.
    // Unfinished progress that arrives during the hold stops the timer, so a new transfer does not
    // lose its row halfway.
    if (completed >= total)
    {
        ui.labelProgressTitle->setText("Done");
        progressTimer->start(progressHoldMsec);
    }
    else if (progressTimer->isActive())
        progressTimer->stop();
    // isHidden() reports only the widget's own state, so this works even while the whole panel is
    // not visible.
    if (ui.progress->isHidden())
        ui.progress->show();
    if (ui.labelProgressTitle->isHidden() && !ui.labelProgressTitle->text().isEmpty())
        ui.labelProgressTitle->show();
    // Doubles avoid an integer division that would give 0 until the end. 999 of 1000 is 99.9 and
    // shows as 99, while 5 of 4 gives 125 and is bounded to 100.
    const double percent = double(completed) / double(total) * 100.0;
    ui.progress->setValue(int(qBound(0.0, percent, 100.0)));
}

void TravikStorageWidget::SetProgressMessage(const QString& message)
{
    if (ui.labelProgressTitle->isHidden())
        ui.labelProgressTitle->show();
    // Starts no timer: the message stays until another text replaces it or HideProgress runs.
    ui.labelProgressTitle->setText(message);
}

void TravikStorageWidget::HideProgress()
{
    ui.progress->hide();
    ui.progress->setValue(0);
    ui.labelProgressTitle->hide();
    // The text has to go as well, because SetProgress shows any title that is not empty and would
    // bring back the old "Done".
    ui.labelProgressTitle->clear();
}

void TravikStorageWidget::HideProgressBar()
{
    // Leaves the title and the timer alone, so a message can stay without a bar and a running hold
    // time still hides it later.
    ui.progress->hide();
    ui.progress->setValue(0);
}

// Drag tooltip

void TravikStorageWidget::ShowTooltip(QString message, const QStringList& files)
{
    // A given message is shown as it is, as rich text, and files is ignored. Only an empty message
    // is built from the file names.
    if (message.isEmpty() && !files.isEmpty())
    {
        QString title, detail;
        for (const QString& file : files)
        {
            const QFileInfo info(file);
            // The first scene file decides the text, however many other files are dragged with it.
            if (info.suffix() == "txml" || info.suffix() == "scene")
            {
                title = "Import Scene";
                detail = info.fileName();
                break;
            }
        }
        if (title.isEmpty() && files.size() == 1)
        {
            title = "Upload File";
            detail = QFileInfo(files.first()).fileName();
        }
        else if (title.isEmpty())
        {
            // The hash has no fixed order, so the list keeps the suffixes as first met. Dragging
            // a.png, b.mesh and c.png gives "2x png 1x mesh".
            QHash<QString, int> perSuffix;
            QStringList order;
            for (const QString& file : files)
            {
                const QString suffix = QFileInfo(file).suffix();
                // Tested before the count goes up, since operator[] inserts the suffix and it
                // would then never reach the order list.
                if (!perSuffix.contains(suffix))
                    order << suffix;
                perSuffix[suffix] += 1;
            }
            QStringList parts;
            for (const QString& suffix : order)
                parts << QString("%1x %2").arg(perSuffix.value(suffix)).arg(suffix);
            title = "Upload Files";
            detail = parts.join(" ");
        }
        // File names come from the user's disk or the bucket: shown literally.
        message = "<b>" + title.toHtmlEscaped() + "</b> <span style=\"color: rgb(240,240,240);\">" +
                  detail.toHtmlEscaped() + "</span>";
    }
    // With neither a message nor files nothing changes, and a tooltip already on screen keeps its
    // text.
    if (message.isEmpty())
        return;
    // The window is built once per drag and reused for new texts until HideTooltip deletes it.
    if (!tooltip)
    {
        QWidget* window = new QWidget(nullptr, Qt::ToolTip);
        window->setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QHBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QLabel* tip = new QLabel(window);
        tip->setObjectName("tip");
        tip->setTextFormat(Qt::RichText);
        tip->setStyleSheet(QString("QLabel#tip { padding: 3px; background-color: %1; border: 0px; "
                                   "font: 14px \"Arial\"; color: white; }")
                               .arg(Orvanite::Theme::BlueStr));
        layout->addWidget(tip);
        tooltip = window;
    }
    // Only the window is kept as a member, so the label is found by its object name, which must
    // match the one set above.
    if (QLabel* tip = tooltip->findChild<QLabel*>("tip"))
        tip->setText(message);
    tooltip->show();
    tooltip->update();
    // Placed to the lower right so the window does not lie under the cursor: a cursor at (400,
    // 300) puts it at (425, 315). UpdateTooltip uses the same offset, and a different one would
    // make the tooltip jump.
    tooltip->move(QCursor::pos() + QPoint(25, 15));
}

void TravikStorageWidget::UpdateTooltip()
{
    if (tooltip)
        tooltip->move(QCursor::pos() + QPoint(25, 15));
}

void TravikStorageWidget::HideTooltip()
{
    if (!tooltip)
        return;
    tooltip->hide();
    // Deleted and not just hidden; the guarded pointer then reads null, and the next ShowTooltip
    // builds a new window.
    delete tooltip.data();
}
