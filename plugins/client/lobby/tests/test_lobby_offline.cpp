// The offline screen: its countdown to a session check against the stand-in
// web service, the growing interval, the reset on hide, the end after a
// successful session check, and its feature buttons.
#include "Framework.h"
#include "OrvaniteBackend.h"
#include "OrvaniteHttpPlugin.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "TravikOfflineLobby.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "WebServiceProcess.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsWebView>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
    const QString cAliceHash = "A1ice-Session-7f3e9c";
}

// Drives the offline screen directly, without lobby or plug-in: the null constructor arguments
// stand where those would go. The web service runs for the whole program, while each test function
// gets a new backend and screen, so a grown retry interval or a finished sign-in cannot reach the
// next test.
class TestLobbyOffline : public QObject
{
    Q_OBJECT

    WebServiceProcess service;
    // Declared before the screen, which is given a raw pointer to it, so that members destroyed in
    // reverse order take the screen down first.
    std::unique_ptr<OrvaniteBackend> backend;
    std::unique_ptr<TravikOfflineLobby> offline;

    // The unchecked cast holds because the factory set in initTestCase makes each credential store
    // an OrvaniteMemoryStore.
    OrvaniteMemoryStore* Store()
    {
        return static_cast<OrvaniteMemoryStore*>(backend->SessionStore().CredentialStore());
    }
    QString Label() const { return offline->Form().retryLabel->text(); }
    // Runs one countdown step by its slot name, so a test needs no real seconds. A failed QVERIFY
    // here leaves only this helper; the calling test goes on.
    void Tick() { QVERIFY(QMetaObject::invokeMethod(offline.get(), "Countdown")); }

private slots:
    void initTestCase()
    {
        // QSignalSpy can record the user carried by AuthCompleted only if the type is registered.
        qRegisterMetaType<Orvanite::User>("Orvanite::User");
        QVERIFY(service.Start());
        service.Configure();
        // Has to be in place before init() builds the first backend, or the cast in Store() would
        // not hold.
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        Framework::instance->InitializeModules();
        QVERIFY(Framework::instance->Ui());
        Framework::instance->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1000, 600));
    }

    void init()
    {
        backend.reset(new OrvaniteBackend(nullptr));
        offline.reset(new TravikOfflineLobby(nullptr, backend.get(), nullptr));
        offline->SetFadeDuration(10);
    }
    void cleanup()
    {
        // The screen goes first, since it was built with a pointer to the backend.
        offline.reset();
        backend.reset();
    }

    void startsHiddenAboveEveryPanel()
    {
        QVERIFY(!offline->isVisible());
        QVERIFY(offline->Proxy() && offline->Proxy()->scene() == Framework::instance->Ui()->GraphicsScene());
        QCOMPARE(offline->Proxy()->zValue(), 100000.0);
        QCOMPARE(Label(), QString("Retrying connection in"));
        QCOMPARE(offline->Form().buttonHolder->count(), 2);
        QCOMPARE(offline->MarluneButton()->Form().nameLabel->text(), QString("Marlune"));
        QCOMPARE(offline->SettingsButton()->Form().descriptionLabel->text(), QString("Change Travik settings"));
        // The host window's size, and again after it changes.
        emit Framework::instance->Ui()->GraphicsView()->WindowResized(1100, 650);
        // The signal is sent by hand with a size other than the fixed 1000 by 600 scene, so the
        // old geometry cannot satisfy the check.
        QCOMPARE(offline->geometry(), QRect(0, 0, 1100, 650));
    }

    // An interval of 3 takes four ticks: the first shows 3 rather than 2, the next two show 2 and
    // 1, and the fourth reaches 0 and starts the attempt. The page count stays 0 until then.
    void countdownEndsInOneSessionCheck()
    {
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);
        offline->Show(false);
        QVERIFY(offline->isVisible());
        QVERIFY(offline->IsCounting());
        QStringList shown;
        for (int i = 0; i < 3; ++i)
        {
            Tick();
            shown << Label();
            QVERIFY(offline->Form().retryButton->isEnabled());
        }
        QCOMPARE(shown, (QStringList{"Retrying connection in 3 seconds", "Retrying connection in 2 seconds",
                                     "Retrying connection in 1 seconds"}));
        QCOMPARE(pages.size(), 0);
        // The tick that shows 0 starts the attempt.
        Tick();
        QCOMPARE(Label(), QString("Retrying..."));
        QVERIFY(!offline->Form().retryButton->isEnabled());
        QVERIFY(!offline->IsCounting());
        // Without a session the check is the login page, loaded from the
        // stand-in.
        QCOMPARE(pages.size(), 1);
        QGraphicsWebView* view = pages.first().value(0).value<QGraphicsWebView*>();
        QVERIFY(view);
        // Attaching the spy after the load began is early enough: the page comes over the network,
        // and no event loop has run since the tick.
        QSignalSpy loaded(view, &QGraphicsWebView::loadFinished);
        QVERIFY(loaded.wait(20000));
        QVERIFY(loaded.first().value(0).toBool());
        QVERIFY(view->url().toString().startsWith(service.Origin()));

        // It failed for the lobby: the next countdown is one second longer.
        QCOMPARE(offline->RetryInterval(), 4);
        // A loaded login page is not a sign-in, so the screen may still be shown, and Show starts
        // the longer countdown without opening a second page.
        offline->Show(false);
        QVERIFY(offline->IsCounting());
        Tick();
        QCOMPARE(Label(), QString("Retrying connection in 4 seconds"));
        QCOMPARE(pages.size(), 1);
    }

    // Retrying by hand cuts the countdown short at 3 and counts as an attempt like one that ran
    // out: the interval goes from 3 to 4, and the seconds left are set to 4 at once, not at the
    // next Show.
    void retryNowLengthensTheNextCountdown()
    {
        offline->Show(false);
        Tick();
        QTest::mouseClick(const_cast<QPushButton*>(offline->Form().retryButton), Qt::LeftButton);
        QCOMPARE(Label(), QString("Retrying..."));
        QVERIFY(!offline->IsCounting());
        QCOMPARE(offline->RetryInterval(), 4);
        QCOMPARE(offline->SecondsLeft(), 4);
        offline->Show(false);
        Tick();
        QCOMPARE(Label(), QString("Retrying connection in 4 seconds"));
    }

    // What a hide does to the interval depends on whether a countdown is running. After an attempt
    // it stays at 4; in the middle of a countdown both the interval and the seconds left go back
    // to 3.
    void hidingDuringACountdownResetsIt()
    {
        offline->Show(false);
        Tick();
        QMetaObject::invokeMethod(offline.get(), "OnRetry");
        QCOMPARE(offline->RetryInterval(), 4);
        // A hide after the attempt, with the countdown stopped, keeps it.
        offline->Hide(false);
        QCOMPARE(offline->RetryInterval(), 4);
        offline->Show(false);
        Tick();
        offline->Hide(false);
        QVERIFY(!offline->isVisible());
        QVERIFY(!offline->IsCounting());
        QCOMPARE(offline->RetryInterval(), 3);
        QCOMPARE(offline->SecondsLeft(), 3);
        offline->Show(false);
        Tick();
        QCOMPARE(Label(), QString("Retrying connection in 3 seconds"));
    }

    void successfulSessionCheckEndsItForGood()
    {
        // A stored session: the countdown's check confirms it at the stand-in.
        Store()->Write(cAliceHash);
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        // Here the screen's own timer does the ticking, not Tick(): the wait below covers the
        // steps for 3, 2, 1 and 0 as well as the reply from the service.
        offline->SetTickInterval(10);
        offline->Show(true);
        QVERIFY(completed.wait(20000));
        QCOMPARE(completed.first().value(0).value<Orvanite::User>().name, QString("alice"));
        QVERIFY(offline->IsAuthenticated());
        QTRY_VERIFY_WITH_TIMEOUT(!offline->isVisible(), 5000);
        QVERIFY(!offline->IsCounting());

        // Never again in this run, also without a held session.
        backend->OpenLogin();
        // OpenLogin has dropped the backend's session, so what keeps the screen hidden is its own
        // memory of the earlier success.
        QVERIFY(!backend->IsAuthenticated());
        offline->Show(false);
        QVERIFY(!offline->isVisible());
        QVERIFY(!offline->IsCounting());
    }

    void notShownWhileAWorldIsLoadedOrWithoutSession()
    {
        SceneAPI* scenes = Framework::instance->Scene();
        ScenePtr world = scenes->CreateScene("offline-test-world", true, false);
        // With a scene on the main camera, Show is ignored and no countdown starts.
        scenes->SetMainCameraScene(world.get());
        offline->Show(false);
        QVERIFY(!offline->isVisible());
        QVERIFY(!offline->IsCounting());
        // Cleared before the scene is removed, so the main camera is not left on a removed scene.
        scenes->SetMainCameraScene(nullptr);
        scenes->RemoveScene("offline-test-world");
        world.reset();

        // Without a web service client it never shows.
        TravikOfflineLobby alone(nullptr, nullptr, nullptr);
        alone.Show(false);
        QVERIFY(!alone.isVisible());
        // The refusal was not lasting: the same screen shows again once the world is gone.
        offline->Show(false);
        QVERIFY(offline->isVisible());
    }

    void fadesInAndOut()
    {
        offline->Show(true);
        QVERIFY(offline->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(offline->Proxy()->opacity(), 1.0, 5000);
        offline->Hide(true);
        QVERIFY(offline->isVisible());  // until the fade-out ends
        QTRY_VERIFY_WITH_TIMEOUT(!offline->isVisible(), 5000);
        // A show during a fade-out turns it back into a fade-in.
        offline->Show(false);
        // A long fade-out cannot have ended by the time Show interrupts it; the short duration is
        // put back before that Show.
        offline->SetFadeDuration(2000);
        offline->Hide(true);
        offline->SetFadeDuration(10);
        offline->Show(true);
        QTRY_COMPARE_WITH_TIMEOUT(offline->Proxy()->opacity(), 1.0, 5000);
        QVERIFY(offline->isVisible());
        QVERIFY(offline->IsCounting());
    }

    // Each row is a run of its own with a new screen, as init() and cleanup() surround every row.
    void featureButtonsFadeOutAndAsk_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::newRow("settings") << true;
        QTest::newRow("presentations") << false;
    }
    void featureButtonsFadeOutAndAsk()
    {
        QFETCH(bool, settings);
        QSignalSpy settingsRequests(offline.get(), &TravikOfflineLobby::EditSettingsRequest);
        QSignalSpy marluneRequests(offline.get(), &TravikOfflineLobby::OpenMarluneRequest);
        offline->Show(false);
        TravikOfflineLobbyButton* button = settings ? offline->SettingsButton() : offline->MarluneButton();
        // Any mouse button, anywhere on it.
        QTest::mousePress(button->Form().nameLabel, Qt::RightButton);
        // Both signals are counted in both rows, so a button that also sent the other's request
        // would fail: the settings row expects 1 and 0, the other 0 and 1.
        QCOMPARE(settingsRequests.size(), settings ? 1 : 0);
        QCOMPARE(marluneRequests.size(), settings ? 0 : 1);
        // The countdown stops with the press itself, while the screen stays up until its fade-out
        // ends.
        QVERIFY(!offline->IsCounting());
        QTRY_VERIFY_WITH_TIMEOUT(!offline->isVisible(), 5000);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyOffline>(argc, argv);
}

#include "test_lobby_offline.moc"
