/*
 * Runs a modal file picker from sign-in to the reported choice. The constructor builds and shows
 * the dialog, then starts the sign-in; its completion opens the start folder, and each later
 * change of folder goes through OpenFolder too. The folder shown is remembered by key, because its
 * rows and nodes do not outlive a new listing. Clicks keep selectedItem up to date, and the dialog
 * ends either in Choose, which reports that item, or in a rejection, which OnCancel turns into the
 * cancel signal.
 */
#include "TravikStorageSelectionDialog.h"

#include "Framework.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "OrvaniteStorageItemWidget.h"
#include "TravikNotifications.h"
#include "TravikStorageListWidget.h"
#include "UiAPI.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QScrollBar>

const QString TravikStorageSelectionDialog::LoadingText = "Loading...";
const QString TravikStorageSelectionDialog::FailedText = "Failed to list storage content";

namespace
{
OrvaniteStorageItemWidget* NodeOf(QListWidgetItem* row)
{
    // Text rows from ShowText are plain list items, so the cast gives null for them; callers skip
    // such rows.
    return dynamic_cast<OrvaniteStorageItemWidget*>(row);
}

/// The key of the folder above a folder key ("a/b/" -> "a/").
QString ParentFolderKey(const QString& key)
{
    // The search starts one character before the closing slash. For "a/b/" (size 4) it starts at
    // index 2, finds the slash at 1 and returns "a/". For "a/" it finds none and returns the empty
    // string.
    const int slash = key.lastIndexOf('/', key.size() - 2);
    return slash < 0 ? QString() : key.left(slash + 1);
}
}

TravikStorageSelectionDialog::TravikStorageSelectionDialog(Framework* framework_, OrvaniteStorage* storage_,
                                                           TravikNotifications* notifications_,
                                                           const QStringList& suffixFilters_, bool allowChangingFolder_,
                                                           const OrvaniteStorageItem& startDirectory_, QWidget* parent)
    : QDialog(parent),
      framework(framework_ ? framework_ : Framework::instance),
      storage(storage_),
      notifications(notifications_),
      startDirectory(startDirectory_),
      suffixFilters(suffixFilters_),
      allowChangingFolder(allowChangingFolder_),
      listWidget(nullptr)
{
    ui.setupUi(this);
    ui.scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Return typed in the filter field would press an auto-default button of the dialog, so both
    // buttons give that role up.
    ui.buttonSelect->setAutoDefault(false);
    ui.buttonSelect->setDefault(false);
    ui.buttonCancel->setAutoDefault(false);
    ui.buttonCancel->setDefault(false);

    listWidget = new TravikStorageListWidget(this, framework, nullptr);
    listWidget->SetPreviewFileOnMouse(true);
    listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui.scrollAreaWidgetContents->layout()->addWidget(listWidget);

    connect(listWidget, &QListWidget::itemClicked, this, &TravikStorageSelectionDialog::OnItemClicked);
    connect(listWidget, &QListWidget::itemDoubleClicked, this, &TravikStorageSelectionDialog::OnItemDoubleClicked);
    connect(ui.buttonSelect, &QPushButton::clicked, this, &TravikStorageSelectionDialog::OnSelect, Qt::QueuedConnection);
    connect(ui.buttonCancel, &QPushButton::clicked, this, &QDialog::reject, Qt::QueuedConnection);
    // The Cancel button, Escape and a failed or canceled sign-in all end in reject(), so this one
    // connection handles them alike.
    connect(this, &QDialog::rejected, this, &TravikStorageSelectionDialog::OnCancel);
    connect(ui.lineEditFilter, &QLineEdit::textChanged, this, &TravikStorageSelectionDialog::OnFilterChanged);

    setAttribute(Qt::WA_DeleteOnClose, true);
    if (parent)
    {
        // Changing window flags hides a widget that is already visible, so this has to happen
        // before show().
        setWindowFlags(Qt::Tool);
        setWindowModality(Qt::WindowModal);
        setWindowTitle("Orvanite Storage Picker");
    }
    else
    {
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
        setWindowModality(Qt::ApplicationModal);
        setWindowTitle("");
    }
    setModal(true);

    if (parent)
        TravikNotifications::CenterToWindow(TravikNotifications::TopMostParent(parent), this);
    else if (notifications)
    {
        notifications->DimForeground();
        notifications->CenterToMainWindow(this);
    }

    show();
    setFocus(Qt::ActiveWindowFocusReason);
    activateWindow();
    if (!parent)
    {
        // The animation deletes itself when it stops. As a child of the dialog it also goes with
        // it if the dialog closes during the fade.
        auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(300);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }

    if (!storage)
    {
        ShowText(FailedText);
        return;
    }
    // A folder the storage rebuilds while it is shown is shown again.
    connect(storage, &OrvaniteStorage::FolderUpdated, this, &TravikStorageSelectionDialog::OnFolderUpdated);
    // A null root means that nothing has been listed yet. Otherwise the list stays empty until the
    // sign-in answer opens a folder.
    if (storage->RootDirectory().IsNull())
        ShowText(LoadingText);
    OrvaniteStorageAuthenticationMonitor* monitor = storage->Authenticate();
    if (!monitor)
    {
        // No sign-in can start (no permission to ask for, no interface):
        // no answer will come.
        ShowText(FailedText);
        return;
    }
    connect(monitor, &OrvaniteStorageAuthenticationMonitor::Completed, this,
            &TravikStorageSelectionDialog::OnStorageAuthCompleted, Qt::QueuedConnection);
    // Queued, so the dialog is rejected from the event loop and not from inside the monitor's own
    // signal.
    connect(monitor, &OrvaniteStorageAuthenticationMonitor::Canceled, this, &QDialog::reject, Qt::QueuedConnection);
    connect(monitor, &OrvaniteStorageAuthenticationMonitor::Failed, this, &QDialog::reject, Qt::QueuedConnection);
}

