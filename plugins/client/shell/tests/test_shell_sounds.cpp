// Interface sounds: fetched once from the static file store (a loopback HTTP
// server here) and played through the host's recording audio back end.
#include "AssetAPI.h"
#include "AudioAPI.h"
#include "ConfigAPI.h"
#include "HttpTestServer.h"
#include "ShellTestSupport.h"
#include "TravikSounds.h"

namespace
{
    /// Answers every GET with a small body and keeps the paths asked for.
    class SoundServer : public HttpTestServer
    {
    public:
        // The handler is set before Listen, so the first request already finds it. It adds each
        // path to the list before answering, which lets the tests count downloads.
        SoundServer()
        {
            closeConnections = true;
            SetHandler([this](const TestHttpRequest& r) {
                paths << QString::fromUtf8(r.target);
                TestHttpResponse response;
                response.headers << qMakePair(QByteArray("Content-Type"), QByteArray("audio/ogg"));
                response.body = "OggS sound";
                return response;
            });
            listening = Listen();
        }
        // Usable only once the server listens, since the port is part of the address.
        QString Origin() const { return QString("http://127.0.0.1:%1").arg(Port()); }
        bool isListening() const { return listening; }
        QStringList paths;
        bool listening = false;
    };
}

// The tests share one server, one TravikSounds and one recording back end, and they depend on
// their order. The paths list is never cleared: the first test fetches click1, the next expects
// that single entry, the muted test waits for a second, and the last needs click1 still loaded.
class TestShellSounds : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellTestFramework> t;
    std::unique_ptr<SoundServer> server;
    TravikSounds* sounds = nullptr;
    // Borrowed from the framework's audio API and not deleted here.
    RecordingAudioBackend* played = nullptr;

private slots:
    void initTestCase()
    {
        t.reset(new ShellTestFramework());
        server.reset(new SoundServer);
        QVERIFY(server->isListening());
        // Written before TravikSounds is created, so that its references point to the loopback
        // server.
        t->fw->Config()->Write("halvorsoft", "services", "static store origin", server->Origin());
        played = t->fw->Audio()->RecordingBackend();
        QVERIFY(played);
        sounds = new TravikSounds(t->fw.get());
    }
    void cleanupTestCase()
    {
        // Deleted before the framework, whose raw pointer it was given.
        delete sounds;
        t.reset();
    }

    // The first PlaySound has to download the file, so the playback is awaited. The second finds
    // the asset loaded and must be recorded by the time the call returns.
    void soundIsFetchedOnceAndPlayed()
    {
        const QString ref = server->Origin() + "/sounds/click1.ogg";
        QCOMPARE(sounds->SoundRef(TravikSounds::Click1), ref);
        sounds->PlaySound("Click1");  // names match in lower case
        QTRY_COMPARE(played->played.size(), 1);
        QCOMPARE(played->played.at(0).assetName, ref);
        QCOMPARE(played->played.at(0).type, SoundChannel::Triggered);
        sounds->PlaySound(TravikSounds::Click1);
        QCOMPARE(played->played.size(), 2);  // at once, from the loaded asset
        QCOMPARE(played->played.at(1).assetName, ref);
        // Gives a second request time to reach the server before the paths are compared.
        QTest::qWait(20);
        QCOMPARE(server->paths, QStringList{"/sounds/click1.ogg"});
        QCOMPARE(sounds->RequestedRefs(), QStringList{ref});
    }

    // Neither an unknown name, an empty one nor NoSound may add a playback or a request. The
    // playback count is compared with its value at the start because earlier tests have already
    // played sounds.
    void unknownNamesPlayNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("unknown") << "beep";
        QTest::newRow("empty") << "";
    }
    void unknownNamesPlayNothing()
    {
        QFETCH(QString, name);
        const int before = played->played.size();
        sounds->PlaySound(name);
        sounds->PlaySound(TravikSounds::NoSound);
        QTest::qWait(20);
        QCOMPARE(played->played.size(), before);
        QCOMPARE(server->paths, QStringList{"/sounds/click1.ogg"});
    }

    // Muting while a download is under way does not cancel it: minimize reaches the server as the
    // second path but is not played. A sound that is already loaded stays silent too.
    void mutedDownloadStaysSilent()
    {
        const int before = played->played.size();
        sounds->PlaySound("minimize");
        sounds->SetMuted(true);
        QTRY_COMPARE(server->paths.size(), 2);
        // Time for the finished download to be played if muting did not hold.
        QTest::qWait(50);
        sounds->PlaySound("click1");
        QCOMPARE(played->played.size(), before);
        // The object is shared, so the sound is switched on again.
        sounds->SetMuted(false);
    }

    // The type is checked before anything is requested, so the picture's path never reaches the
    // server.
    void nonAudioReferencesAreRefused()
    {
        LogCapture log;
        const QString ref = server->Origin() + "/images/picture.png";
        sounds->LoadAndPlaySound(ref);
        QVERIFY(log.Contains("[TravikSounds]: Cannot load and play " + ref + ", type is not Audio."));
        QTest::qWait(20);
        QVERIFY(!server->paths.contains("/images/picture.png"));
    }

    // The names are sorted because their order is not part of what is tested. Unloading must
    // remove the asset from the asset API, not just from this object.
    void namesAndUnloading()
    {
        QStringList names = sounds->AvailableSoundsNames();
        names.sort();
        QCOMPARE(names, (QStringList{"click1", "click2", "error-beep", "minimize"}));
        const QString ref = sounds->SoundRef(TravikSounds::Click1);
        QVERIFY(t->fw->Asset()->FindAsset(ref));
        sounds->UnloadSounds();
        QVERIFY(!t->fw->Asset()->FindAsset(ref));
    }
};

QTEST_MAIN(TestShellSounds)
#include "test_shell_sounds.moc"
