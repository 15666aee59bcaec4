// Tool paths, folder removal and clearing, and the file dialog result object.
#include "Application.h"
#include "TestSupport.h"
#include "TravikFileSystem.h"

#include <QFile>
#include <QFileDialog>

#include <unistd.h>

namespace
{
    // Makes the folders above path first, so a test can name a nested file such as
    // root/sub/deep/c.bin in one call. An existing file is truncated, which lets the tests reset
    // its contents. QVERIFY returns from this helper only: after a failed open the test counts as
    // failed, but the calling method still goes on.
    void Write(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Gives empty bytes both for an empty file and for one that cannot be opened. The checks on
    // kept files therefore compare with non-empty contents, so that a lost file cannot pass as an
    // unchanged one.
    QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    /// A signaler that has gone through the dialog: the test's own dialog
    /// (never shown) reports the given result with the given selection.
    void Choose(TravikFileDialogSignaler* signaler, const QString& path, int result = 1)
    {
        // The signaler gets its result from a real dialog's finished signal, with 1 for accepted
        // and 0 for rejected. Qt's own dialog is forced so that the selection does not depend on a
        // platform dialog, and AnyFile permits names that do not exist yet, as a save needs.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::AnyFile);
        QObject::connect(&dialog, SIGNAL(finished(int)), signaler, SLOT(HandleFileDialogResult(int)));
        dialog.selectFile(path);
        // done is called by name through the meta-object, because QFileDialog declares it
        // protected. It emits finished before it returns, so the signaler has handled the result
        // while the dialog still exists.
        QMetaObject::invokeMethod(&dialog, "done", Q_ARG(int, result));
    }
}

// One object runs all the test methods, so tmp and the files in it last from the first method to
// the last. Methods that lock folders or need a clean tree make a temporary folder of their own
// instead.
class TestFileSystem : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void toolPaths()
    {
        // The installation directory is set for the whole program, so it is put back to empty at
        // the end of this method. Without the full-path flag a tool is just its bare name; with
        // it, the name is appended to this folder.
        Application::SetInstallationDirectory(tmp.path() + "/install");
        QCOMPARE(TravikFileSystem::InternalToolpath(TravikFileSystem::ZipTool, false), QString("7za"));
        QCOMPARE(TravikFileSystem::InternalToolpath(TravikFileSystem::CrunchTool, false), QString("crunch"));
        QCOMPARE(TravikFileSystem::InternalToolpath(TravikFileSystem::CrunchTool, true), tmp.path() + "/install/crunch");
        QCOMPARE(TravikFileSystem::InternalToolpath(TravikFileSystem::ZipTool, true), tmp.path() + "/install/7za");
        // A number that stands for neither tool gives an empty path, even when the full path is
        // asked for.
        QCOMPARE(TravikFileSystem::InternalToolpath(TravikFileSystem::InternalTool(2), true), QString());
        Application::SetInstallationDirectory(QString());
    }