TravikStorageSelectionDialog::~TravikStorageSelectionDialog() = default;

void TravikStorageSelectionDialog::ShowText(const QString& text)
{
    // Replaces every row, so rows that should stay next to the text must be added after this call.
    listWidget->clear();
    listWidget->addItem(new QListWidgetItem(text));
}

QString TravikStorageSelectionDialog::RootKey() const
{
    return storage ? storage->RootDirectory().path : QString();
}

OrvaniteStorageItem TravikStorageSelectionDialog::CurrentDirectory() const
{
    if (!storage || currentFolderKey.isEmpty() || currentFolderMissing)
        return OrvaniteStorageItem();
    return OrvaniteStorageItem(currentFolderKey, storage);
}

void TravikStorageSelectionDialog::OnStorageAuthCompleted()
{
    // Without a start folder the root is used. It is looked up only now because it can still be
    // null when the dialog is built.
    if (startDirectory.IsNull() && storage)
        startDirectory = storage->RootDirectory();
    OpenFolder(startDirectory);
}

// Refills the list for one folder. Fill returning null, or an item that is no directory, counts as
// a missing folder: the list then shows the failure text and the selection is dropped.
void TravikStorageSelectionDialog::OpenFolder(const OrvaniteStorageItem& directory)
{
    listWidget->clear();
    OrvaniteStorageItemWidget* folder =
        storage && directory.isDirectory ? storage->Fill(listWidget, directory, true, allowChangingFolder, suffixFilters)
                                         : nullptr;
    const QString rootKey = RootKey();
    // The rows are copies that point into the tree (their parentFolder):
    // nothing of the picker follows those pointers, it keeps the key.
    currentFolderKey = folder ? folder->Key() : directory.path;
    // A missing folder still keeps its key, so OnFolderUpdated can try it again when an update at
    // or above it arrives.
    currentFolderMissing = !folder;
    if (!folder)
    {
        // Comes before the ".." row is inserted, since ShowText clears the list and would take
        // that row away.
        ShowText(FailedText);
        selectedItem = OrvaniteStorageItem();
    }
    // A folder that is gone leads back to the root.
    if (allowChangingFolder && !rootKey.isEmpty() && !currentFolderKey.isEmpty() && currentFolderKey != rootKey)
        listWidget->insertItem(0, new OrvaniteStorageItemWidget(storage, QString("..")));
}

