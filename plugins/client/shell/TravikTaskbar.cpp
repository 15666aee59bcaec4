/*
 * Shows action buttons, a disconnect button and a loader area as one bar in the host's UI graphics
 * scene. Most changes of content, anchor or window size only call Relayout, which restarts a
 * single timer; its timeout runs OnDelayedResize, which refreshes the size hints, asks
 * LaidOutGeometry for the rectangle and applies it. That step does nothing while the bar is
 * hidden, so Show runs it right after show(). The state is kept as numbers: anchor_ is 0 for
 * bottom and 1 for top, style_ is 1 for the built-in solid look, 2 for an override and 3 for
 * transparent.
 */
#include "TravikTaskbar.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "TravikShellResources.h"
#include "UiAPI.h"

#include "ui_TravikTaskbarWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QDesktopServices>
#include <QGraphicsScene>
#include <QMovie>
#include <QToolBar>
#include <QVariant>

namespace
{
    const QString cSheetStart = QStringLiteral(
        "QFrame#frameRight { background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(248, "
        "248, 248, 255), stop:1 rgba(228, 228, 228, 255)); border: 0px; border-radius: 0px; ");
    const QString cEdge = QStringLiteral("1px solid rgb(183, 185, 184); ");
}

TravikTaskbar::TravikTaskbar(Framework* fw, QWidget* parent) :
    QGraphicsProxyWidget(nullptr),
    framework_(fw),
    ui_(new Ui::TravikTaskbarWidget),
    contentWidget_(new QWidget()),
    toolbar_(nullptr),
    logPrefix_("[TravikTaskbar]: "),
    anchor_(0),
    style_(1),
    sizePolicy_(QSizePolicy::Minimum),
    parentWidget_(parent),
    loaderMovie_(nullptr),
    minimumWidth_(0),
    loadBarEnabled_(true),
    hideRequest_(false)
{
    // Must come before the first use of a ":/images/" path, which the loader movie below already
    // is.
    TravikShellResources::Initialize();
    ui_->setupUi(contentWidget_);
    // The proxy takes ownership of the content widget, which has no parent because only a
    // top-level widget can be embedded.
    setWidget(contentWidget_);

    loaderMovie_ = new QMovie(":/images/loader.gif", "GIF", this);
    if (loaderMovie_->isValid())
    {
        loaderMovie_->setCacheMode(QMovie::CacheAll);
        ui_->labelLoader->setMovie(loaderMovie_);
    }
    ui_->labelLoader->hide();
    ui_->labelLoaderInfo->hide();
    ui_->frameLoader->hide();

    toolbar_ = new QToolBar(contentWidget_);
    toolbar_->setContentsMargins(0, 0, 0, 0);
    toolbar_->setStyleSheet("background-color: none; border: 0px;");
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar_->setOrientation(Qt::Horizontal);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->setFloatable(false);
    toolbar_->setMovable(false);
    toolbar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui_->frameRight->layout()->addWidget(toolbar_);
    // Made after its parent went on the proxy: shown with it from now on.
    toolbar_->show();
    // The filter turns layout requests of these three widgets into a delayed relayout, so the bar
    // follows its content without being told.
    toolbar_->installEventFilter(this);
    ui_->frameRight->installEventFilter(this);
    contentWidget_->installEventFilter(this);

    CheckStyleSheets();

    if (framework_)
    {
        // The property is optional: without it no outside actions or links arrive. Both slots take
        // only the first argument of their signal and drop the second.
        QObject* browser = framework_->property("browserplugin").value<QObject*>();
        if (browser)
        {
            connect(browser, SIGNAL(ActionAddRequest(QAction*, QString)), this, SLOT(AddAction(QAction*)));
            connect(browser, SIGNAL(OpenUrlRequest(const QUrl&, bool)), this, SLOT(OnOpenUrl(const QUrl&)));
        }
    }

    // Single shot, so each start leads to at most one layout step or one message clearing.
    resizeTimer_.setSingleShot(true);
    messageTimer_.setSingleShot(true);
    // Without a UI scene the bar joins none, and OnDelayedResize returns early.
    if (QGraphicsScene* scene = UiScene())
        connect(scene, SIGNAL(sceneRectChanged(const QRectF&)), this, SLOT(OnWindowResized(const QRectF&)));
    connect(&resizeTimer_, SIGNAL(timeout()), this, SLOT(OnDelayedResize()));
    connect(&messageTimer_, SIGNAL(timeout()), this, SLOT(ClearMessage()));
    connect(ui_->buttonDisconnect, SIGNAL(clicked()), this, SIGNAL(DisconnectRequest()));

    if (QGraphicsScene* scene = UiScene())
        scene->addItem(this);
    // Starts hidden; Show() places it and announces it.
    hide();
}

