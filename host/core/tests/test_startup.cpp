// The host program Darizi and its start-up configuration, run as a real
// process: bad files end it with one error line and a non-zero exit; a good
// one loads its plug-ins and runs until SIGINT. Bad options, scene files and
// logins end it with one error line and their own exit status.
#include <QLocalServer>
#include <QProcess>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// Starts the host executable as a child process and judges it from outside, by its merged output
// and its exit status. Write puts input files into a temporary folder, Start launches the program
// with its user data in that same folder, and Run waits for the end and hands back text and exit
// code. Two tables cover starts that must be refused, and their _data slots create the files,
// sockets and ports the rows name. The remaining tests follow a running program to its
// interruption, read the help text, and check a plug-in that fails to start. initTestCase must
// come first, since it finds the executable.
class TestHostStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void badStartupConfig_data();
    void badStartupConfig();
    void runsPluginsUntilInterrupted();
    void badStart_data();
    void badStart();
    void helpListsHostAndPluginOptions();
    void throwingEntryEndsStartup();

private:
    // Replaces a file of the same name and returns its full path, which the rows use both as an
    // argument and as text expected in the error line.
    QString Write(const QString& name, const QByteArray& content);
    // Returns without waiting for the process. The caller owns p and must keep it alive, because
    // destroying a running QProcess kills the program.
    void Start(QProcess& p, const QStringList& args);
    /// Runs Darizi to its end: false when it does not end by itself or crashes.
    bool Run(const QStringList& args, QString& out, int& exitCode);

    QTemporaryDir dir_;
    // Full path of the executable, set once by initTestCase and used by Start.
    QString darizi_;
};

void TestHostStartup::initTestCase()
{
    QVERIFY(dir_.isValid());
    // With the variable unset, the path is just a slash and the file name; the check below stops
    // the run there with that path in the message.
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
    // Starts from the test's own environment, so search paths and other settings reach the
    // program, and overrides the user data folder alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DARIZI_USER_DATA_DIR", dir_.filePath("userdata"));
    p.setProcessEnvironment(env);
    // Error and normal output share one stream in the order written; the checks for a single line
    // and for the error coming first depend on this.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(darizi_, args);
}

bool TestHostStartup::Run(const QStringList& args, QString& out, int& exitCode)
{
    QProcess p;
    Start(p, args);
    // A program still running after 30 seconds counts as a failure. It is killed when p goes out
    // of scope, so no process is left behind.
    const bool ended = p.waitForFinished(30000);
    // Read even after a timeout or crash, so the caller can show the output.
    out = QString::fromUtf8(p.readAll());
    exitCode = p.exitCode();
    // The exit code means something only after a normal exit, so callers check this result first.
    return ended && p.exitStatus() == QProcess::NormalExit;
}

