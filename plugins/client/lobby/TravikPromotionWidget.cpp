/*
 * Shows one promotion as a card that fades in and out, times its own display and loads its
 * pictures when they are needed. Show and Hide share one opacity animation, whose direction tells
 * a fade-in from a fade-out, and a single-shot timer whose end is passed on as Timeout. Pictures
 * go from LoadRequiredImage through RequestPicture to LoadSmallImage or LoadLargeImage, and on to
 * ReadPicture; a flag for each size covers both transfer and worker decode. OpenWebPage and
 * TriggerAction check the promotion's address or command before acting on it.
 */
#include "TravikPromotionWidget.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "TravikLobbyPicture.h"
#include "TravikShellResources.h"

#include <QAction>
#include <QDesktopServices>
#include <QImageReader>
#include <QMenu>
#include <QPropertyAnimation>
#include <QUrl>

const QString TravikPromotionWidget::cActionsConfigFile = QStringLiteral("halvorsoft");
const QString TravikPromotionWidget::cActionsConfigSection = QStringLiteral("clientplugin");
const QString TravikPromotionWidget::cActionsConfigKey = QStringLiteral("promotion actions");

namespace
{
    // Both sides of an action comparison go through this, so " Edit Avatar " and "edit avatar"
    // count as equal.
    QString Normalised(const QString& text) { return text.trimmed().toLower(); }
}

QStringList TravikPromotionWidget::DefaultAllowedActions()
{
    return {"Edit Avatar", "Edit Profile", "Settings", "Orvanite Marlune"};
}

// Entries must be lower case and trimmed, as they are compared with normalised text; "Logout"
// written here would not match anything.
QStringList TravikPromotionWidget::ForbiddenActions()
{
    return {"exit", "quit", "disconnect", "logout", "log out", "sign out", "sign-out", "signout"};
}

// The host is required as well as the scheme, so an address such as "http:" with nothing behind it
// is refused.
bool TravikPromotionWidget::IsAllowedWebUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The card starts invisible at opacity 0, so the first Show fades it in from nothing. The timer
// does not start here but in Show or RestartTimer.
TravikPromotionWidget::TravikPromotionWidget(Framework* framework, const Orvanite::PromotedServer& promoted) :
    TravikSceneWidget(framework, true),
    promotion(promoted),
    focused(false),
    promoting(false),
    ui(),
    opacityAnimation(nullptr),
    smallRequested(false),
    largeRequested(false)
{
    TravikShellResources::Initialize();
    ui.setupUi(contentWidget_);

    timer.setSingleShot(true);
    opacityAnimation = new QPropertyAnimation(this, "opacity", this);
    opacityAnimation->setDuration(500);
    opacityAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(opacityAnimation, &QPropertyAnimation::finished, this,
            &TravikPromotionWidget::OnPromotionOpacityAnimationFinished);
    connect(&timer, &QTimer::timeout, this, &TravikPromotionWidget::Timeout);

    setOpacity(0.0);
    setVisible(false);
}

TravikPromotionWidget::~TravikPromotionWidget()
{
    timer.stop();
}

Framework* TravikPromotionWidget::HostFramework() const
{
    return framework_ ? framework_ : Framework::instance;
}

// Durations below the minimum, zero and negative ones included, are raised to it, so a promotion
// can't make the rotation race.
int TravikPromotionWidget::DisplayTime() const
{
    return qMax(promotion.duration, int(cMinDurationMsec));
}

// Hide is the one place that sets the direction to Backward, and Show sets it to Forward again, so
// a running backward animation means a fade-out.
bool TravikPromotionWidget::IsFadingOut() const
{
    return opacityAnimation && opacityAnimation->state() == QAbstractAnimation::Running &&
           opacityAnimation->direction() == QAbstractAnimation::Backward;
}

bool TravikPromotionWidget::IsHiddenOrHiding() const
{
    return !isVisible() || IsFadingOut();
}

// Showing and hiding

void TravikPromotionWidget::Show()
{
    promoting = true;
    LoadRequiredImage();
    if (IsHiddenOrHiding())
    {
        // A card still fading out turns round from where it is.
        const bool fadingOut = IsFadingOut();
        if (isVisible() && !fadingOut)
            setVisible(false);
        opacityAnimation->stop();
        // Has to be set back, or IsFadingOut would take this fade-in for a fade-out and the
        // finished handler would hide the card at its end.
        opacityAnimation->setDirection(QAbstractAnimation::Forward);
        opacityAnimation->setStartValue(opacity());
        opacityAnimation->setEndValue(1.0);
        setVisible(true);
        opacityAnimation->start();
    }
    // A repeated Show does not lengthen the display time; RestartTimer is there for that.
    if (!timer.isActive())
        timer.start(DisplayTime());
}

