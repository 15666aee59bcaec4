// Assets inside zip bundles ("<zip>#<entry>"): the zip fetched once from a
// local storage folder or over HTTP, kept in the cache, its entries loaded by
// exact name within the caps, failures with their reasons, ForgetBundle;
// entries inflated off the main thread, one at a time.
#include "AssetAPI.h"
#include "AssetCache.h"
#include "AssetTestSupport.h"
#include "BinaryAsset.h"
#include "HttpTestServer.h"
#include "TestSupport.h"
#include "ZipBundle.h"
#include "ZipTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace
{
    struct Outcome
    {
        bool ok = false;
        AssetPtr asset;
        QString reason;
    };

    Outcome Wait(const AssetTransferPtr& t)
    {
        Outcome o;
        if (!t)
            return o;
        if (t->IsFinished())
        {
            o.ok = !t->HasFailed();
            o.asset = t->Asset();
            o.reason = t->FailureReason();
            return o;
        }
        QSignalSpy ok(t.get(), &IAssetTransfer::Succeeded);
        QSignalSpy bad(t.get(), &IAssetTransfer::Failed);
        if (!QTest::qWaitFor([&]() { return !ok.isEmpty() || !bad.isEmpty(); }, 20000))
            o.reason = "(no end)";
        o.ok = !ok.isEmpty();
        if (o.ok)
            o.asset = ok.first().at(0).value<AssetPtr>();
        if (!bad.isEmpty())
            o.reason = bad.first().at(1).toString();
        return o;
    }

    QByteArray Content(const AssetPtr& a)
    {
        const BinaryAsset* b = dynamic_cast<const BinaryAsset*>(a.get());
        return b ? QByteArray(reinterpret_cast<const char*>(b->data.data()), int(b->data.size())) : QByteArray();
    }

    QByteArray Sum(const AssetPtr& a)
    {
        const BinaryAsset* b = dynamic_cast<const BinaryAsset*>(a.get());
        if (!b)
            return QByteArray();
        // Without a copy of the bytes: the memory test measures the entries alone.
        return QCryptographicHash::hash(
            QByteArray::fromRawData(reinterpret_cast<const char*>(b->data.data()), int(b->data.size())),
            QCryptographicHash::Sha1);
    }

    /// The process's resident size or its peak since the last reset, in KiB (-1 unknown).
    qint64 ResidentKiB(const char* key)
    {
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

    /// Lets the peak resident size start again from the present one.
    bool ResetPeakResident()
    {
        QFile f("/proc/self/clear_refs");
        return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
    }

    QByteArray Filler(int n, char seed)
    {
        QByteArray b(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i)
            b[i] = char(seed + (qint64(i) * 131) % 251);
        return b;
    }
}

class AssetBundleTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestFramework> tf;
    LoopbackHttpServer http;
    QTemporaryDir folder;  // the local storage "files" lies in folder/files
    QMap<QString, QByteArray> content;
    QByteArray bundle;

    AssetAPI* Assets() const { return tf->fw->Asset(); }
    /// Puts a zip under name in the local storage and on the HTTP server.
    void Publish(const QString& name, const QByteArray& zip)
    {
        QFile f(folder.filePath("files/" + name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(zip);
        http.Serve("/base/" + name, zip);
    }
    /// Makes the storage of that kind the default one.
    void UseStorage(const QString& kind)
    {
        Assets()->SetDefaultAssetStorage(Assets()->AssetStorageByName(kind));
        QCOMPARE(Assets()->DefaultAssetStorage()->Name(), kind);
    }

private slots:
    void initTestCase()
    {
        tf.reset(new TestFramework);
        QVERIFY(http.Start());
        QVERIFY(QDir(folder.path()).mkpath("files"));
        QVERIFY(Assets()->DeserializeAssetStorageFromString("src=" + folder.filePath("files") + ";name=local"));
        QVERIFY(Assets()->DeserializeAssetStorageFromString("src=" + http.Url("/base/") + ";name=http"));
        content["a.txt"] = "the first entry";
        content["dir/b.bin"] = Filler(70000, 3);
        content["big.bin"] = Filler(5000, 7);
        bundle = ZipTest::Make(content);
        QVERIFY2(!bundle.isEmpty(), "7-Zip made no archive");
        Publish("bundle.zip", bundle);
        Publish("corrupt.zip", QByteArray("PK\x03\x04 this is no archive at all"));
        // A stored entry whose bytes no longer match its checksum.
        Publish("damaged.zip", ZipTest::Patch(ZipTest::Make({{"a.txt", "the first entry"}}, true), "first", "FIRST"));
        // A file beside the bundles that "../x" must never reach.
        QFile beside(folder.filePath("x"));
        QVERIFY(beside.open(QIODevice::WriteOnly));
        beside.write("outside the storage");
        QFile inFolder(folder.filePath("files/x"));
        QVERIFY(inFolder.open(QIODevice::WriteOnly));
        inFolder.write("beside the bundle");
        http.Serve("/base/x", "beside the bundle");
        http.Serve("/x", "outside the storage");
    }
    void cleanupTestCase()
    {
        Assets()->ForgetAllAssets();
        tf.reset();
    }
    void cleanup() { Assets()->ForgetAllAssets(); }

    // The zip is fetched once for all of its entries, which arrive with the
    // archive's bytes; later requests are answered from the loaded bundle.
    void entriesComeFromOneFetch_data()
    {
        QTest::addColumn<QString>("storage");
        QTest::newRow("local folder") << "local";
        QTest::newRow("http") << "http";
    }
    void entriesComeFromOneFetch()
    {
        QFETCH(QString, storage);
        UseStorage(storage);
        const int before = http.Requests();
        // The debug channel names the zip once and every entry loaded from it.
        const int channels = EnabledLogChannels();
        SetLogChannelEnabled(LogChannel::Debug, true);
        std::shared_ptr<void> channelsBack(nullptr, [channels](void*) { SetEnabledLogChannels(channels); });
        LogCapture log;
        const AssetTransferPtr a = Assets()->RequestAsset("bundle.zip#a.txt", "Binary");
        const AssetTransferPtr b = Assets()->RequestAsset("bundle.zip#dir/b.bin", "Binary");
        const QString base = storage == "http" ? http.Url("/base/") : QString("local://");
        QCOMPARE(a->SourceUrl(), base + "bundle.zip#a.txt");
        const Outcome oa = Wait(a), ob = Wait(b);
        QVERIFY2(oa.ok, qPrintable(oa.reason));
        QVERIFY2(ob.ok, qPrintable(ob.reason));
        QCOMPARE(oa.asset->Name(), base + "bundle.zip#a.txt");
        QCOMPARE(Content(oa.asset), content["a.txt"]);
        QCOMPARE(Content(ob.asset), content["dir/b.bin"]);
        // Entries have no file of their own; the zip is the bundle's asset.
        QVERIFY(oa.asset->DiskSource().isEmpty());
        const AssetPtr zip = Assets()->FindAsset(base + "bundle.zip");
        QVERIFY(zip && zip->IsLoaded());
        QCOMPARE(zip->Type(), QString(ZipBundleAsset::TypeName));
        if (storage == "http")
        {
            QCOMPARE(http.Requests() - before, 1);
            QCOMPARE(http.RequestedPaths().last(), QString("/base/bundle.zip"));
            // Kept as a file in the asset cache.
            const QString cached = Assets()->GetAssetCache()->FindInCache(base + "bundle.zip");
            QVERIFY(!cached.isEmpty());
            QCOMPARE(zip->DiskSource(), cached);
        }
        // A third entry: from the loaded bundle, no new fetch.
        const Outcome oc = Wait(Assets()->RequestAsset("bundle.zip#big.bin", "Binary"));
        QVERIFY2(oc.ok, qPrintable(oc.reason));
        QCOMPARE(Content(oc.asset), content["big.bin"]);
        QCOMPARE(http.Requests() - before, storage == "http" ? 1 : 0);
        // Asked again: loaded already, no further line.
        QVERIFY(Wait(Assets()->RequestAsset("bundle.zip#a.txt", "Binary")).ok);
        QCOMPARE(log.Count("Debug: AssetAPI: loaded the zip bundle " + base + "bundle.zip ("), 1);
        for (const char* entry : {"a.txt", "dir/b.bin", "big.bin"})
            QCOMPARE(log.Count("Debug: AssetAPI: loaded the bundle entry " + base + "bundle.zip#" + entry + " ("), 1);
        QCOMPARE(log.Count("AssetAPI: loaded the"), 4);
    }

    // Every fault fails the entry's transfer with its reason.
    void faultsFailTheEntry_data()
    {
        QTest::addColumn<QString>("storage");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<qint64>("maxEntryBytes");
        QTest::addColumn<qint64>("maxEntries");
        QTest::addColumn<QString>("reason");
        for (const QString storage : {"local", "http"})
        {
            const QByteArray s = storage.toUtf8();
            QTest::newRow(s + ": missing entry") << storage << "bundle.zip#nothere.txt" << 0LL << 0LL
                                                 << "no entry named \"nothere.txt\"";
            QTest::newRow(s + ": names differ in case") << storage << "bundle.zip#A.txt" << 0LL << 0LL
                                                        << "no entry named \"A.txt\"";
            QTest::newRow(s + ": corrupt zip") << storage << "corrupt.zip#a.txt" << 0LL << 0LL
                                               << "not a readable zip archive";
            QTest::newRow(s + ": damaged entry") << storage << "damaged.zip#a.txt" << 0LL << 0LL << "is damaged";
            // Never a path: neither the file beside the bundle nor the one above the storage.
            QTest::newRow(s + ": ../x") << storage << "bundle.zip#../x" << 0LL << 0LL << "no entry named \"../x\"";
            QTest::newRow(s + ": ../../x") << storage << "bundle.zip#../../x" << 0LL << 0LL
                                           << "no entry named \"../../x\"";
            QTest::newRow(s + ": a folder") << storage << "bundle.zip#dir/" << 0LL << 0LL << "is a folder";
            QTest::newRow(s + ": over the size cap") << storage << "bundle.zip#big.bin" << 4999LL << 0LL
                                                     << "is 5000 bytes, more than the limit of 4999 bytes";
            QTest::newRow(s + ": over the entry cap") << storage << "bundle.zip#a.txt" << 0LL << 3LL
                                                      << "entries, more than the limit of 3";
        }
    }
    void faultsFailTheEntry()
    {
        QFETCH(QString, storage);
        QFETCH(QString, ref);
        QFETCH(qint64, maxEntryBytes);
        QFETCH(qint64, maxEntries);
        QFETCH(QString, reason);
        UseStorage(storage);
        const AssetAPI::TransferSizeLimits saved = Assets()->SizeLimits();
        AssetAPI::TransferSizeLimits limits;
        limits.bundleEntryBytes = maxEntryBytes;
        limits.bundleEntries = maxEntries;
        Assets()->SetSizeLimits(limits);
        const Outcome o = Wait(Assets()->RequestAsset(ref, "Binary"));
        Assets()->SetSizeLimits(saved);
        QVERIFY2(!o.ok, qPrintable(ref));
        QVERIFY2(o.reason.contains(reason), qPrintable(o.reason));
        QVERIFY(!Assets()->FindAsset(Assets()->ResolveAssetRef(QString(), ref)));
    }

    // An entry really called "../x" is only that entry: its bytes, and no
    // file is made or read anywhere for it.
    void dotDotEntryIsOnlyAName()
    {
        UseStorage("http");
        const QByteArray zip = ZipTest::Patch(ZipTest::Make({{"zz/x", "the entry's own bytes"}}), "zz/x", "../x");
        QVERIFY(zip.contains("../x"));
        Publish("dotdot.zip", zip);
        const QStringList cacheBefore = QDir(Assets()->GetAssetCache()->CacheDirectory()).entryList(QDir::Files);
        const Outcome o = Wait(Assets()->RequestAsset("dotdot.zip#../x", "Binary"));
        QVERIFY2(o.ok, qPrintable(o.reason));
        QCOMPARE(Content(o.asset), QByteArray("the entry's own bytes"));
        QCOMPARE(Wait(Assets()->RequestAsset("dotdot.zip#zz/x", "Binary")).reason,
                 QString("no entry named \"zz/x\" in the bundle"));
        QStringList cacheAfter = QDir(Assets()->GetAssetCache()->CacheDirectory()).entryList(QDir::Files);
        for (const QString& f : cacheBefore)
            cacheAfter.removeAll(f);
        QCOMPARE(cacheAfter.size(), 1);  // the zip itself
        QVERIFY(!QFileInfo::exists(Assets()->GetAssetCache()->CacheDirectory() + "../x"));
    }

    // An entry is inflated off the main thread: when its zip is in, it is
    // still pending, and the event loop turns until it arrives.
    void entryIsInflatedOffTheMainThread()
    {
        UseStorage("local");
        const QByteArray large = Filler(64 << 20, 5);
        const QByteArray sum = QCryptographicHash::hash(large, QCryptographicHash::Sha1);
        Publish("large.zip", ZipTest::Make({{"large.bin", large}}));
        const QString zipRef = "local://large.zip";
        const AssetTransferPtr entry = Assets()->RequestAsset("large.zip#large.bin", "Binary");
        bool pendingWhenZipIn = false, zipIn = false;
        int turns = 0;
        QTimer turn;
        connect(&turn, &QTimer::timeout, this, [&]() {
            if (!entry->IsFinished())
                ++turns;
        });
        // Connected after the entry's own wait for the zip: runs when the zip is in.
        const QMetaObject::Connection created = connect(Assets(), &AssetAPI::AssetCreated, this, [&](AssetPtr a) {
            if (a->Name() != zipRef)
                return;
            const AssetTransferPtr zip = Assets()->RequestAsset(zipRef, ZipBundleAsset::TypeName);
            QVERIFY(zip && !zip->IsFinished());
            connect(zip.get(), &IAssetTransfer::Succeeded, this, [&]() {
                zipIn = true;
                pendingWhenZipIn = !entry->IsFinished();
                turn.start(0);
            });
        });
        const Outcome o = Wait(entry);
        disconnect(created);
        turn.stop();
        QVERIFY2(o.ok, qPrintable(o.reason));
        QCOMPARE(Sum(o.asset), sum);
        QVERIFY(zipIn);
        QVERIFY(pendingWhenZipIn);
        QVERIFY(turns > 0);
    }

    // Entries are inflated one at a time: four large entries asked for at
    // once (and dropped as they come) raise the resident size by about two
    // entries (the bytes read and the asset's copy), never by all four.
    void entriesAreInflatedOneAtATime()
    {
        UseStorage("local");
        const int n = 4, size = 40 << 20;
        QMap<QString, QByteArray> sums;
        {
            QMap<QString, QByteArray> files;
            for (int i = 0; i < n; ++i)
            {
                const QString name = QString("e%1.bin").arg(i);
                files[name] = Filler(size, char(11 + i));
                sums[name] = QCryptographicHash::hash(files[name], QCryptographicHash::Sha1);
            }
            Publish("four.zip", ZipTest::Make(files));
        }
        // The zip in first: only the entries are measured.
        QVERIFY(Wait(Assets()->RequestAsset("four.zip", ZipBundleAsset::TypeName)).ok);
        if (!ResetPeakResident())
            QSKIP("the peak resident size cannot be reset here");
        const qint64 base = ResidentKiB("VmRSS:");
        QMap<QString, QByteArray> got;
        int ended = 0;
        for (auto it = sums.constBegin(); it != sums.constEnd(); ++it)
        {
            const QString name = it.key();
            // Only the asset system holds the transfers: each entry's bytes go when it is dropped.
            IAssetTransfer* t = Assets()->RequestAsset("four.zip#" + name, "Binary").get();
            connect(t, &IAssetTransfer::Succeeded, this, [&, name](AssetPtr a) {
                got[name] = Sum(a);
                Assets()->ForgetAsset(a, false);
                ++ended;
            });
            connect(t, &IAssetTransfer::Failed, this, [&]() { ++ended; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended, n, 60000);
        const qint64 peakKiB = ResidentKiB("VmHWM:") - base;
        QCOMPARE(got, sums);
        QVERIFY2(peakKiB < 3 * (size >> 10), qPrintable(QString("the peak grew by %1 MiB").arg(peakKiB >> 10)));
    }

    // ForgetBundle drops the zip (and its cached file) and every entry; the
    // next request fetches the zip again.
    void forgetBundle()
    {
        UseStorage("http");
        QVERIFY(Wait(Assets()->RequestAsset("bundle.zip#a.txt", "Binary")).ok);
        QVERIFY(Wait(Assets()->RequestAsset("bundle.zip#dir/b.bin", "Binary")).ok);
        const int before = http.Requests();
        const QString zipRef = http.Url("/base/bundle.zip");
        const QString cached = Assets()->GetAssetCache()->FindInCache(zipRef);
        QVERIFY(QFileInfo::exists(cached));
        // An unrelated bundle of a similar name stays.
        Publish("bundle.zip2", bundle);
        QVERIFY(Wait(Assets()->RequestAsset("bundle.zip2#a.txt", "Binary")).ok);

        Assets()->ForgetBundle("bundle.zip", true);
        QVERIFY(!Assets()->FindAsset(zipRef));
        QVERIFY(!Assets()->FindAsset(zipRef + "#a.txt"));
        QVERIFY(!Assets()->FindAsset(zipRef + "#dir/b.bin"));
        QVERIFY(!QFileInfo::exists(cached));
        QVERIFY(Assets()->FindAsset(http.Url("/base/bundle.zip2#a.txt")));
        QCOMPARE(http.Requests() - before, 1);

        const Outcome again = Wait(Assets()->RequestAsset("bundle.zip#a.txt", "Binary"));
        QVERIFY2(again.ok, qPrintable(again.reason));
        QCOMPARE(Content(again.asset), content["a.txt"]);
        QCOMPARE(http.Requests() - before, 2);

        // Forgetting keeps the files of a local storage.
        UseStorage("local");
        QVERIFY(Wait(Assets()->RequestAsset("bundle.zip#a.txt", "Binary")).ok);
        Assets()->ForgetBundle("local://bundle.zip", true);
        QVERIFY(!Assets()->FindAsset("local://bundle.zip#a.txt"));
        QVERIFY(QFileInfo::exists(folder.filePath("files/bundle.zip")));
    }
};

QTEST_GUILESS_MAIN(AssetBundleTest)
#include "AssetBundleTest.moc"
