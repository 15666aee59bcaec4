// The local S3 server's own life (scripts/local-s3 and the CTest fixture
// local-s3-fixture): a start that fails stops every process it made, two runs
// in one build folder have a server each, and servers end with their owner.
// Each case starts servers of its own (the suite's fixture is not used).
#include "Qs3TestSupport.h"
#include "ProcessTable.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qs3Test;

namespace
{
using ProcessTable::Entry;
using ProcessTable::Running;

/// The processes a start wrote to DIR/pids ("PID STARTTIME NAME").
QList<Entry> startedIn(const QString& dir)
{
    QList<Entry> out;
    QFile f(dir + "/pids");
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
        {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() == 3)
                out.append({w[0].toLongLong(), w[1], QString::fromUtf8(w[2])});
        }
    return out;
}

/// "PID COMMAND" of the running processes whose command line names dir.
QStringList processesNaming(const QString& dir)
{
    QStringList out;
    for (const Entry& e : ProcessTable::All())
        if (e.name.contains(dir))
            out << QStringLiteral("%1 %2").arg(e.pid).arg(e.name);
    return out;
}

struct Result
{
    int code = -1;
    QString out, err;
};

/// scripts/local-s3 with args; its output to outFile when one is given.
Result localS3Script(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     const QString& outFile = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!outFile.isEmpty())
        p.setStandardOutputFile(outFile);
    p.start(QString::fromUtf8(QTS3_LOCAL_S3_SCRIPT), args);
    if (!p.waitForFinished(600000))
        p.kill();
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

/// Reads p's output into out until it holds marker or p has ended.
bool waitForOutput(QProcess& p, QByteArray& out, const QByteArray& marker, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!out.contains(marker) && !deadline.hasExpired())
    {
        if (p.state() == QProcess::NotRunning)
        {
            out += p.readAllStandardOutput();
            break;
        }
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
    }
    return out.contains(marker);
}
}

