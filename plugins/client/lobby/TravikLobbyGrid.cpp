// The lobby's world grid: which cards are shown, in which order, on which
// page and where; the promotion banner above the grid and the page arrows.
#include "TravikLobby.h"

#include "LCG.h"
#include "ServerImportanceComparer.h"
#include "TravikLoaderWidget.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"

#include <QLayout>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

void TravikLobby::ApplyServerScores()
{
    if (scores.isEmpty())
        return;
    for (TravikServerWidget* card : servers)
    {
        auto it = scores.constFind(card->server.txmlId);
        if (it != scores.constEnd())
            card->score = it.value();
    }
}

void TravikLobby::ApplyCurrentFilterAndSorting()
{
    filterTimer.stop();
    // Only the grid is filtered and laid out: a late reply never shows the
    // search box over an opened world or a web page.
    if (!isVisible() || state != 0)
        return;
    filter->Show();
    if (filter->IsTermValid())
    {
        filter->ApplyCurrentTerm();
        return;
    }
    OrderServers(true, false);
}

void TravikLobby::ApplyCurrentFilterAndSortingDelayed(int msec)
{
    filterTimer.stop();
    filterTimer.start(msec);
}

void TravikLobby::OrderServers(bool resetPage, bool animateHide)
{
    pageServers.clear();
    if (state != 0)
        return;
    SetFreeText(QString());
    if (servers.isEmpty())
    {
        if (!ui.labelCenterInfo->isHidden())
            ui.labelCenterInfo->hide();
        gridBottom = int(SceneRect().y() + 9) + 44;
        UpdateLogo();
        return;
    }
    if (resetPage)
        page = 0;

    // The grid rectangle: at most 978 wide, centred in the content area.
    const QRectF S = SceneRect();
    if (layout())
        layout()->activate();
    const qreal W = S.width() - ui.rightFrame->width();
    const QRectF G = W > 978 ? QRectF(W / 2.0 - 489, 0, 978, S.height()) : QRectF(S.x(), S.y(), W, S.height());
    const int gw = int(std::lround(G.width()));
    const int c = gw < 300 ? 1 : gw / 300;
    const int left = int(G.x() + 9);
    const int top0 = int(G.y() + 9);

    // The promotion banner: the card the rotation shows, else one at random.
    for (TravikPromotionWidget* card : promoted)
        if (card->IsFocused())
            card->SetFocused(false);
    TravikPromotionWidget* banner = nullptr;
    for (TravikPromotionWidget* card : promoted)
        if (card->IsPromoting())
        {
            banner = card;
            break;
        }
    if (!banner && !promoted.isEmpty())
    {
        LCG random;
        banner = promoted.at(random.Int(0, promoted.size() - 1));
    }
    // The promotion spacer keeps the banner's room above the search box.
    ui.promotionSpacer->changeSize(1, banner ? 209 : 1, QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui.contentFrame->layout()->invalidate();
    ui.contentFrame->layout()->activate();
    int top = top0 + 44;
    if (banner)
    {
        const qreal bw = std::min<qreal>(960, G.width() - 18);
        banner->SetGeometry(QSizeF(bw, 200), QPointF(std::max<qreal>(G.width() / 2.0 - bw / 2.0, left), top0));
        banner->Show();
        top = top0 + 253;
    }

    // Rows; a narrow view keeps room for the arrows below the grid.
    const int A = int(G.height() - top - 9);
    int rows = A < 62 ? 1 : A / 62;
    if (W <= 1060)
        rows = std::max(1, int((A - 32 - 4.5) / 62));
    const int rh = A < 63 ? A : 62;

    // Candidates: not filtered out by the term, the private and maintenance
    // settings.
    QList<TravikServerWidget*> candidates;
    candidates.reserve(servers.size());
    for (TravikServerWidget* card : servers)
    {
        card->SetFocused(false);
        const Orvanite::Server& s = card->server;
        if (card->filtered || (!s.isPublic && !filter->showPrivateWorlds) ||
            (s.isUnderMaintenance && !filter->showMaintenanceWorlds))
        {
            card->Hide(TravikAnimations::NoAnimation);
            continue;
        }
        candidates.append(card);
    }

    // A stable sort: with an unknown stored criterion the comparer answers
    // false for scored pairs, which a merge sort turns into some order where
    // an unguarded quicksort could run past the list.
    const ServerImportanceComparer comparer(currentUser,
                                            HasServerScores() ? filter->sortCriteriaType
                                                              : int(Orvanite::ServerScore::AllTimeVisitors),
                                            filter->favorAdministratedWorlds, filter->favorActiveWorlds,
                                            filter->favorOEPWorlds);
    std::stable_sort(candidates.begin(), candidates.end(), comparer);

    // Paging.
    const int cw = int((G.width() - 18) / c);
    const int perPage = rows * c;
    const int n = candidates.size();
    int start;
    if (perPage < n || page < 1)
        start = page * perPage;
    else
    {
        page = 0;
        start = 0;
    }
    if (n > 0 && start >= n)
    {
        page = 0;
        OrderServers(false, true);
        return;
    }
    const int end = std::min(n, start + perPage);
    const int pageRows = (end - start + c - 1) / c;

    // Placing.
    int col = 0;
    int row = 1;
    int rowY = top;
    int x = left;
    for (int k = 1; k <= n; ++k)
    {
        TravikServerWidget* card = candidates.at(k - 1);
        card->SetFocused(false);
        if (k <= start || k > end)
        {
            card->Hide(TravikAnimations::AnimateFade, animateHide ? G : QRectF());
            continue;
        }
        pageServers.append(card);
        ++col;
        if (col > c)
        {
            rowY += rh;
            ++row;
            x = left;
            col = 1;
        }
        card->Animate(QSizeF(cw, rh), QPointF(x, rowY), -1, G, TravikAnimations::AnimateFade);
        card->UpdateGridPosition(row, col, pageRows, c, k == end);
        x += cw;

        if (k == end && col < c)
        {
            // The cards above the empty cells of the last row close their column.
            for (int j = 0; col + j < c; ++j)
            {
                const int index = k - c + j;
                if (index < start)
                    break;
                TravikServerWidget* above = candidates.at(index);
                if (above->isVisible())
                    above->UpdateGridPosition(row - 1, col + 1 + j, pageRows - 1, c, col + j + 1 == c);
            }
        }
    }

    // Page arrows.
    const int bottom = rowY + rh + 9;
    const bool narrow = W <= 1060;
    if (start >= 1)
    {
        leftActionButton->SetArrowLook();
        const QPointF at = narrow ? QPointF(left, bottom) : QPointF(left - 41, (rowY - top) / 2.0 + top + 16);
        leftActionButton->Animate(QSizeF(32, 32), at, -1, G, TravikAnimations::AnimateFade);
    }
    else if (leftActionButton->isVisible())
        leftActionButton->Hide(TravikAnimations::AnimateFade, G);
    if (end < n)
    {
        rightActionButton->SetArrowLook();
        const QPointF at = narrow ? QPointF(left + cw * c - 32, bottom)
                                  : QPointF(left + cw * c + 9, (rowY - top) / 2.0 + top + 16);
        rightActionButton->Animate(QSizeF(32, 32), at, -1, G, TravikAnimations::AnimateFade);
    }
    else if (rightActionButton->isVisible())
        rightActionButton->Hide(TravikAnimations::AnimateFade, G);

    if (loader->isVisible())
        loader->Hide(false);

    if (n == 0)
    {
        ui.labelCenterInfo->setText(tr("No results with") + " \"" + filter->GetTerm() + "\"");
        ui.labelCenterInfo->show();
    }
    else if (!ui.labelCenterInfo->isHidden())
        ui.labelCenterInfo->hide();

    columns = c;

    gridBottom = pageServers.isEmpty() ? top : rowY + rh;
    if (narrow && (start >= 1 || end < n))
        gridBottom = bottom + 32;
    UpdateLogo();
}
