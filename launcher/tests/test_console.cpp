// The real TravikConsole, copied away from the build folder, loads the
// client: its start-up configuration names the client's plug-ins and the
// program finds the host from its own folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestConsole : public QObject
{
    Q_OBJECT
private slots:
    void copiedConsoleLoadsTheClient()
    {
        const QString bin = qEnvironmentVariable("TRAVIK_BIN_DIR");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The program and its configuration are copies; what they need
        // lies beside them, where the build put it.
        const QString app = dir.filePath("app");
        QVERIFY(QDir().mkpath(app));
        for (const char* file : {"TravikConsole", "travik.json", "libDariziCore.so"})
            QVERIFY2(QFile::copy(bin + "/" + file, app + "/" + file), file);
        for (const char* entry : {"libOgreRenderingModule.so", "libSceneStructureModule.so", "libECEditorModule.so",
                                  "libAvatarModule.so",
                                  "plugins", "data"})
            if (QFileInfo::exists(bin + "/" + entry))
                QVERIFY2(QFile::link(bin + "/" + entry, app + "/" + entry), entry);

        QFile script(dir.filePath("check.js"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("print('[check] client plug-in: ' + (typeof travik) + ', http: ' + (typeof http));\n"
                     "framework.Exit();\n");
        script.close();

        QProcess console;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DARIZI_USER_DATA_DIR", dir.filePath("userdata"));
        env.insert("DARIZI_AUDIO_BACKEND", "recording");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DARIZI_PLUGIN_DIR");
        env.remove("DARIZI_INSTALL_DIR");
        env.remove("LD_LIBRARY_PATH");
        console.setProcessEnvironment(env);
        console.setProcessChannelMode(QProcess::MergedChannels);
        // Started through a relative path from another folder.
        console.setWorkingDirectory(dir.path());
        console.start(QDir(dir.path()).relativeFilePath(app + "/TravikConsole").prepend("./"),
                      {"--run", script.fileName()});
        QVERIFY(console.waitForFinished(60000));
        const QString out = QString::fromUtf8(console.readAll());
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QVERIFY2(console.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains("[check] client plug-in: object, http: object"), qPrintable(out));
        QVERIFY2(!out.contains("plug-in \""), qPrintable(out)); // no plug-in missing or failing

        // The options list shows the common and the client plug-in loaded;
        // the host library is the copy beside the program, not the build's.
        env.insert("LD_DEBUG", "libs");
        console.setProcessEnvironment(env);
        console.setProcessChannelMode(QProcess::SeparateChannels);
        console.start(app + "/TravikConsole", {"--help"});
        QVERIFY(console.waitForFinished(60000));
        const QString help = QString::fromUtf8(console.readAllStandardOutput());
        const QString loader = QString::fromUtf8(console.readAllStandardError());
        QCOMPARE(console.exitCode(), 0);
        QVERIFY2(help.contains("\n  --orvaniteLoadSpaces <url>") && help.contains("\n  --travik-no-update"), qPrintable(help));
        QVERIFY2(loader.contains("calling init: " + app + "/libDariziCore.so"),
                 qPrintable(loader.split('\n').filter("libDariziCore").join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestConsole)
#include "test_console.moc"
