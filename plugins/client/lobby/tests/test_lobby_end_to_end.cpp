// The lobby in the running client plug-in, fed by the stand-in web service
// on 127.0.0.1: the sign-in's boot requests, the cached promotions shown
// before the network answers, the world list, scores and promotions passed
// through the readers into the lobby as the client core hands them over, the
// pictures of cards and banners served by the stand-in's static folder, and
// entering a world.
#include "AssetAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteLobbyJson.h"
#include "TestSupport.h"
#include "TravikLobby.h"
#include "TravikLobbyPicture.h"
#include "TravikPlugin.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "WebServiceProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
    QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    bool WriteFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    }

    /// The label shows the file as the lobby decodes it for its labels.
    bool ShowsPicture(const QLabel* label, const QString& file)
    {
        const QImage expected =
            TravikLobbyPicture::ReadImage(file, TravikLobbyPicture::cLabelSize, TravikLobbyPicture::FillBox);
        return label->pixmap() && !expected.isNull() && label->pixmap()->toImage().convertToFormat(QImage::Format_ARGB32) ==
                                                             expected.convertToFormat(QImage::Format_ARGB32);
    }
}

class TestLobbyEndToEnd : public QObject
{
    Q_OBJECT

    WebServiceProcess service;
    TravikPlugin* plugin = nullptr;
    TravikLobby* lobby = nullptr;
    OrvaniteBackend* backend = nullptr;
    bool handlePromotions = false;
    QList<QUrl> replies;

    static QString Fixtures() { return QStringLiteral(TRAVIK_WEBSERVICE_FIXTURES); }

