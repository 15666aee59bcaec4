// The main job, ./run.sh, with the programs as built (SKIP_BUILD=1): it
// stops with a clear message when a helper server cannot start, the user's
// own options win over the script's, and every signal that stops it stops
// what it started.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QJsonObject>
#include <QSettings>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "ProcessTable.h"

#include <csignal>

namespace
{
    QString Script() { return qEnvironmentVariable("TRAVIK_SOURCE_DIR") + "/run.sh"; }

    void Prepare(QProcess& p, const QMap<QString, QString>& extra)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SKIP_BUILD", "1");
        env.insert("SKIP_CLIENT", "1");
        env.insert("BUILD_DIR", QFileInfo(qEnvironmentVariable("TRAVIK_BIN_DIR")).absolutePath());
        env.remove("DARIZI_PLUGIN_DIR");
        for (auto it = extra.begin(); it != extra.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
    }
}

class TestRunScript : public QObject
{
    Q_OBJECT
private slots:
    void helperThatDoesNotStart_data()
    {
        QTest::addColumn<QString>("variable"); // the helper's port, taken by the test
        QTest::addColumn<QString>("message");
        QTest::newRow("demo file server") << "DEMO_PORT" << "run.sh: the demo file server did not start on 127.0.0.1:%1";
        QTest::newRow("web service stand-in") << "WEBSERVICE_PORT" << "run.sh: the stand-in web service did not start: ";
    }

    void helperThatDoesNotStart()
    {
        QFETCH(QString, variable);
        QFETCH(QString, message);
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        QTemporaryDir data;
        QProcess run;
        Prepare(run, {{variable, QString::number(taken.serverPort())}, {"PORT", "0"},
                      {"DARIZI_USER_DATA_DIR", data.path()}});
        run.start("bash", {Script()});
        QVERIFY(run.waitForFinished(60000));
        const QString out = QString::fromUtf8(run.readAll());
        QVERIFY2(run.exitCode() == 1, qPrintable(out));
        QVERIFY2(out.contains(message.contains("%1") ? message.arg(taken.serverPort()) : message), qPrintable(out));
        // The world server is never started without its helpers.
        QVERIFY2(!out.contains("World server:") && !out.contains("Server started"), qPrintable(out));
    }

    // The demo space as the world server and its clients fetch it: every
    // scene file and icon that its description names is served.
    void demoSpaceServedWhole()
    {
        QTemporaryDir data;
        QProcess run;
        Prepare(run, {{"PORT", "0"}, {"DARIZI_USER_DATA_DIR", data.path()}});
        run.start("bash", {Script()});
        // Ctrl-C stops the script and what it started, also when a check fails.
        struct Stop
        {
            QProcess& run;
            ~Stop()
            {
                if (run.state() != QProcess::NotRunning)
                    ::kill(pid_t(run.processId()), SIGINT);
                run.waitForFinished(30000);
            }
        } stop{run};
        QString out;
        QDeadlineTimer deadline(60000);
        const QRegularExpression described("Space description: (http://\\S+)\n");
        while (!deadline.hasExpired() && run.state() != QProcess::NotRunning && !out.contains("World server:"))
        {
            run.waitForReadyRead(100);
            out += QString::fromUtf8(run.readAll());
        }
        const QRegularExpressionMatch m = described.match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        QNetworkAccessManager network;
        auto get = [&](const QString& url, QByteArray* body) {
            QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
            QSignalSpy finished(reply, &QNetworkReply::finished);
            finished.wait(10000);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (body)
                *body = reply->readAll();
            reply->deleteLater();
            return status;
        };
        QByteArray description;
        QCOMPARE(get(m.captured(1), &description), 200);
        QStringList named;
        for (const QJsonValue& space : QJsonDocument::fromJson(description).array())
        {
            QJsonArray entries = space.toObject().value("Layers").toArray();
            entries.prepend(space);
            for (const QJsonValue& entry : entries)
                for (const char* key : {"Url", "IconUrl"})
                    if (entry.toObject().contains(key))
                        named << entry.toObject().value(key).toString();
        }
        QVERIFY2(!named.filter(".txml").isEmpty() && !named.filter(".png").isEmpty(), qPrintable(named.join(" ")));
        for (const QString& url : named)
            QVERIFY2(get(url, nullptr) == 200, qPrintable(url));
    }

