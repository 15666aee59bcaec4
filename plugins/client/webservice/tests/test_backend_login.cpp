// Sign-in through the stand-in web service's real pages in the QtWebKit view:
// the page bridge on service pages only, login and launch pages handing over
// the session, the lists revalidated against the service, sign-out.
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteHttpPlugin.h"
#include "TestSupport.h"
#include "WebServiceProcess.h"

#include <QGraphicsWebView>
#include <QSignalSpy>
#include <QWebFrame>
#include <QWebPage>

#include <memory>

namespace
{
    const QString cAliceHash = "A1ice-Session-7f3e9c";

    // A script that throws, for instance because an element is missing, gives an invalid variant
    // and so an empty string, which makes the caller's comparison fail.
    QString Eval(QGraphicsWebView* view, const QString& script)
    {
        return view->page()->mainFrame()->evaluateJavaScript(script).toString();
    }
}

// Each test drives a fresh backend over an in-memory credential store and watches its signals
// through spies, while the one service process and the framework set up in initTestCase serve them
// all. Pages report back through the text of their "bridge" and "state" elements.
class TestBackendLogin : public QObject
{
    Q_OBJECT

    WebServiceProcess service;
    std::unique_ptr<OrvaniteBackend> backend;

    // The cast is unchecked. It holds because initTestCase installs the memory store factory
    // before init() makes the first backend. The pointer goes stale once the backend is reset.
    OrvaniteMemoryStore* Store()
    {
        return static_cast<OrvaniteMemoryStore*>(backend->SessionStore().CredentialStore());
    }

    /// Waits until the view has loaded the page it is on.
    bool WaitForPage(QGraphicsWebView* view)
    {
        // The spy sees only loads that finish after this point, so call this before the event loop
        // can run again after starting a load. A page that had already finished would cost the
        // full 20 seconds and return false.
        QSignalSpy loaded(view, &QGraphicsWebView::loadFinished);
        return loaded.wait(20000) && loaded.first().value(0).toBool();
    }

    /// Fills in the page's sign-in form and sends it.
    void SubmitLogin(QGraphicsWebView* view, const QString& name, const QString& password)
    {
        // Name and password go into quoted script literals unescaped, so they must not contain
        // quotes or backslashes.
        Eval(view, QString("document.getElementById('username').value = '%1';"
                           "document.getElementById('password').value = '%2';"
                           "document.getElementById('login').submit(); 'sent'")
                       .arg(name, password));
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy can record the user carried by AuthCompleted only if its type is registered,
        // so this comes before any spy is made.
        qRegisterMetaType<Orvanite::User>("Orvanite::User");
        QVERIFY(service.Start());
        service.Configure();
        QCOMPARE(Orvanite::ServicesOrigin(), service.Origin());
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        Framework::instance->InitializeModules();
    }

    void init() { backend.reset(new OrvaniteBackend(nullptr)); }
    void cleanup() { backend.reset(); }

    void signInOnTheLoginPage()
    {
        // The spies exist before Authenticate() because, with an empty store, the login page is
        // announced within that call: the count of 1 is checked without waiting.
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        backend->Authenticate();
        QCOMPARE(pages.size(), 1);
        QGraphicsWebView* view = pages.first().value(0).value<QGraphicsWebView*>();
        QCOMPARE(pages.first().value(1).toUrl(), QUrl(Orvanite::UrlLogin));
        QVERIFY(view && view == backend->WebView());
        QVERIFY(WaitForPage(view));
        QCOMPARE(Eval(view, "document.getElementById('bridge').textContent"), QString("bridge"));

        SubmitLogin(view, "alice", "wonderland");
        // The result page hands the session over; the session check confirms it.
        QVERIFY(completed.wait(20000));
        const Orvanite::User user = completed.first().value(0).value<Orvanite::User>();
        QCOMPARE(user.name, QString("alice"));
        QCOMPARE(user.gender, QString("female"));
        QCOMPARE(user.oeps.size(), 1);
        QCOMPARE(backend->UserRecord().hash, cAliceHash.toUtf8());
        QCOMPARE(Store()->entry, cAliceHash);
        QTRY_VERIFY_WITH_TIMEOUT(!backend->WebView(), 10000);

        // The boot requests fill the lobby; the world list is revalidated
        // against the service and then served from disk.
        auto waitFor = [&](const QUrl& url) {
            // Takes the first recorded response for the URL out of the spy and leaves the others
            // for later calls, so arrival order does not matter and a second call for the same URL
            // yields a newer response. On a timeout the list is empty, its status reads as 0 and
            // the caller's comparison fails.
            for (int i = 0; i < 20; ++i)
            {
                for (int j = 0; j < responses.size(); ++j)
                    if (responses[j].value(0).toUrl() == url)
                        return responses.takeAt(j);
                if (!responses.wait(10000))
                    break;
            }
            return QList<QVariant>();
        };
        const QList<QVariant> first = waitFor(Orvanite::UrlServers);
        QCOMPARE(first.value(2).toInt(), 200);
        QVERIFY(first.value(1).toByteArray().contains("\"TxmlId\": \"harbour\""));
        QCOMPARE(waitFor(Orvanite::UrlUsers).value(2).toInt(), 200);
        QCOMPARE(waitFor(Orvanite::UrlStats).value(2).toInt(), 200);
        QCOMPARE(waitFor(Orvanite::UrlNews).value(2).toInt(), 200);
        QCOMPARE(waitFor(Orvanite::UrlPromoted).value(2).toInt(), 200);
        QVERIFY(backend->RequestServers(false));
        const QList<QVariant> second = waitFor(Orvanite::UrlServers);
        // The status is the service's 304, yet the body equals the one from the first 200
        // response: it was filled in from the stored copy.
        QCOMPARE(second.value(2).toInt(), 304);
        QCOMPARE(second.value(1).toByteArray(), first.value(1).toByteArray());
    }

