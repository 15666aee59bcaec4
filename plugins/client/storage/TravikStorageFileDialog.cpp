/*
 * Wraps Qt's file dialog so that it runs without blocking and deletes itself on closing. Qt's
 * filesSelected arrives in OnFilesSelected, which passes the paths on through one of three
 * signals, along with the items or the overwrite flag stored by the creator.
 */
#include "TravikStorageFileDialog.h"

#include <QIcon>

TravikStorageFileDialog::TravikStorageFileDialog(QWidget* parent, const QString& caption, const QString& directory,
                                                 QDir::Filters filters, bool confirmOverwrite_)
    : QFileDialog(parent, caption, directory), confirmOverwrite(confirmOverwrite_)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    // Qt's own dialog, as the host's non-modal dialogs use: the answer comes
    // by signal from the event loop, never from a nested native loop.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFilter(filters);
    setWindowIcon(QIcon(":/images/icon-update.png"));
    setNameFilter(QString());
    connect(this, &QFileDialog::filesSelected, this, &TravikStorageFileDialog::OnFilesSelected);
}

TravikStorageFileDialog::~TravikStorageFileDialog()
{
}

void TravikStorageFileDialog::Open()
{
    setVisible(true);
}

void TravikStorageFileDialog::Close()
{
    close();
}

void TravikStorageFileDialog::OnFilesSelected(const QStringList& filenames)
{
    if (filenames.isEmpty())
        return;
    // The file mode at the time of the answer decides. Three files chosen in ExistingFiles mode go
    // out together through FilesSelected, while the two single modes pass on the first path only.
    if (fileMode() == QFileDialog::Directory)
        emit FolderSelected(filenames.first(), items);
    else if (fileMode() == QFileDialog::AnyFile)
        emit FileSelected(filenames.first(), items);
    else
        emit FilesSelected(filenames, confirmOverwrite);
}