// The fade-out is a fade-in played backwards: at opacity 0.6 the animation holds 0 to 0.6 and runs
// from its end to its start. The rectangle is not used. The timer stops in either case, so a
// hidden card no longer asks for a change.
void TravikPromotionWidget::Hide(TravikAnimations::Animation anim, const QRectF&)
{
    promoting = false;
    if (isVisible())
    {
        if (anim != TravikAnimations::NoAnimation)
        {
            const qreal current = opacity();
            opacityAnimation->stop();
            opacityAnimation->setDirection(QAbstractAnimation::Backward);
            opacityAnimation->setStartValue(0.0);
            opacityAnimation->setEndValue(current);
            opacityAnimation->start();
        }
        else
        {
            opacityAnimation->stop();
            setVisible(false);
            setOpacity(0.0);
        }
    }
    timer.stop();
}

void TravikPromotionWidget::OnPromotionOpacityAnimationFinished()
{
    // After a fade-in there is nothing to do; the card stays as it is.
    if (opacityAnimation->direction() == QAbstractAnimation::Backward)
    {
        setVisible(false);
        setOpacity(0.0);
    }
}

void TravikPromotionWidget::Animate(const QSizeF& newSize, const QPointF& newPos, qreal newOpacity,
                                    const QRectF& sceneRect, TravikAnimations::Animation anim)
{
    // SetGeometry may have left a smaller maximum size, which would keep the widget from growing
    // to the new one.
    if (widget())
        widget()->setMaximumSize(newSize.toSize());
    TravikSceneWidget::Animate(newSize, newPos, newOpacity, sceneRect, anim);
}

void TravikPromotionWidget::SetGeometry(const QSizeF& size, const QPointF& pos)
{
    if (widget())
    {
        // Equal minimum and maximum pin the widget to exactly this size, whatever its layout would
        // prefer.
        widget()->setMinimumSize(size.toSize());
        widget()->setMaximumSize(size.toSize());
    }
    setGeometry(QRectF(pos, size));
}

void TravikPromotionWidget::RestartTimer()
{
    timer.stop();
    timer.start(DisplayTime());
}

// Changes the flag alone; neither visibility nor the timer follows.
void TravikPromotionWidget::SetPromoting(bool promoting_)
{
    promoting = promoting_;
}

// Swaps the small and large picture and the cursor. Gaining focus stops the timer; losing it does
// not start it again, which is left to Show.
void TravikPromotionWidget::SetFocused(bool focused_)
{
    if (focused == focused_)
        return;
    focused = focused_;
    // The flag is already set at this point, because LoadRequiredImage picks the picture by it. If
    // the large one is not there yet, the label stays empty until LoadLargeImage fills it.
    if (focused && largePixmap.isNull())
        LoadRequiredImage();
    ui.labelImage->setPixmap(focused ? largePixmap : smallPixmap);
    ui.labelImage->setCursor(focused ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (focused)
        timer.stop();
}

void TravikPromotionWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    TravikSceneWidget::mousePressEvent(event);
    if (focused)
        return;
    // A press during a fade-out still counts: with the animation stopped, IsHiddenOrHiding is
    // false again and the lobby's FocusPromoted does not ignore the card.
    opacityAnimation->stop();
    setOpacity(1.0);
    emit Pressed(this);
}

// Called while another card is on show, so that the picture can be there when this one's turn
// comes.
void TravikPromotionWidget::AboutToBeShown()
{
    LoadRequiredImage();
}

// What a click does for web and action promotions

bool TravikPromotionWidget::OpenWebPage()
{
    // Strict parsing rejects a malformed address instead of repairing it, so blanks at the ends
    // are trimmed beforehand.
    const QUrl url(promotion.webUrl.trimmed(), QUrl::StrictMode);
    if (!IsAllowedWebUrl(url))
    {
        LogWarning("TravikPromotionWidget: Refused to open the promotion address \"" + promotion.webUrl +
                   "\": only http and https addresses are opened.");
        return false;
    }
    return QDesktopServices::openUrl(url);
}

// The built-in list is handed to the config as the default, and stands alone when there is no
// config.
QStringList TravikPromotionWidget::AllowedActions() const
{
    Framework* fw = HostFramework();
    ConfigAPI* config = fw ? fw->Config() : nullptr;
    if (!config)
        return DefaultAllowedActions();
    return config->DeclareSetting(cActionsConfigFile, cActionsConfigSection, cActionsConfigKey, DefaultAllowedActions())
        .toStringList();
}

// Triggers the first command in the menu whose whole text equals the promotion's, ignoring case
// and outer blanks. Returns false when the action is refused, the menu is null or no command
// matches.
bool TravikPromotionWidget::TriggerAction(QMenu* sessionMenu)
{
    const QString wanted = Normalised(promotion.actionText);
    // Checked before the configurable list, so a forbidden command stays refused even if the
    // config names it.
    bool allowed = !ForbiddenActions().contains(wanted);
    if (allowed)
    {
        allowed = false;
        for (const QString& text : AllowedActions())
            allowed = allowed || Normalised(text) == wanted;
    }
    if (!allowed)
    {
        LogWarning("TravikPromotionWidget: Refused the promotion action \"" + promotion.actionText +
                   "\": it is not one of the allowed promotion actions.");
        return false;
    }
    if (!sessionMenu)
        return false;
    // A group's title entry (bold, disabled) may carry the same text as a
    // command of the group: only commands are candidates.
    for (QAction* act : sessionMenu->actions())
    {
        if (act->isSeparator() || act->property("menuGroupTitle").toBool())
            continue;
        if (Normalised(act->text()) == wanted)
        {
            act->trigger();
            return true;
        }
    }
    return false;
}