TravikTaskbar::~TravikTaskbar()
{
    resizeTimer_.stop();
    messageTimer_.stop();
    if (loaderMovie_)
        loaderMovie_->stop();
    // Taken out of the scene first, so the scene holds no pointer to a bar that is being
    // destroyed.
    if (scene())
        scene()->removeItem(this);
    // Frees only the struct of pointers; the widgets themselves belong to contentWidget_, which
    // the proxy deletes.
    delete ui_;
}

QGraphicsScene* TravikTaskbar::UiScene() const
{
    return framework_ && framework_->Ui() ? framework_->Ui()->GraphicsScene() : nullptr;
}

void TravikTaskbar::Relayout(int msecs)
{
    // Starting a running timer restarts it, so a burst of calls gives one layout step and the last
    // delay counts: 50 ms asked at 0 and 5 ms asked at 10 run the step at about 15.
    resizeTimer_.start(msecs);
}

QList<QAction*> TravikTaskbar::Actions() const
{
    return toolbar_ ? toolbar_->actions() : QList<QAction*>();
}

QString TravikTaskbar::Message() const
{
    return ui_->labelLoaderInfo->text();
}

bool TravikTaskbar::IsLoaderAreaVisible() const
{
    // isHidden() reads the frame's own flag, so the answer also holds while the whole bar is
    // hidden.
    return !ui_->frameLoader->isHidden();
}

QString TravikTaskbar::FrameStyleSheet() const
{
    return ui_->frameRight->styleSheet();
}

void TravikTaskbar::Show()
{
    if (!isVisible())
    {
        // Must come before the layout step, which returns at once for an invisible bar.
        show();
        // In its place from the first frame on (hidden, it followed no
        // resize; it showed in the top left corner until the next one).
        OnDelayedResize();
        emit VisibilityChanged(true);
    }
}

void TravikTaskbar::Hide()
{
    if (!isVisible())
    {
        if (!hideRequest_)
            hideRequest_ = true;
        return;
    }
    // Only a bar that was visible gets here, so repeated calls do not repeat the signal.
    hide();
    emit VisibilityChanged(false);
}

void TravikTaskbar::SetLoadBarEnabled(bool enabled)
{
    if (loadBarEnabled_ == enabled)
        return;
    loadBarEnabled_ = enabled;
    if (enabled)
    {
        // Rebuilt from the movie and the text, not from remembered flags: the movie may have been
        // started while the area was off, and text set before switching off is still in its label.
        const bool running = IsLoadAnimationRunning();
        const bool hasText = !ui_->labelLoaderInfo->text().isEmpty();
        ui_->labelLoader->setVisible(running);
        ui_->labelLoaderInfo->setVisible(hasText);
        ui_->frameLoader->setVisible(running || hasText);
    }
    else
    {
        ui_->labelLoader->hide();
        ui_->labelLoaderInfo->hide();
        ui_->frameLoader->hide();
    }
    Relayout(5);
}

