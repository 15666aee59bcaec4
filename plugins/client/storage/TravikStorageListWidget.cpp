/*
 * Shows storage items as list rows and turns presses, keys and hovering into requests that the
 * items and the panel carry out. ShowContextMenu chooses between a menu for empty space, for one
 * item and for a selection, and each new menu replaces the one held in contextMenu. Hovering runs
 * from OnMouseEntered, through an asset lookup or a transfer, to ShowPreview, which decodes the
 * file and places a window beside the cursor. ResetPreview ends that path by dropping both the
 * pending transfer and the window.
 */
#include "TravikStorageListWidget.h"

#include "OrvaniteStorage.h"
#include "TravikStorageWidget.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"

#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>

namespace
{
const char* const cCreateNewFileSuffix = "createNewFileSuffix";
const char* const cPreviewOnHover = "previewOnHover";
const char* const cWasLoaded = "wasLoaded";
const QPoint cPreviewOffset(25, 25);

// The suffix is matched in lower case, as Qt lists its readable formats that way, so "PNG" passes
// as "png". A name without a suffix is refused.
bool IsSupportedImageSuffix(const QString& suffix)
{
    const QByteArray s = suffix.toLower().toLatin1();
    return !s.isEmpty() && QImageReader::supportedImageFormats().contains(s);
}
}

TravikStorageListWidget::TravikStorageListWidget(QWidget* parent, Framework* framework_,
                                                 TravikStorageWidget* storageWidget_)
    : QListWidget(parent),
      framework(framework_ ? framework_ : Framework::instance),
      storageWidget(storageWidget_)
{
    setObjectName("listWidget");
    setFrameShape(QFrame::NoFrame);
    setFrameShadow(QFrame::Plain);
    setLineWidth(0);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setIconSize(QSize(24, 24));
    // Rows of one height: the view measures one row, not each of a folder's
    // 100,000 names, and makes the rows it shows. A name too long for the
    // panel is shortened in the middle, its suffix kept.
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setSortingEnabled(false);
    setFocusPolicy(Qt::StrongFocus);
    setDragEnabled(true);
    setDropIndicatorShown(false);
    // Without tracking, Qt reports moves and entered rows only while a button is held, and the
    // preview would not follow the cursor.
    setMouseTracking(true);
    SetPreviewFileOnMouse(false);
    DragTempFileCleanup();
}

TravikStorageListWidget::~TravikStorageListWidget()
{
    // The menu has no parent widget, so the list has to delete it. The QPointer gives null if it
    // is already gone, and deleting null does nothing.
    delete contextMenu.data();
    ResetPreview();
    DragStop();
    DragTempFileCleanup();
}

OrvaniteStorageItemWidget* TravikStorageListWidget::StorageItem(QListWidgetItem* item)
{
    return dynamic_cast<OrvaniteStorageItemWidget*>(item);
}

// Context menus

QMenu* TravikStorageListWidget::NewContextMenu()
{
    // This also drops the pending transfer, so a download that finishes while the menu is open
    // does not bring a picture up over it.
    ResetPreview();
    delete contextMenu.data();
    QMenu* menu = new QMenu();
    contextMenu = menu;
    return menu;
}

bool TravikStorageListWidget::ShowContextMenu(const QPoint& pos)
{
    if (!storageWidget)
        return false;
    // pos is in the list's coordinates, while itemAt() expects those of the viewport; a frame can
    // set the two apart.
    OrvaniteStorageItemWidget* pressed = StorageItem(itemAt(viewport()->mapFrom(this, pos)));
    if (!pressed)
    {
        // On empty space the old menu goes even when a protected folder gets no new one, and the
        // press still counts as handled.
        delete contextMenu.data();
        if (storageWidget->InProtectedFolder())
            return true;
        QMenu* menu = NewContextMenu();
        CreateNewFileSubMenu(menu);
        menu->popup(QCursor::pos());
        return true;
    }
    if (pressed->IsDirectory() && pressed->name.isEmpty())
        return false;

    // The selection is copied before it can change below. With a, b and c selected, a press on b
    // keeps all three and opens the selection menu; a press on d selects d alone, empties the copy
    // and opens the item menu.
    OrvaniteStorageItemWidgetList taken;
    for (QListWidgetItem* selected : selectedItems())
        if (OrvaniteStorageItemWidget* item = StorageItem(selected))
            taken << item;
    if (!pressed->isSelected())
    {
        clearSelection();
        taken.clear();
        pressed->setSelected(true);
    }
    // A selection that holds just the pressed item gets the fuller item menu.
    if (taken.size() == 1 && taken.first() == pressed)
        taken.clear();

    QMenu* menu = NewContextMenu();
    if (!taken.isEmpty())
        BuildMultiSelectionMenu(menu, taken);
    else
        BuildItemMenu(menu, pressed);
    // A protected folder whose FormattedSize() is empty gets no actions at all: nothing pops up,
    // yet the press is still consumed.
    if (!menu->actions().isEmpty())
        menu->popup(QCursor::pos());
    return true;
}

