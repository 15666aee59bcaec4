// The zip worker with Debian's real 7za, with a missing or broken tool, and
// its command line.
#include "Application.h"
#include "TestSupport.h"
#include "TravikZipWorker.h"
#include "ZipListing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <memory>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace
{
    // Creates missing parent folders and replaces a file that exists. The file is closed on
    // return, so a tool started afterwards sees all bytes. QVERIFY contains a plain return, which
    // is why this helper returns void.
    void Write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    /// An installation folder whose "7za" is a shell script with the given body.
    void InstallScript(const QString& installDir, const QByteArray& body)
    {
        const QString tool = installDir + "/7za";
        // Opening a link for writing would change the file it points to. Removing the entry first
        // makes sure that a new file is written.
        QFile::remove(tool);
        Write(tool, "#!/bin/sh\n" + body + "\n");
        // Write sets no execute permission, so it has to be added before the worker can start the
        // script.
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The defaults are the opposite of what the tests look for: flag starts as true, so a failure
    // test passes only if the signal really delivered false.
    struct Outcome
    {
        bool arrived = false;
        bool flag = true;
        bool completedWhenSignalled = false;
    };

    /// Starts the worker as its users do (high priority, queued completion)
    /// and waits for the completion signal.
    Outcome Run(TravikZipWorker& worker, int timeoutMs = 60000)
    {
        Outcome outcome;
        // Lives in the test's thread, so the queued slot runs there. It is declared after outcome
        // and destroyed before it, so a late signal cannot write to an outcome that is gone.
        QObject receiver;
        QObject::connect(&worker, &TravikZipWorker::AsynchPackageCompleted, &receiver,
                         [&](bool ok) {
                             outcome.arrived = true;
                             outcome.flag = ok;
                             // Read inside the slot, because users may ask the worker for its
                             // state at that moment; the flag has to be set before the signal is
                             // sent.
                             outcome.completedWhenSignalled = worker.Completed();
                         },
                         Qt::QueuedConnection);
        worker.start(QThread::HighPriority);
        // qWaitFor processes events while it waits; without that the queued slot would not run.
        if (!QTest::qWaitFor([&]() { return outcome.arrived; }, timeoutMs))
            qWarning("the zip worker did not report its end");
        // The signal can arrive before run() has returned, so the thread gets up to 10 seconds to
        // end before the caller looks at the worker.
        worker.wait(10000);
        return outcome;
    }

}

// All tests share one temporary folder, the input folder in it and the static installation
// directory that tells the worker where to find 7za. A test sets that directory before starting a
// worker, runs it and then compares signal, log and files. Names in the temporary folder have to
// differ between tests and rows, because the folder lives as long as the test object.
class TestZipWorker : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Installation folder whose 7za is a link to the system's tool, for the tests that really
    // pack.
    QString realInstall;
    // The folder to pack, filled once and read by many tests, so none of them may change it.
    QString input;

private slots:
    void initTestCase()
    {
        // If this fails, Qt runs none of the tests, so a machine without the tool gives one clear
        // failure.
        QVERIFY(QFileInfo("/usr/bin/7za").isExecutable());
        realInstall = tmp.path() + "/install";
        QVERIFY(QDir().mkpath(realInstall));
        QVERIFY(QFile::link("/usr/bin/7za", realInstall + "/7za"));

        input = tmp.path() + "/fixture folder";
        // The folder covers cases that are easily lost in packing: a space in the path, a hidden
        // file, a subfolder, a non-ASCII name and an empty folder.
        Write(input + "/a.txt", "alpha");
        Write(input + "/.hidden", "h");
        Write(input + "/sub/b.txt", QByteArray(100000, 'b'));
        Write(input + QString::fromUtf8("/\xC3\xA4.txt"), "umlaut");
        QVERIFY(QDir().mkpath(input + "/sub/empty"));
    }

    void cleanup()
    {
        // Runs after each test and each data row. The directory is static, so without the reset a
        // script folder of one test would still be set in the next.
        Application::SetInstallationDirectory(QString());
    }

    void arguments_data()
    {
        QTest::addColumn<int>("compression");
        QTest::addColumn<QString>("level");
        QTest::newRow("store") << 0 << "-mx0";
        QTest::newRow("fastest") << 1 << "-mx1";
        QTest::newRow("fast") << 2 << "-mx3";
        QTest::newRow("normal") << 3 << "-mx5";
        QTest::newRow("maximum") << 4 << "-mx7";
        QTest::newRow("ultra") << 5 << "-mx9";
        // Values outside 0 to 5 fall back to the level of normal, -mx5, instead of reaching the
        // tool as a number of their own.
        QTest::newRow("six") << 6 << "-mx5";
        QTest::newRow("minus one") << -1 << "-mx5";
    }
    void arguments()
    {
        QFETCH(int, compression);
        QFETCH(QString, level);
        const QStringList args = TravikZipWorker::ToolArguments(
            "/out/x.zip", QDir("/data/in"), TravikZipWorker::Compression(compression));
        // Compares the whole list, so order counts too: command, type, archive, input, then
        // switches. -y answers the tool's questions with yes, as nobody is there to type, and -r
        // takes in subfolders.
        QCOMPARE(args, (QStringList{"a", "-tzip", "/out/x.zip", "/data/in/*", level, "-mmt", "-y", "-r"}));
    }

    void pathsCannotBecomeSwitches()
    {
        // A relative destination that looks like a switch or a list file
        // still reaches the tool as an absolute path.
        const QStringList args =
            TravikZipWorker::ToolArguments("-sdel.zip", QDir("@list"), TravikZipWorker::CompressionNormal);
        // With /w as current folder, the argument becomes "/w/-sdel.zip". Its first character is
        // then a slash and not the '-' or '@' that 7za gives a special meaning.
        QCOMPARE(args[2], QDir::currentPath() + "/-sdel.zip");
        QCOMPARE(args[3], QDir::currentPath() + "/@list/*");
        TravikZipWorker worker("/tmp/out/a.zip", QDir("/tmp/in"), TravikZipWorker::CompressionFast);
        QCOMPARE(worker.DestinationFileName(), QString("a.zip"));
        QCOMPARE(worker.DestinationFilePath(), QString("/tmp/out/a.zip"));
        QCOMPARE(worker.InputDirectory(), QDir("/tmp/in"));
        // A worker that has not been started is neither completed nor succeeded, so Succeeded()
        // alone does not tell "failed" from "not yet run".
        QVERIFY(!worker.Completed() && !worker.Succeeded());
    }

    void packsFixtureFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("lower-case ending") << "fixture.zip";
        // The check for the .zip ending has to ignore case, and the name has to stay as given.
        QTest::newRow("upper-case ending") << "FIXTURE.ZIP";
    }
    void packsFixtureFolder()
    {
        QFETCH(QString, name);
        Application::SetInstallationDirectory(realInstall);
        const QString destination = tmp.path() + "/out dir/" + name;
        // The command "a" adds to an archive that exists, and this file is not one, so packing can
        // succeed only if the worker removes it first. Write also creates the folder "out dir".
        Write(destination, "not an archive: removed before packing");
        TravikZipWorker worker(destination, QDir(input), TravikZipWorker::CompressionMaximum);
        LogCapture log;
        const Outcome outcome = Run(worker);
        QVERIFY(outcome.arrived);
        QVERIFY(outcome.flag);
        QVERIFY(outcome.completedWhenSignalled);
        QVERIFY(worker.Succeeded());
        QVERIFY(log.lines.isEmpty());
        QCOMPARE(ZipArchiveEntries(destination),
                 (QStringList{".hidden", "a.txt", "sub", "sub/b.txt", "sub/empty", QString::fromUtf8("\xC3\xA4.txt")}));
        // The packed folder is left to its user.
        QVERIFY(QFileInfo::exists(input + "/sub/b.txt"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("tool");        // "missing", "plain" (not executable) or a script body
        QTest::addColumn<QString>("destination"); // relative to the temporary folder
        QTest::addColumn<QString>("inputDir");    // relative to the temporary folder
        QTest::addColumn<QString>("error");
        // Whether the script was started at all; false means that the worker has to give up before
        // running the tool.
        QTest::addColumn<bool>("toolRan");

        QTest::newRow("missing tool") << "missing" << "m.zip" << "fixture folder"
                                      << "Zip tool is missing or not executable: " << false;
        QTest::newRow("tool not executable") << "plain" << "p.zip" << "fixture folder"
                                             << "Zip tool is missing or not executable: " << false;
        // What the tool writes to its error output has to appear in the logged line after the exit
        // code.
        QTest::newRow("tool fails") << "echo broken >&2; exit 2" << "f.zip" << "fixture folder"
                                    << "failed (exit code 2): broken" << true;
        // Exit code 0 alone is not success: the archive also has to exist.
        QTest::newRow("tool makes no archive") << "exit 0" << "n.zip" << "fixture folder"
                                               << "failed (exit code 0)" << true;
        // $$ is the shell's own process id, so the script kills itself and ends by a signal
        // instead of an exit code.
        QTest::newRow("tool killed") << "kill -9 $$" << "k.zip" << "fixture folder"
                                     << "failed (the tool crashed)" << true;
        // From here on a working script is installed, so the reason for the failure can only be
        // the path and not the tool.
        QTest::newRow("no zip ending") << "exit 0" << "out.tar" << "fixture folder"
                                       << "Destination file does not end with .zip, aborting." << false;
        QTest::newRow("missing input") << "exit 0" << "i.zip" << "no such folder"
                                       << "Input directory does not exist: " << false;
        QTest::newRow("wildcard in input") << "exit 0" << "w.zip" << "fixture*"
                                           << "Paths holding '*' or '?' cannot be packed, aborting." << false;
    }
    void failures()
    {
        QFETCH(QString, tool);
        QFETCH(QString, destination);
        QFETCH(QString, inputDir);
        QFETCH(QString, error);
        QFETCH(bool, toolRan);

        QTemporaryDir install;
        // One marker per row, for example "ran-tool-fails". The folder is shared by the rows, so a
        // common name would make a later row see an earlier row's marker.
        const QString marker = tmp.path() + "/ran-" + QString(QTest::currentDataTag()).replace(' ', '-');
        // "plain" writes the same kind of script but without execute permission, which is all that
        // separates this row from a working tool.
        if (tool == "plain")
            Write(install.path() + "/7za", "#!/bin/sh\nexit 0\n");
        else if (tool != "missing")
            InstallScript(install.path(), "touch '" + marker.toUtf8() + "'\n" + tool.toUtf8());
        // The folder has to exist, otherwise the row would fail for a missing input and not for
        // the wildcard.
        if (inputDir == "fixture*")
            QVERIFY(QDir().mkpath(tmp.path() + "/fixture*"));
        Application::SetInstallationDirectory(install.path());

        const QString destinationPath = tmp.path() + "/" + destination;
        TravikZipWorker worker(destinationPath, QDir(tmp.path() + "/" + inputDir), TravikZipWorker::CompressionNormal);
        LogCapture log;
        const Outcome outcome = Run(worker);
        QVERIFY(outcome.arrived);
        QVERIFY(!outcome.flag);
        QVERIFY(outcome.completedWhenSignalled);
        QVERIFY(worker.Completed());
        QVERIFY(!worker.Succeeded());
        // Each failure is logged exactly once, so one cause must not bring a second message after
        // it.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith("Error: [HalvoZipWorker]: "), qPrintable(log.lines.first()));
        QVERIFY2(log.lines.first().contains(error), qPrintable(log.lines.first()));
        // The script touches the marker before its own body, so the marker exists even when the
        // body fails or kills the shell.
        QCOMPARE(QFileInfo::exists(marker), toolRan);
        QVERIFY(!QFileInfo::exists(destinationPath));
        QVERIFY(QFileInfo::exists(input + "/a.txt"));
    }

    void hangingToolIsKilledAtTheLimit()
    {
        // A tool that never ends is killed at the worker's limit; the job
        // fails and the partial archive it left goes.
        QTemporaryDir install;
        const QString pidFile = tmp.path() + "/hanging.pid";
        const QString destination = tmp.path() + "/hanging.zip";
        // exec replaces the shell by sleep under the same process id, so the number in the file is
        // that of the process to be killed. Without exec, sleep would be a child that outlives the
        // killed shell.
        InstallScript(install.path(), "echo partial > '" + destination.toUtf8() + "'; echo $$ > '" +
                                          pidFile.toUtf8() + "'; exec sleep 300");
        Application::SetInstallationDirectory(install.path());
        TravikZipWorker worker(destination, QDir(input), TravikZipWorker::CompressionNormal);
        QCOMPARE(worker.TimeLimit(), TravikZipWorker::DefaultTimeLimitMs);
        // 600000 ms are 10 minutes; the test fixes the default so that it is not changed
        // unnoticed.
        QCOMPARE(TravikZipWorker::DefaultTimeLimitMs, 600000);
        // Set before the start so that the run uses it. 300 ms appear in the log as 0.3 seconds.
        worker.SetTimeLimit(300);
        LogCapture log;
        const Outcome outcome = Run(worker);
        QVERIFY(outcome.arrived);
        QVERIFY(!outcome.flag);
        QVERIFY(worker.Completed() && !worker.Succeeded());
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().contains("failed (the tool did not end within 0.3 seconds and was stopped)"),
                 qPrintable(log.lines.first()));
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(f.readAll().trimmed().toLong());
        QVERIFY(pid > 0);
        // Signal 0 sends nothing and only asks whether the process exists; ESRCH means that it is
        // gone. The check is repeated because the process may take a moment to disappear.
        QVERIFY(QTest::qWaitFor([pid]() { return ::kill(pid, 0) == -1 && errno == ESRCH; }, 10000));
        QVERIFY(!QFileInfo::exists(destination));
    }

    void deletingWaitsForTheThread()
    {
        QTemporaryDir install;
        const QString pidFile = tmp.path() + "/sleeper.pid";
        InstallScript(install.path(), "echo $$ > '" + pidFile.toUtf8() + "'; exec sleep 30");
        Application::SetInstallationDirectory(install.path());

        bool signalled = false;
        QObject receiver;
        QElapsedTimer timer;
        {
            std::unique_ptr<TravikZipWorker> worker(
                new TravikZipWorker(tmp.path() + "/slow.zip", QDir(input), TravikZipWorker::CompressionNormal));
            QObject::connect(worker.get(), &TravikZipWorker::AsynchPackageCompleted, &receiver,
                             [&](bool) { signalled = true; }, Qt::QueuedConnection);
            worker->start(QThread::HighPriority);
            // Waits until the script has written its id, so the deletion below meets a running
            // tool and not a thread that is still starting.
            QVERIFY(QTest::qWaitFor([&]() { return QFileInfo(pidFile).size() > 0; }, 10000));
            // Last statement of the block: the worker is deleted at the closing brace, so the
            // timer measures little more than its destructor.
            timer.start();
        }
        // The destructor stopped the tool and waited for the thread.
        QVERIFY(timer.elapsed() < 10000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(f.readAll().trimmed().toLong());
        QVERIFY(pid > 0);
        // Checked once and without waiting: the process has to be gone when the destructor
        // returns, not some time later.
        QVERIFY(::kill(pid, 0) == -1 && errno == ESRCH);
        // Runs the event loop for a moment, so a completion signal queued during the deletion
        // would be delivered and noticed.
        QTest::qWait(50);
        QVERIFY(!signalled);
    }

    void deletingRightAfterTheSignal()
    {
        // Users delete the worker in the slot that receives the signal, while
        // its thread may still be returning from run().
        Application::SetInstallationDirectory(realInstall);
        TravikZipWorker* worker =
            new TravikZipWorker(tmp.path() + "/quick.zip", QDir(input), TravikZipWorker::CompressionStore);
        bool done = false;
        QObject receiver;
        // The queued connection makes the slot run in the test's thread. In a direct one the
        // worker would be deleted from its own thread, which cannot wait for itself to end.
        QObject::connect(worker, &TravikZipWorker::AsynchPackageCompleted, &receiver,
                         [&](bool ok) {
                             QVERIFY(ok);
                             delete worker;
                             // Set only after delete has returned, so the wait below also covers a
                             // destructor that hangs.
                             done = true;
                         },
                         Qt::QueuedConnection);
        worker->start(QThread::HighPriority);
        QVERIFY(QTest::qWaitFor([&]() { return done; }, 60000));
        // The finished archive has to survive the deletion of its worker; only failed jobs lose
        // their file.
        QVERIFY(!ZipArchiveEntries(tmp.path() + "/quick.zip").isEmpty());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestZipWorker>(argc, argv);
}

#include "test_zipworker.moc"
