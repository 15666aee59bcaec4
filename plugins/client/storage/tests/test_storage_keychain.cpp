// The storage's keys in a real Secret Service (a private gnome-keyring, see
// run_with_secret_service.sh of the web service tests): each endpoint and
// bucket has its own entry beside the session hash, a later run finds them,
// and the logout forgets every storage entry but not the session.
#include "ConfigAPI.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteStorageCredentials.h"
#include "TestSupport.h"

#include <QtTest>

class TestStorageKeychain : public QObject
{
    Q_OBJECT

    const QString endpoint = "https://s3.eu-west-1.amazonaws.com";

private slots:
    void initTestCase()
    {
        QVERIFY2(!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty(), "run through run_with_secret_service.sh");
    }

    void keysPerBucketAcrossRuns()
    {
        QVERIFY(OrvaniteKeychainStore().Write("Session-Hash"));
        {
            OrvaniteStorageCredentials credentials(Framework::instance->Config());
            credentials.Store(endpoint, "bucket-a", {"AKIA-A", QString::fromUtf8("s\xc3\xa9" "cret-a")});
            credentials.Store(endpoint, "bucket-b", {"AKIA-B", "secret-b"});
        }
        // A later run: a new object over the same store.
        OrvaniteStorageCredentials later(Framework::instance->Config());
        QCOMPARE(later.Read(endpoint, "bucket-a").secretKey, QString::fromUtf8("s\xc3\xa9" "cret-a"));
        QCOMPARE(later.Read(endpoint, "bucket-b").accessKey, QString("AKIA-B"));
        QVERIFY(!later.Read("https://elsewhere.example", "bucket-a").IsComplete());
        QVERIFY(!later.Read(endpoint, "bucket-c").IsComplete());

        later.EraseAll();
        QVERIFY(!OrvaniteStorageCredentials(nullptr).Read(endpoint, "bucket-a").IsComplete());
        QVERIFY(!OrvaniteStorageCredentials(nullptr).Read(endpoint, "bucket-b").IsComplete());
        QString hash;
        QCOMPARE(OrvaniteKeychainStore().Read(&hash), OrvaniteCredentialStore::Found);
        QCOMPARE(hash, QString("Session-Hash"));
        OrvaniteKeychainStore().Remove();
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestStorageKeychain>(argc, argv);
}

#include "test_storage_keychain.moc"
