// The media surface with the real TravikMediaPlayer on 127.0.0.1, under the
// windowless render system (no texture: playback, status, volume and the
// life cycle of the player still run), with clips that ffmpeg makes here.
#include "MediaTestSupport.h"
#include "SurfaceAddressCases.h"

#include "Application.h"
#include "AudioAPI.h"

#include <QFile>
#include <QImage>
#include <QSharedMemory>
#include <QTcpServer>

#include <csignal>

using namespace MediaPlayerProtocol;
using MediaPtr = boost::shared_ptr<EC_MediaBrowser>;

// Runs media components against player processes and checks the messages sent, the playback state,
// the materials and the end of each process. Surface() builds a scene with one panel, f_->Pass()
// grants the surface its run permission and starts the player, and Frames() then pumps the
// framework until an awaited state is reached. A Tap records what goes to the player, and signal
// spies follow its life. All slots share one fixture, so those that build a scene drop it at their
// end, and changes to the port range or the installation directory are undone right after the pass
// that needed them.
class TestMediaSurface : public QObject
{
    Q_OBJECT
    std::unique_ptr<ComponentsFixture> f_;
    QTemporaryDir clips_;

    QString Clip(const QString& name) const { return clips_.filePath(name); }
    Framework* Fw() const { return f_->Fw(); }
    template <typename F> bool Frames(F condition, int ms = 30000) { return MediaTest::Frames(Fw(), condition, ms); }
    // The name also leaves the fixture's list, which would otherwise still hold a removed scene.
    // Data-driven slots come through here once per row and then use the same scene name again.
    void Drop(const QString& scene)
    {
        Fw()->Scene()->RemoveScene(scene);
        f_->scenes.removeAll(scene);
    }
    /// A scene with the camera and one media panel at (0, 0, -5), set up by `prepare` before it joins.
    MediaPtr Surface(const QString& scene, const std::function<void(EC_MediaBrowser*)>& prepare = {},
                     bool authority = true)
    {
        // Without authority the scene counts as a world's, which narrows the sources a surface
        // accepts; sources() uses this for its "world" rows.
        ScenePtr s = f_->NewScene(scene, authority);
        f_->Camera(s);
        EntityPtr panel = ComponentsFixture::Panel(s, float3(0, 0, -5));
        auto media = boost::dynamic_pointer_cast<EC_MediaBrowser>(
            Fw()->Scene()->CreateComponentByName(s.get(), "EC_MediaBrowser"));
        if (prepare)
            prepare(media.get());
        panel->AddComponent(media);
        // The caller shares ownership with the entity. While it holds this pointer, dropping the
        // scene does not destroy the component.
        return media;
    }
    // Finds the first port at or above `from` that can be bound on loopback, or 0 if none up to
    // 65534 can. With 30000 taken and 30001 free, a search from 30000 gives 30001. The probe
    // closes before the return, so the port is not reserved: a caller that needs it held must bind
    // it itself.
    static quint16 NextFreePort(int from)
    {
        for (int p = from; p < 65535; ++p)
        {
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, quint16(p)))
                return quint16(p);
        }
        return 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
        QVERIFY(clips_.isValid());
        // The 320 by 240 given here is the video size that the playback tests expect the player to
        // report back.
        QVERIFY(MediaTest::MakeClip(Clip("clip.mkv"), 320, 240, "red", "blue", 3));
        // The longer clip is for pauseOnlyWhilePlaying(), which needs playback to last over
        // several commands.
        QVERIFY(MediaTest::MakeClip(Clip("long.mkv"), 320, 240, "red", "blue", 60));
        QVERIFY(MediaTest::MakeSound(Clip("sound.wav"), 60));
        f_.reset(new ComponentsFixture);
    }
    void cleanupTestCase() { f_.reset(); }

    void portsInStartOrder();
    void sources_data();
    void sources();
    void statusStateAndMaterial();
    void segmentSizeChecked_data();
    void segmentSizeChecked();
    void audioOnlyMakesNothing();
    void pauseOnlyWhilePlaying();
    void volume_data();
    void volume();
    void destructionEndsThePlayer();
    void crashedPlayerStartsAgain();
    void framesNeverWaitForTheConnection();
    void missingProgram();
    void controlPictures();
};

