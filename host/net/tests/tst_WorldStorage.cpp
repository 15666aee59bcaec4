// The world's default asset storage: a world server names it in the login
// reply ("defaultStorage"), the client makes it its default while joined and
// drops it when it leaves; local folders and the names of the client's own
// storages are refused. Once with the host's server in this process (any
// description a server might send) and once with a world server process whose
// stand-in names the storage of its configuration.
#include "AssetAPI.h"
#include "AssetStorage.h"
#include "Client.h"
#include "Framework.h"
#include "HostProcess.h"
#include "Server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace DariziLogic;

// Joins clients to servers that name a default asset storage and checks which storage is the
// default during the session and after it. One Framework and one local storage named Mine are made
// in initTestCase and shared by the tests, so a test has to leave the storages as it found them.
// Join takes the default from inside the Connected signal and hands it back, and the tests compare
// it with the default noted before joining. The first two tests run a Server in this process, the
// last starts a separate server process with a configuration file. In the data tables an empty
// expected base means that the client must keep its own default.
class tst_WorldStorage : public QObject
{
    Q_OBJECT

    std::unique_ptr<Framework> fw;
    // These directories are destroyed before fw, which is declared first, so cleanupTestCase has
    // to release the framework while they still exist.
    QTemporaryDir userData, folder;
    // Writable arrays, because argv holds plain char pointers; as members they live as long as the
    // framework that was given them.
    char arg0[16] = "tst";
    char arg1[16] = "--headless";
    char* argv[2] = {arg0, arg1};

    AssetAPI* Assets() const { return fw->Asset(); }

    // The login timeout of 5000 is below the 10000 ms that Join waits for the Connected signal.
    std::unique_ptr<Client> NewClient()
    {
        std::unique_ptr<Client> c(new Client(fw.get()));
        c->SetLoginTimeout(5000);
        return c;
    }
    /// Logs in and checks the default storage at the moment Connected comes
    /// (what the client's own handlers and the scene's references see).
    bool Join(Client* c, unsigned short port, AssetStoragePtr* defaultAtConnected)
    {
        // Connected before Login, so the handler is in place however early the signal comes.
        QMetaObject::Connection seen = connect(c, &Client::Connected, this, [this, defaultAtConnected]() {
            *defaultAtConnected = Assets()->DefaultAssetStorage();
        });
        // The spy also exists before Login: a signal emitted during that call shows in count(),
        // while wait() would see later ones only.
        QSignalSpy connected(c, &Client::Connected);
        c->Login("127.0.0.1", port, "storage-test", "", "udp");
        const bool ok = connected.count() > 0 || connected.wait(10000);
        // The handler writes through a pointer to the caller's variable, so it must not outlive
        // this call.
        disconnect(seen);
        return ok;
    }

private slots:
    void initTestCase()
    {
        // Set before the framework is built, so the variable is there for whatever reads it from
        // then on. Child processes inherit it as well, unless it is replaced for them.
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
        // Makes the type known by the name u32, as queued connections and signal spies need for
        // arguments of that type.
        qRegisterMetaType<u32>("u32");
        fw.reset(new Framework(2, argv));
        // The client's own default before it joins: a local folder.
        QVERIFY(Assets()->DeserializeAssetStorageFromString("src=" + folder.path() + ";name=Mine;default=true"));
        QCOMPARE(Assets()->DefaultAssetStorage()->Name(), QString("Mine"));
    }
    void cleanupTestCase() { fw.reset(); }