void TravikStorageListWidget::BuildMultiSelectionMenu(QMenu* menu, const OrvaniteStorageItemWidgetList& selection)
{
    bool hasFolder = false;
    for (const OrvaniteStorageItemWidget* item : selection)
        hasFolder = hasFolder || item->IsDirectory();
    const QIcon download(":/images/icon-download-64x64.png");
    if (!hasFolder)
        connect(menu->addAction(download, "Download Selected..."), &QAction::triggered, this,
                &TravikStorageListWidget::DownloadRequest);
    connect(menu->addAction(download, "Download Selected as zip..."), &QAction::triggered, this,
            &TravikStorageListWidget::DownloadAsZipRequest);
    connect(menu->addAction("Delete Selected"), &QAction::triggered, storageWidget,
            &TravikStorageWidget::OnDeleteClicked);
}

void TravikStorageListWidget::BuildItemMenu(QMenu* menu, OrvaniteStorageItemWidget* item)
{
    const bool file = !item->IsDirectory();
    const bool isProtected = item->IsProtected();
    // The item's request slots are its own (private); the menu reaches them
    // by name.
    auto add = [menu, item](const QString& icon, const QString& text, const char* slot) {
        QAction* action = icon.isEmpty() ? menu->addAction(text) : menu->addAction(QIcon(icon), text);
        QObject::connect(action, SIGNAL(triggered()), item, slot);
        return action;
    };
    if (file && item->hasVisualEditor)
        add(":/images/icon-visual-editor-32x32.png",
            QString("Open in %1...").arg(item->visualEditorName.isEmpty() ? QString("Visual Editor")
                                                                           : item->visualEditorName),
            SLOT(OpenVisualEditor()));
    if (file && item->hasTextEditor)
        add(":/images/icon-text-editor-32x32.png", "Open in Text Editor...", SLOT(OpenTextEditor()));
    if (file)
        menu->addSeparator();
    // A txml file gets an entry here only when it is protected; a mesh or js file gets one either
    // way.
    if (file && item->canInstantiate)
    {
        if (item->suffix == "txml" && isProtected)
            add(":/images/icon-box.png", "Restore World to this Backup", SLOT(OnRestoreBackup()));
        else if (item->suffix == "mesh")
            add(":/images/icon-box.png", "Create Mesh Entity", SLOT(OnInstantiate()));
        else if (item->suffix == "js")
            add(":/images/icon-box.png", "Create Script Entity", SLOT(OnInstantiate()));
    }
    if (file)
    {
        menu->addSeparator();
        // Ctrl+C and Ctrl+X, and Delete further down, mirror what keyPressEvent does while the
        // menu is closed, so a change to one belongs in the other too.
        add(":/images/icon-copy-32x32.png", "Copy Asset Reference", SLOT(OnCopyAssetReference()))
            ->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_C));
        add(":/images/icon-copy-32x32.png", "Copy URL", SLOT(OnCopyUrl()))->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_X));
        if (!isProtected)
            add(":/images/icon-clone-32x32.png", "Create Copy...", SLOT(OnCreateCopy()));
        add(":/images/icon-download-64x64.png", "Download...", SLOT(OnDownload()));
        if (!isProtected)
        {
            menu->addSeparator();
            CreateNewFileSubMenu(menu);
        }
        menu->addSeparator();
    }
    if (!file && !isProtected)
        connect(menu->addAction(QIcon(":/images/icon-download-64x64.png"), "Download as zip..."), &QAction::triggered,
                this, &TravikStorageListWidget::DownloadAsZipRequest);
    if (!isProtected)
        add(QString(), "Delete", SLOT(OnDelete()))->setShortcut(QKeySequence(Qt::Key_Delete));
    const QString size = item->FormattedSize();
    if (!size.isEmpty())
    {
        QAction* sizeAction = menu->addAction(size);
        sizeAction->setEnabled(false);
        QFont font("Courier New");
        font.setPixelSize(11);
        sizeAction->setFont(font);
    }
}