// Lets three surfaces compete for two usable ports in a single pass. The two nearest get them in
// order; the third gets port 0, no player and one logged error.
void TestMediaSurface::portsInStartOrder()
{
    ScenePtr scene = f_->NewScene("Ports");
    f_->Camera(scene);
    QList<MediaPtr> media;
    // The panels stand at z -5, -6 and -7, so the list order is also the order of distance from
    // the camera.
    for (int i = 0; i < 3; ++i)
        media << ComponentsFixture::AddMedia(ComponentsFixture::Panel(scene, float3(0, 0, -5 - i)));
    // The range narrowed to four ports from the first one free beyond the
    // range (where no surface of another test takes one meanwhile), the first of them held by another program and the second
    // claimed by a surface of another host process whose player does not
    // listen yet: two are left.
    QTcpServer other;
    // This socket has to stay open until the pass is over, since it is what makes the first port
    // of the range unusable.
    QVERIFY(other.listen(QHostAddress::LocalHost, NextFreePort(EC_MediaBrowser::LastIpcPort + 2000)));
    const quint16 claimed = NextFreePort(other.serverPort() + 1);
    // create() fails if a segment with this key already exists, so whatever is left under the key
    // is released first.
    HelperSegment::Release(HelperPortClaim::Key(claimed));
    QSharedMemory claim(HelperPortClaim::Key(claimed));
    QVERIFY(claim.create(1));
    // The claimed port can still be bound, as only the segment marks it, so the search must start
    // one above it. If `other` held 30000 and the ports after it were free, claimed would be
    // 30001, first 30002 and second 30003, with a range of 30000 to 30003.
    const quint16 first = NextFreePort(claimed + 1);
    const quint16 second = NextFreePort(first + 1);
    EC_MediaBrowser::SetIpcPortRangeForTests(other.serverPort(), second);
    LogRecorder log;
    f_->Pass();
    // Restored before the checks, because a failing check leaves the slot at once and later tests
    // would keep the narrow range.
    EC_MediaBrowser::SetIpcPortRangeForTests(-1, -1);
    // Nearest first: the start order of the module's pass.
    QCOMPARE(media[0]->IpcPort(), first);
    QCOMPARE(media[1]->IpcPort(), second);
    QCOMPARE(media[2]->IpcPort(), quint16(0));
    QVERIFY(!media[2]->PlayerProcess());
    QCOMPARE(log.errors.filter("[EC_MediaBrowser]: Cannot start a media player no free ports for "
                               "TravikMediaPlayer process!").size(), 1);
    Drop("Ports");
}

// "world" picks a scene without authority. "sent" is the exact address expected in the source
// message, or empty if none may be sent; "logged" is the full warning expected for a refused
// source.
void TestMediaSurface::sources_data()
{
    QTest::addColumn<bool>("world");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("playOnLoad");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("logged");
    const QString clip = Clip("clip.mkv");
    QTest::newRow("absolute path") << false << clip << false << "file://" + clip << "";
    // Only the white space is removed; the scheme keeps its capitals in what is sent. This is also
    // the row that expects a play message.
    QTest::newRow("file address, any case, trimmed") << false << "  FILE://" + clip + " \n" << true << "FILE://" + clip
                                                     << "";
    QTest::newRow("http trimmed") << false << " http://127.0.0.1:9/clip.mkv " << false << "http://127.0.0.1:9/clip.mkv"
                                  << "";
    QTest::newRow("local asset") << false << "LOCAL://clip.mkv" << false << ""
                                 << "Warning: [EC_MediaBrowser]: Loading local:// refs (LOCAL://clip.mkv) not "
                                    "supported. If you are trying to load a local file use the absolute path instead.";
    // A blank source counts as no source: nothing is sent and nothing is logged, and the player
    // stays.
    QTest::newRow("blank") << false << " \t " << false << "" << "";
    QTest::newRow("capture device") << false << "v4l2:///dev/video0" << false << ""
                                    << "Warning: [EC_MediaBrowser]: Refused media source 'v4l2:///dev/video0': a media "
                                       "surface plays only local files and http, https, rtsp and rtmp addresses.";
    // A world's surface: network media only, never the user's own files.
    for (const SurfaceAddressCase& c : SurfaceAddressCases())
        QTest::newRow(qPrintable(QString("world: ") + c.name))
            << true << c.address << false << (c.networkMedia ? c.address.trimmed() : QString())
            << (c.networkMedia ? QString()
                               : "Warning: [EC_MediaBrowser]: Refused media source '" + c.address.trimmed() +
                                     "': a world's media surface plays only http, https, rtsp and rtmp addresses.");
}

