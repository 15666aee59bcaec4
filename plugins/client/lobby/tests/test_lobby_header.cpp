// The lobby's right column: news rotation and their links, statistics and
// online counts from the stand-in web service, the user header with the
// stand-in's profile pictures, the settings that switch news and statistics,
// and the logo button.
#include "AssetAPI.h"
#include "ClientSettings.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "OrvaniteBackend.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteLobbyJson.h"
#include "TestSupport.h"
#include "TravikLobby.h"
#include "TravikMenu.h"
#include "TravikServerWidget.h"
#include "UiAPI.h"
#include "WebServiceProcess.h"

#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

/// Records the addresses the system browser would have opened.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // In the order of opening; init() empties the list, so a test can compare it as a whole.
    QList<QUrl> urls;
public slots:
    // Has to be a slot, because QDesktopServices calls the handler by its name "Open" through the
    // meta-object system.
    void Open(const QUrl& url) { urls << url; }
};

class TestLobbyHeader : public QObject
{
    Q_OBJECT

    WebServiceProcess service;
    std::unique_ptr<OrvaniteBackend> backend;
    std::unique_ptr<TravikMenu> menu;
    // Built with a raw pointer to the menu, so it has to be destroyed before the menu is.
    std::unique_ptr<TravikLobby> lobby;
    UrlRecorder browser;

    /// The body of a list reply of the stand-in.
    QByteArray Fetch(bool (OrvaniteBackend::*request)(), const QUrl& url)
    {
        // Watching starts before the request is sent, so a quick reply cannot be missed.
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        if (!(backend.get()->*request)())
            return QByteArray();
        // A wait ends with whichever reply comes first, perhaps that of another request, so the
        // loop searches again after each one. It gives up after a wait of 10 seconds without a
        // reply, or after ten rounds. A refused request and a missing reply both give an empty
        // body.
        for (int i = 0; i < 10; ++i)
        {
            for (const QList<QVariant>& r : responses)
                if (r.value(0).toUrl() == url)
                    return r.value(1).toByteArray();
            if (!responses.wait(10000))
                break;
        }
        return QByteArray();
    }

    const Ui_TravikLobbyWidget& Ui() const { return lobby->Form(); }

    Orvanite::NewsItem Item(const QString& title, bool important = false)
    {
        Orvanite::NewsItem item;
        item.title = title;
        item.message = title + " message";
        item.important = important;
        return item;
    }

