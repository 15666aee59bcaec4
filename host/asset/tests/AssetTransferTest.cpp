// Transfers from local storages and from a real HTTP server on 127.0.0.1, the
// disk cache and forgetting assets.
#include "AssetAPI.h"
#include "AssetCache.h"
#include "AssetRefListener.h"
#include "AssetTestSupport.h"
#include "BinaryAsset.h"
#include "ConfigAPI.h"
#include "HttpTestServer.h"
#include "IModule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <functional>

namespace
{
    // What Wait saw of one transfer. The signals are counted rather than flagged, so a transfer
    // that ends twice or in both ways is noticed: tests expect the two counts to add up to 1. Both
    // stay 0 for a null transfer or when the wait runs out. The asset and reason are taken from
    // the first signal.
    struct Outcome
    {
        int succeeded = 0;
        int failed = 0;
        AssetPtr asset;
        QString reason;
    };

    /// Set by the test case: requests a fresh transfer from the same HTTP
    /// server, whose end is the fence for what an earlier one still does.
    std::function<AssetTransferPtr()> fenceRequest;

    // Connects only after the request returned: signals must come later.
    Outcome Wait(const AssetTransferPtr& t, int timeoutMs = 10000)
    {
        Outcome o;
        // A null transfer gives an empty outcome, so callers can pass the result of a request
        // straight in and let the counts fail.
        if (!t)
            return o;
        QSignalSpy ok(t.get(), SIGNAL(Succeeded(AssetPtr)));
        QSignalSpy bad(t.get(), SIGNAL(Failed(IAssetTransfer*, QString)));
        QElapsedTimer timer;
        timer.start();
        // QTest::qWait runs the event loop, which is what lets the transfer and the test server,
        // both in this thread, make progress. The loop ends at the first signal of either kind.
        while (ok.isEmpty() && bad.isEmpty() && timer.elapsed() < timeoutMs)
            QTest::qWait(10);
        // A second signal would come before a later transfer through the
        // same event loop and server has ended.
        if (fenceRequest)
            if (const AssetTransferPtr fence = fenceRequest())
                QTest::qWaitFor([&]() { return fence->IsFinished(); }, 5000);
        // Read after the fence and not right after the loop, so that a second signal is included.
        o.succeeded = ok.count();
        o.failed = bad.count();
        if (!ok.isEmpty())
            o.asset = ok.first().at(0).value<AssetPtr>();
        if (!bad.isEmpty())
            o.reason = bad.first().at(1).toString();
        return o;
    }

    // The bytes of a binary asset, or nothing for null and for other types. Comparing the result
    // with a text that is not empty therefore also checks that the asset is a BinaryAsset.
    QByteArray Content(const AssetPtr& a)
    {
        BinaryAsset* b = dynamic_cast<BinaryAsset*>(a.get());
        return b ? QByteArray(reinterpret_cast<const char*>(b->data.data()), int(b->data.size())) : QByteArray();
    }

    // Creates missing folders on the way. A failing QVERIFY in a helper leaves only the helper;
    // the test that called it is marked as failed but goes on.
    void WriteFile(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
}

// Requests assets through AssetAPI from local folders, from HTTP servers in this process and from
// the disk cache, then checks the outcome, the bytes, the cache and what forgetting an asset
// removes. A typical test sets up a route or file, calls RequestAsset and hands the transfer to
// Wait, which runs the event loop until the transfer has ended and a fence request after it as
// well. Framework, main server and files are shared by all tests. cleanup runs after each test or
// row, forgets the loaded assets and restores the transfer timeout, so that the next one starts
// with nothing in memory.
class AssetTransferTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestFramework> tf;
    std::unique_ptr<TestHttpServer> server;
    QTemporaryDir files;  // storage/ and outside/
    QString storageDir, outsideDir;
    AssetAPI* api() { return tf->fw->Asset(); }

