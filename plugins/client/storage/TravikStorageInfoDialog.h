// The storage's one question dialog: a rich text (text mode) or a one-line
// input (input mode), OK and Cancel, and a red error line. It carries what
// the operation needs when the user clicks OK (a local folder, tree nodes,
// local files, a transfer batch), announces OK by AcceptClicked and leaves
// continuing, closing and destroying it to the storage.
#pragma once

#include "OrvaniteStorageItemWidget.h"
#include "ui_TravikStorageInfoWidget.h"

#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QStringList>

class OrvaniteStorageOperationMonitor;
class QPropertyAnimation;
class TravikNotifications;

class TravikStorageInfoDialog : public QDialog
{
    Q_OBJECT
public:
    /// notifications (may be null) dim the 3D view while the dialog is open
    /// and centre it; monitor may be null and is not owned.
    TravikStorageInfoDialog(TravikNotifications* notifications, const QString& title,
                            OrvaniteStorageOperationMonitor* monitor);
    ~TravikStorageInfoDialog() override;

    /// Shows the input row with its label and preset text.
    void EnableInputMode(const QString& inputTitle, const QString& inputText);
    /// Shows the message; rich text, so callers escape the names they put in.
    void EnableTextMode(const QString& text);

    /// The form; the storage reads and writes its widgets directly.
    Ui_TravikStorageInfoWidget ui;
    /// A local folder for the continuation (the download target).
    QDir directory;
    /// Tree nodes for the continuation; not owned.
    OrvaniteStorageItemWidgetList items;
    /// Local file paths for the continuation.
    QStringList files;
    /// A transfer batch for the continuation; not owned.
    OrvaniteStorageOperationMonitor* monitor;

public slots:
    /// Shows, focuses and fades the dialog in, centred, with the view dimmed;
    /// nothing when it is visible already.
    void Open();
    /// Shows and hides the dialog once, then opens it after msec.
    void OpenDelayed(uint msec);
    /// Sizes the dialog to what it shows: at least its design size, wide
    /// enough for its title and text (up to 90% of the screen), and as high
    /// as the wrapped text needs. Open calls it.
    void FitToText();
    /// Undims the view, emits accepted() and closes the window (which rejects
    /// a visible dialog, so Rejected() follows within the call).
    void Close();

signals:
    /// buttonOk was clicked; the dialog stays open.
    void AcceptClicked();
    /// Cancel, Escape or the window's close; at most once.
    void Rejected();

private slots:
    void OnRejected();

private:
    TravikNotifications* notifications;
    QPointer<QPropertyAnimation> fade;
    bool rejectedOnce;
    /// The form's own size, the least the dialog takes.
    QSize designSize;
    /// Set once the dialog was closed or rejected: a delayed opening that
    /// comes later shows nothing.
    bool closed;
};
