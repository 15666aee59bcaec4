// The storage picker: lets the user choose one file of the world's storage
// for another part of the client (a mesh or material of build mode, a
// reference field or texture row of the editors). It signs the storage in
// when needed, shows one folder at a time (its sub-folders and the files that
// pass the caller's suffix filters), walks up and down the folders, filters
// the rows by name, and reports the choice or the cancellation by signal. It
// deletes itself once closed.
#pragma once

#include "OrvaniteStorageItem.h"
#include "ui_TravikStorageSelectionDialog.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class Framework;
class OrvaniteStorage;
class QListWidgetItem;
class TravikNotifications;
class TravikStorageListWidget;

class TravikStorageSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    /// framework null: Framework::instance. Without a storage the list says
    /// that it cannot list anything. notifications (may be null) dim the 3D
    /// view behind a picker without parent and place it.
    TravikStorageSelectionDialog(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications,
                                 const QStringList& suffixFilters, bool allowChangingFolder,
                                 const OrvaniteStorageItem& startDirectory, QWidget* parent);
    ~TravikStorageSelectionDialog() override;

    TravikStorageListWidget* List() const { return listWidget; }
    Ui_TravikStorageSelectionDialog ui;

    static const QString LoadingText;  ///< "Loading..."
    static const QString FailedText;   ///< "Failed to list storage content"

signals:
    void StorageItemSelected(const OrvaniteStorageItem& item);
    void Canceled();

public slots:
    OrvaniteStorageItem Selected() const { return selectedItem; }
    /// The folder shown; the null item before the first showing and while
    /// the folder shown is gone from the storage.
    OrvaniteStorageItem CurrentDirectory() const;
    void OpenFolder(const OrvaniteStorageItem& directory);

private slots:
    void OnSelect();
    void OnCancel();
    void OnStorageAuthCompleted();
    void OnItemClicked(QListWidgetItem* item);
    void OnItemDoubleClicked(QListWidgetItem* item);
    void OnFilterChanged(const QString& filter);
    /// The storage rebuilt a folder: the folder shown is shown again by key
    /// when it lies at or below it.
    void OnFolderUpdated(const QString& key);

private:
    void ShowText(const QString& text);
    /// The key of the root folder; "" before the first listing.
    QString RootKey() const;
    void Choose();

    Framework* framework;
    QPointer<OrvaniteStorage> storage;
    TravikNotifications* notifications;
    OrvaniteStorageItem selectedItem;
    OrvaniteStorageItem startDirectory;
    /// The key of the folder shown, never its node: the storage rebuilds
    /// its tree on every listing. "" before the first showing.
    QString currentFolderKey;
    /// The folder shown is gone from the tree (the ".." row leads to the root).
    bool currentFolderMissing = false;
    QStringList suffixFilters;
    bool allowChangingFolder;
    TravikStorageListWidget* listWidget;
};