void TravikTaskbar::StartLoadAnimation(const QString& message)
{
    // Started even when the load bar is off, so that SetLoadBarEnabled(true) can show a load
    // already under way. The message is dropped in that case.
    if (loaderMovie_ && loaderMovie_->state() != QMovie::Running)
        loaderMovie_->start();
    if (!loadBarEnabled_)
        return;
    ui_->labelLoader->show();
    ui_->frameLoader->show();
    Relayout(5);
    // With 0 the text gets no time limit of its own. An empty message clears the label, while the
    // frame stays as long as the movie runs.
    SetMessage(message, 0);
}

void TravikTaskbar::StopLoadAnimation()
{
    if (loaderMovie_)
        loaderMovie_->stop();
    ui_->labelLoader->hide();
    // A message still on display keeps the frame open; only the movie's label goes.
    if (!ui_->frameLoader->isHidden() && ui_->labelLoaderInfo->text().trimmed().isEmpty())
    {
        ui_->labelLoaderInfo->hide();
        ui_->frameLoader->hide();
    }
    Relayout(5);
}

void TravikTaskbar::SetMessage(const QString& message, uint autoHideTimeMsec)
{
    if (message.isEmpty())
    {
        ClearMessage();
        return;
    }
    // Repeating the current text skips the layout but still reaches the timer below: the same text
    // sent again with 3000 stays for 3000 ms from the second call.
    if (loadBarEnabled_ && ui_->labelLoaderInfo->text() != message)
    {
        ui_->labelLoaderInfo->setText(message);
        ui_->labelLoaderInfo->show();
        ui_->frameLoader->show();
        Relayout(5);
    }
    if (autoHideTimeMsec != 0)
        messageTimer_.start(int(autoHideTimeMsec));
}

void TravikTaskbar::ClearMessage()
{
    ui_->labelLoaderInfo->clear();
    ui_->labelLoaderInfo->hide();
    // A running movie keeps the frame open, the counterpart of the text check in
    // StopLoadAnimation.
    if (!ui_->frameLoader->isHidden() && !IsLoadAnimationRunning())
    {
        ui_->labelLoader->hide();
        ui_->frameLoader->hide();
    }
    Relayout(5);
}

void TravikTaskbar::ClearMessageAndStopLoadAnimation()
{
    // While the movie runs this leaves the frame open; the stop that follows finds no text and
    // closes it.
    ClearMessage();
    StopLoadAnimation();
}

void TravikTaskbar::AddAction(QAction* action)
{
    if (!action)
    {
        LogError(logPrefix_ + "Cannot add null QAction to taskbar.");
        return;
    }
    if (!toolbar_)
    {
        LogError(logPrefix_ + "Target toolbar is null, cannot add action '" + action->text() + "'");
        return;
    }
    // The buttons show icons only, so an action without a picture gets the default one.
    if (action->icon().isNull())
        action->setIcon(QIcon(":/images/icon-application.png"));
    // Qt answers an unset tooltip with the action's text without ampersands. Such a default
    // becomes an explicit copy of the text, while a tooltip of the caller's own is kept.
    if (action->toolTip().isEmpty() || action->toolTip() == QString(action->text()).remove('&'))
        action->setToolTip(action->text());
    // The toolbar does not take ownership; an action deleted by its parent drops out of it by
    // itself.
    toolbar_->addAction(action);
    emit ActionAdded(action);
    // An expanding bar spans the scene whatever its content, so only the minimum policy needs a
    // new width.
    if (sizePolicy_ == QSizePolicy::Minimum)
        Relayout(5);
}

QAction* TravikTaskbar::AddAction(const QString& text, QObject* parent)
{
    return AddAction(QIcon(":/images/icon-application.png"), text, parent);
}

QAction* TravikTaskbar::AddAction(const QIcon& icon, const QString& text, QObject* parent)
{
    if (!parent)
    {
        LogInfo(logPrefix_ + "Action '" + text +
                "' parent object is null, setting toolbar as the parent. Please correct the parent to be a QObject, "
                "your main QWidget perhaps, in your script to guarantee cleanup when scrip exits.");
        // The parent decides how long the action lives; with the toolbar as parent it stays until
        // the taskbar goes.
        parent = toolbar_;
    }
    QAction* action = new QAction(icon, text, parent);
    action->setToolTip(text);
    AddAction(action);
    return action;
}