void TestHostStartup::badStartupConfig_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");    // named in the error line; empty: none
    QTest::addColumn<QString>("problem"); // text the line carries

    const QString missing = dir_.filePath("missing.json");
    QTest::newRow("missing") << QStringList{"--config", missing} << missing << "file not found";

    // A folder with a file's name exists but cannot be read as a file, so the expected text is
    // "cannot read" and not "file not found".
    const QString folder = dir_.filePath("folder.json");
    QDir().mkpath(folder);
    QTest::newRow("unreadable: a folder") << QStringList{"--config", folder} << folder << "cannot read";

    // Permissions do not keep root from reading; a socket cannot be read by anyone.
    if (geteuid() != 0)
    {
        const QString locked = Write("locked.json", "{}");
        // An empty permission set clears the read, write and execute bits for everybody.
        QFile::setPermissions(locked, QFileDevice::Permissions());
        QTest::newRow("unreadable: no permission") << QStringList{"--config", locked} << locked << "cannot read";
    }
    // Static, because the rows run after this function has returned; a local server would close by
    // then and take its socket file with it.
    static QLocalServer socket;
    const QString socketPath = dir_.filePath("socket.json");
    // Listening again on a server that already listens fails, so a repeated call of this function
    // skips it.
    if (!socket.isListening())
        QVERIFY(socket.listen(socketPath));
    QTest::newRow("unreadable: a socket") << QStringList{"--config", socketPath} << socketPath << "cannot read";

    // A file without content is an error, not a configuration without entries.
    const QString empty = Write("empty.json", "");
    QTest::newRow("empty") << QStringList{"--config", empty} << empty << "invalid JSON";
    const QString broken = Write("broken.json", "{\"plugins\": [\"a\",]}");
    QTest::newRow("invalid JSON") << QStringList{"--config", broken} << broken << "invalid JSON";
    // The valid key "plugins" stands beside the misspelt one, so the row shows that a single
    // unknown key is enough to refuse the file.
    const QString unknown = Write("unknown.json", "{\"plugins\": [], \"plugin\": [\"x\"]}");
    QTest::newRow("unknown key") << QStringList{"--config", unknown} << unknown << "unknown key \"plugin\"";
    const QString array = Write("array.json", "[\"a\"]");
    QTest::newRow("not an object") << QStringList{"--config", array} << array << "JSON object";
    // The list itself is right but its element is a number, so the elements have to be checked
    // too.
    const QString numbers = Write("numbers.json", "{\"plugins\": [1]}");
    QTest::newRow("plugins not strings") << QStringList{"--config", numbers} << numbers << "list of";
    const QString options = Write("options.json", "{\"options\": \"--server\"}");
    QTest::newRow("options not a list") << QStringList{"--config", options} << options << "list of";
    QTest::newRow("no file name") << QStringList{"--config"} << QString() << "needs a file name";
    // The next option must not be swallowed as the file name. No file is named in this error,
    // hence the empty string.
    QTest::newRow("option for a file name") << QStringList{"--config", "--server"} << QString()
                                            << "needs a file name";
}

void TestHostStartup::badStartupConfig()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QString, problem);

    QString out;
    // Starts at 0, the value the test rejects, so a code that was not filled in cannot pass.
    int exitCode = 0;
    QVERIFY(Run(args, out, exitCode)); // no crash
    QVERIFY2(exitCode != 0, qPrintable(out));

    // The whole output must be this one line, log lines included. The empty part after the final
    // line break is dropped here, so that break is checked separately.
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
    // Listed twice, the plug-in is loaded once: its modules run once.
    const QString config = Write("good.json", "{\"plugins\": [\"TestMissingPlugin\", \"TestRecordingPlugin\","
                                              " \"TestRecordingPlugin\"], \"options\": [\"--headless\"]}");
    QProcess p;
    Start(p, {"--config", config});
    QVERIFY(p.waitForStarted(10000));
    QString out;
    QDeadlineTimer deadline(30000);
    // Stops at the wanted line, at the deadline, or when the program has ended; without the last
    // condition a failed start would wait out the full 30 seconds. RecB updates after RecA, so its
    // line means both have run.
    while (!out.contains("[Rec] Update RecB") && !deadline.hasExpired() && p.state() == QProcess::Running)
    {
        // Waits in slices of 200 ms so the loop conditions are looked at again even when no output
        // arrives.
        p.waitForReadyRead(200);
        out += QString::fromUtf8(p.readAll());
    }
    QVERIFY2(out.contains("[Rec] Update RecB"), qPrintable(out));

    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(30000));
    // The shutdown lines arrive after the signal, so they are added to what the loop has
    // collected.
    out += QString::fromUtf8(p.readAll());
    // A process killed by the signal would report a crash exit; a normal one shows that SIGINT was
    // handled.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    // A plug-in that is not found is reported, but the others still load and the exit code stays
    // 0.
    QVERIFY2(out.contains("Error: Framework: plug-in \"TestMissingPlugin\" not found"), qPrintable(out));
    QCOMPARE(out.count(QRegularExpression("Warning: .*\"TestRecordingPlugin\" is listed twice; it is loaded once")), 1);
    // Picks out the recorded lines, so other log output may appear between them without disturbing
    // the order check.
    QStringList rec;
    for (const QString& l : out.split('\n'))
        if (l.startsWith("[Rec]"))
            rec << l;
    // Uninitialize, Unload and delete run in the reverse order of loading, RecB before RecA. Each
    // module has a single Update line however long the program ran before the signal.
    const QStringList expected = {
        "[Rec] Load RecA",         "[Rec] Load RecB",         "[Rec] Initialize RecA", "[Rec] Initialize RecB",
        "[Rec] Update RecA",       "[Rec] Update RecB",       "[Rec] Uninitialize RecB", "[Rec] Uninitialize RecA",
        "[Rec] Unload RecB",       "[Rec] Unload RecA",       "[Rec] delete RecB",     "[Rec] delete RecA",
    };
    QCOMPARE(rec, expected);
}

