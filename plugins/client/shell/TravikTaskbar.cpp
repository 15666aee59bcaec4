#include "TravikTaskbar.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "TravikShellResources.h"
#include "UiAPI.h"

#include "ui_TravikTaskbarWidget.h"

#include <QAction>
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
    framework(fw),
    ui(new Ui::TravikTaskbarWidget),
    contentWidget(new QWidget()),
    toolbar(nullptr),
    logPrefix("[TravikTaskbar]: "),
    anchor(0),
    style(1),
    sizePolicy(QSizePolicy::Minimum),
    parentWidget(parent),
    loaderMovie(nullptr),
    minimumWidth(0),
    loadBarEnabled(true),
    hideRequest(false)
{
    TravikShellResources::Initialize();
    ui->setupUi(contentWidget);
    setWidget(contentWidget);

    loaderMovie = new QMovie(":/images/loader.gif", "GIF", this);
    if (loaderMovie->isValid())
    {
        loaderMovie->setCacheMode(QMovie::CacheAll);
        ui->labelLoader->setMovie(loaderMovie);
    }
    ui->labelLoader->hide();
    ui->labelLoaderInfo->hide();
    ui->frameLoader->hide();

    toolbar = new QToolBar(contentWidget);
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setStyleSheet("background-color: none; border: 0px;");
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setOrientation(Qt::Horizontal);
    toolbar->setIconSize(QSize(32, 32));
    toolbar->setFloatable(false);
    toolbar->setMovable(false);
    toolbar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui->frameRight->layout()->addWidget(toolbar);

    CheckStyleSheets();

    if (framework)
    {
        QObject* browser = framework->property("browserplugin").value<QObject*>();
        if (browser)
        {
            connect(browser, SIGNAL(ActionAddRequest(QAction*, QString)), this, SLOT(AddAction(QAction*)));
            connect(browser, SIGNAL(OpenUrlRequest(const QUrl&, bool)), this, SLOT(OnOpenUrl(const QUrl&)));
        }
    }

    resizeTimer.setSingleShot(true);
    messageTimer.setSingleShot(true);
    if (QGraphicsScene* scene = UiScene())
        connect(scene, SIGNAL(sceneRectChanged(const QRectF&)), this, SLOT(OnWindowResized(const QRectF&)));
    connect(&resizeTimer, SIGNAL(timeout()), this, SLOT(OnDelayedResize()));
    connect(&messageTimer, SIGNAL(timeout()), this, SLOT(ClearMessage()));
    connect(ui->buttonDisconnect, SIGNAL(clicked()), this, SIGNAL(DisconnectRequest()));

    if (QGraphicsScene* scene = UiScene())
        scene->addItem(this);
    hide();
}

TravikTaskbar::~TravikTaskbar()
{
    resizeTimer.stop();
    messageTimer.stop();
    if (loaderMovie)
        loaderMovie->stop();
    if (scene())
        scene()->removeItem(this);
    delete ui;
}

QGraphicsScene* TravikTaskbar::UiScene() const
{
    return framework && framework->Ui() ? framework->Ui()->GraphicsScene() : nullptr;
}

void TravikTaskbar::Relayout(int msecs)
{
    resizeTimer.start(msecs);
}

QList<QAction*> TravikTaskbar::Actions() const
{
    return toolbar ? toolbar->actions() : QList<QAction*>();
}

QString TravikTaskbar::Message() const
{
    return ui->labelLoaderInfo->text();
}

bool TravikTaskbar::IsLoaderAreaVisible() const
{
    return !ui->frameLoader->isHidden();
}

QString TravikTaskbar::FrameStyleSheet() const
{
    return ui->frameRight->styleSheet();
}

void TravikTaskbar::Show()
{
    if (!isVisible())
    {
        show();
        emit VisibilityChanged(true);
    }
}

void TravikTaskbar::Hide()
{
    if (!isVisible())
    {
        if (!hideRequest)
            hideRequest = true;
        return;
    }
    hide();
    emit VisibilityChanged(false);
}

void TravikTaskbar::SetLoadBarEnabled(bool enabled)
{
    if (loadBarEnabled == enabled)
        return;
    loadBarEnabled = enabled;
    if (enabled)
    {
        const bool running = IsLoadAnimationRunning();
        const bool hasText = !ui->labelLoaderInfo->text().isEmpty();
        ui->labelLoader->setVisible(running);
        ui->labelLoaderInfo->setVisible(hasText);
        ui->frameLoader->setVisible(running || hasText);
    }
    else
    {
        ui->labelLoader->hide();
        ui->labelLoaderInfo->hide();
        ui->frameLoader->hide();
    }
    Relayout(5);
}

