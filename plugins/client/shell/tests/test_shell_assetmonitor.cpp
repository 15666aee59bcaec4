// The asset monitor: the taskbar's progress display and its wind-down, the
// loader's completion, and "Clear Asset Cache" on real cache folders.
#include "AssetAPI.h"
#include "AssetCache.h"
#include "FrameAPI.h"
#include "ShellTestSupport.h"
#include "TravikAssetMonitor.h"
#include "TravikNotifications.h"
#include "TravikTaskbar.h"

#include <QMessageBox>
#include <QSignalSpy>

#include <unistd.h>

// Runs a TravikAssetMonitor against hooks that read and write this object's own members instead of
// a live download list, loader and lobby. A test sets the pending types, then calls Frame() with a
// transfer count, and the monitor reacts within that call, so the taskbar message, the loader
// values and the lobby counter can be compared straight after it. Only the clearing at the end of
// a wind-down runs on a timer and has to be waited for. The cache test instead puts real files on
// disk and reads the totals from the message box.
class TestAssetMonitor : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellTestFramework> shell;
    // Read through the transferCount hook, so a new value has an effect only once a frame update
    // makes the monitor look.
    uint count = 0;
    QStringList types;
    // Each value handed to the loader, in order, so an unwanted extra report shows up as an extra
    // element.
    QList<double> completions;
    int lobbyHides = 0;
    // Stays true even after hideLobby ran, so a second request to hide would still be made and
    // counted.
    bool lobbyShown = true;
    // Lives as long as the test object, so files left by one data row are still there for the
    // next; clearAssetCache() empties it itself.
    QTemporaryDir replies;

    // The hooks capture this object and not copies, so a test can change count and types after the
    // monitor was made. The framework from init() must exist by then.
    std::unique_ptr<TravikAssetMonitor> Monitor(TravikNotifications* notifications = nullptr)
    {
        TravikAssetMonitor::Hooks h;
        h.transferCount = [this]() { return count; };
        h.pendingTypes = [this]() { return types; };
        h.loaderActive = []() { return true; };
        h.setLoaderCompletion = [this](double p) { completions << p; };
        h.lobbyVisible = [this]() { return lobbyShown; };
        h.hideLobby = [this]() { ++lobbyHides; };
        h.replyCacheDirectory = [this]() { return replies.path(); };
        h.notifications = notifications;
        std::unique_ptr<TravikAssetMonitor> m(new TravikAssetMonitor(shell->fw.get(), h));
        // A short delay keeps the tests quick; windDown() relies on it by waiting 150 ms, three
        // times as long, to see that no second clearing follows.
        m->SetClearDelay(50);
        return m;
    }
    // Stores the count first and then emits the frame update by hand; the other way round the
    // monitor would read the previous frame's count.
    void Frame(uint c)
    {
        count = c;
        shell->fw->Frame()->Updated(0.f);
    }

