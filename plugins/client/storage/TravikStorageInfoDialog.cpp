/*
 * Shows a question with optional text or input row and reports OK and Cancel as signals. The
 * caller enables a mode first and then calls Open or OpenDelayed, since Open measures the visible
 * contents to size the window. OK only emits AcceptClicked and leaves the dialog open; Close and a
 * rejection both set closed, which blocks any later opening.
 */
#include "TravikStorageInfoDialog.h"

#include "TravikNotifications.h"

#include <QLayout>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

TravikStorageInfoDialog::TravikStorageInfoDialog(TravikNotifications* notifications_, const QString& title,
                                                 OrvaniteStorageOperationMonitor* monitor_)
    : QDialog(nullptr),
      monitor(monitor_),
      notifications(notifications_),
      rejectedOnce(false),
      closed(false)
{
    ui.setupUi(this);
    // Taken before any text is filled in, as the lower bound for FitToText.
    designSize = size();
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::SplashScreen);
    setModal(true);

    ui.labelTitle->setText(title);
    ui.labelInputTitle->hide();
    ui.lineEditInput->hide();
    ui.labelText->hide();

    connect(ui.buttonOk, &QPushButton::clicked, this, &TravikStorageInfoDialog::AcceptClicked);
    connect(ui.buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::rejected, this, &TravikStorageInfoDialog::OnRejected);
}

TravikStorageInfoDialog::~TravikStorageInfoDialog()
{
    // The batch and the nodes belong to the storage.
    monitor = nullptr;
    items.clear();
}

void TravikStorageInfoDialog::EnableInputMode(const QString& inputTitle, const QString& inputText)
{
    ui.labelInputTitle->setText(inputTitle);
    ui.lineEditInput->setText(inputText);
    ui.labelInputTitle->show();
    ui.lineEditInput->show();
}

void TravikStorageInfoDialog::EnableTextMode(const QString& text)
{
    ui.labelText->setText(text);
    ui.labelText->show();
}

void TravikStorageInfoDialog::FitToText()
{
    QLayout* box = layout();
    if (!box)
        return;
    // Drops cached size hints, so that texts and rows changed since the last layout count.
    box->invalidate();
    box->activate();
    const QScreen* shown = screen();
    const QRect available = shown ? shown->availableGeometry() : QRect(0, 0, 1024, 768);
    // The upper bounds never fall below the design size, which keeps each qBound range valid. With
    // the fallback area of 1024 x 768 they are 921 and 691, unless the design size is larger.
    const int maxWidth = qMax(designSize.width(), available.width() * 9 / 10);
    const int maxHeight = qMax(designSize.height(), available.height() * 9 / 10);
    const int width = qBound(designSize.width(), qMax(box->sizeHint().width(), box->minimumSize().width()), maxWidth);
    // Wrapped text gets taller as the dialog gets narrower, so the height is asked for the width
    // just chosen.
    const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(width) : box->sizeHint().height();
    resize(width, qBound(designSize.height(), height, maxHeight));
}

void TravikStorageInfoDialog::Open()
{
    if (isVisible() || closed)
        return;
    FitToText();
    show();
    setFocus(Qt::ActiveWindowFocusReason);
    activateWindow();

    fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(300);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->start(QAbstractAnimation::DeleteWhenStopped);

    if (notifications)
    {
        notifications->CenterToMainWindow(this);
        notifications->DimForeground();
    }
    // The row counts as visible only once the dialog itself is shown, so this check has to follow
    // show().
    if (ui.lineEditInput->isVisible())
    {
        ui.lineEditInput->setFocus(Qt::ActiveWindowFocusReason);
        ui.lineEditInput->selectAll();
    }
}

void TravikStorageInfoDialog::OpenDelayed(uint msec)
{
    // Shown and hidden once, so that its layout is ready when it opens.
    show();
    update();
    hide();
    // The timer is bound to this dialog: if it is destroyed first, nothing fires, and if it was
    // closed meanwhile, Open returns at once.
    QTimer::singleShot(int(msec), this, &TravikStorageInfoDialog::Open);
}

void TravikStorageInfoDialog::Close()
{
    // Set before close(), whose rejection of a visible dialog runs OnRejected within this call.
    closed = true;
    if (notifications)
        notifications->ClearForeground();
    emit accepted();
    close();
}

void TravikStorageInfoDialog::OnRejected()
{
    closed = true;
    if (notifications)
        notifications->ClearForeground();
    // A second rejection still clears the dimming but sends no further signal.
    if (rejectedOnce)
        return;
    rejectedOnce = true;
    emit Rejected();
}