// Checks the start sequence a new player receives for each source. Accepted sources give token,
// source, volume and looping, then play if asked for; without an accepted source only the token
// goes out.
void TestMediaSurface::sources()
{
    QFETCH(bool, world);
    QFETCH(QString, source);
    QFETCH(bool, playOnLoad);
    QFETCH(QString, sent);
    QFETCH(QString, logged);
    MediaTest::Tap tap;
    LogRecorder log;
    MediaPtr media = Surface(
        "Sources",
        [&](EC_MediaBrowser* m) {
            m->sourceRef.Set(source);
            m->playOnLoad.Set(playOnLoad);
            tap.Attach(m);
        },
        !world);
    // The spy must exist before the pass that starts the player, or the signal could be missed.
    QSignalSpy created(media.get(), &EC_MediaBrowser::PlayerCreated);
    f_->Pass();
    QVERIFY(media->PlayerProcess());
    QVERIFY(Frames([&]() { return created.size() == 1; }));
    if (sent.isEmpty())
    {
        // Only the token; a refused source also resets the surface.
        QCOMPARE(tap.Types(), QList<int>{TypeToken});
        if (!logged.isEmpty())
        {
            QCOMPARE(log.warnings.count(logged), 1);
            QVERIFY(!media->PlayerProcess());
            // Set again, it is not played and not warned of again.
            media->sourceRef.Set(source + " ");
            // Both values differ from the one set before them but trim to the same address, so the
            // warning count has to stay at 1.
            media->sourceRef.Set(source);
            QCOMPARE(log.warnings.count(logged), 1);
            QVERIFY(!media->PlayerProcess());
        }
    }
    else
    {
        QList<int> expected{TypeToken, TypeSource, TypeVolume, TypeLooping};
        if (playOnLoad)
            expected << TypePlay;
        QCOMPARE(tap.Types(), expected);
        // The fixed positions are valid because the comparison above has already proved the order
        // and number of the messages.
        QCOMPARE(tap.sent[1].source.Text(), sent);
        QCOMPARE(tap.sent[2].volume, 100);
        QCOMPARE(tap.sent[3].flag.value, false);
        if (!logged.isEmpty())
            QVERIFY(Frames([&]() { return !log.errors.filter("[EC_MediaBrowser]: ").filter(logged).isEmpty(); }));
    }
    Drop("Sources");
}

