// The host program Darizi and its start-up configuration, run as a real
// process: bad files end it with one error line and a non-zero exit; a good
// one loads its plug-ins and runs until SIGINT.
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class TestHostStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void badStartupConfig_data();
    void badStartupConfig();
    void runsPluginsUntilInterrupted();

private:
    QString Write(const QString& name, const QByteArray& content);
    void Start(QProcess& p, const QStringList& args);

    QTemporaryDir dir_;
    QString darizi_;
};

void TestHostStartup::initTestCase()
{
    QVERIFY(dir_.isValid());
    darizi_ = qEnvironmentVariable("TRAVIK_BIN_DIR") + "/Darizi";
    QVERIFY2(QFileInfo(darizi_).isExecutable(), qPrintable(darizi_));
}

QString TestHostStartup::Write(const QString& name, const QByteArray& content)
{
    const QString path = dir_.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

void TestHostStartup::Start(QProcess& p, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DARIZI_USER_DATA_DIR", dir_.filePath("userdata"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(darizi_, args);
}

void TestHostStartup::badStartupConfig_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");    // named in the error line; empty: none
    QTest::addColumn<QString>("problem"); // text the line carries

    const QString missing = dir_.filePath("missing.json");
    QTest::newRow("missing") << QStringList{"--config", missing} << missing << "file not found";

    const QString folder = dir_.filePath("folder.json");
    QDir().mkpath(folder);
    QTest::newRow("unreadable: a folder") << QStringList{"--config", folder} << folder << "cannot read";

    const QString locked = Write("locked.json", "{}");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    QTest::newRow("unreadable: no permission") << QStringList{"--config", locked} << locked << "cannot read";

    const QString empty = Write("empty.json", "");
    QTest::newRow("empty") << QStringList{"--config", empty} << empty << "invalid JSON";
    const QString broken = Write("broken.json", "{\"plugins\": [\"a\",]}");
    QTest::newRow("invalid JSON") << QStringList{"--config", broken} << broken << "invalid JSON";
    const QString unknown = Write("unknown.json", "{\"plugins\": [], \"plugin\": [\"x\"]}");
    QTest::newRow("unknown key") << QStringList{"--config", unknown} << unknown << "unknown key \"plugin\"";
    const QString array = Write("array.json", "[\"a\"]");
    QTest::newRow("not an object") << QStringList{"--config", array} << array << "JSON object";
    const QString numbers = Write("numbers.json", "{\"plugins\": [1]}");
    QTest::newRow("plugins not strings") << QStringList{"--config", numbers} << numbers << "list of";
    const QString options = Write("options.json", "{\"options\": \"--server\"}");
    QTest::newRow("options not a list") << QStringList{"--config", options} << options << "list of";
    QTest::newRow("no file name") << QStringList{"--config"} << QString() << "needs a file name";
    QTest::newRow("option for a file name") << QStringList{"--config", "--server"} << QString()
                                            << "needs a file name";
}

void TestHostStartup::badStartupConfig()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QString, problem);

    if (QByteArray(QTest::currentDataTag()).contains("no permission") && geteuid() == 0)
        QSKIP("permissions do not keep root from reading");

    QProcess p;
    Start(p, args);
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAll());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit); // no crash
    QVERIFY2(p.exitCode() != 0, qPrintable(out));

    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 1, qPrintable(out));
    QVERIFY(out.endsWith('\n'));
    const QString& line = lines.first();
    QVERIFY2(line.startsWith("Error: Start-up configuration"), qPrintable(line));
    if (!file.isEmpty())
        QVERIFY2(line.contains("\"" + file + "\""), qPrintable(line));
    QVERIFY2(line.contains(problem), qPrintable(line));
}

void TestHostStartup::runsPluginsUntilInterrupted()
{
    const QString config = Write("good.json", "{\"plugins\": [\"TestMissingPlugin\", \"TestRecordingPlugin\"],"
                                              " \"options\": [\"--headless\"]}");
    QProcess p;
    Start(p, {"--config", config});
    QVERIFY(p.waitForStarted(10000));
    QString out;
    QDeadlineTimer deadline(30000);
    while (!out.contains("[Rec] Update RecB") && !deadline.hasExpired() && p.state() == QProcess::Running)
    {
        p.waitForReadyRead(200);
        out += QString::fromUtf8(p.readAll());
    }
    QVERIFY2(out.contains("[Rec] Update RecB"), qPrintable(out));

    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(30000));
    out += QString::fromUtf8(p.readAll());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    QVERIFY2(out.contains("Error: Framework: plug-in \"TestMissingPlugin\" not found"), qPrintable(out));
    QStringList rec;
    for (const QString& l : out.split('\n'))
        if (l.startsWith("[Rec]"))
            rec << l;
    const QStringList expected = {
        "[Rec] Load RecA",         "[Rec] Load RecB",         "[Rec] Initialize RecA", "[Rec] Initialize RecB",
        "[Rec] Update RecA",       "[Rec] Update RecB",       "[Rec] Uninitialize RecB", "[Rec] Uninitialize RecA",
        "[Rec] Unload RecB",       "[Rec] Unload RecA",       "[Rec] delete RecB",     "[Rec] delete RecA",
    };
    QCOMPARE(rec, expected);
}

QTEST_GUILESS_MAIN(TestHostStartup)
#include "test_startup.moc"
