// The support report of a client connected to a real world server on
// 127.0.0.1 (windowless rendering): the user, login and world blocks whole,
// the settings block as the settings write it, the system and network blocks
// by shape and against their sources, the scene blocks of a small scene whose
// entities share one mesh; and the latency notice through a UDP relay that
// holds every datagram for 250 ms.
#include "RenderTestSupport.h"

#include "Application.h"
#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteUser.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SystemInfo.h"
#include "TravikNotifications.h"
#include "TravikReporter.h"
#include "TravikSettings.h"

#include "kNet/MessageConnection.h"
#include "kNet/NetworkUtils.h"

#include <OgreEntity.h>
#include <OgreRenderSystem.h>
#include <OgreRoot.h>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace
{
    // The underline below each block title, compared character by character in the expected texts.
    const QString cEquals = QString(81, '=');

    /// The lines of a block: from its title to the next empty line.
    QStringList Block(const QString& report, const QString& title)
    {
        // The title must be a whole line of the report, not a part of one. The result starts with
        // the title itself and stops before the next empty line; an unknown title gives an empty
        // list.
        const QStringList lines = report.split('\n');
        const int at = lines.indexOf(title);
        if (at < 0)
            return QStringList();
        QStringList out;
        for (int i = at; i < lines.size() && !lines[i].isEmpty(); ++i)
            out << lines[i];
        return out;
    }
    /// The labels of lines (text up to and with " : ").
    QStringList Labels(const QStringList& lines)
    {
        // Cuts at the first " : " and keeps the separator with its padding, so a changed column
        // width is noticed as well. Lines without a separator, such as the title and its
        // underline, stay whole.
        QStringList out;
        for (const QString& l : lines)
            out << (l.contains(" : ") ? l.left(l.indexOf(" : ") + 3) : l);
        return out;
    }
    QString Value(const QStringList& lines, const QString& label)
    {
        // The label has to start the line and include its padding and " : ". The first matching
        // line wins.
        for (const QString& l : lines)
            if (l.startsWith(label))
                return l.mid(label.size());
        return QString();
    }
}

// The tests share one connection and run in the order they are declared: the relay test comes last
// because it logs out of the server the other two look at.
class TestReporterWorld : public QObject
{
    Q_OBJECT

    std::unique_ptr<RenderTestFramework> env;
    QTemporaryDir files;
    QProcess server;
    // Stays 0 until the server has printed the port it was given.
    quint16 port = 0;
    std::unique_ptr<TravikSettings> settings;
    std::unique_ptr<TravikNotifications> notifications;
    std::unique_ptr<OrvaniteUser> user;
    std::unique_ptr<TravikReporter> reporter;

    Framework* fw() const { return env->fw.get(); }
    DariziLogic::Client* Client() const { return fw()->GetModule<DariziLogic::DariziLogicModule>()->GetClient(); }

