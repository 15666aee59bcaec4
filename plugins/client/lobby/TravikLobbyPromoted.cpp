// The lobby's promotion banners: installing them, the rotation of the shown
// banner, and focusing a world promotion (or opening a web or action one).
#include "TravikLobby.h"

#include "LoggingFunctions.h"
#include "OrvaniteLobbyJson.h"
#include "TravikLoaderWidget.h"
#include "TravikMenu.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"

#include <QGraphicsScene>

#include <algorithm>

// Takes over the given cards: they become scene items and are deleted by ClearPromoted later. An
// empty list returns early and leaves the shown banners alone, so it can't be used to clear them;
// null entries are skipped with a warning.
void TravikLobby::SetPromoted(QList<TravikPromotionWidget*> cards, bool showNow)
{
    QGraphicsScene* scene = Scene();
    if (!scene)
    {
        LogError("TravikLobby: Cannot set promoted, Framework/UI not ready.");
        return;
    }
    if (cards.isEmpty())
        return;

    // The same promotions as shown: the shown cards stay, with their
    // rotation. The reader's rule: one present card for each, none over.
    QList<Orvanite::PromotedServer> promotions;
    for (TravikPromotionWidget* card : cards)
        if (card)
            promotions << card->Promotion();
    if (!promoted.isEmpty() && Orvanite::Json::SamePromotions(promotions, promoted))
    {
        // The shown cards already carry these promotions, and the new ones have not been added to
        // the scene here, so they are dropped once control is back in the event loop.
        for (TravikPromotionWidget* card : cards)
            if (card)
                card->deleteLater();
        return;
    }

    // As with the world list: new promotions never take the user away from
    // an opened promotion (kept when the new ones still have it), a web page,
    // the loading view or a hidden centre.
    const int before = state;
    TravikPromotionWidget* kept = (before == 3 || before == 4) ? GetFocusedPromo() : nullptr;
    if (kept)
    {
        // The kept card takes the place of its counterpart in the new list, so the rotation
        // follows the new order.
        auto same = std::find_if(cards.begin(), cards.end(), [&](TravikPromotionWidget* c) {
            return c && c->Promotion().Matches(kept->Promotion());
        });
        if (same != cards.end())
        {
            (*same)->deleteLater();
            *same = kept;
            // Must happen before ClearPromoted, which deletes every card still in this list.
            promoted.removeAll(kept);
        }
        else
            kept = nullptr;
    }
    ClearPromoted();
    // Judged by the state on entry: in state 3 without its promotion there is nothing left to
    // show, so the lobby goes to state 0 before visibleNow reads the state.
    const bool lostFocusedPromotion = before == 3 && !kept;
    if (before == 0 || lostFocusedPromotion)
        SetState(0);
    const bool visibleNow = showNow && isVisible() && state == 0;
    for (TravikPromotionWidget* card : cards)
    {
        if (!card)
        {
            LogWarning("TravikLobby: Found a null promoted widget, ignoring.");
            continue;
        }
        // Already in the scene with its signals connected, so it just joins the list at its new
        // place.
        if (card == kept)
        {
            promoted.append(card);
            continue;
        }
        scene->addItem(card);
        if (!visibleNow)
            card->setVisible(false);
        connect(card, &TravikPromotionWidget::Timeout, this, &TravikLobby::PromotedTimeout, Qt::UniqueConnection);
        // Queued, so the card's mouse press handler has returned before FocusPromoted hides cards
        // and moves this one.
        connect(card, &TravikPromotionWidget::Pressed, this,
                [this](TravikPromotionWidget* p) { FocusPromoted(p); }, Qt::QueuedConnection);
        promoted.append(card);
    }
    cards.clear();
    if (lostFocusedPromotion && isVisible())
        ReturnToGrid();
    else if (showNow)
        ApplyCurrentFilterAndSorting();
}

void TravikLobby::ClearPromoted()
{
    QGraphicsScene* scene = Scene();
    if (!scene)
    {
        LogError("TravikLobby: Cannot clear promoted, Framework/UI not ready.");
        return;
    }
    for (TravikPromotionWidget* card : promoted)
    {
        if (card->scene())
            card->scene()->removeItem(card);
        delete card;
    }
    promoted.clear();
}

// Runs when a card's display time is up. The timers are single shot, so a path that keeps the
// rotation going has to start one again: RestartTimer on this card, or Show on the next.
void TravikLobby::PromotedTimeout()
{
    if (state != 0)
    {
        // Hide also stops the timers, so the rotation rests until a card is shown again.
        for (TravikPromotionWidget* card : promoted)
            card->Hide(TravikAnimations::NoAnimation);
        return;
    }
    int current = -1;
    for (int i = 0; i < promoted.size(); ++i)
        if (promoted.at(i)->IsPromoting())
        {
            current = i;
            break;
        }
    if (current < 0)
    {
        LogWarning("Could not find current promoted item, cannot change promo!");
        return;
    }
    TravikPromotionWidget* card = promoted.at(current);
    if ((menu && menu->HasOpenMenus()) || filter->HasOpenMenus())
    {
        card->RestartTimer();
        return;
    }
    // One banner alone stays shown: its timer starts again instead of a
    // fade out that would leave the banner empty for a whole display time.
    if (promoted.size() == 1)
    {
        card->RestartTimer();
        return;
    }

    // Measured first, so the next card opens exactly over the one fading out. A rectangle with
    // neither width nor height is not passed on.
    const QRectF geometry = card->sceneBoundingRect();
    card->Hide(TravikAnimations::AnimateFade);
    // The index wraps round: with three cards and the last one (2) shown, card 0 comes next and
    // card 1 fetches its picture ahead.
    TravikPromotionWidget* next = promoted.at((current + 1) % promoted.size());
    if (geometry.width() != 0 || geometry.height() != 0)
        next->SetGeometry(geometry.size(), geometry.topLeft());
    next->Show();
    promoted.at((current + 2) % promoted.size())->AboutToBeShown();
}