// Pictures

void TravikPromotionWidget::LoadRequiredImage()
{
    if (!focused)
    {
        if (smallPixmap.isNull() && !promotion.smallPicture.trimmed().isEmpty() && !smallRequested)
            RequestPicture(promotion.smallPicture.trimmed(), false);
    }
    else if (promotion.type == QLatin1String("world") && largePixmap.isNull() &&
             !promotion.largePicture.trimmed().isEmpty() && !largeRequested)
        RequestPicture(promotion.largePicture.trimmed(), true);
}

void TravikPromotionWidget::RequestPicture(const QString& url, bool large)
{
    // A cached picture is shown at once; a downloaded small one also brings
    // the card back while it is being promoted.
    (large ? largeRequested : smallRequested) = false;
    // The flag tells the callback how it was reached: for a cached file it runs inside Load with
    // the flag still false, after a transfer it finds it true.
    const bool pending = TravikLobbyPicture::Load(HostFramework(), url, this, [this, large](const QString& path) {
        bool& requested = large ? largeRequested : smallRequested;
        const bool downloaded = requested;
        // Cleared before the load below, since ReadPicture sets the same flag again when the
        // decode goes to a worker.
        requested = false;
        if (large)
            LoadLargeImage(path);
        else
        {
            LoadSmallImage(path);
            if (downloaded && !path.isEmpty() && promoting)
                Show();
        }
    });
    // A picture decoding on a worker counts as requested too.
    if (pending)
        (large ? largeRequested : smallRequested) = true;
}

// Hands done the scaled picture, or a null pixmap for an empty path or a failed decode.
void TravikPromotionWidget::ReadPicture(const QString& path, bool large, std::function<void(const QPixmap&)> done)
{
    const QString size = large ? "Large" : "Small";
    const int maxWidth = large ? cLargeMaxWidth : cSmallMaxWidth, maxHeight = large ? cLargeMaxHeight : cSmallMaxHeight;
    if (path.isEmpty())
    {
        LogError(size + " promotion image path is empty for " + promotion.title + ". Transfer failed?");
        done(QPixmap());
        return;
    }
    // The picture comes from outside: its announced size is checked before
    // anything is decoded, and it is decoded at the size it is shown at (a
    // large one on a worker thread).
    const QSize source = QImageReader(path).size();
    const QString title = promotion.title;
    bool& decoding = large ? largeRequested : smallRequested;
    // For a small picture the callback has run before this assignment, and both leave the flag
    // false. For a worker decode it becomes true here and the callback clears it later.
    decoding = TravikLobbyPicture::ReadImageLater(
        path, QSize(maxWidth, maxHeight), TravikLobbyPicture::WithinBox, this,
        [this, size, source, maxWidth, maxHeight, title, large, done](const QImage& image) {
            (large ? largeRequested : smallRequested) = false;
            if (image.isNull())
            {
                LogWarning("Failed to create " + size.toLower() + " promotion picture for " + title);
                done(QPixmap());
                return;
            }
            const QString limits = QString("%1x%2").arg(maxWidth).arg(maxHeight);
            if (source.width() > maxWidth)
                LogWarning(size + " promotion picture wider than " + limits + ", scaling down: " + title);
            // Scales by width alone and then tests the height. With limits of, say, 400x200, a
            // source of 800x600 becomes 400x300 and is reported; 800x300 becomes 400x150 and is
            // not.
            if (TravikLobbyPicture::DecodeSize(source, QSize(maxWidth, source.height()), TravikLobbyPicture::WithinBox)
                    .height() > maxHeight)
                LogWarning(size + " promotion picture higher than " + limits + ", scaling down: " + title);
            done(QPixmap::fromImage(image));
        },
        large ? "travikLargePicture" : "travikSmallPicture");
}

void TravikPromotionWidget::LoadSmallImage(QString path)
{
    ReadPicture(path, false, [this](const QPixmap& picture) {
        // Stored even while the card is focused; SetFocused(false) puts it on the label later.
        smallPixmap = picture;
        if (!focused && !smallPixmap.isNull())
        {
            ui.labelImage->setPixmap(smallPixmap);
            ui.labelImage->setCursor(Qt::PointingHandCursor);
        }
    });
}

void TravikPromotionWidget::LoadLargeImage(QString path)
{
    ReadPicture(path, true, [this](const QPixmap& picture) {
        largePixmap = picture;
        // If the focus has gone by the time the picture arrives, the label keeps the small one and
        // the large one waits for the next focus.
        if (focused && !largePixmap.isNull())
        {
            ui.labelImage->setPixmap(largePixmap);
            ui.labelImage->setCursor(Qt::ArrowCursor);
        }
    });
}
