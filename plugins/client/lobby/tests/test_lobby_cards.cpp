// The world card: its data, looks, grid borders, search and picture.
#include "AssetAPI.h"
#include "AssetCache.h"
#include "Framework.h"
#include "HttpTestServer.h"
#include "OrvaniteHttpClient.h"
#include "OrvaniteLobbyJson.h"
#include "TestSupport.h"
#include "TravikLobbyPicture.h"
#include "TravikServerWidget.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <boost/make_shared.hpp>

namespace
{
    // A world that is online and public, with no group, tags or picture addresses, so a test sets
    // just the fields it is about. The id is the same for every world made here.
    Orvanite::Server World(const QString& name = "Harbour", const QString& company = "Demo")
    {
        Orvanite::Server s;
        s.name = name;
        s.company = company;
        s.txmlId = "harbour";
        s.isOnline = true;
        s.isPublic = true;
        return s;
    }

    // Encodes a picture of one colour as PNG bytes. Exactly 1024 x 1024 still uses 32 bits per
    // pixel, anything above uses one bit: 8192 x 8192 then takes 8 MiB in memory instead of 256
    // MiB. The width is widened to 64 bits before multiplying, so the product cannot overflow an
    // int.
    QByteArray Png(int w, int h, QColor colour = Qt::red)
    {
        // Large pictures are made with one bit per pixel, as a small file
        // that announces many pixels.
        const bool large = qint64(w) * h > 1024 * 1024;
        QImage image(w, h, large ? QImage::Format_Mono : QImage::Format_RGB32);
        if (large)
        {
            // In a one-bit image a pixel is an index into this table. Filling with 1 selects the
            // second entry, so the decoded picture has the requested colour throughout.
            image.setColorTable({qRgb(0, 0, 0), colour.rgb()});
            image.fill(1);
        }
        else
            image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Compares pixels through QImage, since QPixmap has no equality operator. A label that never
    // got a pixmap returns null and counts as not showing the placeholder.
    bool IsPlaceholder(const QLabel* label)
    {
        return label->pixmap() && label->pixmap()->toImage() == QPixmap(":/images/server-anon.png").toImage();
    }
}

// Checks cards at three levels: the data they hold before a form exists, the form once it is
// shown, and the lists and pictures that feed them. Tests that need a form get it from Shown(),
// which puts the card in the one scene shared by the whole class. Picture tests let the framework
// run frames until the label is filled, as the bytes arrive from a local HTTP server.
class TestLobbyCards : public QObject
{
    Q_OBJECT

    QGraphicsScene scene;

    /// A card in the scene with its form built.
    std::unique_ptr<TravikServerWidget> Shown(const Orvanite::Server& s)
    {
        // The scene takes the item too, but the unique_ptr ends first: deleting a graphics item
        // removes it from its scene, so the scene does not delete it a second time.
        std::unique_ptr<TravikServerWidget> card(new TravikServerWidget(nullptr, s));
        scene.addItem(card.get());
        card->Show();
        return card;
    }

    // Delivers the event straight to the card, without a view or a real mouse. The card must
    // already be in this scene, as sendEvent() refuses items of another one.
    void Hover(TravikServerWidget* card, QEvent::Type type)
    {
        QGraphicsSceneHoverEvent e(type);
        scene.sendEvent(card, &e);
    }

private slots:
    void Data_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("fontSize");
        // Underscores become blanks when the name has no blank of its own; one real blank, as in
        // the next row, leaves the name as it is.
        QTest::newRow("underscores") << "Tech_Demo_World" << "Tech Demo World" << "16px";
        QTest::newRow("underscore and blank") << "Tech_Demo World" << "Tech_Demo World" << "16px";
        // The smaller font starts at 26 characters without a blank: 25 keep 16px, and so do 41
        // characters that contain one.
        QTest::newRow("26 without blanks") << QString(26, 'w') << QString(26, 'w') << "13px";
        QTest::newRow("25 without blanks") << QString(25, 'w') << QString(25, 'w') << "16px";
        QTest::newRow("long with a blank") << QString(20, 'w') + " " + QString(20, 'w')
                                           << QString(20, 'w') + " " + QString(20, 'w') << "16px";
    }
    void Data()
    {
        QFETCH(QString, name);
        QFETCH(QString, shownName);
        QFETCH(QString, fontSize);
        // This card is never shown, so the converted name proves that the conversion does not wait
        // for the form.
        TravikServerWidget hidden(nullptr, World(name));
        QVERIFY(!hidden.IsWidgetInitialized());
        QCOMPARE(hidden.server.name, shownName);
        // The company name is changed as well: its underscore becomes a blank and the text is put
        // in upper case.
        auto card = Shown(World(name, "Orvanite_Demo"));
        QVERIFY(card->IsWidgetInitialized());
        QCOMPARE(card->widget()->objectName(), QString("TravikServerWidget"));
        QCOMPARE(card->Form().labelName->text(), shownName);
        QVERIFY(card->Form().labelName->styleSheet().contains("font-size: " + fontSize + ";"));
        QCOMPARE(card->Form().labelCompany->text(), QString("ORVANITE DEMO"));
    }