void TravikTaskbar::SetSolidStyle(const QString& styleOverride)
{
    if (!styleOverride.isEmpty())
    {
        ui_->frameRight->setStyleSheet(styleOverride);
        style_ = 2;
    }
    else
    {
        ui_->frameRight->setStyleSheet(solidStyleSheet_);
        style_ = 1;
    }
}

void TravikTaskbar::SetTransparentStyle()
{
    ui_->frameRight->setStyleSheet(transparentStyleSheet_);
    style_ = 3;
}

void TravikTaskbar::SetMinimumWidth(int width)
{
    if (sizePolicy_ != QSizePolicy::Minimum)
    {
        LogError(logPrefix_ +
                 "SetMinimumWidth() cannot be used when size policy != QSizePolicy::Minimum, call SetSizePolicy() first.");
        return;
    }
    // A negative width counts as 0, which means no lower limit beyond the content's own.
    // LaidOutGeometry applies the value.
    minimumWidth_ = qMax(0, width);
    Relayout(5);
}

void TravikTaskbar::AnchorToTop()
{
    if (anchor_ == 1)
        return;
    anchor_ = 1;
    // The border belongs on the edge facing the scene, so the sheet is rebuilt whenever the anchor
    // changes.
    CheckStyleSheets();
    Relayout(5);
}

void TravikTaskbar::AnchorToBottom()
{
    if (anchor_ == 0)
        return;
    anchor_ = 0;
    CheckStyleSheets();
    Relayout(5);
}

void TravikTaskbar::SetSizePolicy(QSizePolicy::Policy policy)
{
    if (policy != QSizePolicy::Minimum && policy != QSizePolicy::Expanding)
    {
        LogError(logPrefix_ + "Given Input size policy is not allowed: " + QString::number(int(policy)));
        return;
    }
    sizePolicy_ = policy;
    CheckStyleSheets();
    // Applied at once rather than by timer; on a hidden bar it does nothing, and Show() catches
    // up.
    OnDelayedResize();
}

qreal TravikTaskbar::Height()
{
    // Read from the size hint, the same source LaidOutGeometry uses, so it need not equal the
    // current height of the item.
    return effectiveSizeHint(Qt::MaximumSize).height();
}

QRectF TravikTaskbar::Rect()
{
    return QRectF(0, 0, size().width(), size().height());
}

// The scene less a strip as high as the bar, over the full width even when the bar is narrower. In
// a 1000 x 600 scene with a bar 40 high, top anchored gives (0, 40, 1000, 560) and bottom anchored
// gives (0, 0, 1000, 560). Empty without a scene.
QRectF TravikTaskbar::FreeRect()
{
    QGraphicsScene* scene = UiScene();
    if (!framework_ || !scene)
        return QRectF();
    const QRectF s = scene->sceneRect();
    const qreal h = size().height();
    if (anchor_ == 1)
        return QRectF(0, h, s.width(), s.height() - h);
    return QRectF(0, 0, s.width(), s.height() - h);
}

qreal TravikTaskbar::ZValue()
{
    return zValue();
}

QSizePolicy::Policy TravikTaskbar::SizePolicy()
{
    return sizePolicy_;
}

bool TravikTaskbar::HasSolidStyle()
{
    return style_ == 1 || style_ == 2;
}

bool TravikTaskbar::HasTransparentStyle()
{
    return style_ == 3;
}

bool TravikTaskbar::HasActions()
{
    return toolbar_ && !toolbar_->actions().isEmpty();
}

bool TravikTaskbar::IsTopAnchored()
{
    return anchor_ == 1;
}

bool TravikTaskbar::IsBottomAnchored()
{
    return anchor_ == 0;
}

bool TravikTaskbar::IsLoadAnimationRunning()
{
    return loaderMovie_ && loaderMovie_->state() == QMovie::Running;
}

