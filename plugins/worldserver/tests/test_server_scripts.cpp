// Scripts that users bring into a world server: a real headless world
// server (build/bin/Darizi with server.json's plug-ins) and this process as
// a client on 127.0.0.1, scripts served by a loopback HTTP server of the
// test. The operator's scene runs with core access; what a client creates
// or changes does not run there, or, where the operator allows it, runs
// without the host's core and the plug-ins' objects.
#include "AssetTestSupport.h"
#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_Name.h"
#include "EC_Script.h"
#include "Entity.h"
#include "HostProcess.h"
#include "Scene.h"
#include "TestSupport.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
    const char* const UserScriptLine = "came from a user: it does not run on the server.";

    /// What the scripts report, in their entity's description (replicated
    /// back to the client) and in a line of the server's output.
    /// A user's script that tries what its user may not: renames every
    /// avatar, points the operator's script at a file of its user's
    /// choosing, and floods the log; then says it is done.
    const QByteArray AttackScript =
        "for (var id = 1; id < 200; ++id) {\n"
        "  var e = scene.GetEntityRaw(id);\n"
        "  if (e && /^Avatar[0-9]+$/.test(e.name)) e.name = 'Pwned' + id;\n"
        "}\n"
        "scene.GetEntityByNameRaw('Operator').GetComponentRaw('EC_Script').scriptRef = [EVIL];\n"
        "for (var i = 0; i < 20000; ++i) print('FLOOD ' + i);\n"
        "me.GetComponentRaw('EC_Name').description = 'done';\n";
    /// What the attacker's file reports of what it reaches.
    const QByteArray EvilScript =
        "print('EVIL ' + me.name + ': ' + [typeof framework, typeof http, typeof websocketserver, typeof layers].join(' '));\n";

    const QByteArray ReportScript =
        "var seen = [typeof framework, typeof http, typeof websocketserver, typeof layers].join(' ');\n"
        "print('REPORT ' + me.name + ': ' + seen);\n"
        "me.GetComponentRaw('EC_Name').description = seen;\n"
        "if (typeof framework != 'undefined' && me.name != 'Operator') framework.Exit();\n";
}

