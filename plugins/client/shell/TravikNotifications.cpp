/*
 * Shows message boxes over a dimmed view and works through a queue of notification bars in the UI
 * scene. ShowNotification appends a bar and schedules ProcessNextNotification, which shows the
 * first one and runs again after a bar reports Closed. current_ marks the bar whose turn it is:
 * that one is removed by ProcessNextNotification, while a bar closed earlier is taken out by
 * DropUnshown. The dimming has no flag of its own; it is the scene's foreground brush. The rest
 * places windows on the desktop.
 */
#include "TravikNotifications.h"

#include "Framework.h"
#include "TravikNotificationWidget.h"
#include "TravikShellResources.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QAbstractButton>
#include <QGraphicsScene>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

namespace
{
    const char* cButtonStyle =
        "QPushButton {     background-color: transparent;     color: rgb(80, 80, 80);     border: 1px solid grey;     "
        "border: 0px;     border-radius: 3px;     font-family: 'Arial';     font-size: 13px;     font-weight: bold;     "
        "min-height: 25px;     max-height: 25px;     min-width: 75px;     padding-left: 5px;     padding-right: 5px; } "
        "QPushButton:hover {     background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:1, stop:0 "
        "rgba(242, 244, 243, 255), stop:1 rgba(255, 255, 255, 255));     color: rgb(60, 60, 60);     border: 1px solid "
        "grey; } QPushButton:pressed {     background-color: rgba(200, 200, 200, 255);     border: 1px solid grey; } "
        "QPushButton:default {     color: rgb(25,25,25); }";

    // Null when the framework, its UI or the scene is absent; the callers here then do nothing.
    QGraphicsScene* UiScene(Framework* fw)
    {
        return fw && fw->Ui() ? fw->Ui()->GraphicsScene() : nullptr;
    }

    // windowType() leaves out the hint flags, so plain comparison works. Splash screens and popups
    // do not count as windows here.
    bool IsWindowType(QWidget* w)
    {
        const Qt::WindowType t = w->windowType();
        return t == Qt::Window || t == Qt::Dialog || t == Qt::Tool;
    }
}

TravikNotifications::TravikNotifications(Framework* fw) :
    QObject(nullptr), framework_(fw), buttonStyle_(cButtonStyle)
{
    TravikShellResources::Initialize();
}

// Returns as soon as the bar is queued, not when the user has answered. Closing the bar by its
// close button calls nothing back.
bool TravikNotifications::AskQuestion(const TravikQuestion& question)
{
    TravikNotificationWidget* notice = ShowNotification(question.text, question.image);
    if (!notice)
        return false;
    notice->SetWarningTheme();
    for (int i = 0; i < question.answers.size(); ++i)
    {
        QPushButton* button = notice->AddButton(true, question.answers[i]);
        // The callback and the index are copied into the lambda, because the question may be gone
        // by the time of the click. With the answers "Yes" and "No", a click on "No" calls
        // answered(1); the bar's own close is queued and follows after.
        const std::function<void(int)> answered = question.answered;
        connect(button, &QPushButton::clicked, this, [answered, i]() {
            if (answered)
                answered(i);
        });
    }
    return true;
}

TravikNotifications::~TravikNotifications()
{
    CloseNotifications();
}

QString TravikNotifications::PlainText(const QString& text)
{
    // Escaping has to come first: done afterwards, it would also escape the line break tags put in
    // here.
    return text.toHtmlEscaped().replace('\n', "<br>");
}

QBrush TravikNotifications::DimBrush()
{
    return QBrush(QColor(23, 23, 23, 75), Qt::SolidPattern);
}

QMessageBox* TravikNotifications::ShowSplashDialog(const QString& message, const QString& pixmapPath,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton, QWidget* parent,
                                                   bool autoPositionAndShow)
{
    QPixmap pixmap;
    // An empty path, or a file that fails to load, leaves the pixmap null, and the box then gets
    // no icon.
    if (!pixmapPath.isEmpty())
        pixmap.load(pixmapPath);
    return ShowSplashDialog(message, pixmap, buttons, defaultButton, parent, autoPositionAndShow);
}