void TravikStorageListWidget::CreateNewFileSubMenu(QMenu* menu)
{
    if (!menu)
        return;
    QMenu* sub = menu->addMenu(QIcon(":/images/icon-create-32x32.png"), "New");
    // Each entry carries its value as a property, and the one slot OnCreateNewItem reads it back.
    // "folder" and "uploadfiles" are commands; the other values are suffixes that begin with a
    // dot, so the two kinds cannot clash.
    auto add = [this, sub](const QString& text, const QString& iconSuffix, const QString& value) {
        QAction* action = sub->addAction(QIcon(OrvaniteStorageItemWidget::IconImagePath(iconSuffix, QString())), text);
        action->setProperty(cCreateNewFileSuffix, value);
        connect(action, &QAction::triggered, this, &TravikStorageListWidget::OnCreateNewItem);
    };
    add("Folder", "folder", "folder");
    add("Upload files...", "file", "uploadfiles");
    sub->addSeparator();
    add("Ogre Material (.material)", "material", ".material");
    add("Ogre Particle (.particle)", "particle", ".particle");
    sub->addSeparator();
    add("Orvanite Script (.js)", "js", ".js");
    add("WebTravik Script (.webtravikjs)", "js", ".webtravikjs");
    sub->addSeparator();
    add("JSON file (.json)", "json", ".json");
    add("Text file (.txt)", "file", ".txt");
}

void TravikStorageListWidget::OnCreateNewItem()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || !storageWidget)
        return;
    const QString value = action->property(cCreateNewFileSuffix).toString().trimmed();
    if (value.isEmpty())
        return;
    if (value == "folder")
        emit CreateFolderRequest();
    else if (value == "uploadfiles")
        emit UploadFilesRequest();
    else
        emit storageWidget->CreateNewFileRequest(value);
}

// Keys

void TravikStorageListWidget::keyPressEvent(QKeyEvent* event)
{
    if (!event)
        return;
    // Without a panel (the picker) the list has no shortcuts: Escape and
    // Return reach the dialog.
    if (!storageWidget)
    {
        QListWidget::keyPressEvent(event);
        return;
    }
    const QList<QListWidgetItem*> selected = selectedItems();
    // Delete is consumed even with nothing selected, so it does not travel on to the base class.
    if (event->key() == Qt::Key_Delete)
    {
        if (!selected.isEmpty())
            storageWidget->OnDeleteClicked();
        event->accept();
        return;
    }
    // Both copies need exactly one selected item and Ctrl alone: with two items selected, or with
    // Ctrl+Shift, the key goes to the base class.
    if ((event->key() == Qt::Key_X || event->key() == Qt::Key_C) && event->modifiers() == Qt::ControlModifier &&
        selected.size() == 1)
    {
        if (OrvaniteStorageItemWidget* item = StorageItem(selected.first()))
        {
            if (event->key() == Qt::Key_X)
                item->CopyUrl();
            else
                item->CopyAssetReference();
            event->accept();
            return;
        }
    }
    QListWidget::keyPressEvent(event);
}

// Hover preview

bool TravikStorageListWidget::PreviewFileOnMouse() const
{
    return property(cPreviewOnHover).toBool();
}

// The connection stays after the preview is switched off, and OnMouseEntered checks the property
// instead. Qt::UniqueConnection keeps a second switch-on from calling the slot twice for one row.
void TravikStorageListWidget::SetPreviewFileOnMouse(bool preview)
{
    ResetPreview();
    setProperty(cPreviewOnHover, preview);
    if (preview)
        connect(this, &QListWidget::entered, this, &TravikStorageListWidget::OnMouseEntered, Qt::UniqueConnection);
}

