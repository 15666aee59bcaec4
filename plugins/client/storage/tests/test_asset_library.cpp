// The asset library: library assets and their references, index files read
// from real HTTP servers on 127.0.0.1 (the static file store's default index
// over HTTPS with a certificate made by the test), asset cards with the
// pictures they make in the asset cache, and the library picker (offscreen).
#include "AssetAPI.h"
#include "AssetCache.h"
#include "ConfigAPI.h"
#include "HttpTestServer.h"
#include "IAsset.h"
#include "OrvaniteAsset.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteAssetSelectionDialog.h"
#include "OrvaniteConstants.h"
#include "OrvaniteStorage.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikShellResources.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

#include <sys/resource.h>
#include <zlib.h>

namespace
{
// The one path the store answers with storeIndex. initTestCase() checks that the library's default
// source is the store's origin followed by exactly this text, so the handler and the library have
// to agree on it.
const QString cDefaultPath = "/asset-library/orvanite-library.json";

QString Describe(const OrvaniteAsset* a)
{
    return QString("%1|%2|%3|%4").arg(int(a->type)).arg(a->name, a->assetRef, a->tags.join(","));
}

// Keeps the order of the list, so a comparison with the expected lines checks the order of the
// assets as well as their content.
QStringList Describe(const OrvaniteAssetList& assets)
{
    QStringList out;
    for (const OrvaniteAsset* a : assets)
        out << Describe(a);
    return out;
}

// Makes the smallest useful index: one mesh with one tag. The name and the reference are put in
// without JSON escaping, so callers must pass texts without quotes or backslashes.
QByteArray Index(const QString& name, const QString& ref)
{
    return QString("{\"meshes\": [{\"name\": \"%1\", \"assetRef\": \"%2\", \"tags\": [\"Building Block\"]}]}")
        .arg(name, ref)
        .toUtf8();
}

AssetAPI* Assets()
{
    return Framework::instance->Asset();
}

// Generated pictures are looked for here, and the tests remove old ones from here before they
// check that a card makes them.
QString CacheDir()
{
    return Assets()->GetAssetCache()->CacheDirectory();
}

// Pumps the framework's frames until the condition holds and answers false if it does not come
// true within the limit. Callers wrap it in QVERIFY, so a download that never ends fails the test
// and does not hang it.
bool WaitFor(const std::function<bool()>& done)
{
    return PumpFramesUntil(Framework::instance,
                           [&done]() {
                               // Qt holds back the deletions asked for with deleteLater() until
                               // control returns to a suitable event loop. Sending them here lets
                               // conditions such as "!picker" on a QPointer come true while a test
                               // is still running.
                               QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                               return done();
                           },
                           30000);
}
}

// Runs the asset library against two local servers. initTestCase() starts them, makes the TLS one
// the configured store and trusts its certificate; init() then puts the store's index back to
// "missing" before every test and data row. Parsing tests feed text straight into the library
// through Read(), loading tests go through AddSource() or UpdateLibrary() and wait for
// LibraryUpdated, and the card and picker tests look at the widgets, their style sheets and the
// files in the asset cache. The PNG builders at the end supply pictures of chosen sizes.
class TestOrvaniteAssetLibrary : public QObject
{
    Q_OBJECT

    HttpTestServer store;  // the static file store, HTTPS
    // Plain HTTP, for added sources and preview pictures. Its request count lets a test show that
    // nothing was downloaded a second time.
    LoopbackHttpServer files;
    // Counts each request that reaches the store, those answered with 404 included. It is not
    // reset between tests, so a test has to compare it with a value taken beforehand.
    int storeRequests = 0;
    // The answer for cDefaultPath. The handler returns a copy of it as it stands when the request
    // arrives, so a test must fill it in before it starts an update.
    TestHttpResponse storeIndex;