// Returns without waiting for the user. The box deletes itself when closed, so the returned
// pointer must not be used after that. With a parent it is a tool window modal to that window;
// without one it is a splash window modal to the whole application.
QMessageBox* TravikNotifications::ShowSplashDialog(const QString& message, const QPixmap& pixmap,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton, QWidget* parent,
                                                   bool autoPositionAndShow)
{
    QMessageBox* box = new QMessageBox(parent);
    // The view is dimmed from creation, even if autoPositionAndShow is false, until the box is
    // destroyed. A caller that shows the box itself must therefore see that it is closed or
    // deleted.
    if (!parent)
    {
        DimForeground();
        connect(box, SIGNAL(destroyed(QObject*)), this, SLOT(ClearForeground()));
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setWindowFlags(parent ? Qt::Tool : Qt::SplashScreen);
    box->setWindowTitle(" ");
    box->setModal(true);
    box->setStyleSheet(buttonStyle_);
    QFont font("Arial");
    font.setPixelSize(14);
    box->setFont(font);
    // Every splash text is rich text, as the client writes its texts; what a
    // caller puts in from outside or from the user is escaped by the caller
    // (PlainText for a whole plain text), so it shows as typed.
    box->setTextFormat(Qt::RichText);
    box->setText(message);
    box->setStandardButtons(buttons);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    if (!pixmap.isNull())
        box->setIconPixmap(pixmap);
    // Has to follow setStandardButtons, which creates the buttons that get the icons.
    SetButtonIcons(box);

    if (autoPositionAndShow)
    {
        // Shown before it is centred, because the box settles its size on being shown and the
        // centring uses its width and height.
        box->show();
        box->setFocus(Qt::ActiveWindowFocusReason);
        box->activateWindow();
        if (parent)
            CenterToWindow(parent, box);
        else
        {
            CenterToMainWindow(box);
            box->setWindowOpacity(0.0);
            QPropertyAnimation* fade = new QPropertyAnimation(box, "windowOpacity", box);
            fade->setStartValue(0.0);
            fade->setEndValue(1.0);
            fade->setDuration(300);
            fade->setEasingCurve(QEasingCurve::InOutQuad);
            // The animation deletes itself after its 300 ms; as a child of the box it also goes
            // away if the box is destroyed sooner.
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    return box;
}

QMessageBox::StandardButton TravikNotifications::ExecSplashDialog(const QString& message, const QString& pixmapPath,
                                                                  QMessageBox::StandardButtons buttons,
                                                                  QMessageBox::StandardButton defaultButton)
{
    QPixmap pixmap;
    if (!pixmapPath.isEmpty())
        pixmap.load(pixmapPath);
    return ExecSplashDialog(message, pixmap, buttons, defaultButton);
}

// Blocks in exec() until the box is finished, while events are still processed. The box lives on
// the stack, so nothing is left for the caller to delete.
QMessageBox::StandardButton TravikNotifications::ExecSplashDialog(const QString& message, const QPixmap& pixmap,
                                                                  QMessageBox::StandardButtons buttons,
                                                                  QMessageBox::StandardButton defaultButton)
{
    QMessageBox box;
    box.setWindowTitle(" ");
    QPixmap transparent(16, 16);
    transparent.fill(Qt::transparent);
    box.setWindowIcon(QIcon(transparent));
    box.setStyleSheet(buttonStyle_);
    QFont font("Arial");
    font.setPixelSize(12);
    box.setFont(font);
    box.setTextFormat(Qt::RichText);  // as in ShowSplashDialog
    box.setText(message);
    if (!pixmap.isNull())
        box.setIconPixmap(pixmap);
    box.setStandardButtons(buttons);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    SetButtonIcons(&box);

    SetForeground(DimBrush());
    box.setModal(true);
    const int result = box.exec();
    // Cleared before the result is examined, so both returns below leave the view undimmed.
    SetForeground(QBrush(Qt::NoBrush));
    // 0 is no standard button: the box ended without one being clicked. This is reported as Cancel
    // even if the caller did not offer that button.
    if (result == 0)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

void TravikNotifications::SetButtonIcons(QMessageBox* box)
{
    for (QAbstractButton* button : box->buttons())
    {
        // The choice goes by role, not by button: Ok and Yes get the check mark, Cancel and No the
        // cross, and Help keeps the style's own look.
        switch (box->buttonRole(button))
        {
        case QMessageBox::AcceptRole:
        case QMessageBox::YesRole:
        case QMessageBox::ApplyRole:
            button->setIcon(QIcon(":/images/icon-check.png"));
            button->setIconSize(QSize(16, 16));
            break;
        case QMessageBox::RejectRole:
        case QMessageBox::NoRole:
            button->setIcon(QIcon(":/images/icon-cross.png"));
            button->setIconSize(QSize(16, 16));
            break;
        default:
            break;
        }
    }
}

// The queue owns the bar and deletes it after it has closed, so callers should hold the returned
// pointer no longer than that.
TravikNotificationWidget* TravikNotifications::ShowNotification(const QString& message, const QString& pixmapResource)
{
    TravikNotificationWidget* w = new TravikNotificationWidget(framework_);
    w->setProperty("isCurrent", false);
    w->SetMessage(message);
    w->SetPixmap(pixmapResource);
    w->hide();
    // Queued, because close() hides a visible widget only after its closeEvent, which emits
    // Closed, has returned; a direct call could still find the bar visible and stop there.
    connect(w, SIGNAL(Closed()), this, SLOT(ProcessNextNotification()), Qt::QueuedConnection);
    QPointer<TravikNotificationWidget> closed(w);
    // Runs directly, before the queued call above. The QPointer turns null if the bar has been
    // deleted.
    connect(w, &TravikNotificationWidget::Closed, this, [this, closed]() { DropUnshown(closed); });
    notifications_.append(w);
    // The delay lets the caller set the theme, buttons and auto-hide on the returned bar before it
    // appears.
    QTimer::singleShot(1, this, SLOT(ProcessNextNotification()));
    return w;
}

QList<TravikNotificationWidget*> TravikNotifications::Notifications() const
{
    return notifications_;
}

void TravikNotifications::ProcessNextNotification()
{
    // One visible bar holds back the rest. With A and B queued, B's own timer finds A visible and
    // returns; A's Closed brings control here again, A is removed and B slides in.
    for (TravikNotificationWidget* w : notifications_)
        if (w && w->isVisible())
            return;

    if (current_ && notifications_.contains(current_.data()))
    {
        TravikNotificationWidget* done = current_.data();
        if (done->scene())
            done->scene()->removeItem(done);
        done->deleteLater();
        notifications_.removeAll(done);
        current_ = nullptr;
    }

    while (!notifications_.isEmpty())
    {
        TravikNotificationWidget* next = notifications_.first();
        if (!next)
        {
            notifications_.removeFirst();
            continue;
        }
        next->setProperty("isCurrent", true);
        // Set before the bar is shown, so that from here on its Closed is handled by this method
        // and not by DropUnshown.
        current_ = next;
        QGraphicsScene* scene = UiScene(framework_);
        if (!scene)
            return;
        if (next->scene() != scene)
            scene->addItem(next);
        const QRectF rect = scene->sceneRect();
        // The bar takes the scene's width and keeps its own height. The -1 selects the widget's
        // usual opacity; a bar 50 high slides from y = -59 to 0.
        next->resize(rect.width(), next->size().height());
        next->Animate(next->size(), QPointF(0, 0), -1, rect, TravikAnimations::AnimateDown);
        return;
    }
}

// Does nothing for the current bar, which ProcessNextNotification removes, or for one that already
// left the queue.
void TravikNotifications::DropUnshown(TravikNotificationWidget* w)
{
    if (!w || w == current_.data() || !notifications_.contains(w))
        return;
    notifications_.removeAll(w);
    if (w->scene())
        w->scene()->removeItem(w);
    // This runs inside the bar's own Closed signal, so deleting it outright would destroy an
    // object still executing its closeEvent.
    w->deleteLater();
}

void TravikNotifications::CloseNotifications()
{
    // Each close reports itself; the list is gone by then.
    const QList<TravikNotificationWidget*> all = notifications_;
    notifications_.clear();
    current_ = nullptr;
    for (TravikNotificationWidget* w : all)
    {
        if (!w)
            continue;
        // close() takes effect at once; the bar's Close() would start a fade and leave the closing
        // for later.
        w->QGraphicsWidget::close();
        if (w->scene())
            w->scene()->removeItem(w);
        w->deleteLater();
    }
}

void TravikNotifications::SetForeground(const QBrush& brush)
{
    QGraphicsScene* scene = UiScene(framework_);
    if (!scene)
        return;
    // The foreground is painted over the scene's items, so the dimming also covers notification
    // bars.
    scene->setForegroundBrush(brush);
    scene->update(scene->sceneRect());
}

bool TravikNotifications::HasForeground(const QBrush& brush)
{
    QGraphicsScene* scene = UiScene(framework_);
    return scene && scene->foregroundBrush() == brush;
}

bool TravikNotifications::IsForegroundDimmed()
{
    // Compares brushes, so a different brush set through SetForeground does not count as dimmed.
    return HasForeground(DimBrush());
}

void TravikNotifications::DimForeground()
{
    SetForeground(DimBrush());
}

void TravikNotifications::ClearForeground()
{
    SetForeground(QBrush(Qt::NoBrush));
}

QRect TravikNotifications::MainWindowRect()
{
    if (!framework_ || !framework_->Ui() || !framework_->Ui()->MainWindow())
        return QRect();
    UiMainWindow* mw = framework_->Ui()->MainWindow();
    return QRect(mw->pos(), mw->size());
}

QPoint TravikNotifications::MainWindowCenter()
{
    return MainWindowRect().center();
}

void TravikNotifications::CenterToMainWindow(QWidget* widget)
{
    // Without a main window there is nothing to centre on: the widget keeps
    // its place rather than going half off the screen's top-left corner.
    if (!widget || MainWindowRect().isNull())
        return;
    const QPoint c = MainWindowCenter();
    widget->move(c.x() - widget->width() / 2, c.y() - widget->height() / 2);
}

void TravikNotifications::CenterToWindow(QWidget* window, QWidget* widget)
{
    if (!window || !widget)
        return;
    // pos() of a child is relative to its parent, so the climb to a window is needed to get
    // desktop coordinates. A window at (100, 100) sized 800x600 has its centre at (500, 400), and
    // a 300x200 widget moves to (350, 300).
    QWidget* top = TopMostParent(window);
    const QRect r(top->pos(), top->size());
    const QPoint c(r.x() + r.width() / 2, r.y() + r.height() / 2);
    // A centre with a negative coordinate leaves the widget where it is.
    if (c.x() >= 0 && c.y() >= 0)
        widget->move(c.x() - widget->width() / 2, c.y() - widget->height() / 2);
}

// Returns the nearest widget, starting with the given one, that has no parent or is a window,
// dialog or tool window; null for null.
QWidget* TravikNotifications::TopMostParent(QWidget* widget)
{
    QWidget* w = widget;
    while (w)
    {
        if (!w->parentWidget() || IsWindowType(w))
            return w;
        w = w->parentWidget();
    }
    return nullptr;
}

// Shrinks first, since the moves below depend on the final size, which counts as at least 100 each
// way. On a desktop 1920 wide, a rect 400 wide at x = 1800 would end at 2200 and is moved to 1510.
void TravikNotifications::EnsureGeometryWithinDesktop(QRect& rect)
{
    const int W = UiMainWindow::DesktopWidth();
    const int H = UiMainWindow::DesktopHeight();
    if (rect.width() > W)
        rect.setWidth(W);
    if (rect.height() > H)
        rect.setHeight(H);
    if (rect.left() + qMax(rect.width(), 100) > W)
        rect.moveLeft(W - qMax(rect.width(), 100) - 10);
    if (rect.top() + qMax(rect.height(), 100) > H)
        rect.moveTop(H - qMax(rect.height(), 100) - 10);
    // Last, because the moves above can give a negative position: a rect as wide as the desktop at
    // x = 50 goes to -10 first and then to 10.
    if (rect.left() < 0)
        rect.moveLeft(10);
    if (rect.top() < 0)
        rect.moveTop(10);
}

void TravikNotifications::OnSceneResized(const QRectF& rect)
{
    // Waiting bars need no resize here; they take the scene's width when their turn comes.
    if (current_)
        current_->resize(rect.width(), current_->size().height());
}