TravikPromotionWidget* TravikLobby::GetFocusedPromo() const
{
    for (TravikPromotionWidget* card : promoted)
        if (card->IsFocused())
            return card;
    return nullptr;
}

TravikServerWidget* TravikLobby::GetServerForPromoted(TravikPromotionWidget* promotion) const
{
    if (!promotion)
        return nullptr;
    for (TravikServerWidget* card : servers)
        if (QString::compare(card->server.txmlUrl, promotion->Promotion().txmlUrl, Qt::CaseInsensitive) == 0)
            return card;
    return nullptr;
}

TravikPromotionWidget* TravikLobby::GetPromotedForServer(TravikServerWidget* server) const
{
    if (!server)
        return nullptr;
    for (TravikPromotionWidget* card : promoted)
        if (QString::compare(card->Promotion().txmlUrl, server->server.txmlUrl, Qt::CaseInsensitive) == 0)
            return card;
    return nullptr;
}

// Web and action promotions are handled without entering state 3; others enter it and are laid out
// in the focus column. Null means the promotion already focused, and a repeated call for the same
// one computes the geometry again without setting up the buttons anew.
void TravikLobby::FocusPromoted(TravikPromotionWidget* promotion)
{
    if (!promotion)
        promotion = GetFocusedPromo();
    if (!promotion)
    {
        LogWarning("Could not find promoted to focus into!");
        SetFreeText(QString());
        return;
    }
    if (promotion->IsHiddenOrHiding())
        return;
    if (promotion->IsWeb())
    {
        SetFreeText(QString());
        promotion->OpenWebPage();
        return;
    }
    if (promotion->IsAction())
    {
        SetFreeText(QString());
        if (menu && menu->SessionMenu())
            promotion->TriggerAction(menu->SessionMenu());
        return;
    }

    if (state != 3)
    {
        SetState(3);
        SetFreeText(GetServerForPromoted(promotion));
    }
    const FocusColumn f = FocusedColumn();
    const QRectF& S = f.scene;
    const qreal H = f.H, w = f.w, x = f.x, top = f.top;

    for (TravikPromotionWidget* card : promoted)
    {
        if (card == promotion)
        {
            if (!card->IsFocused())
            {
                // This stops the card's own timer, and Hide below stops the others', so no banner
                // changes while a promotion is open.
                card->SetFocused(true);
                card->SetPromoting(true);
                leftActionButton->SetButtonLook(tr("Login to ") + card->Promotion().title);
                rightActionButton->SetButtonLook(tr("Back"));
                leftActionButton->Hide(TravikAnimations::NoAnimation);
                rightActionButton->Hide(TravikAnimations::NoAnimation);
            }
            continue;
        }
        card->SetFocused(false);
        card->Hide(TravikAnimations::NoAnimation);
    }

    // The card starts 80 below the top, under the 62 high buttons and their gaps of 9, and leaves
    // 9 free at the bottom: H = 500 gives a height of 411, H = 1000 the limit of 600.
    promotion->Animate(QSizeF(w, std::min<qreal>(H - 89, 600)), QPointF(x, top + 80), -1, S,
                       TravikAnimations::NoAnimation);
    // Two equal buttons with a gap of 9: w = 609 gives 300 each, the right one starting at x +
    // 309.
    const qreal bw = (w - 9) / 2.0;
    leftActionButton->Animate(QSizeF(bw, 62), QPointF(x, top + 9), -1, S, TravikAnimations::AnimateDown);
    rightActionButton->Animate(QSizeF(bw, 62), QPointF(x + bw + 9, top + 9), -1, S, TravikAnimations::AnimateDown);

    if (!loader->isVisible())
    {
        loader->ResetServer();
        loader->Show();
    }
    // Starts level with the buttons and ends level with the card: both limits are reached at H =
    // 689, where each ends 680 below the top.
    loader->SetGeometry(QSizeF(w, std::min<qreal>(H - 18, 671)), QPointF(x, top + 9));

    for (TravikServerWidget* card : servers)
    {
        card->SetFocused(false);
        card->Hide(TravikAnimations::NoAnimation);
    }
    filter->Hide();
}

// SetFocused(false) puts the small picture back but leaves the timer stopped; the promotion's Show
// starts it again. With null, every card is hidden and none is shown here.
void TravikLobby::UnfocusPromoted(TravikPromotionWidget* promotion)
{
    SetState(0);
    for (TravikPromotionWidget* card : promoted)
    {
        card->SetFocused(false);
        if (card != promotion)
            card->Hide(TravikAnimations::NoAnimation);
    }
    if (promotion)
        promotion->Show();
    ReturnToGrid();
}
