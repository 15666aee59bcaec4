// Run-time services of the host: the frame-rate limit changed while the frame
// loop runs, the LCG and the system information functions.
#include "Application.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "LCG.h"
#include "SystemInfo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QSet>
#include <QtTest>

#include <memory>

// Timing checks here compare against wide margins, since a loaded machine delays frames.
class TestHostRuntime : public QObject
{
    Q_OBJECT
private slots:
    void frameRateLimitChangesWhileRunning_data()
    {
        QTest::addColumn<bool>("byInactiveWindow");
        QTest::newRow("target limit (the settings page's save)") << false;
        QTest::newRow("the window becomes inactive") << true;
    }

    void frameRateLimitChangesWhileRunning()
    {
        QFETCH(bool, byInactiveWindow);
        // The framework gets pointers to these buffers, so they are static and writable rather
        // than string literals.
        static char arg0[] = "runtime-test";
        static char arg1[] = "--headless";
        static char* argv[] = {arg0, arg1, nullptr};
        Framework fw(2, argv);
        fw.App()->SetTargetFpsLimit(100);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> stamps;   // microseconds at each frame
        connect(fw.Frame(), &FrameAPI::Updated, this, [&]() {
            stamps << clock.nsecsElapsed() / 1000;
            // The change comes from inside the loop, at frame 40. In the window row the target
            // stays at 100 and the inactive limit of 20 has to take over; in the other row the
            // target itself drops to 20.
            if (stamps.size() == 40 && byInactiveWindow)
            {
                fw.App()->SetTargetFpsLimitWhenInactive(20);
                fw.App()->SetActiveOverride(false);
            }
            else if (stamps.size() == 40)
                fw.App()->SetTargetFpsLimit(20);
            else if (stamps.size() == 70)
                fw.Exit();
        });
        QCOMPARE(fw.Go(), 0);
        // Exit() in the handler of frame 70 must let no further frame through.
        QCOMPARE(stamps.size(), 70);
        // Average gap between two frames: 39 - 10 = 29 gaps that take 290000 microseconds together
        // give 10 ms.
        auto meanMs = [&](int from, int to) { return double(stamps[to] - stamps[from]) / (to - from) / 1000.0; };
        // The first ten frames are left out as start-up. The slow part starts at index 45, a few
        // frames after the change at index 39, so that the switch itself does not count.
        const double fast = meanMs(10, 39);   // settled at 100 fps: about 10 ms
        const double slow = meanMs(45, 69);   // after the change: about 50 ms
        // The ratio would miss a loop that is slow throughout, and the fixed range below would
        // miss one that was slow from the start, so both are checked.
        QVERIFY2(slow > 2.5 * fast, qPrintable(QString("fast %1 ms, slow %2 ms").arg(fast).arg(slow)));
        QVERIFY2(slow > 35 && slow < 100, qPrintable(QString("slow %1 ms").arg(slow)));
    }