    /// Reads an index body as the download of sourceUrl would be read.
    static void Read(OrvaniteAssetLibrary& library, const QString& sourceUrl, const QByteArray& body)
    {
        // Skips the network: the body is parsed at once, and sourceUrl decides which folder
        // relative references are joined to and which source the assets belong to.
        library.DeserializeAssetLibrary(sourceUrl, body);
    }

private slots:
    // The order matters: the servers must listen before their ports can be put into URLs, and the
    // store's origin must be configured before a test or a data function asks for it.
    void initTestCase()
    {
        TravikShellResources::Initialize();
        // A skip in initTestCase() makes Qt Test skip the whole class, which is right here because
        // the default source is HTTPS and nothing could be loaded from it without a certificate.
        if (!store.ListenTls())
            QSKIP("openssl cannot make a test certificate");
        // The count goes up before the path is looked at, so unexpected requests show in it too.
        store.SetHandler([this](const TestHttpRequest& r) {
            ++storeRequests;
            if (r.path() == cDefaultPath.toUtf8())
                return storeIndex;
            // Any other path is missing, so a wrongly built default address shows up as a failed
            // load and not as an empty index.
            TestHttpResponse missing;
            missing.status = 404;
            missing.body = "missing";
            return missing;
        });
        QVERIFY(files.Start());
        // The store's certificate is trusted like an authority's.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The certificate is added to a copy of the default configuration, which takes effect only
        // when it is set back. Only this one is added; untrustedSourceFails() depends on other
        // test certificates staying unknown.
        ssl.addCaCertificate(store.Certificate());
        QSslConfiguration::setDefaultConfiguration(ssl);
        // The static file store is the HTTPS server, before anything reads it.
        const QString origin = QString("https://127.0.0.1:%1").arg(store.Port());
        Framework::instance->Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                                             Orvanite::cStaticStoreOriginKey, origin);
        // Reading the origin back proves that the written setting is the one in use. The expected
        // addresses of later tests are built from the same function.
        QCOMPARE(Orvanite::StaticStoreOrigin(), origin);
        QCOMPARE(OrvaniteAssetLibrary::DefaultSource(),
                 OrvaniteLibrarySource("OrvaniteAssetLibrary", origin + cDefaultPath));
    }

    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the index an earlier one has set.
    void init()
    {
        // The whole response is replaced, not just its status, so the "hold" flag set by
        // addSourceDuringLoad() cannot carry over to the next test.
        storeIndex = TestHttpResponse();
        storeIndex.status = 404;
        storeIndex.body = "missing";
    }

    // ---- Library assets ----

    void absoluteReferences_data()
    {
        QTest::addColumn<QString>("sourceUrl");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("assetRef");
        QTest::addColumn<QString>("fileName");
        const QString index = "http://h/lib/index.json";
        QTest::newRow("relative") << index << "meshes/box.mesh" << "http://h/lib/meshes/box.mesh" << "box.mesh";
        // One leading slash is dropped, so "/meshes/box.mesh" means the index's folder and not the
        // root of the host.
        QTest::newRow("leading slash") << index << "/meshes/box.mesh" << "http://h/lib/meshes/box.mesh" << "box.mesh";
        QTest::newRow("two slashes lose one") << index << "//box.mesh" << "http://h/lib//box.mesh" << "box.mesh";
        // Joining is plain text work without URL resolution, so a reference to another host does
        // not lead there but ends up below the index's folder.
        QTest::newRow("absolute url appended") << index << "http://o/a.mesh" << "http://h/lib/http://o/a.mesh"
                                               << "a.mesh";
        // The file name is what follows the last slash, which leaves it empty when the reference
        // ends with one.
        QTest::newRow("ends with slash") << index << "meshes/" << "http://h/lib/meshes/" << "";
        QTest::newRow("empty reference") << index << "" << "http://h/lib/" << "";
        // Without a slash in the source there is no folder to put in front, and the reference
        // remains alone once its leading slash is gone.
        QTest::newRow("source without slash") << "index.json" << "/box.mesh" << "box.mesh" << "box.mesh";
    }
    // Checks the two ways to build an asset: with a library source, where the reference is made
    // absolute, and as a wrapper around a bare reference, which must stay as it was given.
    void absoluteReferences()
    {
        QFETCH(QString, sourceUrl);
        QFETCH(QString, ref);
        QFETCH(QString, assetRef);
        QFETCH(QString, fileName);
        OrvaniteAsset a(OrvaniteLibrarySource("lib", sourceUrl), "n", ref, OrvaniteAsset::OgreMesh);
        QCOMPARE(a.assetRef, assetRef);
        QCOMPARE(a.fileName, fileName);
        QVERIFY(a.IsLibraryRef());
        // A wrapper keeps its reference and belongs to no library.
        OrvaniteAsset wrapper(ref, OrvaniteAsset::OgreMesh);
        QCOMPARE(wrapper.assetRef, ref);
        QVERIFY(!wrapper.IsLibraryRef());
        QVERIFY(wrapper.name.isEmpty());
    }

    // The rows expect the host part ".s3." and its regional form ".s3-eu-west-1." to be exchanged
    // for one another, and an empty text when the address holds neither.
    void s3Variation_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("variation");
        QTest::newRow("neither") << "http://static.example/a.mesh" << "";
        QTest::newRow("global") << "https://b.s3.amazonaws.com/a.mesh" << "https://b.s3-eu-west-1.amazonaws.com/a.mesh";
        QTest::newRow("regional") << "https://b.s3-eu-west-1.amazonaws.com/a.mesh" << "https://b.s3.amazonaws.com/a.mesh";
        // When both forms occur, the regional one is replaced, and only its first occurrence: the
        // host changes while ".s3." and ".s3-eu-west-1." in the path stay.
        QTest::newRow("both: the regional one") << "https://b.s3-eu-west-1.amazonaws.com/x.s3.y/a.s3-eu-west-1.m"
                                                << "https://b.s3.amazonaws.com/x.s3.y/a.s3-eu-west-1.m";
        // The marker is found in any case but is written back in lower case, while the rest of the
        // address keeps its letters.
        QTest::newRow("upper case global") << "https://B.S3.AMAZONAWS.COM/A.mesh"
                                           << "https://B.s3-eu-west-1.AMAZONAWS.COM/A.mesh";
    }
    void s3Variation()
    {
        QFETCH(QString, url);
        QFETCH(QString, variation);
        QCOMPARE(OrvaniteAsset::S3RegionVariationURL(url), variation);
        // Applying the change twice must lead back to the start. The upper-case row returns with a
        // lower-case marker, hence the comparison in lower case. The "both" row is left out
        // because its result still has a regional marker in the path, which a second pass would
        // replace instead of restoring the host.
        if (!variation.isEmpty() && !QString(QTest::currentDataTag()).startsWith("both"))
            QCOMPARE(OrvaniteAsset::S3RegionVariationURL(variation).toLower(), url.toLower());
        // The member form works on the asset's own reference, which a wrapper keeps unchanged, so
        // it must agree with the static one.
        OrvaniteAsset wrapper(url, OrvaniteAsset::OgreMesh);
        QCOMPARE(wrapper.S3RegionVariationURL(), variation);
    }

    // The expected order is the suffix first, in any case, and then the asset's type. A ".mesh"
    // reference is therefore an OgreMesh even when the asset claims to be a Texture.
    void resourceType_data()
    {
        QTest::addColumn<QString>("ref");
        // Held as an int so that a row can carry a value that matches none of the named types.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("resourceType");
        QTest::newRow("mesh suffix wins") << "http://h/a.MESH" << int(OrvaniteAsset::Texture) << "OgreMesh";
        QTest::newRow("material suffix") << "http://h/a.material" << int(OrvaniteAsset::All) << "OgreMaterial";
        QTest::newRow("texture by type") << "http://h/a.png" << int(OrvaniteAsset::Texture) << "Texture";
        QTest::newRow("material by type") << "http://h/a" << int(OrvaniteAsset::OgreMaterial) << "OgreMaterial";
        QTest::newRow("mesh by type") << "http://h/a" << int(OrvaniteAsset::OgreMesh) << "OgreMesh";
        // An image suffix alone decides nothing: with the type All the resource type stays empty,
        // although a ".png" of type Texture gets one from its type.
        QTest::newRow("all with jpg") << "http://h/a.jpg" << int(OrvaniteAsset::All) << "";
        QTest::newRow("unknown type") << "http://h/a" << 9 << "";
    }
    void resourceType()
    {
        QFETCH(QString, ref);
        QFETCH(int, type);
        QFETCH(QString, resourceType);
        OrvaniteAsset a(ref, OrvaniteAsset::Type(type));
        QCOMPARE(a.ResourceType(), resourceType);
        // The reference handed to the asset system must carry the text unchanged together with the
        // same resource type, an empty one included.
        QCOMPARE(a.AssetReference().ref, ref);
        QCOMPARE(a.AssetReference().type, resourceType);
    }

    void storageRefAndTags()
    {
        const QString host = "https://travik-demo.s3.amazonaws.com";
        const QString inside = host + "/worlds/w1/box.mesh";
        OrvaniteAsset a(inside, OrvaniteAsset::OgreMesh);
        // The same object as the first asset, addressed through the regional host. It has to count
        // as part of the storage although its text does not begin with the storage's base.
        OrvaniteAsset regional("https://travik-demo.s3-eu-west-1.amazonaws.com/worlds/w1/box.mesh",
                               OrvaniteAsset::OgreMesh);
        // Same host but another world's folder (w2, not w1), which shows that matching the host
        // alone is not enough.
        OrvaniteAsset outside("https://travik-demo.s3.amazonaws.com/worlds/w2/box.mesh", OrvaniteAsset::OgreMesh);
        OrvaniteStorage storage(Framework::instance);
        QVERIFY(!a.IsStorageRef(nullptr));
        QVERIFY(!a.IsStorageRef(&storage));  // no base URL yet
        // The scene's address places the storage in the folder worlds/w1, and from here on the
        // checks depend on that base.
        storage.SetStorageInformation(host, host + "/worlds/w1/scene.txml");
        QVERIFY(!storage.BaseUrl().isEmpty());
        QVERIFY(a.IsStorageRef(&storage));
        QVERIFY(regional.IsStorageRef(&storage));
        QVERIFY(!outside.IsStorageRef(&storage));

        // Tags are compared without regard to case, but blanks count: a leading blank makes it a
        // different tag.
        a.tags = QStringList{"building block"};
        QVERIFY(a.ContainsTag("BUILDING BLOCK"));
        QVERIFY(!a.ContainsTag(" building block"));
        // No asset API, and an API that has not loaded this reference, both answer null.
        QVERIFY(!a.Asset(nullptr));
        QVERIFY(!a.Asset(Assets()));
    }

    // ---- Index files ----

    void index_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("assets");
        // An empty text means that the library must log nothing; otherwise it is the start of the
        // one line it has to log.
        QTest::addColumn<QString>("log");
        // Taken from the configured origin, as the store's port differs from run to run. Qt Test
        // calls this data function after initTestCase(), so the origin is already set.
        const QString folder = Orvanite::StaticStoreOrigin() + "/asset-library/";
        const QString mesh = QString::number(int(OrvaniteAsset::OgreMesh));
        // A positive number of submeshes becomes an extra tag, written "2 submesh" without a
        // plural.
        QTest::newRow("2 submesh")
            << QByteArray(R"({"meshes": [{"name": "Box", "assetRef": "box.mesh", "metadata": {"submeshes": 2}}]})")
            << QStringList{mesh + "|Box|" + folder + "box.mesh|2 submesh"} << "";
        // Zero, a negative number and a text give no submesh tag and no complaint. The third mesh
        // also shows that "tags" may be a single text in place of an array.
        QTest::newRow("submeshes 0, -1 and a text")
            << QByteArray(R"({"meshes": [{"name": "A", "assetRef": "a.mesh", "metadata": {"submeshes": 0}},
                                         {"name": "B", "assetRef": "b.mesh", "metadata": {"submeshes": -1}},
                                         {"name": "C", "assetRef": "c.mesh", "tags": "one", "metadata": {"submeshes": "x"}}]})")
            << QStringList{mesh + "|A|" + folder + "a.mesh|", mesh + "|B|" + folder + "b.mesh|",
                           mesh + "|C|" + folder + "c.mesh|one"}
            << "";
        // The submesh tag is for meshes only. The tag "Red " keeps its trailing blank here; blanks
        // are removed only when the library lists the available tags.
        QTest::newRow("submeshes on a material")
            << QByteArray(R"({"materials": [{"name": "M", "assetRef": "/m.material", "tags": ["Red ", "x"],
                                             "metadata": {"submeshes": 3}}]})")
            << QStringList{QString::number(int(OrvaniteAsset::OgreMaterial)) + "|M|" + folder + "m.material|Red ,x"}
            << "";
        // Valid JSON of the wrong shape is reported in other words than text that cannot be
        // parsed, which the last row covers.
        QTest::newRow("top-level array") << QByteArray(R"([{"name": "A", "assetRef": "a.mesh"}])") << QStringList()
                                         << "Asset library data does not contain any items: ";
        // Keys are case-sensitive, so "Meshes" is passed over, and a "meshes" that is not an array
        // adds nothing. Neither is worth a log line.
        QTest::newRow("only other keys") << QByteArray(R"({"Meshes": [{"name": "A", "assetRef": "a.mesh"}],
                                                          "meshes": {"name": "B"}})")
                                         << QStringList() << "";
        // Present but empty values are accepted, and the reference then becomes the folder itself.
        // The empty object, the number and the null are dropped without a log line, unlike the
        // half-filled entry in the next row.
        QTest::newRow("empty name and reference")
            << QByteArray(R"({"textures": [{"name": "", "assetRef": ""}, {}, 7, null]})")
            << QStringList{QString::number(int(OrvaniteAsset::Texture)) + "||" + folder + "|"} << "";
        // The entry with only a name is reported and skipped, and reading goes on with the one
        // after it.
        QTest::newRow("a missing key")
            << QByteArray(R"({"meshes": [{"name": "A"}, {"name": "B", "assetRef": "b.mesh"}]})")
            << QStringList{mesh + "|B|" + folder + "b.mesh|"}
            << "Library asset is missing 'assetRef' and/or 'name', skipping...";
        QTest::newRow("not JSON") << QByteArray("{\"meshes\": [") << QStringList()
                                  << "Failed to parse asset library data from source: ";
    }
    void index()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, assets);
        QFETCH(QString, log);
        OrvaniteAssetLibrary library(Framework::instance);
        // Another source's assets stay whatever this index holds.
        const OrvaniteLibrarySource other("other", files.Url("/other/index.json"));
        // Entered directly because AddSource() would also start a download; here only the parsing
        // is wanted.
        library.sources_ << other;
        Read(library, other.second, Index("Kept", "kept.mesh"));
        QCOMPARE(library.Assets().size(), 1);

        // Capturing begins after the first index has been read, so the lines collected are those
        // of the body under test.
        LogCapture capture;
        Read(library, OrvaniteAssetLibrary::DefaultSource().second, body);
        QStringList lines;
        // Other parts of the framework may log meanwhile, so only the library's own lines are kept
        // for the count.
        for (const QString& l : capture.lines)
            if (l.contains("[OrvaniteAssetLibrary]: "))
                lines << l;
        if (log.isEmpty())
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join("\n")));
        else
        {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains("[OrvaniteAssetLibrary]: " + log), qPrintable(lines.first()));
        }
        // A copy of the list, so taking the first entry away leaves the library as it is. The
        // other source was read first, which is why its asset stands in front.
        OrvaniteAssetList read = library.Assets();
        QCOMPARE(read.takeFirst()->name, QString("Kept"));
        QCOMPARE(Describe(read), assets);
        // The references within each row differ from one another, so each lookup must lead back to
        // the very same object.
        for (OrvaniteAsset* a : read)
            QCOMPARE(library.FindAsset(a->assetRef), a);
    }

    void indexLookupsAndTags()
    {
        OrvaniteAssetLibrary library(Framework::instance);
        const QString url = OrvaniteAssetLibrary::DefaultSource().second;
        // A and B share the reference a.mesh on purpose, and "Wood" and "wood " differ only in
        // case and a blank.
        Read(library, url, R"({"meshes": [{"name": "A", "assetRef": "a.mesh", "tags": ["Wood"]},
                                          {"name": "B", "assetRef": "a.mesh", "tags": ["wood ", "Stone"],
                                           "metadata": {"submeshes": 1}}],
                               "textures": [{"name": "T", "assetRef": "t.png", "preview": "/p/t.png"}]})");
        const OrvaniteAssetList all = library.Assets();
        QCOMPARE(all.size(), 3);
        // Duplicate references are kept; the lookup answers the last one.
        QCOMPARE(library.FindAsset(all[0]->assetRef), all[1]);
        // The lookup is exact: a trailing blank is not trimmed, and a blank reference finds
        // nothing.
        QVERIFY(!library.FindAsset(all[0]->assetRef + " "));
        QVERIFY(!library.FindAsset("  "));
        // The address of a preview is built from the folder of the index as well, not from the
        // asset it belongs to.
        QCOMPARE(all[2]->previewUrl, OrvaniteAsset::FolderUrl(url) + "/p/t.png");
        // For this list the tags are trimmed, put in lower case and freed of duplicates in the
        // order they first appear: "Wood", "wood ", "Stone" and the added "1 submesh" give three
        // entries.
        QCOMPARE(library.AvailableAssetTags(), (QStringList{"wood", "stone", "1 submesh"}));
        QCOMPARE(library.Assets(OrvaniteAsset::Texture).size(), 1);
        // The filter goes by the source's address and not its name: with an empty address all
        // three assets pass, with an unknown one none do.
        QCOMPARE(library.Assets(OrvaniteAsset::All, OrvaniteLibrarySource("named", "")).size(), 3);
        QCOMPARE(library.Assets(OrvaniteAsset::All, OrvaniteLibrarySource("", "http://elsewhere/i.json")).size(), 0);

        // The source rules.
        LogCapture log;
        QVERIFY(!library.AddSource("empty", ""));
        QVERIFY(log.Contains("[OrvaniteAssetLibrary]: Library source for your 'empty' is an empty url."));
        QVERIFY(!library.AddSource("again", url));
        QVERIFY(log.Contains("[OrvaniteAssetLibrary]: Library source '" + url +
                             "' already exists as 'OrvaniteAssetLibrary'"));
        // The default source is there from the start, and neither refused call has added to it.
        QCOMPARE(library.Sources().size(), 1);
        QCOMPARE(library.SourceByName("OrvaniteAssetLibrary").second, url);
        QVERIFY(library.HasSource(url));

        // The QPointer turns null when the asset is destroyed, which shows that the library owns
        // its assets and that ClearLibrary() deletes them at once. Pointers taken from Assets()
        // must not be used after it.
        QPointer<OrvaniteAsset> first = all[0];
        library.ClearLibrary();
        QVERIFY(!first);
        QVERIFY(!library.HasAssets());
        // The lookup must be emptied too, or it would hand out pointers to deleted assets.
        QVERIFY(!library.FindAsset(url.left(url.lastIndexOf('/') + 1) + "a.mesh"));
    }

    // ---- Loading ----

    void untrustedSourceFails()
    {
        // A store whose certificate nobody trusts: its download fails (the
        // default index is missing too), the library announces itself empty.
        HttpTestServer untrusted;
        if (!untrusted.ListenTls())
            QSKIP("openssl cannot make a test certificate");
        // The server would deliver a good index, so an empty library can only come from the
        // refused connection.
        untrusted.SetHandler([](const TestHttpRequest&) {
            TestHttpResponse r;
            r.body = Index("Untrusted", "untrusted.mesh");
            return r;
        });
        OrvaniteAssetLibrary library(Framework::instance);
        QSignalSpy updated(&library, &OrvaniteAssetLibrary::LibraryUpdated);
        // Adding a source starts the loading by itself, and the default source is loaded along
        // with it.
        QVERIFY(library.AddSource("untrusted", untrusted.Url("/lib/index.json")));
        QVERIFY(WaitFor([&]() { return updated.count() > 0; }));
        // Two failed sources still make a single announcement, so a listener that waits for the
        // library is not left hanging.
        QCOMPARE(updated.count(), 1);
        QVERIFY(updated.first().first().value<OrvaniteAssetList>().isEmpty());
        QVERIFY(!library.HasAssets());
    }

    void defaultSourceOverHttps()
    {
        // A fresh response takes away the 404 that init() has set.
        storeIndex = TestHttpResponse();
        storeIndex.body = Index("Secure", "secure.mesh");
        OrvaniteAssetLibrary library(Framework::instance);
        QSignalSpy updated(&library, &OrvaniteAssetLibrary::LibraryUpdated);
        library.UpdateLibrary();
        QVERIFY(WaitFor([&]() { return updated.count() > 0; }));
        QCOMPARE(updated.count(), 1);
        // The leading 2 is the number of the type OgreMesh, as it is in the other literal lines of
        // this class.
        QCOMPARE(Describe(library.Assets()),
                 QStringList{QString("2|Secure|") + Orvanite::StaticStoreOrigin() +
                             "/asset-library/secure.mesh|Building Block"});
        // No copy of the index stays in memory or in the disk cache.
        const QString url = OrvaniteAssetLibrary::DefaultSource().second;
        QVERIFY(!Assets()->FindAsset(url));
        QVERIFY(Assets()->GetAssetCache()->FindInCache(url).isEmpty());
    }

    void twoSourcesOneMissing()
    {
        files.Serve("/two/index.json", Index("Two", "two.mesh"));
        OrvaniteAssetLibrary library(Framework::instance);
        QSignalSpy updated(&library, &OrvaniteAssetLibrary::LibraryUpdated);
        QVERIFY(library.AddSource("two", files.Url("/two/index.json")));  // the default is missing (404)
        QVERIFY(WaitFor([&]() { return updated.count() > 0; }));
        QCOMPARE(updated.count(), 1);
        // A failed source has to leave the pending list as well, otherwise the announcement would
        // never come.
        QVERIFY(library.pendingSources_.isEmpty());
        QCOMPARE(Describe(updated.first().first().value<OrvaniteAssetList>()),
                 QStringList{"2|Two|" + files.Url("/two/two.mesh") + "|Building Block"});

        // Loaded: a second update re-announces without downloading.
        const int requests = files.Requests();
        const int storeBefore = storeRequests;
        library.UpdateLibrary();
        // The repeated announcement must not come from inside UpdateLibrary() but later, once
        // frames are pumped. Callers may rely on the call returning first.
        QCOMPARE(updated.count(), 1);
        QVERIFY(WaitFor([&]() { return updated.count() > 1; }));
        QCOMPARE(updated.count(), 2);
        QCOMPARE(files.Requests(), requests);
        QCOMPARE(storeRequests, storeBefore);
    }

    // A second update while the first is still under way must join it: one request, one
    // announcement and no doubled asset.
    void updateTwiceDownloadsOnce()
    {
        storeIndex = TestHttpResponse();
        storeIndex.body = Index("Once", "once.mesh");
        OrvaniteAssetLibrary library(Framework::instance);
        QSignalSpy updated(&library, &OrvaniteAssetLibrary::LibraryUpdated);
        const int before = storeRequests;
        library.UpdateLibrary();
        library.UpdateLibrary();
        QVERIFY(WaitFor([&]() { return updated.count() > 0; }));
        QCOMPARE(storeRequests - before, 1);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(library.Assets().size(), 1);
    }

    void addSourceDuringLoad()
    {
        // The default index is held while a second source is added: one
        // announcement, after both, with each asset once.
        storeIndex = TestHttpResponse();
        storeIndex.body = Index("Held", "held.mesh");
        // Makes the server keep this answer back until ReleaseAll(), which fixes the order of
        // events without relying on timing.
        storeIndex.hold = true;
        files.Serve("/during/index.json", Index("During", "during.mesh"));
        OrvaniteAssetLibrary library(Framework::instance);
        QSignalSpy updated(&library, &OrvaniteAssetLibrary::LibraryUpdated);
        library.UpdateLibrary();
        // Waits until the request has really reached the server; only then is the second source
        // certain to be added in the middle of a load.
        QVERIFY(WaitFor([&]() { return store.HeldCount() == 1; }));
        QVERIFY(library.AddSource("during", files.Url("/during/index.json")));
        // One source left pending means that the added one is done while the default is still
        // held, the moment at which a premature announcement would show.
        QVERIFY(WaitFor([&]() { return library.pendingSources_.size() == 1; }));
        QCOMPARE(updated.count(), 0);
        store.ReleaseAll();
        QVERIFY(WaitFor([&]() { return updated.count() > 0; }));
        QCOMPARE(updated.count(), 1);
        QStringList names;
        for (const OrvaniteAsset* a : library.Assets())
            names << a->name;
        // The order of the assets follows the order in which the downloads finish, so the names
        // are sorted before they are compared.
        names.sort();
        QCOMPARE(names, (QStringList{"During", "Held"}));
    }

    // ---- Cards ----

    void defaultCard()
    {
        OrvaniteAssetLibrary library(Framework::instance);
        // The caller owns the card here, so it is held in a unique_ptr and deleted at the end of
        // the test.
        std::unique_ptr<QPushButton> card(library.CreateAssetWidget());
        const QString id = card->property("orvaniteLibraryId").toString();
        QCOMPARE(card->objectName(), "button-" + id);
        // The id is part of the selectors in the style sheet, where a brace would end the selector
        // and open a block of rules.
        QVERIFY(!id.contains('{'));
        QCOMPARE(card->size(), QSize(200, 200));
        QVERIFY(card->isCheckable() && card->isChecked());
        // A card without an asset must not carry the property, since code that reads it would
        // otherwise get a null pointer as if it were a value.
        QVERIFY(!card->property("asset").isValid());
        QFrame* footer = card->findChild<QFrame*>("assetFrame" + id);
        QVERIFY(footer);
        QCOMPARE(footer->height(), 25);
        // The footer sits inside the 2 pixel border at the bottom edge: 200 - 2 - 25 = 173.
        QCOMPARE(footer->pos(), QPoint(2, 173));
        QCOMPARE(card->findChild<QLabel*>("nameLabel")->text(), QString("Click to select..."));
        QVERIFY(!card->findChild<QLabel*>("descLabel"));
        const QString n = card->objectName();
        const QString b = "background-color: rgba(96,96,96,150);";
        // The inner size is 196 because the style sheet adds a border of 2 pixels on each side:
        // 196 + 2 * 2 = 200. The text is compared whole, so any change to the card's style has to
        // be made here too.
        QCOMPARE(card->styleSheet(),
                 "QPushButton#" + n +
                     " { border: 2px solid rgb(207, 207, 207, 200); border-radius: 6px; max-height: 196px; "
                     "min-height: 196px; max-width: 196px; min-width: 196px;" +
                     b + " }QPushButton#" + n + ":hover { border: 2px solid rgb(170, 170, 170, 200); border-radius: 6px;" +
                     b + " }QPushButton#" + n + ":checked { border: 2px solid rgb(243, 154, 41); border-radius: 6px;" + b +
                     " }QFrame#assetFrame" + id +
                     " { background-color: rgba(200,200,200,200); border: 0px; border-top: 1px solid rgb(150, 150, "
                     "150); border-radius: 0px; }");
        // Ids must differ between cards, or the rules written for one would match another card's
        // name.
        std::unique_ptr<QPushButton> other(library.CreateAssetWidget());
        QVERIFY(other->objectName() != card->objectName());
    }

    // One line of text gives a footer of 25 pixels, name and description together give 35, and a
    // positive fixed height replaces both. Zero and -1 both mean "work it out".
    void cardFooters_data()
    {
        QTest::addColumn<bool>("createName");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("fixedHeight");
        QTest::addColumn<int>("footerHeight");  // 0: no footer
        QTest::addColumn<QString>("shownDescription");
        const QString d35 = QString(35, 'd'), d36 = QString(36, 'e');
        QTest::newRow("name only") << true << "" << -1 << 25 << "";
        QTest::newRow("name and description") << true << "short" << -1 << 35 << "short";
        QTest::newRow("description only") << false << "short" << -1 << 25 << "short";
        QTest::newRow("fixed 50") << true << "" << 50 << 50 << "";
        QTest::newRow("0 like -1") << true << "x" << 0 << 35 << "x";
        // A description of blanks counts as none, and with no name either there is nothing to put
        // in a footer.
        QTest::newRow("blank description, no name") << false << "   " << -1 << 0 << "";
        QTest::newRow("35 characters whole") << true << d35 << -1 << 35 << d35;
        // Up to 35 characters are shown whole. A longer text keeps its first 32 and gets three
        // dots, which makes 35 again.
        QTest::newRow("36 characters cut") << true << d36 << -1 << 35 << QString(32, 'e') + "...";
    }
    void cardFooters()
    {
        QFETCH(bool, createName);
        QFETCH(QString, description);
        QFETCH(int, fixedHeight);
        QFETCH(int, footerHeight);
        QFETCH(QString, shownDescription);
        OrvaniteAssetLibrary library(Framework::instance);
        OrvaniteAsset asset("http://h/a.mesh", OrvaniteAsset::OgreMesh);
        asset.name = "<b>Name</b>";
        asset.description = description;
        // Two numbers are too few for a colour, so the card must fall back to the plain grey
        // background that is checked below.
        asset.metadata["rgba"] = QVariantList{1, 2};  // no picture
        std::unique_ptr<QPushButton> card(
            library.CreateAssetWidget(&asset, QSize(200, 200), createName, true, "", "Override", "", QColor(), fixedHeight));
        QCOMPARE(card->property("asset").value<OrvaniteAsset*>(), &asset);
        const QString id = card->property("orvaniteLibraryId").toString();
        QFrame* footer = card->findChild<QFrame*>("assetFrame" + id);
        QVERIFY(card->styleSheet().contains("QFrame#assetFrame" + id));
        QVERIFY(card->styleSheet().contains("background-color: rgba(96,96,96,150);"));
        if (footerHeight == 0)
        {
            QVERIFY(!footer);
            return;
        }
        QVERIFY(footer);
        QCOMPARE(footer->height(), footerHeight);
        QLabel* name = card->findChild<QLabel*>("nameLabel");
        QCOMPARE(bool(name), createName);
        if (name)
        {
            // The name given to the call wins over the asset's own. Plain text format makes markup
            // in a name show as its characters.
            QCOMPARE(name->text(), QString("Override"));
            QCOMPARE(name->textFormat(), Qt::PlainText);
        }
        QLabel* desc = card->findChild<QLabel*>("descLabel");
        QCOMPARE(desc ? desc->text() : QString(), shownDescription);
    }

    void cardPictures()
    {
        OrvaniteAssetLibrary library(Framework::instance);
        const QDir cache(CacheDir());
        const QString red = cache.filePath("asset-library-rgba_255-0-0-255_200x200.png");
        const QString noPreview = cache.filePath("asset-library-no-preview_200x200.png");
        // A file left by an earlier run would pass the existence checks without being made, so
        // both are removed first.
        QFile::remove(red);
        QFile::remove(noPreview);

        OrvaniteAsset colour("http://h/c.material", OrvaniteAsset::OgreMaterial);
        // Three numbers are enough: the missing alpha becomes 255, as the last number in the file
        // name shows.
        colour.metadata["rgba"] = QVariantList{255, 0, 0};
        std::unique_ptr<QPushButton> card(library.CreateAssetWidget(&colour));
        QVERIFY(QFileInfo::exists(red));
        QCOMPARE(QImage(red).pixelColor(100, 100), QColor(255, 0, 0, 255));
        QVERIFY(card->styleSheet().contains("background-image: url('" + red + "'); background-position: center center;"));
        // The file is named after its colour and size, so later cards of that colour can share it.
        // MadeOnce() overwrites it, so the check of its red pixel has to come before this.
        QVERIFY(MadeOnce(library, &colour, red));

        // Neither a colour nor a preview address, so this asset gets the placeholder picture.
        OrvaniteAsset plain("http://h/p.mesh", OrvaniteAsset::OgreMesh);
        card.reset(library.CreateAssetWidget(&plain));
        QVERIFY(QFileInfo::exists(noPreview));
        QCOMPARE(QImage(noPreview).size(), QSize(200, 200));
        QVERIFY(card->styleSheet().contains("url('" + noPreview + "')"));
        QVERIFY(MadeOnce(library, &plain, noPreview));
        // A background colour replaces the placeholder.
        card.reset(library.CreateAssetWidget(&plain, QSize(200, 200), true, true, "", "", "", QColor(1, 2, 3, 4)));
        QVERIFY(!card->styleSheet().contains("url("));
        QVERIFY(card->styleSheet().contains("background-color: rgba(1,2,3,4);"));
    }

    void cardPreviewFromCache()
    {
        // A preview in the cache is scaled beside itself; one whose header
        // names a huge size is never decoded (the placeholder shows).
        OrvaniteAssetLibrary library(Framework::instance);
        files.Serve("/previews/box.png", Png(QSize(100, 50), Qt::red), 200, "image/png");
        files.Serve("/previews/huge.png", HugePngHeader(), 200, "image/png");
        for (const QString& path : {QString("/previews/box.png"), QString("/previews/huge.png")})
        {
            AssetTransferPtr t = Assets()->RequestAsset(files.Url(path), "Binary", true);
            QVERIFY(t);
            bool done = false;
            // Either outcome ends the wait. Whether the files really arrived is checked afterwards
            // by looking them up in the cache.
            connect(t.get(), &IAssetTransfer::Succeeded, [&done](AssetPtr) { done = true; });
            connect(t.get(), &IAssetTransfer::Failed, [&done](IAssetTransfer*, QString) { done = true; });
            QVERIFY(WaitFor([&]() { return done; }));
        }
        OrvaniteAsset box("http://h/box.mesh", OrvaniteAsset::OgreMesh);
        box.previewUrl = files.Url("/previews/box.png");
        const QString cached = Assets()->GetAssetCache()->FindInCache(box.previewUrl);
        QVERIFY(!cached.isEmpty());
        std::unique_ptr<QPushButton> card(library.CreateAssetWidget(&box, QSize(100, 100)));
        const QString scaled = OrvaniteAssetLibrary::ScaledPicturePath(CacheDir(), cached, QSize(100, 100));
        QVERIFY(QFileInfo::exists(scaled));
        // The copy covers the card and keeps its proportions: 100 x 50 must double to reach a
        // height of 100, which makes it 200 wide.
        QCOMPARE(QImage(scaled).size(), QSize(200, 100));  // covers the card
        QVERIFY(card->styleSheet().contains("url('" + scaled + "')"));

        OrvaniteAsset huge("http://h/huge.mesh", OrvaniteAsset::OgreMesh);
        huge.previewUrl = files.Url("/previews/huge.png");
        // Proves that the huge file is in the cache, so the placeholder below is shown because the
        // file was refused and not because it was missing.
        QVERIFY(!Assets()->GetAssetCache()->FindInCache(huge.previewUrl).isEmpty());
        card.reset(library.CreateAssetWidget(&huge));
        QVERIFY2(card->styleSheet().contains("asset-library-no-preview_200x200.png"), qPrintable(card->styleSheet()));
    }

    void scaledPicturePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("scaled");
        QTest::newRow("suffix") << "/c/http$c$s$sh$sbox.png" << "/c/http$c$s$sh$sbox_200x200.png";
        // A dot in a folder's name must not be taken for the start of a suffix, or the path would
        // be cut at ".cache".
        QTest::newRow("no suffix under a dotted folder") << "/home/u/.cache/darizi/assetcache/box"
                                                         << "/home/u/.cache/darizi/assetcache/box_200x200.png";
        // Only the last suffix is replaced, so "a.b.jpg" keeps its "a.b".
        QTest::newRow("dotted folder and suffix") << "/home/u/.local/a.b.jpg" << "/home/u/.local/a.b_200x200.png";
        // Qt resources cannot be written to, so the copy goes into the cache folder and not beside
        // the original.
        QTest::newRow("resource") << ":/images/asset-library-no-preview.png"
                                  << "/cache/asset-library-no-preview_200x200.png";
    }
    void scaledPicturePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, scaled);
        QCOMPARE(OrvaniteAssetLibrary::ScaledPicturePath("/cache", path, QSize(200, 200)), scaled);
    }

    // ---- The picker ----

    void pickerColumns_data()
    {
        QTest::addColumn<int>("mainWidth");
        QTest::addColumn<int>("columns");
        // A main window 600 wide gives two columns and one 1100 wide gives four. At 1600 there are
        // still four, so the extra width adds no column.
        QTest::newRow("500 wide") << 600 << 2;
        QTest::newRow("1000 wide") << 1100 << 4;
        QTest::newRow("wider") << 1600 << 4;
    }
    void pickerColumns()
    {
        QFETCH(int, mainWidth);
        QFETCH(int, columns);
        UiMainWindow* main = Framework::instance->Ui()->MainWindow();
        QVERIFY(main);
        // The main window is shared by all tests, so its size is noted here and put back at the
        // end.
        const QSize before = main->size();
        main->resize(mainWidth, 700);
        OrvaniteAssetLibrary library(Framework::instance);
        TravikNotifications notifications(Framework::instance);
        library.SetNotifications(&notifications);
        // Owns the assets, while the picker's list holds bare pointers. They have to live until
        // the picker is gone.
        std::vector<std::unique_ptr<OrvaniteAsset>> assets;
        OrvaniteAssetList list;
        for (int i = 0; i < 6; ++i)
        {
            assets.emplace_back(new OrvaniteAsset(QString("Asset %1").arg(i), "http://h/a.mesh", OrvaniteAsset::OgreMesh));
            list << assets.back().get();
        }
        // The dialog deletes itself after it closes. The QPointer notices this, where a plain
        // pointer would be left dangling.
        QPointer<OrvaniteAssetSelectionDialog> picker = library.ShowSelectionDialog(list);
        QVERIFY(picker);
        QVERIFY(notifications.IsForegroundDimmed());
        QCOMPARE(picker->columns_, columns);
        QCOMPARE(picker->grid_->columnCount(), columns);
        QSignalSpy canceled(picker.data(), &OrvaniteAssetSelectionDialog::Canceled);
        // The signal and the end of the dimming happen within reject(); only the deletion comes
        // later and has to be waited for.
        picker->reject();
        QCOMPARE(canceled.count(), 1);
        QVERIFY(!notifications.IsForegroundDimmed());
        QVERIFY(WaitFor([&]() { return !picker; }));
        main->resize(before);
    }

    void pickerFilters()
    {
        OrvaniteAssetLibrary library(Framework::instance);
        OrvaniteAsset wall("Wall", "http://h/wall.mesh", OrvaniteAsset::OgreMesh);
        // "Meshes" and "MESHES" must become one category and "Stone " must lose its blank, which
        // is why the box below holds three entries and not more.
        wall.tags = QStringList{"Meshes", "Stone "};
        OrvaniteAsset roof("Roof", "http://h/roof.mesh", OrvaniteAsset::OgreMesh);
        roof.tags = QStringList{"MESHES"};
        roof.description = "A red roof";
        OrvaniteAsset paint("<b>Paint</b>", "http://h/paint.material", OrvaniteAsset::OgreMaterial);
        paint.description = "<i>glossy</i>";
        paint.metadata["rgba"] = QVariantList{10, 20, 30, 40};
        const OrvaniteAssetList list{&wall, &roof, &paint};
        QWidget parent;
        parent.resize(900, 700);
        parent.show();

        // A forced tag is the second and current category.
        QPointer<OrvaniteAssetSelectionDialog> picker = library.ShowSelectionDialog(list, "Meshes", &parent);
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), QString("Orvanite Library Picker"));
        QCOMPARE(picker->ui_.comboBoxCategory->itemText(1), QString("meshes"));
        QCOMPARE(picker->ui_.comboBoxCategory->currentIndex(), 1);
        QCOMPARE(picker->ui_.comboBoxCategory->count(), 3);  // all, meshes, stone
        // Names the cards that are not hidden, in the order of the list and not of the grid. It
        // relies on cards_ and cardAssets_ having the same index for the same asset.
        auto visible = [&picker]() {
            QStringList names;
            for (int i = 0; i < picker->cards_.size(); ++i)
                if (!picker->cards_[i]->isHidden())
                    names << picker->cardAssets_[i]->name;
            return names;
        };
        QCOMPARE(visible(), (QStringList{"Wall", "Roof"}));
        // A second picker is refused while this one is open.
        {
            LogCapture log;
            QVERIFY(!library.ShowSelectionDialog(list));
            QVERIFY(log.Contains("[OrvaniteAssetLibrary]: Already showing a asset selection dialog!"));
        }

        // The selected card comes first under a filter it does not match.
        picker->cards_[1]->click();
        QCOMPARE(picker->Selected(), &roof);
        // The text matches only the wall. The roof stays visible because it is selected.
        QTest::keyClicks(picker->ui_.lineEditFilter, "wall");
        QCOMPARE(visible(), (QStringList{"Wall", "Roof"}));
        // In the grid the selected card moves to the first cell, although visible() still lists it
        // second.
        QCOMPARE(picker->grid_->itemAtPosition(0, 0)->widget(), picker->cards_[1]);
        // Escape in the filter clears it and keeps the picker open.
        QSignalSpy canceled(picker.data(), &OrvaniteAssetSelectionDialog::Canceled);
        QTest::keyClick(picker->ui_.lineEditFilter, Qt::Key_Escape);
        QVERIFY(picker->ui_.lineEditFilter->text().isEmpty());
        // The filter is empty by now, and a second Escape must still not reach the dialog and
        // close it.
        QTest::keyClick(picker->ui_.lineEditFilter, Qt::Key_Escape);
        QCOMPARE(canceled.count(), 0);
        QVERIFY(picker->isVisible());
        picker->ui_.comboBoxCategory->setCurrentIndex(0);
        QCOMPARE(visible(), (QStringList{"Wall", "Roof", "<b>Paint</b>"}));
        // The colour swatch of the third card.
        QVERIFY(picker->cards_[2]->styleSheet().contains("asset-library-rgba_10-20-30-40_200x200.png"));

        // A double click selects and confirms; markup shows as its characters.
        QSignalSpy selected(picker.data(), &OrvaniteAssetSelectionDialog::AssetSelected);
        QTest::mouseDClick(picker->cards_[2], Qt::LeftButton);
        // The info label shows rich text, so the name and description must be escaped; the span
        // after them is the dialog's own markup.
        QVERIFY(picker->ui_.infoLabel->text().startsWith("&lt;b&gt;Paint&lt;/b&gt; <span"));
        QVERIFY(picker->ui_.infoLabel->text().contains("&lt;i&gt;glossy&lt;/i&gt;"));
        QCOMPARE(picker->cards_[2]->findChildren<QLabel*>().first()->textFormat(), Qt::PlainText);
        // The choice is announced after the double click has returned, so frames are pumped before
        // the signal is read.
        QVERIFY(WaitFor([&]() { return selected.count() > 0; }));
        QCOMPARE(selected.first().first().value<OrvaniteAsset*>(), &paint);
        // Closing after a choice must not be reported as a cancellation too.
        QCOMPARE(canceled.count(), 0);
        QVERIFY(WaitFor([&]() { return !picker; }));
        // Closed: the next picker opens.
        picker = library.ShowSelectionDialog(list, "ALL", &parent);
        QVERIFY(picker);
        QCOMPARE(picker->ui_.comboBoxCategory->itemText(1), QString("meshes"));  // from the tags, not forced
        QCOMPARE(picker->ui_.comboBoxCategory->currentIndex(), 0);
        // Confirming without a selection keeps the picker open.
        picker->ui_.buttonSelect->click();
        QVERIFY(WaitFor([&]() { return picker->ui_.infoLabel->text().contains("You must select an asset"); }));
        picker->close();
        QVERIFY(WaitFor([&]() { return !picker; }));
    }

    void pickerPreviewsArrive()
    {
        // Previews not in the cache are fetched and shown as they arrive; one
        // whose header names a huge size keeps the placeholder.
        files.Serve("/late/late.png", Png(QSize(200, 200), Qt::darkCyan), 200, "image/png");
        files.Serve("/late/huge.png", HugePngHeader(), 200, "image/png");
        OrvaniteAsset late("Late", "http://h/late.mesh", OrvaniteAsset::OgreMesh);
        late.previewUrl = files.Url("/late/late.png");
        OrvaniteAsset huge("Huge", "http://h/huge.mesh", OrvaniteAsset::OgreMesh);
        huge.previewUrl = files.Url("/late/huge.png");
        // Removes what an earlier run may have left, so that the cards start with the placeholder
        // and the pictures really have to arrive.
        for (const OrvaniteAsset* a : {&late, &huge})
            Assets()->ForgetAsset(a->previewUrl, true);
        OrvaniteAssetLibrary library(Framework::instance);
        QWidget parent;
        parent.show();
        QPointer<OrvaniteAssetSelectionDialog> picker = library.ShowSelectionDialog({&late, &huge}, "", &parent);
        QVERIFY(picker);
        const QString placeholder = OrvaniteAssetSelectionDialog::NoPreviewPicture;
        QVERIFY(picker->cards_[0]->styleSheet().contains(placeholder));
        // Waits for both files to be on disk, not just for the first card to change. Otherwise the
        // check of the second card could pass simply because its picture had not come yet. The
        // picture already has the size of a card, so the style names the cached file itself.
        QVERIFY(WaitFor([&]() {
            AssetPtr a = Assets()->FindAsset(late.previewUrl), b = Assets()->FindAsset(huge.previewUrl);
            return a && b && !a->DiskSource().isEmpty() && !b->DiskSource().isEmpty() &&
                   picker->cards_[0]->styleSheet().contains(a->DiskSource());
        }));
        QVERIFY(picker->cards_[1]->styleSheet().contains(placeholder));
        picker->close();
        QVERIFY(WaitFor([&]() { return !picker; }));
    }

    void previewsDecodedAtTheirShownSize_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("shown");  // "placeholder", "itself" or the size of the copy
        QTest::addColumn<int>("mostGrowthMiB");
        // At four bytes a pixel this takes 8192 * 8192 * 4 = 256 MiB, against the 64 MiB of the
        // two rows at the budget.
        QTest::newRow("8192 x 8192, over the budget") << QSize(8192, 8192) << "placeholder" << 32;
        // Needs only 16384 * 8 * 4 bytes = 512 KiB, so it is the length of the side and not the
        // memory that rules it out.
        QTest::newRow("16384 x 8, too long a side") << QSize(16384, 8) << "placeholder" << 32;
        // Decoded whole (PNG) and scaled: at most its 64 MiB at a time.
        QTest::newRow("8192 x 2048, at the budget") << QSize(8192, 2048) << "800x200" << 112;
        // Also 64 MiB. Being square it shrinks to exactly 200 x 200, while 8192 x 2048 keeps its 4
        // to 1 shape and covers the card at 800 x 200.
        QTest::newRow("4096 x 4096, at the budget") << QSize(4096, 4096) << "200x200" << 112;
        // Already the right size, so the cached file is used directly and no copy is made.
        QTest::newRow("200 x 200, the card's size") << QSize(200, 200) << "itself" << 32;
    }
    void previewsDecodedAtTheirShownSize()
    {
        // Previews from the service, in the cache: a card and the picker show
        // each as a copy of their size decoded under the budget of the
        // lobby's pictures, or the placeholder; the peak resident size grows
        // by far less than a large picture at its full size.
        QFETCH(QSize, picture);
        QFETCH(QString, shown);
        QFETCH(int, mostGrowthMiB);
        const QString path = QString("/shown/%1x%2.png").arg(picture.width()).arg(picture.height());
        files.Serve(path, LargePng(picture), 200, "image/png");
        const QString url = files.Url(path);
        AssetTransferPtr t = Assets()->RequestAsset(url, "Binary", true);
        QVERIFY(t);
        QVERIFY(WaitFor([&t]() { return t->IsFinished(); }));
        QVERIFY(!t->HasFailed());
        const QString cached = Assets()->GetAssetCache()->FindInCache(url);
        QVERIFY(!cached.isEmpty());
        // The asset is forgotten in memory, but its cached file has to stay, since the card and
        // the picker are to take the picture from there.
        Assets()->ForgetAsset(url, false);
        const QString copy = OrvaniteAssetLibrary::ScaledPicturePath(CacheDir(), cached, QSize(200, 200));
        // A copy from an earlier run would hide whether this one decodes the picture, and would
        // break the check that refused pictures leave none.
        QFile::remove(copy);

        // Hostile pictures: the address space is capped at what the process
        // holds now and 2 GiB more while they are shown.
        rlimit old;
        QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
        rlimit cap = old;
        // VmSize is in KiB, and 2 * 1024 * 1024 KiB are 2 GiB; the last factor turns the sum into
        // bytes. With 1 GiB in use the cap is 3 GiB. Only the soft limit changes, so it can be
        // raised again afterwards.
        cap.rlim_cur = rlim_t(StatusKiB("VmSize:") + 2 * 1024 * 1024) * 1024;
        // A limit that is already lower is kept, so the test does not loosen what the process was
        // started with.
        if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < cap.rlim_cur)
            cap.rlim_cur = old.rlim_cur;
        QCOMPARE(setrlimit(RLIMIT_AS, &cap), 0);
        // The peak must be reset before it is read. Otherwise an earlier, larger peak would hide
        // the growth caused by these pictures.
        const bool measured = ResetPeak();
        const qint64 before = StatusKiB("VmHWM:");

        OrvaniteAssetLibrary library(Framework::instance);
        OrvaniteAsset asset("Shown", "http://h/shown.mesh", OrvaniteAsset::OgreMesh);
        asset.previewUrl = url;
        std::unique_ptr<QPushButton> card(library.CreateAssetWidget(&asset));
        card->grab();  // paints the card as it shows
        QWidget parent;
        parent.show();
        QPointer<OrvaniteAssetSelectionDialog> picker = library.ShowSelectionDialog({&asset}, "", &parent);
        QVERIFY(picker);
        picker->cards_[0]->grab();
        // Both styles are copied now because the picker and its cards are gone by the time they
        // are compared.
        const QString cardStyle = card->styleSheet(), pickerStyle = picker->cards_[0]->styleSheet();
        const qint64 growthKiB = StatusKiB("VmHWM:") - before;
        qInfo("the peak resident size grew by %lld KiB", growthKiB);
        picker->close();
        QVERIFY(WaitFor([&]() { return !picker; }));
        // Lifted before the comparisons below, which leave the function at the first failure and
        // would keep the cap for the tests that follow.
        QCOMPARE(setrlimit(RLIMIT_AS, &old), 0);

        if (shown == "placeholder")
        {
            QVERIFY2(cardStyle.contains("asset-library-no-preview_200x200.png"), qPrintable(cardStyle));
            QVERIFY2(pickerStyle.contains(OrvaniteAssetSelectionDialog::NoPreviewPicture), qPrintable(pickerStyle));
            // A refused picture must not leave a copy behind, as a later card could find it and
            // use it.
            QVERIFY(!QFileInfo::exists(copy));
        }
        else
        {
            // "itself" expects the cached file in the style, any other size the scaled copy beside
            // it. Card and picker must name the same file.
            const QString file = shown == "itself" ? cached : copy;
            QVERIFY2(cardStyle.contains("url('" + file + "')"), qPrintable(cardStyle));
            QVERIFY2(pickerStyle.contains("url('" + file + "')"), qPrintable(pickerStyle));
            if (shown != "itself")
                QCOMPARE(QString("%1x%2").arg(QImage(copy).width()).arg(QImage(copy).height()), shown);
        }
        // Without a fresh peak the growth says nothing, so only the memory check is dropped and
        // the checks of the pictures still count.
        if (!measured || before <= 0)
            qWarning("/proc/self/clear_refs cannot be written: the memory check is left out");
        else
            QVERIFY2(growthKiB < mostGrowthMiB * 1024,
                     qPrintable(QString("the peak resident size grew by %1 KiB").arg(growthKiB)));
    }

