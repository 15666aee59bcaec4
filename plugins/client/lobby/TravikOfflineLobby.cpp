/*
 * Runs the offline screen from a one-second timer and one opacity animation on the widget's scene
 * proxy. Show starts the timer, its ticks go to Countdown, and when the seconds run out OnRetry
 * stops the timer and asks the backend to authenticate; counting goes on after the next Show. Once
 * authentication completes, a flag makes later Show calls return at once. Hide stops a running
 * countdown and sets it back to its first length.
 */
#include "TravikOfflineLobby.h"

#include "Framework.h"
#include "OrvaniteBackend.h"
#include "SceneAPI.h"
#include "TravikAnimationEngine.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiProxyWidget.h"

#include <QGraphicsProxyWidget>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QTimer>

namespace
{
    // Seconds before the first retry; each retry adds one, so the waits run 3, 4, 5 and so on.
    const int cFirstInterval = 3;
    /// Above every panel and notification.
    const qreal cZValue = 100000;
}

TravikOfflineLobbyButton::TravikOfflineLobbyButton(const QString& name, const QString& description,
                                                   const QPixmap& icon, QWidget* parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    ui.nameLabel->setText(name);
    ui.descriptionLabel->setText(description);
    ui.iconLabel->setPixmap(icon);
}

// Accepting the event ends it here, so the press does not travel on to the parent widget.
void TravikOfflineLobbyButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit Clicked();
}

// Works in reduced form without a scene proxy: the animation engine is then not initialized, and
// where it has no opacity animation Show and Hide switch the widget at once.
TravikOfflineLobby::TravikOfflineLobby(Framework* framework_, OrvaniteBackend* backend_, QWidget* parent)
    : QWidget(parent),
      framework(framework_ ? framework_ : Framework::instance),
      backend(backend_),
      retryTimer(nullptr),
      retryInterval(cFirstInterval),
      secondsLeft(cFirstInterval),
      authenticated(false),
      animations(new TravikAnimationEngine(this)),
      showOpacity(1.0),
      proxy_(nullptr),
      marluneButton_(nullptr),
      settingsButton_(nullptr)
{
    ui.setupUi(this);

    UiAPI* uiApi = framework ? framework->Ui() : nullptr;
    if (uiApi)
    {
        proxy_ = uiApi->AddWidgetToScene(this, Qt::Widget);
        if (proxy_)
        {
            proxy_->setZValue(cZValue);
            proxy_->hide();
        }
        if (uiApi->GraphicsView())
            setGeometry(0, 0, uiApi->GraphicsView()->width(), uiApi->GraphicsView()->height());
    }
    hide();

    // Created without a parent, so the destructor has to delete it.
    retryTimer = new QTimer();
    retryTimer->setInterval(1000);

    marluneButton_ = new TravikOfflineLobbyButton(tr("Marlune"), tr("Travik's presentations tool"),
                                                  QPixmap(":/images/icon-marlune.png"), this);
    settingsButton_ = new TravikOfflineLobbyButton(tr("Settings"), tr("Change Travik settings"),
                                                   QPixmap(":/images/icon-settings2.png"), this);
    AddButton(marluneButton_);
    AddButton(settingsButton_);

    if (proxy_)
        animations->Initialize(proxy_, false, false, false, true, 500, QEasingCurve::OutCubic);

    if (animations->opacityAnimation)
        connect(animations->opacityAnimation, SIGNAL(finished()), this, SLOT(OnAnimationFinished()));
    connect(retryTimer, SIGNAL(timeout()), this, SLOT(Countdown()));
    connect(ui.retryButton, SIGNAL(clicked()), this, SLOT(OnRetry()));
    // Queued, so the click handler has returned before the exit begins.
    if (framework)
        connect(ui.exitButton, SIGNAL(clicked()), framework, SLOT(Exit()), Qt::QueuedConnection);
    if (uiApi && uiApi->GraphicsView())
        connect(uiApi->GraphicsView(), SIGNAL(WindowResized(int, int)), this, SLOT(OnResize(int, int)));
    if (backend)
        connect(backend, SIGNAL(AuthCompleted(const Orvanite::User&)), this, SLOT(OnAuthenticated()));
    // Connected ahead of the request signals below. Qt calls slots in the order of connection, so
    // the fade-out has begun and the countdown has stopped by the time a request goes out.
    for (TravikOfflineLobbyButton* button : {marluneButton_, settingsButton_})
        connect(button, SIGNAL(Clicked()), this, SLOT(Hide()));
    connect(settingsButton_, SIGNAL(Clicked()), this, SIGNAL(EditSettingsRequest()));
    connect(marluneButton_, SIGNAL(Clicked()), this, SIGNAL(OpenMarluneRequest()));
}