void TravikTaskbar::Disconnect()
{
    emit DisconnectRequest();
}

void TravikTaskbar::UpdateGeometry()
{
    if (isVisible() && sizePolicy_ == QSizePolicy::Minimum)
        Relayout(50);
}

void TravikTaskbar::OnWindowResized(const QRectF&)
{
    // While the window is dragged each change restarts the wait, so the layout runs once the size
    // has rested for 50 ms. A hidden bar ignores resizes.
    if (isVisible())
        Relayout(50);
}

// Brings the size hints up to date from the inside out, so that each outer layout measures
// contents already refreshed.
void TravikTaskbar::UpdateContentLayout()
{
    // The step may run before Qt has handled the layout requests of a change
    // (a frame of the 3D view takes longer than the wait): the size hints
    // cached along the way would still be those from before it.
    for (QWidget* w : {static_cast<QWidget*>(toolbar_), static_cast<QWidget*>(ui_->frameLoader),
                       static_cast<QWidget*>(ui_->frameRight)})
        if (QLayout* layout = w->layout())
        {
            layout->invalidate();
            layout->activate();
            w->updateGeometry();
        }
    if (QLayout* layout = contentWidget_->layout())
    {
        layout->invalidate();
        layout->activate();
    }
    // What the steps above asked Qt for is done: the requests left would
    // only bring the layout step back (and with it the same requests).
    for (QWidget* w : {static_cast<QWidget*>(toolbar_), static_cast<QWidget*>(ui_->frameLoader),
                       static_cast<QWidget*>(ui_->frameRight), contentWidget_})
        QCoreApplication::removePostedEvents(w, QEvent::LayoutRequest);
    // This one is the graphics item's own: it drops the proxy's cached hint, from which
    // LaidOutGeometry takes the height.
    updateGeometry();
}

bool TravikTaskbar::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches: the event goes on to the base class. UpdateContentLayout removes the requests
    // it causes itself, otherwise each layout step would start the next one through here.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        Relayout(5);
    return QGraphicsProxyWidget::eventFilter(watched, event);
}

void TravikTaskbar::OnDelayedResize()
{
    QGraphicsScene* scene = UiScene();
    if (!isVisible() || !framework_ || !toolbar_ || !ui_->frameRight || !scene)
        return;
    // A new width can change what the content shows (the toolbar shows the
    // buttons that fit it): laid out again until the geometry holds.
    for (int pass = 0; pass < 3; ++pass)
    {
        UpdateContentLayout();
        const QRectF g = LaidOutGeometry(scene->sceneRect());
        // The first pass always applies its result; later ones stop once nothing changes. With
        // widths of 300, 320 and 320, the third pass ends the loop. Three passes are the limit, so
        // a layout that never settles cannot hang the view.
        if (pass > 0 && geometry() == g)
            break;
        setGeometry(g);
    }
}

// Computes the rectangle without applying it, taking the scene's origin as (0, 0). With the
// minimum policy the bar sits at the right edge.
QRectF TravikTaskbar::LaidOutGeometry(const QRectF& S) const
{
    const qreal H = effectiveSizeHint(Qt::MaximumSize).height();
    QHBoxLayout* layout = ui_->frameRightLayout;
    const QMargins m = layout->contentsMargins();
    // Two gaps separate the toolbar and the button from their neighbours; a shown loader area adds
    // its width and one more gap. Margins of 6 + 6, a button of 30, a toolbar of 100 and spacing 4
    // give 150, and a loader of 80 makes it 234.
    int wc = m.left() + m.right() + ui_->buttonDisconnect->width() + toolbar_->sizeHint().width() + 2 * layout->spacing();
    if (!ui_->frameLoader->isHidden())
        wc += layout->spacing() + ui_->frameLoader->sizeHint().width();
    // The sum above leaves out the separator line and its spacing; the
    // content never gets narrower than its layout allows, so the taskbar
    // would stick out of the right edge by that much. Take the larger.
    wc = qMax(wc, contentWidget_->minimumSizeHint().width());
    // The caller's minimum is a floor, not a fixed width: content of 234 with a minimum of 300
    // gives 300. In a 1000 x 600 scene with height 40, a bottom bar then lies at (700, 560, 300,
    // 40).
    const qreal W = qMax(wc, minimumWidth_);

    if (anchor_ == 1)
        return sizePolicy_ == QSizePolicy::Expanding ? QRectF(0, 0, S.width(), H) : QRectF(S.width() - W, 0, W, H);
    return sizePolicy_ == QSizePolicy::Expanding ? QRectF(0, S.height() - H, S.width(), H)
                                                 : QRectF(S.width() - W, S.height() - H, W, H);
}