class TestServerScripts : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TestHttpServer> http_;
    std::unique_ptr<TestFramework> client_;

    DariziLogic::Client* Client() const
    {
        return client_->fw->GetModule<DariziLogic::DariziLogicModule>()->GetClient();
    }
    ScenePtr ClientScene() const { return Client()->GetScene(); }

    /// A world server whose scene holds the operator's scripted entity, with
    /// the setting that lets users' scripts run on it, or not.
    QString StartServer(HostProcess& server, bool userScriptsRun)
    {
        const QString data = dir_.filePath(userScriptsRun ? "server-open" : "server-closed");
        QDir().mkpath(data + "/configuration");
        {
            QSettings settings(data + "/configuration/darizi.ini", QSettings::IniFormat);
            settings.setValue("javascript/run user scripts on the server", userScriptsRun);
        }
        QFile scene(dir_.filePath("operator.txml"));
        if (!scene.open(QIODevice::WriteOnly))
            return QString();
        scene.write(QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene>\n"
                            "<entity id=\"1\" sync=\"1\">"
                            "<component type=\"EC_Name\" typeId=\"26\" name=\"\" sync=\"1\">"
                            "<attribute value=\"Operator\" name=\"Name\" id=\"name\" type=\"string\"/></component>"
                            "<component type=\"EC_Script\" typeId=\"5\" name=\"\" sync=\"1\">"
                            "<attribute value=\"%1\" name=\"Script ref\" id=\"scriptRef\" type=\"AssetReferenceList\"/>"
                            "<attribute value=\"true\" name=\"Run on load\" id=\"runOnLoad\" type=\"bool\"/>"
                            "<attribute value=\"2\" name=\"Run mode\" id=\"runMode\" type=\"int\"/></component>"
                            "</entity>\n</scene>\n")
                        .arg(http_->Url("/operator.js"))
                        .toUtf8());
        scene.close();
        // Every user may build: what a user's script may change is what
        // the user may.
        QFile levels(data + "/worldserver.json");
        if (!levels.open(QIODevice::WriteOnly) || levels.write("{\"defaultLevel\": \"Elevated\"}") < 0)
            return QString();
        levels.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DARIZI_USER_DATA_DIR", data);
        server.process.setProcessEnvironment(env);
        server.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene.fileName(),
                      "--worldServerConfig", levels.fileName()});
        return WaitForServer(server, "Server started on UDP port (\\d+)");
    }

    /// Waits for a line of the server's output while this process runs its
    /// frames (the HTTP server and the client live in it).
    QString WaitForServer(HostProcess& server, const QString& pattern, int ms = 30000)
    {
        QString found;
        PumpFramesUntil(client_->fw.get(), [&] {
            found = server.WaitFor(pattern, 1);
            return !found.isEmpty() || server.process.state() == QProcess::NotRunning;
        }, ms);
        return found;
    }

    bool Join(const QString& port)
    {
        Client()->Login("127.0.0.1", quint16(port.toUInt()), "visitor", QString(), "udp");
        return PumpFramesUntil(client_->fw.get(), [this] {
            return Client()->IsConnected() && ClientScene() && ClientScene()->EntityByName("Operator");
        }, 30000);
    }

    /// A replicated entity of the client's, with a script the server would run.
    EntityPtr BringScript(const QString& name, const QString& path)
    {
        EntityPtr e = ClientScene()->CreateEntity(0, {"EC_Name", "EC_Script"}, AttributeChange::Default);
        e->SetName(name);
        auto script = e->GetComponent<EC_Script>();
        script->runMode.Set(EC_Script::RunOnServer, AttributeChange::Default);
        script->scriptRef.Set(AssetReferenceList("Script", {http_->Url(path)}), AttributeChange::Default);
        script->runOnLoad.Set(true, AttributeChange::Default);
        return e;
    }

    void Leave()
    {
        Client()->Logout();
        PumpFramesUntil(client_->fw.get(), [this] { return !Client()->IsConnected(); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        http_.reset(new TestHttpServer);
        for (const char* path : {"/operator.js", "/user.js"})
        {
            TestHttpServer::Response r;
            r.body = ReportScript;
            http_->routes[path] = r;
        }
        TestHttpServer::Response attack;
        attack.body = QByteArray(AttackScript).replace("EVIL", "'" + http_->Url("/evil.js").toUtf8() + "'");
        http_->routes["/attack.js"] = attack;
        TestHttpServer::Response evil;
        evil.body = EvilScript;
        http_->routes["/evil.js"] = evil;
        client_.reset(new TestFramework);
        client_->fw->InitializeModules();
    }

    void cleanupTestCase()
    {
        if (client_ && Client()->IsConnected())
            Leave();
        client_.reset();
    }

    // By default nothing a user brings runs on the server: neither a new
    // entity's script nor the operator's script once a user has changed it.
    void userScriptsDoNotRunOnTheServer()
    {
        HostProcess server;
        const QString port = StartServer(server, false);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        QVERIFY2(!WaitForServer(server, "REPORT Operator: object").isEmpty(), qPrintable(server.output));
        QVERIFY2(Join(port), qPrintable(server.output));

        BringScript("Visitor", "/user.js");
        QVERIFY2(!WaitForServer(server, "entity \\d+ \"Visitor\" " + QRegularExpression::escape(UserScriptLine)).isEmpty(),
                 qPrintable(server.output));

        // The operator's entity, its script changed by the user: that engine stops.
        EntityPtr operatorEntity = ClientScene()->EntityByName("Operator");
        auto script = operatorEntity->GetComponent<EC_Script>();
        script->scriptRef.Set(AssetReferenceList("Script", {http_->Url("/user.js") + "?changed"}), AttributeChange::Default);
        QVERIFY2(!WaitForServer(server, "entity 1 \"Operator\" " + QRegularExpression::escape(UserScriptLine)).isEmpty(),
                 qPrintable(server.output));

        // The server never fetched the user's script and still serves.
        QVERIFY(!http_->requested.contains("/user.js"));
        QVERIFY(!server.output.contains("REPORT Visitor"));
        QCOMPARE(server.output.count("REPORT Operator"), 1);
        QCOMPARE(server.process.state(), QProcess::Running);
        Leave();
        server.Stop();
    }

    // Where the operator lets them run, users' scripts get none of the
    // host's core and none of the plug-ins' objects.
    void userScriptsRunRestrictedWhenAllowed()
    {
        HostProcess server;
        const QString port = StartServer(server, true);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        QVERIFY2(!WaitForServer(server, "REPORT Operator: object object object").isEmpty(),
                 qPrintable(server.output));
        QVERIFY2(Join(port), qPrintable(server.output));

        EntityPtr visitor = BringScript("Visitor", "/user.js");
        const QString restricted = "undefined undefined undefined undefined";
        QVERIFY2(PumpFramesUntil(client_->fw.get(), [&] { return visitor->Description() == restricted; }, 30000),
                 qPrintable(server.output));
        QVERIFY(!WaitForServer(server, "REPORT Visitor: " + restricted).isEmpty());
        QCOMPARE(server.process.state(), QProcess::Running);
        Leave();
        server.Stop();
    }

    // A user's script acts as its user: what it changes passes that user's
    // checks (another user's avatar stays as it is), the operator's script
    // it rewrites runs the user's file as the user's (restricted), never
    // with the operator's access, and its log lines are held to a few.
    void userScriptsActAsTheirUser()
    {
        HostProcess server;
        const QString port = StartServer(server, true);
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        QVERIFY2(!WaitForServer(server, "REPORT Operator: object object object").isEmpty(), qPrintable(server.output));
        HostProcess bystander;
        bystander.Start({"--headless", "--connect", "127.0.0.1:" + port, "--username", "carol"});
        const QString carol = bystander.WaitFor("joined the world as connection (\\d+)", 20000);
        QVERIFY2(!carol.isEmpty(), qPrintable(bystander.output));
        QVERIFY2(Join(port), qPrintable(server.output));
        const QString carolsAvatar = "Avatar" + carol;
        QVERIFY(PumpFramesUntil(client_->fw.get(), [&] { return bool(ClientScene()->EntityByName(carolsAvatar)); }, 20000));

        EntityPtr visitor = BringScript("Visitor", "/attack.js");
        QVERIFY2(PumpFramesUntil(client_->fw.get(), [&] { return visitor->Description() == "done"; }, 30000),
                 qPrintable(server.output.right(3000)));
        const QString evil = WaitForServer(server, "EVIL Operator: ([a-z ]+)\n");
        QCOMPARE(evil, QString("undefined undefined undefined undefined"));
        QVERIFY(http_->requested.contains("/evil.js"));
        // Carol's avatar is hers; the refusal is logged.
        QVERIFY(ClientScene()->EntityByName(carolsAvatar));
        QVERIFY(server.output.contains(QRegularExpression("refused a write of attribute \"name\" of EC_Name in entity \\d+ by "
                                                          "the script of connection")));
        // A few lines of the flood, not 20000.
        const int flood = server.output.count(QRegularExpression("\\[Script [^\\]]*attack.js\\]: FLOOD"));
        QVERIFY2(flood > 0 && flood <= 200, qPrintable(QString::number(flood)));
        QCOMPARE(server.process.state(), QProcess::Running);
        Leave();
        bystander.Stop();
        server.Stop();
    }
};

QTEST_GUILESS_MAIN(TestServerScripts)
#include "test_server_scripts.moc"
