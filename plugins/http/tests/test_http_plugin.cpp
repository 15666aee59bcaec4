// The plug-in in a host framework: loading, the shared client, the script
// object "http" used by a world script, and unloading with requests queued.
#include "HttpTestServer.h"
#include "TestSupport.h"

#include "OrvaniteHttpPlugin.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <QCoreApplication>
#include <QScriptEngine>
#include <QtTest>

#include <memory>

// Runs the plug-in inside a Framework that init builds anew for each test, together with a local
// HTTP server. Each test calls InitializeModules itself, because the client exists only between
// that call and Unload, and because configuration has to be written before it. Requests go from
// the client or from a script to the server, and their results come back while the test waits in
// the event loop. Cleanup shuts the framework down before it deletes the server.
class TestHttpPlugin : public QObject
{
    Q_OBJECT

    std::unique_ptr<Framework> fw_;
    // Fetched from fw_ in init and not deleted here, so it is meaningful only while that framework
    // exists.
    OrvaniteHttpPlugin* plugin_ = nullptr;
    // Owned by the test: made in init and deleted in cleanup. It is null between tests.
    HttpTestServer* server_ = nullptr;

    // Returns the value of the evaluation even when the script threw. The exception is only
    // printed and stays set in the engine, so a caller that needs success must check
    // hasUncaughtException() itself.
    QScriptValue Run(QScriptEngine* engine, const QString& code)
    {
        const QScriptValue v = engine->evaluate(code);
        if (engine->hasUncaughtException())
            qWarning() << "script error:" << engine->uncaughtException().toString();
        return v;
    }

private slots:
    void init()
    {
        SetLogSink([](int, const QString&) {});
        // Static storage keeps the arguments alive for as long as a framework might point to them.
        // The count of 2 leaves out the closing null, as in main.
        static char arg0[] = "test_http_plugin", arg1[] = "--headless";
        static char* argv[] = {arg0, arg1, nullptr};
        fw_.reset(new Framework(2, argv));
        // With the variable unset this becomes "/libOrvaniteHttpPlugin.so", so the tests need
        // TRAVIK_PLUGIN_DIR in their environment.
        const QString path = qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteHttpPlugin.so";
        QVERIFY(fw_->LoadPlugin(path));
        plugin_ = fw_->GetModule<OrvaniteHttpPlugin>();
        QVERIFY(plugin_);
        server_ = new HttpTestServer;
        QVERIFY(server_->Listen());
    }
    void cleanup()
    {
        // fw_ is already null here after unloadFinishesQueuedRequests, which destroys the
        // framework in its own body.
        if (fw_)
            fw_->UninitializeModules();
        fw_.reset();
        delete server_;
        server_ = nullptr;
        SetLogSink(LogSink());
    }

    void moduleHandsOutOneClient()
    {
        QCOMPARE(plugin_->Name(), QString("OrvaniteHttpPlugin"));
        QVERIFY(!plugin_->Client());
        fw_->InitializeModules();
        OrvaniteHttpClientPtr client = plugin_->Client();
        QVERIFY(client);
        QCOMPARE(plugin_->Client(), client);
        // The cast gives both sides the type QObject*, since QCOMPARE needs equal types.
        QCOMPARE(fw_->DynamicObjects().value("http"), static_cast<QObject*>(plugin_));
        QCOMPARE(plugin_->property("client").value<OrvaniteHttpClientPtr>(), client);

        // A copy kept past Unload keeps working; the module gives null.
        plugin_->Unload();
        QVERIFY(!plugin_->Client());
        OrvaniteHttpRequestPtr request = client->Get(server_->Url("/after"));
        QSignalSpy finished(request.get(), &OrvaniteHttpRequest::Finished);
        QVERIFY(finished.wait(5000));
        // The arguments of Finished are the request, the status and the error text, at indexes 0,
        // 1 and 2.
        QCOMPARE(finished.at(0).at(1).toInt(), 200);
    }