void TestHostStartup::badStart_data()
{
    QTest::addColumn<QStringList>("args");
    // In these rows 2 stands for a faulty command line, and 1 for valid options whose scene or
    // login then fails.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");  // the one error line starts with it
    QTest::addColumn<bool>("usage");     // the usage follows the error line

    const QString plugin = Write("plugin.json", "{\"plugins\": [\"TestRecordingPlugin\"]}");
    QTest::newRow("unknown option") << QStringList{"--headless", "--prot", "2345"} << 2
                                    << "Error: Unknown option \"--prot\"." << true;
    // The option exists only while its plug-in is loaded; the last row passes the same option with
    // the plug-in and gets past it.
    QTest::newRow("a plug-in's option without the plug-in")
        << QStringList{"--headless", "--recordingNote", "x"} << 2 << "Error: Unknown option \"--recordingNote\"." << true;
    // The whole text must be a number: reading just the leading digits would quietly give port 23.
    QTest::newRow("port not a number") << QStringList{"--headless", "--server", "--port", "23a5"} << 2
                                       << "Error: Option --port \"23a5\": not a port number (0 to 65535)." << true;
    QTest::newRow("port above 65535") << QStringList{"--headless", "--server", "--port", "70000"} << 2
                                      << "Error: Option --port \"70000\": not a port number" << true;

    // A server with a scene it cannot read never serves an empty world. A
    // path below a file cannot be read by root either.
    const QString notAScene = Write("not-a-scene.txml", "<scene><entity id=\"x\"/></scene>");
    const QString belowAFile = notAScene + "/scene.txml";
    // Ends with --file, so the rows append just the path. Port 0 lets the system pick a free port,
    // so a server that did start would not clash with another.
    const QStringList server{"--headless", "--server", "--port", "0", "--file"};
    QTest::newRow("scene below a file") << QStringList(server) + QStringList{belowAFile} << 1
                                        << "Error: DariziLogicModule: cannot read the scene file " + belowAFile << false;
    QTest::newRow("scene is a folder") << QStringList(server) + QStringList{dir_.path()} << 1
                                       << "Error: DariziLogicModule: cannot read the scene file " + dir_.path() << false;
    QTest::newRow("not a scene") << QStringList(server) + QStringList{notAScene} << 1
                                 << "Error: DariziLogicModule: Scene file " + notAScene << false;

    // Exits with 2 like the other option errors, but prints no usage.
    QTest::newRow("connect without address") << QStringList{"--headless", "--connect"} << 2
                                             << "Error: DariziLogicModule: --connect needs an address" << false;
    // A UDP port held by a socket that never answers: the login times out.
    static QUdpSocket silent;
    // Binding to port 0 takes a free port, which the row below reads back with localPort. The
    // socket is static to keep the port held while the rows run, and a repeated call must not bind
    // it again.
    if (silent.state() != QAbstractSocket::BoundState)
        QVERIFY(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // The expected text stops after "login failed: ", leaving the reason open. The option makes
    // the program give up well before Run's own limit of 30 seconds.
    QTest::newRow("login failed")
        << QStringList{"--headless", "--connect", "127.0.0.1:" + QString::number(silent.localPort()), "--loginTimeout", "300"}
        << 1 << "Error: DariziLogicModule: login failed: " << false;
    // The plug-in's option must consume its "x", so that the error names --bogus.
    QTest::newRow("plug-in option with the plug-in, then an unknown one")
        << QStringList{"--config", plugin, "--headless", "--recordingNote", "x", "--bogus"} << 2
        << "Error: Unknown option \"--bogus\"." << true;
}

void TestHostStartup::badStart()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(bool, usage);

    QString out;
    int code = 0;
    QVERIFY(Run(args, out, code));
    QVERIFY2(code == exitCode, qPrintable(QString::number(code) + "\n" + out));

    // Other log lines are allowed here, unlike in badStartupConfig; just the lines starting with
    // "Error: " are counted.
    const QStringList errors = out.split('\n').filter(QRegularExpression("^Error: "));
    QVERIFY2(errors.size() == 1, qPrintable(out));
    QVERIFY2(errors.first().startsWith(error), qPrintable(out));
    // Checked in both directions: a failed scene or login must not bury its error under the usage.
    QCOMPARE(out.contains("Usage: Darizi [options]"), usage);
    if (usage)
    {
        // The error line comes first; the usage names the host's options.
        QVERIFY2(out.startsWith(errors.first()), qPrintable(out));
        // Requires text after the option's name, so a bare entry without a description does not
        // pass.
        QVERIFY2(out.contains(QRegularExpression("\n  --port <n> +\\S")), qPrintable(out));
    }
    // Nothing started listening or joined a world before the error.
    QVERIFY2(!out.contains("Server started on"), qPrintable(out));
}

