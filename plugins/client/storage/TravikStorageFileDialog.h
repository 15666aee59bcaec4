// The client's chooser of local files and folders for storage transfers: a
// file dialog that deletes itself when closed, keeps the rest of the
// application out while it is open, and hands its answer on through one of
// three signals chosen by its file mode, with the context its creator gave it.
// Its creator sets the mode, options and name filters on the base, connects
// the signal it expects, opens it and forgets it.
#pragma once

#include "OrvaniteStorageItem.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

class TravikStorageFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    TravikStorageFileDialog(QWidget* parent, const QString& caption, const QString& directory,
                            QDir::Filters filters, bool confirmOverwrite);
    ~TravikStorageFileDialog() override;

    /// The storage folder of the request (a download cuts its key off the
    /// downloaded keys); null otherwise.
    OrvaniteStorageItem item;
    /// The storage files of the request, as values: a listing that rebuilds
    /// the tree while the chooser is open leaves them valid. Empty for uploads.
    OrvaniteStorageItemList items;
    /// Handed on with FilesSelected.
    const bool confirmOverwrite;

public slots:
    /// Shows the chooser without blocking.
    void Open();
    /// Closes (and so deletes) the chooser.
    void Close();

signals:
    /// Every file mode but Directory and AnyFile: all chosen paths.
    void FilesSelected(const QStringList& files, bool confirmOverwrite);
    /// AnyFile: the first chosen path.
    void FileSelected(const QString& filePath, OrvaniteStorageItemList items);
    /// Directory: the first chosen path.
    void FolderSelected(const QString& folderPath, OrvaniteStorageItemList items);

private slots:
    void OnFilesSelected(const QStringList& filenames);
};