    void worldScriptGetsFinishedWithBody()
    {
        fw_->InitializeModules();
        // The reply echoes the request target, so the body shows which URL really went out, query
        // included.
        server_->SetHandler([](const TestHttpRequest& r) {
            TestHttpResponse response;
            response.body = "world data for " + r.target;
            return response;
        });
        // Two engines: the second registers the same types again.
        for (int round = 0; round < 2; ++round)
        {
            std::unique_ptr<QScriptEngine> engine(fw_->CreateScriptEngine());
            // The query item and the listener are added after Get has returned the request. Both
            // still take effect because sending waits for the event loop: in round 1 the server
            // sees "/scene.txml?round=1".
            Run(engine.get(), QString("var result = {};"
                                      "var limit = http.client.maxOngoingRequests;"
                                      "var r = http.client.Get('%1');"
                                      "r.SetQueryItem('round', '%2');"
                                      "r.Finished.connect(function(req, status, error) {"
                                      "  result.status = status; result.error = error; result.body = req.body;"
                                      "  result.method = req.method; result.prop = req.status; result.url = req.toString();"
                                      "});")
                                  .arg(server_->Url("/scene.txml"))
                                  .arg(round));
            QVERIFY(!engine->hasUncaughtException());
            // The script reads the default limit of 8 ongoing requests through the client's
            // property.
            QCOMPARE(engine->globalObject().property("limit").toInt32(), 8);
            // Until the listener has run, status is undefined and not a number. The listener runs
            // to its end within one event, so the other fields are filled once this passes.
            QTRY_VERIFY(engine->globalObject().property("result").property("status").isNumber());
            const QScriptValue result = engine->globalObject().property("result");
            QCOMPARE(result.property("status").toInt32(), 200);
            QCOMPARE(result.property("prop").toInt32(), 200);
            QVERIFY(result.property("error").toString().isEmpty());
            QCOMPARE(result.property("method").toString(), QString("GET"));
            QCOMPARE(result.property("body").toString(), QString("world data for /scene.txml?round=%1").arg(round));
            QCOMPARE(result.property("url").toString(), server_->Url(QString("/scene.txml?round=%1").arg(round)));

            // A request handed back from a script is no shared pointer.
            QVERIFY(!qscriptvalue_cast<OrvaniteHttpRequestPtr>(engine->globalObject().property("r")));
            // Scripts get the client as a plain pointer, so it is compared with get() of the
            // module's shared pointer.
            QCOMPARE(qscriptvalue_cast<OrvaniteHttpClient*>(Run(engine.get(), "http.Client()")), plugin_->Client().get());
        }
    }