    void serverNamesTheDefault_data()
    {
        // A QVariant column, so that a row can also hold a list or nothing at all.
        QTest::addColumn<QVariant>("named");
        QTest::addColumn<QString>("expectedBase");  // empty: refused
        QTest::newRow("https") << QVariant("src=https://cdn.example.org/world/;name=World")
                               << "https://cdn.example.org/world/";
        QTest::newRow("http, no name") << QVariant("src=http://127.0.0.1:9/w/") << "http://127.0.0.1:9/w/";
        QTest::newRow("a local folder") << QVariant("src=" + folder.path() + ";name=World") << "";
        QTest::newRow("a file url") << QVariant("src=file://" + folder.path() + ";name=World") << "";
        QTest::newRow("inside a local storage") << QVariant("src=local://;name=World") << "";
        // The address alone would be acceptable; the row shows that an explicit local type is
        // enough for a refusal.
        QTest::newRow("typed local") << QVariant("src=http://a.example/;type=LocalAssetStorage;name=World") << "";
        // Collides with the storage made in initTestCase. The test then checks that Mine is still
        // a LocalAssetStorage, that is, it was not replaced.
        QTest::newRow("the client's own name") << QVariant("src=http://a.example/;name=Mine") << "";
        QTest::newRow("the installation's media") << QVariant("src=http://a.example/;name=Ogre Media") << "";
        QTest::newRow("another protocol") << QVariant("src=ftp://a.example/;name=World") << "";
        QTest::newRow("not a string") << QVariant(QVariantList{1, 2}) << "";
        // An invalid QVariant: the handler in the test then leaves the key out of the reply
        // altogether.
        QTest::newRow("none") << QVariant() << "";
    }
    void serverNamesTheDefault()
    {
        QFETCH(QVariant, named);
        QFETCH(QString, expectedBase);
        // The state to return to: the default and the number of storages are compared with these
        // after leaving, and for a refused description also while joined.
        const AssetStoragePtr before = Assets()->DefaultAssetStorage();
        const int storagesBefore = int(Assets()->AssetStorages().size());
        Server server(fw.get());
        QVERIFY(server.Start(0));
        // Connected before the client joins, so the key is in the response data of its login. The
        // value is captured by copy.
        connect(&server, &Server::UserConnected, this, [named](u32, UserConnection*, UserConnectedResponseData* r) {
            if (named.isValid())
                r->responseData[Client::DefaultStorageKey] = named;
        });
        std::unique_ptr<Client> client = NewClient();
        AssetStoragePtr atConnected;
        QVERIFY(Join(client.get(), server.Port(), &atConnected));
        if (expectedBase.isEmpty())
        {
            QCOMPARE(atConnected, before);
            QVERIFY(!client->WorldStorage());
            QCOMPARE(int(Assets()->AssetStorages().size()), storagesBefore);
            QCOMPARE(Assets()->AssetStorageByName("Mine")->Type(), QString("LocalAssetStorage"));
        }
        else
        {
            QVERIFY(atConnected && atConnected != before);
            QCOMPARE(atConnected->BaseURL(), expectedBase);
            QCOMPARE(atConnected->Type(), QString("HttpAssetStorage"));
            QVERIFY(atConnected->IsFromNetwork());
            QCOMPARE(client->WorldStorage(), atConnected);
            QCOMPARE(Assets()->ResolveAssetRef(QString(), "models/a.mesh"), expectedBase + "models/a.mesh");
        }
        // Leaving removes it; the client's own default is back.
        QSignalSpy left(client.get(), &Client::Disconnected);
        // The checks follow without running the event loop, so Logout itself must have removed the
        // storage by the time it returns.
        client->Logout();
        QCOMPARE(Assets()->DefaultAssetStorage(), before);
        QCOMPARE(int(Assets()->AssetStorages().size()), storagesBefore);
        QVERIFY(!client->WorldStorage());
    }

    // A lost connection (the server goes) removes it as well.
    void serverGoingAwayRemovesIt()
    {
        const AssetStoragePtr before = Assets()->DefaultAssetStorage();
        // Held by pointer so that the server can be destroyed in the middle of the test, while the
        // client is still joined.
        std::unique_ptr<Server> server(new Server(fw.get()));
        server->SetPeerTimeout(800);
        QVERIFY(server->Start(0));
        connect(server.get(), &Server::UserConnected, this, [](u32, UserConnection*, UserConnectedResponseData* r) {
            r->responseData[Client::DefaultStorageKey] = "src=http://127.0.0.1:9/gone/;name=World";
        });
        std::unique_ptr<Client> client = NewClient();
        // Both ends get the same short peer timeout, so the loss is noticed well within the 10000
        // ms wait below.
        client->SetPeerTimeout(800);
        AssetStoragePtr atConnected;
        QVERIFY(Join(client.get(), server->Port(), &atConnected));
        QCOMPARE(atConnected->BaseURL(), QString("http://127.0.0.1:9/gone/"));
        QSignalSpy left(client.get(), &Client::Disconnected);
        server.reset();
        // The signal may already have come while the server was being destroyed; waiting is needed
        // only if it has not.
        QVERIFY(left.count() > 0 || left.wait(10000));
        QCOMPARE(Assets()->DefaultAssetStorage(), before);
        QVERIFY(!Assets()->AssetStorageByName("World"));
    }

