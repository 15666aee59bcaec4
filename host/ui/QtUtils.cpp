/*
 * Builds file dialogs for opening, saving or choosing a folder. A shared helper creates the
 * dialog, connects its result and leaves it hidden; each public function then sets the accept and
 * file modes and returns it, so the caller decides when to show it.
 */
#include "QtUtils.h"

#include <QFileDialog>

namespace
{
    QFileDialog* MakeDialog(const QString& filter, const QString& caption, const QString& dir, QWidget* parent,
                            QObject* receiver, const char* slot, bool nativeDialog)
    {
        QFileDialog* dialog = new QFileDialog(parent, caption, dir, filter);
        // The dialog deletes itself once closed, so a caller must not use the returned pointer
        // after that.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QFileDialog::DontUseNativeDialog, !nativeDialog);
        // The slot is the text made by SLOT(), matched only at run time; with either argument null
        // nothing is connected.
        if (receiver && slot)
            QObject::connect(dialog, SIGNAL(finished(int)), receiver, slot);
        dialog->hide();
        return dialog;
    }
}

QFileDialog* OpenFileDialogNonModal(const QString& filter, const QString& caption, const QString& dir,
                                    QWidget* parent, QObject* receiver, const char* slot, bool multipleFiles,
                                    bool nativeDialog)
{
    QFileDialog* dialog = MakeDialog(filter, caption, dir, parent, receiver, slot, nativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(multipleFiles ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    return dialog;
}

QFileDialog* SaveFileDialogNonModal(const QString& filter, const QString& caption, const QString& dir,
                                    QWidget* parent, QObject* receiver, const char* slot, bool nativeDialog)
{
    QFileDialog* dialog = MakeDialog(filter, caption, dir, parent, receiver, slot, nativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Accepts a name that does not exist yet, as a new file needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    return dialog;
}

QFileDialog* DirectoryDialogNonModal(const QString& caption, const QString& dir, QWidget* parent, QObject* receiver,
                                     const char* slot, bool nativeDialog)
{
    QFileDialog* dialog = MakeDialog(QString(), caption, dir, parent, receiver, slot, nativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    // Takes effect only in Directory mode, set just above.
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    return dialog;
}