    void bridgeOnlyOnServicePages_data()
    {
        // Both rows use the same port and differ only in how the host is written, so the bridge
        // has to depend on the exact origin, not on which server answers.
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("bridge");
        QTest::newRow("service origin") << "127.0.0.1" << true;
        QTest::newRow("same port, other host") << "localhost" << false;
    }
    void bridgeOnlyOnServicePages()
    {
        QFETCH(QString, host);
        QFETCH(bool, bridge);
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        backend->OpenLogin(QUrl(QString("http://%1:%2/darizilogin/").arg(host).arg(service.Port())));
        // Only the service's own pages are shown in the lobby.
        QCOMPARE(pages.size(), bridge ? 1 : 0);
        // The view exists in both rows, even where WebpageLoadStarted was not emitted, so the
        // foreign page can be loaded and inspected too.
        QGraphicsWebView* view = backend->WebView();
        QVERIFY(WaitForPage(view));
        QCOMPARE(Eval(view, "document.getElementById('bridge').textContent"),
                 QString(bridge ? "bridge" : "no-bridge"));
        if (bridge)
            return;
        // A foreign page that signs in cannot hand the session over.
        SubmitLogin(view, "alice", "wonderland");
        QVERIFY(WaitForPage(view));
        QCOMPARE(Eval(view, "document.getElementById('state').textContent"), QString("no-bridge"));
        // A signal that must not come cannot be waited for, so a late hand-over gets 200 ms to
        // show itself before the checks.
        QTest::qWait(200);
        QVERIFY(completed.isEmpty());
        QVERIFY(!backend->IsAuthenticated());
        QVERIFY(!Store()->hasEntry);
    }

    void launchPageStartsTheWorld()
    {
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        QSignalSpy responses(backend.get(), &OrvaniteBackend::Response);
        QVERIFY(backend->ProcessLoginUrl("https://www.orvanite.com/launch?id=OpenHarbour"));
        // Unlike the plain login, the launch page is announced only after ProcessLoginUrl() has
        // returned, hence the wait. The link's id is carried over to the service's own launch
        // address.
        QVERIFY(pages.wait(20000));
        QCOMPARE(pages.first().value(1).toUrl(), QUrl(Orvanite::UrlLaunch.toString() + "?id=OpenHarbour"));
        QGraphicsWebView* view = backend->WebView();
        QVERIFY(WaitForPage(view));
        SubmitLogin(view, "alice", "wonderland");
        QVERIFY(completed.wait(20000));
        QCOMPARE(completed.first().value(0).value<Orvanite::User>().name, QString("alice"));
        QVERIFY(responses.wait(20000));
        // The spy has been recording since before the link was processed, so first() also shows
        // that no other response was reported ahead of the start request.
        QCOMPARE(responses.first().value(0).toUrl(), QUrl(Orvanite::UrlStart));
        QCOMPARE(responses.first().value(2).toInt(), 200);
        QVERIFY(responses.first().value(1).toByteArray().contains("darizi://127.0.0.1:2345/"));
    }

    void signOutEndsTheSession()
    {
        // With a hash already in the store, Authenticate() completes without the login form being
        // filled in.
        Store()->Write(cAliceHash);
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        backend->Authenticate();
        QVERIFY(completed.wait(20000));

        backend->Unauthenticate();
        // The stored hash and the signed-in state are gone as soon as Unauthenticate() returns,
        // before the logout page has loaded.
        QVERIFY(!Store()->hasEntry);
        QVERIFY(!backend->IsAuthenticated());
        QVERIFY(WaitForPage(backend->WebView()));
        QCOMPARE(Eval(backend->WebView(), "document.getElementById('state').textContent"), QString("signed-out"));

        // The service has let the session go: the old hash opens the login page.
        Store()->Write(cAliceHash);
        // Made only now, so that first() is the page opened by this Authenticate() and not the
        // logout page. The wait is needed because the stored hash is tried before the login page
        // opens.
        QSignalSpy pages(backend.get(), &OrvaniteBackend::WebpageLoadStarted);
        backend->Authenticate();
        QVERIFY(pages.wait(20000));
        QCOMPARE(pages.first().value(1).toUrl(), QUrl(Orvanite::UrlLogin));
        QVERIFY(!backend->IsAuthenticated());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestBackendLogin>(argc, argv);
}

#include "test_backend_login.moc"