private:
    /// A field of /proc/self/status in KiB; -1 when it cannot be read.
    static qint64 StatusKiB(const QByteArray& field)
    {
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        // A line such as "VmHWM:   123456 kB" loses its field name and outer blanks, and the first
        // word of the rest is the number: 123456.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }
    /// Starts the peak resident size (VmHWM) anew.
    static bool ResetPeak()
    {
        QFile refs("/proc/self/clear_refs");
        // The file is closed when the function returns, so the written byte has reached the kernel
        // before the caller reads the peak.
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }

    /// An 8-bit RGBA PNG of one colour, written a row at a time: a picture
    /// of any size for a few hundred kilobytes, without holding its pixels.
    static QByteArray LargePng(const QSize& size)
    {
        // Each row: the "sub" filter, one pixel, then nothing but zero
        // differences.
        QByteArray row(1 + 4 * size.width(), 0);
        row[0] = 1;
        row[1] = char(40);
        row[2] = char(120);
        row[3] = char(200);
        row[4] = char(255);
        // Zeroed, as zlib takes null allocator pointers to mean its own default functions.
        z_stream z{};
        deflateInit(&z, 6);
        QByteArray idat;
        char out[1 << 16];
        // Runs once more than there are rows: the extra pass brings no input and only finishes the
        // stream. For a height of 8, passes 0 to 7 feed rows and pass 8 ends it.
        for (int y = 0; y <= size.height(); ++y)
        {
            const bool last = y == size.height();
            z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
            z.avail_in = last ? 0 : uInt(row.size());
            // A completely filled output buffer means that zlib may have more to give, so the call
            // is repeated until some room is left. Stopping earlier would lose compressed data.
            do
            {
                z.next_out = reinterpret_cast<Bytef*>(out);
                z.avail_out = sizeof(out);
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                idat.append(out, int(sizeof(out) - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", PngHeaderData(size)) + PngChunk("IDAT", idat) +
               PngChunk("IEND", QByteArray());
    }

    /// A PNG of one colour.
    static QByteArray Png(const QSize& size, const QColor& colour)
    {
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return png;
    }

    /// Whether a second card of the asset uses the generated file as it is
    /// (the file is repainted green first).
    static bool MadeOnce(OrvaniteAssetLibrary& library, OrvaniteAsset* asset, const QString& file)
    {
        // Green differs from anything the callers expect in the file, so a file made again would
        // show its own colour at once. The size matches the default card, whose file is the one
        // being replaced.
        QImage green(200, 200, QImage::Format_ARGB32);
        green.fill(Qt::green);
        if (!green.save(file, "PNG"))
            return false;
        std::unique_ptr<QPushButton> card(library.CreateAssetWidget(asset));
        // The pixel shows that the file was left alone, the style sheet that the card really uses
        // it.
        return QImage(file).pixelColor(0, 0) == QColor(Qt::green) && card->styleSheet().contains(file);
    }

    /// A PNG header naming 9000 x 9000 pixels (checksum right), with no
    /// picture data.
    static QByteArray HugePngHeader()
    {
        // At four bytes a pixel the named size would need 324,000,000 bytes, while the file itself
        // is only a few dozen bytes long. The checksum is right, so a reader gets as far as the
        // size.
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", PngHeaderData(QSize(9000, 9000)));
    }

    // PNG stores its numbers with the highest byte first, whatever the machine does: 9000 is
    // 0x2328 and becomes 00 00 23 28.
    static QByteArray Be32(quint32 v)
    {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (24 - 8 * i)) & 0xff);
        return b;
    }
    // Builds length, type, data and checksum. The length counts the data alone, while the checksum
    // covers the type as well, so an empty IEND has length 0 and still a checksum over its four
    // letters.
    static QByteArray PngChunk(const QByteArray& type, const QByteArray& data)
    {
        const QByteArray body = type + data;
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
        return Be32(quint32(data.size())) + body + Be32(quint32(crc));
    }
    /// IHDR of an 8-bit RGBA picture.
    static QByteArray PngHeaderData(const QSize& size)
    {
        // Width, height and five single bytes make the 13 bytes of an IHDR. The length 5 is given
        // explicitly because the text contains zero bytes and would otherwise end at the first of
        // them.
        return Be32(quint32(size.width())) + Be32(quint32(size.height())) + QByteArray("\x08\x06\x00\x00\x00", 5);
    }
};

// The tests use Framework::instance throughout, so they are started through RunWithFramework and
// not with Qt Test's own main macro. Its result becomes the exit code.
int main(int argc, char** argv)
{
    return RunWithFramework<TestOrvaniteAssetLibrary>(argc, argv);
}

#include "test_asset_library.moc"