    bool Join(quint16 to)
    {
        // Login only starts the connection, so the wait covers what the tests need: a connected
        // client, entities 1 to 3 with their meshes loaded into Ogre, and entity 4, which has no
        // components and only has to exist. The scene is asked for anew each time, as it is not
        // there right after the login.
        Client()->Login("127.0.0.1", to, "reporter", QString(), "udp");
        return PumpUntil([&]() {
            Scene* scene = Client()->GetScene().get();
            if (!Client()->IsConnected() || !scene)
                return false;
            for (entity_id_t id : {1u, 2u, 3u})
            {
                EntityPtr e = scene->GetEntity(id);
                if (!e || !e->Component<EC_Mesh>() || !e->Component<EC_Mesh>()->OgreEntity())
                    return false;
            }
            return bool(scene->GetEntity(4));
        }, 30000);
    }
    bool PumpUntil(const std::function<bool()>& done, int ms)
    {
        // The condition is tested before the first frame, so one that already holds costs nothing.
        // The time limit is looked at between frames only, so one long frame can exceed it. The
        // short sleep leaves processor time to the server process.
        QElapsedTimer t;
        t.start();
        while (!done())
        {
            if (t.elapsed() > ms)
                return false;
            fw()->ProcessOneFrame();
            QThread::msleep(2);
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // The order is fixed by what each step needs: the scene file before the server that loads
        // it, the server's port before the login, and the joined scene before the reporter.
        env.reset(new RenderTestFramework);
        QFile scene(files.filePath("shared.txml"));
        QVERIFY(scene.open(QIODevice::WriteOnly));
        const QByteArray mesh = "<component type=\"EC_Mesh\" sync=\"1\">"
                                "<attribute value=\"Ogre Media:DemoBox.mesh\" name=\"Mesh ref\" id=\"meshRef\"/>"
                                "<attribute value=\"Ogre Media:DemoBox.material\" name=\"Mesh materials\" "
                                "id=\"meshMaterial\"/></component>";
        const QByteArray placeable = "<component type=\"EC_Placeable\" sync=\"1\">"
                                     "<attribute value=\"0,0,-4,0,0,0,1,1,1\" name=\"Transform\" id=\"transform\"/>"
                                     "</component>";
        // Two visual entities and one that is not (a light besides), all on
        // one mesh; one entity without components.
        scene.write("<scene><entity id=\"1\">" + placeable + mesh + "</entity>"
                    "<entity id=\"2\"><component type=\"EC_Name\" sync=\"1\">"
                    "<attribute value=\"box two\" name=\"Name\" id=\"name\"/></component>" + placeable + mesh +
                    "</entity><entity id=\"3\">" + placeable + mesh +
                    "<component type=\"EC_Light\" sync=\"1\"/></entity>"
                    "<entity id=\"4\"/></scene>");
        // Closing writes out what QFile still buffers, before the server process opens the file.
        scene.close();
        // With both output channels merged, the line with the port is found whichever one the
        // server writes it to.
        server.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the server take a free port, so the test does not collide with another
        // server on the same machine. The port really taken is read from its output.
        server.start(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/Darizi",
                     {"--server", "--headless", "--port", "0", "--file", scene.fileName()});
        const QRegularExpression started("Server started on UDP port (\\d+)");
        QByteArray output;
        // The output is collected over several reads and searched from the start each time, since
        // the line can arrive in pieces. Without a match the captured text is empty and converts
        // to 0, so the wait goes on. On a timeout the whole output is shown.
        QVERIFY2(QTest::qWaitFor([&]() {
                     output += server.readAll();
                     port = quint16(started.match(QString::fromUtf8(output)).captured(1).toUInt());
                     return port != 0;
                 }, 20000),
                 output.constData());
        fw()->InitializeModules();
        QVERIFY(Client());
        QVERIFY(Join(port));
        // The view: the joined scene has no camera, so the host gives it its
        // local free camera, which makes it the main camera scene.
        QVERIFY(PumpUntil([&]() { return fw()->Scene()->MainCameraScene() == Client()->GetScene().get(); }, 5000));
        // This camera is the fifth entity of the scene and the only local one, which the entity
        // counts further down rely on.
        QVERIFY(Client()->GetScene()->GetEntityByName("FreeLookCamera"));
        fw()->App()->SetActiveOverride(true);

        settings.reset(new TravikSettings(fw()));
        notifications.reset(new TravikNotifications(fw()));
        user.reset(new OrvaniteUser());
        Orvanite::User record;
        record.hash = "Session-Of-Reporter-42";
        record.name = "reporter";
        // The slot is called by name. invokeMethod returns false if there is no slot with this
        // name and argument, so a renamed slot fails here and not later in the report.
        QVERIFY(QMetaObject::invokeMethod(user.get(), "OnAuthenticated", Q_ARG(Orvanite::User, record)));
        // The services are plain pointers into this test object, and the callback captures it. The
        // reporter must therefore be destroyed before the settings, the notifications and the
        // user.
        TravikReporter::Services services;
        services.settings = settings.get();
        services.notifications = notifications.get();
        services.user = user.get();
        services.isConnectedToServer = [this]() { return Client()->IsConnected(); };
        reporter.reset(new TravikReporter(fw(), services));
    }

    void cleanupTestCase()
    {
        // The reporter goes first because it holds pointers to the objects released below. The
        // logout needs a living framework, and the notifications and settings were built on that
        // framework, so env is the last to go.
        reporter.reset();
        if (Client())
            Client()->Logout();
        server.terminate();
        // terminate() only asks the process to end. Waiting keeps it from still running when its
        // QProcess object is destroyed.
        server.waitForFinished(10000);
        notifications.reset();
        settings.reset();
        env.reset();
    }

    void connectedReport()
    {
        // isPublic is left at its default, which the report shows as "Public : false".
        Orvanite::Server world;
        world.name = "Shared Meshes";
        world.company = "Test Company";
        world.txmlId = "shared-1";
        // The address carries the full user hash on purpose: the report has to shorten it in the
        // login block just as it does in the user block.
        reporter->SetServerInfo(
            QUrl(QString("darizi://127.0.0.1:%1/?username=reporter&userhash=Session-Of-Reporter-42").arg(port)),
            world);
        kNet::MessageConnection* connection = Client()->GetConnection();
        QVERIFY(connection);
        // No frame runs between this dump and the comparisons with the connection below. A frame
        // could change the round trip time and the byte counters, and the printed figures would no
        // longer match.
        const QString report = QString::fromUtf8(reporter->DumpEverything());

        // The frame: identity line, then the blocks one empty line apart.
        QVERIFY(report.startsWith(Application::FullIdentifier() + " (" + Application::Architecture() + ")\n\n"));
        // The expected text comes from DumpSettings itself, so the check is about the block being
        // included unchanged and not about the value of any setting.
        QString settingsBlock;
        {
            // The inner scope ends the stream, so its text has fully reached settingsBlock before
            // it is compared.
            QTextStream s(&settingsBlock);
            settings->DumpSettings(s);
        }
        // The text after the first empty line must begin with the settings block, followed
        // directly by the system block. The settings block therefore has to bring its own closing
        // empty line.
        QVERIFY(report.mid(report.indexOf("\n\n") + 2).startsWith(settingsBlock + "System\n" + cEquals + "\n"));
        QVERIFY(report.contains("\n\nUser\n" + cEquals + "\n"
                                "Name             : reporter\n"
                                "Hash             : Sessio...\n"
                                "Auth level       : Basic\n"
                                "\nLogin\n" + cEquals + "\n"
                                "Host             : xxx.xxx.0.1\n"
                                "Port             : " + QString::number(port) + "\n\n"
                                "username         = reporter\n"
                                "userhash         = Sessio...\n"
                                "\nServer\n" + cEquals + "\n"
                                "Account          : Test Company\n"
                                "Name             : Shared Meshes\n"
                                "Id               : shared-1\n"
                                "Public           : false\n"
                                "\nNetwork\n" + cEquals + "\n"));
        // Looks at the whole report, so the full hash may not slip in through any other block
        // either.
        QVERIFY(!report.contains("Session-Of-Reporter-42"));

        // System: labels in order, values from their sources.
        const QStringList system = Block(report, "System");
        QStringList labels = {"System", cEquals, "Manufacturer              : ", "Product name              : ",
                              "OS                        : ", "CPU                       : ",
                              "CPU details               : ", "Max. simultaneous threads : ",
                              "Memory                    : "};
        // The render system may have no capabilities to report. Then the three lines taken from
        // them are absent, while the memory line stays.
        if (Ogre::Root::getSingleton().getRenderSystem()->getCapabilities())
            labels << "GPU model                 : " << "GPU vendor                : "
                   << "GPU driver                : ";
        labels << "GPU memory                : ";
        QCOMPARE(Labels(system), labels);
        QFile cpuinfo("/proc/cpuinfo");
        QVERIFY(cpuinfo.open(QIODevice::ReadOnly));
        QCOMPARE(Value(system, "CPU                       : "),
                 ProcessorBrandNameFromCpuInfo(QString::fromUtf8(cpuinfo.readAll())));
        QCOMPARE(Value(system, "Max. simultaneous threads : "), QString::number(sysconf(_SC_NPROCESSORS_ONLN)));
        // totalram counts units of mem_unit bytes, so both are multiplied, in 64 bits, before the
        // division. With 8589934592 units of one byte the line reads "8192 MB".
        struct sysinfo info {};
        QCOMPARE(sysinfo(&info), 0);
        QCOMPARE(Value(system, "Memory                    : "),
                 QString::number(qulonglong(info.totalram) * info.mem_unit / 1048576) + " MB");
        QCOMPARE(Value(system, "Manufacturer              : "), FirmwareField("/sys/class/dmi/id/sys_vendor"));
        QVERIFY(Value(system, "GPU memory                : ").endsWith(" MB"));

        // Network: the native connection is UDP, its figures as ENet's peer gives them.
        const QString net = report.mid(report.indexOf("\nNetwork\n") + 1);
        const QStringList head = Block(net, "Network");
        // Title, underline and the one line that describes the connection.
        QCOMPARE(head.size(), 3);
        // From the socket's real local address: the loopback address the
        // system sends to the server from, and the port it is bound to.
        const kNet::Socket* socket = connection->GetSocket();
        QVERIFY(socket->LocalEndPoint().port != 0);
        QCOMPARE(head[2], QString("UDP connection to xxx.xxx.0.1:%1 from 127.0.0.1:%2 (ConnectionOK)")
                              .arg(port)
                              .arg(socket->LocalEndPoint().port));
        QVERIFY(net.contains("\nConnection state       : Connected  Read-open  Write-open\n"
                             "Socket state           : Connected  Read-open  Write-open\n\n"
                             "Last heard time        : "));
        // 'g' with six digits is the way QTextStream writes a floating point number by default.
        // The cast is valid because the line checked above has already said that this is a UDP
        // connection; the smoothed time is asked from that class.
        QVERIFY(net.contains(QString("\nRound trip time        : %1 ms\n       smoothed        : %2 ms\n")
                                 .arg(QString::number(connection->RoundTripTime(), 'g', 6))
                                 .arg(QString::number(static_cast<kNet::UDPMessageConnection*>(connection)->SmoothedRtt(),
                                                      'g', 6))));
        QVERIFY(net.contains(QString("\nTotal bytes        IN  : %1\n")
                                 .arg(QString::fromStdString(kNet::FormatBytes(double(connection->BytesInTotal()))),
                                      -8)));
        // Block wants the title as a whole line, so the pending count is appended to the label to
        // rebuild the first line of the counters. What follows are six pairs of IN and OUT rows,
        // compared by label alone since their figures vary.
        const QStringList counters = Labels(Block(net.mid(net.indexOf("Pending messages")), "Pending messages   IN  : " +
                                                                                    QString::number(connection->NumInboundMessagesPending())));
        QCOMPARE(counters, QStringList({"Pending messages   IN  : ", "                   OUT : ",
                                        "Packets            IN  : ", "                   OUT : ",
                                        "Messages           IN  : ", "                   OUT : ",
                                        "Current bytes      IN  : ", "                   OUT : ",
                                        "Total bytes        IN  : ", "                   OUT : ",
                                        "Unacked datagrams  IN  : ", "                   OUT : "}));

        // The host scene: ids 1 to 4 replicated, the free camera local.
        QVERIFY2(report.contains("\nDarizi Scene Complexity\n" + cEquals + "\nEntities\n"
                                 "  Total               : 5\n"
                                 "  Replicated          : 4\n"
                                 "  Local               : 1\n"
                                 "  Temporary           : 0\n"
                                 "  Visual              : 2 (contains only Mesh and Placeable components)\n"
                                 "  Empty               : 1 (no components)\n"
                                 "Components\n"
                                 "  Placeable           : 4\n"
                                 "  Mesh                : 3\n"),
                 qPrintable(report));
        // Entity 2 has a name, and so has the free camera, which was found by its name during the
        // setup.
        QVERIFY(report.contains("  Name                : 2\n"));
        // The light is on entity 3 and is the reason why that entity is not among the two visual
        // ones. The name on entity 2 does not exclude it.
        QVERIFY(report.contains("  Light               : 1\n"));
        QVERIFY(report.contains("  Camera              : 1\n"));
    }

    void sceneBlocks()
    {
        const QString ogre = reporter->DumpOgreSceneComplexity();
        // Entities 1 to 3 use the same mesh, so the figures of this one are enough to work out all
        // the scene totals. The pointer is borrowed from the entity's shared pointer.
        Ogre::Mesh* mesh =
            Client()->GetScene()->GetEntity(1)->Component<EC_Mesh>()->OgreEntity()->getMesh().get();
        unsigned long vertices = 0, triangles = 0;
        TravikReporter::GetVerticesAndTrianglesFromMesh(mesh, vertices, triangles);
        QVERIFY(vertices > 0 && triangles > 0);
        // The row ends with its newline, so a value has to match completely: an expected "3" does
        // not accept "30".
        auto row = [](const QString& label, const QString& value) {
            return QString("  %1").arg(label, -45) + value + "\n";
        };
        QVERIFY2(ogre.startsWith("\nOgre Scene Complexity\n" + cEquals + "\nAverage FPS "), qPrintable(ogre));
        // Five entities with the camera, three of them instances of one mesh. The totals count
        // each instance, so they are three times the mesh's figures. The average divides by the
        // three instances and not by the one unique mesh, which gives the mesh's own triangle
        // count.
        for (const QString& r : {row("# of entities in the scene ", "5"),
                                 row("# of prims with geometry in the scene ", "0"),
                                 row("# of mesh entities in the scene ", "3"),
                                 row("# of animated entities in the scene ", "0"),
                                 row("# of unique meshes in scene ", "1"),
                                 row("# of mesh instances in scene ", "3"),
                                 row("# of vertices in the scene ", QString::number(3 * vertices)),
                                 row("# of triangles in the scene ", QString::number(3 * triangles)),
                                 row("# of avg. triangles in the scene per mesh ", QString::number(triangles))})
            QVERIFY2(ogre.contains(r), qPrintable(r + "\n" + ogre));
        // The loaded meshes count each mesh once.
        const QString loadedLabel = row("# of vertices in the meshes ", "").chopped(1);
        QVERIFY(ogre.contains(loadedLabel));
        const QString loaded = ogre.section(loadedLabel, 1).section('\n', 0, 0);
        // The total must hold the shared mesh at least once and may not exceed three times its
        // vertices. It is a range because any other loaded mesh adds to it.
        QVERIFY(loaded.toULong() >= vertices && loaded.toULong() < 3 * vertices + 1);
        QVERIFY(ogre.endsWith("Ogre Skeletons\n" + row("# of loaded skeletons ", "0")) ||
                ogre.contains("Ogre Skeletons\n  # of loaded skeletons "));
        // Texture size rows: labels that say which sizes they count.
        for (const char* label : {"> 2048 px ", "1025 - 2048 px ", "513 - 1024 px ", "257 - 512 px ", "<= 256 px "})
            QVERIFY(ogre.contains(QString("    %1(").arg(QString(label), -44)));

        const QString overview = reporter->DumpOgreSceneOverview();
        QVERIFY(overview.startsWith("\nOgre Resources\n" + cEquals + "\nTextures         : Budget: "));
        QVERIFY2(overview.contains("\nOgre Object Instances\n" + cEquals + "\nCameras          : "), qPrintable(overview));
        QVERIFY(overview.contains("\nEntities         : 3\n"));
        // The amounts depend on the machine, so only the shape is checked. Each unit takes two
        // characters, with "B " padded to the width of "KB".
        QVERIFY2(overview.contains(QRegularExpression("\nMeshes           : Budget: +[0-9.]+ (B |[KMG]B) +Usage: +[0-9.]+ "
                                                     "(B |[KMG]B) +Resource count: +[0-9]+\n")), qPrintable(overview));
    }

    // Last: a minute of checks on the direct connection shows nothing; the
    // world is joined again through a relay holding every datagram to the
    // server 250 ms, and the latency watch sees it.
    void latencyThroughRelay()
    {
        // With the rendering check switched off, a slow frame rate on the test machine cannot
        // raise a notice of its own during the simulated minutes.
        ClientSettings onlyNetwork;
        onlyNetwork.detectRenderingPerformance = false;
        // Called in the same thread, so the slot runs before invokeMethod returns and the pointer
        // to the local settings is valid for the whole call.
        QMetaObject::invokeMethod(reporter.get(), "OnSettingsApplied", Q_ARG(const ClientSettings*, &onlyNetwork));
        const QString text = "Travik seems to be suffering from poor network performance";
        // Counts only notices with the network text, so other notifications on the screen do not
        // matter.
        auto notices = [&]() {
            int n = 0;
            for (TravikNotificationWidget* w : notifications->Notifications())
                n += w->Message() == text ? 1 : 0;
            return n;
        };
        // ENet starts from a round trip of 500 ms: wait for measured ones.
        QVERIFY(PumpUntil([&]() { return Client()->GetConnection()->RoundTripTime() < 100.f; }, 30000));
        QMetaObject::invokeMethod(reporter.get(), "OnConnectionStateChanged", Q_ARG(bool, true));
        // Each call tells the reporter that one second has passed, so 70 of them cover more than
        // the full minute without waiting for it. The real frame in between keeps the connection
        // served.
        for (int i = 0; i < 70; ++i)
        {
            fw()->ProcessOneFrame();
            QMetaObject::invokeMethod(reporter.get(), "OnUpdate", Q_ARG(float, 1.0f));
        }
        QCOMPARE(notices(), 0);

        QProcess relay;
        relay.start("/usr/bin/python3", {qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/udp_delay_relay.py",
                                         QString::number(port), "250", "0", "120"});
        QVERIFY(relay.waitForStarted(10000));
        QVERIFY(relay.waitForReadyRead(10000));
        // The relay reports its own port as the last word of its first line. Text that is no
        // number converts to 0, which the next check refuses.
        const quint16 relayPort = quint16(QString::fromUtf8(relay.readLine()).section(' ', -1).trimmed().toUInt());
        QVERIFY(relayPort);
        Client()->Logout();
        // Join would see the old connection as a success if it were still up, so the test first
        // waits until the client is really disconnected.
        QVERIFY(PumpUntil([&]() { return !Client()->IsConnected(); }, 10000));
        QVERIFY(Join(relayPort));
        // Measured through the relay: about 250 ms, below ENet's starting 500.
        QVERIFY(PumpUntil([&]() { return Client()->GetConnection()->RoundTripTime() < 400.f; }, 30000));
        // The direct connection was measured below 100 ms, so 200 ms or more shows that the
        // traffic does take the relay.
        QVERIFY(Client()->GetConnection()->RoundTripTime() >= 200.f);
        qInfo() << "round trip through the relay" << Client()->GetConnection()->RoundTripTime() << "ms";
        // Tells the reporter of the new connection, so the minute counted below starts here.
        QMetaObject::invokeMethod(reporter.get(), "OnConnectionStateChanged", Q_ARG(bool, true));
        // One second short of the minute: after 59 slow seconds there may be no notice yet.
        for (int i = 0; i < 59; ++i)
        {
            fw()->ProcessOneFrame();
            QMetaObject::invokeMethod(reporter.get(), "OnUpdate", Q_ARG(float, 1.0f));
        }
        QCOMPARE(notices(), 0);
        QVERIFY(Client()->GetConnection()->RoundTripTime() >= 200.f);
        // The sixtieth second completes the minute, and exactly one notice appears. The round trip
        // was checked again just before, so a missing notice cannot be blamed on a connection that
        // had become fast.
        QMetaObject::invokeMethod(reporter.get(), "OnUpdate", Q_ARG(float, 1.0f));
        QCOMPARE(notices(), 1);
        // The client logs out while the relay can still carry the messages. After that the relay
        // is expected to end within ten seconds of its standard input being closed.
        Client()->Logout();
        relay.closeWriteChannel();
        QVERIFY(relay.waitForFinished(10000));
    }
};

QTEST_MAIN(TestReporterWorld)
#include "test_lobby_reporter_world.moc"
