// Non-modal file dialogs. Each returns a hidden QFileDialog (deleted when it
// closes) whose finished(int) reaches the receiver's slot: 0 when the user
// cancelled, and the dialog's selectedFiles() then tells the choice.
#pragma once

#include <QString>

class QFileDialog;
class QObject;
class QWidget;

QFileDialog* OpenFileDialogNonModal(const QString& filter, const QString& caption, const QString& dir,
                                    QWidget* parent, QObject* receiver, const char* slot, bool multipleFiles = false,
                                    bool nativeDialog = false);
QFileDialog* SaveFileDialogNonModal(const QString& filter, const QString& caption, const QString& dir,
                                    QWidget* parent, QObject* receiver, const char* slot, bool nativeDialog = false);
QFileDialog* DirectoryDialogNonModal(const QString& caption, const QString& dir, QWidget* parent, QObject* receiver,
                                     const char* slot, bool nativeDialog = false);
