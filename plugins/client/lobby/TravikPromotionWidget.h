// One promotion banner of the lobby: a world, a web page or a client action,
// shown with its picture for its display time, faded in and out by its own
// opacity animation. The lobby places the cards, runs the rotation on their
// Timeout() and reacts to Pressed(). Web and action promotions come from a
// static file store, so what they may do is limited here: a web promotion
// opens only an http or https address, an action promotion triggers only a
// session menu entry named in the setting "promotion actions" and never an
// exit, disconnect or sign-out entry.
#pragma once

#include "AssetFwd.h"
#include "OrvaniteTypes.h"
#include "TravikSceneWidget.h"
#include "ui_TravikPromotedServerWidget.h"

#include <QPixmap>
#include <QStringList>
#include <QTimer>

#include <functional>

class QMenu;
class QPropertyAnimation;
class QUrl;

class TravikPromotionWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    TravikPromotionWidget(Framework* framework, const Orvanite::PromotedServer& promoted);
    ~TravikPromotionWidget() override;

    /// Picture limits: the banner and the focused picture are scaled down to these.
    static const int cSmallMaxWidth = 960;
    static const int cSmallMaxHeight = 200;
    static const int cLargeMaxWidth = 960;
    static const int cLargeMaxHeight = 600;
    /// The shortest display time, in milliseconds.
    static const int cMinDurationMsec = 1000;

    /// Where the allowed action texts are configured: file "halvorsoft",
    /// section "clientplugin", key "promotion actions" (a list).
    static const QString cActionsConfigFile;
    static const QString cActionsConfigSection;
    static const QString cActionsConfigKey;
    /// "Edit Avatar", "Edit Profile", "Settings", "Orvanite Marlune".
    static QStringList DefaultAllowedActions();
    /// Never triggered, whatever the setting says: "exit", "quit",
    /// "disconnect", "logout", "log out", "sign out", "sign-out", "signout"
    /// (compared trimmed and lower-cased).
    static QStringList ForbiddenActions();
    /// An http or https address with a host.
    static bool IsAllowedWebUrl(const QUrl& url);

    const Orvanite::PromotedServer& Promotion() const { return promotion; }
    bool IsFocused() const { return focused; }
    bool IsPromoting() const { return promoting; }
    bool IsWeb() const { return promotion.type == QLatin1String("web"); }
    bool IsAction() const { return promotion.type == QLatin1String("action"); }
    /// Hidden, or fading out (the card's own fade, which the panel's hiding
    /// flag does not see).
    bool IsHiddenOrHiding() const;
    /// The display time in milliseconds (never below cMinDurationMsec).
    int DisplayTime() const;

    void SetGeometry(const QSizeF& size, const QPointF& pos);
    void RestartTimer();
    void SetPromoting(bool promoting);
    void SetFocused(bool focused);

    /// Web promotion: opens the page in the system browser when its address
    /// is http or https; otherwise one warning. True when it was opened.
    bool OpenWebPage();
    /// Action promotion: triggers the first command of sessionMenu (group
    /// titles and separators skipped) whose text equals the action text
    /// (trimmed, ignoring case), when the text is
    /// allowed; a refused text logs one warning. True when an entry was triggered.
    bool TriggerAction(QMenu* sessionMenu);
    /// The allowed action texts (the setting, declared with its default).
    QStringList AllowedActions() const;

    // For the lobby's tests and layout.
    const QTimer& Timer() const { return timer; }
    QPropertyAnimation* OpacityAnimation() const { return opacityAnimation; }
    const QPixmap& SmallPicture() const { return smallPixmap; }
    const QPixmap& LargePicture() const { return largePixmap; }
    const Ui_TravikPromotedServerWidget& Form() const { return ui; }

signals:
    void Timeout();
    void Pressed(TravikPromotionWidget* promoted);

public slots:
    void Show() override;
    void Animate(const QSizeF& newSize, const QPointF& newPos, qreal newOpacity = -1, const QRectF& sceneRect = QRectF(),
                 TravikAnimations::Animation anim = TravikAnimations::NoAnimation) override;
    void Hide(TravikAnimations::Animation anim = TravikAnimations::NoAnimation, const QRectF& sceneRect = QRectF()) override;
    void AboutToBeShown();

private slots:
    void OnPromotionOpacityAnimationFinished();
    void LoadRequiredImage();
    void LoadSmallImage(QString path = QString());
    void LoadLargeImage(QString path = QString());

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    Framework* HostFramework() const;
    /// Loads the picture from the disk cache or a download.
    void RequestPicture(const QString& url, bool large);
    /// Decodes the picture for its label (small or large) and calls done
    /// with it, a null one when it cannot be shown (with one warning).
    void ReadPicture(const QString& path, bool large, std::function<void(const QPixmap&)> done);
    bool IsFadingOut() const;

    Orvanite::PromotedServer promotion;
    QTimer timer;
    bool focused;
    bool promoting;
    Ui_TravikPromotedServerWidget ui;
    QPropertyAnimation* opacityAnimation;
    QPixmap smallPixmap;
    QPixmap largePixmap;
    /// A download or a decode of that picture is under way.
    bool smallRequested;
    bool largeRequested;
};