TravikOfflineLobby::~TravikOfflineLobby()
{
    delete retryTimer;
    retryTimer = nullptr;
}

void TravikOfflineLobby::SetTickInterval(int msecs)
{
    retryTimer->setInterval(msecs);
}

void TravikOfflineLobby::SetFadeDuration(int msecs)
{
    if (animations->IsInitialized())
        animations->SetDuration(msecs);
}

bool TravikOfflineLobby::IsCounting() const
{
    return retryTimer->isActive();
}

// Does nothing once authenticated, without a backend, or while a scene with a main camera is up.
// On a screen already in view it just starts the countdown again, which is how counting resumes
// after a retry.
void TravikOfflineLobby::Show(bool animate)
{
    if (authenticated || !backend || backend->IsAuthenticated())
        return;
    if (framework && framework->Scene() && framework->Scene()->MainCameraScene())
        return;

    // A running animation towards 0 is taken as a fade-out. If the proxy has got down to 0.4, the
    // new fade runs from 0.4 up to showOpacity instead of jumping to 0.
    QPropertyAnimation* fade = animations->opacityAnimation;
    const bool fadingOut = fade && fade->state() == QAbstractAnimation::Running && fade->endValue().toDouble() == 0.0;
    if (!isVisible() || fadingOut)
    {
        // A fade-out still running would hide the screen at its end: it
        // turns into a fade-in from where it is.
        const double from = fadingOut && proxy_ ? proxy_->opacity() : 0.0;
        show();
        if (animate && animations->opacityAnimation)
        {
            animations->opacityAnimation->stop();
            animations->opacityAnimation->setStartValue(from);
            animations->opacityAnimation->setEndValue(showOpacity);
            animations->opacityAnimation->start();
        }
        else
        {
            if (fade)
                fade->stop();
            if (proxy_)
                proxy_->setOpacity(showOpacity);
        }
    }
    // secondsLeft is left as it is, so after a retry the longer wait set by OnRetry applies.
    if (!retryTimer->isActive())
        retryTimer->start();
}

void TravikOfflineLobby::Hide(bool animate)
{
    if (isVisible())
    {
        if (animate && animations->opacityAnimation)
        {
            animations->opacityAnimation->stop();
            // Starts at showOpacity, not at the current opacity: OnAnimationFinished knows a
            // fade-out by exactly this pair of values.
            animations->opacityAnimation->setStartValue(showOpacity);
            animations->opacityAnimation->setEndValue(0.0);
            animations->opacityAnimation->start();
        }
        else
        {
            if (animations->opacityAnimation)
                animations->opacityAnimation->stop();
            hide();
        }
    }
    if (retryTimer->isActive())
    {
        retryInterval = cFirstInterval;
        retryTimer->stop();
        secondsLeft = cFirstInterval;
    }
}

void TravikOfflineLobby::AddButton(TravikOfflineLobbyButton* button)
{
    if (button)
        ui.buttonHolder->addWidget(button);
}

// The label is set before the count drops. From 3, the ticks give 3, 2 and 1; the fourth writes 0,
// takes the count to -1 and goes straight on to OnRetry, which replaces the text.
void TravikOfflineLobby::Countdown()
{
    ui.retryLabel->setText(tr("Retrying connection in %1 seconds").arg(secondsLeft));
    --secondsLeft;
    // OnRetry disabled the button; the first tick of the next countdown makes it usable again.
    ui.retryButton->setEnabled(true);
    if (secondsLeft < 0)
        OnRetry();
}

void TravikOfflineLobby::OnRetry()
{
    ui.retryLabel->setText(tr("Retrying..."));
    ui.retryButton->setEnabled(false);
    // No ticks while the attempt is under way, else the countdown would overwrite the label and
    // start another attempt.
    retryTimer->stop();
    if (backend)
        backend->Authenticate();
    ++retryInterval;
    // The next wait is one second longer: after the first retry it is 4.
    secondsLeft = retryInterval;
}

void TravikOfflineLobby::OnResize(int newWidth, int newHeight)
{
    setGeometry(0, 0, newWidth, newHeight);
}

void TravikOfflineLobby::OnAuthenticated()
{
    // Nothing in this class clears the flag again, so the screen stays away even if Show is called
    // later.
    authenticated = true;
    Hide(true);
}

void TravikOfflineLobby::OnAnimationFinished()
{
    QPropertyAnimation* fade = animations->opacityAnimation;
    // A fade-in also ends here, but its end value is showOpacity, so only Hide's pair of values
    // takes the widget away. The exact comparison works because both values are stored unchanged.
    if (fade && fade->startValue().toDouble() == showOpacity && fade->endValue().toDouble() == 0.0)
        hide();
}
