// The login view's pages against two loopback HTTP servers, the service
// origin and another origin: the session header across redirects, the page
// bridge's life, and the pages' hand-overs. The program runs twice: with the
// service at http, and with TRAVIK_TEST_SERVICE_TLS=1 at https (a
// certificate made for the run), where the other origin is plain http.
#include "ConfigAPI.h"
#include "HttpTestServer.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "OrvaniteHttpPlugin.h"
#include "TestSupport.h"

#include <QGraphicsWebView>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QWebFrame>
#include <QWebPage>

#include <memory>

namespace
{
    TestHttpResponse Page(const QByteArray& script)
    {
        TestHttpResponse r;
        r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/html"));
        r.body = "<html><head><title>page</title></head><body><script>" + script + "</script></body></html>";
        return r;
    }

    TestHttpResponse Json(const QByteArray& body)
    {
        TestHttpResponse r;
        r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        r.body = body;
        return r;
    }

    bool UseTls() { return qgetenv("TRAVIK_TEST_SERVICE_TLS") == "1"; }
}

class TestOrvaniteBackend : public QObject
{
    Q_OBJECT

    HttpTestServer service;
    HttpTestServer other;
    QHash<QByteArray, TestHttpResponse> serviceRoutes;
    QHash<QByteArray, TestHttpResponse> otherRoutes;
    std::unique_ptr<OrvaniteBackend> backend;

    OrvaniteMemoryStore* Store() { return static_cast<OrvaniteMemoryStore*>(backend->SessionStore().CredentialStore()); }

    static QList<TestHttpRequest> RequestsFor(const HttpTestServer& server, const QByteArray& path)
    {
        QList<TestHttpRequest> out;
        for (const TestHttpRequest& r : server.Requests())
            if (r.path() == path)
                out << r;
        return out;
    }

    /// The URL of a path on the service ("service") or the other server.
    QByteArray At(const QString& where, const QByteArray& path) const
    {
        return (where == "service" ? service : other).Url(QString::fromLatin1(path)).toLatin1();
    }