private slots:
    void init()
    {
        shell.reset(new ShellTestFramework());
        completions.clear();
        types.clear();
        lobbyHides = 0;
        count = 0;
    }
    // Releases the framework after each test; reset() in init() builds the new one before dropping
    // the old, so without this two would exist for a moment.
    void cleanup() { shell.reset(); }

    // Both rows leave three transfers, matching Frame(3) in the test; what differs is whether all
    // of them are of the type Binary.
    void windDown_data()
    {
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("shown");
        QTest::newRow("three Binary left: finished") << QStringList{"Binary", "Binary", "Binary"} << "1";
        QTest::newRow("a mesh among them: the count") << QStringList{"Binary", "OgreMesh", "Binary"} << "3";
    }
    void windDown()
    {
        QFETCH(QStringList, left);
        QFETCH(QString, shown);
        TravikTaskbar taskbar(shell->fw.get(), nullptr);
        auto monitor = Monitor();
        monitor->StartMonitoringForTaskbar(&taskbar);
        // Nothing loading yet: finished on the taskbar, but the lobby's
        // loading view stays until the world's downloads have run.
        QCOMPARE(taskbar.Message(), QString("1"));
        QCOMPARE(lobbyHides, 0);
        types = QStringList{"OgreMesh"};
        Frame(8);
        QCOMPARE(taskbar.Message(), QString("8"));
        QVERIFY(taskbar.IsLoadAnimationRunning());
        // The types must be in place before the frame: the same count of 3 shows as "1" or as "3"
        // depending on them alone.
        types = left;
        Frame(3);
        QCOMPARE(taskbar.Message(), shown);
        QCOMPARE(lobbyHides, shown == "1" ? 1 : 0);
        if (shown == "1")
        {
            QTRY_COMPARE(taskbar.Message(), QString());
            QVERIFY(!taskbar.IsLoadAnimationRunning());
            // Once: a later message of another feature stays.
            taskbar.SetMessage("other feature", 0);
            QTest::qWait(150);
            QCOMPARE(taskbar.Message(), QString("other feature"));
        }
    }

    // Goes through 0, 6 and 0 transfers: a rise to 6 ends the wind-down begun at the start, and
    // the fall to 0 begins a new one. Stopping in the middle of it must empty the message at once,
    // without waiting for the clear delay.
    void riseDuringWindDownAndStop()
    {
        TravikTaskbar taskbar(shell->fw.get(), nullptr);
        auto monitor = Monitor();
        monitor->StartMonitoringForTaskbar(&taskbar);
        QVERIFY(monitor->IsWindingDown());
        types = QStringList{"OgreMesh"};
        Frame(6);
        QVERIFY(!monitor->IsWindingDown());
        QCOMPARE(taskbar.Message(), QString("6"));
        types.clear();
        Frame(0);
        QVERIFY(monitor->IsWindingDown());
        monitor->StopMonitoringForTaskbar();
        QVERIFY(!monitor->IsWindingDown());
        QCOMPARE(taskbar.Message(), QString());
        QCOMPARE(lobbyHides, 1);
        // A new taskbar (the next world) waits for its own downloads again.
        TravikTaskbar next(shell->fw.get(), nullptr);
        monitor->StartMonitoringForTaskbar(&next);
        QCOMPARE(lobbyHides, 1);
        monitor->StopMonitoringForTaskbar();
        // Detached: counts, signals and the loader go on.
        QSignalSpy remaining(monitor.get(), &TravikAssetMonitor::AssetTransfersRemainingChanged);
        Frame(2);
        QCOMPARE(remaining.size(), 1);
        QCOMPARE(taskbar.Message(), QString());
    }

    void loaderCompletion()
    {
        auto monitor = Monitor();
        QSignalSpy done(monitor.get(), &TravikAssetMonitor::TransfersCompleted);
        Frame(10);
        Frame(10);  // no change, nothing
        Frame(7);
        Frame(0);
        // With a peak of 10, the first frame gives 0, 7 left gives (10 - 7) / 10 = 30 percent, and
        // none left gives 100. The repeated 10 adds no value.
        QCOMPARE(completions, (QList<double>{0, 30, 100}));
        QCOMPARE(done.size(), 1);
        completions.clear();
        Frame(4);
        // Measured against the old peak of 10, 4 left would give 60; 0 shows that 4 is the new
        // peak.
        QCOMPARE(completions, QList<double>{0});  // the peak starts again
    }

    void clearAssetCache_data()
    {
        QTest::addColumn<int>("hostFiles");
        QTest::addColumn<int>("replyFiles");
        QTest::addColumn<bool>("lockedReply");
        QTest::addColumn<QString>("message");
        QTest::newRow("both empty") << 0 << 0 << false << "Asset cache already empty.";
        QTest::newRow("3 x 1 MiB replies") << 0 << 3 << false << "Cleared 3 files with total size of 3.00 mb from asset cache.";
        QTest::newRow("host and replies") << 2 << 1 << false << "Cleared 3 files with total size of 3.00 mb from asset cache.";
        QTest::newRow("a reply that cannot be removed") << 0 << 2 << true << "Cleared 1 files with total size of 1.00 mb from asset cache.";
    }
    void clearAssetCache()
    {
        QFETCH(int, hostFiles);
        QFETCH(int, replyFiles);
        QFETCH(bool, lockedReply);
        QFETCH(QString, message);
        if (lockedReply && geteuid() == 0)
            QSKIP("root removes any file");
        AssetCache* cache = shell->fw->Asset()->GetAssetCache();
        // The host's cache is emptied first, so the totals in the message come from this row's
        // files alone.
        cache->ClearAssetCache();
        for (int i = 0; i < hostFiles; ++i)
            QVERIFY(!cache->StoreAsset(QString("http://127.0.0.1/f%1").arg(i), QByteArray(1 << 20, 'h')).isEmpty());
        // Removes the folder itself along with what an earlier row left; mkpath then makes it
        // again together with its subfolder.
        QDir(replies.path()).removeRecursively();
        QVERIFY(QDir().mkpath(replies.path() + "/locked"));
        for (int i = 0; i < replyFiles; ++i)
        {
            const bool locked = lockedReply && i == 0;
            QFile f(replies.path() + (locked ? "/locked/r" : "/r") + QString::number(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(1 << 20, 'r'));
        }
        if (lockedReply)
        {
            // A file in the folder itself that cannot be removed: its folder is read-only.
            QFile::rename(replies.path() + "/locked/r0", replies.path() + "/r0");
            QFile(replies.path()).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        TravikNotifications notifications(shell->fw.get());
        auto monitor = Monitor(&notifications);
        monitor->OnClearAssetCache();
        // Write permission comes back before the checks, because a failing check returns at once
        // and would leave a folder that cannot be emptied.
        if (lockedReply)
            QFile(replies.path()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // OnClearAssetCache() hands back no box, so it is looked for among the application's
        // widgets.
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w))
                box = b;
        QVERIFY(box);
        QCOMPARE(box->text(), message);
        if (!lockedReply)
            QCOMPARE(QDir(replies.path()).entryList(QDir::Files).size(), 0);
        // Scheduled for deletion so that a later row's search does not take this box for its own.
        box->deleteLater();
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included below for the
// meta-object to be linked.
QTEST_MAIN(TestAssetMonitor)
#include "test_shell_assetmonitor.moc"