    QString Expand(QString ref) const
    {
        return ref.replace("%DIR%", storageDir).replace("%OUT%", outsideDir).replace("%HTTP%", server->Url(""));
    }

private slots:
    void initTestCase()
    {
        // The host configuration sets the mesh limit and a picture limit that
        // is no number.
        tf.reset(new TestFramework([](const QString& userData) {
            // Written in the prepare step because the configuration must be on disk before the
            // framework is constructed.
            QSettings ini(userData + "/configuration/" + ConfigAPI::FILE_FRAMEWORK + ".ini", QSettings::IniFormat);
            ini.setValue("assets/max mesh bytes", "3145728");
            ini.setValue("assets/max picture bytes", "lots");
        }));
        QVERIFY(api());
        server.reset(new TestHttpServer);
        server->routes["/hello.txt"] = {200, "hello", ""};
        // Same file name as the route above but another body, so the bytes tell whether the Web
        // storage's base "/files/" was used.
        server->routes["/files/hello.txt"] = {200, "hello from files", ""};
        server->routes["/image.png"] = {200, "not really a png", ""};
        server->routes["/error"] = {500, "broken", ""};
        // A redirect that tries to lead from http to a file of this machine; the transfer has to
        // refuse it.
        server->routes["/tofile"] = {302, "", "Location: file:///etc/hostname\r\n"};

        storageDir = QDir(files.path()).absoluteFilePath("storage");
        outsideDir = QDir(files.path()).absoluteFilePath("outside");
        WriteFile(storageDir + "/a.txt", "alpha");
        WriteFile(storageDir + "/sub/b.txt", "beta");
        WriteFile(outsideDir + "/secret.txt", "secret");
        // The link lies inside the storage but its target does not, so a check of the path's text
        // alone would let it through.
        QVERIFY(QFile::link(outsideDir + "/secret.txt", storageDir + "/link.txt"));
        QVERIFY(api()->DeserializeAssetStorageFromString("src=" + storageDir + "/;name=Local;default=true"));
        QVERIFY(api()->DeserializeAssetStorageFromString("src=" + server->Url("/files/") + ";name=Web"));
        // Adding Web after Local must not move the default role, since the relative reference in
        // the requests table is resolved through Local.
        QCOMPARE(api()->DefaultAssetStorage(), api()->AssetStorageByName("Local"));
        // Each fence has a URL of its own, as a repeated one could be answered by a transfer still
        // pending. The server has no such route and answers 404, so a fence ends quickly and
        // leaves no asset behind.
        fenceRequest = [this]() {
            static int n = 0;
            return api()->RequestAsset(server->Url(QString("/fence/%1").arg(++n)), "Binary");
        };
    }
    // Runs after each row too. Without the forgetting, a row could be served the asset of an
    // earlier one; without the timeout, the 300 ms set by some tests would apply to the rest.
    void cleanup()
    {
        api()->ForgetAllAssets();
        api()->SetTransferTimeout(60000);
    }
    void cleanupTestCase()
    {
        // Cleared first because the function uses the server and the framework, which are
        // destroyed next, and because it lives outside the test object it captures.
        fenceRequest = nullptr;
        server.reset();
        tf.reset();
    }

    void requests_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");     // expected asset name; empty: the transfer fails
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");   // part of the failure reason

        // The asset is named by the resolved reference and not by the text that was asked for.
        QTest::newRow("relative via local default") << "sub/b.txt" << "" << "local://sub/b.txt" << QByteArray("beta") << "";
        QTest::newRow("local url") << "local://a.txt" << "" << "local://a.txt" << QByteArray("alpha") << "";
        QTest::newRow("named local storage") << "Local:sub/b.txt" << "" << "Local:sub/b.txt" << QByteArray("beta") << "";
        // A plain path is served because it lies in the folder of a registered storage; the rows
        // with "outside" show the same kind of path being refused elsewhere.
        QTest::newRow("absolute path inside a storage") << "%DIR%/a.txt" << "" << "%DIR%/a.txt" << QByteArray("alpha") << "";
        QTest::newRow("file url inside a storage") << "file://%DIR%/a.txt" << "" << "file://%DIR%/a.txt" << QByteArray("alpha") << "";
        QTest::newRow("local url climbing") << "local://../outside/secret.txt" << "" << "" << QByteArray() << "not found";
        // With an empty reason the check accepts any failure text, since every string contains the
        // empty one. The row only demands that the transfer fails.
        QTest::newRow("named storage climbing") << "Local:../../outside/secret.txt" << "" << "" << QByteArray() << "";
        QTest::newRow("absolute path outside") << "%OUT%/secret.txt" << "" << "" << QByteArray() << "outside";
        // Begins with the storage's folder but ends outside it, so the path must be resolved
        // before it is compared.
        QTest::newRow("absolute path climbing out") << "%DIR%/../outside/secret.txt" << "" << "" << QByteArray() << "outside";
        QTest::newRow("file url outside") << "file://%OUT%/secret.txt" << "" << "" << QByteArray() << "outside";
        QTest::newRow("symbolic link out of a storage") << "local://link.txt" << "" << "" << QByteArray() << "";
        QTest::newRow("missing file") << "local://none.txt" << "" << "" << QByteArray() << "not found";
        QTest::newRow("unknown storage") << "Nope:a.txt" << "" << "" << QByteArray() << "Nope";
        QTest::newRow("bundle") << "local://p.zip#a.txt" << "" << "" << QByteArray() << "bundle";
        QTest::newRow("other protocol") << "ftp://127.0.0.1/a.txt" << "" << "" << QByteArray() << "protocol";