void TravikTaskbar::StartLoadAnimation(const QString& message)
{
    if (loaderMovie && loaderMovie->state() != QMovie::Running)
        loaderMovie->start();
    if (!loadBarEnabled)
        return;
    ui->labelLoader->show();
    ui->frameLoader->show();
    Relayout(5);
    SetMessage(message, 0);
}

void TravikTaskbar::StopLoadAnimation()
{
    if (loaderMovie)
        loaderMovie->stop();
    ui->labelLoader->hide();
    if (!ui->frameLoader->isHidden() && ui->labelLoaderInfo->text().trimmed().isEmpty())
    {
        ui->labelLoaderInfo->hide();
        ui->frameLoader->hide();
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
    if (loadBarEnabled && ui->labelLoaderInfo->text() != message)
    {
        ui->labelLoaderInfo->setText(message);
        ui->labelLoaderInfo->show();
        ui->frameLoader->show();
        Relayout(5);
    }
    if (autoHideTimeMsec != 0)
        messageTimer.start(int(autoHideTimeMsec));
}

void TravikTaskbar::ClearMessage()
{
    ui->labelLoaderInfo->clear();
    ui->labelLoaderInfo->hide();
    if (!ui->frameLoader->isHidden() && !IsLoadAnimationRunning())
    {
        ui->labelLoader->hide();
        ui->frameLoader->hide();
    }
    Relayout(5);
}

void TravikTaskbar::ClearMessageAndStopLoadAnimation()
{
    ClearMessage();
    StopLoadAnimation();
}

void TravikTaskbar::AddAction(QAction* action)
{
    if (!action)
    {
        LogError(logPrefix + "Cannot add null QAction to taskbar.");
        return;
    }
    if (!toolbar)
    {
        LogError(logPrefix + "Target toolbar is null, cannot add action '" + action->text() + "'");
        return;
    }
    if (action->icon().isNull())
        action->setIcon(QIcon(":/images/icon-application.png"));
    if (action->toolTip().isEmpty() || action->toolTip() == QString(action->text()).remove('&'))
        action->setToolTip(action->text());
    toolbar->addAction(action);
    emit ActionAdded(action);
    if (sizePolicy == QSizePolicy::Minimum)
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
        LogInfo(logPrefix + "Action '" + text +
                "' parent object is null, setting toolbar as the parent. Please correct the parent to be a QObject, "
                "your main QWidget perhaps, in your script to guarantee cleanup when scrip exits.");
        parent = toolbar;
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
        ui->frameRight->setStyleSheet(styleOverride);
        style = 2;
    }
    else
    {
        ui->frameRight->setStyleSheet(solidStyleSheet);
        style = 1;
    }
}

void TravikTaskbar::SetTransparentStyle()
{
    ui->frameRight->setStyleSheet(transparentStyleSheet);
    style = 3;
}

void TravikTaskbar::SetMinimumWidth(int width)
{
    if (sizePolicy != QSizePolicy::Minimum)
    {
        LogError(logPrefix +
                 "SetMinimumWidth() cannot be used when size policy != QSizePolicy::Minimum, call SetSizePolicy() first.");
        return;
    }
    minimumWidth = qMax(0, width);
    Relayout(5);
}

void TravikTaskbar::AnchorToTop()
{
    if (anchor == 1)
        return;
    anchor = 1;
    CheckStyleSheets();
    Relayout(5);
}

void TravikTaskbar::AnchorToBottom()
{
    if (anchor == 0)
        return;
    anchor = 0;
    CheckStyleSheets();
    Relayout(5);
}

void TravikTaskbar::SetSizePolicy(QSizePolicy::Policy policy)
{
    if (policy != QSizePolicy::Minimum && policy != QSizePolicy::Expanding)
    {
        LogError(logPrefix + "Given Input size policy is not allowed: " + QString::number(int(policy)));
        return;
    }
    sizePolicy = policy;
    CheckStyleSheets();
    OnDelayedResize();
}

qreal TravikTaskbar::Height()
{
    return effectiveSizeHint(Qt::MaximumSize).height();
}

QRectF TravikTaskbar::Rect()
{
    return QRectF(0, 0, size().width(), size().height());
}

QRectF TravikTaskbar::FreeRect()
{
    QGraphicsScene* scene = UiScene();
    if (!framework || !scene)
        return QRectF();
    const QRectF s = scene->sceneRect();
    const qreal h = size().height();
    if (anchor == 1)
        return QRectF(0, h, s.width(), s.height() - h);
    return QRectF(0, 0, s.width(), s.height() - h);
}

qreal TravikTaskbar::ZValue()
{
    return zValue();
}

QSizePolicy::Policy TravikTaskbar::SizePolicy()
{
    return sizePolicy;
}

