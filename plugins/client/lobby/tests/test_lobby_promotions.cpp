// Promotions: the reader of the promotions file, the comparison of records,
// the cards a reply makes against the present ones, what a click on a web or
// action card may do, and the card's display time, fading and pictures.
#include "ConfigAPI.h"
#include "Framework.h"
#include "OrvaniteLobbyJson.h"
#include "TestSupport.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"
#include "WebServiceProcess.h"

#include <QAction>
#include <QDesktopServices>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPropertyAnimation>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(Orvanite::PromotedServer)

namespace
{
    /// The record as one line: type|duration|title|txmlUrl|small|large|web|action.
    QString Line(const Orvanite::PromotedServer& p)
    {
        return QStringList{p.type, QString::number(p.duration), p.title, p.txmlUrl, p.smallPicture, p.largePicture,
                           p.webUrl, p.actionText}
            .join('|');
    }

    Orvanite::PromotedServer Promotion(const QString& type, int duration = 5000)
    {
        Orvanite::PromotedServer p;
        p.type = type;
        p.duration = duration;
        p.title = "Harbour";
        p.txmlUrl = "http://127.0.0.1/scenes/harbour.txml";
        p.smallPicture = "http://127.0.0.1/images/small.png";
        p.largePicture = "http://127.0.0.1/images/large.png";
        p.webUrl = "http://127.0.0.1/";
        p.actionText = "Settings";
        return p;
    }

    /// Records the addresses handed to the desktop services.
    class UrlRecorder : public QObject
    {
        Q_OBJECT
    public:
        QList<QUrl> opened;
    public slots:
        void Open(const QUrl& url) { opened << url; }
    };

    ConfigAPI* Config() { return Framework::instance->Config(); }

    QByteArray Fetch(QNetworkAccessManager& network, const QUrl& url)
    {
        QNetworkRequest request(url);
        request.setRawHeader("userhash", "A1ice-Session-7f3e9c");
        QNetworkReply* reply = network.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(15000) || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return QByteArray();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }
}

class TestLobbyPromotions : public QObject
{
    Q_OBJECT

private slots:
    void Reader_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("logged");