    // A world server process: the stand-in names the "defaultStorage" of
    // its configuration file; a value that is no http(s) address makes the
    // file unusable (one error) and names none.
    void worldServerProcessNamesItsStorage_data()
    {
        // Raw JSON, quotes included, because the test pastes it into the file as it is; this lets
        // a row hold the bare number 7.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expectedBase");  // empty: none named
        // The configured address has no slash at its end, but the storage's base is expected to
        // have one.
        QTest::newRow("http") << QByteArray("\"http://127.0.0.1:9/bucket/demo\"") << "http://127.0.0.1:9/bucket/demo/";
        QTest::newRow("a local folder") << QByteArray("\"/tmp/world\"") << "";
        QTest::newRow("a file url") << QByteArray("\"file:///tmp/world/\"") << "";
        // Starts as an http address, but the part after the semicolon would add a field to the
        // storage description.
        QTest::newRow("a second description") << QByteArray("\"http://a.example/;name=Ogre Media\"") << "";
        QTest::newRow("not a string") << QByteArray("7") << "";
    }
    void worldServerProcessNamesItsStorage()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expectedBase);
        QTemporaryDir dir;
        const QString cfg = dir.filePath("world.json");
        QFile f(cfg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"defaultStorage\": " + value + "}");
        // Closing flushes the text to disk before the server process is started to read it.
        f.close();
        // The plug-ins of a world server that the stand-in needs.
        const QString plugins = dir.filePath("plugins.json");
        QFile p(plugins);
        QVERIFY(p.open(QIODevice::WriteOnly));
        p.write("{\"plugins\": [\"OrvaniteHttpPlugin\", \"OrvaniteCommon\", \"WorldServerStandIn\"]}");
        p.close();
        HostProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Replaces the value inherited from initTestCase, so that server and client do not share
        // one user data directory.
        env.insert("DARIZI_USER_DATA_DIR", dir.filePath("server"));
        server.process.setProcessEnvironment(env);
        server.Start({"--config", plugins, "--server", "--headless", "--port", "0", "--worldServerConfig", cfg});
        // Port 0 was asked for, so the port to join is taken from the digits that this pattern
        // captures in the server's output.
        const QString port = server.WaitFor("Server started on UDP port (\\d+)", 60000);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        // The text is used as a pattern, in which the dot after defaultStorage stands for one
        // character of the message, whatever it is.
        const QString said = expectedBase.isEmpty() ? QString("defaultStorage. is not an http or https address")
                                                    : "default asset storage " + expectedBase;
        // Waiting for this message before joining makes sure that the configuration has been
        // judged when the client logs in.
        QVERIFY2(!server.WaitFor(said, 30000).isEmpty(), qPrintable(server.output));

        const AssetStoragePtr before = Assets()->DefaultAssetStorage();
        std::unique_ptr<Client> client = NewClient();
        AssetStoragePtr atConnected;
        QVERIFY2(Join(client.get(), port.toUShort(), &atConnected), qPrintable(server.output));
        if (expectedBase.isEmpty())
            QCOMPARE(atConnected, before);
        else
        {
            QVERIFY(atConnected);
            // The configuration gives just an address; the name World comes from the server side.
            QCOMPARE(atConnected->Name(), QString("World"));
            QCOMPARE(atConnected->BaseURL(), expectedBase);
        }
        client->Logout();
        QCOMPARE(Assets()->DefaultAssetStorage(), before);
        QVERIFY(!Assets()->AssetStorageByName("World"));
    }
};

// The guiless main makes a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_WorldStorage)
#include "tst_WorldStorage.moc"