    // Account and group names are the web service's: shown as text.
    void NamesNeverMarkup()
    {
        // Without a group the label is plain text, so the tags appear as typed, apart from the
        // upper case, and need no escaping.
        Orvanite::Server s = World("W", "<b>Acme</b> & Co");
        auto plain = Shown(s);
        QCOMPARE(plain->Form().labelCompany->textFormat(), Qt::PlainText);
        QCOMPARE(plain->Form().labelCompany->text(), QString("<B>ACME</B> & CO"));

        // With a group the label turns to rich text to colour the second name, so both names must
        // be escaped. The company is put in upper case before escaping: the other order would turn
        // "&lt;" into "&LT;". The group name keeps its case.
        s.oepId = "o";
        s.oepName = "<i>School</i>";
        auto group = Shown(s);
        QCOMPARE(group->Form().labelCompany->textFormat(), Qt::RichText);
        QCOMPARE(group->Form().labelCompany->text(),
                 QString("<span>&lt;B&gt;ACME&lt;/B&gt; &amp; CO</span> <span style='color:rgb(7,113,145);'>"
                         "&lt;i&gt;School&lt;/i&gt;</span>"));
    }

    void UserCount_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        // The count stays blank in two cases: an offline world, even if its statistics name users,
        // and an online world with nobody in it, which shows no "0".
        QTest::newRow("offline with users") << false << QStringList{"a"} << "" << "";
        QTest::newRow("online, one") << true << QStringList{"a"} << "1" << "There is 1 user in this scene";
        QTest::newRow("online, three") << true << QStringList{"a", "b", "c"} << "3"
                                       << "There are 3 users in this scene";
        QTest::newRow("online, none") << true << QStringList() << "" << "";
    }
    void UserCount()
    {
        QFETCH(bool, online);
        QFETCH(QStringList, users);
        QFETCH(QString, text);
        QFETCH(QString, tooltip);
        Orvanite::Server s = World();
        s.isOnline = online;
        Orvanite::ServerOnlineStats stats;
        stats.txmlId = s.txmlId;
        stats.users = users;
        stats.userCount = users.size();

        // Before the form exists the count is only kept, and shown with it.
        std::unique_ptr<TravikServerWidget> card(new TravikServerWidget(nullptr, s));
        card->SetOnlineStats(stats);
        scene.addItem(card.get());
        card->Show();
        QCOMPARE(card->Form().labelUserCount->text(), text);
        QCOMPARE(card->Form().labelUserCount->toolTip(), tooltip);

        // Resetting empties the count and the user list but keeps the id, and it clears the label
        // of a form that is already built.
        card->ResetOnlineStats();
        QCOMPARE(card->onlineStats.userCount, 0);
        QVERIFY(card->onlineStats.users.isEmpty());
        QCOMPARE(card->onlineStats.txmlId, s.txmlId);
        QCOMPARE(card->Form().labelUserCount->text(), QString());
    }

    void StatusIconsAndStripes_data()
    {
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<bool>("maintenance");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QStringList>("stripes");  // colours from the left
        QTest::newRow("public, plain") << true << false << false << false << QStringList();
        QTest::newRow("private, in maintenance") << false << true << false << false << QStringList();
        QTest::newRow("administered") << true << false << true << false << QStringList{"rgb(243, 154, 41)"};
        QTest::newRow("group") << true << false << false << true << QStringList{"rgb(8, 149, 195)"};
        // With both roles the stripes stand side by side, the administrator's colour to the left
        // of the group's.
        QTest::newRow("both") << true << false << true << true
                              << QStringList{"rgb(243, 154, 41)", "rgb(8, 149, 195)"};
    }
    void StatusIconsAndStripes()
    {
        QFETCH(bool, isPublic);
        QFETCH(bool, maintenance);
        QFETCH(bool, admin);
        QFETCH(bool, group);
        QFETCH(QStringList, stripes);
        Orvanite::Server s = World();
        s.isPublic = isPublic;
        s.isUnderMaintenance = maintenance;
        s.isAdministrator = admin;
        if (group)
        {
            s.oepId = "o";
            s.oepName = "School";
        }
        auto card = Shown(s);
        // isVisibleTo() asks whether the icon would be visible if the card's widget were, so the
        // result does not depend on what is really on screen.
        QCOMPARE(card->Form().labelIconPrivate->isVisibleTo(card->widget()), !isPublic);
        QCOMPARE(card->Form().labelIconMaintainance->isVisibleTo(card->widget()), maintenance);
        QVERIFY(!card->Form().labelIconPrivate->pixmap()->isNull());

        auto* layout = qobject_cast<QBoxLayout*>(card->Form().frameContent->layout());
        QStringList got;
        // Stripes sit in a horizontal layout that is the first item of the content layout. Without
        // stripes the cast gives null and the list stays empty. From "background-color: rgb(8,
        // 149, 195); ..." the two section() calls cut out "rgb(8, 149, 195)".
        if (auto* first = qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout()))
            for (int i = 0; i < first->count(); ++i)
                got << first->itemAt(i)->widget()->styleSheet().section("background-color: ", 1).section(';', 0, 0);
        QCOMPARE(got, stripes);
        // A card without stripes has a left margin of 6; with stripes it drops to 0, so that they
        // reach the edge.
        QCOMPARE(layout->contentsMargins().left(), stripes.isEmpty() ? 6 : 0);
    }

    // One card goes through hover, selection and focus in turn. The signal spies live for the
    // whole test, so the counts below add up across the steps, and moving a step changes the later
    // numbers.
    void Looks()
    {
        auto card = Shown(World());
        QFrame* frame = card->Form().frameContent;
        QLabel* name = card->Form().labelName;
        QLabel* company = card->Form().labelCompany;
        QSignalSpy hover(card.get(), &TravikServerWidget::HoverChange);
        QSignalSpy focus(card.get(), &TravikServerWidget::FocusRequest);
        QSignalSpy unfocus(card.get(), &TravikServerWidget::UnfocusRequest);

        Hover(card.get(), QEvent::GraphicsSceneHoverEnter);
        // The background comes first in the style sheet and the border is appended to it, which is
        // why one check looks at the start and another at the end.
        QVERIFY(frame->styleSheet().startsWith(TravikServerWidget::styleFrameBackgroundHover));
        QVERIFY(name->styleSheet().startsWith(TravikServerWidget::styleNameLabelColorHover));
        QVERIFY(frame->styleSheet().endsWith("border: 1px solid rgb(100, 100, 100); border-radius: 0px; }"));
        Hover(card.get(), QEvent::GraphicsSceneHoverLeave);
        QVERIFY(frame->styleSheet().startsWith(TravikServerWidget::styleFrameBackgroundNormal));
        QVERIFY(name->styleSheet().startsWith(TravikServerWidget::styleNameLabelColorNormal));
        QCOMPARE(hover.count(), 2);
        QCOMPARE(hover[0][1].toBool(), true);
        QCOMPARE(hover[1][1].toBool(), false);

        // Selecting removes the hover; hovering a selected card changes nothing.
        Hover(card.get(), QEvent::GraphicsSceneHoverEnter);
        card->SetSelected(true);
        QVERIFY(!card->IsZoomed());
        QVERIFY(frame->styleSheet().startsWith(TravikServerWidget::styleFrameBackgroundSelected));
        QVERIFY(name->styleSheet().startsWith(TravikServerWidget::styleNameLabelColorSelected));
        QVERIFY(company->styleSheet().startsWith(TravikServerWidget::styleCompanyLabelColorSelected));
        const QString selectedStyle = frame->styleSheet();
        Hover(card.get(), QEvent::GraphicsSceneHoverMove);
        QCOMPARE(frame->styleSheet(), selectedStyle);
        // Two changes came from the first enter and leave. The second enter is the third, and the
        // selection that ended that hover is the fourth; the move over the selected card adds
        // none.
        QCOMPARE(hover.count(), 4);
        card->SetSelected(false);
        QVERIFY(frame->styleSheet().startsWith(TravikServerWidget::styleFrameBackgroundNormal));
        QVERIFY(company->styleSheet().startsWith(TravikServerWidget::styleCompanyLabelColorNormal));

        // Focusing removes the selection and frames the card; a click on it
        // asks to unfocus, on an unfocused card to focus.
        card->SetSelected(true);
        // The card is selected just before, so this shows that focusing clears the selection and
        // brings back the normal background and name colour.
        card->SetFocused(true);
        QVERIFY(!card->IsSelected());
        QCOMPARE(frame->styleSheet(), TravikServerWidget::styleFrameBackgroundNormal +
                                          " border: 1px solid rgb(100, 100, 100); border-radius: 3px; }");
        QVERIFY(name->styleSheet().startsWith(TravikServerWidget::styleNameLabelColorNormal));
        // A focused card ignores hovering just as a selected one does.
        Hover(card.get(), QEvent::GraphicsSceneHoverEnter);
        QVERIFY(!card->IsZoomed());
        QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
        // A new mouse event carries no button, so the left one is set by hand. The same event is
        // sent twice, and the focus state at that moment decides which signal follows.
        press.setButton(Qt::LeftButton);
        scene.sendEvent(card.get(), &press);
        QCOMPARE(unfocus.count(), 1);
        card->SetFocused(false);
        // Losing the focus keeps the framed look: the style is the same as while focused, with its
        // 3px radius.
        QCOMPARE(frame->styleSheet(), TravikServerWidget::styleFrameBackgroundNormal +
                                          " border: 1px solid rgb(100, 100, 100); border-radius: 3px; }");
        scene.sendEvent(card.get(), &press);
        QCOMPARE(focus.count(), 1);
        QCOMPARE(focus[0][0].value<TravikServerWidget*>(), card.get());
    }

    void GridPosition_data()
    {
        // The five numbers are the arguments of UpdateGridPosition() in order, with isLast as 0 or
        // 1. The border string has one digit per side: "1101" means top, bottom and right are 1px
        // wide and left is 0px.
        QTest::addColumn<QList<int>>("place");  // row, column, rowCount, columnCount, isLast
        QTest::addColumn<QString>("borders");   // top, bottom, left, right widths
        QTest::addColumn<QStringList>("corners");
        QTest::newRow("1 of 1x3") << QList<int>{1, 1, 1, 3, 0} << "1111"
                                  << QStringList{"top-left", "bottom-left"};
        QTest::newRow("2 of 1x3") << QList<int>{1, 2, 1, 3, 0} << "1101" << QStringList();
        QTest::newRow("3 of 1x3, last") << QList<int>{1, 3, 1, 3, 1} << "1101"
                                        << QStringList{"top-right", "bottom-right"};
        // Over the rows, the top border belongs to the first grid row, the bottom one to the last,
        // and the left one to the first column, while each card has a right border. Here that
        // gives "1011": row 1 of 2 has no bottom border.
        QTest::newRow("1 of 2x3") << QList<int>{1, 1, 2, 3, 0} << "1011" << QStringList{"top-left"};
        QTest::newRow("3 of 2x3") << QList<int>{1, 3, 2, 3, 0} << "1001" << QStringList{"top-right"};
        QTest::newRow("4 of 2x3") << QList<int>{2, 1, 2, 3, 0} << "0111" << QStringList{"bottom-left"};
        // The last card rounds its bottom right corner wherever the grid ends: here it is in
        // column 2 of 3, so the corner follows isLast and not the column.
        QTest::newRow("5 of 2x3, last") << QList<int>{2, 2, 2, 3, 1} << "0101" << QStringList{"bottom-right"};
        QTest::newRow("only card") << QList<int>{1, 1, 1, 1, 1} << "1111"
                                   << QStringList{"top-left", "bottom-left", "top-right", "bottom-right"};
    }
    void GridPosition()
    {
        QFETCH(QList<int>, place);
        QFETCH(QString, borders);
        QFETCH(QStringList, corners);
        auto card = Shown(World());
        // Selected first, so that the check of the normal background below proves that placing a
        // card in the grid drops the selected look.
        card->SetSelected(true);
        card->UpdateGridPosition(place[0], place[1], place[2], place[3], place[4] != 0);
        const QString style = card->Form().frameContent->styleSheet();
        QVERIFY(style.startsWith(TravikServerWidget::styleFrameBackgroundNormal + " border-radius: 0px; "));
        const QStringList sides{"top", "bottom", "left", "right"};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(style.contains(QString("border-%1: %2px solid rgb(100, 100, 100)").arg(sides[i]).arg(borders[i])),
                     qPrintable(style));
        QStringList gotCorners;
        // The corners are tried in the order the table lists them, since QStringList comparison
        // depends on order.
        for (const QString& c : QStringList{"top-left", "bottom-left", "top-right", "bottom-right"})
            if (style.contains(QString("border-%1-radius: 3px;").arg(c)))
                gotCorners << c;
        QCOMPARE(gotCorners, corners);
        QVERIFY(style.endsWith("}"));
        // The style is put together from pieces of text; exactly one pair of braces shows that no
        // piece opened a second block or closed the first too early.
        QCOMPARE(style.count('{'), 1);
        QCOMPARE(style.count('}'), 1);
    }

    void Search_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<QStringList>("suggestions");
        QTest::newRow("empty term") << "" << false << QStringList();
        // The term is in lower case and the world is "Harbour", so this row depends on the filter
        // ignoring case. The suggestion is the full value, not the typed part.
        QTest::newRow("name") << "har" << false << QStringList{"Harbour"};
        QTest::newRow("tag only") << "boat" << false << QStringList{"boats"};
        QTest::newRow("user") << "ali" << false << QStringList{"alice"};
        QTest::newRow("nothing") << "zebra" << true << QStringList();
    }
    void Search()
    {
        QFETCH(QString, term);
        QFETCH(bool, filtered);
        QFETCH(QStringList, suggestions);
        Orvanite::Server s = World();
        s.tags = QStringList{"sea", "boats"};
        s.category = "Demo";
        // The card has no form and no scene: searching works on its data alone, so cards that were
        // never shown can be filtered.
        TravikServerWidget card(nullptr, s);
        Orvanite::ServerOnlineStats stats;
        stats.users = QStringList{"alice"};
        stats.userCount = 1;
        card.SetOnlineStats(stats);
        // Starts from the opposite of the expected value, so the test fails if FilterAndSuggest()
        // leaves the flag untouched in either direction.
        card.filtered = !filtered;
        Orvanite::RelevancyFilter filter(term, Qt::CaseInsensitive);
        card.FilterAndSuggest(filter);
        QCOMPARE(card.filtered, filtered);
        QCOMPARE(filter.AllValues(), suggestions);
    }

    // Pictures are fetched as "Binary" assets or taken from the cache; what
    // cannot be shown gives the placeholder.
    void Picture_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QSize>("shown");  // empty: the placeholder
        // Every picture is decoded at the label's size: scaled to cover it,
        // the middle cut out.
        QTest::newRow("small picture scaled") << 200 << Png(40, 80) << QSize(50, 50);
        QTest::newRow("larger picture scaled down") << 200 << Png(60, 60) << QSize(50, 50);
        QTest::newRow("wide picture cut") << 200 << Png(400, 100) << QSize(50, 50);
        QTest::newRow("16 megapixels, on a worker") << 200 << Png(4096, 4096) << QSize(50, 50);
        QTest::newRow("picture bomb of 8192 x 8192") << 200 << Png(8192, 8192) << QSize();
        // One column more than the row that is still decoded: 4096 x 4096 is 16,777,216 pixels,
        // 4097 x 4096 is 16,781,312.
        QTest::newRow("just above 16 megapixels") << 200 << Png(4097, 4096) << QSize();
        QTest::newRow("not found") << 404 << QByteArray("missing") << QSize();
        QTest::newRow("not an image") << 200 << QByteArray("<html>no picture</html>") << QSize();
        // This one has just 18,000 pixels, so it is refused for its width and not for its pixel
        // count.
        QTest::newRow("header above the limit") << 200 << Png(9000, 2) << QSize();
    }
    void Picture()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QSize, shown);
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        http.Serve("/world.png", body, status);
        Orvanite::Server s = World();
        // The row's name in the query gives each row its own address. With a shared one, a picture
        // cached by an earlier row could be shown without asking the server.
        s.txmlPictureUrl = http.Url(QString("/world.png?row=%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        s.companyPictureUrl = http.Url("/company.png");
        auto card = Shown(s);
        QLabel* icon = card->Form().labelIcon;
        // Waits for a picture or the placeholder, as both fill the label. This needs the label to
        // stay empty during the transfer: a placeholder set early would end the wait before the
        // reply.
        QVERIFY(PumpFramesUntil(Framework::instance, [icon]() { return icon->pixmap() && !icon->pixmap()->isNull(); }));
        // The world's own picture goes before the company's. In the failing rows too there is one
        // request, so the company picture is not tried as a fallback.
        QCOMPARE(http.RequestedPaths(), QStringList{"/world.png"});
        if (shown.isEmpty())
            QVERIFY(IsPlaceholder(icon));
        else
        {
            QCOMPARE(icon->pixmap()->size(), shown);
            QCOMPARE(icon->pixmap()->toImage().pixelColor(5, 5), QColor(Qt::red));
            // Released from the asset system; its file stays in the cache.
            QVERIFY(!Framework::instance->Asset()->FindAsset(s.txmlPictureUrl));
            QVERIFY(!Framework::instance->Asset()->GetAssetCache()->FindInCache(s.txmlPictureUrl).isEmpty());
        }
    }

    void PictureFromCacheOrNone()
    {
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        Orvanite::Server s = World();
        // With no world picture set, the card takes the company's. It is stored in the cache under
        // its address beforehand, so the label is filled as soon as the card is shown and no
        // waiting is needed.
        s.companyPictureUrl = http.Url("/cached-company.png");
        QVERIFY(!Framework::instance->Asset()->GetAssetCache()->StoreAsset(s.companyPictureUrl, Png(64, 64, Qt::blue))
                     .isEmpty());
        auto cached = Shown(s);
        QVERIFY(cached->Form().labelIcon->pixmap());
        QCOMPARE(cached->Form().labelIcon->pixmap()->size(), QSize(50, 50));

        auto none = Shown(World());
        QVERIFY(IsPlaceholder(none->Form().labelIcon));
        // Frames are run before counting, so that a request started late by either card would
        // still reach the server and be seen.
        PumpFrames(Framework::instance, 50);
        QCOMPARE(http.Requests(), 0);
    }

    // A picture file above the asset system's picture limit fails its
    // transfer whatever its address says, and nothing of it is cached.
    void PictureFileAboveTheLimit()
    {
        HttpTestServer http;
        QVERIFY(http.Listen());
        http.SetHandler([](const TestHttpRequest&) { return TestHttpResponse::Streamed(40LL * 1024 * 1024, -1, true); });
        Orvanite::Server s = World();
        s.txmlPictureUrl = http.Url("/picture?world=harbour");
        // Pins down the starting point: judged by this address, which has no file extension, the
        // transfer gets the general limit. Otherwise the test would not show that the picture
        // limit holds regardless of the address.
        QCOMPARE(Framework::instance->Asset()->MaxTransferBytes("Binary", s.txmlPictureUrl),
                 Framework::instance->Asset()->SizeLimits().other);
        auto card = Shown(s);
        QLabel* icon = card->Form().labelIcon;
        QVERIFY(PumpFramesUntil(Framework::instance, [icon]() { return icon->pixmap() && !icon->pixmap()->isNull(); }, 30000));
        QVERIFY(IsPlaceholder(icon));
        QVERIFY(Framework::instance->Asset()->GetAssetCache()->FindInCache(s.txmlPictureUrl).isEmpty());
        // One stream means the failed transfer is not tried again.
        QCOMPARE(http.StreamsStarted(), 1);
    }

    // Large decodes run on a worker and report on the receiver's thread;
    // a later request of the same receiver replaces an earlier one, and a
    // receiver that is gone gets nothing.
    void LargePicturesDecodeOnAWorker()
    {
        // ReadImageLater() returns false if it has already called back before returning, and true
        // if the result will come later through the event loop. The 30 x 30 file takes the first
        // way, the 2048 x 2048 one the second.
        QTemporaryDir dir;
        const QString large = dir.filePath("large.png"), small = dir.filePath("small.png");
        for (const auto& file : {qMakePair(large, Png(2048, 2048)), qMakePair(small, Png(30, 30, Qt::blue))})
        {
            QFile f(file.first);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file.second);
        }
        QObject receiver;
        QList<QImage> shown;
        QList<bool> onMainThread;
        auto show = [&](const QImage& image) {
            shown << image;
            onMainThread << (QThread::currentThread() == qApp->thread());
        };
        using namespace TravikLobbyPicture;
        QVERIFY(!ReadImageLater(small, cLabelSize, FillBox, &receiver, show));
        QCOMPARE(shown.size(), 1);
        QVERIFY(ReadImageLater(large, cLabelSize, FillBox, &receiver, show));
        // Still 1: the worker's result cannot arrive until the event loop runs, which QTRY_COMPARE
        // does while it waits.
        QCOMPARE(shown.size(), 1);
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown[1].size(), cLabelSize);
        QCOMPARE(shown[1].pixelColor(25, 25), QColor(Qt::red));
        // The extra parentheses are needed because the macro would otherwise split its arguments
        // at the comma inside the braces.
        QCOMPARE(onMainThread, (QList<bool>{true, true}));

        // Replaced by a later request before it ended.
        QVERIFY(ReadImageLater(large, cLabelSize, FillBox, &receiver, show));
        // The small picture is answered at once and cancels the large one still being decoded.
        // Without that, the red picture would arrive during the wait below, cover the blue one and
        // raise the count to 4.
        QVERIFY(!ReadImageLater(small, cLabelSize, FillBox, &receiver, show));
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[2].pixelColor(25, 25), QColor(Qt::blue));
        QTest::qWait(300);
        QCOMPARE(shown.size(), 3);

        // The receiver goes first.
        int late = 0;
        {
            QObject gone;
            // The receiver is destroyed at the end of this block, with its request still open. The
            // counter is declared outside, since the callback holds a reference to it.
            QVERIFY(ReadImageLater(large, cLabelSize, FillBox, &gone, [&late](const QImage&) { ++late; }));
        }
        QTest::qWait(300);
        QCOMPARE(late, 0);
    }

    void DecodeSizes_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("fit");
        QTest::addColumn<QSize>("decoded");
        const int fill = TravikLobbyPicture::FillBox, within = TravikLobbyPicture::WithinBox;
        // Filling scales by the larger ratio, so the result may stick out of the box: 50/30 turns
        // 40 x 30 into 66 x 50, the width rounded down from 66.7.
        QTest::newRow("fill, smaller") << QSize(40, 30) << QSize(50, 50) << fill << QSize(66, 50);
        QTest::newRow("fill, larger") << QSize(8192, 4096) << QSize(50, 50) << fill << QSize(100, 50);
        QTest::newRow("within, fits") << QSize(900, 150) << QSize(960, 200) << within << QSize(900, 150);
        // Fitting scales by the smaller ratio: 200/300 turns 500 x 300 into 334 x 200, the width
        // rounded up from 333.3. Pictures that already fit, as in the row above, are not enlarged.
        QTest::newRow("within, too high") << QSize(500, 300) << QSize(960, 200) << within << QSize(334, 200);
        QTest::newRow("within, both") << QSize(1920, 1000) << QSize(960, 200) << within << QSize(384, 200);
        // The scaled height would be about 0.12 pixels; it stays at 1, because a size of 0 would
        // leave no picture.
        QTest::newRow("within, a line") << QSize(8192, 1) << QSize(960, 200) << within << QSize(960, 1);
        QTest::newRow("no box") << QSize(300, 200) << QSize() << within << QSize(300, 200);
    }
    void DecodeSizes()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, box);
        QFETCH(int, fit);
        QFETCH(QSize, decoded);
        QCOMPARE(TravikLobbyPicture::DecodeSize(source, box, TravikLobbyPicture::Fit(fit)), decoded);
    }

    // The world list keeps its first 1,000 worlds (of those its filter
    // admits) and names the rest in one line.
    void WorldListIsCapped_data()
    {
        QTest::addColumn<int>("worlds");
        QTest::addColumn<bool>("filtered");  // every other world not admitted
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("dropped");    // 0: no warning
        QTest::newRow("at the cap") << 1000 << false << 1000 << 0;
        QTest::newRow("above the cap") << 1500 << false << 1000 << 500;
        // The cap counts admitted worlds: half of 2,000 is exactly 1,000, so nothing is dropped.
        // Capping before filtering would keep just 500.
        QTest::newRow("filtered below the cap") << 2000 << true << 1000 << 0;
        QTest::newRow("filtered above the cap") << 2400 << true << 1000 << 200;
    }
    void WorldListIsCapped()
    {
        QFETCH(int, worlds);
        QFETCH(bool, filtered);
        QFETCH(int, kept);
        QFETCH(int, dropped);
        QByteArray body = "[";
        QStringList admitted;
        for (int i = 0; i < worlds; ++i)
        {
            body += QString("%1{\"TxmlName\": \"W%2\", \"CompanyName\": \"c\", \"TxmlUrl\": \"u\", \"TxmlId\": \"%2\"}")
                        .arg(i ? "," : "")
                        .arg(i)
                        .toUtf8();
            // Lists the ids that should pass, in order of arrival. Without a filter it holds them
            // all, so the same list also gives the id expected last: "999" unfiltered, "1998" when
            // every other world is left out.
            if (!filtered || i % 2 == 0)
                admitted << QString::number(i);
        }
        body += "]";
        LogCapture log;
        // An empty list of ids means no filter, not that nothing is admitted.
        const QList<Orvanite::Server> records =
            Orvanite::Json::DeserializeServerRecords(body, filtered ? admitted : QStringList());
        QCOMPARE(records.size(), kept);
        QCOMPARE(records.last().txmlId, admitted.value(kept - 1));
        QCOMPARE(log.Count("The world list holds more than 1000 worlds"), dropped ? 1 : 0);
        if (dropped)
            QVERIFY(log.Contains(QString("dropped %1.").arg(dropped)));
    }

    // A world list from a service: fetched through the shared HTTP client,
    // 1,500 worlds make 1,000 cards; a list above the client's reply limit
    // makes none.
    void WorldListFromAServiceIsCapped()
    {
        QByteArray list = "[";
        for (int i = 0; i < 1500; ++i)
            list += QString("%1{\"TxmlName\": \"W%2\", \"CompanyName\": \"c\", \"TxmlUrl\": \"u\"}")
                        .arg(i ? "," : "")
                        .arg(i)
                        .toUtf8();
        list += "]";
        HttpTestServer http;
        QVERIFY(http.Listen());
        // The list is captured by reference and is declared before the server, so it outlives the
        // handler that reads it.
        http.SetHandler([&list](const TestHttpRequest& r) {
            if (r.path() == "/huge")
                return TestHttpResponse::Streamed(64LL * 1024 * 1024, -1, true);
            TestHttpResponse response;
            response.body = list;
            return response;
        });
        auto client = boost::make_shared<OrvaniteHttpClient>(nullptr);
        LogCapture log;
        for (const QString& path : {QString("/worlds"), QString("/huge")})
        {
            OrvaniteHttpRequestPtr request = client->Get(http.Url(path));
            // The spy is attached after the request was started, so this relies on Finished coming
            // from the event loop and not from within Get().
            QSignalSpy finished(request.get(), &OrvaniteHttpRequest::Finished);
            QVERIFY(finished.wait(30000));
            const QList<TravikServerWidget*> cards =
                Orvanite::Json::DeserializeServers(request->ResponseBodyBytes(), Framework::instance, QStringList());
            QCOMPARE(cards.size(), path == "/worlds" ? 1000 : 0);
            // The caller owns the returned cards: they are in no scene, so nothing else here would
            // delete them.
            qDeleteAll(cards);
        }
        QCOMPARE(log.Count("kept the first 1000, dropped 500."), 1);
        // The limit is 8 MiB. The 64 MiB reply exceeds it, while the 1,500 worlds take less than
        // 100 KB, so each of the two messages comes from one path.
        QCOMPARE(log.Count("larger than the limit of 8388608 bytes"), 1);
    }

    void WorldListMakesCards()
    {
        // The second record has no TxmlUrl and gives no card, without stopping the third. The
        // missing TxmlId does no harm.
        const QByteArray body = R"([{"TxmlName": "Tech_Demo", "CompanyName": "c", "TxmlUrl": "u"},
            {"TxmlName": "B", "CompanyName": "c"}, {"TxmlName": "C", "CompanyName": "c", "TxmlUrl": "v"}])";
        const QList<TravikServerWidget*> cards =
            Orvanite::Json::DeserializeServers(body, Framework::instance, QStringList());
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards[0]->server.name, QString("Tech Demo"));
        QCOMPARE(cards[1]->server.txmlUrl, QString("v"));
        QCOMPARE(cards[0]->Fw(), Framework::instance);
        // Making a card from the list does not build its form, which keeps a long list cheap until
        // its cards are shown.
        QVERIFY(!cards[0]->IsWidgetInitialized());
        qDeleteAll(cards);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyCards>(argc, argv);
}

#include "test_lobby_cards.moc"
