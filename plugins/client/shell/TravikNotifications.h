// The client's one way of telling the user something: splash dialogs (shown
// or run modally), queued in-scene notification bars shown one at a time,
// dimming of the 3D view behind modal dialogs, and window placement helpers.
// Every message is shown as plain text: texts from web services, world
// servers and scripts are never interpreted as markup.
#pragma once

#include <QBrush>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>

#include "TravikNotificationWidget.h"
#include "TravikNotifier.h"

class Framework;

class TravikNotifications : public QObject
{
    Q_OBJECT
public:
    explicit TravikNotifications(Framework* framework);
    ~TravikNotifications() override;

    /// A copy of the queue; the first entry is on screen or next.
    QList<TravikNotificationWidget*> Notifications() const;
    /// Closes and discards every queued notification at once.
    void CloseNotifications();

    static void CenterToWindow(QWidget* window, QWidget* widget);
    static QWidget* TopMostParent(QWidget* widget);
    static void EnsureGeometryWithinDesktop(QRect& rect);

    /// The brush that dims the view behind a modal dialog.
    static QBrush DimBrush();
    /// The style sheet of every splash dialog.
    QString ButtonStyle() const { return buttonStyle_; }
    /// A plain text (from outside or typed by the user) as splash text:
    /// escaped, its line breaks kept, so that it shows as it is.
    static QString PlainText(const QString& text);

public slots:
    QMessageBox* ShowSplashDialog(const QString& message, const QString& pixmapPath = QString(),
                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                  QWidget* parent = nullptr, bool autoPositionAndShow = true);
    QMessageBox* ShowSplashDialog(const QString& message, const QPixmap& pixmap,
                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                  QWidget* parent = nullptr, bool autoPositionAndShow = true);
    QMessageBox::StandardButton ExecSplashDialog(const QString& message, const QString& pixmapPath = QString(),
                                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    QMessageBox::StandardButton ExecSplashDialog(const QString& message, const QPixmap& pixmap,
                                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    TravikNotificationWidget* ShowNotification(const QString& message, const QString& pixmapResource = QString());
    /// A question as a warning notice, one closing button per answer (the
    /// notifier that core tools are given).
    bool AskQuestion(const TravikQuestion& question);

    void SetForeground(const QBrush& brush);
    bool HasForeground(const QBrush& brush);
    bool IsForegroundDimmed();
    void DimForeground();
    void ClearForeground();
    QRect MainWindowRect();
    QPoint MainWindowCenter();
    void CenterToMainWindow(QWidget* widget);
    void OnSceneResized(const QRectF& rect);
    void ProcessNextNotification();

private:
    static void SetButtonIcons(QMessageBox* box);
    /// A notification closed before its turn came leaves the queue: it is
    /// never shown.
    void DropUnshown(TravikNotificationWidget* w);

    Framework* framework_;
    QList<TravikNotificationWidget*> notifications_;
    QPointer<TravikNotificationWidget> current_;
    QString buttonStyle_;
};