        QTest::newRow("http") << "%HTTP%/hello.txt" << "Binary" << "%HTTP%/hello.txt" << QByteArray("hello") << "";
        // No type is asked for and the bytes are no picture. The content is read through
        // BinaryAsset, so the row passes only when the asset made is a binary one.
        QTest::newRow("http unknown type falls back") << "%HTTP%/image.png" << "" << "%HTTP%/image.png" << QByteArray("not really a png") << "";
        QTest::newRow("named http storage") << "Web:hello.txt" << "Binary" << "Web:hello.txt" << QByteArray("hello from files") << "";
        // The asset keeps the URL that was requested, not the "/hello.txt" at which the chain
        // ends.
        QTest::newRow("redirects") << "%HTTP%/redirect/3" << "Binary" << "%HTTP%/redirect/3" << QByteArray("hello") << "";
        QTest::newRow("ten redirects") << "%HTTP%/redirect/10" << "Binary" << "%HTTP%/redirect/10" << QByteArray("hello") << "";
        // Together with the row above this fixes the limit: the server answers "/redirect/10" with
        // ten redirects before the body, which is allowed, and one more fails.
        QTest::newRow("eleven redirects") << "%HTTP%/redirect/11" << "Binary" << "" << QByteArray() << "redirects";
        QTest::newRow("redirect to a file url") << "%HTTP%/tofile" << "Binary" << "" << QByteArray() << "only http";
        QTest::newRow("404") << "%HTTP%/missing" << "Binary" << "" << QByteArray() << "404";
        QTest::newRow("500") << "%HTTP%/error" << "Binary" << "" << QByteArray() << "500";
    }
    void requests()
    {
        QFETCH(QString, ref);
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        name = Expand(name);

        const AssetTransferPtr t = api()->RequestAsset(Expand(ref), type);
        QVERIFY(t);
        const Outcome o = Wait(t);
        // Exactly one signal in total: no signal, a repeated one, or a success together with a
        // failure all break this.
        QCOMPARE(o.succeeded + o.failed, 1);
        if (name.isEmpty())
        {
            QCOMPARE(o.failed, 1);
            QVERIFY2(o.reason.contains(reason, Qt::CaseInsensitive), qPrintable(o.reason));
            // A failed transfer must not leave a half-made asset under its name, or a later
            // request would be served that one.
            QVERIFY(!api()->FindAsset(t->SourceUrl()));
            QVERIFY(!t->Asset());
            return;
        }
        QVERIFY2(o.succeeded == 1, qPrintable(o.reason));
        QVERIFY(o.asset);
        QCOMPARE(o.asset->Name(), name);
        QCOMPARE(t->SourceUrl(), name);
        QCOMPARE(t->Asset(), o.asset);
        QCOMPARE(api()->FindAsset(name), o.asset);
        QCOMPARE(o.asset->Type(), t->AssetType());
        QVERIFY(o.asset->IsLoaded());
        QCOMPARE(Content(o.asset), content);
        QVERIFY(QFileInfo(o.asset->DiskSource()).isFile());
        // Only downloads go through the disk cache. Their disk source has to be the very file the
        // cache finds for the URL, and it has to lie inside the cache folder.
        if (name.startsWith("http"))
        {
            QCOMPARE(o.asset->DiskSourceType(), IAsset::Cached);
            QCOMPARE(api()->GetAssetCache()->FindInCache(name), o.asset->DiskSource());
            QVERIFY(api()->GetAssetCache()->IsInsideCache(o.asset->DiskSource()));
        }
    }

    // One transfer serves repeated requests; a loaded asset is served again
    // without fetching unless the transfer is forced.
    void sharedAndForcedTransfers()
    {
        server->routes["/changing.txt"] = {200, "v1", ""};
        const QString url = server->Url("/changing.txt");
        const AssetTransferPtr first = api()->RequestAsset(url, "Binary");
        const AssetTransferPtr second = api()->RequestAsset(url, "Binary");
        // While the first transfer is pending, the same URL gives the same transfer object and not
        // a second download.
        QCOMPARE(first, second);
        QVERIFY(!api()->PendingTransfers().empty());
        QCOMPARE(api()->PendingTransfers().front()->AssetType(), QString("Binary"));
        const Outcome o1 = Wait(first);
        QCOMPARE(o1.succeeded, 1);
        QVERIFY(api()->PendingTransfers().empty());

        // From here the server would answer "v2", so still reading "v1" proves that the loaded
        // asset was used without asking it.
        server->routes["/changing.txt"] = {200, "v2", ""};
        const Outcome again = Wait(api()->RequestAsset(url, "Binary"));
        QCOMPARE(again.asset, o1.asset);
        QCOMPARE(Content(again.asset), QByteArray("v1"));

        const Outcome forced = Wait(api()->RequestAsset(url, "Binary", true));
        QCOMPARE(forced.succeeded, 1);
        // The forced request reloads the existing asset in place, so whoever holds a pointer to it
        // sees the new bytes.
        QCOMPARE(forced.asset, o1.asset);
        QCOMPARE(Content(forced.asset), QByteArray("v2"));
        // The cached file must follow as well, or the old bytes would return once the asset is
        // forgotten and requested again.
        QFile cached(api()->GetAssetCache()->FindInCache(url));
        QVERIFY(cached.open(QIODevice::ReadOnly));
        QCOMPARE(cached.readAll(), QByteArray("v2"));
    }

    // A downloaded file that stays in the cache is served from there when the
    // server is gone.
    void diskCacheHit()
    {
        // A server of its own, because the test has to shut it down while the shared one keeps
        // running for the fences.
        std::unique_ptr<TestHttpServer> shortLived(new TestHttpServer);
        shortLived->routes["/cached.txt"] = {200, "cached bytes", ""};
        const QString url = shortLived->Url("/cached.txt");
        QCOMPARE(Wait(api()->RequestAsset(url, "Binary")).succeeded, 1);
        // With false the asset leaves memory but its file stays in the cache, which is the state
        // this test needs.
        api()->ForgetAsset(url, false);
        QVERIFY(!api()->FindAsset(url));
        QVERIFY(!api()->GetAssetCache()->FindInCache(url).isEmpty());
        shortLived.reset();

        const Outcome o = Wait(api()->RequestAsset(url, "Binary"));
        QVERIFY2(o.succeeded == 1, qPrintable(o.reason));
        QCOMPARE(Content(o.asset), QByteArray("cached bytes"));
        QCOMPARE(o.asset->DiskSource(), api()->GetAssetCache()->FindInCache(url));

        // Forced, the server is asked and its absence is a failure.
        api()->ForgetAsset(url, false);
        // The cached file is still there, yet a forced request must not fall back on it.
        QCOMPARE(Wait(api()->RequestAsset(url, "Binary", true)).failed, 1);

        // Clearing removes the cached files; other parts' subfolders stay.
        const QString own = api()->GetAssetCache()->CacheDirectory() + "other-part/kept.txt";
        WriteFile(own, "kept");
        AssetCache* cache = api()->GetAssetCache();
        // Earlier tests may have left files in the cache too, so only a lower bound holds here. It
        // also empties the cache for the exact counts below.
        QVERIFY(cache->ClearAssetCache().files >= 1);
        QVERIFY(cache->FindInCache(url).isEmpty());
        QVERIFY(QFileInfo::exists(own));
        // What a clear reports is what it removed: files and their bytes.
        QVERIFY(!cache->StoreAsset("http://127.0.0.1/a", QByteArray(1000, 'a')).isEmpty());
        QVERIFY(!cache->StoreAsset("http://127.0.0.1/b", QByteArray(24, 'b')).isEmpty());
        const AssetCache::ClearResult cleared = cache->ClearAssetCache();
        QCOMPARE(cleared.files, qint64(2));
        // 1000 and 24 bytes stored, so 1024 reported. The kept file in the subfolder must not be
        // counted.
        QCOMPARE(cleared.bytes, qint64(1024));
        QCOMPARE(cache->ClearAssetCache().files, qint64(0));
        QVERIFY(QFileInfo::exists(own));
    }

    // The source numbers choose how the test body gets its asset: 0 from the server, 1 from the
    // local storage, 2 to 4 made in code with a disk source pointing at a file outside the cache.
    // Only the downloaded file may be deleted.
    void forgetRemovesOnlyCacheFiles_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("byRef");
        QTest::addColumn<bool>("removed");
        QTest::newRow("downloaded file, by asset") << 0 << false << true;
        QTest::newRow("downloaded file, by reference") << 0 << true << true;
        QTest::newRow("local storage file") << 1 << false << false;
        QTest::newRow("local storage file, by reference") << 1 << true << false;
        QTest::newRow("disk source outside") << 2 << false << false;
        QTest::newRow("disk source climbing out of the cache") << 3 << false << false;
        QTest::newRow("link in the cache to a file outside") << 4 << false << false;
    }
    void forgetRemovesOnlyCacheFiles()
    {
        QFETCH(int, source);
        QFETCH(bool, byRef);
        QFETCH(bool, removed);
        const QString cacheDir = api()->GetAssetCache()->CacheDirectory();
        // Written again for each row, so a row that wrongly deleted it does not spoil the next.
        const QString victim = outsideDir + "/victim.txt";
        WriteFile(victim, "keep me");

        AssetPtr asset;
        if (source <= 1)
        {
            server->routes["/forget.txt"] = {200, "to forget", ""};
            const QString ref = source == 0 ? server->Url("/forget.txt") : "local://a.txt";
            asset = Wait(api()->RequestAsset(ref, "Binary")).asset;
            QVERIFY(asset);
        }
        else
        {
            asset = api()->CreateNewAsset("Binary", "generated://forget.bin");
            QVERIFY(asset);
            QString disk = victim;
            // The path begins with the cache folder as text, then climbs out with ".." and down to
            // the victim. A simple prefix comparison would take it for a cache file.
            if (source == 3)
                disk = cacheDir + "../" + QDir(cacheDir + "..").relativeFilePath(victim);
            if (source == 4)
            {
                // Here the path itself is in the cache and only the link's target lies outside, so
                // cleaning up the path is not enough to notice it.
                disk = cacheDir + "link-to-victim.txt";
                QFile::remove(disk);
                QVERIFY(QFile::link(victim, disk));
            }
            asset->SetDiskSource(disk);
        }
        const QString disk = asset->DiskSource();
        // Makes sure the file is there beforehand; otherwise the "removed" check below would pass
        // for a file that never existed.
        QVERIFY(QFileInfo::exists(disk));

        if (byRef)
            api()->ForgetAsset(asset->Name(), true);
        else
            api()->ForgetAsset(asset, true);
        QVERIFY(!api()->FindAsset(asset->Name()));
        QVERIFY(!asset->IsLoaded());
        // QFileInfo::exists follows links, so in the link row this also fails if the target is
        // gone.
        QCOMPARE(!QFileInfo::exists(disk), removed);
        QVERIFY(QFileInfo::exists(victim));
        QVERIFY(QFileInfo::exists(storageDir + "/a.txt"));
    }

    void sizeLimitsFromTheHostConfiguration()
    {
        const AssetAPI::TransferSizeLimits limits = api()->SizeLimits();
        // The value 3145728 written in initTestCase, which shows that the configuration is read.
        // The picture entry was no number, so its default of 32 MiB stays, as does the default for
        // the rest.
        QCOMPARE(limits.mesh, qint64(3 * 1024 * 1024));
        QCOMPARE(limits.picture, qint64(32 * 1024 * 1024));
        QCOMPARE(limits.other, qint64(512 * 1024 * 1024));
        QCOMPARE(api()->MaxTransferBytes("Texture"), limits.picture);
        // The suffix of the URL counts even when the type asked for is "Binary", in upper case and
        // with a query after it. Otherwise asking for another type would get round the picture
        // limit.
        QCOMPARE(api()->MaxTransferBytes("Binary", "http://h/logo.PNG?x=1"), limits.picture);
        QCOMPARE(api()->MaxTransferBytes("OgreMesh", "http://h/m.mesh"), limits.mesh);
        QCOMPARE(api()->MaxTransferBytes("Binary", "http://h/pack.zip"), limits.other);
        QCOMPARE(api()->MaxTransferBytes("OgreMaterial"), limits.other);
    }

    // Replies above the limit of their kind fail, whether their length is
    // announced, missing, lying or they come in chunks; nothing is cached.
    void sizeLimits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("announced");  // -1: no Content-Length
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<qint64>("requesterLimit");
        QTest::addColumn<qint64>("limit");      // the limit named; 0: the transfer succeeds
        // The constant is a qint64 so that the products are too: QtTest requires each value to
        // have exactly the type of its column, which is also why the zeros are cast.
        const qint64 KiB = 1024;
        // Limits of the case: pictures 100 KiB, meshes 200 KiB, others 300 KiB.
        QTest::newRow("picture within") << "/p1.png" << "Texture" << 90 * KiB << 90 * KiB << false << qint64(0) << qint64(0);
        QTest::newRow("picture announced above") << "/p2.png" << "Texture" << 150 * KiB << 150 * KiB << false << qint64(0) << 100 * KiB;
        QTest::newRow("picture by its suffix, no length") << "/p3.jpg" << "Binary" << 150 * KiB << qint64(-1) << false << qint64(0) << 100 * KiB;
        QTest::newRow("picture chunked") << "/p4.png" << "Texture" << 150 * KiB << qint64(-1) << true << qint64(0) << 100 * KiB;
        // 150 KiB is above the picture limit of 100 KiB but below the mesh limit of 200 KiB, so it
        // passes only if the right limit is chosen.
        QTest::newRow("mesh above the picture limit") << "/m1.mesh" << "OgreMesh" << 150 * KiB << qint64(-1) << true << qint64(0) << qint64(0);
        QTest::newRow("mesh above") << "/m2.mesh" << "OgreMesh" << 250 * KiB << qint64(-1) << false << qint64(0) << 200 * KiB;
        QTest::newRow("other within") << "/o1.bin" << "Binary" << 250 * KiB << 250 * KiB << false << qint64(0) << qint64(0);
        // Just 10 bytes are sent but 1 GiB is announced. The announced length alone is enough to
        // refuse the reply.
        QTest::newRow("other, huge lying length") << "/o2.bin" << "Binary" << qint64(10) << 1024 * 1024 * KiB << false << qint64(0) << 300 * KiB;
        // 400 KiB are sent but 1000 bytes announced. The client reads no further than the
        // announced length, so the transfer succeeds with 1000 bytes and stays below the limit.
        QTest::newRow("other, short lying length") << "/o3.bin" << "Binary" << 400 * KiB << qint64(1000) << false << qint64(0) << qint64(0);
        QTest::newRow("requester's lower limit") << "/o4.bin" << "Binary" << 50 * KiB << qint64(-1) << true << 10 * KiB << 10 * KiB;
        // The smaller of the two limits wins: 1000 KiB from the requester leaves the 100 KiB for
        // pictures in force.
        QTest::newRow("requester cannot raise it") << "/p5.png" << "Texture" << 150 * KiB << qint64(-1) << true << 1000 * KiB << 100 * KiB;
    }
    void sizeLimits()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QFETCH(qint64, bytes);
        QFETCH(qint64, announced);
        QFETCH(bool, chunked);
        QFETCH(qint64, requesterLimit);
        QFETCH(qint64, limit);
        const AssetAPI::TransferSizeLimits kept = api()->SizeLimits();
        AssetAPI::TransferSizeLimits small;
        small.picture = 100 * 1024;
        small.mesh = 200 * 1024;
        small.other = 300 * 1024;
        api()->SetSizeLimits(small);
        // A fresh server for each row, so a cached file or a running stream of one row cannot
        // answer another.
        HttpTestServer streaming;
        QVERIFY(streaming.Listen());
        streaming.SetHandler([=](const TestHttpRequest&) { return TestHttpResponse::Streamed(bytes, announced, chunked); });
        const QString url = streaming.Url(path);
        const AssetTransferPtr t = api()->RequestAsset(url, type);
        // Set after the request returned but before the event loop runs again, so it is in place
        // before data arrives.
        t->LimitSize(requesterLimit);
        const Outcome o = Wait(t, 30000);
        // Restored before the first check, because a failing check returns at once and would leave
        // the small limits to the following tests.
        api()->SetSizeLimits(kept);
        QCOMPARE(o.succeeded + o.failed, 1);
        if (limit == 0)
        {
            QVERIFY2(o.succeeded == 1, qPrintable(o.reason));
            // A false short length cuts the content, so the expected size is the smaller of the
            // two numbers; without a length it is all that was sent.
            QCOMPARE(qint64(Content(o.asset).size()), announced >= 0 ? std::min(announced, bytes) : bytes);
            QVERIFY(!api()->GetAssetCache()->FindInCache(url).isEmpty());
            return;
        }
        // The message names the limit that was applied, which shows that the right one was picked
        // and not merely that the transfer failed.
        QVERIFY2(o.reason.contains(QString("more than the limit of %1 bytes").arg(limit)), qPrintable(o.reason));
        QVERIFY(!api()->FindAsset(url));
        QVERIFY(api()->GetAssetCache()->FindInCache(url).isEmpty());
        QVERIFY(api()->PendingTransfers().empty());
    }

    // The default picture limit against a picture far above it; a cached copy
    // above the limit is not used but fetched again.
    void defaultPictureLimitAndCachedCopies()
    {
        QCOMPARE(api()->SizeLimits().picture, qint64(32 * 1024 * 1024));
        HttpTestServer streaming;
        QVERIFY(streaming.Listen());
        // 256 MiB is eight times the limit. It comes in chunks without a length, so the transfer
        // has to stop while it is receiving.
        streaming.SetHandler([](const TestHttpRequest&) { return TestHttpResponse::Streamed(256LL * 1024 * 1024, -1, true); });
        const QString url = streaming.Url("/bomb.png");
        const Outcome o = Wait(api()->RequestAsset(url, "Binary"), 30000);
        QCOMPARE(o.failed, 1);
        QVERIFY2(o.reason.contains("more than the limit of 33554432 bytes"), qPrintable(o.reason));
        QVERIFY(api()->GetAssetCache()->FindInCache(url).isEmpty());

        const QString cachedUrl = streaming.Url("/cached.png");
        // Put into the cache directly: 2000 bytes, above the limit of 1000 set next, so this copy
        // may not be used.
        QVERIFY(!api()->GetAssetCache()->StoreAsset(cachedUrl, QByteArray(2000, 'c')).isEmpty());
        AssetAPI::TransferSizeLimits small = api()->SizeLimits();
        const qint64 kept = small.picture;
        small.picture = 1000;
        api()->SetSizeLimits(small);
        streaming.SetHandler([](const TestHttpRequest&) { return TestHttpResponse::Streamed(500, 500); });
        const Outcome again = Wait(api()->RequestAsset(cachedUrl, "Binary"));
        small.picture = kept;
        api()->SetSizeLimits(small);
        QVERIFY2(again.succeeded == 1, qPrintable(again.reason));
        QCOMPARE(Content(again.asset), QByteArray(500, 'x'));
        // One stream for the large picture and one for the second URL. Had the cached copy been
        // served, the count would be 1. Fence requests go to the shared server and do not add to
        // it.
        QCOMPARE(streaming.StreamsStarted(), 2);
    }

    void transferTimeout()
    {
        // Short, so the test need not wait long for a request that gets no answer; cleanup puts
        // the usual value back.
        api()->SetTransferTimeout(300);
        const AssetTransferPtr t = api()->RequestAsset(server->Url("/hang"), "Binary");
        QVERIFY(!t->IsFinished());
        const Outcome o = Wait(t, 5000);
        QCOMPARE(o.succeeded, 0);
        QCOMPARE(o.failed, 1);
        QVERIFY2(o.reason.contains("timed out"), qPrintable(o.reason));
        QVERIFY(t->HasFailed());
        // A transfer that timed out must leave the pending list, or a later request for the same
        // URL would be handed the dead one.
        QVERIFY(api()->PendingTransfers().empty());
        QVERIFY(!api()->FindAsset(t->SourceUrl()));
    }

    // A "generated://" reference waits for an asset of its name: made before,
    // made and loaded later (also when created empty first), or never (the
    // transfer times out as any other).
    void generatedAssets()
    {
        api()->SetTransferTimeout(300);
        const AssetTransferPtr never = api()->RequestAsset("generated://none.mesh");
        const Outcome none = Wait(never, 5000);
        QCOMPARE(none.failed, 1);
        QVERIFY2(none.reason.contains("timed out"), qPrintable(none.reason));

        // Raised again so that the next transfer cannot time out while the test is still creating
        // the asset it waits for.
        api()->SetTransferTimeout(60000);
        const AssetTransferPtr later = api()->RequestAsset("generated://later.bin", "Binary");
        QSignalSpy ok(later.get(), SIGNAL(Succeeded(AssetPtr)));
        // Waits until the transfer counts as current, so the checks below show it waiting for its
        // asset and not merely queued.
        QTRY_COMPARE(api()->NumCurrentTransfers(), 1);
        QTest::qWait(0);
        QVERIFY(!later->IsFinished());
        const AssetPtr made = api()->CreateNewAsset("Binary", "generated://later.bin");
        QVERIFY(made);
        // Created but empty: still waiting.
        QCoreApplication::processEvents();
        QVERIFY(!later->IsFinished());
        // The load completes the waiting transfer, and it has to end with this very asset. The
        // success may come later through the event loop, hence the QTRY below.
        QVERIFY(made->LoadFromFileInMemory(QByteArray("made")));
        QTRY_COMPARE(ok.count(), 1);
        QCOMPARE(later->Asset(), made);
        QCOMPARE(api()->NumCurrentTransfers(), 0);

        // Now the asset exists and is loaded, so a request for its name succeeds without a new
        // load.
        const Outcome again = Wait(api()->RequestAsset("generated://later.bin"));
        QCOMPARE(again.succeeded, 1);
        QCOMPARE(again.asset, made);
        api()->ForgetAsset(made, false);
    }

    // The listener reports only the latest reference.
    void refListener()
    {
        AssetRefListener listener;
        QSignalSpy loaded(&listener, SIGNAL(Loaded(AssetPtr)));
        QSignalSpy failed(&listener, SIGNAL(TransferFailed(IAssetTransfer*, QString)));
        // Changed again before the event loop runs, so both transfers are under way and the
        // listener has to ignore the failure of the first.
        listener.HandleAssetRefChange(api(), server->Url("/missing-too"), "Binary");
        listener.HandleAssetRefChange(api(), server->Url("/hello.txt"), "Binary");
        QTRY_COMPARE(loaded.count(), 1);
        // The request for the missing one was made first: a later request's
        // end is the fence for its failure reaching the listener.
        const AssetTransferPtr fence = fenceRequest();
        QTRY_VERIFY(fence->IsFinished());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(listener.Asset(), api()->FindAsset(server->Url("/hello.txt")));
        // The same missing reference is now the latest one, so this time its failure must be
        // reported. This also shows that the zero above was not due to a deaf spy.
        listener.HandleAssetRefChange(api(), server->Url("/missing-too"), "Binary");
        QTRY_COMPARE(failed.count(), 1);
        // An empty reference detaches the listener from its asset.
        listener.HandleAssetRefChange(api(), QString());
        QVERIFY(!listener.Asset());
    }

    // The listener follows its asset: every later load of it (a forced
    // request as a save or a reload notice makes, a load from memory) is
    // one Loaded more; the listener's own request is one Loaded, not two;
    // an asset it no longer points at is not followed.
    void refListenerFollowsReloads()
    {
        server->routes["/followed.txt"] = {200, "v1", ""};
        server->routes["/other.txt"] = {200, "other", ""};
        const QString url = server->Url("/followed.txt");
        AssetRefListener listener;
        QSignalSpy loaded(&listener, SIGNAL(Loaded(AssetPtr)));
        listener.HandleAssetRefChange(api(), url, "Binary");
        QTRY_COMPARE(loaded.count(), 1);
        const AssetPtr asset = listener.Asset();
        QVERIFY(asset);

        server->routes["/followed.txt"] = {200, "v2", ""};
        // Wait returns after the reload and its fence, so the exact count that follows also
        // excludes a second Loaded.
        QCOMPARE(Wait(api()->RequestAsset(url, "Binary", true)).succeeded, 1);
        QCOMPARE(loaded.count(), 2);
        QCOMPARE(loaded.last().at(0).value<AssetPtr>(), asset);
        QCOMPARE(Content(listener.Asset()), QByteArray("v2"));

        // Loading from memory signals at once, so the listener's count is checked without waiting.
        QVERIFY(asset->LoadFromFileInMemory(QByteArray("v3")));
        QCOMPARE(loaded.count(), 3);

        // Asked again for the same reference while it reloads: one answer.
        listener.HandleAssetRefChange(api(), url, "Binary");
        QCOMPARE(Wait(api()->RequestAsset(url, "Binary", true)).succeeded, 1);
        QTRY_COMPARE(loaded.count(), 4);
        const AssetTransferPtr fence = fenceRequest();
        QTRY_VERIFY(fence->IsFinished());
        QCOMPARE(loaded.count(), 4);

        listener.HandleAssetRefChange(api(), server->Url("/other.txt"), "Binary");
        QTRY_COMPARE(loaded.count(), 5);
        // The old asset still exists because the test holds it, but the listener has moved on, so
        // this load must not reach it.
        QVERIFY(asset->LoadFromFileInMemory(QByteArray("v4")));
        QCOMPARE(loaded.count(), 5);
        api()->ForgetAsset(asset, false);
        api()->ForgetAsset(server->Url("/other.txt"), false);
    }

    void openAssetImportModule()
    {
        IModule* module = tf->fw->ModuleByName("OpenAssetImport");
        QVERIFY(module);
        // QObject::disconnect returns true only if there was such a connection, so this checks
        // that the module listens for new assets. It also removes the connection, so a test that
        // needs the module to react to new assets must run before this one.
        QVERIFY(QObject::disconnect(api(), SIGNAL(AssetCreated(AssetPtr)), module, SLOT(OnAssetCreated(AssetPtr))));
    }
};

// Without a GUI application: the event loop that the transfers need comes from QCoreApplication.
// This file is a program of its own, with its own framework and user data folder.
QTEST_GUILESS_MAIN(AssetTransferTest)
#include "AssetTransferTest.moc"