// Plays the short clip to its end and follows the submesh's material: the placeholder first, the
// surface's own material during playback, and the placeholder again after the stop.
void TestMediaSurface::statusStateAndMaterial()
{
    MediaPtr media = Surface("Status", [&](EC_MediaBrowser* m) {
        m->sourceRef.Set(Clip("clip.mkv"));
        m->playOnLoad.Set(true);
    });
    EntityPtr panel = media->ParentEntity()->shared_from_this();
    QVERIFY(Frames([&]() { return panel->Component<EC_Mesh>()->OgreEntity() != nullptr; }));
    const QString placeholder = ComponentsFixture::Placeholder("EC_MediaBrowser");
    // Waiting for the placeholder before the pass makes sure that the later change of material
    // comes from playback.
    QVERIFY(Frames([&]() { return ComponentsFixture::SubMaterial(panel, 0) == placeholder; }));
    QSignalSpy states(media.get(), &EC_MediaBrowser::StateChanged);
    f_->Pass();
    // The checks below need both the state and the video size, so the wait covers the two
    // together.
    QVERIFY(Frames([&]() { return media->PlaybackState() == Playing && media->VideoWidth() > 0; }));
    QCOMPARE(media->VideoWidth(), 320);
    QCOMPARE(media->VideoHeight(), 240);
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Own(media));
    // To the end of the clip: stopped again, the placeholder back.
    QVERIFY(Frames([&]() { return media->PlaybackState() == Stopped; }, 60000));
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), placeholder);
    // Once per new state, each with the component.
    QVERIFY(states.size() >= 2);
    // Argument 0 of the signal is the component and argument 1 the state. Two equal states in a
    // row would mean that the signal was sent without a change.
    for (int i = 0; i < states.size(); ++i)
    {
        QCOMPARE(states[i][0].value<IComponent*>(), static_cast<IComponent*>(media.get()));
        if (i > 0)
            QVERIFY(states[i][1].toInt() != states[i - 1][1].toInt());
    }
    QCOMPARE(states.last()[1].toInt(), int(Stopped));
    QVERIFY(states.contains(QVariantList{QVariant::fromValue<IComponent*>(media.get()), int(Playing)}));
    Drop("Status");
}

void TestMediaSurface::segmentSizeChecked_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("attached");
    // 320 * 240 * 4 is 307200 bytes, the least a segment may hold. The larger one of 311296 bytes
    // is accepted too, while 305920, short by one row of 1280 bytes, is refused.
    const int frame = 320 * 240 * 4;
    QTest::newRow("frame size") << "" << frame << true;
    QTest::newRow("a later generation's key, larger") << "_1" << frame + 4096 << true;
    QTest::newRow("one row short") << "" << frame - 320 * 4 << false;
}

// Hands a video size message straight to HandleMessage(). No pass runs, so there is no player and
// the test itself owns the segment that the message names.
void TestMediaSurface::segmentSizeChecked()
{
    QFETCH(QString, suffix);
    QFETCH(int, bytes);
    QFETCH(bool, attached);
    MediaPtr media = Surface("Segment");
    // The player's segment, made here under a key the video size names as given.
    QSharedMemory segment(MemoryKey(quint16(QCoreApplication::applicationPid() % 60000 + 1)) + suffix);
    // The process id keeps the key apart from those of other running tests. The remainder plus 1
    // lies between 1 and 60000, which fits a quint16 and is never 0: id 61234 gives 1235.
    QVERIFY2(segment.create(bytes), qPrintable(segment.errorString()));
    Message size;
    size.type = TypeVideoSize;
    size.width = 320;
    size.height = 240;
    size.memoryKey = segment.key();
    LogRecorder log;
    media->HandleMessage(size);
    const QStringList refused = log.errors.filter("[EC_MediaBrowser]: Failed to attach required memory block: ");
    // The error has to appear exactly when the segment is too small, so one comparison covers the
    // accepted and the refused rows.
    QCOMPARE(refused.isEmpty(), attached);
    // Refused: no material, no controls, nothing that would read the segment.
    QCOMPARE(!media->RenderMaterialName().empty(), attached);
    QCOMPARE(media->Controls() != nullptr, attached);
    Drop("Segment");
}