    /// Runs the page's script once it has loaded.
    bool WaitForTitle(const QString& title)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000)
        {
            if (backend->WebView() && backend->WebView()->title() == title)
                return true;
            QTest::qWait(10);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Orvanite::User>("Orvanite::User");
        if (UseTls())
        {
            if (!service.ListenTls())
                QSKIP("openssl cannot make a test certificate");
            // The run's certificate is trusted like an authority's.
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificate(service.Certificate());
            QSslConfiguration::setDefaultConfiguration(ssl);
        }
        else
            QVERIFY(service.Listen());
        QVERIFY(other.Listen());
        auto route = [](QHash<QByteArray, TestHttpResponse>* routes) {
            return [routes](const TestHttpRequest& r) {
                if (routes->contains(r.path()))
                    return routes->value(r.path());
                TestHttpResponse missing;
                missing.status = 404;
                missing.reason = "Not Found";
                return missing;
            };
        };
        service.SetHandler(route(&serviceRoutes));
        other.SetHandler(route(&otherRoutes));

        const QString origin = service.Url(QString());
        QCOMPARE(origin.startsWith(UseTls() ? "https://" : "http://"), true);
        ConfigAPI* config = Framework::instance->Config();
        config->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection, Orvanite::cServiceOriginKey,
                      origin);
        config->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection, Orvanite::cStaticStoreOriginKey,
                      origin);
        QCOMPARE(Orvanite::ServicesOrigin(), origin);
        OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        Framework::instance->InitializeModules();
    }

    void init()
    {
        serviceRoutes.clear();
        otherRoutes.clear();
        service.ClearRequests();
        other.ClearRequests();
        backend.reset(new OrvaniteBackend(nullptr));
    }

    void cleanup() { backend.reset(); }

    // The session header of the launch, profile and logout pages goes to
    // the service origin on the first request and every redirect back to
    // it, never to the other origin (with TLS: never down to http).
    void sessionHeaderFollowsTheOrigin_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("hops");  // where each redirect leads, in turn
        const QStringList away{"other"}, awayAndBack{"other", "service"}, within{"service"};
        for (const QString& page : QStringList{"launch", "profile", "logout"})
        {
            QTest::newRow(qPrintable(page + ": 302 to the other origin")) << page << away;
            QTest::newRow(qPrintable(page + ": to the other origin and back")) << page << awayAndBack;
            QTest::newRow(qPrintable(page + ": within the service")) << page << within;
        }
    }
    void sessionHeaderFollowsTheOrigin()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, hops);
        QByteArray path, hash;
        if (page == "launch")
        {
            path = "/darizilaunch/";
            hash = "Launch-Hash-1";
        }
        else if (page == "profile")
        {
            path = "/darizilogin/EditProfile.aspx";
            hash = "Profile-Hash-2";
        }
        else
        {
            path = "/darizilogout/";
            hash = "Logout-Hash-3";
        }
        // The page answers with a redirect; each hop redirects to the next,
        // the last one shows a page.
        QByteArray from = path;
        QString fromWhere = "service";
        for (int i = 0; i < hops.size(); ++i)
        {
            const QByteArray next = "/hop" + QByteArray::number(i + 1);
            const TestHttpResponse redirect = TestHttpResponse::Redirect(302, At(hops[i], next));
            (fromWhere == "service" ? serviceRoutes : otherRoutes)[from] = redirect;
            from = next;
            fromWhere = hops[i];
        }
        (fromWhere == "service" ? serviceRoutes : otherRoutes)[from] = Page("document.title = 'landed';");

        if (page == "launch")
        {
            backend->launcher_.Reset(QString::fromLatin1(hash), "L9");
            backend->OpenLogin(backend->launcher_.AuthUrl());
        }
        else if (page == "profile")
        {
            backend->user_.hash = hash;
            backend->OpenEditProfile();
        }
        else
        {
            Store()->Write(QString::fromLatin1(hash));
            backend->Unauthenticate();
        }
        HttpTestServer& last = fromWhere == "service" ? service : other;
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor(last, from).size(), 1, 20000);
        QVERIFY(WaitForTitle("landed"));

        const QList<TestHttpRequest> first = RequestsFor(service, path);
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].header("userhash"), hash);
        int serviceHops = 0;
        for (const TestHttpRequest& r : service.Requests())
        {
            QVERIFY2(!r.target.contains(hash), r.target.constData());
            if (r.path().startsWith("/hop"))
            {
                QCOMPARE(r.header("userhash"), hash);
                ++serviceHops;
            }
        }
        QCOMPARE(serviceHops, hops.count("service"));
        QCOMPARE(other.Requests().size(), hops.count("other"));
        for (const TestHttpRequest& r : other.Requests())
        {
            QVERIFY2(!r.hasHeader("userhash"), r.head.constData());
            QVERIFY2(!r.head.contains(hash), r.head.constData());
        }
    }

    // A page cannot end the bridge: deleteLater (and QObject's signals,
    // callable from pages) leave it in place, and the next page signs in.
    // A bridge that is gone all the same is made afresh for the next page.
    void bridgeOutlivesItsPages()
    {
        serviceRoutes["/bridge/end"] = Page(
            "var r = typeof dariziAuthenticator;"
            "try { dariziAuthenticator.deleteLater(); } catch (e) {}"
            "try { dariziAuthenticator.destroyed(); } catch (e) {}"
            "try { dariziAuthenticator.objectName = 'renamed'; } catch (e) {}"
            "document.title = 'ended ' + r;");
        serviceRoutes["/bridge/signin"] = Page(
            "dariziAuthenticator.AuthenticatedAndLogin(true, 'Page-Hash', 'Ann%20B', 'http://127.0.0.1/p.png',"
            " 'http://127.0.0.1/a.xml', 'harbour'); document.title = 'signed';");
        serviceRoutes["/darizistart/"] = Json("{}");
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);

        backend->OpenLogin(QUrl(service.Url("/bridge/end")));
        QVERIFY(WaitForTitle("ended object"));
        QPointer<TravikAuthObject> bridge = backend->authObject_;
        QVERIFY(bridge);
        QTest::qWait(50);  // a deferred deletion would have run by now
        QVERIFY(bridge);
        QCOMPARE(backend->authObject_.data(), bridge.data());

        backend->OpenLogin(QUrl(service.Url("/bridge/signin")));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QCOMPARE(backend->UserRecord().hash, QByteArray("Page-Hash"));
        QCOMPARE(backend->UserRecord().name, QString("Ann B"));
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor(service, "/darizistart/").size(), 1, 20000);
        QCOMPARE(RequestsFor(service, "/darizistart/")[0].header("userhash"), QByteArray("Page-Hash"));

        // Gone by other means: the next service page gets a new bridge.
        delete backend->authObject_.data();
        QVERIFY(!backend->authObject_);
        backend->OpenLogin(QUrl(service.Url("/bridge/signin")));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 20000);
        QVERIFY(backend->authObject_);
    }

    // A filter launch link whose launch page signs in: the record and the
    // session come from the page, the lobby is narrowed to the link's
    // worlds, the boot requests go out with the new session, no session
    // check follows, and the launch state is reset.
    void filteredLaunchHandOver()
    {
        serviceRoutes["/darizilaunch/Verify.aspx"] = Json(R"({"Type":"filter","SceneIds":["a","b"],"OpenUrl":true})");
        serviceRoutes["/darizilaunch/"] = Page(
            "dariziAuthenticator.AuthenticatedAndFilter(true, 'Filter-Hash', '50%off%20%C3%A9',"
            " 'http://127.0.0.1/p.png', 'http://127.0.0.1/a.xml'); document.title = 'filtered';");
        serviceRoutes["/darizistatus/"] = Json("[]");
        serviceRoutes["/dariziusers/"] = Json("{}");
        serviceRoutes["/darizistats/"] = Json("{}");
        serviceRoutes["/darizinews/"] = Json("[]");
        serviceRoutes["/promotions/orvanite-promotions.json"] = Json("[]");
        QSignalSpy completed(backend.get(), &OrvaniteBackend::AuthCompleted);
        QSignalSpy filter(backend.get(), &OrvaniteBackend::FilterRequest);

        QVERIFY(backend->ProcessLoginUrl("https://www.orvanite.com/launch?id=F1"));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        const Orvanite::User user = completed.first().value(0).value<Orvanite::User>();
        QCOMPARE(user.hash, QByteArray("Filter-Hash"));
        QCOMPARE(user.name, QString::fromUtf8("50%off \xC3\xA9"));
        QCOMPARE(user.profilePictureUrl, QUrl("http://127.0.0.1/p.png"));
        QCOMPARE(Store()->entry, QString("Filter-Hash"));
        // The verify reply's filter once for the launch page, once after the
        // hand-over.
        QCOMPARE(filter.size(), 2);
        QCOMPARE(filter.last().value(0).toStringList(), (QStringList{"a", "b"}));
        QCOMPARE(backend->Launcher().type, TravikLauncher::None);
        QVERIFY(backend->Launcher().sceneIds.isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor(service, "/darizinews/").size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(RequestsFor(service, "/dariziusers/").size(), 1, 20000);
        QCOMPARE(RequestsFor(service, "/darizistatus/")[0].header("userhash"), QByteArray("Filter-Hash"));
        QCOMPARE(RequestsFor(service, "/darizistats/").size(), 1);
        QCOMPARE(RequestsFor(service, "/promotions/orvanite-promotions.json").size(), 1);
        QVERIFY(RequestsFor(service, "/dariziauth/").isEmpty());
        QTRY_VERIFY(!backend->WebView());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestOrvaniteBackend>(argc, argv);
}

#include "test_backend_pages.moc"