    // The reply limit comes from the host configuration; a bad value keeps
    // the default with one warning, and scripts cannot raise it.
    void replyLimitFromTheHostConfiguration_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("set") << "2048" << qint64(2048);
        QTest::newRow("not a number") << "lots" << OrvaniteHttp::DefaultMaxReplyBytes;
        QTest::newRow("zero") << "0" << OrvaniteHttp::DefaultMaxReplyBytes;
    }
    void replyLimitFromTheHostConfiguration()
    {
        QFETCH(QString, value);
        QFETCH(qint64, limit);
        QTemporaryDir configDir;
        // The folder and the value must be in place before InitializeModules, which makes the
        // client with its limit. The log capture must also start before it, to see the warning.
        fw_->Config()->SetConfigFolder(configDir.path());
        fw_->Config()->Write(ConfigAPI::FILE_FRAMEWORK, "http", "max reply bytes", value);
        LogCapture log;
        fw_->InitializeModules();
        OrvaniteHttpClientPtr client = plugin_->Client();
        QVERIFY(client);
        QCOMPARE(client->MaxReplyBytes(), limit);
        QCOMPARE(log.Count("\"max reply bytes\""), limit == 2048 ? 0 : 1);
        if (limit != 2048)
            return;

        std::unique_ptr<QScriptEngine> engine(fw_->CreateScriptEngine());
        // Each attempt has its own try, so an exception from the first cannot keep the second from
        // running. Whether they throw does not matter, only that the limit is still 2048
        // afterwards.
        Run(engine.get(), "try { http.client.SetMaxReplyBytes(1e9); } catch (e) {}"
                          "try { http.client.maxReplyBytes = 1e9; } catch (e) {}");
        QCOMPARE(client->MaxReplyBytes(), qint64(2048));
        // A reply of 4096 is twice the limit of 2048, so the request has to end with the limit
        // error.
        server_->SetHandler([](const TestHttpRequest&) { return TestHttpResponse::Streamed(4096, -1); });
        OrvaniteHttpRequestPtr request = client->Get(server_->Url("/list"));
        QSignalSpy finished(request.get(), &OrvaniteHttpRequest::Finished);
        QVERIFY(finished.wait(5000));
        QVERIFY2(finished.at(0).at(2).toString().contains("larger than the limit of 2048 bytes"),
                 qPrintable(finished.at(0).at(2).toString()));
    }

    void scriptCannotReadLocalFiles()
    {
        fw_->InitializeModules();
        std::unique_ptr<QScriptEngine> engine(fw_->CreateScriptEngine());
        // Get must return a request even for a refused scheme, as the script connects to its
        // Finished at once. The refusal arrives later through that signal, with status 0 and an
        // error text.
        Run(engine.get(), "var result = {};"
                          "http.client.Get('file:///etc/hostname').Finished.connect(function(req, status, error) {"
                          "  result.status = status; result.error = error; result.body = req.body; });");
        QVERIFY(!engine->hasUncaughtException());
        QTRY_VERIFY(engine->globalObject().property("result").property("status").isNumber());
        const QScriptValue result = engine->globalObject().property("result");
        QCOMPARE(result.property("status").toInt32(), 0);
        QVERIFY(result.property("error").toString().contains("only http and https"));
        QVERIFY(result.property("body").toString().isEmpty());
    }

    void unloadFinishesQueuedRequests()
    {
        fw_->InitializeModules();
        server_->SetHandler([](const TestHttpRequest&) {
            TestHttpResponse response;
            // The server never answers a held request, so the first one is still running when the
            // modules are shut down.
            response.hold = true;
            return response;
        });
        OrvaniteHttpClientPtr client = plugin_->Client();
        // With one slot, the second request has to wait in the client's queue.
        client->SetMaxOngoingRequests(1);
        OrvaniteHttpRequestPtr running = client->Get(server_->Url("/running"));
        OrvaniteHttpRequestPtr queued = client->Get(server_->Url("/queued"));
        QSignalSpy runningDone(running.get(), &OrvaniteHttpRequest::Finished);
        QSignalSpy queuedDone(queued.get(), &OrvaniteHttpRequest::Finished);
        // A copy kept here would keep the client alive past the unload, as moduleHandsOutOneClient
        // shows.
        client.reset();
        // Waits until the first request has reached the server, so that one request is truly
        // running and the other queued.
        QTRY_COMPARE(server_->HeldCount(), 1);
        fw_->UninitializeModules();
        fw_.reset();
        // No event loop runs after the shutdown, so both signals must have been sent before the
        // framework was gone.
        QCOMPARE(runningDone.count(), 1);
        QCOMPARE(queuedDone.count(), 1);
        QVERIFY(!runningDone.at(0).at(2).toString().isEmpty());
        QCOMPARE(queuedDone.at(0).at(1).toInt(), 0);
        // The request object outlives the client through this shared pointer, but its reply does
        // not.
        QVERIFY(!running->Response());
    }
};

// The application object must exist before the tests run, as their waits need its event loop. The
// result is the number of failed tests, so 0 means success.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestHttpPlugin test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_http_plugin.moc"