// With audioOnly set the clip plays and its video size is still reported, but the surface makes no
// texture, material or controls and does not put its placeholder on the panel.
void TestMediaSurface::audioOnlyMakesNothing()
{
    MediaPtr media = Surface("AudioOnly", [&](EC_MediaBrowser* m) {
        m->sourceRef.Set(Clip("clip.mkv"));
        m->playOnLoad.Set(true);
        // Looping keeps the short clip from ending before the state and the size have both been
        // seen.
        m->looping.Set(true);
        m->audioOnly.Set(true);
    });
    EntityPtr panel = media->ParentEntity()->shared_from_this();
    f_->Pass();
    // The video size is awaited because it is what makes an ordinary surface create its material;
    // checking earlier would prove nothing.
    QVERIFY(Frames([&]() { return media->PlaybackState() == Playing && media->VideoWidth() == 320; }));
    QVERIFY(media->RenderTextureName().empty());
    QVERIFY(media->RenderMaterialName().empty());
    QVERIFY(!media->Controls());
    QVERIFY(ComponentsFixture::SubMaterial(panel, 0) != ComponentsFixture::Placeholder("EC_MediaBrowser"));
    Drop("AudioOnly");
}

// Pause() is refused without a player, before playback and while already paused. It returns true
// only in the playing state, and a refused call sends no message.
void TestMediaSurface::pauseOnlyWhilePlaying()
{
    MediaTest::Tap tap;
    MediaPtr media = Surface("Pause", [&](EC_MediaBrowser* m) {
        m->sourceRef.Set(Clip("long.mkv"));
        m->looping.Set(true);
        tap.Attach(m);
    });
    // Nothing to send to before a player runs.
    QVERIFY(!media->Play());
    QVERIFY(!media->Pause());
    QSignalSpy states(media.get(), &EC_MediaBrowser::StateChanged);
    f_->Pass();
    // With playOnLoad off, looping is the last message of the start sequence, so from here the
    // player has its source and settings.
    QVERIFY(Frames([&]() { return tap.Count(TypeLooping) == 1; }));
    QVERIFY(!media->Pause());
    QVERIFY(media->Play());
    QVERIFY(MediaTest::SettledPlaying(Fw(), media.get(), states));
    QVERIFY(media->Pause());
    QVERIFY(Frames([&]() { return media->PlaybackState() == Paused; }));
    // A second Pause would resume: it is not sent.
    QVERIFY(!media->Pause());
    // One message for four calls to Pause(): only the call made during playback went out.
    QCOMPARE(tap.Count(TypePause), 1);
    QVERIFY(media->TogglePlay());
    QVERIFY(Frames([&]() { return media->PlaybackState() == Playing; }));
    Drop("Pause");
}

// "first" is the volume in the first message to the player, "expected" the one it settles at. The
// spatial rows fit a linear fall: 100 * (1 - 2.5 / 10) is 75, and from the radius outwards it is
// 0. A radius of 0 or 0.5 leaves the volume at 100, even at 500 units.
void TestMediaSurface::volume_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<float>("distance");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("expected");
    QTest::newRow("fixed, near") << 0.f << 2.5f << 100 << 100;
    QTest::newRow("fixed, far") << 0.5f << 500.f << 100 << 100;
    QTest::newRow("radius 10 at 2.5") << 10.f << 2.5f << 254 << 75;
    QTest::newRow("radius 10 at 10") << 10.f << 10.f << 254 << 0;
    QTest::newRow("radius 10 at 40") << 10.f << 40.f << 254 << 0;
}