    // Ctrl-C, SIGTERM (a service manager) and SIGHUP (a closed terminal)
    // stop every program the script started and its local S3 server before
    // the script ends; killed outright, the script's S3 server still stops,
    // as its owner is gone.
    void everySignalStopsWhatItStarted_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode"); // -1: killed, nothing of its own runs
        QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
        QTest::newRow("TERM") << int(SIGTERM) << 143;
        QTest::newRow("HUP") << int(SIGHUP) << 129;
        QTest::newRow("KILL") << int(SIGKILL) << -1;
    }

    void everySignalStopsWhatItStarted()
    {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QTemporaryDir data;
        QProcess run;
        Prepare(run, {{"PORT", "0"}, {"DARIZI_USER_DATA_DIR", data.path()}});
        run.start("bash", {Script()});
        QString out;
        QDeadlineTimer deadline(300000);
        while (!deadline.hasExpired() && run.state() != QProcess::NotRunning && !out.contains("Server started on UDP port"))
        {
            run.waitForReadyRead(100);
            out += QString::fromUtf8(run.readAll());
        }
        const QRegularExpressionMatch folder = QRegularExpression("its servers' folder \\(logs, process ids\\): (/\\S+)\n").match(out);
        QVERIFY2(folder.hasMatch() && out.contains("Server started on UDP port"), qPrintable(out));
        const QString s3Dir = folder.captured(1);
        QList<ProcessTable::Entry> s3;
        QFile pids(s3Dir + "/pids");
        QVERIFY(pids.open(QIODevice::ReadOnly));
        for (const QByteArray& line : pids.readAll().split('\n'))
            if (line.count(' ') == 2)
                s3 << ProcessTable::Entry{line.split(' ')[0].toLongLong(), line.split(' ')[1], QString::fromUtf8(line.split(' ')[2])};
        QCOMPARE(ProcessTable::Running(s3).size(), 6); // its watcher, memcached and four Swift servers
        // The demo file server, the two stand-ins and the world server.
        const QList<ProcessTable::Entry> programs = ProcessTable::Descendants(run.processId());
        QVERIFY2(programs.size() >= 4, qPrintable(ProcessTable::Running(programs).join('\n')));

        ::kill(pid_t(run.processId()), signal);
        QVERIFY(run.waitForFinished(120000));
        out += QString::fromUtf8(run.readAll());
        if (exitCode >= 0)
        {
            QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == exitCode, qPrintable(out));
            // Already when the script has ended.
            QVERIFY2(ProcessTable::Running(programs).isEmpty(), qPrintable(ProcessTable::Running(programs).join('\n')));
            QVERIFY2(ProcessTable::Running(s3).isEmpty(), qPrintable(ProcessTable::Running(s3).join('\n')));
        }
        else
        {
            for (const ProcessTable::Entry& p : programs)
                if (ProcessTable::Runs(p))
                    ::kill(pid_t(p.pid), SIGKILL);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ProcessTable::Running(s3).isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(s3Dir), 30000);
    }

    void userOptionsWin()
    {
        QTemporaryDir dir;
        const QString scene = dir.filePath("mine.txml");
        QFile f(scene);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<scene><entity id=\"7\" sync=\"1\"/></scene>\n");
        f.close();
        // The user's space description is asked for here, not the demo's.
        QTcpServer spaces;
        QVERIFY(spaces.listen(QHostAddress::LocalHost, 0));
        QString requested;
        connect(&spaces, &QTcpServer::newConnection, this, [&]() {
            QTcpSocket* s = spaces.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, this, [&, s]() {
                requested += QString::fromUtf8(s->readAll());
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
                s->disconnectFromHost();
            });
        });

        QProcess run;
        // The script's own port would be this one, which the test holds.
        QTcpServer held;
        QVERIFY(held.listen(QHostAddress::Any, 0));
        Prepare(run, {{"PORT", QString::number(held.serverPort())}, {"DARIZI_USER_DATA_DIR", dir.filePath("data")}});
        run.start("bash", {Script(), "--port", "0", "--file", scene, "--orvaniteLoadSpaces",
                           QString("http://127.0.0.1:%1/mine.json").arg(spaces.serverPort())});
        QString out;
        QDeadlineTimer deadline(60000);
        const QRegularExpression started("Server started on UDP port (\\d+)");
        while (!deadline.hasExpired() && run.state() != QProcess::NotRunning
               && !(started.match(out).hasMatch() && requested.contains("GET /mine.json")))
        {
            run.waitForReadyRead(100);
            out += QString::fromUtf8(run.readAll());
            QCoreApplication::processEvents();
        }
        QVERIFY2(started.match(out).hasMatch(), qPrintable(out));
        QVERIFY2(started.match(out).captured(1) != QString::number(held.serverPort()), qPrintable(out));
        QVERIFY2(out.contains("loaded 1 entities from " + scene), qPrintable(out));
        QVERIFY2(requested.contains("GET /mine.json"), qPrintable(out));
        QVERIFY2(!out.contains("Error:"), qPrintable(out));
        // The folder that receives the stand-in's support reports exists.
        const QRegularExpressionMatch reports =
            QRegularExpression("Support reports it receives: (/\\S+)/report-<n>\\.txt").match(out);
        QVERIFY2(reports.hasMatch() && QDir(reports.captured(1)).exists(), qPrintable(out));
        // The local client's storage accepts the world's storage address (the
        // bucket before the host suffix) and reaches the local S3 server.
        const QRegularExpressionMatch s3 = QRegularExpression("Local S3 storage: (http://\\S+) ").match(out);
        QVERIFY2(s3.hasMatch(), qPrintable(out));
        const QString buildDir = QFileInfo(qEnvironmentVariable("TRAVIK_BIN_DIR")).absolutePath();
        QFile worldConfig(buildDir + "/run-worldserver.json");
        QVERIFY(worldConfig.open(QIODevice::ReadOnly));
        const QString storageHost =
            QUrl(QJsonDocument::fromJson(worldConfig.readAll()).object().value("storageUrl").toString()).authority();
        QSettings storage(buildDir + "/run-client/configuration/travik-storage.ini", QSettings::IniFormat);
        const QString suffix = storage.value("s3/global-host-suffix").toString();
        QVERIFY2(!suffix.isEmpty() && storageHost == "travik-demo" + suffix, qPrintable(storageHost + " " + suffix));
        QCOMPARE(storage.value("s3/endpoint").toString(), s3.captured(1));
        QVERIFY(storage.value("s3/path-style").toBool());

        // Ctrl-C stops the script and what it started.
        ::kill(pid_t(run.processId()), SIGINT);
        QVERIFY(run.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "test_run_script.moc"
