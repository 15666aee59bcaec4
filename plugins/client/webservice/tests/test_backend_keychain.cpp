// The session hash in a real Secret Service (a private gnome-keyring, see
// run_with_secret_service.sh): the store itself, the move of the older
// configuration key, and the web service client storing on sign-in and
// clearing on sign-out.
#include "OrvaniteBackend.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteHttpPlugin.h"
#include "TestSupport.h"
#include "WebServiceProcess.h"

#include <QSignalSpy>

class TestBackendKeychain : public QObject
{
    Q_OBJECT

    WebServiceProcess service;

    ConfigAPI* Config() { return Framework::instance->Config(); }
    QString Legacy() { return Config()->Read("halvorsoft", "avatar", "userhash", QString("unset")).toString(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty(), "run through run_with_secret_service.sh");
        QVERIFY(service.Start());
        service.Configure();
        Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
        Framework::instance->InitializeModules();
    }

    void init() { OrvaniteKeychainStore().Remove(); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("ascii") << "A1ice-Session-7f3e9c";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Sessi\xc3\xb6n-\xe2\x9c\x93");
        QTest::newRow("long") << QString(2000, 'x');
    }
    void roundTrip()
    {
        QFETCH(QString, secret);
        OrvaniteKeychainStore store;
        QString read;
        QCOMPARE(store.Read(&read), OrvaniteCredentialStore::NotFound);
        QVERIFY(store.Write(secret));
        // Another instance (a later run) finds it.
        QCOMPARE(OrvaniteKeychainStore().Read(&read), OrvaniteCredentialStore::Found);
        QCOMPARE(read, secret);
        QVERIFY(store.Remove());
        QCOMPARE(store.Read(&read), OrvaniteCredentialStore::NotFound);
        QVERIFY(store.Remove());
    }

    void legacyKeyMovesIntoTheStore()
    {
        Config()->Write("halvorsoft", "avatar", "userhash", QString("Legacy-Hash"));
        OrvaniteSessionStore session(Config(), std::make_unique<OrvaniteKeychainStore>());
        QCOMPARE(session.Read(), QString("Legacy-Hash"));
        QCOMPARE(Legacy(), QString());
        QString read;
        QCOMPARE(OrvaniteKeychainStore().Read(&read), OrvaniteCredentialStore::Found);
        QCOMPARE(read, QString("Legacy-Hash"));
        // Read once: the next read comes from the store alone.
        QCOMPARE(session.Read(), QString("Legacy-Hash"));
        session.Clear();
        QCOMPARE(OrvaniteKeychainStore().Read(&read), OrvaniteCredentialStore::NotFound);
    }

    void signInStoresAndSignOutClears()
    {
        OrvaniteBackend backend(nullptr);
        QSignalSpy completed(&backend, &OrvaniteBackend::AuthCompleted);
        backend.Authenticated("A1ice-Session-7f3e9c");
        QVERIFY(completed.wait(20000));
        QString read;
        QCOMPARE(OrvaniteKeychainStore().Read(&read), OrvaniteCredentialStore::Found);
        QCOMPARE(read, QString("A1ice-Session-7f3e9c"));
        // Nothing of it in the plain configuration.
        QVERIFY(Legacy() != "A1ice-Session-7f3e9c");

        // A new client signs in from the store alone.
        {
            OrvaniteBackend next(nullptr);
            QSignalSpy nextCompleted(&next, &OrvaniteBackend::AuthCompleted);
            next.Authenticate();
            QVERIFY(nextCompleted.wait(20000));
        }

        backend.Unauthenticate();
        QCOMPARE(OrvaniteKeychainStore().Read(&read), OrvaniteCredentialStore::NotFound);
        QCOMPARE(Legacy(), QString());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestBackendKeychain>(argc, argv);
}

#include "test_backend_keychain.moc"