    // Each case builds a tree under root, runs the operation on root and
    // checks the result, what is left and the warnings.
    void folders_data()
    {
        QTest::addColumn<QString>("tree");        // entries: "f:path" file, "d:path" folder, "l:path>target" link
        QTest::addColumn<bool>("remove");         // RemoveDirectory, else ClearDirectory
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("rootLeft");
        QTest::addColumn<QStringList>("left");    // paths under root that must still exist
        QTest::addColumn<QStringList>("warnings");

        // A folder that does not exist counts as success for both operations, without a warning,
        // and clearing does not create it.
        QTest::newRow("missing folder, remove") << "missing" << true << true << false << QStringList() << QStringList();
        QTest::newRow("missing folder, clear") << "missing" << false << true << false << QStringList() << QStringList();
        QTest::newRow("plain tree removed")
            << "f:a.txt;f:sub/b.txt;d:sub/empty;f:sub/deep/c.bin" << true << true << false << QStringList()
            << QStringList();
        QTest::newRow("plain tree cleared")
            << "f:a.txt;f:sub/b.txt;d:sub/empty" << false << true << true << QStringList() << QStringList();
        QTest::newRow("empty folder removed") << "" << true << true << false << QStringList() << QStringList();
        QTest::newRow("hidden file cleared")
            << "f:a.txt;f:.hidden" << false << true << true << QStringList() << QStringList();
        QTest::newRow("hidden entries removed")
            << "f:.hidden;f:a.txt;f:.cache/deep/.x" << true << true << false << QStringList() << QStringList();
        QTest::newRow("hidden folder cleared")
            << "f:.git/config;f:b;d:.empty" << false << true << true << QStringList() << QStringList();
        // Clearing removes the plain file "a" but leaves the link, so the result is false and one
        // warning names what stayed. The folder behind the link must keep its file, which
        // folders() checks for every row.
        QTest::newRow("link to a folder left, target untouched")
            << "l:link>outside;f:a" << false << false << true << QStringList{"link"}
            << QStringList{"still holds entries it did not remove: link"};
        // Removing fails in two steps here: the link stays behind, so the folder is not empty, and
        // then the folder itself cannot be removed. That gives two warnings, listed in the order
        // in which they are logged.
        QTest::newRow("link to a file left")
            << "l:filelink>outside/kept.txt" << true << false << true << QStringList{"filelink"}
            << QStringList{"still holds entries it did not remove: filelink", "Failed to remove directory root from"};
        // The operation refuses the link as a whole: the link remains and nothing in its target is
        // cleared.
        QTest::newRow("root itself a link is not followed")
            << "rootlink" << false << false << true << QStringList() << QStringList{"it is a symbolic link"};
    }
    void folders()
    {
        QFETCH(QString, tree);
        QFETCH(bool, remove);
        QFETCH(bool, result);
        QFETCH(bool, rootLeft);
        QFETCH(QStringList, left);
        QFETCH(QStringList, warnings);

        QTemporaryDir base;
        const QString outside = base.path() + "/outside";
        // This file lies beside root and is the target that the link rows could damage. Every row
        // reads it back at the end.
        Write(outside + "/kept.txt", "keep");
        QString root = base.path() + "/root";
        if (tree == "rootlink")
        {
            QVERIFY(QFile::link(outside, root));
        }
        else if (tree != "missing")
        {
            QVERIFY(QDir().mkpath(root));
            // The empty tree text has no parts after the split, so that row tests a root folder
            // without entries.
            for (const QString& entry : tree.split(';', Qt::SkipEmptyParts))
            {
                // For "l:link>outside" the kind is "l:" and the rest is "link>outside". The part
                // after ">" is the target under base and the part before it is the name under
                // root, so root/link points to base/outside.
                const QString kind = entry.left(2), rest = entry.mid(2);
                if (kind == "f:")
                    Write(root + "/" + rest);
                else if (kind == "d:")
                    QVERIFY(QDir().mkpath(root + "/" + rest));
                else if (kind == "l:")
                    QVERIFY(QFile::link(base.path() + "/" + rest.section('>', 1), root + "/" + rest.section('>', 0, 0)));
            }
        }

        // The capture starts after the tree is built, so it holds just the lines of the operation
        // under test.
        LogCapture log;
        const bool ok = remove ? TravikFileSystem::RemoveDirectory(root) : TravikFileSystem::ClearDirectory(root);
        QCOMPARE(ok, result);
        // exists() follows links and is false for a link whose target is gone. The isSymLink()
        // test makes such a link count as still there.
        QCOMPARE(QFileInfo::exists(root) || QFileInfo(root).isSymLink(), rootLeft);
        for (const QString& l : left)
            QVERIFY2(QFileInfo::exists(root + "/" + l) || QFileInfo(root + "/" + l).isSymLink(), qPrintable(l));
        // The root link row is left out because listing it would show the target's kept.txt, which
        // is meant to be there.
        if (rootLeft && tree != "rootlink")
        {
            // Hidden entries have to be asked for, or a forgotten ".hidden" would go unnoticed.
            // The System flag adds broken links and other special entries.
            const QStringList all = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString& e : all)
                QVERIFY2(left.join(';').contains(e), qPrintable("unexpectedly left: " + e));
        }
        // What lies outside the folder is never touched.
        QCOMPARE(Read(outside + "/kept.txt"), QByteArray("keep"));
        // The number of lines has to match as well as their texts and order, so an additional log
        // line of any kind fails the row.
        QCOMPARE(log.lines.size(), warnings.size());
        for (int i = 0; i < warnings.size(); ++i)
        {
            QVERIFY2(log.lines[i].startsWith("Warning: [TravikFileSystem]: "), qPrintable(log.lines[i]));
            QVERIFY2(log.lines[i].contains(warnings[i]), qPrintable(log.lines[i]));
        }
    }

    void emptyPathAndRootRefused()
    {
        // The current folder (what an empty path names) keeps its files.
        QTemporaryDir cwd;
        // An empty path resolves to the current folder in Qt. The test moves into a folder with
        // one file, so that a wrongly accepted empty path would show as a lost file.
        Write(cwd.path() + "/keep.txt", "keep");
        const QString saved = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        LogCapture log;
        // The refusal has to come before the first removal, since these paths name real folders.
        // Empty, blank-only and root paths are each covered, and the four calls must give exactly
        // four refusal lines.
        QVERIFY(!TravikFileSystem::ClearDirectory(QString()));
        QVERIFY(!TravikFileSystem::RemoveDirectory(QString("  ")));
        QVERIFY(!TravikFileSystem::ClearDirectory(QString("/")));
        QVERIFY(!TravikFileSystem::RemoveDirectory(QDir::root()));
        // The old current folder is restored before cwd is destroyed, so that the program does not
        // stay in a deleted folder.
        QDir::setCurrent(saved);
        QCOMPARE(Read(cwd.path() + "/keep.txt"), QByteArray("keep"));
        QCOMPARE(log.Count("Warning: [TravikFileSystem]: Refusing to "), 4);
    }

    void unremovableFileReported()
    {
        // Files of the kernel's own folders cannot be removed by anyone, root included.
        {
            const QString kernel = "/proc/sys/kernel/random";
            QVERIFY(QFileInfo(kernel + "/uuid").isFile());
            // This capture is confined to its block. A capture that ends clears the log sink, so
            // the one further down must not start until this one is gone.
            LogCapture log;
            QVERIFY(!TravikFileSystem::ClearDirectory(kernel));
            QVERIFY(log.Contains("Failed to remove file " + kernel + "/uuid"));
            QVERIFY(QFileInfo(kernel + "/uuid").isFile());
        }
        // Permissions bind everyone but root.
        if (::geteuid() == 0)
            return;
        QTemporaryDir base;
        const QString root = base.path() + "/root";
        Write(root + "/locked/f.txt");
        // On Unix, removing a file needs write permission on its folder, not on the file. Read and
        // execute alone let the operation list f.txt but not delete it.
        QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        LogCapture log;
        QVERIFY(!TravikFileSystem::ClearDirectory(root));
        QVERIFY(log.Contains("Failed to remove file " + root + "/locked/f.txt"));
        // Write permission comes back so that the temporary folder can delete its contents when it
        // goes out of scope.
        QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void dialogsNeedTheNotificationsService()
    {
        // With a null pointer in place of the framework, SelectFile must return false and log an
        // error, and no dialog may be reported as visible.
        TravikFileSystem fs(nullptr);
        LogCapture log;
        QVERIFY(!fs.SelectFile("Script", "*.txt", "Open", tmp.path()));
        QVERIFY(!fs.IsFileDialogVisible());
        QVERIFY(log.Contains("Error: [TravikFileSystem]: "));
    }

    void signalerChoice()
    {
        TravikFileDialogSignaler signaler(TravikFileSystem::SaveFileDialog);
        QSignalSpy selected(&signaler, SIGNAL(Selected(const QString&, TravikFileDialogSignaler*)));
        QSignalSpy canceled(&signaler, SIGNAL(Canceled()));
        // The rejected dialog has a file selected too, so this shows that the result decides, not
        // the selection. The same signaler then accepts a second result.
        Choose(&signaler, tmp.path() + "/x.txt", 0);
        QCOMPARE(canceled.count(), 1);
        QCOMPARE(selected.count(), 0);
        Choose(&signaler, tmp.path() + "/chosen.txt");
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), tmp.path() + "/chosen.txt");
        QCOMPARE(signaler.LastFolder(), tmp.path());
        // A result from something that is not a file dialog is ignored.
        QMetaObject::invokeMethod(&signaler, "HandleFileDialogResult", Q_ARG(int, 1));
        QCOMPARE(selected.count(), 1);
    }

    void signalerReadsAndWrites()
    {
        const QString path = tmp.path() + "/data.txt";
        Write(path, "hello world");

        LogCapture log;
        TravikFileDialogSignaler open(TravikFileSystem::OpenFileDialog);
        Choose(&open, path);
        QCOMPARE(open.ReadSelectedFile(), QByteArray());  // not allowed yet
        QVERIFY(log.Contains("Error: [TravikFileDialogSignaler]: ReadSelectedFile cannot open file, user authorization was not given."));
        QSignalSpy authorized(&open, SIGNAL(OperationAuthorized(bool)));
        QMetaObject::invokeMethod(&open, "AllowOperation");
        QCOMPARE(authorized.count(), 1);
        QCOMPARE(authorized.at(0).at(0).toBool(), true);
        QCOMPARE(open.ReadSelectedFile(), QByteArray("hello world"));
        // Authorization does not widen what a signaler can do: one made for opening still refuses
        // both kinds of write. Each refusal is logged once under its own method name.
        QVERIFY(!open.WriteStringToSelectedFile("no"));
        QVERIFY(!open.WriteBytesToSelectedFile("no"));
        QCOMPARE(log.Count("Error: [TravikFileDialogSignaler]: WriteBytesToSelectedFile cannot write file"), 1);
        QCOMPARE(log.Count("Error: [TravikFileDialogSignaler]: WriteStringToSelectedFile"), 1);

        TravikFileDialogSignaler denied(TravikFileSystem::OpenFileDialog);
        Choose(&denied, path);
        QMetaObject::invokeMethod(&denied, "DenyOperation");
        QVERIFY(!denied.IsAuthorized());
        QCOMPARE(denied.ReadSelectedFile(), QByteArray());

        TravikFileDialogSignaler folder(TravikFileSystem::DirectoryDialog);
        // Permission is given here, so the empty read can only come from the kind of dialog. The
        // log line checked below tells this reason apart from missing authorization.
        QMetaObject::invokeMethod(&folder, "AllowOperation");
        Choose(&folder, tmp.path());
        QCOMPARE(folder.ReadSelectedFile(), QByteArray());
        QVERIFY(log.Contains("ReadSelectedFile cannot read file from a directory selection operation."));

        TravikFileDialogSignaler save(TravikFileSystem::SaveFileDialog);
        // Writing needs a chosen file but, unlike reading, no AllowOperation: the writes below
        // succeed before it is called.
        QVERIFY(!save.WriteBytesToSelectedFile("abc"));  // nothing chosen
        Choose(&save, path);
        // Empty data is refused rather than written, so the old contents survive.
        QVERIFY(!save.WriteBytesToSelectedFile(QByteArray()));
        QCOMPARE(Read(path), QByteArray("hello world"));
        // A write replaces the whole file: the 11 bytes of "hello world" become the 3 bytes "abc",
        // with no old tail left.
        QVERIFY(save.WriteBytesToSelectedFile("abc"));
        QCOMPARE(Read(path), QByteArray("abc"));
        // Text is stored as UTF-8, so this single character becomes the two bytes C3 A4.
        QVERIFY(save.WriteStringToSelectedFile(QString::fromUtf8("\xC3\xA4")));
        QCOMPARE(Read(path), QByteArray("\xC3\xA4"));
        QMetaObject::invokeMethod(&save, "AllowOperation");
        QCOMPARE(save.ReadSelectedFile(), QByteArray("\xC3\xA4"));
    }

    void failedWriteKeepsTheFile()
    {
        // A path below a file cannot be written by anyone, root included.
        {
            QTemporaryDir base;
            const QString file = base.path() + "/keep.txt";
            Write(file, "original");
            TravikFileDialogSignaler save(TravikFileSystem::SaveFileDialog);
            // keep.txt is a file, so the system cannot treat it as a folder and the write fails
            // whatever the user's rights are.
            Choose(&save, file + "/inner.txt");
            QVERIFY(!save.WriteBytesToSelectedFile("new"));
            QVERIFY(!save.WriteStringToSelectedFile("new"));
            QCOMPARE(Read(file), QByteArray("original"));
        }
        // Permissions bind everyone but root.
        if (::geteuid() == 0)
            return;
        QTemporaryDir base;
        const QString path = base.path() + "/keep.txt";
        Write(path, "original");
        TravikFileDialogSignaler save(TravikFileSystem::SaveFileDialog);
        Choose(&save, path);
        // Both the folder and the file lose write permission. The first blocks creating or
        // renaming a file beside keep.txt, the second blocks opening it for writing, so the write
        // fails by either route.
        QFile::setPermissions(base.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(path, QFileDevice::ReadOwner);
        LogCapture log;
        QVERIFY(!save.WriteBytesToSelectedFile("new"));
        // The folder is unlocked before the comparison, so that cleanup works even if that check
        // ends the method.
        QFile::setPermissions(base.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(Read(path), QByteArray("original"));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestFileSystem>(argc, argv);
}

#include "test_filesystem.moc"