void TravikStorageListWidget::OnMouseEntered(const QModelIndex& index)
{
    if (!PreviewFileOnMouse())
        return;
    OrvaniteStorageItemWidget* item = StorageItem(itemFromIndex(index));
    if (!item || item->IsDirectory())
    {
        ResetPreview();
        return;
    }
    if (!IsSupportedImageSuffix(QFileInfo(item->Key()).suffix()))
    {
        ResetPreview();
        return;
    }
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    // A relative reference resolves against the host's default asset
    // storage (the world's own); without one, as in a world whose scene
    // came from the server, the host refuses it: the item's own URL then.
    QString ref = item->RelativeAssetReference();
    if (assets && !assets->DefaultAssetStorage() && !item->AbsoluteAssetReference().isEmpty())
        ref = item->AbsoluteAssetReference();
    if (!assets || ref.isEmpty())
    {
        ResetPreview();
        return;
    }
    // The host names an asset by its resolved reference.
    AssetPtr existing = assets->FindAsset(assets->ResolveAssetRef(QString(), ref));
    if (existing && existing->IsLoaded() && !existing->DiskSource().isEmpty())
    {
        ShowPreview(existing->DiskSource());
        return;
    }
    // An asset the system does not know yet is requested as "Binary", a known but unusable one
    // with an empty type. cWasLoaded is true for any known asset, even one that was not loaded, so
    // that OnPreviewAssetLoaded forgets only assets that were unknown before the request.
    AssetTransferPtr transfer = assets->RequestAsset(ref, existing ? QString() : QString("Binary"), false);
    if (!transfer)
    {
        ResetPreview();
        return;
    }
    previewTransfer = transfer;
    transfer->setProperty(cWasLoaded, bool(existing));
    connect(transfer.get(), &IAssetTransfer::Succeeded, this, &TravikStorageListWidget::OnPreviewAssetLoaded,
            Qt::UniqueConnection);
}

void TravikStorageListWidget::OnPreviewAssetLoaded(AssetPtr asset)
{
    QObject* transfer = sender();
    if (!asset)
        return;
    // Only the transfer still held in previewTransfer may show its picture; one dropped by
    // ResetPreview or replaced by a later request skips this block. The cleanup below still runs
    // for it.
    AssetTransferPtr pending = previewTransfer.lock();
    if (pending && pending.get() == transfer)
    {
        previewTransfer.reset();
        ShowPreview(asset->DiskSource());
    }
    // The temporary asset leaves the asset system; its cache file stays.
    if (asset->Type() == "Binary" && transfer && !transfer->property(cWasLoaded).toBool() && framework &&
        framework->Asset())
        framework->Asset()->ForgetAsset(asset, false);
}

QImage TravikStorageListWidget::LoadPreviewImage(const QString& path)
{
    if (path.isEmpty() || !IsSupportedImageSuffix(QFileInfo(path).suffix()))
        return QImage();
    // The picture comes from the world's storage: the picture reader decides
    // from its header whether it is decoded at all, and decodes it at the
    // preview's size.
    return TravikLobbyPicture::ReadImage(path, QSize(PreviewSide, PreviewSide), TravikLobbyPicture::WithinBox);
}

void TravikStorageListWidget::ShowPreview(AssetPtr asset)
{
    ShowPreview(asset ? asset->DiskSource() : QString());
}

void TravikStorageListWidget::ShowPreview(const QString& diskSource)
{
    const QImage image = LoadPreviewImage(diskSource);
    // A file that gives no picture also takes down the one shown for an earlier row.
    if (image.isNull())
    {
        ResetPreview();
        return;
    }
    if (!previewWindow)
    {
        QLabel* window = new QLabel(nullptr, Qt::ToolTip);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setStyleSheet("border: 1px outset #1f1f1f");
        previewWindow = window;
    }
    previewWindow->show();
    previewWindow->setFixedSize(image.size());
    previewWindow->setPixmap(QPixmap::fromImage(image));
    // The offset keeps the window from under the cursor, where it could cut the list off from
    // mouse moves and cause the leave event that closes it.
    previewWindow->move(QCursor::pos() + cPreviewOffset);
}

void TravikStorageListWidget::ResetPreview()
{
    previewTransfer.reset();
    if (previewWindow)
    {
        // The member is cleared before close(), because WA_DeleteOnClose deletes the window only
        // later; until then ShowPreview would find the closed window and reuse it.
        QLabel* window = previewWindow;
        previewWindow = nullptr;
        window->close();
    }
}

void TravikStorageListWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (event && PreviewFileOnMouse())
    {
        if (previewWindow)
            previewWindow->move(QCursor::pos() + cPreviewOffset);
        // event->pos() is already in viewport coordinates, so unlike in ShowContextMenu it needs
        // no mapping. The space below the last row holds no item and ends the preview.
        if (!itemAt(event->pos()))
            ResetPreview();
    }
    QListWidget::mouseMoveEvent(event);
}

bool TravikStorageListWidget::viewportEvent(QEvent* event)
{
    // Once the cursor has left the viewport, no further move arrives to close the preview.
    if (event && (event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave))
        ResetPreview();
    return QListWidget::viewportEvent(event);
}