// Places the camera at the row's distance, lets the sound loop and compares the first and last
// volume messages. Values in between are left open, as their number depends on the frames that
// pass.
void TestMediaSurface::volume()
{
    QFETCH(float, radius);
    QFETCH(float, distance);
    QFETCH(int, first);
    QFETCH(int, expected);
    MediaTest::Tap tap;
    MediaPtr media = Surface("Volume", [&](EC_MediaBrowser* m) {
        m->sourceRef.Set(Clip("sound.wav"));
        m->playOnLoad.Set(true);
        m->looping.Set(true);
        m->spatialRadius.Set(radius);
        tap.Attach(m);
    });
    // The listener follows the main camera, moved away from the panel at (0, 0, -5).
    f_->MoveCamera(float3(0, 0, -5 + distance));
    // The camera has already moved at this point, so the player starts with the listener in place.
    // A distance of 2.5 puts it at z -2.5, and 40 puts it at z 35.
    f_->Pass();
    QVERIFY(Frames([&]() { return media->PlaybackState() == Playing && media->CurrentVolume() == expected; }));
    QCOMPARE(Fw()->Audio()->ListenerPosition(), float3(0, 0, -5 + distance));
    QList<int> volumes;
    for (const Message& m : tap.sent)
        if (m.type == TypeVolume)
            volumes << m.volume;
    QCOMPARE(volumes.first(), first);
    QCOMPARE(volumes.last(), expected);
    f_->MoveCamera(float3::zero);
    Drop("Volume");
}

// Checks that the player process goes away with its component, without any explicit stop.
void TestMediaSurface::destructionEndsThePlayer()
{
    MediaPtr media = Surface("Destruction");
    QSignalSpy created(media.get(), &EC_MediaBrowser::PlayerCreated);
    f_->Pass();
    QVERIFY(Frames([&]() { return created.size() == 1; }));
    // Kept in a local, since the component can no longer be asked once it is gone.
    const qint64 pid = media->PlayerProcess()->processId();
    QVERIFY(pid > 0);
    QSignalSpy closed(media.get(), &EC_MediaBrowser::PlayerClosed);
    // The scene goes with the component: the destructor ends the player.
    media.reset();
    // The test's own pointer was released just before; the scene holds the remaining reference, so
    // this removal destroys the component.
    Drop("Destruction");
    // A process that has ended but was not yet collected by its parent keeps its /proc entry, so
    // this waits for both.
    QVERIFY(Frames([&]() { return !QFile::exists(QString("/proc/%1").arg(pid)); }));
}

// Kills the player from outside. The surface must give up its permission and its process, and a
// later pass must start a fresh player for it.
void TestMediaSurface::crashedPlayerStartsAgain()
{
    MediaPtr media = Surface("Crash", [&](EC_MediaBrowser* m) { m->sourceRef.Set(Clip("clip.mkv")); });
    QSignalSpy created(media.get(), &EC_MediaBrowser::PlayerCreated);
    f_->Pass();
    QVERIFY(Frames([&]() { return created.size() == 1; }));
    // Remembered so that the last check can tell the new player from the killed one.
    const qint64 pid = media->PlayerProcess()->processId();
    ::kill(pid_t(pid), SIGKILL);
    // The lost connection or the crash, whichever comes first, resets the surface.
    QVERIFY(Frames([&]() { return !media->HasRunPermission(); }));
    QVERIFY(!media->PlayerProcess());
    // The next pass grants the surface again: a new player serves it.
    f_->Pass();
    QVERIFY(media->HasRunPermission());
    // The spy has counted since before the first start, so a total of 2 means exactly one restart.
    QVERIFY(Frames([&]() { return created.size() == 2; }));
    QVERIFY(media->PlayerProcess()->processId() != pid);
    Drop("Crash");
}