void TestHostStartup::helpListsHostAndPluginOptions()
{
    // The configuration is read before the help is printed, since the plug-in's own option has to
    // appear in it.
    const QString config = Write("help.json", "{\"plugins\": [\"TestRecordingPlugin\"]}");
    QString out;
    // Starts at a value other than 0, so success has to come from the program.
    int exitCode = -1;
    QVERIFY(Run({"--config", config, "--headless", "--help"}, out, exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY2(out.startsWith("Usage: Darizi [options]\n"), qPrintable(out));
    for (const char* option : {"--config <file>", "--headless", "--help", "--loglevel", "--server", "--port <n>",
                                  "--file", "--connect", "--login <url>", "--recordingNote <text>"})
        QVERIFY2(out.contains("\n  " + QString(option)), qPrintable(option + ("\n" + out)));
    // Every option line says what the option does.
    const QStringList lines = out.split('\n').filter(QRegularExpression("^  "));
    // Two or more blanks separate an option from its description; a single blank would look like
    // part of the option, as in "--port <n>".
    for (const QString& line : lines)
        QVERIFY2(line.contains(QRegularExpression("^  --\\S+.*\\s{2,}\\S")), qPrintable(line));
    // Help starts nothing.
    QVERIFY2(!out.contains("[Rec] Load"), qPrintable(out));
}

void TestHostStartup::throwingEntryEndsStartup()
{
    // The failing plug-in is listed first, so a start-up that carried on would show [Rec] lines
    // from the second one.
    const QString config = Write("throwing.json", "{\"plugins\": [\"TestThrowingPlugin\", \"TestRecordingPlugin\"],"
                                                  " \"options\": [\"--headless\"]}");
    QString out;
    int exitCode = 0;
    QVERIFY(Run({"--config", config}, out, exitCode));
    QCOMPARE(exitCode, 1);
    const QStringList errors = out.split('\n').filter(QRegularExpression("^Error: "));
    // The line is compared in full, so the reason after the colon must reach the user unchanged,
    // and no second error may follow.
    QCOMPARE(errors, QStringList{"Error: Framework: plug-in \"TestThrowingPlugin\" failed to start: "
                                 "the licence file is missing"});
    // The plug-ins after it are not loaded and no module starts.
    QVERIFY2(!out.contains("[Rec]"), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestHostStartup)
#include "test_startup.moc"
