// The lobby screen under offscreen Qt with fixed scene sizes: showing and
// hiding, the scene-resize dispatch, installing cards, the grid's geometry
// and paging, keyboard navigation and focus, the loading view, entering and
// cancelling a world, and the promotion banners' installation and rotation.
#include "Framework.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "OrvaniteConstants.h"
#include "OrvaniteLobbyJson.h"
#include "TestSupport.h"
#include "TravikLoaderWidget.h"
#include "TravikLobby.h"
#include "TravikMenu.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsScene>
#include <QGraphicsWebView>
#include <QPointer>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
    // Reads the global framework instance, so it can be used only while the framework set up in
    // main() exists.
    QGraphicsScene* Scene() { return Framework::instance->Ui()->GraphicsScene(); }

    // The fixed size makes the scene independent of the real window, so the tests can expect exact
    // coordinates. After a change the tests hand the new rectangle to OnSceneResized themselves.
    void SetSceneSize(int w, int h) { Framework::instance->Ui()->GraphicsView()->SetFixedSceneSize(QSize(w, h)); }

    /// Worlds "World 01", "World 02", … whose visitor counts fall, so that
    /// without scores they are ordered as made.
    QList<TravikServerWidget*> Cards(int n)
    {
        // The cards belong to the caller until SetServers takes them. The name is padded to two
        // digits but the id is not: the first card is "World 01" with id "w1" and 1000 visits, the
        // second "World 02" with "w2" and 999. Order by name and order by visits therefore agree,
        // unless a test renames a card.
        QList<TravikServerWidget*> cards;
        for (int i = 0; i < n; ++i)
        {
            Orvanite::Server s;
            s.name = QString("World %1").arg(i + 1, 2, 10, QChar('0'));
            s.company = "Demo";
            s.txmlId = QString("w%1").arg(i + 1);
            s.txmlUrl = QString("http://127.0.0.1/scenes/w%1.txml").arg(i + 1);
            s.loginCount = u32(1000 - i);
            s.isPublic = true;
            s.isOnline = true;
            cards << new TravikServerWidget(Framework::instance, s);
        }
        return cards;
    }

    TravikPromotionWidget* Promotion(const QString& type, const QString& key, int durationMsec = 5000)
    {
        // The key goes into the field that the type uses. For a world it becomes both the title
        // and the last part of the scene address: key "w2" gives the same address as the card with
        // id "w2". That address is what links a banner to a card here, since the banner has no id
        // and its title differs from the card's name.
        Orvanite::PromotedServer p;
        p.type = type;
        p.duration = durationMsec;
        if (type == "web")
            p.webUrl = key;
        else if (type == "action")
            p.actionText = key;
        else
        {
            p.title = key;
            p.txmlUrl = "http://127.0.0.1/scenes/" + key + ".txml";
        }
        return new TravikPromotionWidget(Framework::instance, p);
    }

    /// Where a panel's last Animate or SetGeometry puts it.
    QRectF Target(TravikSceneWidget* panel)
    {
        // Reads where the animations end and not where the panel is now, so positions can be
        // checked at once, without waiting for a movement to finish.
        return QRectF(panel->Animations()->posAnimation->endValue().toPointF(),
                      panel->Animations()->sizeAnimation->endValue().toSizeF());
    }

    /// A key press as the host's input delivers it.
    bool Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString())
    {
        // Builds the event by hand and emits it on the top level input context. The listeners run
        // during the emit, so the events can live on the stack, and the return value tells whether
        // one of them marked the key as handled.
        QKeyEvent qt(QEvent::KeyPress, key, modifiers, text);
        KeyEvent e;
        e.eventType = KeyEvent::KeyPressed;
        e.keyCode = key;
        e.modifiers = modifiers;
        e.text = text;
        e.qtEvent = &qt;
        emit Framework::instance->Input()->TopLevelInputContext()->KeyPressed(&e);
        return e.handled;
    }
}

/// Records the addresses the desktop services are asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // The desktop services call this slot by its name, which is why the tests register the string
    // "open".
    void open(const QUrl& url) { urls << url; }
};

// The fixture drives the lobby directly, setting its state and page and calling its slots. The
// menu is shared by all tests, while each test builds its own lobby.
class TestTravikLobby : public QObject
{
    Q_OBJECT

    std::unique_ptr<TravikMenu> menu;

    /// A shown lobby with n cards laid out on a scene of w × h.
    std::unique_ptr<TravikLobby> Lobby(int w, int h, int n, int promotions = 0)
    {
        // The order is needed: a hidden lobby ignores scene changes, so it is shown before the
        // resize. The cards are installed without being shown, and the call of OnSceneResized at
        // the end lays them out immediately, so the tests need not wait for the delayed layout.
        SetSceneSize(w, h);
        std::unique_ptr<TravikLobby> lobby(new TravikLobby(Framework::instance, menu.get()));
        lobby->Show(false);
        QList<TravikPromotionWidget*> cards;
        for (int i = 0; i < promotions; ++i)
            cards << Promotion("world", QString("promo%1").arg(i));
        if (!cards.isEmpty())
            lobby->SetPromoted(cards, false);
        lobby->SetServers(Cards(n), false);
        lobby->OnSceneResized(Scene()->sceneRect());
        return lobby;
    }

    static int IndexOnPage(TravikLobby& lobby, TravikServerWidget* card)
    {
        // Both no card and a card that is on another page give -1, the value the navigation table
        // uses for "none".
        return card ? lobby.PageServers().indexOf(card) : -1;
    }

private slots:
    void initTestCase()
    {
        // Each lobby adds its entries to this menu and takes them away again, so the menu has to
        // outlive them all.
        menu.reset(new TravikMenu(Framework::instance));
        UiMainWindow* window = Framework::instance->Ui()->MainWindow();
        window->show();
        QApplication::setActiveWindow(window);
        // Keyboard focus works only in an active window, and many tests below ask which widget has
        // the focus.
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    void construction()
    {
        SetSceneSize(1116, 708);
        TravikLobby lobby(Framework::instance, menu.get());
        // The tests compare the state as a bare number: 0 is the grid, 1 a web page, 2 an opened
        // world, 3 an opened promotion, 4 the loading view and 5 a hidden centre.
        QCOMPARE(lobby.state, 0);
        QVERIFY(!lobby.isVisible());  // until the plug-in shows it
        QCOMPARE(lobby.objectName(), QString("TravikLobbyWidget"));
        QVERIFY(lobby.Proxy() && lobby.Proxy()->scene() == Scene());
        QCOMPARE(lobby.Form().rightFrame->maximumWidth(), 220);
        QCOMPARE(lobby.Form().filterLayout->indexOf(lobby.Filter()), 1);
        // The action buttons and the loader are items of the scene in their own right and not
        // parts of the lobby's form, so they must be placed, hidden and removed separately.
        QCOMPARE(lobby.LeftActionButton()->scene(), Scene());
        QCOMPARE(lobby.GetLoader()->scene(), Scene());
        QVERIFY(!lobby.LeftActionButton()->isVisible() && !lobby.GetLoader()->isVisible());
        QVERIFY(lobby.Form().buttonLogout->isHidden() && lobby.Form().frameNews->isHidden());
        QVERIFY(!lobby.Form().buttonMarlune->isHidden());
        QCOMPARE(lobby.Logo()->size(), QSize(146, 150));
        // The session entries, added as "Direct Login", "Edit Profile",
        // "Disconnect": each new entry goes first in its group. "Disconnect"
        // only while connected.
        QStringList texts;
        // The entries are recognised by pointer, so anything else in the same menu does not
        // disturb the order being checked.
        for (QAction* a : menu->SessionMenu()->actions())
            if (a == lobby.DirectLoginAction() || a == lobby.EditProfileAction() || a == lobby.DisconnectAction())
                texts << a->text();
        QCOMPARE(texts, (QStringList{"Disconnect", "Edit Profile", "Direct Login"}));
        QVERIFY(!lobby.DisconnectAction()->isVisible());
        lobby.OnConnectionStateChanged(true);
        QVERIFY(lobby.DisconnectAction()->isVisible());
        QSignalSpy disconnect(&lobby, &TravikLobby::DisconnectRequest);
        lobby.DisconnectAction()->trigger();
        QCOMPARE(disconnect.size(), 1);
        QSignalSpy refresh(&lobby, &TravikLobby::UpdateServersRequest);
        lobby.Form().buttonRefreshServers->click();
        QCOMPARE(refresh.size(), 1);
    }

    void destructionLeavesTheSceneClean()
    {
        // The lobby, its buttons, the loader, the cards and the banners are separate scene items.
        // The count is taken right after the scope ends, with no event loop in between, so all of
        // them must have left the scene by the time the destructor returns.
        const int before = Scene()->items().size();
        {
            auto lobby = Lobby(1200, 700, 4, 2);
            QVERIFY(Scene()->items().size() > before);
        }
        QCOMPARE(Scene()->items().size(), before);
        // The menu entries went with the lobby.
        for (QAction* a : menu->SessionMenu()->actions())
            QVERIFY(a->text() != "Disconnect");
    }

    void showAndHide()
    {
        auto lobby = Lobby(1200, 700, 4, 1);
        QVERIFY(lobby->isVisible());
        QCOMPARE(lobby->NumServers(), 4);
        // Show on a visible lobby: state and focus only, the cards stay.
        lobby->state = 2;
        lobby->Show(true);
        QCOMPARE(lobby->state, 0);
        QCOMPARE(lobby->NumServers(), 4);

        // The animation is made short so that the test is quick, but it is still running when Hide
        // is called the second time.
        QSignalSpy sound(lobby.get(), &TravikLobby::PlaySoundRequest);
        lobby->TransformAnimations()->SetDuration(30);
        lobby->Hide(true);
        QCOMPARE(sound.size(), 1);
        QCOMPARE(sound.first().value(0).toString(), QString("minimize"));
        QVERIFY(lobby->TransformAnimations()->IsRunning());
        // A second Hide during the animation must not play the sound again or start anew.
        lobby->Hide(true);  // while the animation runs: nothing
        QCOMPARE(sound.size(), 1);
        for (TravikServerWidget* card : lobby->Servers())
            QVERIFY(!card->isVisible());
        QTRY_VERIFY(!lobby->isVisible());
        // Hiding also throws the cards and banners away once the animation has ended. After the
        // next Show the lists have to be installed again.
        QCOMPARE(lobby->NumServers(), 0);
        QCOMPARE(lobby->NumPromoted(), 0);

        // Shown again, animated out of the scene's centre.
        lobby->Show(true);
        QVERIFY(lobby->isVisible());
        // The centre of the 1200 x 700 scene. From there the lobby grows from scale 0 while it
        // moves to its place at (0, 0).
        QCOMPARE(lobby->TransformAnimations()->posAnimation->startValue().toPointF(), QPointF(600, 350));
        QCOMPARE(lobby->TransformAnimations()->scaleAnimation->startValue().toDouble(), 0.0);
        QTRY_VERIFY(!lobby->TransformAnimations()->IsRunning());
        QCOMPARE(lobby->Proxy()->pos(), QPointF(0, 0));
    }

    void sceneResize_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("logoShown");
        QTest::newRow("240 hides the logo") << 240 << false;
        // Room for it at y 0, but the search box and the cards lie there.
        QTest::newRow("250: under the grid, hidden") << 250 << false;
        QTest::newRow("700") << 700 << true;
    }
    void sceneResize()
    {
        QFETCH(int, height);
        QFETCH(bool, logoShown);
        auto lobby = Lobby(1200, 700, 3);
        SetSceneSize(1000, height);
        lobby->OnSceneResized(Scene()->sceneRect());
        // The lobby takes the whole scene, including heights that are too small for its content.
        QCOMPARE(lobby->geometry(), QRect(0, 0, 1000, height));
        QCOMPARE(!lobby->Logo()->isHidden(), logoShown);
        if (logoShown)
            QCOMPARE(lobby->Logo()->pos(), QPoint(5, height - 250));

        // Hidden: nothing changes.
        lobby->Hide(false);
        SetSceneSize(800, 600);
        // A hidden lobby keeps its old geometry, so the earlier 1000 x height is expected and not
        // 800 x 600.
        lobby->OnSceneResized(Scene()->sceneRect());
        QCOMPARE(lobby->geometry(), QRect(0, 0, 1000, height));
    }