    // QLabel::pixmap() gives a null pointer for a label without a picture; that becomes a null
    // image here, so callers can compare without checking first.
    QImage Shown(const QLabel* label) const
    {
        return label->pixmap() ? label->pixmap()->toImage() : QImage();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.Start());
        service.Configure();
        ConfigAPI* config = Framework::instance->Config();
        // Written before the first lobby is created; logoButtonOpensTheWebSite() expects both
        // values back from the button.
        config->Write("halvorsoft", "clientplugin", "website url", "https://halvorsoft.example/travik/");
        config->Write("halvorsoft", "clientplugin", "website tooltip", "The maker's site");
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        Framework::instance->InitializeModules();
        Framework::instance->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1200, 800));
        // The schemes the lobby must refuse are caught as well: a link let through by mistake then
        // shows up in the recorder instead of reaching the desktop.
        for (const char* scheme : {"http", "https", "file", "javascript"})
            QDesktopServices::setUrlHandler(scheme, &browser, "Open");
        // The lists are served to a signed-in user.
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        // Created after the factory is set, so that the session hash goes to the memory store and
        // not to one on the machine.
        backend.reset(new OrvaniteBackend(nullptr));
        backend->SessionStore().CredentialStore()->Write("A1ice-Session-7f3e9c");
        // Set up before Authenticate(), so the signal is caught however early it comes.
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        backend->Authenticate();
        // A failure in initTestCase() makes Qt Test skip the test functions, so they can all count
        // on a signed-in backend.
        QVERIFY(completed.wait(20000));
        menu.reset(new TravikMenu(Framework::instance));
    }
    void cleanupTestCase()
    {
        for (const char* scheme : {"http", "https", "file", "javascript"})
            QDesktopServices::unsetUrlHandler(scheme);
        // The reverse of the order of creation: the lobby holds on to the menu and goes first.
        lobby.reset();
        menu.reset();
        backend.reset();
    }

    void init()
    {
        lobby.reset(new TravikLobby(nullptr, menu.get()));
        // The lobby has to be showing before a test hands it news, since news that arrive while it
        // is hidden are dropped.
        lobby->Show(false);
        QVERIFY(lobby->isVisible());
        browser.urls.clear();
    }
    void cleanup() { lobby.reset(); }

    void newsOfTheServiceRotate()
    {
        const QList<Orvanite::NewsItem> news =
            Orvanite::Json::DeserializeNews(Fetch(&OrvaniteBackend::RequestNews, Orvanite::UrlNews));
        QCOMPARE(news.size(), 3);
        // A short interval set before the news arrive, so that a whole round of the three items
        // fits well within the waits below.
        lobby->SetNewsInterval(20);
        lobby->SetNews(news);
        // The important item first, at once, in red; the service's markup stays.
        QVERIFY(Ui().frameNews->isVisible());
        QCOMPARE(Ui().labelNewsTitle->text(), QString("Maintenance"));
        QCOMPARE(Ui().labelNewsMessage->textFormat(), Qt::RichText);
        QVERIFY(Ui().labelNewsMessage->text().contains("<b>Sunday</b>"));
        QCOMPARE(Ui().labelNewsTitle->styleSheet(), QString("QLabel { color: rgb(210,0,0); }"));
        // The label must not open links by itself; they have to pass through linkActivated, where
        // the lobby can sort out the addresses.
        QVERIFY(!Ui().labelNewsMessage->openExternalLinks());
        QVERIFY(lobby->IsNewsRotating());
        QTRY_COMPARE_WITH_TIMEOUT(lobby->NewsIndex(), 1, 5000);
        QCOMPARE(Ui().labelNewsTitle->text(), QString("Welcome"));
        QCOMPARE(Ui().labelNewsMessage->styleSheet(), QString("QLabel { color: rgb(45,45,45); }"));
        QTRY_COMPARE_WITH_TIMEOUT(lobby->NewsIndex(), 2, 5000);
        // After the last of the three items, index 2, the rotation starts over at 0 with the
        // important one.
        QTRY_COMPARE_WITH_TIMEOUT(lobby->NewsIndex(), 0, 5000);
        QCOMPARE(Ui().labelNewsTitle->text(), QString("Maintenance"));

        // A single item stays, without a timer.
        lobby->SetNews({Item("Only")});
        QCOMPARE(Ui().labelNewsTitle->text(), QString("Only"));
        QVERIFY(!lobby->IsNewsRotating());
        // No items: no news line.
        lobby->SetNews({});
        QVERIFY(!Ui().frameNews->isVisible());
        QVERIFY(!lobby->IsNewsRotating());

        // News arriving while the lobby is hidden are not kept.
        lobby->SetNews({Item("Kept")});
        lobby->Hide(false);
        lobby->SetNews({Item("Dropped"), Item("Dropped too")});
        // The one item left is "Kept", from before hiding: Hide() does not empty the list and the
        // two later items were not taken. Show() then does empty it, so the lobby waits for fresh
        // news instead of showing old ones.
        QCOMPARE(lobby->News().size(), 1);
        QVERIFY(!lobby->IsNewsRotating());
        lobby->Show(false);
        QVERIFY(lobby->News().isEmpty());
    }

    void settingsSwitchNewsAndStatistics()
    {
        lobby->SetNews({Item("First"), Item("Second")});
        ClientSettings settings;
        settings.showHostingNews = false;
        settings.showHostingStats = false;
        lobby->OnSettingsApplied(&settings);
        QVERIFY(!Ui().frameNews->isVisible());
        QVERIFY(!Ui().frameStats->isVisible());
        settings.showHostingNews = true;
        settings.showHostingStats = true;
        lobby->OnSettingsApplied(&settings);
        QVERIFY(Ui().frameNews->isVisible());
        QVERIFY(Ui().frameStats->isVisible());
        // Switching the news back on moves the rotation forward instead of repeating the item:
        // "First" was showing before, so "Second" comes now.
        QCOMPARE(Ui().labelNewsTitle->text(), QString("Second"));  // the next item
        // Null settings are accepted and leave the news line as it was.
        lobby->OnSettingsApplied(nullptr);
        QVERIFY(Ui().frameNews->isVisible());
    }

    void newsLinksOpenOnlyWebAddresses()
    {
        LogCapture log;
        // Emitting the label's signal stands for a click on the link, so no mouse position within
        // the rich text has to be worked out.
        for (const char* link : {"javascript:alert(document.cookie)", "file:///etc/passwd", "http://127.0.0.1/harbour",
                                    "https://halvorsoft.example/news"})
            emit Ui().labelNewsMessage->linkActivated(link);
        // Of the four links only the http and https ones arrive, in the order of the clicks; the
        // other two each leave one line in the log.
        QCOMPARE(browser.urls, (QList<QUrl>{QUrl("http://127.0.0.1/harbour"), QUrl("https://halvorsoft.example/news")}));
        QCOMPARE(log.Count("TravikLobby: Not opening the news link"), 2);
    }

    void statisticsOfTheService()
    {
        // The statistics stay hidden until the first numbers come, so a new lobby shows no empty
        // fields.
        QVERIFY(!Ui().totalLoginsLabelValue->isVisible());
        lobby->SetStats(Orvanite::Json::DeserializeStats(Fetch(&OrvaniteBackend::RequestStats, Orvanite::UrlStats)));
        QVERIFY(Ui().totalLoginsLabelValue->isVisible() && Ui().hostedScenesLabel->isVisible());
        QCOMPARE(Ui().totalLoginsLabelValue->text(), QString("123 456"));
        QCOMPARE(Ui().hostedScenesLabelValue->text(), QString("2"));
        // Statistics without values put a dash in both fields, replacing the earlier numbers
        // rather than leaving them.
        lobby->SetStats(Orvanite::Stats());
        QCOMPARE(Ui().totalLoginsLabelValue->text(), QString("-"));
        QCOMPARE(Ui().hostedScenesLabelValue->text(), QString("-"));
    }

    void userCountText_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0u << "-";
        QTest::newRow("99999") << 99999u << "99999";
        // Grouping starts above 100000, not at it: 100000 is written in one piece, while 100001
        // becomes "100 001".
        QTest::newRow("100000") << 100000u << "100000";
        QTest::newRow("100001") << 100001u << "100 001";
        QTest::newRow("123456") << 123456u << "123 456";
        // More than one group: blanks are put in every three digits from the right, and the
        // leading group may be as short as one digit.
        QTest::newRow("1000000") << 1000000u << "1 000 000";
        QTest::newRow("12345678") << 12345678u << "12 345 678";
    }
    void userCountText()
    {
        QFETCH(quint32, count);
        QFETCH(QString, text);
        QCOMPARE(TravikLobby::FormatUserCount(count), text);
    }

    void onlineCountsOfWorldsWithCards()
    {
        Orvanite::Server harbour, lighthouse;
        harbour.txmlId = "harbour";
        harbour.name = "Harbour";
        harbour.isOnline = true;
        lighthouse.txmlId = "lighthouse";
        lighthouse.name = "Lighthouse";
        lobby->SetServers({new TravikServerWidget(nullptr, harbour), new TravikServerWidget(nullptr, lighthouse)}, false);
        const Orvanite::OnlineStats stats =
            Orvanite::Json::DeserializeOnlineStats(Fetch(&OrvaniteBackend::RequestUsers, Orvanite::UrlUsers));
        QCOMPARE(stats.spaceUsers.size(), 2);  // one of a world without a card
        lobby->SetOnlineStats(stats);
        // The total is not added up from the cards: these hold 3 and 0, yet 5 is shown, so users
        // in a world without a card still count.
        QCOMPARE(Ui().onlineUsersLabelValue->text(), QString("5"));
        QCOMPARE(lobby->ServerById("harbour")->onlineStats.userCount, 3);
        QCOMPARE(lobby->ServerById("lighthouse")->onlineStats.userCount, 0);
        // Counts for a world without a card must not create one.
        QVERIFY(!lobby->ServerById("hidden-cove"));
        lobby->SetOnlineStats(Orvanite::OnlineStats());
        QCOMPARE(Ui().onlineUsersLabelValue->text(), QString("0"));
        // A world that is absent from the new counts goes back to 0; otherwise harbour would keep
        // its 3 after everyone had left.
        QCOMPARE(lobby->ServerById("harbour")->onlineStats.userCount, 0);
    }

    void userNameSize_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("pixels");
        // Pairs of name length and font size, placed on both sides of each step: 12 characters
        // still get 22 pixels and 13 get 18, 15 get 18 and 16 get 16, 20 get 16 and 21 get 14, 23
        // get 14 and 24 get 12, 26 get 12 and 27 get 8.
        for (const auto& row : QList<QPair<int, int>>{{5, 22}, {12, 22}, {13, 18}, {14, 18}, {15, 18}, {16, 16},
                                                       {20, 16}, {21, 14}, {23, 14}, {24, 12}, {26, 12}, {27, 8},
                                                       {30, 8}})
            QTest::addRow("%d characters", row.first) << row.first << row.second;
    }
    void userNameSize()
    {
        QFETCH(int, length);
        QFETCH(int, pixels);
        Orvanite::User user;
        user.name = QString(length, 'n');
        lobby->SetUserInformation(user);
        QCOMPARE(Ui().labelUsername->font().pixelSize(), pixels);
        QCOMPARE(Ui().labelUsername->text(), user.name);
    }

    void userNameIsPlainText()
    {
        Orvanite::User user;
        // The name comes from the user's account, so markup in it has to appear letter by letter
        // instead of being rendered or loading a picture.
        user.name = "<b>eve</b><img src=x>";
        lobby->SetUserInformation(user);
        QCOMPARE(Ui().labelUsername->textFormat(), Qt::PlainText);
        QCOMPARE(Ui().labelUsername->text(), user.name);
        QCOMPARE(lobby->CurrentUser().name, user.name);
        // Without a picture address: the anonymous picture.
        QCOMPARE(Shown(Ui().labelProfile), QPixmap(":/images/profile-anon.png").toImage());
    }

    void profilePictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("shown");  // empty: the anonymous picture
        // Decoded at the label's size, the middle of a wider picture cut out.
        QTest::newRow("40 x 30 scaled to fill") << "/images/carol.png" << QSize(50, 50);
        QTest::newRow("200 x 200 scaled down") << "/images/dave.png" << QSize(50, 50);
        // The empty size makes profilePictures() expect the anonymous picture in place of the one
        // that could not be fetched.
        QTest::newRow("transfer fails") << "/images/nobody.png" << QSize();
    }
    void profilePictures()
    {
        QFETCH(QString, path);
        QFETCH(QSize, shown);
        // Takes away whatever picture the label already has; otherwise the wait below could end at
        // once on that one.
        Ui().labelProfile->clear();
        Orvanite::User user;
        user.name = "carol";
        user.profilePictureUrl = QUrl(service.Origin() + path);
        lobby->SetUserInformation(user);
        const QLabel* label = Ui().labelProfile;
        // Frames of the framework are run while waiting. A failed transfer ends the wait too,
        // because the anonymous picture is then set on the label.
        QVERIFY(PumpFramesUntil(Framework::instance, [label]() { return label->pixmap() && !label->pixmap()->isNull(); }));
        if (shown.isEmpty())
            QCOMPARE(Shown(label), QPixmap(":/images/profile-anon.png").toImage());
        else
        {
            QCOMPARE(label->pixmap()->size(), shown);
            // Released from the asset system, the file kept in its cache.
            QVERIFY(!Framework::instance->Asset()->FindAsset(user.profilePictureUrl.toString()));
        }
        QVERIFY(label->isVisible());
    }

    void oversizedPictureNotDecoded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("wide.png");
        // One pixel wider than the limit: 8193 is refused and gives the anonymous picture, while
        // 8192 below is still decoded and cut to 50 x 50. The height is small, so only the width
        // can decide.
        QImage wide(8193, 50, QImage::Format_RGB32);
        wide.fill(Qt::red);
        QVERIFY(wide.save(path));
        // Called with a local file, which leaves the transfer out and tests the decoding alone.
        lobby->SetProfileImage(path);
        QCOMPARE(Shown(Ui().labelProfile), QPixmap(":/images/profile-anon.png").toImage());
        QImage edge(8192, 50, QImage::Format_RGB32);
        edge.fill(Qt::red);
        QVERIFY(edge.save(path));
        lobby->SetProfileImage(path);
        QCOMPARE(Ui().labelProfile->pixmap()->size(), QSize(50, 50));
    }

    void logoButtonOpensTheWebSite()
    {
        QCOMPARE(Ui().buttonOrvaniteLogo->toolTip(), QString("The maker's site"));
        Ui().buttonOrvaniteLogo->click();
        // Comparing the whole list also shows that one click opens the address just once.
        QCOMPARE(browser.urls, QList<QUrl>{QUrl("https://halvorsoft.example/travik/")});
    }
};

// The tests reach the configuration, the scene and the assets through Framework::instance, so they
// are run by the helper that supplies the framework and not by a plain Qt Test main.
int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyHeader>(argc, argv);
}

#include "test_lobby_header.moc"