void TravikStorageSelectionDialog::OnFolderUpdated(const QString& key)
{
    // A picker that is closed but not yet deleted, or that has not shown a folder, ignores
    // updates.
    if (currentFolderKey.isEmpty() || !isVisible())
        return;
    // The slash is added so that an updated key "a/b" is compared as "a/b/" and is not taken for
    // the start of a sibling such as "a/bc/".
    const QString prefix = OrvaniteStorageItemWidget::KeyPrefix(key.endsWith('/') ? key : key + '/');
    if (!currentFolderKey.startsWith(prefix))
        return;
    // Shown again by key: the selection of a file that is gone goes with it.
    const QString selected = selectedItem.path;
    // OpenFolder replaces the rows and with them their hidden and selected states, so both the
    // filter and the selection are put back afterwards.
    const QString filter = ui.lineEditFilter->text();
    OpenFolder(OrvaniteStorageItem(currentFolderKey, storage));
    if (!selected.isEmpty() && !currentFolderMissing)
    {
        // Reset first and set again only when a file row with the same key turns up, so Select
        // cannot hand out a file that the new listing lacks.
        selectedItem = OrvaniteStorageItem();
        for (int i = 0; i < listWidget->count(); ++i)
            if (OrvaniteStorageItemWidget* node = NodeOf(listWidget->item(i)))
                if (node->Key() == selected && !node->IsDirectory())
                {
                    // Set by hand because selecting a row from code does not emit itemClicked.
                    selectedItem = node->Item();
                    node->setSelected(true);
                }
    }
    if (!filter.isEmpty())
        OnFilterChanged(filter);
}

void TravikStorageSelectionDialog::OnItemClicked(QListWidgetItem* row)
{
    OrvaniteStorageItemWidget* node = NodeOf(row);
    if (!node)
        return;
    // Clicking a folder clears the choice, so Select does nothing while a folder is highlighted.
    selectedItem = node->IsDirectory() ? OrvaniteStorageItem() : OrvaniteStorageItem(node, storage);
}

void TravikStorageSelectionDialog::OnItemDoubleClicked(QListWidgetItem* row)
{
    OrvaniteStorageItemWidget* node = NodeOf(row);
    if (!node)
        return;
    if (!node->IsDirectory())
    {
        // A double click on a file chooses it at once, without the Select button.
        selectedItem = OrvaniteStorageItem(node, storage);
        if (!selectedItem.IsNull())
            Choose();
        return;
    }
    if (node->Key() == "..")
    {
        // The parent of a missing folder may be gone as well, so the way up leads straight to the
        // root.
        if (currentFolderMissing)
        {
            OpenFolder(OrvaniteStorageItem(RootKey(), storage));
            return;
        }
        const QString parentKey = ParentFolderKey(currentFolderKey);
        // Never climbs above the root. With root "w/", the folder "w/x/" leads to "w/", and at
        // "w/" itself nothing happens.
        if (!currentFolderKey.isEmpty() && currentFolderKey != RootKey() && !parentKey.isEmpty())
            OpenFolder(OrvaniteStorageItem(parentKey, storage));
        return;
    }
    // The item is built from the row's key before OpenFolder runs, whose clear() deletes this row.
    OpenFolder(OrvaniteStorageItem(node->Key(), storage));
}

void TravikStorageSelectionDialog::Choose()
{
    // accept() does not emit rejected, so OnCancel will not run and the dimming has to be lifted
    // here.
    if (notifications)
        notifications->ClearForeground();
    emit StorageItemSelected(selectedItem);
    // Closes and, deleted on close, goes once control is back in the loop.
    accept();
}

void TravikStorageSelectionDialog::OnSelect()
{
    if (selectedItem.IsNull() || !selectedItem.isFile)
        return;
    Choose();
}

void TravikStorageSelectionDialog::OnCancel()
{
    // Nulled before the signal goes out, so a receiver that asks Selected() finds no item.
    selectedItem = OrvaniteStorageItem();
    if (notifications)
        notifications->ClearForeground();
    emit Canceled();
}

void TravikStorageSelectionDialog::OnFilterChanged(const QString& filter)
{
    // Matches any part of a name, ignoring case: "ROCK" keeps "bedrock.mesh". An empty filter
    // shows all storage rows again, and text rows are left alone.
    for (int i = 0; i < listWidget->count(); ++i)
    {
        OrvaniteStorageItemWidget* node = NodeOf(listWidget->item(i));
        if (!node)
            continue;
        node->setHidden(!filter.isEmpty() && !node->name.contains(filter, Qt::CaseInsensitive));
    }
}

TravikStorageSelectionDialog* OrvaniteStorage::ShowSelectionDialog(const QStringList& suffixFilters,
                                                                   bool allowChangingFolder,
                                                                   OrvaniteStorageItem startDirectory, QWidget* parent)
{
    // Not a modal call: it returns at once and the result arrives by signal. The dialog deletes
    // itself on close, so a caller that keeps the pointer needs a guarded one.
    return new TravikStorageSelectionDialog(framework, this, notifications, suffixFilters, allowChangingFolder,
                                            startDirectory, parent);
}