    void inactiveLimit_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("inactive");
        QTest::addColumn<double>("whenInactive");
        // A limit of 0 means "none". With both set the lower one applies: 60 and 30 give 30, but
        // 20 and 30 stay at 20, so losing focus does not speed the application up.
        QTest::newRow("lower inactive limit") << 60.0 << 30.0 << 30.0;
        QTest::newRow("inactive limit above the target") << 20.0 << 30.0 << 20.0;
        QTest::newRow("no target, inactive limit") << 0.0 << 30.0 << 30.0;
        QTest::newRow("no inactive limit") << 60.0 << 0.0 << 60.0;
    }

    void inactiveLimit()
    {
        QFETCH(double, target);
        QFETCH(double, inactive);
        QFETCH(double, whenInactive);
        Application app(nullptr);   // no framework: the application counts as active
        app.SetTargetFpsLimit(target);
        app.SetTargetFpsLimitWhenInactive(inactive);
        // While active, the inactive limit has no effect.
        QCOMPARE(app.CurrentFpsLimit(), target);
        app.SetActiveOverride(false);
        QCOMPARE(app.CurrentFpsLimit(), whenInactive);
    }

    void lcg()
    {
        LCG a(1234), b(1234), other(4321);
        QList<u32> first, second, third;
        for (int i = 0; i < 20; ++i)
        {
            first << a.Int();
            second << b.Int();
            third << other.Int();
        }
        QCOMPARE(first, second);          // a seed repeats its sequence
        QVERIFY(first != third);
        // A generator that merely multiplies its state would return 0 for ever from this seed. Two
        // draws are checked because the first alone would not show a later fall to 0.
        LCG zero(0);                      // never stuck at 0
        QVERIFY(zero.Int() != 0 && zero.Int() != 0);

        // Int(a, b) includes both ends and nothing outside; reversed bounds work.
        LCG r(99);
        QSet<int> seen;
        for (int i = 0; i < 2000; ++i)
        {
            // Alternates the order of the bounds, so both forms feed the same set.
            const int v = i % 2 ? r.Int(-3, 3) : r.Int(3, -3);
            QVERIFY(v >= -3 && v <= 3);
            seen << v;
        }
        // -3 to 3 has 7 values; after 2000 draws a missing one points to an end that is left out.
        QCOMPARE(seen.size(), 7);
        QCOMPARE(r.Int(5, 5), 5);
        for (int i = 0; i < 1000; ++i)
        {
            const float f = r.Float();
            QVERIFY(f >= 0.f && f < 1.f);
        }
        // This range holds 2^32 values, one more than 32 bits can count. Any int is a right
        // answer, so the result is not compared.
        const int full = r.Int(INT_MIN, INT_MAX);
        Q_UNUSED(full);   // no overflow over the widest range
        // Clock-seeded generators differ.
        LCG c1, c2;
        QList<u32> s1, s2;
        for (int i = 0; i < 4; ++i)
        {
            s1 << c1.Int();
            s2 << c2.Int();
        }
        QVERIFY(s1 != s2);
    }

    void cpuInfo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("cpuid");
        // The double space before "Gold" must shrink to one, and the second processor's name must
        // not replace the first. Stepping comes after the name in the text but still ends the
        // identification.
        QTest::newRow("x86") << "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
                                "model name\t: Intel(R) Xeon(R)  Gold 6230 CPU @ 2.10GHz\nstepping\t: 7\n\nprocessor\t: 1\n"
                                "model name\t: other\n"
                             << "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz" << "GenuineIntel, family 6, model 85, stepping 7";
        // Without a "model name" line the brand falls to the next key, "Hardware". "CPU
        // architecture" has no tab before its colon, unlike its neighbours.
        QTest::newRow("arm") << "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU architecture: 8\n"
                                "CPU part\t: 0xd08\nCPU revision\t: 3\n\nHardware\t: BCM2835\n"
                             << "BCM2835" << "implementer 0x41, architecture 8, part 0xd08, revision 3";
        QTest::newRow("empty") << "" << "Unknown" << "Unknown";
    }

    void cpuInfo()
    {
        QFETCH(QString, text);
        QFETCH(QString, brand);
        QFETCH(QString, cpuid);
        QCOMPARE(ProcessorBrandNameFromCpuInfo(text), brand);
        QCOMPARE(ProcessorExtendedCpuIdInfoFromCpuInfo(text), cpuid);
    }

    void systemInformationOfThisMachine()
    {
        QVERIFY(MaxSimultaneousThreads() >= 1);
        // Also rules out 0, the answer for "unknown".
        QVERIFY(TotalSystemPhysicalMemory() > 64ull * 1024 * 1024);
        QVERIFY(!ProcessorBrandName().isEmpty());
        QVERIFY(!ProcessorExtendedCpuIdInfo().isEmpty());
        QVERIFY(OsDisplayString().contains(QSysInfo::kernelVersion()));
        TotalVideoMemory();   // 0 when the kernel does not say; never fails
        // Without a GL context nothing is asked of a driver.
        QVERIFY(!SystemManufacturer().isEmpty());
        QVERIFY(!SystemProductName().isEmpty());
    }

    void firmwareFields()
    {
        QTemporaryDir dir;
        // The file is closed when the lambda returns, so its data is on disk before FirmwareField
        // reads it.
        const auto write = [&](const QString& name, const QByteArray& data) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        write("vendor", "Example Computers Ltd.\n");
        // Blanks alone trim to nothing and count as empty.
        write("blank", "  \n");
        write("empty", "");
        QCOMPARE(FirmwareField(dir.filePath("vendor")), QString("Example Computers Ltd."));
        QCOMPARE(FirmwareField(dir.filePath("blank")), QString("Unknown"));
        QCOMPARE(FirmwareField(dir.filePath("empty")), QString("Unknown"));
        QCOMPARE(FirmwareField(dir.filePath("missing")), QString("Unknown"));
        // The expected value comes from the machine itself, so the test also passes where the
        // firmware file does not exist.
        const QString vendor = QFile::exists("/sys/class/dmi/id/sys_vendor") ? FirmwareField("/sys/class/dmi/id/sys_vendor")
                                                                             : QString("Unknown");
        QCOMPARE(SystemManufacturer(), vendor);
    }
};

QTEST_GUILESS_MAIN(TestHostRuntime)
#include "test_host_runtime.moc"
