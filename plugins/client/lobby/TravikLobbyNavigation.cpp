// Moving through the lobby's world grid with the keyboard and the mouse:
// selection, paging with the action buttons, opening (focusing) one world,
// going back, and the free-text line of who is online.
#include "TravikLobby.h"

#include "ConsoleAPI.h"
#include "Framework.h"
#include "InputEvents.h"
#include "LoggingFunctions.h"
#include "TravikLoaderWidget.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>

namespace
{
    // Qt reports the main Return key and the keypad's Enter key as two different codes.
    bool IsReturn(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

    /// A button that is there and neither hidden nor hiding.
    bool IsShown(const TravikSceneWidget* button) { return button && !button->IsHiddenOrHiding(); }

    /// The console widget is visible and has the keyboard focus (its
    /// command line or its output).
    bool ConsoleHasFocus(Framework* framework)
    {
        QWidget* console = framework && framework->Console() ? framework->Console()->Widget() : nullptr;
        if (!console || !console->isVisible())
            return false;
        QWidget* focus = QApplication::focusWidget();
        // The focus usually sits on a child such as the command line, so descendants count as well
        // as the console widget itself.
        return focus && (focus == console || console->isAncestorOf(focus));
    }
}

// Sorts a key by the lobby's state, and within the grid by where the focus is. Keys acted on are
// marked handled; the others pass through untouched. The order of the tests matters: the search
// box is asked before the arrow keys, so that they still move its text cursor.
void TravikLobby::OnKeyPressed(KeyEvent* event)
{
    if (!event || !isVisible() || ConsoleHasFocus(framework))
        return;
    const int key = event->keyCode;

    // An opened card and the loading view know only back and accept. Return is also marked handled
    // in state 4, although LeftActionPressed does nothing there.
    if (state == 2 || state == 3 || state == 4)
    {
        if (key == Qt::Key_Escape || key == Qt::Key_Backspace)
        {
            event->handled = true;
            RightActionPressed();
        }
        else if (IsReturn(key))
        {
            event->handled = true;
            LeftActionPressed();
        }
        return;
    }
    if (state != 0)
        return;

    // While the search box has the focus, every grid key is left to it, Tab included.
    const bool searchFocused = filter->isVisible() && filter->HasFocus();
    if (key == Qt::Key_Tab)
    {
        if (searchFocused)
            return;
        event->handled = true;
        UnselectCurrentServer();
        filter->FocusSearchBox();
        return;
    }
    if (searchFocused)
        return;

    switch (key)
    {
    case Qt::Key_Left: event->handled = true; SelectPreviousServer(); return;
    case Qt::Key_Up: event->handled = true; SelectAboveServer(); return;
    case Qt::Key_Right: event->handled = true; SelectNextServer(); return;
    case Qt::Key_Down: event->handled = true; SelectBelowServer(); return;
    default: break;
    }
    // Return opens the selected world. With none selected it only selects the first one, so
    // opening takes a second press.
    if (IsReturn(key))
    {
        event->handled = true;
        if (TravikServerWidget* selected = GetSelectedServer())
            FocusServer(selected);
        else
            SelectFirstServer();
        return;
    }
    // Without a selection Escape is not handled here and goes on to the tests below.
    if (key == Qt::Key_Escape && GetSelectedServer())
    {
        event->handled = true;
        UnselectCurrentServer();
        return;
    }

    // The keys from here on, typing included, count only while the content frame itself has the
    // keyboard focus.
    if (!ui.contentFrame->hasFocus())
        return;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return;
    switch (key)
    {
    case Qt::Key_Home:
        event->handled = true;
        OrderServers(true, true);
        return;
    case Qt::Key_PageDown:
        event->handled = true;
        // The page keys do what a click on the arrow would, so they have no effect when that arrow
        // is not shown.
        if (IsShown(rightActionButton))
            RightActionPressed();
        return;
    case Qt::Key_PageUp:
        event->handled = true;
        if (IsShown(leftActionButton))
            LeftActionPressed();
        return;
    default: break;
    }
    // Shift alone still counts as typing. With Ctrl+F the Control bit remains after Shift is
    // masked out, so the key is left for shortcuts.
    if (event->handled || (event->modifiers & ~Qt::ShiftModifier) != Qt::NoModifier)
        return;

    // Typing starts a search: the key goes on to the search box.
    event->handled = true;
    UnselectCurrentServer();
    // Focus moves first and the same key is then sent on, so the first letter typed is not lost
    // from the search.
    filter->setFocus(Qt::TabFocusReason);
    // The host's key as a Qt key event (a key the host made itself has none).
    const QKeyEvent* source = event->qtEvent;
    QKeyEvent typed(QEvent::KeyPress, key, event->modifiers, source ? source->text() : event->text,
                    source && source->isAutoRepeat());
    typed.setAccepted(false);
    QApplication::sendEvent(filter, &typed);
}

// Goes through all cards, not just the current page, and works in any state, unlike
// UnselectServer.
void TravikLobby::UnselectCurrentServer()
{
    for (TravikServerWidget* card : servers)
        if (card->IsSelected())
            card->SetSelected(false);
}

// Adds a selection without clearing the old one, so callers must unselect the previous card first.
// Outside state 0 it does nothing.
void TravikLobby::SelectServer(TravikServerWidget* server)
{
    if (state == 0 && server)
        server->SetSelected(true);
}

void TravikLobby::UnselectServer(TravikServerWidget* server)
{
    if (state == 0 && server)
        server->SetSelected(false);
}

TravikServerWidget* TravikLobby::GetSelectedServer() const
{
    for (TravikServerWidget* card : servers)
        if (card->IsSelected())
            return card;
    return nullptr;
}

TravikServerWidget* TravikLobby::GetFocusedServer() const
{
    for (TravikServerWidget* card : servers)
        if (card->IsFocused())
            return card;
    return nullptr;
}

// Takes the focus from the search box, because OnKeyPressed ignores the arrow keys while the box
// has it.
void TravikLobby::SelectFirstServer()
{
    if (pageServers.isEmpty())
        return;
    if (filter->HasFocus())
    {
        filter->HideAndClearSuggestions();
        filter->Unfocus();
    }
    SelectServer(pageServers.first());
}

// Common start of the four arrow moves. Returns the selected card's index on the page, or -1 when
// there is nothing to move from. With no selection it selects the first card and also returns -1,
// so the first key press only makes a selection. The columns test also protects the callers'
// division by columns.
int TravikLobby::BeginMove()
{
    if (columns < 1)
        return -1;
    for (int i = 0; i < pageServers.size(); ++i)
        if (pageServers.at(i) && pageServers.at(i)->IsSelected())
            return i;
    SelectFirstServer();
    return -1;
}

// Moves the selection over the page's edge. The old card is unselected first, because turning the
// page can replace the contents of pageServers and make the old index meaningless. With no arrow
// to follow, the old card is selected again.
void TravikLobby::SelectOnTurnedPage(TravikLobbyActionButton* arrow, int from, int target)
{
    UnselectServer(pageServers.at(from));
    if (!IsShown(arrow))
    {
        SelectServer(pageServers.at(from));
        return;
    }
    if (arrow == leftActionButton)
        LeftActionPressed();
    else
        RightActionPressed();
    if (pageServers.isEmpty())
        return;
    // The new page may be shorter: target 5 on a page of four cards gives the last one, index 3.
    SelectServer(target >= 0 && target < pageServers.size() ? pageServers.at(target) : pageServers.last());
}

// With 4 columns, index 5 moves to 4. Index 4 starts its row (4 % 4 = 0), so the previous page is
// turned to and 4 + 4 - 1 = 7, the end of the same row, is selected.
void TravikLobby::SelectPreviousServer()
{
    const int i = BeginMove();
    if (i < 0)
        return;
    if (i % columns != 0)
    {
        UnselectServer(pageServers.at(i));
        SelectServer(pageServers.at(i - 1));
        return;
    }
    SelectOnTurnedPage(leftActionButton, i, columns + i - 1);
}

// Mirror of SelectPreviousServer. With 4 columns and 8 cards, index 5 moves to 6. Index 7 ends its
// row, so the next page's index 7 + 1 - 4 = 4, the start of the same row, is selected.
void TravikLobby::SelectNextServer()
{
    const int i = BeginMove();
    if (i < 0)
        return;
    if (i % columns + 1 < columns && i + 1 < pageServers.size())
    {
        UnselectServer(pageServers.at(i));
        SelectServer(pageServers.at(i + 1));
        return;
    }
    SelectOnTurnedPage(rightActionButton, i, i + 1 - columns);
}

// Stays within the page: with 4 columns, index 6 moves to 2, while index 2 would give -2 and stays
// put.
void TravikLobby::SelectAboveServer()
{
    const int i = BeginMove();
    if (i >= 0 && i - columns >= 0)
    {
        UnselectServer(pageServers.at(i));
        SelectServer(pageServers.at(i - columns));
    }
}

// Also stays within the page. With 4 columns and 6 cards, index 1 moves to 5, but index 2 would
// need index 6 and does not move.
void TravikLobby::SelectBelowServer()
{
    const int i = BeginMove();
    if (i >= 0 && i + columns < pageServers.size())
    {
        UnselectServer(pageServers.at(i));
        SelectServer(pageServers.at(i + columns));
    }
}

// In state 0 this is the previous-page arrow; in states 2 and 3 it is the login button of the
// opened card.
void TravikLobby::LeftActionPressed()
{
    if (state == 0)
    {
        // An arrow that is still fading in or out does not react.
        if (leftActionButton->opacity() < 0.9)
            return;
        page = std::max(page - 1, 0);
        OrderServers(false, true);
        return;
    }
    if (state != 2 && state != 3)
        return;
    TravikSceneWidget* card = state == 2 ? static_cast<TravikSceneWidget*>(GetFocusedServer())
                                         : static_cast<TravikSceneWidget*>(GetFocusedPromo());
    if (!card)
        return;
    // The button's text decides whether it can log in. FocusServer sets this prefix for a world,
    // and the text is cleared below once a login starts, so a second press sends no second
    // request. Both places must use the same translation.
    if (!leftActionButton->GetButtonText().startsWith(tr("Login to ")))
        return;
    leftActionButton->SetButtonLook(QString());
    // This text also changes what the right button does: RightActionPressed goes back only on
    // "Back" and otherwise cancels the connection.
    rightActionButton->SetButtonLook(tr("Cancel Login"));
    ConnectToServer(card);
    emit PlaySoundRequest("click2");
}

void TravikLobby::RightActionPressed()
{
    switch (state)
    {
    case 0:
        if (rightActionButton->opacity() < 0.9)
            return;
        ++page;
        OrderServers(false, true);
        return;
    case 2:
    {
        TravikServerWidget* card = GetFocusedServer();
        if (!card)
            return;
        if (rightActionButton->GetButtonText() == tr("Back"))
            UnfocusServer(card);
        else
            CancelConnection(card);
        return;
    }
    case 3:
    {
        TravikPromotionWidget* card = GetFocusedPromo();
        if (!card)
            return;
        if (rightActionButton->GetButtonText() == tr("Back"))
            UnfocusPromoted(card);
        else
            CancelConnection(card);
        return;
    }
    case 4:
        // The loading view has no card to name, so the request carries a default server.
        if (rightActionButton->GetButtonText() == tr("Cancel Login"))
            emit CancelRequest(Orvanite::Server());
        return;
    default: return;
    }
}

// Computes the centred column that an opened card and the loading view share. A scene 1300 wide
// with a right frame of 300 leaves W = 1000, so w = 960 and x = 20. With W = 600, w = 582 and x =
// 9, which keeps a margin of 9 on both sides.
TravikLobby::FocusColumn TravikLobby::FocusedColumn() const
{
    FocusColumn f;
    f.scene = SceneRect();
    const qreal W = f.scene.width() - ui.rightFrame->width();
    f.H = f.scene.height();
    f.w = std::min<qreal>(960, W - 18);
    f.x = std::max<qreal>(9, W / 2.0 - f.w / 2.0);
    f.top = ui.contentFrame->y();
    return f;
}

// Opens one world, or lays out the opened one again. Null means the card already focused. Button
// texts and flags are set only on the first call for a card; the geometry is worked out each time,
// so repeating the call after a resize keeps a running login's buttons.
void TravikLobby::FocusServer(TravikServerWidget* server)
{
    if (!server)
        server = GetFocusedServer();
    if (!server)
    {
        LogWarning("Could not find server to focus into!");
        SetFreeText(QString());
        return;
    }
    if (state != 2)
    {
        SetState(2);
        SetFreeText(server);
    }

    for (TravikPromotionWidget* card : promoted)
        card->Hide(TravikAnimations::NoAnimation);
    TravikPromotionWidget* promotion = GetPromotedForServer(server);
    filter->Hide();

    const FocusColumn f = FocusedColumn();
    const QRectF& S = f.scene;
    const qreal H = f.H, w = f.w, x = f.x, y = f.top + 9;
    const qreal h = server->size().height();
    // The button row sits below the card. With top = 50 and h = 100, y is 59, g is 168, and a
    // promotion begins at g + h + 9 = 277.
    const qreal g = y + h + 9;
    const qreal bw = (w - 9) / 2.0;

    if (!server->IsFocused())
    {
        // Kept on the card until UnfocusServer, which uses it to restore the selection.
        server->setProperty("wasSelected", server->IsSelected());
        server->SetFocused(true);
        server->Hide(TravikAnimations::NoAnimation);
        leftActionButton->SetButtonLook(tr("Login to ") + server->server.name);
        rightActionButton->SetButtonLook(tr("Back"));
        leftActionButton->Hide(TravikAnimations::NoAnimation);
        rightActionButton->Hide(TravikAnimations::NoAnimation);
        if (promotion)
        {
            // Remembered before Show so that a promotion that was not promoting is switched back
            // to that afterwards.
            const bool wasPromoting = promotion->IsPromoting();
            promotion->Show();
            if (!wasPromoting)
                promotion->SetPromoting(false);
            promotion->SetFocused(true);
        }
    }

    server->Animate(QSizeF(w, h), QPointF(x, y), -1, S, TravikAnimations::AnimateDown);
    if (promotion)
        promotion->Animate(QSizeF(w, std::min<qreal>(600, H - 18 - 2 * (h + 9))), QPointF(x, g + h + 9), -1, S,
                           TravikAnimations::NoAnimation);
    leftActionButton->Animate(QSizeF(bw, h), QPointF(x, g), -1, S, TravikAnimations::AnimateDown);
    rightActionButton->Animate(QSizeF(bw, h), QPointF(x + bw + 9, g), -1, S, TravikAnimations::AnimateDown);
    // The loader gets its server only when it first appears, so a repeated layout does not reset
    // what it is showing.
    if (!loader->isVisible())
    {
        if (promotion)
            loader->ResetServer();
        else
            loader->SetServer(server->server);
        loader->Show();
    }
    // The loader covers the button row and the promotion together. With H = 800 and h = 100, the
    // promotion is 564 high and the loader 100 + 9 + 564 = 673. In a tall scene the promotion
    // stops at 600 and the loader at h + 609.
    if (promotion)
        loader->SetGeometry(QSizeF(w, std::min<qreal>(H - 18 - (h + 9), h + 609)), QPointF(x, g));
    else
        loader->SetGeometry(QSizeF(w, H - h - 27), QPointF(x, g));

    // Clearing the flag on all other cards leaves one focused card for GetFocusedServer to find.
    for (TravikServerWidget* card : servers)
        if (card != server)
        {
            card->SetFocused(false);
            card->Hide(TravikAnimations::NoAnimation);
        }
}

// Goes back to the grid. State 0 must be set first, because SelectServer ignores calls in other
// states. The earlier selection returns only if the card is still visible after the grid has been
// laid out. A null server just skips the card's own steps.
void TravikLobby::UnfocusServer(TravikServerWidget* server)
{
    SetState(0);
    if (server)
    {
        server->SetFocused(false);
        server->Hide(TravikAnimations::NoAnimation);
    }
    for (TravikPromotionWidget* card : promoted)
    {
        card->SetFocused(false);
        card->Hide(TravikAnimations::NoAnimation);
    }
    ReturnToGrid();
    if (server && server->property("wasSelected").toBool() && server->isVisible())
        SelectServer(server);
    CleanInputFocus();
}

// The buttons are hidden and turned back into arrows before OrderServers lays out the page, so no
// login or cancel text is left on them.
void TravikLobby::ReturnToGrid()
{
    filter->Show();
    loader->Hide(false);
    for (TravikLobbyActionButton* button : {leftActionButton, rightActionButton})
    {
        button->SetArrowLook();
        button->Hide(TravikAnimations::NoAnimation);
    }
    OrderServers(false, false);
}

// A page entry can be null, so the first one is tested as well as the list.
void TravikLobby::FocusFirstServer()
{
    if (pageServers.isEmpty() || !pageServers.first())
        return;
    TravikServerWidget* card = pageServers.first();
    card->setFocus();
    FocusServer(card);
}

// Ignored outside the grid, so moving the mouse does not replace the user list of an opened world.
void TravikLobby::HoverChangeServer(TravikServerWidget* server, bool hovering)
{
    if (state != 0)
        return;
    SetFreeText(hovering ? server : nullptr);
}

// With no card, or nobody online, the text stays empty and the label is hidden.
void TravikLobby::SetFreeText(TravikServerWidget* server)
{
    QString text;
    if (server && !server->onlineStats.users.isEmpty())
    {
        // The names are chosen by other users: shown as text, never as markup.
        QStringList names;
        for (const QString& name : server->onlineStats.users)
            names << name.toHtmlEscaped();
        text = "<span style=\"color: black; font-size: 19px;\"><b>Users</b></span><br>"
               "<span style=\"color: grey; font-size: 19px;\">" +
               names.join("<br>") + "</span>";
    }
    SetFreeText(text);
}

void TravikLobby::SetFreeText(const QString& text)
{
    if (!text.isEmpty())
    {
        ui.labelFreeInfo->setText(text);
        if (ui.labelFreeInfo->isHidden())
            ui.labelFreeInfo->show();
        return;
    }
    if (!ui.labelFreeInfo->isHidden())
    {
        ui.labelFreeInfo->clear();
        ui.labelFreeInfo->hide();
    }
}
