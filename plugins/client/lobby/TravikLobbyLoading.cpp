// The lobby's loading view (the loader graphic under one or two action
// buttons) and how a world card's or a promotion's request to enter or
// cancel becomes the lobby's StartupRequest and CancelRequest.
#include "TravikLobby.h"

#include "LoggingFunctions.h"
#include "TravikLoaderWidget.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"

#include <algorithm>

// Puts the loading view up in state 4: message, animation and up to two buttons. The button
// visibility set here is what FocusLoader later reads to share out the row, so both flags must be
// set before the scene is laid out again at the end.
void TravikLobby::StartLoader(const QString& message, bool showLeftButton, bool showCancelButton, bool loadingHeader)
{
    SetState(4);
    loader->Show();
    loader->ResetServer();
    loader->SetMessage(message);
    loader->StartAnimation();
    filter->Hide();

    leftActionButton->SetButtonLook(QString());
    leftActionButton->SetVisible(showLeftButton);
    rightActionButton->SetButtonLook(tr("Cancel Login"));
    rightActionButton->SetVisible(showCancelButton);
    // The count is 2 only when both buttons show; with one button, or none, it is 1.
    loader->SetButtonCount(showLeftButton && showCancelButton ? 2 : 1);

    if (loadingHeader)
    {
        ui.labelUsername->show();
        ui.labelProfile->show();
        for (QWidget* w : QList<QWidget*>{ui.buttonLogout, ui.buttonEditSettings, ui.buttonEditProfile,
                                          ui.buttonEditAvatar, ui.buttonMarlune, ui.buttonRefreshServers,
                                          ui.buttonExitTravik})
            w->hide();
    }
    if (ui.labelUsername->text().trimmed().isEmpty())
        ui.buttonMarlune->hide();

    OnSceneResized(SceneRect());
}

// Lays out the loading view and does nothing outside state 4. The shown buttons share the column's
// width: with w = 960 and both shown, each is (960 - 9) / 2 = 475.5 wide and the right one starts
// at x + 484.5, which ends it exactly at x + 960.
void TravikLobby::FocusLoader()
{
    if (state != 4)
        return;
    if (!loader || !leftActionButton || !rightActionButton)
    {
        LogDebug("FocusLoader: Loader or action buttons null, cannot continue!");
        return;
    }
    const FocusColumn f = FocusedColumn();
    const QRectF& S = f.scene;
    const qreal H = f.H, w = f.w, x = f.x, y = f.top + 9;

    const bool leftShown = leftActionButton->isVisible();
    const bool rightShown = rightActionButton->isVisible();
    const int n = leftShown && rightShown ? 2 : 1;
    const qreal bw = (w - 9) / n;
    if (leftShown)
        leftActionButton->Animate(QSizeF(bw, 62), QPointF(x, y), -1, S, TravikAnimations::AnimateDown);
    // The cancel button alone takes the whole row, not the place beside a
    // missing left button (which would lie outside the column).
    if (rightShown)
        rightActionButton->Animate(QSizeF(bw, 62), QPointF(leftShown ? x + bw + 9 : x, y), -1, S,
                                   TravikAnimations::AnimateDown);

    if (!loader->isVisible())
    {
        loader->ResetServer();
        loader->Show();
    }
    loader->SetGeometry(QSizeF(w, H - 89), QPointF(x, y));
}

// Starts the animation only when it is not running, so a series of progress messages does not
// restart it each time.
void TravikLobby::UpdateLogin(const QString& message, bool stopAnimation)
{
    if (!loader)
        return;
    loader->SetMessage(message);
    if (stopAnimation)
        loader->StopAnimation();
    else if (!loader->IsAnimating())
        loader->StartAnimation();
}

bool TravikLobby::IsLoaderVisible() const
{
    return loader && loader->isVisible();
}

// Fills in just the title and the txml URL; the other fields keep their defaults. Connecting and
// cancelling both build their server here, so both requests carry the same values for one
// promotion.
Orvanite::Server TravikLobby::PromotedAsServer(const TravikPromotionWidget* promoted)
{
    Orvanite::Server server;
    server.name = promoted->Promotion().title;
    server.txmlUrl = promoted->Promotion().txmlUrl;
    return server;
}

// Accepts either kind of card and finds out which by casting. The loader's message and forceVeil
// are set before the signal, because directly connected slots run inside the emit.
void TravikLobby::ConnectToServer(TravikSceneWidget* server)
{
    if (!server)
        return;
    loader->SetMessage(tr("Requesting server information..."));
    loader->StartAnimation();
    if (TravikServerWidget* card = qobject_cast<TravikServerWidget*>(server))
    {
        if (GetPromotedForServer(card))
            loader->forceVeil = true;
        emit StartupRequest(card->server);
        return;
    }
    if (TravikPromotionWidget* promotion = qobject_cast<TravikPromotionWidget*>(server))
    {
        loader->forceVeil = true;
        emit StartupRequest(PromotedAsServer(promotion));
    }
}

// A null card fails both casts, so nothing is emitted.
void TravikLobby::CancelConnection(TravikSceneWidget* server)
{
    if (TravikServerWidget* card = qobject_cast<TravikServerWidget*>(server))
        emit CancelRequest(card->server);
    else if (TravikPromotionWidget* promotion = qobject_cast<TravikPromotionWidget*>(server))
        emit CancelRequest(PromotedAsServer(promotion));
}