class TestQs3LocalS3 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Only the runs' own folders count here.
        qunsetenv("LOCAL_S3_ENV");
    }

    // A start that fails after its first servers are up: none of its
    // processes stays, the folder it was given keeps the logs, and a stop of
    // that folder says nothing ran any more and exits 0.
    void failedStartStopsWhatItStarted_data()
    {
        QTest::addColumn<bool>("takeProxyPort");
        QTest::addColumn<QString>("outFile");
        QTest::addColumn<QString>("message");
        QTest::newRow("proxy port taken") << true << QString() << "the proxy's port %1 (LOCAL_S3_PROXY_PORT) is taken";
        QTest::newRow("settings not writable") << false << "/dev/full" << "cannot print the settings";
    }

    void failedStartStopsWhatItStarted()
    {
        QFETCH(bool, takeProxyPort);
        QFETCH(QString, outFile);
        QFETCH(QString, message);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("s3");
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (takeProxyPort)
            env.insert("LOCAL_S3_PROXY_PORT", QString::number(taken.serverPort()));
        const Result r = localS3Script({"start", dir}, env, outFile);
        QVERIFY2(r.code == 1, qPrintable(r.err));
        QVERIFY2(r.err.contains(message.arg(taken.serverPort())), qPrintable(r.err));
        QVERIFY2(r.err.contains("every process it started is stopped"), qPrintable(r.err));

        const QList<Entry> started = startedIn(dir);
        QStringList names;
        for (const Entry& p : started)
            names << p.name;
        for (const char* server : {"memcached", "account", "container", "object", "proxy"})
            QVERIFY2(names.contains(server), qPrintable(names.join(' ')));
        QVERIFY2(Running(started).isEmpty(), qPrintable(Running(started).join(' ')));
        QVERIFY2(processesNaming(dir).isEmpty(), qPrintable(processesNaming(dir).join('\n')));
        QVERIFY(QFileInfo::exists(dir + "/proxy.log"));
        QVERIFY(!QFileInfo::exists(dir + "/env"));

        const Result stop = localS3Script({"stop", dir});
        QCOMPARE(stop.code, 0);
        QVERIFY2(stop.out.contains("no process of " + QFileInfo(dir).absoluteFilePath() + " was running any more"),
                 qPrintable(stop.out));
        QVERIFY(!QFileInfo::exists(dir));
    }

    // A stop while a start is under way (a script stopped by a signal as it
    // starts its server, say) ends the start first: nothing runs afterwards
    // and the folder is not made again by a further attempt.
    void stopDuringStart()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("s3");
        QProcess start;
        start.start(QString::fromUtf8(QTS3_LOCAL_S3_SCRIPT), {"start", dir});
        QTRY_VERIFY_WITH_TIMEOUT(startedIn(dir).size() >= 2 || start.state() == QProcess::NotRunning, 120000);
        QVERIFY2(start.state() == QProcess::Running, start.readAllStandardError());
        const QList<Entry> before = startedIn(dir);
        const Result stop = localS3Script({"stop", dir});
        QCOMPARE(stop.code, 0);
        QVERIFY(start.waitForFinished(120000));
        QVERIFY(start.exitCode() != 0);
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY2(Running(before).isEmpty(), qPrintable(Running(before).join(' ')));
        QVERIFY2(processesNaming(dir).isEmpty(), qPrintable(processesNaming(dir).join('\n')));
    }

    // Two test runs at once in one build folder (each one a process that
    // runs the fixture, as ctest does): each finds its own server through the
    // readers' lookup, both serve, "list" names both, and both stop cleanly.
    void twoRunsInOneBuildFolder()
    {
        QTemporaryDir root;
        QProcess runs[2];
        for (QProcess& run : runs)
            run.start("bash", {"-c", "\"$0\" start \"$1\" && echo up && read -r _ && \"$0\" stop \"$1\" && echo down",
                               QString::fromUtf8(QTS3_FIXTURE_SCRIPT), root.path()});
        QByteArray out[2];
        for (int i = 0; i < 2; ++i)
            QVERIFY2(waitForOutput(runs[i], out[i], "up\n", 600000), out[i] + runs[i].readAllStandardError());

        QString files[2];
        QList<Entry> started[2];
        for (int i = 0; i < 2; ++i)
        {
            files[i] = localS3EnvFile(root.path(), runs[i].processId());
            QCOMPARE(files[i], QStringLiteral("%1/ctest-%2/env").arg(root.path()).arg(runs[i].processId()));
            started[i] = startedIn(QFileInfo(files[i]).path());
            QCOMPARE(Running(started[i]).size(), 6); // the watcher, memcached and four Swift servers
        }
        const QHash<QString, QString> env[2] = {localS3(files[0]), localS3(files[1])};
        QVERIFY(env[0].value("LOCAL_S3_ENDPOINT") != env[1].value("LOCAL_S3_ENDPOINT"));
        for (const QHash<QString, QString>& e : env)
            QCOMPARE(reference(QJsonObject{{"op", "createBucket"}}, e, "two-runs"), QJsonValue(true));
        const Result list = localS3Script({"list"});
        for (const QHash<QString, QString>& e : env)
            QVERIFY2(list.out.contains(e.value("LOCAL_S3_DIR") + "  proxy " + QUrl(e.value("LOCAL_S3_ENDPOINT")).authority()),
                     qPrintable(list.out));

        for (QProcess& run : runs)
            run.write("\n");
        for (int i = 0; i < 2; ++i)
        {
            QVERIFY(waitForOutput(runs[i], out[i], "down\n", 300000));
            QVERIFY(runs[i].waitForFinished(60000));
            QCOMPARE(runs[i].exitCode(), 0);
            QVERIFY(!QFileInfo::exists(env[i].value("LOCAL_S3_DIR")));
            QVERIFY2(Running(started[i]).isEmpty(), qPrintable(Running(started[i]).join(' ')));
            // The suite's own last check, for this run.
            QProcess check;
            QProcessEnvironment checkEnv = QProcessEnvironment::systemEnvironment();
            checkEnv.insert("LOCAL_S3_RUN", QString::number(runs[i].processId()));
            check.setProcessEnvironment(checkEnv);
            check.start("bash", {QString::fromUtf8(QTS3_FIXTURE_SCRIPT), "check", root.path()});
            QVERIFY(check.waitForFinished(60000));
            QCOMPARE(check.exitCode(), 0);
        }
    }

    // Servers started for an owner end when it ends, however it ends (here
    // killed, as a test run stopped with Ctrl-C or a kill), their folder
    // with them, also when it ends while they still start; a later stop of
    // that folder exits 0.
    void serversEndWithTheirOwner_data()
    {
        QTest::addColumn<bool>("duringStart");
        QTest::newRow("after the start") << false;
        QTest::newRow("during the start") << true;
    }

    void serversEndWithTheirOwner()
    {
        QFETCH(bool, duringStart);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("s3");
        QProcess owner;
        owner.start("sleep", {"3600"});
        QVERIFY(owner.waitForStarted());
        QProcess start;
        start.start(QString::fromUtf8(QTS3_LOCAL_S3_SCRIPT), {"start", "--owner", QString::number(owner.processId()), dir});
        // The watcher and two servers, or all of it.
        QTRY_VERIFY_WITH_TIMEOUT(start.state() == QProcess::NotRunning || (duringStart && startedIn(dir).size() >= 3), 300000);
        if (!duringStart)
        {
            QVERIFY2(start.exitCode() == 0, start.readAllStandardError());
            QCOMPARE(Running(startedIn(dir)).size(), 6);
            QVERIFY(localS3Script({"list"}).out.contains(dir + "  proxy "));
        }
        QVERIFY2(QFileInfo::exists(dir), start.readAllStandardError());
        const QList<Entry> started = startedIn(dir);

        owner.kill();
        QVERIFY(owner.waitForFinished());
        QVERIFY(start.state() == QProcess::NotRunning || start.waitForFinished(120000));
        if (duringStart)
            QVERIFY(start.exitCode() != 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dir), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(Running(started).isEmpty(), 30000);
        QVERIFY2(processesNaming(dir).isEmpty(), qPrintable(processesNaming(dir).join('\n')));
        const Result stop = localS3Script({"stop", dir});
        QCOMPARE(stop.code, 0);
        QVERIFY2(stop.out.contains("is gone; nothing to stop"), qPrintable(stop.out));
    }

    // An owner that does not run is refused before anything starts; a
    // folder no start made is never removed.
    void refusals()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("s3");
        QProcess owner;
        owner.start("true", QStringList());
        QVERIFY(owner.waitForFinished());
        const Result noOwner = localS3Script({"start", "--owner", QString::number(owner.processId()), dir});
        QCOMPARE(noOwner.code, 1);
        QVERIFY2(noOwner.err.contains("no such process"), qPrintable(noOwner.err));
        QVERIFY(!QFileInfo::exists(dir));

        QVERIFY(QDir().mkpath(tmp.filePath("other")));
        QFile keep(tmp.filePath("other/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        const Result foreign = localS3Script({"stop", tmp.filePath("other")});
        QCOMPARE(foreign.code, 1);
        QVERIFY(keep.exists());
    }
};

QTEST_GUILESS_MAIN(TestQs3LocalS3)
#include "test_qts3_local_s3.moc"