    /// What the client core does with the replies of the lobby's data.
    void OnResponse(const QUrl& url, const QByteArray& data, int status)
    {
        replies << url;
        if (status != 200 && status != 304)
            return;
        if (url == Orvanite::UrlServers)
        {
            lobby->SetServers(Orvanite::Json::DeserializeServers(data, Framework::instance, QStringList()), true);
            if (!lobby->HasServerScores())
                backend->RequestScores();
        }
        else if (url == Orvanite::UrlScores)
        {
            lobby->scores = Orvanite::Json::DeserializeScores(data);
            lobby->ApplyServerScores();
            lobby->ApplyCurrentFilterAndSortingDelayed(1);
        }
        else if (url == Orvanite::UrlPromoted && handlePromotions)
            lobby->SetPromoted(Orvanite::Json::DeserializePromoted(data, Framework::instance, lobby->Promoted()), true);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.Start());
        service.Configure();
        Framework::instance->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1200, 700));
        // The session hash stays in memory; the HTTP client is a host module.
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        plugin = new TravikPlugin();
        Framework::instance->RegisterModule(plugin);
        Framework::instance->InitializeModules();
        lobby = plugin->Lobby();
        backend = plugin->Backend();
        QVERIFY(lobby && backend);
        // This test hands the replies to the lobby itself, in its own steps.
        QVERIFY(disconnect(backend, SIGNAL(Response(const QUrl&, const QByteArray&, int, const QString&)), plugin,
                           nullptr));
        connect(backend, &OrvaniteBackend::Response, this,
                [this](const QUrl& url, const QByteArray& data, int status, const QString&) {
                    OnResponse(url, data, status);
                });
        connect(plugin, &TravikPlugin::SceneResized, lobby, &TravikLobby::OnSceneResized);
        lobby->SetFilterDelay(1);
        lobby->Show(false);
    }

    void cachedPromotionsBeforeTheNetwork()
    {
        // The promotions of an earlier run in the reply cache.
        QByteArray cached = ReadFile(Fixtures() + "/promotions.json");
        cached.replace("{{ORIGIN}}", service.Origin().toUtf8());
        QVERIFY(WriteFile(backend->CacheDirectory() + "promotions.data", cached));
        QVERIFY(WriteFile(backend->CacheDirectory() + "promotions.metadata", "{}"));

        QElapsedTimer clock;
        clock.start();
        backend->AuthenticatedAndFilter("A1ice-Session-7f3e9c", "alice", service.Origin() + "/images/alice.png",
                                        service.Origin() + "/avatars/alice.avatar");
        QTRY_COMPARE_WITH_TIMEOUT(lobby->NumPromoted(), 3, 10000);
        QVERIFY(clock.elapsed() >= 51);
        // Not shown before the next layout (the world list's reply, which
        // may come in meanwhile on a busy machine, lays the lobby out).
        const bool laidOut = lobby->NumServers() > 0;
        for (TravikPromotionWidget* card : lobby->Promoted())
        {
            QCOMPARE(card->scene(), Framework::instance->Ui()->GraphicsScene());
            if (!laidOut)
                QVERIFY(!card->isVisible());
        }
        QStringList types;
        for (TravikPromotionWidget* card : lobby->Promoted())
            types << card->Promotion().type;
        QCOMPARE(types, (QStringList{"world", "web", "action"}));
    }

    void worldListAndScores()
    {
        // The boot requests asked for the world list; its reply becomes the cards.
        QTRY_COMPARE_WITH_TIMEOUT(lobby->NumServers(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(lobby->HasServerScores(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lobby->VisibleServers(), 2, 10000);
        // The world alice administers first.
        const QList<TravikServerWidget*> page = lobby->PageServers();
        QCOMPARE(page.size(), 2);
        QCOMPARE(page.at(0)->server.txmlId, QString("lighthouse"));
        QCOMPARE(page.at(1)->server.txmlId, QString("harbour"));
        QCOMPARE(lobby->ServerById("harbour")->score.year, u32(600));
        QCOMPARE(lobby->state, 0);

        // The cards show the pictures the stand-in serves.
        const QString images = Fixtures() + "/static/images/";
        QTRY_VERIFY_WITH_TIMEOUT(ShowsPicture(lobby->ServerById("harbour")->Form().labelIcon, images + "harbour.png"),
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            ShowsPicture(lobby->ServerById("lighthouse")->Form().labelIcon, images + "lighthouse.png"), 15000);
    }

    void freshPromotionsKeepTheShownCards()
    {
        const QList<TravikPromotionWidget*> before = lobby->Promoted();
        handlePromotions = true;
        replies.clear();
        emit lobby->UpdatePromotedRequest();  // wired to the backend by the plug-in
        QTRY_VERIFY_WITH_TIMEOUT(replies.contains(QUrl(Orvanite::UrlPromoted)), 10000);
        QCOMPARE(lobby->Promoted(), before);

        // The layout shows one banner; its picture comes from the stand-in.
        lobby->OrderServers(false, false);
        TravikPromotionWidget* banner = nullptr;
        for (TravikPromotionWidget* card : lobby->Promoted())
            if (card->IsPromoting())
                banner = card;
        QVERIFY(banner);
        QTRY_VERIFY_WITH_TIMEOUT(!banner->SmallPicture().isNull(), 15000);
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(banner->geometry(), QRectF(10, 9, 960, 200));
    }

    void enteringAWorld()
    {
        replies.clear();
        TravikServerWidget* harbour = lobby->ServerById("harbour");
        lobby->FocusServer(harbour);
        QCOMPARE(lobby->state, 2);
        QSignalSpy startup(lobby, &TravikLobby::StartupRequest);
        LogCapture log;
        lobby->LeftActionPressed();
        QCOMPARE(startup.size(), 1);
        // The backend asked the stand-in to start the world.
        QTRY_VERIFY_WITH_TIMEOUT(replies.contains(QUrl(Orvanite::UrlStart)), 10000);
        // The sounds service fetched the click from the static store.
        const QString click = service.Origin() + "/sounds/click2.ogg";
        QTRY_VERIFY_WITH_TIMEOUT(Framework::instance->Asset()->FindAsset(click) &&
                                     Framework::instance->Asset()->FindAsset(click)->IsLoaded(),
                                 10000);
        QVERIFY2(!log.Contains(click), qPrintable(log.lines.join("\n")));
    }

    void refreshAsksForTheWorldsAgain()
    {
        replies.clear();
        const QPointer<TravikServerWidget> old = lobby->ServerById("harbour");
        lobby->state = 0;
        lobby->Form().buttonRefreshServers->click();
        QTRY_VERIFY_WITH_TIMEOUT(replies.contains(QUrl(Orvanite::UrlServers)), 10000);
        QVERIFY(!old);  // new cards replaced the old ones
        QCOMPARE(lobby->NumServers(), 2);
    }

    void cleanupTestCase()
    {
        plugin->Uninitialize();
        QVERIFY(!plugin->Lobby());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyEndToEnd>(argc, argv);
}

#include "test_lobby_end_to_end.moc"