void TestMediaSurface::framesNeverWaitForTheConnection()
{
    // A player that never listens: the surface keeps trying, frame by frame.
    QTemporaryDir install;
    const QString program = install.filePath("TravikMediaPlayer");
    // The sleep of 120 seconds outlasts the 60 second wait below, so the program cannot end by
    // itself first. With exec the shell becomes the sleep, and ending the started process leaves
    // no child behind.
    RenderTest::WriteFile(program, "#!/bin/sh\nexec sleep 120\n");
    // Without the execute permission the start itself would fail, which is the case
    // missingProgram() covers.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString installation = Application::InstallationDirectory();
    Application::SetInstallationDirectory(install.path() + "/");
    // A port away from the range, so that no player of another test takes it meanwhile.
    const quint16 port = NextFreePort(EC_MediaBrowser::LastIpcPort + 1000);
    EC_MediaBrowser::SetIpcPortRangeForTests(port, port);
    LogRecorder log;
    MediaPtr media = Surface("NeverListens");
    f_->Pass();
    // The player was started during the pass, so the range and the directory can go back before
    // any check might leave the slot.
    EC_MediaBrowser::SetIpcPortRangeForTests(-1, -1);
    Application::SetInstallationDirectory(installation);
    QVERIFY(media->PlayerProcess());
    // Counts how often the condition is evaluated. If an attempt held up the loop, the error would
    // come after only a few frames.
    int frames = 0;
    QVERIFY(Frames([&]() {
        ++frames;
        return !log.errors.filter("The media player did not accept a connection").isEmpty();
    }, 60000));
    // A hundred refusals, each on a frame of its own or more.
    QVERIFY2(frames > EC_MediaBrowser::ConnectAttempts / 2, qPrintable(QString::number(frames)));
    // After giving up, the surface must also end the running program and hand back its permission.
    QVERIFY(Frames([&]() { return !media->PlayerProcess() && !media->HasRunPermission(); }));
    Drop("NeverListens");
}

// Starts a surface while the installation directory is empty, then shows that it recovers once the
// program can be found again.
void TestMediaSurface::missingProgram()
{
    QTemporaryDir install;
    const QString installation = Application::InstallationDirectory();
    Application::SetInstallationDirectory(install.path() + "/");
    LogRecorder log;
    MediaPtr media = Surface("Missing");
    f_->Pass();
    // From here on the program is within reach again, which the repeated passes at the end rely
    // on.
    Application::SetInstallationDirectory(installation);
    QVERIFY(Frames([&]() { return !media->HasRunPermission(); }));
    QVERIFY(log.errors.contains("Error: [EC_MediaBrowser]: OnIpcProcessError: FailedToStart"));
    QVERIFY(!media->PlayerProcess());
    // The next passes wait out the failure, then start it again (the program is there now).
    QSignalSpy created(media.get(), &EC_MediaBrowser::PlayerCreated);
    // A pass runs with each evaluation because a single one could fall within the waiting time
    // after the failure and start nothing.
    QVERIFY(Frames([&]() {
        f_->Pass();
        return created.size() == 1;
    }));
    Drop("Missing");
}

// Checks the nine pictures built into the program, three buttons in three forms each, without any
// surface or player.
void TestMediaSurface::controlPictures()
{
    // The player form's buttons draw these pictures: each one shows its
    // symbol, and the hover and pressed forms differ from the plain one and
    // from each other.
    QList<QImage> all;
    for (const QString& button : {"start", "pause", "stop"})
    {
        QList<QImage> forms;
        for (const QString& suffix : {"", "-hover", "-pressed"})
        {
            const QString path = ":/images/" + button + suffix + ".png";
            // Converting a null image gives a null image, so a missing picture is still caught by
            // the next check.
            const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!image.isNull(), qPrintable(path));
            QCOMPARE(image.size(), QSize(22, 22));
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    opaque += qAlpha(image.pixel(x, y)) == 255;
            // Only fully opaque pixels count. Of the 22 * 22 = 484 pixels at least 40 must be,
            // which an empty or merely faint picture does not reach.
            QVERIFY2(opaque >= 40, qPrintable(path + ": " + QString::number(opaque) + " opaque pixels"));
            // The list holds the forms of this button seen so far: the plain one meets none, hover
            // is compared with plain, and pressed with both.
            for (const QImage& other : forms)
                QVERIFY2(image != other, qPrintable(path));
            forms << image;
        }
        // The symbols differ in shape, not only in colour.
        for (const QImage& other : all)
            QVERIFY2(forms.first().createAlphaMask() != other.createAlphaMask(), qPrintable(button));
        // Only the plain form is kept for the comparison between buttons, so "pause" is compared
        // with "start", and "stop" with both.
        all << forms.first();
    }
}

QTEST_MAIN(TestMediaSurface)
#include "TestMediaSurface.moc"