        QTest::newRow("world, all keys")
            << QByteArray("[{\"Type\":\"world\",\"Duration\":8,\"Title\":\"Visit\",\"TxmlUrl\":\"t\",\"SmallPicture\":\"s\","
                          "\"LargePicture\":\"l\",\"WebUrl\":\"w\",\"ActionText\":\"a\"}]")
            << QStringList{"world|8000|Visit|t|s|l||"} << QStringList();
        QTest::newRow("web in capitals, keys of other types ignored")
            << QByteArray("[{\"Type\":\"WEB\",\"Duration\":3,\"Title\":\"x\",\"SmallPicture\":\"s\",\"WebUrl\":\"w\",\"ActionText\":\"a\"}]")
            << QStringList{"web|3000|||s||w|"} << QStringList();
        QTest::newRow("action, duration as text")
            << QByteArray("[{\"Type\":\"Action\",\"Duration\":\"12\",\"ActionText\":\"Settings\",\"TxmlUrl\":\"t\"}]")
            << QStringList{"action|12000||||||Settings"} << QStringList();
        QTest::newRow("no type is a world, no duration five seconds")
            << QByteArray("[{\"Title\":\"T\"}]") << QStringList{"world|5000|T|||||"} << QStringList();
        QTest::newRow("an empty type is read as a world but stays empty")
            << QByteArray("[{\"Type\":\"\",\"Title\":\"T\"}]") << QStringList{"|5000|T|||||"} << QStringList();
        QTest::newRow("unknown type skipped without a message")
            << QByteArray("[{\"Type\":\"video\",\"Title\":\"T\"},{\"Type\":\"web\",\"WebUrl\":\"w\"}]")
            << QStringList{"web|5000|||||w|"} << QStringList();
        QTest::newRow("durations below a second count as one")
            << QByteArray("[{\"Type\":\"web\",\"Duration\":0},{\"Type\":\"web\",\"Duration\":-4},"
                          "{\"Type\":\"web\",\"Duration\":\"soon\"},{\"Type\":\"web\",\"Duration\":0.4}]")
            << QStringList{"web|1000||||||", "web|1000||||||", "web|1000||||||", "web|1000||||||"} << QStringList();
        QTest::newRow("a huge duration is held below the limit")
            << QByteArray("[{\"Type\":\"web\",\"Duration\":1e12}]") << QStringList{"web|2147483000||||||"}
            << QStringList();
        QTest::newRow("empty and non-object elements warn and are skipped")
            << QByteArray("[{}, 5, \"x\", {\"Type\":\"web\"}]") << QStringList{"web|5000||||||"}
            << QStringList{"Server JSON does not have enough data to construct a promotion object.",
                           "Server JSON does not have enough data to construct a promotion object.",
                           "Server JSON does not have enough data to construct a promotion object."};
        QTest::newRow("not JSON") << QByteArray("[{\"Type\":") << QStringList()
                                  << QStringList{"JSON parse error while deserializing promoted servers."};
        QTest::newRow("not a list") << QByteArray("{\"Type\":\"web\"}") << QStringList() << QStringList();
    }
    void Reader()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, records);
        QFETCH(QStringList, logged);
        LogCapture log;
        QStringList lines;
        for (const Orvanite::PromotedServer& p : Orvanite::Json::DeserializePromotedRecords(json))
            lines << Line(p);
        QCOMPARE(lines, records);
        QCOMPARE(log.lines.size(), logged.size());
        for (int i = 0; i < logged.size(); ++i)
            QVERIFY2(log.lines[i].contains(logged[i]), qPrintable(log.lines[i]));
    }

    void Matches_data()
    {
        QTest::addColumn<Orvanite::PromotedServer>("a");
        QTest::addColumn<Orvanite::PromotedServer>("b");
        QTest::addColumn<bool>("matches");
        const Orvanite::PromotedServer world = Promotion("world");
        auto changed = [](Orvanite::PromotedServer p, QString Orvanite::PromotedServer::*field, const QString& value) {
            p.*field = value;
            return p;
        };
        using P = Orvanite::PromotedServer;
        QTest::newRow("world, same") << world << world << true;
        QTest::newRow("world, other title") << world << changed(world, &P::title, "Harbor") << false;
        QTest::newRow("world, scene differs in case") << world << changed(world, &P::txmlUrl, "http://127.0.0.1/scenes/Harbour.txml") << false;
        QTest::newRow("world, other small picture") << world << changed(world, &P::smallPicture, "x") << false;
        QTest::newRow("world, other large picture") << world << changed(world, &P::largePicture, "x") << false;
        QTest::newRow("world, other page (not a world key)") << world << changed(world, &P::webUrl, "x") << true;
        QTest::newRow("other duration") << world << Promotion("world", 6000) << false;
        QTest::newRow("other type") << world << Promotion("web") << false;
        QTest::newRow("web, only the picture changed") << Promotion("web") << changed(Promotion("web"), &P::smallPicture, "x") << true;
        QTest::newRow("web, other page") << Promotion("web") << changed(Promotion("web"), &P::webUrl, "http://127.0.0.1/b") << false;
        QTest::newRow("action, only the picture changed") << Promotion("action") << changed(Promotion("action"), &P::smallPicture, "x") << true;
        QTest::newRow("action, other text") << Promotion("action") << changed(Promotion("action"), &P::actionText, "settings") << false;
        QTest::newRow("empty type never matches") << Promotion("") << Promotion("") << false;
        QTest::newRow("unknown type never matches") << Promotion("video") << Promotion("video") << false;
    }
    void Matches()
    {
        QFETCH(Orvanite::PromotedServer, a);
        QFETCH(Orvanite::PromotedServer, b);
        QFETCH(bool, matches);
        QCOMPARE(a.Matches(b), matches);
        QCOMPARE(b.Matches(a), matches);
    }

    // Cards for a reply against the present ones: the same promotions in any
    // order make none; any difference (a changed, an added or a withdrawn
    // promotion) makes fresh cards for the whole reply; an unreadable reply none.
    void CardsAgainstPresent_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("cards");
        const QByteArray web = "{\"Type\":\"web\",\"WebUrl\":\"http://127.0.0.1/a\"}";
        const QByteArray action = "{\"Type\":\"action\",\"ActionText\":\"Settings\"}";
        const QByteArray world = "{\"Title\":\"Harbour\",\"TxmlUrl\":\"t\"}";
        QTest::newRow("same, other order") << "[" + action + "," + world + "," + web + "]" << 0;
        QTest::newRow("same, with an unknown type") << "[" + web + ",{\"Type\":\"video\"}," + action + "," + world + "]" << 0;
        QTest::newRow("one changed") << "[" + web + "," + action + ",{\"Title\":\"Harbour\",\"TxmlUrl\":\"u\"}]" << 3;
        QTest::newRow("one added") << "[" + web + "," + action + "," + world + ",{\"Type\":\"web\",\"WebUrl\":\"b\"}]" << 4;
        QTest::newRow("one withdrawn") << "[" + web + "," + action + "]" << 2;
        QTest::newRow("a promotion twice for one withdrawn") << "[" + web + "," + web + "," + action + "]" << 3;
        QTest::newRow("not JSON") << QByteArray("[") << 0;
    }
    void CardsAgainstPresent()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, cards);
        const QByteArray present = "[{\"Type\":\"web\",\"WebUrl\":\"http://127.0.0.1/a\"},"
                                   "{\"Type\":\"action\",\"ActionText\":\"Settings\"},"
                                   "{\"Title\":\"Harbour\",\"TxmlUrl\":\"t\"}]";
        QList<TravikPromotionWidget*> current = Orvanite::Json::DeserializePromoted(present, nullptr, {});
        QCOMPARE(current.size(), 3);
        current.insert(1, nullptr);  // null entries are skipped
        const QList<TravikPromotionWidget*> made = Orvanite::Json::DeserializePromoted(reply, nullptr, current);
        QCOMPARE(made.size(), cards);
        for (TravikPromotionWidget* card : made)
            QVERIFY(card && !card->parent() && !card->scene() && !card->isVisible() && card->opacity() == 0.0);
        qDeleteAll(made);
        qDeleteAll(current);
    }

    // A web card opens only http and https addresses; everything else is
    // refused with one warning and never reaches the desktop services.
    void WebDispatch_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http") << "http://127.0.0.1/news" << true;
        QTest::newRow("https") << "https://example.org/page?a=1" << true;
        QTest::newRow("capital scheme") << "HTTPS://example.org/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "darizi://127.0.0.1:2345/" << false;
        QTest::newRow("no host") << "http:///path" << false;
        QTest::newRow("empty") << "" << false;
    }
    void WebDispatch()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        UrlRecorder recorder;
        for (const char* scheme : {"http", "https", "file", "javascript", "darizi"})
            QDesktopServices::setUrlHandler(scheme, &recorder, "Open");
        Orvanite::PromotedServer p = Promotion("web");
        p.webUrl = address;
        TravikPromotionWidget card(nullptr, p);
        LogCapture log;
        QCOMPARE(card.OpenWebPage(), opened);
        QCOMPARE(recorder.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(recorder.opened[0], QUrl(address));
        QCOMPARE(log.Count("TravikPromotionWidget: Refused to open the promotion address"), opened ? 0 : 1);
        for (const char* scheme : {"http", "https", "file", "javascript", "darizi"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // An action card triggers the session menu entry of its text (ignoring
    // case and blanks) when the text is allowed: by default "Edit Avatar",
    // "Edit Profile", "Settings", "Orvanite Marlune"; never exit, disconnect
    // or sign-out entries, whatever the setting holds.
    void ActionDispatch_data()
    {
        QTest::addColumn<QString>("actionText");
        QTest::addColumn<QStringList>("allowed");  // empty: the default
        QTest::addColumn<QString>("triggered");
        QTest::addColumn<int>("warnings");
        QTest::newRow("allowed, other case and blanks") << " settings " << QStringList() << "Settings" << 0;
        QTest::newRow("allowed") << "Edit Avatar" << QStringList() << "Edit Avatar" << 0;
        QTest::newRow("allowed, no such entry") << "Orvanite Marlune" << QStringList() << QString() << 0;
        QTest::newRow("Exit") << "Exit" << QStringList() << QString() << 1;
        QTest::newRow("Disconnect even when listed") << "Disconnect" << QStringList{"Disconnect", "Settings"} << QString() << 1;
        QTest::newRow("sign-out even when listed") << "log out" << QStringList{"Log Out"} << QString() << 1;
        QTest::newRow("not listed") << "Direct Login" << QStringList() << QString() << 1;
        QTest::newRow("listed by the setting") << "Direct Login" << QStringList{"Direct Login"} << "Direct Login" << 0;
        QTest::newRow("the setting replaces the default") << "Settings" << QStringList{"Direct Login"} << QString() << 1;
    }
    void ActionDispatch()
    {
        QFETCH(QString, actionText);
        QFETCH(QStringList, allowed);
        QFETCH(QString, triggered);
        QFETCH(int, warnings);
        {
            QSettings file(Config()->FilePath(TravikPromotionWidget::cActionsConfigFile), QSettings::IniFormat);
            file.remove(TravikPromotionWidget::cActionsConfigSection + "/" + TravikPromotionWidget::cActionsConfigKey);
        }
        if (!allowed.isEmpty())
            Config()->Write(TravikPromotionWidget::cActionsConfigFile, TravikPromotionWidget::cActionsConfigSection,
                            TravikPromotionWidget::cActionsConfigKey, allowed);

        QMenu session;
        QStringList seen;
        QAction* title = session.addAction("Settings");  // a group title of the same text comes first
        title->setEnabled(false);
        title->setProperty("menuGroupTitle", true);
        connect(title, &QAction::triggered, this, [&seen]() { seen << "the title"; });
        for (const char* text : {"Edit Avatar", "Edit Profile", "  Settings ", "Direct Login", "Disconnect", "Log Out", "Exit"})
        {
            QAction* act = session.addAction(text);
            connect(act, &QAction::triggered, this, [&seen, act]() { seen << act->text().trimmed(); });
        }
        Orvanite::PromotedServer p = Promotion("action");
        p.actionText = actionText;
        TravikPromotionWidget card(nullptr, p);
        LogCapture log;
        QCOMPARE(card.TriggerAction(&session), !triggered.isEmpty());
        QCOMPARE(seen, triggered.isEmpty() ? QStringList() : QStringList{triggered});
        QCOMPARE(log.Count("TravikPromotionWidget: Refused the promotion action"), warnings);
    }

    void DefaultAllowListDeclared()
    {
        {
            QSettings file(Config()->FilePath(TravikPromotionWidget::cActionsConfigFile), QSettings::IniFormat);
            file.remove(TravikPromotionWidget::cActionsConfigSection + "/" + TravikPromotionWidget::cActionsConfigKey);
        }
        TravikPromotionWidget card(nullptr, Promotion("action"));
        const QStringList defaults{"Edit Avatar", "Edit Profile", "Settings", "Orvanite Marlune"};
        QCOMPARE(card.AllowedActions(), defaults);
        QCOMPARE(Config()->Read(TravikPromotionWidget::cActionsConfigFile, TravikPromotionWidget::cActionsConfigSection,
                                TravikPromotionWidget::cActionsConfigKey, QStringList()).toStringList(),
                 defaults);
    }

    // Show starts the display time (at least a second); a fade-out turns
    // round when the card is shown again, so a single promotion stays up.
    void DisplayTimeAndFading()
    {
        QGraphicsScene scene;
        const QList<TravikPromotionWidget*> cards =
            Orvanite::Json::DeserializePromoted("[{\"Type\":\"web\",\"Duration\":0,\"WebUrl\":\"http://a/\"}]", nullptr, {});
        QCOMPARE(cards.size(), 1);
        std::unique_ptr<TravikPromotionWidget> card(cards[0]);
        scene.addItem(card.get());
        QVERIFY(!card->isVisible() && card->opacity() == 0.0);

        QSignalSpy timeout(card.get(), &TravikPromotionWidget::Timeout);
        card->Show();
        QVERIFY(card->IsPromoting() && card->isVisible());
        QVERIFY(card->Timer().isActive());
        QCOMPARE(card->Timer().interval(), 1000);
        QVERIFY(timeout.wait(3000));
        QTRY_COMPARE(card->opacity(), 1.0);

        // The rotation's fade-out, then Show for the same card.
        card->Hide(TravikAnimations::AnimateFade);
        QVERIFY(!card->IsPromoting() && !card->Timer().isActive());
        QVERIFY(card->IsHiddenOrHiding());
        card->Show();
        QVERIFY(card->Timer().isActive());
        QTRY_VERIFY(card->OpacityAnimation()->state() == QAbstractAnimation::Stopped);
        QVERIFY(card->isVisible());
        QCOMPARE(card->opacity(), 1.0);

        // A fade-out that runs to its end hides the card.
        card->Hide(TravikAnimations::AnimateFade);
        QTRY_VERIFY(!card->isVisible());
        QCOMPARE(card->opacity(), 0.0);

        // Focused: no rotation; a press on it does nothing more.
        card->Show();
        QSignalSpy pressed(card.get(), &TravikPromotionWidget::Pressed);
        card->SetFocused(true);
        QVERIFY(!card->Timer().isActive());
        QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
        press.setButton(Qt::LeftButton);
        scene.sendEvent(card.get(), &press);
        QCOMPARE(pressed.count(), 0);
        card->SetFocused(false);
        scene.sendEvent(card.get(), &press);
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed[0][0].value<TravikPromotionWidget*>(), card.get());
    }

    // Banner pictures are held to 960 x 200: the width rule first, then the height rule.
    void SmallPictureScaled_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("fits") << QSize(900, 150) << QSize(900, 150) << QStringList();
        QTest::newRow("too wide") << QSize(1920, 400) << QSize(960, 200)
                                  << QStringList{"Small promotion picture wider than 960x200, scaling down: Harbour"};
        QTest::newRow("too high") << QSize(500, 300) << QSize(334, 200)
                                  << QStringList{"Small promotion picture higher than 960x200, scaling down: Harbour"};
        QTest::newRow("both") << QSize(1920, 1000) << QSize(384, 200)
                              << QStringList{"wider than 960x200", "higher than 960x200"};
    }
    void SmallPictureScaled()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, shown);
        QFETCH(QStringList, warnings);
        QTemporaryDir dir;
        const QString path = dir.filePath("banner.png");
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(path));
        TravikPromotionWidget card(nullptr, Promotion("world"));
        LogCapture log;
        QVERIFY(QMetaObject::invokeMethod(&card, "LoadSmallImage", Q_ARG(QString, path)));
        // Pictures above a megapixel are decoded on a worker.
        QTRY_VERIFY(!card.SmallPicture().isNull());
        QCOMPARE(card.SmallPicture().size(), shown);
        QVERIFY(card.Form().labelImage->pixmap());
        QCOMPARE(card.Form().labelImage->pixmap()->size(), shown);
        QCOMPARE(log.lines.size(), warnings.size());
        for (int i = 0; i < warnings.size(); ++i)
            QVERIFY2(log.lines[i].contains(warnings[i]), qPrintable(log.lines[i]));

        // A file that is no picture leaves the card without one.
        QFile bad(dir.filePath("bad.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("not a picture") > 0);
        bad.close();
        TravikPromotionWidget other(nullptr, Promotion("world"));
        QVERIFY(QMetaObject::invokeMethod(&other, "LoadSmallImage", Q_ARG(QString, bad.fileName())));
        QVERIFY(other.SmallPicture().isNull());
        QVERIFY(log.Contains("Failed to create small promotion picture for Harbour"));
    }

    // The stand-in's promotions file over HTTP: a world, a web and an action
    // promotion, whose pictures (and the world cards' pictures) come from the
    // stand-in's static folder; the same file fetched again changes nothing.
    void FromWebService()
    {
        WebServiceProcess service;
        QVERIFY(service.Start());
        service.Configure();
        QNetworkAccessManager network;
        const QByteArray promotions = Fetch(network, Orvanite::UrlPromoted.Url());
        QVERIFY(!promotions.isEmpty());
        QGraphicsScene scene;
        const QList<TravikPromotionWidget*> cards =
            Orvanite::Json::DeserializePromoted(promotions, Framework::instance, {});
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards[0]->Promotion().type, QString("world"));
        QCOMPARE(cards[1]->Promotion().type, QString("web"));
        QCOMPARE(cards[2]->Promotion().type, QString("action"));
        QCOMPARE(cards[2]->Promotion().actionText, QString("Settings"));
        for (TravikPromotionWidget* card : cards)
        {
            QVERIFY2(card->Promotion().smallPicture.startsWith(service.Origin() + "/images/"),
                     qPrintable(card->Promotion().smallPicture));
            scene.addItem(card);
            card->Show();
        }
        QVERIFY(PumpFramesUntil(Framework::instance, [&cards]() {
            return std::all_of(cards.begin(), cards.end(), [](TravikPromotionWidget* c) { return !c->SmallPicture().isNull(); });
        }));
        for (TravikPromotionWidget* card : cards)
            QCOMPARE(card->SmallPicture().size(), QSize(960, 200));
        cards[0]->SetFocused(true);
        QVERIFY(PumpFramesUntil(Framework::instance, [&cards]() { return !cards[0]->LargePicture().isNull(); }));
        QCOMPARE(cards[0]->LargePicture().size(), QSize(960, 600));
        QCOMPARE(cards[0]->Form().labelImage->pixmap()->size(), QSize(960, 600));

        QVERIFY(Orvanite::Json::DeserializePromoted(Fetch(network, Orvanite::UrlPromoted.Url()), Framework::instance, cards)
                    .isEmpty());

        // The world the promotion names, with its picture from the same folder.
        const QList<TravikServerWidget*> worlds =
            Orvanite::Json::DeserializeServers(Fetch(network, Orvanite::UrlServers.Url()), Framework::instance, {});
        QCOMPARE(worlds.size(), 2);
        QCOMPARE(worlds[0]->server.txmlUrl, cards[0]->Promotion().txmlUrl);
        scene.addItem(worlds[0]);
        worlds[0]->Show();
        QLabel* icon = worlds[0]->Form().labelIcon;
        QVERIFY(PumpFramesUntil(Framework::instance, [icon]() { return icon->pixmap() && !icon->pixmap()->isNull(); }));
        // The 100 x 100 picture, decoded at the label's size.
        QCOMPARE(icon->pixmap()->size(), TravikLobbyPicture::cLabelSize);
        QVERIFY(icon->pixmap()->toImage() != QPixmap(":/images/server-anon.png").toImage());
        qDeleteAll(worlds);
        qDeleteAll(cards);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyPromotions>(argc, argv);
}

#include "test_lobby_promotions.moc"