bool TravikTaskbar::HasSolidStyle()
{
    return style == 1 || style == 2;
}

bool TravikTaskbar::HasTransparentStyle()
{
    return style == 3;
}

bool TravikTaskbar::HasActions()
{
    return toolbar && !toolbar->actions().isEmpty();
}

bool TravikTaskbar::IsTopAnchored()
{
    return anchor == 1;
}

bool TravikTaskbar::IsBottomAnchored()
{
    return anchor == 0;
}

bool TravikTaskbar::IsLoadAnimationRunning()
{
    return loaderMovie && loaderMovie->state() == QMovie::Running;
}

void TravikTaskbar::Disconnect()
{
    emit DisconnectRequest();
}

void TravikTaskbar::UpdateGeometry()
{
    if (isVisible() && sizePolicy == QSizePolicy::Minimum)
        Relayout(50);
}

void TravikTaskbar::OnWindowResized(const QRectF&)
{
    if (isVisible())
        Relayout(50);
}

void TravikTaskbar::OnDelayedResize()
{
    QGraphicsScene* scene = UiScene();
    if (!isVisible() || !framework || !toolbar || !ui->frameRight || !scene)
        return;
    ui->frameRight->layout()->activate();
    ui->frameLoader->layout()->activate();

    const QRectF S = scene->sceneRect();
    const qreal H = Height();
    QHBoxLayout* layout = ui->frameRightLayout;
    const QMargins m = layout->contentsMargins();
    int wc = m.left() + m.right() + ui->buttonDisconnect->width() + toolbar->sizeHint().width() + 2 * layout->spacing();
    if (!ui->frameLoader->isHidden())
        wc += layout->spacing() + ui->frameLoader->sizeHint().width();
    // The sum above leaves out the separator line and its spacing; the
    // content never gets narrower than its layout allows, so the taskbar
    // would stick out of the right edge by that much. Take the larger.
    wc = qMax(wc, contentWidget->minimumSizeHint().width());
    const qreal W = qMax(wc, minimumWidth);

    QRectF g;
    if (anchor == 1)
        g = sizePolicy == QSizePolicy::Expanding ? QRectF(0, 0, S.width(), H) : QRectF(S.width() - W, 0, W, H);
    else
        g = sizePolicy == QSizePolicy::Expanding ? QRectF(0, S.height() - H, S.width(), H)
                                                 : QRectF(S.width() - W, S.height() - H, W, H);
    setGeometry(g);
}

void TravikTaskbar::CheckStyleSheets()
{
    QString edges;
    if (anchor == 1)
        edges = sizePolicy == QSizePolicy::Minimum
                    ? "border-bottom: " + cEdge + "border-left: " + cEdge + "border-bottom-left-radius: 4px; }"
                    : "border-bottom: " + cEdge + "}";
    else
        edges = sizePolicy == QSizePolicy::Minimum
                    ? "border-top: " + cEdge + "border-left: " + cEdge + "border-top-left-radius: 4px; }"
                    : "border-top: " + cEdge + "}";
    solidStyleSheet = cSheetStart + edges;

    if (transparentStyleSheet.isEmpty())
    {
        transparentStyleSheet = "QFrame#frameRight { background-color: transparent; border: 0px; }";
        if (style == 3)
        {
            ui->frameRight->setStyleSheet(transparentStyleSheet);
            return;
        }
    }
    if (style == 1)
        ui->frameRight->setStyleSheet(solidStyleSheet);
}

void TravikTaskbar::CheckLoaderVisibility()
{
    bool shown = false;
    const bool movieRuns = loaderMovie && loaderMovie->state() == QMovie::Running;
    const bool moviePaused = loaderMovie && loaderMovie->state() == QMovie::Paused;
    if (!movieRuns && !moviePaused)
        ui->labelLoader->hide();
    else if (movieRuns && ui->labelLoader->isHidden())
    {
        ui->labelLoader->show();
        shown = true;
    }
    if (ui->labelLoaderInfo->text().trimmed().isEmpty())
        ui->labelLoaderInfo->hide();
    else if (ui->labelLoaderInfo->isHidden())
    {
        ui->labelLoaderInfo->show();
        shown = true;
    }
    if (ui->labelLoader->isHidden() && ui->labelLoaderInfo->isHidden())
    {
        ui->frameLoader->hide();
        OnDelayedResize();
    }
    else if (shown)
    {
        ui->frameLoader->show();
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
        LogError(logPrefix + "Cannot open invalid URL: " + url.toString());
}

void TravikTaskbar::showEvent(QShowEvent* e)
{
    QGraphicsProxyWidget::showEvent(e);
    Relayout(50);
}