// Rebuilds the solid sheet for the current anchor and size policy. A minimum-width bar also shows
// its left side, so it gets a left border and one rounded corner; an expanding bar needs only the
// line towards the scene.
void TravikTaskbar::CheckStyleSheets()
{
    QString edges;
    if (anchor_ == 1)
        edges = sizePolicy_ == QSizePolicy::Minimum
                    ? "border-bottom: " + cEdge + "border-left: " + cEdge + "border-bottom-left-radius: 4px; }"
                    : "border-bottom: " + cEdge + "}";
    else
        edges = sizePolicy_ == QSizePolicy::Minimum
                    ? "border-top: " + cEdge + "border-left: " + cEdge + "border-top-left-radius: 4px; }"
                    : "border-top: " + cEdge + "}";
    solidStyleSheet_ = cSheetStart + edges;

    if (transparentStyleSheet_.isEmpty())
    {
        transparentStyleSheet_ = "QFrame#frameRight { background-color: transparent; border: 0px; }";
        if (style_ == 3)
        {
            ui_->frameRight->setStyleSheet(transparentStyleSheet_);
            return;
        }
    }
    // Only the built-in solid look is reapplied; the new sheet otherwise waits in solidStyleSheet_
    // for SetSolidStyle.
    if (style_ == 1)
        ui_->frameRight->setStyleSheet(solidStyleSheet_);
}

// Brings the loader area in line with the movie's state and the message text, then lays the bar
// out. A paused movie leaves its label as it is, and text of blanks alone counts as none.
void TravikTaskbar::CheckLoaderVisibility()
{
    bool shown = false;
    const bool movieRuns = loaderMovie_ && loaderMovie_->state() == QMovie::Running;
    const bool moviePaused = loaderMovie_ && loaderMovie_->state() == QMovie::Paused;
    if (!movieRuns && !moviePaused)
        ui_->labelLoader->hide();
    else if (movieRuns && ui_->labelLoader->isHidden())
    {
        ui_->labelLoader->show();
        shown = true;
    }
    if (ui_->labelLoaderInfo->text().trimmed().isEmpty())
        ui_->labelLoaderInfo->hide();
    else if (ui_->labelLoaderInfo->isHidden())
    {
        ui_->labelLoaderInfo->show();
        shown = true;
    }
    if (ui_->labelLoader->isHidden() && ui_->labelLoaderInfo->isHidden())
    {
        ui_->frameLoader->hide();
        OnDelayedResize();
    }
    else if (shown)
    {
        ui_->frameLoader->show();
        // Placed at once so the newly shown part fits, and once more by timer after Qt has had
        // time to process the change.
        OnDelayedResize();
        Relayout(5);
    }
    else
        Relayout(5);
}

void TravikTaskbar::OnOpenUrl(const QUrl& url)
{
    if (url.isValid())
        QDesktopServices::openUrl(url);
    else
        LogError(logPrefix_ + "Cannot open invalid URL: " + url.toString());
}

void TravikTaskbar::showEvent(QShowEvent* e)
{
    QGraphicsProxyWidget::showEvent(e);
    // Covers every way of becoming visible, including a plain show() that bypasses Show() and its
    // immediate layout.
    Relayout(50);
}