    // The logo is the grid's backdrop: shown only below what the grid view
    // lays out, and never in the other views (the settings page, the loading
    // view, a focused world), where it looked like a spinner of theirs.
    void logoOnlyBelowTheGrid_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("cards");
        QTest::addColumn<int>("promotions");
        QTest::addColumn<bool>("shownInGrid");
        QTest::newRow("two cards, room below") << 900 << 2 << 0 << true;
        QTest::newRow("a banner and two cards, room below") << 900 << 2 << 1 << true;
        QTest::newRow("no cards: below the search box") << 900 << 0 << 0 << true;
        QTest::newRow("the cards fill the grid down to it") << 900 << 60 << 0 << false;
        // At a height of 520 the logo would start at y 270. The banner pushes the card row down to
        // 262, and its 62 px end at 324, below the logo's upper edge. With 900 the logo starts at
        // 650 and the same row is clear of it.
        QTest::newRow("a banner and two cards reach it") << 520 << 2 << 1 << false;
    }
    void logoOnlyBelowTheGrid()
    {
        QFETCH(int, height);
        QFETCH(int, cards);
        QFETCH(int, promotions);
        QFETCH(bool, shownInGrid);
        auto lobby = Lobby(1200, height, cards, promotions);
        QLabel* logo = lobby->Logo();
        QCOMPARE(!logo->isHidden(), shownInGrid);
        if (shownInGrid)
        {
            QCOMPARE(logo->pos(), QPoint(5, height - 250));
            // A card may end exactly where the logo begins, but not below that.
            for (TravikServerWidget* card : lobby->PageServers())
                QVERIFY(Target(card).bottom() <= logo->y());
        }

        // The settings page (and any other view that takes the centre).
        lobby->HideCenterContent();
        QVERIFY(logo->isHidden());
        // Leaving the other view decides anew whether the logo fits. It does not simply show it,
        // so a grid that hid the logo before still hides it.
        lobby->ShowCenterContent();
        QCOMPARE(!logo->isHidden(), shownInGrid);

        // The loading view while a world is requested.
        lobby->StartLoader("Connecting to server...", false, true, true);
        QVERIFY(logo->isHidden());
        // The resize lays out the loading view again, and this must not bring the logo back, even
        // though there is now more room.
        SetSceneSize(1200, height + 100);
        lobby->OnSceneResized(Scene()->sceneRect());
        QVERIFY(logo->isHidden());
    }

    void setServers()
    {
        SetSceneSize(1200, 700);
        TravikLobby lobby(Framework::instance, menu.get());
        lobby.Show(false);
        // The layout after a change of the list is delayed by a timer. One millisecond keeps the
        // waits below short.
        lobby.SetFilterDelay(1);
        LogCapture log;
        QList<TravikServerWidget*> cards = Cards(3);
        // A null in the middle is skipped with one warning, and the cards behind it keep their
        // order.
        cards.insert(1, nullptr);
        lobby.SetServers(cards, false);
        QCOMPARE(log.Count("TravikLobby: Found a null server widget, ignoring."), 1);
        QCOMPARE(lobby.NumServers(), 3);
        for (TravikServerWidget* card : lobby.Servers())
        {
            QCOMPARE(card->scene(), Scene());
            QVERIFY(!card->isVisible());  // they appear with the next layout
        }
        // With the null gone, "w2" is the second card. Ids are compared with regard to case, and
        // an empty id finds nothing.
        QCOMPARE(lobby.ServerById("w2"), lobby.Servers().at(1));
        QVERIFY(!lobby.ServerById("W2") && !lobby.ServerById(""));

        // Shown now: laid out after the filter delay.
        lobby.SetServers(Cards(2), true);
        // A new list replaces the old one and is not added to it: two cards remain, not five.
        QCOMPARE(lobby.NumServers(), 2);
        QTRY_COMPARE(lobby.VisibleServers(), 2);
        QCOMPARE(lobby.PageServers().size(), 2);

        // Without scores the visitors decide, whatever the search box's criterion.
        lobby.Filter()->sortCriteriaType = Orvanite::ServerScore::AlphabeticallyByName;
        QList<TravikServerWidget*> named = Cards(3);
        // The two orders now disagree: "Zulu" has the most visits, 1000, while "Alpha" has the
        // fewest of the three, 998. The name of the first card therefore shows which order was
        // used.
        named[0]->server.name = "Zulu";
        named[2]->server.name = "Alpha";
        lobby.SetServers(named, false);
        lobby.OrderServers(true, false);
        QCOMPARE(lobby.PageServers().first()->server.name, QString("Zulu"));
        // With scores the criterion holds.
        QHash<QString, Orvanite::ServerScore> scores;
        // A score for a single world is enough for the chosen criterion to count for the whole
        // list.
        scores["w1"].txmlId = "w1";
        lobby.scores = scores;
        // Hands the scores to the cards by id, so the card "w1" now holds its score. The sorting
        // that follows is a separate step.
        lobby.ApplyServerScores();
        QCOMPARE(lobby.Servers().first()->score.txmlId, QString("w1"));
        lobby.OrderServers(true, false);
        QCOMPARE(lobby.PageServers().first()->server.name, QString("Alpha"));
    }

    void grid_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("cards");
        QTest::addColumn<int>("promotions");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QRectF>("first");
        QTest::addColumn<QRectF>("last");
        QTest::addColumn<QPointF>("leftArrow");   // (-1, -1): hidden
        QTest::addColumn<QPointF>("rightArrow");
        QTest::addColumn<QRectF>("banner");       // empty: none

        // Numbers common to the rows: W is the scene width less the 220 px right frame, cards are
        // 62 high, and the margins are 9. Without a banner the first row starts at y 53; a banner
        // of 200 and its margin push it to 262. The fourth row is thus at 53 + 3 x 62 = 239.
        const QPointF none(-1, -1);
        // 1200: W 980 > 978, a centred grid of 978, three 320 px columns;
        // W <= 1060 keeps 32 px for arrows below the grid: 9 rows.
        QTest::newRow("1200, 10 cards") << 1200 << 700 << 10 << 0 << 0 << 3 << 10
            << QRectF(10, 53, 320, 62) << QRectF(10, 239, 320, 62) << none << none << QRectF();
        // 1198: W 978, the grid at the scene's left.
        QTest::newRow("1198, 30 cards, page 0") << 1198 << 700 << 30 << 0 << 0 << 3 << 27
            << QRectF(9, 53, 320, 62) << QRectF(649, 549, 320, 62) << none << QPointF(937, 620) << QRectF();
        // Page 1 holds the 3 cards left of 30 after 27. The arrow follows the cards and not the
        // full page: one row ends at 115, and 9 px below it is y 124.
        QTest::newRow("1198, 30 cards, page 1") << 1198 << 700 << 30 << 0 << 1 << 3 << 3
            << QRectF(9, 53, 320, 62) << QRectF(649, 53, 320, 62) << QPointF(9, 124) << none << QRectF();
        // W is 840, and less two margins 822 px remain for two columns of 411 px. The banner spans
        // both. Two banners are installed here, but only one may show.
        QTest::newRow("1060, 5 cards, banner") << 1060 << 700 << 5 << 2 << 0 << 2 << 5
            << QRectF(9, 262, 411, 62) << QRectF(9, 386, 411, 62) << none << none << QRectF(9, 9, 822, 200);
        // W is 680, which gives two columns of 331 px. Under the banner only 6 rows fit, so 12 of
        // the 14 cards show. The last row ends at 634, and the arrow stands at 643, flush with the
        // right edge of the grid: 9 + 662 - 32 = 639.
        QTest::newRow("900, 14 cards, banner") << 900 << 700 << 14 << 1 << 0 << 2 << 12
            << QRectF(9, 262, 331, 62) << QRectF(340, 572, 331, 62) << none << QPointF(639, 643)
            << QRectF(9, 9, 662, 200);
        // Wide: the arrows beside the grid at mid height, 10 rows.
        QTest::newRow("1400, 35 cards, page 0") << 1400 << 700 << 35 << 0 << 0 << 3 << 30
            << QRectF(110, 53, 320, 62) << QRectF(750, 611, 320, 62) << none << QPointF(1079, 348) << QRectF();
        // The grid of 960 px is centred in W 1180, so it starts at 110. The left arrow keeps a
        // margin to it: 110 - 9 - 32 = 69. Five cards fill one row and two cells of the next.
        QTest::newRow("1400, 35 cards, page 1") << 1400 << 700 << 35 << 0 << 1 << 3 << 5
            << QRectF(110, 53, 320, 62) << QRectF(430, 115, 320, 62) << QPointF(69, 100) << none << QRectF();
        // A page beyond the cards falls back to the first.
        QTest::newRow("page beyond the cards") << 1200 << 700 << 4 << 0 << 3 << 3 << 4
            << QRectF(10, 53, 320, 62) << QRectF(10, 115, 320, 62) << none << none << QRectF();
        // Too narrow for two columns.
        QTest::newRow("500, one column") << 500 << 400 << 3 << 0 << 0 << 1 << 3
            << QRectF(9, 53, 262, 62) << QRectF(9, 177, 262, 62) << none << none << QRectF();
    }
    void grid()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, cards);
        QFETCH(int, promotions);
        QFETCH(int, page);
        QFETCH(int, columns);
        QFETCH(int, shown);
        QFETCH(QRectF, first);
        QFETCH(QRectF, last);
        QFETCH(QPointF, leftArrow);
        QFETCH(QPointF, rightArrow);
        QFETCH(QRectF, banner);

        auto lobby = Lobby(width, height, cards, promotions);
        // The page is set without any check, and OrderServers has to put it right. In the row with
        // page 3 and four cards it falls back to page 0.
        lobby->page = page;
        lobby->OrderServers(false, false);
        QCOMPARE(lobby->Columns(), columns);
        const QList<TravikServerWidget*> onPage = lobby->PageServers();
        QCOMPARE(onPage.size(), shown);
        QCOMPARE(Target(onPage.first()), first);
        QCOMPARE(Target(onPage.last()), last);
        // Just the cards of the page may show. A card that is still fading out counts as gone
        // already.
        for (TravikServerWidget* card : lobby->Servers())
            QCOMPARE(card->isVisible() && !card->IsHiding(), onPage.contains(card));
        // Page by page, in the order of the visitors.
        const int start = lobby->Servers().indexOf(onPage.first());
        for (int i = 0; i < onPage.size(); ++i)
            QCOMPARE(onPage.at(i), lobby->Servers().at(start + i));

        const QPointF none(-1, -1);
        TravikLobbyActionButton* left = lobby->LeftActionButton();
        TravikLobbyActionButton* right = lobby->RightActionButton();
        // An arrow shows only if there is a page in its direction; one that is fading out counts
        // as hidden.
        QCOMPARE(left->isVisible() && !left->IsHiding(), leftArrow != none);
        QCOMPARE(right->isVisible() && !right->IsHiding(), rightArrow != none);
        if (leftArrow != none)
            QCOMPARE(Target(left), QRectF(leftArrow, QSizeF(32, 32)));
        if (rightArrow != none)
            QCOMPARE(Target(right), QRectF(rightArrow, QSizeF(32, 32)));

        if (banner.isEmpty())
            QCOMPARE(lobby->NumPromoted(), 0);
        else
        {
            // However many promotions are installed, exactly one is on display, and it has the
            // expected place.
            int shownBanners = 0;
            for (TravikPromotionWidget* p : lobby->Promoted())
                if (p->IsPromoting())
                {
                    ++shownBanners;
                    QCOMPARE(p->geometry(), banner);
                }
            QCOMPARE(shownBanners, 1);
        }
        QVERIFY(lobby->Form().labelCenterInfo->isHidden());
    }

    void lastPageAloneAndTheRowAbove()
    {
        // 2 rows of 3: the seventh world stands alone on page 1 and closes
        // its own corner; no card of page 0 is styled again.
        auto lobby = Lobby(1200, 280, 7);
        QCOMPARE(lobby->PageServers().size(), 6);
        // Remembers how the six cards of page 0 look, so that the test can tell afterwards that
        // laying out page 1 did not restyle them.
        QHash<TravikServerWidget*, QString> styles;
        for (TravikServerWidget* card : lobby->PageServers())
            styles[card] = card->Form().frameContent->styleSheet();
        lobby->page = 1;
        lobby->OrderServers(false, true);
        QCOMPARE(lobby->PageServers().size(), 1);
        TravikServerWidget* alone = lobby->PageServers().first();
        QCOMPARE(alone, lobby->Servers().at(6));
        // A second card with the same record is given the expected grid position directly. Its
        // style sheet serves as the expected value, so the test does not have to spell the style
        // out.
        TravikServerWidget reference(Framework::instance, alone->server);
        Scene()->addItem(&reference);
        reference.Show();
        reference.UpdateGridPosition(1, 1, 1, 3, true);
        QCOMPARE(alone->Form().frameContent->styleSheet(), reference.Form().frameContent->styleSheet());
        for (auto it = styles.begin(); it != styles.end(); ++it)
            QCOMPARE(it.key()->Form().frameContent->styleSheet(), it.value());
        // The reference card lives on the stack, so it is taken back from the scene, which would
        // otherwise own it.
        Scene()->removeItem(&reference);

        // Five on one page: the third card closes the column over the empty cell.
        auto five = Lobby(1200, 280, 5);
        // With five cards the second row has only two, so the cell under the third card is empty.
        // The third card must look like one with nothing below it.
        TravikServerWidget ref2(Framework::instance, five->Servers().at(2)->server);
        Scene()->addItem(&ref2);
        ref2.Show();
        ref2.UpdateGridPosition(1, 3, 1, 3, true);
        QCOMPARE(five->Servers().at(2)->Form().frameContent->styleSheet(), ref2.Form().frameContent->styleSheet());
        Scene()->removeItem(&ref2);
    }

    void noResults()
    {
        // Thirty cards make two pages, so there is a right arrow whose disappearance can be seen.
        auto lobby = Lobby(1198, 700, 30, 1);
        lobby->page = 0;
        lobby->OrderServers(false, false);
        QVERIFY(lobby->RightActionButton()->isVisible());
        lobby->Filter()->ApplyCurrentTerm();
        // The box applies a new term after a delay, so the result is waited for.
        lobby->Filter()->setPlainText("zzz");
        QTRY_VERIFY(!lobby->Form().labelCenterInfo->isHidden());
        QCOMPARE(lobby->Form().labelCenterInfo->text(), QString("No results with \"zzz\""));
        QCOMPARE(lobby->VisibleServers(), 0);
        // With nothing found there is no page to turn to, in either direction.
        QVERIFY(lobby->RightActionButton()->IsHiddenOrHiding());
        QVERIFY(lobby->LeftActionButton()->IsHiddenOrHiding());
        QVERIFY(lobby->Promoted().first()->IsPromoting());  // the banner stays
        // A term given back shows the worlds again.
        lobby->Filter()->setPlainText("World 0");
        QTRY_VERIFY(lobby->Form().labelCenterInfo->isHidden());
        // Nine names contain "World 0", "World 01" to "World 09". A full page under the banner
        // would be 6 rows of 3, so fewer than 18 shows that the term is still narrowing the list.
        QVERIFY(lobby->PageServers().size() >= 9);
        QVERIFY(lobby->PageServers().size() < 18);
    }

    void navigation_data()
    {
        // The index counts along the rows, so on a page of 2 x 3 the second row begins at 3, and
        // Up and Down move by 3.
        QTest::addColumn<int>("cards");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("selected");  // index on the page, -1 none
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expectedPage");
        QTest::addColumn<int>("expectedSelected");
        QTest::addColumn<bool>("handled");

        // Scene 1200 × 280: pages of 2 rows × 3 columns.
        const int none = -1;
        QTest::newRow("Right within a row") << 9 << 0 << 0 << int(Qt::Key_Right) << 0 << 0 << 1 << true;
        // There is nowhere to go, but the key still counts as handled, so nothing else acts on it.
        QTest::newRow("Left at a row start, no previous page") << 9 << 0 << 3 << int(Qt::Key_Left) << 0 << 0 << 3 << true;
        // Turning back keeps the row: from the start of the first row to the end of the first row
        // on the page before, index 2. From the start of the second row, in the next case, to
        // index 5.
        QTest::newRow("Left at a row start turns back") << 9 << 1 << 0 << int(Qt::Key_Left) << 0 << 0 << 2 << true;
        QTest::newRow("Left at the second row's start turns back") << 12 << 1 << 3 << int(Qt::Key_Left) << 0 << 0 << 5 << true;
        QTest::newRow("Right at a row end turns on") << 9 << 0 << 2 << int(Qt::Key_Right) << 0 << 1 << 0 << true;
        // The second row of the next page would start at 3, but that page holds only three of the
        // nine cards, so the selection goes to its last one, index 2.
        QTest::newRow("Right at the page end, short next page") << 9 << 0 << 5 << int(Qt::Key_Right) << 0 << 1 << 2 << true;
        QTest::newRow("Right on the last card, no next page") << 9 << 1 << 2 << int(Qt::Key_Right) << 0 << 1 << 2 << true;
        // Ten cards leave four on page 1, so index 3 stands alone in the second row. It is the
        // last card of all, and the selection stays.
        QTest::newRow("Right on a short row's last card") << 10 << 1 << 3 << int(Qt::Key_Right) << 0 << 1 << 3 << true;
        QTest::newRow("Up on the first row") << 9 << 0 << 1 << int(Qt::Key_Up) << 0 << 0 << 1 << true;
        QTest::newRow("Down") << 9 << 0 << 1 << int(Qt::Key_Down) << 0 << 0 << 4 << true;
        QTest::newRow("Down on the last row") << 9 << 0 << 4 << int(Qt::Key_Down) << 0 << 0 << 4 << true;
        // Below index 1 would be index 4, but this page ends at 3. The selection stays and does
        // not jump to the nearest card.
        QTest::newRow("Down where the row below is short") << 10 << 1 << 1 << int(Qt::Key_Down) << 0 << 1 << 1 << true;
        QTest::newRow("arrow without a selection selects the first") << 9 << 0 << none << int(Qt::Key_Down) << 0 << 0 << 0 << true;
        // Return selects the first card here and does not open it. Opening takes a second press.
        QTest::newRow("Return without a selection") << 9 << 0 << none << int(Qt::Key_Return) << 0 << 0 << 0 << true;
        QTest::newRow("Escape unselects") << 9 << 0 << 2 << int(Qt::Key_Escape) << 0 << 0 << none << true;
        // Turning pages by key does not select anything if nothing was selected.
        QTest::newRow("Page Down") << 9 << 0 << none << int(Qt::Key_PageDown) << 0 << 1 << none << true;
        QTest::newRow("Page Down on the last page") << 9 << 1 << none << int(Qt::Key_PageDown) << 0 << 1 << none << true;
        QTest::newRow("Page Up") << 9 << 1 << none << int(Qt::Key_PageUp) << 0 << 0 << none << true;
        QTest::newRow("Home") << 12 << 1 << none << int(Qt::Key_Home) << 0 << 0 << none << true;
        // Keys the lobby has no use for are left unhandled, so others can still receive them.
        QTest::newRow("F5 ignored") << 9 << 1 << none << int(Qt::Key_F5) << 0 << 1 << none << false;
        QTest::newRow("Ctrl+A ignored") << 9 << 0 << 1 << int(Qt::Key_A) << int(Qt::ControlModifier) << 0 << 1 << false;
    }
    void navigation()
    {
        QFETCH(int, cards);
        QFETCH(int, page);
        QFETCH(int, selected);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, expectedPage);
        QFETCH(int, expectedSelected);
        QFETCH(bool, handled);
        auto lobby = Lobby(1200, 280, cards);
        lobby->page = page;
        lobby->OrderServers(false, false);
        // The arrows take presses once they have faded in.
        QTRY_VERIFY(lobby->RightActionButton()->opacity() >= 0.9 || !lobby->RightActionButton()->isVisible());
        // An arrow that has nothing to turn to is not visible and needs no waiting. Without these
        // waits a key press could be dropped because its arrow is still fading in.
        QTRY_VERIFY(lobby->LeftActionButton()->opacity() >= 0.9 || !lobby->LeftActionButton()->isVisible());
        if (selected >= 0)
            lobby->SelectServer(lobby->PageServers().at(selected));
        // Moves the focus to the content frame. If the search box kept it, the lobby would leave
        // the keys to the box.
        lobby->CleanInputFocus();
        QVERIFY(lobby->Form().contentFrame->hasFocus());

        QCOMPARE(Press(key, Qt::KeyboardModifiers(modifiers)), handled);
        QCOMPARE(lobby->Page(), expectedPage);
        // A selection that was lost or is on another page shows up as -1, so one comparison covers
        // the no selection cases too.
        QCOMPARE(IndexOnPage(*lobby, lobby->GetSelectedServer()), expectedSelected);
        QCOMPARE(lobby->state, 0);
    }

    void returnTwiceOpensTheWorld()
    {
        auto lobby = Lobby(1200, 700, 4);
        // The first press only selects, because there was no selection. The second one, below,
        // opens the selected world. Return and Enter are different key codes and do the same.
        QVERIFY(Press(Qt::Key_Return));
        TravikServerWidget* first = lobby->PageServers().first();
        QVERIFY(first->IsSelected());
        QVERIFY(Press(Qt::Key_Enter));
        QCOMPARE(lobby->state, 2);
        QCOMPARE(lobby->GetFocusedServer(), first);
        QCOMPARE(lobby->LeftActionButton()->GetButtonText(), QString("Login to World 01"));
        QCOMPARE(lobby->RightActionButton()->GetButtonText(), QString("Back"));
        // The opened card is the only one left, and the others are gone at once and not just
        // fading.
        for (TravikServerWidget* card : lobby->Servers())
            QCOMPARE(card->isVisible(), card == first);
        // The focused column: 960 wide, centred in W 980.
        QCOMPARE(Target(first), QRectF(10, 9, 960, 62));
        // The two buttons share the 960 px with a gap of 9 between them: (960 - 9) / 2 = 475.5
        // each. The right one starts at 10 + 475.5 + 9 = 494.5, and both stand 9 px below the
        // card, at 9 + 62 + 9 = 80.
        QCOMPARE(Target(lobby->LeftActionButton()), QRectF(10, 80, 475.5, 62));
        QCOMPARE(Target(lobby->RightActionButton()), QRectF(494.5, 80, 475.5, 62));
        QVERIFY(lobby->GetLoader()->isVisible());
        QCOMPARE(lobby->GetLoader()->GetServer().name, QString("World 01"));
        QCOMPARE(lobby->GetFocusedServerInfo().txmlId, QString("w1"));

        // Back: the grid again, the card selected as it was.
        QVERIFY(Press(Qt::Key_Escape));
        QCOMPARE(lobby->state, 0);
        QVERIFY(!lobby->GetFocusedServer());
        // The way back restores the selection, so the keyboard goes on from the card the user came
        // from.
        QCOMPARE(lobby->GetSelectedServer(), first);
        QVERIFY(!lobby->GetLoader()->isVisible());
        QVERIFY(lobby->Filter()->isVisible());
        QCOMPARE(lobby->PageServers().size(), 4);
        // Outside an opened world the record is an empty one, which callers recognise by its empty
        // id.
        QVERIFY(lobby->GetFocusedServerInfo().txmlId.isEmpty());
    }

    void cardRequestsArriveQueued()
    {
        auto lobby = Lobby(1200, 700, 3);
        TravikServerWidget* card = lobby->Servers().at(1);
        // The card's signal reaches the lobby through the event loop, so the state is unchanged
        // right after the emit. A test that emits it must wait for the result.
        emit card->FocusRequest(card);
        QCOMPARE(lobby->state, 0);  // queued
        QTRY_COMPARE(lobby->state, 2);
        QCOMPARE(lobby->GetFocusedServer(), card);
        emit card->UnfocusRequest(card);
        QTRY_COMPARE(lobby->state, 0);
        // Without a card to focus: a warning, nothing else.
        LogCapture log;
        // Focusing nothing must leave the grid as it is. The warning is the only trace.
        lobby->FocusServer(nullptr);
        QVERIFY(log.Contains("Could not find server to focus into!"));
        QCOMPARE(lobby->state, 0);
    }

    void typingStartsASearch()
    {
        auto lobby = Lobby(1200, 700, 4);
        lobby->ApplyCurrentFilterAndSorting();
        QVERIFY(lobby->Filter()->isVisible());
        // A card is selected first to show that typing gives the selection up.
        lobby->SelectServer(lobby->PageServers().at(1));
        lobby->CleanInputFocus();
        // The character that starts the search must not be lost: it is in the box when the focus
        // arrives there.
        QVERIFY(Press(Qt::Key_W, Qt::ShiftModifier, "W"));
        QVERIFY(!lobby->GetSelectedServer());
        QVERIFY(lobby->Filter()->hasFocus());
        QCOMPARE(lobby->Filter()->GetTerm(), QString("W"));
        // The box has the focus: the lobby leaves the keys to it.
        QVERIFY(!Press(Qt::Key_Down));
        // Tab moves the focus into the box only from the grid. With the box focused the lobby does
        // not touch it.
        QVERIFY(!Press(Qt::Key_Tab));
        // Tab from the grid focuses the box.
        lobby->CleanInputFocus();
        QVERIFY(Press(Qt::Key_Tab));
        QVERIFY(lobby->Filter()->hasFocus());
    }

    void fadingArrowIgnoresPresses()
    {
        auto lobby = Lobby(1200, 280, 9);
        TravikLobbyActionButton* right = lobby->RightActionButton();
        QVERIFY(right->isVisible());
        // The running fade would soon raise the opacity again, so it is stopped before the value
        // is set by hand.
        right->Animations()->Stop();
        right->setOpacity(0.5);
        lobby->CleanInputFocus();
        // The key counts as handled even though the page does not turn, because the arrow is only
        // half faded in. The click below meets the same rule.
        QVERIFY(Press(Qt::Key_PageDown));
        QCOMPARE(lobby->Page(), 0);
        right->Button()->click();
        QCOMPARE(lobby->Page(), 0);
        right->setOpacity(1.0);
        // At full opacity the same click works, so it was the fade alone that held it back.
        right->Button()->click();
        QCOMPARE(lobby->Page(), 1);
    }

    void leftButtonTwiceEntersOnce()
    {
        auto lobby = Lobby(1200, 700, 3);
        QSignalSpy startup(lobby.get(), &TravikLobby::StartupRequest);
        QSignalSpy sound(lobby.get(), &TravikLobby::PlaySoundRequest);
        QSignalSpy cancel(lobby.get(), &TravikLobby::CancelRequest);
        lobby->FocusServer(lobby->Servers().at(2));
        lobby->LeftActionButton()->Button()->click();
        // After the first click the world is already being requested, so the second must neither
        // send another request nor play the sound again.
        lobby->LeftActionButton()->Button()->click();
        QCOMPARE(startup.size(), 1);
        QCOMPARE(startup.first().value(0).value<Orvanite::Server>().txmlId, QString("w3"));
        QCOMPARE(sound.size(), 1);
        QCOMPARE(sound.first().value(0).toString(), QString("click2"));
        QCOMPARE(lobby->GetLoader()->Message(), QString("Requesting server information..."));
        QVERIFY(lobby->GetLoader()->IsAnimating());
        // Now the right button cancels; Escape too.
        QCOMPARE(lobby->RightActionButton()->GetButtonText(), QString("Cancel Login"));
        // Escape acts as the right button, and that button reads "Cancel Login" by now. The same
        // key would lead back to the grid if it read "Back".
        QVERIFY(Press(Qt::Key_Escape));
        QCOMPARE(cancel.size(), 1);
        QCOMPARE(cancel.first().value(0).value<Orvanite::Server>().txmlId, QString("w3"));
        // Cancelling only sends the request. The world stays open, and the view is not changed by
        // the lobby itself.
        QCOMPARE(lobby->state, 2);
    }

    void freeText()
    {
        auto lobby = Lobby(1200, 700, 2);
        TravikServerWidget* busy = lobby->Servers().at(0);
        Orvanite::ServerOnlineStats stats;
        stats.txmlId = "w1";
        // The second name contains markup. The label shows rich text, so names have to be escaped,
        // and the expected text below has "&lt;i&gt;" in place of the tag.
        stats.users = QStringList{"carol", "<i>mallory</i>"};
        stats.userCount = 2;
        busy->SetOnlineStats(stats);
        lobby->HoverChangeServer(busy, true);
        QLabel* label = lobby->Form().labelFreeInfo;
        QVERIFY(!label->isHidden());
        QCOMPARE(label->text(), QString("<span style=\"color: black; font-size: 19px;\"><b>Users</b></span><br>"
                                        "<span style=\"color: grey; font-size: 19px;\">carol<br>"
                                        "&lt;i&gt;mallory&lt;/i&gt;</span>"));
        // A world without users online hides the line.
        lobby->HoverChangeServer(lobby->Servers().at(1), true);
        QVERIFY(label->isHidden());
        lobby->HoverChangeServer(busy, true);
        lobby->HoverChangeServer(busy, false);
        // Leaving the card hides the line, also for the card that has users.
        QVERIFY(label->isHidden());
        // Not while a world is focused.
        lobby->FocusServer(lobby->Servers().at(1));
        // This card does have users, so only the opened world can be the reason for the line to
        // stay hidden.
        lobby->HoverChangeServer(busy, true);
        QVERIFY(label->isHidden());
    }

    void loader_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("header");
        QTest::addColumn<int>("buttonCount");
        QTest::addColumn<qreal>("buttonWidth");
        QTest::addColumn<qreal>("rightX");
        // Scene 1200 × 700: W 980, w 960, x 10.
        QTest::newRow("both buttons, loading header") << true << true << true << 2 << 475.5 << 494.5;
        QTest::newRow("left only: full width") << true << false << true << 1 << 951.0 << 0.0;
        // The cancel button alone takes the whole row, at the column's left.
        QTest::newRow("cancel only, no header") << false << true << false << 1 << 951.0 << 10.0;
        // The loader is told of one button even when there are none. The widths in this row are
        // not looked at.
        QTest::newRow("no buttons") << false << false << false << 1 << 0.0 << 0.0;
    }
    void loader()
    {
        QFETCH(bool, left);
        QFETCH(bool, cancel);
        QFETCH(bool, header);
        QFETCH(int, buttonCount);
        QFETCH(qreal, buttonWidth);
        QFETCH(qreal, rightX);
        auto lobby = Lobby(1200, 700, 3);
        lobby->StartLoader("Connecting to server...", left, cancel, header);
        QCOMPARE(lobby->state, 4);
        TravikLoaderWidget* loader = lobby->GetLoader();
        QVERIFY(lobby->IsLoaderVisible());
        QCOMPARE(loader->Message(), QString("Connecting to server..."));
        QVERIFY(loader->IsAnimating());
        QCOMPARE(loader->ButtonCount(), double(buttonCount));
        // The height of 700 less the outer margins, 18, and a button row with its gap, 62 + 9,
        // leaves 611. It is the same in the row without buttons.
        QCOMPARE(loader->boundingRect().size(), QSizeF(960, 611));
        QCOMPARE(loader->pos(), QPointF(10, 9));
        QVERIFY(!lobby->Filter()->isVisible());
        QCOMPARE(lobby->LeftActionButton()->isVisible(), left);
        QCOMPARE(lobby->RightActionButton()->isVisible(), cancel);
        // The text is set even while the button is hidden, and Escape depends on it.
        QCOMPARE(lobby->RightActionButton()->GetButtonText(), QString("Cancel Login"));
        if (left)
            QCOMPARE(Target(lobby->LeftActionButton()), QRectF(10, 9, buttonWidth, 62));
        if (cancel)
            QCOMPARE(Target(lobby->RightActionButton()), QRectF(rightX, 9, buttonWidth, 62));
        const auto& ui = lobby->Form();
        QCOMPARE(!ui.labelUsername->isHidden(), true);
        QCOMPARE(!ui.labelProfile->isHidden(), header);
        // No user name: no Marlune button either way.
        QVERIFY(ui.buttonMarlune->isHidden());

        // A resize while loading lays the view out again.
        SetSceneSize(1000, 600);
        lobby->OnSceneResized(Scene()->sceneRect());
        // At a width of 1000, W is 780. That is too narrow for the centred column, so the view
        // takes W less the two margins, 762, and starts at the left margin. The height shrinks by
        // the same 100 as the scene.
        QCOMPARE(loader->boundingRect().size(), QSizeF(762, 511));
        QCOMPARE(loader->pos(), QPointF(9, 9));

        // The message, and the animation stopped and started again.
        lobby->UpdateLogin("Loading world", true);
        // The true in the call above stops the animation, and a later update with false starts it
        // again.
        QCOMPARE(loader->Message(), QString("Loading world"));
        QVERIFY(!loader->IsAnimating());
        lobby->UpdateLogin("Loading more", false);
        QVERIFY(loader->IsAnimating());

        // Escape cancels with an empty record while the right button reads "Cancel Login".
        QSignalSpy cancelled(lobby.get(), &TravikLobby::CancelRequest);
        QVERIFY(Press(Qt::Key_Escape));
        QCOMPARE(cancelled.size(), 1);
        // No world was opened before the loading view, so there is no record to name.
        QVERIFY(cancelled.first().value(0).value<Orvanite::Server>().name.isEmpty());
    }

    void connectAndCancel()
    {
        auto lobby = Lobby(1200, 700, 2);
        QSignalSpy startup(lobby.get(), &TravikLobby::StartupRequest);
        QSignalSpy cancel(lobby.get(), &TravikLobby::CancelRequest);
        TravikServerWidget* card = lobby->Servers().at(0);

        // A world card: its record.
        lobby->ConnectToServer(card);
        QCOMPARE(startup.size(), 1);
        QCOMPARE(startup.last().value(0).value<Orvanite::Server>().txmlUrl, card->server.txmlUrl);
        // A card without a matching promotion leaves the loader unveiled. The two cases below set
        // the flag, one of them after the test has cleared it.
        QVERIFY(!lobby->GetLoader()->forceVeil);

        // A promotion: only the title as name and the scene address.
        std::unique_ptr<TravikPromotionWidget> promo(Promotion("world", "harbour"));
        // The lobby does not own this banner, which was never installed. ConnectToServer looks
        // only at the type of the panel and its data.
        lobby->ConnectToServer(promo.get());
        QCOMPARE(startup.size(), 2);
        const Orvanite::Server fromPromo = startup.last().value(0).value<Orvanite::Server>();
        QCOMPARE(fromPromo.name, QString("harbour"));
        QCOMPARE(fromPromo.txmlUrl, QString("http://127.0.0.1/scenes/harbour.txml"));
        // The promotion knows no id or company, so whoever receives the request has to manage with
        // the name and the scene address.
        QVERIFY(fromPromo.txmlId.isEmpty() && fromPromo.company.isEmpty());
        QVERIFY(lobby->GetLoader()->forceVeil);

        // A world card whose world is promoted veils the loader too.
        lobby->GetLoader()->forceVeil = false;
        QList<TravikPromotionWidget*> cards{Promotion("world", "w2")};
        lobby->SetPromoted(cards, false);
        // The banner "w2" and the second card have the same scene address, and this match is what
        // sets the veil. The pair is then looked up in both directions.
        lobby->ConnectToServer(lobby->Servers().at(1));
        QVERIFY(lobby->GetLoader()->forceVeil);
        QCOMPARE(lobby->GetPromotedForServer(lobby->Servers().at(1)), lobby->Promoted().first());
        QCOMPARE(lobby->GetServerForPromoted(lobby->Promoted().first()), lobby->Servers().at(1));

        // Any other panel, or none: nothing.
        TravikSceneWidget other(Framework::instance, true);
        // A plain panel is neither a card nor a banner. It has to be ignored just as null is, both
        // for connecting and for cancelling.
        lobby->ConnectToServer(&other);
        lobby->ConnectToServer(nullptr);
        lobby->CancelConnection(&other);
        lobby->CancelConnection(nullptr);
        // The three are the card, the promotion and the promoted card. The last two calls of
        // ConnectToServer added none.
        QCOMPARE(startup.size(), 3);
        QCOMPARE(cancel.size(), 0);
        lobby->CancelConnection(card);
        lobby->CancelConnection(promo.get());
        QCOMPARE(cancel.size(), 2);
        QCOMPARE(cancel.last().value(0).value<Orvanite::Server>().name, QString("harbour"));
    }

    void centerContent()
    {
        auto lobby = Lobby(1200, 700, 3, 1);
        lobby->HideCenterContent();
        QCOMPARE(lobby->state, 5);
        QVERIFY(!lobby->Filter()->isVisible());
        for (TravikServerWidget* card : lobby->Servers())
            QVERIFY(card->IsHiddenOrHiding());
        // In this state the keys are left unhandled, so the page that took the centre can have
        // them.
        QVERIFY(!Press(Qt::Key_Down));  // every key ignored
        QSignalSpy servers(lobby.get(), &TravikLobby::UpdateServersRequest);
        QSignalSpy promoted(lobby.get(), &TravikLobby::UpdatePromotedRequest);
        lobby->ShowCenterContent();
        QCOMPARE(lobby->state, 0);
        // The lists are still there, so showing the centre again lays them out without asking for
        // new ones.
        QCOMPARE(servers.size() + promoted.size(), 0);
        QTRY_COMPARE(lobby->VisibleServers(), 3);
        lobby->ClearServers();
        lobby->ShowCenterContent();
        // Only the list that is empty is asked for. The banner is still installed, so no
        // promotions are requested.
        QCOMPARE(servers.size(), 1);
        QCOMPARE(promoted.size(), 0);
    }

    // Replies that arrive late (the world list, promotions) while the user
    // has left the grid: the user stays where they are.
    void lateRepliesKeepTheView_data()
    {
        QTest::addColumn<QString>("view");     // where the user is when the reply lands
        QTest::addColumn<QString>("reply");    // "servers" or "promotions"
        QTest::addColumn<int>("listed");       // cards (or promotions) in the reply
        QTest::addColumn<int>("state");        // the lobby's state afterwards
        QTest::addColumn<bool>("sameFocus");   // the opened card is the one the user opened
        QTest::newRow("opened world, still listed") << "world" << "servers" << 3 << 2 << true;
        // The reply drops cards from the front, so the opened "World 01" is no longer in it. Its
        // view has nothing to show any more, and the lobby returns to the grid.
        QTest::newRow("opened world, no longer listed") << "world" << "servers" << 1 << 0 << false;
        QTest::newRow("world being entered") << "loading" << "servers" << 3 << 4 << true;
        QTest::newRow("opened world, new promotions") << "world" << "promotions" << 2 << 2 << true;
        // The opened banner keeps its object although the rest of the promotions change.
        QTest::newRow("opened promotion, still promoted") << "promotion" << "promotions" << 2 << 3 << true;
        // Zero stands for a reply without the opened promotion, not for an empty one, since an
        // empty list would change nothing.
        QTest::newRow("opened promotion, gone") << "promotion" << "promotions" << 0 << 0 << false;
        QTest::newRow("profile page, world list") << "page" << "servers" << 3 << 1 << false;
        QTest::newRow("profile page, promotions") << "page" << "promotions" << 2 << 1 << false;
        QTest::newRow("centre hidden") << "hidden" << "servers" << 3 << 5 << false;
    }

    void lateRepliesKeepTheView()
    {
        QFETCH(QString, view);
        QFETCH(QString, reply);
        QFETCH(int, listed);
        QFETCH(int, state);
        QFETCH(bool, sameFocus);

        auto lobby = Lobby(1200, 700, 3, 0);
        lobby->SetFilterDelay(1);
        lobby->SetPromoted({Promotion("world", "w9"), Promotion("world", "other")}, true);
        // These pointers become null when their widget is deleted, so the checks at the end can
        // tell a card that was kept from one that was replaced.
        QPointer<TravikServerWidget> openedCard;
        QPointer<TravikPromotionWidget> openedPromotion;
        QGraphicsWebView page;
        if (view == "world" || view == "loading")
        {
            openedCard = lobby->Servers().at(0);
            lobby->FocusServer(openedCard);
            if (view == "loading")
                lobby->StartLoader("Connecting...", false, true, true);
        }
        else if (view == "promotion")
        {
            openedPromotion = lobby->Promoted().first();
            // Which of the two banners is shown first is not fixed. If it is the other one, a
            // single tick brings this one up.
            QTRY_VERIFY(openedPromotion->IsPromoting() || lobby->Promoted().at(1)->IsPromoting());
            if (!openedPromotion->IsPromoting())
                lobby->PromotedTimeout();
            QTRY_VERIFY(!openedPromotion->IsHiddenOrHiding());
            lobby->FocusPromoted(openedPromotion);
            QCOMPARE(lobby->state, 3);
        }
        else if (view == "page")
            lobby->OnWebpageLoadStarted(&page, Orvanite::UrlEditProfile.Url());
        else
            lobby->HideCenterContent();
        // The state and the keyboard focus before the reply are what the late reply must not
        // disturb.
        const int before = lobby->state;
        QWidget* keyboard = QApplication::focusWidget();

        if (reply == "servers")
        {
            QList<TravikServerWidget*> cards = Cards(3);
            // "World 01" (the opened one) is the first to go from the list.
            while (cards.size() > listed)
                delete cards.takeFirst();
            // The true asks for the new list to be shown, as for a reply in normal use. The lobby
            // has to hold that back while the grid is not the current view.
            lobby->SetServers(cards, true);
        }
        else
        {
            QList<TravikPromotionWidget*> cards;
            if (listed > 0)
                cards << Promotion("world", "w9");
            if (listed > 1)
                cards << Promotion("world", "new");
            // An empty list would be ignored, so the reply for the vanished promotion carries a
            // different one.
            if (cards.isEmpty())
                cards << Promotion("world", "new");
            lobby->SetPromoted(cards, true);
        }
        QCOMPARE(lobby->state, state);
        // Checked for the page, loading and hidden views. The opened world and the opened
        // promotion are left out.
        if (state == before && before != 2 && before != 3)
            QCOMPARE(QApplication::focusWidget(), keyboard);

        if (view == "world" || view == "loading")
        {
            // The same card object must be kept, not a new one for the same world, because the
            // opened view and its buttons refer to it.
            QCOMPARE(!openedCard.isNull() && lobby->GetFocusedServer() == openedCard, sameFocus);
            if (sameFocus && view == "world")
                QCOMPARE(lobby->LeftActionButton()->GetButtonText(), QString("Login to World 01"));
        }
        if (view == "promotion")
            QCOMPARE(!openedPromotion.isNull() && lobby->GetFocusedPromo() == openedPromotion, sameFocus);

        // Away from the grid, nothing of the grid appears, also after the
        // delayed layout; back on the grid, it is laid out.
        QTRY_VERIFY(!lobby->filterTimer.isActive());
        // The delayed layout may have queued further work when the timer ran out. It is delivered
        // before the visibility is checked.
        QCoreApplication::processEvents();
        if (state == 0)
        {
            QTRY_VERIFY(lobby->VisibleServers() > 0);
            QVERIFY(lobby->Filter()->isVisible());
            QVERIFY(!lobby->GetLoader()->isVisible());
        }
        else
        {
            QVERIFY(!lobby->Filter()->isVisible());
            // The opened card may show, as it is part of the view. Every other card must be hidden
            // or on its way out.
            for (TravikServerWidget* card : lobby->Servers())
                if (card != openedCard)
                    QVERIFY(!card->isVisible() || card->IsHiddenOrHiding());
        }
    }

    void gridShownAfterASignInThatAListWaitedFor()
    {
        // The lobby starts without any card, as on a first start where the sign-in page comes up
        // before the list has arrived.
        auto lobby = Lobby(1200, 700, 0, 0);
        lobby->SetFilterDelay(1);
        QGraphicsWebView page;
        lobby->OnWebpageLoadStarted(&page, QUrl("http://127.0.0.1/login"));
        lobby->SetServers(Cards(3), true);
        QCOMPARE(lobby->state, 1);
        // The list is taken in but not shown over the login page.
        QCOMPARE(lobby->VisibleServers(), 0);
        Orvanite::User user;
        user.name = "alice";
        // Signing in brings the grid back, and the cards that came in meanwhile must be laid out
        // without another reply.
        lobby->OnAuthenticated(user);
        QTRY_COMPARE(lobby->VisibleServers(), 3);
    }

    void promotionsInstalled()
    {
        auto lobby = Lobby(1200, 700, 2);
        LogCapture log;
        // The null is skipped with a warning, as in SetServers, and two banners of different types
        // remain.
        QList<TravikPromotionWidget*> cards{Promotion("world", "a"), nullptr, Promotion("web", "http://127.0.0.1/")};
        lobby->SetPromoted(cards, false);
        QCOMPARE(log.Count("TravikLobby: Found a null promoted widget, ignoring."), 1);
        QCOMPARE(lobby->NumPromoted(), 2);
        for (TravikPromotionWidget* p : lobby->Promoted())
        {
            QCOMPARE(p->scene(), Scene());
            // Installing with false shows nothing. The layout below puts the first banner up.
            QVERIFY(!p->isVisible());
        }
        lobby->OrderServers(false, false);
        TravikPromotionWidget* shown = nullptr;
        for (TravikPromotionWidget* p : lobby->Promoted())
            if (p->IsPromoting())
                shown = p;
        QVERIFY(shown);

        // An empty list changes nothing; an equal reply (any order) keeps the cards and the rotation.
        lobby->SetPromoted({}, true);
        QCOMPARE(lobby->NumPromoted(), 2);
        // The same two promotions as on screen, as new objects and in the opposite order.
        QPointer<TravikPromotionWidget> again1 = Promotion("web", "http://127.0.0.1/");
        QPointer<TravikPromotionWidget> again2 = Promotion("world", "a");
        lobby->SetPromoted({again1.data(), again2.data()}, true);
        // The banner on display is still the same object and still on display, so an unchanged
        // reply neither flickers nor restarts the rotation.
        QVERIFY(shown->IsPromoting());
        QVERIFY(lobby->Promoted().contains(shown));
        QTRY_VERIFY(!again1 && !again2);  // released later

        // A reply that is not JSON, or only entries of unknown type, changes nothing on screen.
        LogCapture parseLog;
        for (const QByteArray& reply : {QByteArray("<html>not json"), QByteArray("[{\"Type\": \"video\"}]")})
        {
            // The reader gets the present banners along with the reply. Whatever it returns for an
            // unusable reply, the banner on display must survive it.
            lobby->SetPromoted(Orvanite::Json::DeserializePromoted(reply, Framework::instance, lobby->Promoted()), true);
            QVERIFY(lobby->Promoted().contains(shown));
            QVERIFY(shown->IsPromoting());
        }
        // Just one of the two replies fails to parse. The other is proper JSON, and only its type
        // is unknown.
        QCOMPARE(parseLog.Count("JSON parse error while deserializing promoted servers."), 1);

        // One changed promotion: every card is new.
        QList<TravikPromotionWidget*> changed{Promotion("world", "a"), Promotion("web", "http://127.0.0.1/other")};
        lobby->SetPromoted(changed, true);
        QCOMPARE(lobby->state, 0);
        // The list holds the new objects in their new order. Even the unchanged "a" is a new card,
        // since a changed reply replaces them all.
        QCOMPARE(lobby->Promoted(), changed);
        QVERIFY(!lobby->Promoted().contains(shown));

        // The reader's rule, one present card for each: [web, action, world]
        // against [web, web, action] withdraws the world banner.
        QList<TravikPromotionWidget*> three{Promotion("web", "http://127.0.0.1/"), Promotion("action", "Settings"),
                                            Promotion("world", "a")};
        lobby->SetPromoted(three, true);
        QCOMPARE(lobby->Promoted(), three);
        // Both lists have three entries, and each new one has an equal among the present. But the
        // one present web banner can stand for only one of the two new ones, so the second finds
        // no partner and the reply counts as changed.
        QList<TravikPromotionWidget*> twice{Promotion("web", "http://127.0.0.1/"), Promotion("web", "http://127.0.0.1/"),
                                            Promotion("action", "Settings")};
        lobby->SetPromoted(twice, true);
        QCOMPARE(lobby->Promoted(), twice);
    }

    void rotation()
    {
        auto lobby = Lobby(1200, 700, 2, 0);
        // The first banner has a duration of 0 to test the lower limit of the timer.
        QList<TravikPromotionWidget*> cards{Promotion("world", "a", 0), Promotion("world", "b"),
                                            Promotion("world", "c")};
        lobby->SetPromoted(cards, true);
        QTRY_VERIFY(lobby->Promoted().at(0)->IsPromoting() || lobby->Promoted().at(1)->IsPromoting() ||
                    lobby->Promoted().at(2)->IsPromoting());
        // Start from the first card.
        for (TravikPromotionWidget* p : lobby->Promoted())
            p->Hide(TravikAnimations::NoAnimation);
        TravikPromotionWidget* a = lobby->Promoted().at(0);
        TravikPromotionWidget* b = lobby->Promoted().at(1);
        // All banners have just been hidden, so the first is given a place by hand. The next one
        // is expected to take over exactly this place.
        a->SetGeometry(QSizeF(960, 200), QPointF(10, 9));
        a->Show();
        // "Duration" 0 counts as one second.
        QCOMPARE(a->Timer().interval(), 1000);

        // While a menu is open the shown card only restarts its timer.
        menu->SessionMenu()->popup(QPoint(0, 0));
        // The popup opens the menu without blocking, and the rotation looks at whether any menu is
        // open, so the test waits for that.
        QTRY_VERIFY(menu->HasOpenMenus());
        lobby->PromotedTimeout();
        // The banner must not change under an open menu. Restarting the timer makes sure that the
        // rotation goes on later.
        QVERIFY(a->IsPromoting() && a->Timer().isActive());
        QVERIFY(!b->IsPromoting());
        menu->SessionMenu()->hide();
        QTRY_VERIFY(!menu->HasOpenMenus());

        // A tick: the next card takes the shown card's place.
        lobby->PromotedTimeout();
        QVERIFY(!a->IsPromoting());
        QVERIFY(b->IsPromoting());
        // This banner was never laid out, so its geometry can only come from the one it replaces.
        QCOMPARE(b->geometry(), QRectF(10, 9, 960, 200));
        // The last wraps to the first.
        lobby->PromotedTimeout();
        // Two ticks: from the second banner to the third, and from there round to the first.
        lobby->PromotedTimeout();
        QVERIFY(a->IsPromoting());

        // Outside the main view every card is hidden at once.
        lobby->state = 2;
        // A tick in another view does not rotate. It hides the banners with no fade, so none is
        // left showing there.
        lobby->PromotedTimeout();
        for (TravikPromotionWidget* p : lobby->Promoted())
            QVERIFY(!p->isVisible() && !p->IsPromoting());
        // No current card: a warning.
        lobby->state = 0;
        LogCapture log;
        // All banners were hidden by the tick before. Back in the main view there is no current
        // one to go on from, so the rotation gives up with a warning.
        lobby->PromotedTimeout();
        QVERIFY(log.Contains("Could not find current promoted item, cannot change promo!"));
    }

    void singlePromotionStaysShown()
    {
        auto lobby = Lobby(1200, 700, 2, 0);
        // The duration of 1000 ms lets the timer run out within the test.
        lobby->SetPromoted({Promotion("world", "only", 1000)}, true);
        TravikPromotionWidget* only = lobby->Promoted().first();
        QTRY_VERIFY(only->IsPromoting());
        // The fade-in has to be over first. Otherwise the opacity check after the timeout would
        // say nothing.
        QTRY_COMPARE(only->opacity(), 1.0);
        // Its own timer runs out: the banner stays, its timer runs again.
        QSignalSpy timeout(only, &TravikPromotionWidget::Timeout);
        QVERIFY(timeout.wait(3000));
        // With one banner there is none to change to. It must neither fade nor disappear, and its
        // timer starts again.
        QVERIFY(only->IsPromoting() && only->isVisible() && only->Timer().isActive());
        QCOMPARE(only->opacity(), 1.0);
    }

    void focusedPromotion()
    {
        auto lobby = Lobby(1200, 700, 3, 0);
        // The first promotion belongs to the second card, by the scene address they share. The
        // other has no card.
        lobby->SetPromoted({Promotion("world", "w2"), Promotion("world", "other")}, true);
        TravikPromotionWidget* promo = lobby->Promoted().first();
        QTRY_VERIFY(promo->IsPromoting() || lobby->Promoted().at(1)->IsPromoting());
        if (!promo->IsPromoting())
            lobby->PromotedTimeout();
        QTRY_VERIFY(!promo->IsHiddenOrHiding());
        // The press arrives through the event loop, as the cards' requests do, so the state is
        // waited for.
        emit promo->Pressed(promo);
        QTRY_COMPARE(lobby->state, 3);
        QCOMPARE(lobby->GetFocusedPromo(), promo);
        // The title of the promotion is used and not the card's name, which is "World 02".
        QCOMPARE(lobby->LeftActionButton()->GetButtonText(), QString("Login to w2"));
        // The buttons are at the top here, at y 9 with a height of 62, and the promotion lies 9 px
        // below them, at y 80.
        QCOMPARE(Target(promo), QRectF(10, 80, 960, 600));
        QCOMPARE(Target(lobby->RightActionButton()), QRectF(494.5, 9, 475.5, 62));
        QCOMPARE(lobby->GetLoader()->boundingRect().size(), QSizeF(960, 671));
        for (TravikServerWidget* card : lobby->Servers())
            QVERIFY(!card->isVisible());
        // Its world is the focused world's record for the core.
        QCOMPARE(lobby->GetFocusedServerInfo().txmlId, QString("w2"));

        // Login from the promotion: only its name and scene.
        QSignalSpy startup(lobby.get(), &TravikLobby::StartupRequest);
        lobby->LeftActionPressed();
        QCOMPARE(startup.size(), 1);
        QCOMPARE(startup.first().value(0).value<Orvanite::Server>().name, QString("w2"));
        // Back.
        lobby->RightActionButton()->SetButtonLook("Back");
        // After the login the right button would read "Cancel Login", and Escape would cancel.
        // With "Back" set by hand the key leads to the grid.
        QVERIFY(Press(Qt::Key_Escape));
        QCOMPARE(lobby->state, 0);
        QVERIFY(!lobby->GetFocusedPromo());
        // Back on the grid, the same banner is on display again and all the cards are laid out.
        QVERIFY(promo->IsPromoting());
        QCOMPARE(lobby->PageServers().size(), 3);
    }

    void webAndActionPromotions()
    {
        auto lobby = Lobby(1200, 700, 2, 0);
        UrlRecorder recorder;
        // Both schemes are sent to the recorder, so no browser starts during the test, and an
        // opened file address would be noticed as well.
        QDesktopServices::setUrlHandler("http", &recorder, "open");
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        int settingsTriggered = 0;
        int exitTriggered = 0;
        QAction settings("Settings");
        QAction exitAction("Exit");
        connect(&settings, &QAction::triggered, [&]() { ++settingsTriggered; });
        connect(&exitAction, &QAction::triggered, [&]() { ++exitTriggered; });
        // The promotions name a menu entry by its text, so the two actions have to be in the menu
        // before the loop.
        menu->AddAction(&settings, "Utilities");
        menu->AddAction(&exitAction, "Utilities");

        // What is expected of each: the web page opens, the file address does not, "settings"
        // finds "Settings" in spite of its case and spaces, and "Exit" is never triggered by a
        // promotion.
        for (const auto& row : QList<QPair<QString, QString>>{{"web", "http://127.0.0.1/page"},
                                                              {"web", "file:///etc/passwd"},
                                                              {"action", "  settings "},
                                                              {"action", "Exit"}})
        {
            lobby->SetPromoted({Promotion(row.first, row.second)}, true);
            TravikPromotionWidget* p = lobby->Promoted().first();
            // A banner that is still hidden or fading out is not pressed, so the test waits until
            // it is up.
            QTRY_VERIFY(!p->IsHiddenOrHiding());
            emit p->Pressed(p);
            QTest::qWait(1);
            // The press is queued, so its effect appears only after the events have run.
            QCoreApplication::processEvents();
            // Web and action promotions do not open a view of their own. The user stays on the
            // grid.
            QCOMPARE(lobby->state, 0);
        }
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl("http://127.0.0.1/page")});
        QCOMPARE(settingsTriggered, 1);
        QCOMPARE(exitTriggered, 0);
        // The handlers are set for the whole process and point to a recorder on the stack, so they
        // are removed before it is gone.
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("file");
        // The two actions are local objects too, while the menu goes on to serve the other tests.
        menu->SessionMenu()->removeAction(&settings);
        menu->SessionMenu()->removeAction(&exitAction);
    }
};

// The lobby needs a running framework, so the tests start through this helper and not through
// QTEST_MAIN. The functions at the top of the file read the instance it provides.
int main(int argc, char** argv)
{
    return RunWithFramework<TestTravikLobby>(argc, argv);
}

#include "test_lobby_screen.moc"
