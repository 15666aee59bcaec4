// The storage service core without a server: storage information, the
// mapping of keys, URLs and references, items, tree nodes, folder listings
// turned into the tree, and transfer batches (with transfers that fail).
#include "ConfigAPI.h"
#include "ConsoleAPI.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageItem.h"
#include "OrvaniteStorageItemWidget.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikShellResources.h"

#include <QFile>
#include <QIcon>
#include <QListWidget>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
// The bucket is the host label before ".s3.amazonaws.com", here "travik-demo". The constant has no
// trailing slash, so the tests put the "/" in themselves.
const QString cHost = "https://travik-demo.s3.amazonaws.com";
// The rejected storage URL is appended straight after this prefix, so cError + storageUrl matches
// one refusal and cError alone matches a refusal of whatever URL.
const QString cError = "[OrvaniteStorage]: Cannot determine storage information from: ";
}

// Each test builds its own OrvaniteStorage, so no tree or state passes between tests. What they do
// share is the framework's configuration and console, the log channels and the editor registry, so
// a test that changes one of the first three puts it back, and init() renews the registry.
class TestOrvaniteStorage : public QObject
{
    Q_OBJECT

    int editorsCreated = 0;

    // Works without network access, because the storage information is derived from the two URLs
    // alone. The base must end with "/", since "scene.txml" is appended directly: "worlds/w1/"
    // gives the key "worlds/w1/scene.txml" and the base folder "worlds/w1/".
    static std::unique_ptr<OrvaniteStorage> WorldStorage(const QString& base = "worlds/w1/")
    {
        // The storage has no parent, so the returned pointer is its sole owner.
        std::unique_ptr<OrvaniteStorage> s(new OrvaniteStorage(nullptr));
        s->SetStorageInformation(cHost, cHost + "/" + base + "scene.txml");
        return s;
    }

    /// The first listing of the base folder, as sign-in hands it over.
    static void FirstListing(OrvaniteStorage& s, QS3ObjectList objects)
    {
        // The root has to exist before the update can hang nodes below it. The list is taken by
        // value because the update consumes the list it is given, as updateFolder() checks, and
        // the caller's list should stay whole.
        s.CreateRoot(objects);
        s.UpdateFolderObjects(s.state.baseFolder, objects);
    }

    static QS3ObjectList Objects(const QStringList& keys)
    {
        // Keeps the order of the keys, which the tests rely on because the tree shows its nodes in
        // listing order. The size of 10 bytes is arbitrary.
        QS3ObjectList objects;
        for (const QString& key : keys)
            objects << QS3Object(key, 10);
        return objects;
    }

    static QStringList Names(const OrvaniteStorageItemWidgetList& nodes)
    {
        // Reads the raw name, not text(), which shows control characters escaped.
        QStringList names;
        for (const OrvaniteStorageItemWidget* n : nodes)
            names << n->name;
        return names;
    }

private slots:
    void initTestCase()
    {
        // nodes() checks that the icon paths below ":/images/" exist and load, which needs the
        // resources registered first.
        TravikShellResources::Initialize();
    }

    void init()
    {
        // Qt Test calls init() before each test function and again before each data row. nodes()
        // empties the registry in its second pass, so without this renewal its next row would
        // start with no editors.
        OrvaniteStorageEditors::Clear();
        StorageTest::RegisterTestEditors(&editorsCreated);
        editorsCreated = 0;
    }

    void storageInformation_data()
    {
        // The storage URL decides whether the information is accepted and which bucket it names.
        // Host, base folder and scene key come from the scene URL.
        QTest::addColumn<QString>("storageUrl");
        QTest::addColumn<QString>("txmlUrl");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("txml");

        QTest::newRow("virtual-hosted") << cHost << cHost + "/worlds/w1/scene.txml" << true << "travik-demo"
                                        << "worlds/w1/" << "worlds/w1/scene.txml";
        // The regional host does not end in the default suffix ".s3.amazonaws.com", yet it is
        // accepted and gives the same bucket.
        QTest::newRow("regional") << "http://travik-demo.s3-eu-west-1.amazonaws.com"
                                  << "http://travik-demo.s3-eu-west-1.amazonaws.com/w2/scene.txml" << true
                                  << "travik-demo" << "w2/" << "w2/scene.txml";
        // Scheme and host compare without regard to letter case, so the capital suffix still
        // matches.
        QTest::newRow("capital scheme") << "HTTPS://travik-demo.S3.AMAZONAWS.COM" << cHost + "/w2/scene.txml" << true
                                        << "travik-demo" << "w2/" << "w2/scene.txml";
        // A scene key without a slash gives the base folder "/", not an empty string, which is the
        // value ClearStorageInformation() leaves. mapping() checks that this base adds no second
        // slash to URLs.
        QTest::newRow("scene at the bucket top") << cHost << cHost + "/scene.txml" << true << "travik-demo" << "/"
                                                 << "scene.txml";
        // The bucket stands in the path here, and the host has no label in front of the suffix.
        // The scene URL is a good one, so the refusal comes from the storage URL alone.
        QTest::newRow("path style") << "https://s3.amazonaws.com/travik-demo" << cHost + "/w2/scene.txml" << false
                                    << "" << "" << "";
        // S3 bucket names allow no underscore, so a matching suffix is not enough: the label
        // before it must be a valid name too.
        QTest::newRow("invalid bucket") << "https://Evil_Bucket.s3.amazonaws.com" << "https://evil.example/w2/a.txml"
                                        << false << "" << "" << "";
        // The suffix matches, but what is left in front of it is empty.
        QTest::newRow("no bucket before the suffix") << "https://.s3.amazonaws.com" << cHost + "/w2/scene.txml"
                                                     << false << "" << "" << "";
    }

    void storageInformation()
    {
        QFETCH(QString, storageUrl);
        QFETCH(QString, txmlUrl);
        QFETCH(bool, accepted);
        QFETCH(QString, bucket);
        QFETCH(QString, base);
        QFETCH(QString, txml);

        // Valid information first: a refusal keeps all of it.
        std::unique_ptr<OrvaniteStorage> s = WorldStorage();
        // A copy, so the call below cannot change the values that a refusal is compared with.
        const OrvaniteStorage::State before = s->CurrentState();
        QCOMPARE(before.bucket, QString("travik-demo"));

        // The lines of an accepted call go to the Debug channel. The channel set is shared by the
        // whole process, so it is saved, widened just for the one call and put back before the
        // first check that could leave the function.
        const int channels = EnabledLogChannels();
        SetLogChannelEnabled(LogChannel::Debug, true);
        LogCapture log;
        s->SetStorageInformation(storageUrl, txmlUrl);
        SetEnabledLogChannels(channels);

        const OrvaniteStorage::State after = s->CurrentState();
        if (!accepted)
        {
            // A refusal logs its error once and changes none of the four fields, so a bad URL
            // cannot leave a new host next to an old bucket.
            QCOMPARE(log.Count(cError + storageUrl), 1);
            QVERIFY(!log.Contains("Storage information received"));
            QCOMPARE(after.hostUrl, before.hostUrl);
            QCOMPARE(after.bucket, before.bucket);
            QCOMPARE(after.baseFolder, before.baseFolder);
            QCOMPARE(after.txmlKey, before.txmlKey);
            return;
        }
        QVERIFY(!log.Contains(cError));
        QCOMPARE(after.hostUrl, QUrl(txmlUrl).toString(QUrl::RemovePath));
        QCOMPARE(after.bucket, bucket);
        QCOMPARE(after.baseFolder, base);
        QCOMPARE(after.txmlKey, txml);
        const QStringList expected = {"Debug: Storage information received", "Debug: * Host   : " + after.hostUrl,
                                      "Debug: * Bucket : " + bucket, "Debug: * Base   : " + base,
                                      "Debug: * Txml   : " + txml};
        // Comparing the whole list fixes the number and order of the lines, so an extra line fails
        // the test as well.
        QCOMPARE(log.lines, expected);
    }

    void clearAndSettings()
    {
        std::unique_ptr<OrvaniteStorage> s = WorldStorage();
        // Clearing empties the four values taken from the URLs. The protected suffixes stay, as
        // they do not depend on the world in use.
        s->ClearStorageInformation();
        const OrvaniteStorage::State st = s->CurrentState();
        QVERIFY(st.hostUrl.isEmpty() && st.bucket.isEmpty() && st.baseFolder.isEmpty() && st.txmlKey.isEmpty());
        QCOMPARE(s->BaseUrl(), QString(""));
        // With no base, the reference is still joined with a slash, so the result is a bare path
        // and not an empty string.
        QCOMPARE(s->UrlForRelativeRef("a.png"), QString("/a.png"));
        QCOMPARE(st.protectedSuffixes, (QStringList{".txml", ".txml.server.log"}));
        QVERIFY(st.closed && !st.operationRunning && st.panelState == 0);

        // The settings are declared with their defaults and go into every
        // client configuration.
        ConfigAPI* config = Framework::instance->Config();
        QCOMPARE(config->Get("travik-storage", "s3", "global-host-suffix").toString(), QString(".s3.amazonaws.com"));
        QVERIFY(config->HasKey("travik-storage", "s3", "endpoint"));
        // These values go into the configuration shared by the process, and they are written
        // before the second storage is built and given its URLs. With the suffix ".s3.localhost",
        // the host "travik-demo.s3.localhost" yields the bucket "travik-demo".
        config->Write("travik-storage", "s3", "global-host-suffix", ".s3.localhost");
        config->Write("travik-storage", "s3", "endpoint", "http://127.0.0.1:9");
        config->Write("travik-storage", "s3", "region", "us-east-1");
        config->Write("travik-storage", "s3", "path-style", true);
        OrvaniteStorage local(nullptr);
        local.SetStorageInformation("http://travik-demo.s3.localhost", "http://travik-demo.s3.localhost/w/s.txml");
        QCOMPARE(local.CurrentState().bucket, QString("travik-demo"));
        // The client configuration joins two sources: the bucket comes from the storage
        // information, while endpoint, region and path style come from the settings.
        const QS3Config c = local.MakeConfig("a", "b");
        QCOMPARE(c.bucket(), QString("travik-demo"));
        QCOMPARE(c.endpointUrl(), QUrl("http://127.0.0.1:9"));
        QCOMPARE(c.region(), QString("us-east-1"));
        QVERIFY(c.pathStyle());
        // Later tests use hosts below ".s3.amazonaws.com", which the suffix written above would
        // refuse. The loop resets all four keys, then the suffix and the path style get explicit
        // values again.
        for (const char* key : {"global-host-suffix", "endpoint", "region", "path-style"})
            config->Write("travik-storage", "s3", key, QVariant());
        config->Write("travik-storage", "s3", "global-host-suffix", ".s3.amazonaws.com");
        config->Write("travik-storage", "s3", "path-style", false);
    }

    void consoleCommand_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<bool>("changes");
        QTest::newRow("no parameter") << "setOrvaniteStorage" << QStringList() << false;
        // An empty line marks a row that runs through the slot alone. It covers a parameter made
        // of blanks, which counts as no URL.
        QTest::newRow("blanks") << "" << QStringList{"   "} << false;
        // The slot gets the URL with a blank on both sides and a second parameter. The expected
        // log line and keys show that the blanks are trimmed and the second parameter is not used.
        QTest::newRow("url") << "setOrvaniteStorage " + cHost + "/w9/scene.txml"
                             << QStringList{" " + cHost + "/w9/scene.txml ", "ignored"} << true;
    }

    void consoleCommand()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, params);
        QFETCH(bool, changes);
        // Through the console, and through the command's slot with the
        // parameters a console line can give.
        for (int pass = 0; pass < 2; ++pass)
        {
            if (pass == 0 && line.isEmpty())
                continue;
            // A fresh storage for each pass keeps the result of the console pass out of the slot
            // pass. It is destroyed at the end of the pass, also on "continue", and takes its
            // console command with it.
            std::unique_ptr<OrvaniteStorage> s = WorldStorage();
            const OrvaniteStorage::State before = s->CurrentState();
            LogCapture log;
            if (pass == 0)
                QVERIFY(Framework::instance->Console()->ExecuteCommand(line));
            else
                QVERIFY(QMetaObject::invokeMethod(s.get(), "SetDebugStorageInformation", Q_ARG(QStringList, params)));
            const OrvaniteStorage::State after = s->CurrentState();
            if (!changes)
            {
                // Without a usable parameter the command does nothing and logs neither its own
                // message nor a refusal.
                QVERIFY2(!log.Contains("Orvanite storage") && !log.Contains("[OrvaniteStorage]"),
                         qPrintable(log.lines.join('|')));
                QCOMPARE(after.hostUrl, before.hostUrl);
                QCOMPARE(after.txmlKey, before.txmlKey);
                continue;
            }
            QCOMPARE(log.lines, QStringList{"Orvanite storage debug spec url: " + cHost + "/w9/scene.txml"});
            // The one URL serves for everything: ".../w9/scene.txml" gives the scene key
            // "w9/scene.txml" and, up to its last slash, the base folder "w9/".
            QCOMPARE(after.txmlKey, QString("w9/scene.txml"));
            QCOMPARE(after.baseFolder, QString("w9/"));
        }
    }

    void commandAndContextsFollowTheStorage()
    {
        {
            // The inner scope ends the storage's life before the last check. The command exists
            // from construction to destruction, so no other storage may be alive when its absence
            // is tested.
            OrvaniteStorage s(nullptr);
            QVERIFY(Framework::instance->Console()->HasCommand("setOrvaniteStorage"));
            QCOMPARE(s.keyInputContext->Name(), QString("TravikStorage"));
            QCOMPARE(s.keyInputContext->Priority(), 2000);
            QCOMPARE(s.mouseInputContext->Name(), QString("TravikBuildEditorHighPriorityOverQt"));
            QCOMPARE(s.mouseInputContext->Priority(), 1);
            QVERIFY(s.mouseInputContext->TakesMouseEventsOverQt());
        }
        QVERIFY(!Framework::instance->Console()->HasCommand("setOrvaniteStorage"));
    }

    void mapping()
    {
        std::unique_ptr<OrvaniteStorage> s = WorldStorage();
        const QString base = cHost + "/worlds/w1/";
        QCOMPARE(s->BaseUrl(), base);
        // A key with or without a leading slash gives the same URL, with one slash between host
        // and key.
        QCOMPARE(s->UrlForItem(QString("worlds/w1/a.png")), cHost + "/worlds/w1/a.png");
        QCOMPARE(s->UrlForItem(QString("/worlds/w1/a.png")), cHost + "/worlds/w1/a.png");
        // The static form joins host and key with a slash even when the host is empty.
        QCOMPARE(OrvaniteStorage::UrlForItem(QString(), QString("x")), QString("/x"));
        // A null item has no URL. It gives an empty string, not the address of the bucket itself.
        QCOMPARE(s->UrlForItem(OrvaniteStorageItem()), QString(""));
        QCOMPARE(s->UrlForRelativeRef("tex/a.png"), base + "tex/a.png");
        // Letter case of the host does not matter; a URL outside the base does.
        QCOMPARE(s->RelativeRefForUrl("HTTPS://Travik-Demo.S3.amazonaws.com/worlds/w1/tex/a.png"), QString("tex/a.png"));
        QCOMPARE(s->RelativeRefForUrl(cHost + "/worlds/w2/a.png"), QString(""));

        // A URL with nothing after the host's slash gives a null item, although an item made from
        // the key "/" counts as a folder (see items_data()).
        const OrvaniteStorageItem hostOnly = s->ItemForUrl(cHost + "/");
        QVERIFY(hostOnly.IsNull());
        // The trailing slash is what makes an item a folder. The filename drops it, while the
        // relative reference keeps it so that it still reads as a folder.
        const OrvaniteStorageItem folder = s->ItemForUrl(base + "tex/");
        QVERIFY(folder.isDirectory && !folder.isFile);
        QCOMPARE(folder.filename, QString("tex"));
        QCOMPARE(folder.relativeRef, QString("tex/"));
        // The path lies inside the base folder, but the host is another one, and both have to
        // match.
        QVERIFY(s->ItemForUrl("https://elsewhere.example/worlds/w1/a.png").IsNull());
        // A relative reference is completed with the base folder: "tex/a.png" becomes the key
        // "worlds/w1/tex/a.png", from which both the absolute and the relative reference follow.
        const OrvaniteStorageItem byRef = s->ItemForRelativeRef("tex/a.png");
        QCOMPARE(byRef.path, QString("worlds/w1/tex/a.png"));
        QCOMPARE(byRef.absoluteRef, base + "tex/a.png");
        QCOMPARE(byRef.relativeRef, QString("tex/a.png"));

        QCOMPARE(s->RelativeRefForKey("worlds/w1/tex/a.png"), QString("tex/a.png"));
        QCOMPARE(s->RelativeRefForKey("/worlds/w1/a.png"), QString("a.png"));
        // Outside the base folder: no reference rather than a cut-off key.
        QCOMPARE(s->RelativeRefForKey("worlds/w2/tex/a.png"), QString(""));
        // The base "worlds/w1/" has ten characters. Cutting ten off without comparing would turn
        // "worlds/w2/tex/a.png" into a believable "tex/a.png", and "w" is shorter than the cut.
        QCOMPARE(s->RelativeRefForKey("w"), QString(""));

        // Through the meta-object, as scripts call it.
        OrvaniteStorageItem viaSlot;
        QVERIFY(QMetaObject::invokeMethod(s.get(), "ItemForRelativeRef", Q_RETURN_ARG(OrvaniteStorageItem, viaSlot),
                                          Q_ARG(QString, "tex/a.png")));
        QCOMPARE(viaSlot.path, byRef.path);

        // A scene file at the top of the bucket: the base folder is "/".
        std::unique_ptr<OrvaniteStorage> top(new OrvaniteStorage(nullptr));
        top->SetStorageInformation(cHost, cHost + "/scene.txml");
        // The base "/" already holds the separating slash, so it must not be added twice. Keys do
        // not start with "/", so this base has to accept them as they are; a plain prefix
        // comparison would reject "tex/a.png".
        QCOMPARE(top->BaseUrl(), cHost + "/");
        QCOMPARE(top->RelativeRefForKey("tex/a.png"), QString("tex/a.png"));
        QCOMPARE(top->UrlForRelativeRef("tex/a.png"), cHost + "/tex/a.png");
        QCOMPARE(top->RelativeRefForUrl(cHost + "/tex/a.png"), QString("tex/a.png"));

        // A root made from the listing decides the base of the references.
        FirstListing(*s, Objects({"worlds/w1/", "worlds/w1/a.png"}));
        QCOMPARE(s->RootDirectory().filename, QString("w1"));
        QCOMPARE(s->RelativeRefForKey("worlds/w1/a.png"), QString("a.png"));
    }

    void items_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<QString>("filename");
        // A key of blanks alone makes a null item, though its path still holds the blanks.
        QTest::newRow("blanks") << "   " << true << false << "";
        QTest::newRow("folder") << "textures/" << false << true << "textures";
        QTest::newRow("nested folder") << "worlds/w1/models/" << false << true << "models";
        QTest::newRow("file") << "a/b/c.mesh" << false << false << "c.mesh";
        QTest::newRow("file at the top") << "readme" << false << false << "readme";
        // A lone slash is a folder and not null, but it has no filename.
        QTest::newRow("slash only") << "/" << false << true << "";
    }

    void items()
    {
        QFETCH(QString, key);
        QFETCH(bool, isNull);
        QFETCH(bool, isDirectory);
        QFETCH(QString, filename);
        std::unique_ptr<OrvaniteStorage> s = WorldStorage();
        // Each key is tried without and with a storage. Path, kind and filename come from the key
        // alone, while the references need a storage to supply host and base. The casts give both
        // list entries the same type, which the braced list requires.
        for (const OrvaniteStorage* storage : {static_cast<const OrvaniteStorage*>(nullptr),
                                               static_cast<const OrvaniteStorage*>(s.get())})
        {
            const OrvaniteStorageItem item(key, storage);
            QCOMPARE(item.path, key);
            QCOMPARE(item.IsNull(), isNull);
            QCOMPARE(item.isDirectory, isDirectory);
            QCOMPARE(item.isFile, !isNull && !isDirectory);
            QCOMPARE(item.filename, filename);
            if (!storage || isNull)
                QVERIFY(item.absoluteRef.isEmpty() && item.relativeRef.isEmpty());
            else
                QCOMPARE(item.absoluteRef, s->UrlForItem(key));
        }
    }

    void childItems()
    {
        std::unique_ptr<OrvaniteStorage> s = WorldStorage("w1/");
        const OrvaniteStorageItem textures("w1/textures/", s.get());
        // The name is trimmed first and then loses one leading slash: "  /tex.png  " becomes
        // "tex.png" and is appended to "w1/textures/".
        const OrvaniteStorageItem child = textures.GenerateChildFileItem("  /tex.png  ");
        QCOMPARE(child.path, QString("w1/textures/tex.png"));
        QCOMPARE(child.filename, QString("tex.png"));
        QVERIFY(child.isFile && !child.isDirectory);
        QCOMPARE(child.absoluteRef, cHost + "/w1/textures/tex.png");
        QCOMPARE(child.relativeRef, QString("textures/tex.png"));
        // No more than one leading slash is removed, so the second one stays in the filename.
        QCOMPARE(textures.GenerateChildFileItem("//x").filename, QString("/x"));
        QCOMPARE(textures.GenerateChildFileItem("sub/").isDirectory, true);
        // Only a folder can have children, so a file or a null item yields a null item here.
        QVERIFY(OrvaniteStorageItem("w1/a.png", s.get()).GenerateChildFileItem("x").IsNull());
        QVERIFY(OrvaniteStorageItem().GenerateChildFileItem("x").IsNull());
        QVERIFY(OrvaniteStorageItem(static_cast<const OrvaniteStorageItemWidget*>(nullptr), s.get()).IsNull());
    }

    void nodes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("completeSuffix");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("text");
        QTest::addColumn<QString>("visual");
        QTest::addColumn<bool>("instantiate");
        QTest::newRow("no suffix") << "w1/readme" << "readme" << "" << "" << ":/images/icon-file-white.png" << false
                                   << "" << false;
        // The suffix is what follows the last dot, the complete suffix what follows the first. The
        // archive icon is found through "gz", since bareNameAndSizes() shows that "tar.gz" alone
        // gives no icon.
        QTest::newRow("tar.gz") << "w1/b.tar.gz" << "b.tar.gz" << "gz" << "tar.gz" << ":/images/icon-archive.png"
                                << false << "" << false;
        // The log shares the world icon with scene files but is neither editable as text nor able
        // to be instantiated, so the icon says nothing about what a node can do.
        QTest::newRow("server log") << "w1/scene.txml.server.log" << "scene.txml.server.log" << "log"
                                    << "txml.server.log" << ":/images/icon-world.png" << false << "" << false;
        // Suffixes are lowered before they are compared, while the name keeps its capitals.
        QTest::newRow("capitals") << "w1/SCENE.TXML" << "SCENE.TXML" << "txml" << "txml" << ":/images/icon-world.png"
                                  << true << "" << true;
        QTest::newRow("material") << "w1/foo.material" << "foo.material" << "material" << "material"
                                  << ":/images/icon-material.png" << true << "Material Editor" << false;
        QTest::newRow("mesh") << "w1/m/boat.mesh" << "boat.mesh" << "mesh" << "mesh" << ":/images/icon-box.png"
                              << false << "" << true;
        QTest::newRow("image") << "w1/a.b.png" << "a.b.png" << "png" << "b.png" << ":/images/icon-image.png"
                               << false << "" << false;
        QTest::newRow("folder") << "w1/models/" << "models" << "" << "" << ":/images/icon-folder-white.png"
                                << false << "" << false;
        // A dot in a folder's name starts no suffix. Otherwise "v1.2" would be treated as a file
        // of type "2".
        QTest::newRow("folder with a dot") << "w1/v1.2/" << "v1.2" << "" << "" << ":/images/icon-folder-white.png"
                                           << false << "" << false;
    }

    void nodes()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        QFETCH(QString, completeSuffix);
        QFETCH(QString, icon);
        QFETCH(bool, text);
        QFETCH(QString, visual);
        QFETCH(bool, instantiate);
        // The pass with editors has to come first, because the other one empties the registry. The
        // node is built anew in each pass, after the registry is settled.
        for (bool withEditors : {true, false})
        {
            if (!withEditors)
                OrvaniteStorageEditors::Clear();
            OrvaniteStorageItemWidget node(nullptr, QS3Object(key, 5));
            QCOMPARE(node.name, name);
            QCOMPARE(node.text(), name);
            QCOMPARE(node.data(Qt::WhatsThisRole).toString(), key);
            QCOMPARE(node.suffix, suffix);
            QCOMPARE(node.completeSuffix, completeSuffix);
            QCOMPARE(node.iconPath, icon);
            QVERIFY(QFile::exists(icon));
            QVERIFY(!node.icon().isNull());
            QCOMPARE(node.hasTextEditor, withEditors && text);
            QCOMPARE(node.visualEditorName, withEditors ? visual : QString());
            QCOMPARE(node.hasVisualEditor, withEditors && !visual.isEmpty());
            // Whether a node can be instantiated depends on its suffix alone, so the expected
            // value is the same in both passes.
            QCOMPARE(node.canInstantiate, instantiate);
            // Files can be dragged, folders cannot.
            QCOMPARE(bool(node.flags() & Qt::ItemIsDragEnabled), !key.endsWith('/'));

            QList<ITravikAssetEditor*> opened;
            connect(&node, &OrvaniteStorageItemWidget::EditorOpened, this,
                    [&opened](ITravikAssetEditor* e) { opened << e; });
            QCOMPARE(node.OpenTextEditor(), withEditors && text);
            QCOMPARE(node.OpenVisualEditor(), withEditors && !visual.isEmpty());
            QList<ITravikAssetEditor*> expected;
            // The pointers are mere markers, compared by address and never dereferenced. The text
            // editor is opened before the visual one, so with editors registered the material row
            // expects both in this order, "SCENE.TXML" just the first, and the mesh row neither.
            if (withEditors && text)
                expected << reinterpret_cast<ITravikAssetEditor*>(quintptr(0x1000));
            if (withEditors && !visual.isEmpty())
                expected << reinterpret_cast<ITravikAssetEditor*>(quintptr(0x2000));
            QCOMPARE(opened, expected);
        }
    }

    void bareNameAndSizes()
    {
        // A node made from a bare string is a folder whatever the string says. It shows the string
        // but has an empty name.
        OrvaniteStorageItemWidget up(nullptr, QString(".."));
        QVERIFY(up.IsDirectory());
        QVERIFY(up.name.isEmpty());
        QCOMPARE(up.text(), QString(".."));
        QCOMPARE(up.iconPath, QString(":/images/icon-folder-white.png"));
        QCOMPARE(up.Item().path, QString(".."));
        QVERIFY(up.Item().isDirectory && up.Item().filename.isEmpty());

        // Sizes are divided by 1024 until a fitting unit is reached: 1536 / 1024 gives "1.500 KB".
        // Zero bytes show no text. The "ull" suffix matters because 5 * 1024^3 is 5368709120, more
        // than a 32-bit int holds.
        const QList<QPair<quint64, QString>> sizes = {{0, ""},
                                                      {100, "100.000 B"},
                                                      {1536, "1.500 KB"},
                                                      {5ull * 1024 * 1024 * 1024, "5.000 GB"}};
        for (const auto& size : sizes)
            QCOMPARE(OrvaniteStorageItemWidget(nullptr, QS3Object("w1/a.bin", size.first)).FormattedSize(), size.second);
        // A folder shows no size, even if its object reports one.
        QCOMPARE(OrvaniteStorageItemWidget(nullptr, QS3Object("w1/f/", 100)).FormattedSize(), QString(""));
        // The suffix may come with blanks, a dot and capitals: " .PNG " is treated as "png".
        QCOMPARE(OrvaniteStorageItemWidget::IconImagePath(" .PNG ", ""), QString(":/images/icon-image.png"));
        QCOMPARE(OrvaniteStorageItemWidget::IconImagePath("", "tar.gz"), QString(""));
    }

    void treeOperations()
    {
        std::unique_ptr<OrvaniteStorage> s = WorldStorage("w1/");
        FirstListing(*s, Objects({"w1/a.png", "w1/sub/", "w1/sub/b.png", "w1/c.png", "w1/backup/", "w1/backups.txt"}));
        OrvaniteStorageItemWidget* root = s->state.rootFolder;
        QVERIFY(root);
        // The recursive list descends into a folder where it stands among its siblings, so "b.png"
        // from "sub" comes between "a.png" and "c.png".
        QCOMPARE(Names(root->Files(true)), (QStringList{"a.png", "b.png", "c.png", "backups.txt"}));
        QCOMPARE(Names(root->Files(false)), (QStringList{"a.png", "c.png", "backups.txt"}));
        QCOMPARE(Names(root->Folders()), (QStringList{"sub", "backup"}));

        QVERIFY(s->GetFileByName(root, "a.png"));
        // The lookup by name sees direct children alone; "b.png" lies one level deeper and is
        // found by its full key instead.
        QVERIFY(!s->GetFileByName(root, "b.png"));
        QCOMPARE(s->GetFile(QString("w1/sub/b.png"))->name, QString("b.png"));
        QCOMPARE(s->GetFolder(QString("w1/sub")), s->GetFolder(QString("w1/sub/")));
        QVERIFY(s->GetFolder(QString("w1/sub/"))->parentFolder == root);

        QVERIFY(s->GetFolder(QString("w1/backup/"))->IsProtected());
        // Only the first segment "backup" protects: "backups.txt" is no backup.
        QVERIFY(!s->GetFileByName(root, "backups.txt")->IsProtected());
        QVERIFY(!s->GetFileByName(root, "a.png")->IsProtected());
        // The key would be protected inside the storage, but protection is judged relative to the
        // base folder, and a node without a storage has none.
        QVERIFY(!OrvaniteStorageItemWidget(nullptr, QS3Object("w1/backup/")).IsProtected());

        // A copy holds the whole subtree; deleting it leaves the tree alone.
        OrvaniteStorageItemWidget* copy = new OrvaniteStorageItemWidget(s.get(), root, nullptr);
        QCOMPARE(StorageTest::TreeKeys(copy), StorageTest::TreeKeys(root));
        // The children are new nodes whose parent is the copy. Sharing them would make the delete
        // below remove nodes the real tree still uses.
        QVERIFY(copy->childItems.first() != root->childItems.first());
        QVERIFY(copy->Folders().first()->parentFolder == copy);
        delete copy;
        QCOMPARE(Names(root->Files(true)).size(), 4);

        // Five direct children: three files and two folders. "b.png" is not counted, as the
        // listing does not descend.
        QCOMPARE(s->List(s->RootDirectory()).size(), 5);
        QCOMPARE(s->List(s->RootDirectory(), true, false).size(), 3);
        LogCapture log;
        QVERIFY(s->List(OrvaniteStorageItem("w1/a.png", s.get())).isEmpty());
        QVERIFY(log.Contains("ListDirectories called with non-directory OrvaniteStorageItem."));

        QListWidget list;
        // Suffixes may be given with or without the dot. ".png" and "txt" select "a.png", "c.png"
        // and "backups.txt", and the call returns the node of the listed folder.
        QCOMPARE(s->Fill(&list, s->RootDirectory(), true, false, {".png", "txt"}), root);
        QCOMPARE(list.count(), 3);
        list.clear();
        s->Fill(&list, s->RootDirectory(), true, true, {".dds"});
        QCOMPARE(list.count(), 2);  // the folders only
        QVERIFY(!s->Fill(nullptr, s->RootDirectory()));

        // Closing forgets the tree.
        QVERIFY(s->Close());
        QVERIFY(s->RootDirectory().IsNull());
    }

    // Keys from a bucket that try to pass for folders or to turn text
    // around: "." and ".." segments make no folder (one log line for the
    // listing), names are shown with their control characters escaped, and
    // log lines never hold a key's raw line break.
    void hostileKeyNames()
    {
        std::unique_ptr<OrvaniteStorage> s = WorldStorage("w1/");
        LogCapture log;
        const int channels = EnabledLogChannels();
        SetLogChannelEnabled(LogChannel::Debug, true);
        // Six of these twelve keys have a "." or ".." segment and are dropped. "w1/sub/..x/f.png"
        // stays, because "..x" merely begins with dots.
        FirstListing(*s, Objects({"w1/", "w1/ok.png", "w1/./a.png", "w1/../b.png", "w1/sub/../../c.png", "w1/.",
                                  "w1/x/..", "w1/../", QString::fromUtf8("w1/\u202Egnp.exe"), "w1/line\nforged.png",
                                  QString::fromUtf8("w1/sub/\u2067d/e.png"), "w1/sub/..x/f.png"}));
        SetEnabledLogChannels(channels);
        OrvaniteStorageItemWidget* root = s->state.rootFolder;
        // "w1/sub/" appears because kept keys imply it. "w1/x/" does not, because the one key that
        // names it was dropped, and a dropped key leaves no folders behind.
        QCOMPARE(StorageTest::TreeKeys(root),
                 (QStringList{"w1/ok.png", QString::fromUtf8("w1/\u202Egnp.exe"), "w1/line\nforged.png", "w1/sub/",
                              QString::fromUtf8("w1/sub/\u2067d/"), QString::fromUtf8("w1/sub/\u2067d/e.png"),
                              "w1/sub/..x/", "w1/sub/..x/f.png"}));
        QCOMPARE(log.Count("with a \".\" or \"..\" segment"), 1);
        // One line covers the whole listing with the count and the first such key, so a bucket
        // full of them cannot flood the log.
        QVERIFY(log.Contains("Not listing 6 keys with a \".\" or \"..\" segment, such as w1/./a.png"));
        for (const QString& line : log.lines)
            QVERIFY2(!line.contains('\n') && !line.contains(QChar(0x202E)) && !line.contains(QChar(0x2067)),
                     qPrintable(line));

        // The names as the rows show them; the keys stay as they are.
        const OrvaniteStorageItemWidget* reversed = s->GetFile(QString::fromUtf8("w1/\u202Egnp.exe"));
        QVERIFY(reversed);
        QCOMPARE(reversed->text(), QString("\\u{202E}gnp.exe"));
        // Escaping is for display. The name and key stay raw, since lookups and requests need the
        // exact key.
        QCOMPARE(reversed->name, QString::fromUtf8("\u202Egnp.exe"));
        QCOMPARE(s->GetFile(QString("w1/line\nforged.png"))->text(), QString("line\\u{000A}forged.png"));
        QCOMPARE(s->GetFolder(QString::fromUtf8("w1/sub/\u2067d/"))->text(), QString("\\u{2067}d"));

        // Covers tab, carriage return and delete, the C1 next-line control, the line separator and
        // two direction marks. Each becomes its code point in at least four hexadecimal digits.
        QCOMPARE(QS3::escapeControls(QString::fromUtf8("a\tb\rc\u0085d\u2028e\u200Ff\u061Cg\x7fh")),
                 QString("a\\u{0009}b\\u{000D}c\\u{0085}d\\u{2028}e\\u{200F}f\\u{061C}g\\u{007F}h"));
        // Ordinary letters stay, also one stored as a surrogate pair. A backslash is not escaped
        // either, so the shown text can be ambiguous and must not be turned back into a key.
        QCOMPARE(QS3::escapeControls(QString::fromUtf8("Grüße € 𝄞 a\\u{1}")), QString::fromUtf8("Grüße € 𝄞 a\\u{1}"));
    }

    void updateFolder()
    {
        std::unique_ptr<OrvaniteStorage> s = WorldStorage();
        LogCapture log;
        const int channels = EnabledLogChannels();
        SetLogChannelEnabled(LogChannel::Debug, true);
        FirstListing(*s, Objects({"worlds/w1/", "worlds/w1/a.png", "worlds/w1/models/b.mesh"}));
        SetEnabledLogChannels(channels);
        OrvaniteStorageItemWidget* root = s->state.rootFolder;
        // "models/" has no object of its own in the listing; its node is made because "b.mesh"
        // lies below it.
        QCOMPARE(StorageTest::TreeKeys(root),
                 (QStringList{"worlds/w1/a.png", "worlds/w1/models/", "worlds/w1/models/b.mesh"}));
        // The key's path also implies "worlds/", which lies above the root and so finds no parent.
        // It is deleted, once for the whole listing.
        QCOMPARE(log.Count("Deleting orphan storage item without a parent: "), 1);
        QVERIFY(log.Contains("Deleting orphan storage item without a parent: worlds/"));

        // Keys outside the folder are skipped, one error each.
        log.lines.clear();
        QS3ObjectList outside = Objects({"other/x.png", "worlds/w2/y.png"});
        // An update replaces the folder's content as a whole. Both keys are refused, so nothing
        // remains to show and the earlier files vanish as well.
        s->UpdateFolderObjects("worlds/w1/", outside);
        QVERIFY(outside.isEmpty());
        QCOMPARE(log.Count("Skipping item "), 2);
        QVERIFY(log.Contains("Skipping item other/x.png that is not part of the refreshed folder worlds/w1/"));
        QVERIFY(root->childItems.isEmpty());

        // Keys with "." segments make no nodes, keys with empty segments
        // make them by the tree's rules and nothing else.
        QS3ObjectList odd = Objects({"worlds/w1/../x", "worlds/w1/a//b", "worlds/w1/c.png"});
        s->UpdateFolderObjects("worlds/w1/", odd);
        QVERIFY(!s->GetFile(QString("worlds/w1/../x")));
        QVERIFY(!s->GetFile(QString("worlds/w1/a//b")));
        QVERIFY(s->GetFile(QString("worlds/w1/c.png")));

        // An empty listing is an empty folder.
        QS3ObjectList none;
        s->UpdateFolderObjects("worlds/w1/", none);
        QVERIFY(root->childItems.isEmpty());

        // A folder below the root that the tree does not hold yet joins it
        // with its parents; one outside the root changes nothing.
        QS3ObjectList backup = Objects({"worlds/w1/backup/2026/scene.txml"});
        // The missing parent "backup/" is created on the way, so the new folder hangs below the
        // root through it.
        s->UpdateFolderObjects("worlds/w1/backup/2026/", backup);
        QCOMPARE(StorageTest::TreeKeys(root), (QStringList{"worlds/w1/backup/", "worlds/w1/backup/2026/",
                                                           "worlds/w1/backup/2026/scene.txml"}));
        QCOMPARE(s->GetFolder(QString("worlds/w1/backup/2026/"))->parentFolder, s->GetFolder(QString("worlds/w1/backup/")));
        log.lines.clear();
        QS3ObjectList elsewhere = Objects({"worlds/w2/a.png"});
        // This folder is not below the root, so no node can be made for it. The three nodes from
        // the step before stay.
        s->UpdateFolderObjects("worlds/w2/", elsewhere);
        QVERIFY(log.Contains("Could not find folder item for worlds/w2/"));
        QCOMPARE(StorageTest::TreeKeys(root).size(), 3);

        // A refreshed sub-folder keeps the rest of the tree; the current
        // folder inside it falls back to the refreshed folder.
        s->state.currentFolder = s->GetFolder(QString("worlds/w1/backup/2026/"));
        QS3ObjectList again = Objects({"worlds/w1/backup/old.txml"});
        // The new listing has no "2026/", so the node the current folder points to is deleted.
        // Moving the pointer to the refreshed folder keeps it from dangling.
        s->UpdateFolderObjects("worlds/w1/backup/", again);
        QCOMPARE(StorageTest::TreeKeys(root), (QStringList{"worlds/w1/backup/", "worlds/w1/backup/old.txml"}));
        QCOMPARE(s->state.currentFolder, s->GetFolder(QString("worlds/w1/backup/")));
        QCOMPARE(s->CurrentDirectory().path, QString("worlds/w1/backup/"));

        // A folder object whose parent has no object of its own stays, under
        // the implied parent.
        QS3ObjectList folderOnly = Objects({"worlds/w1/x/y/"});
        s->UpdateFolderObjects("worlds/w1/", folderOnly);
        QCOMPARE(StorageTest::TreeKeys(root), (QStringList{"worlds/w1/x/", "worlds/w1/x/y/"}));
    }

    void failedListingKeepsTheTree()
    {
        std::unique_ptr<OrvaniteStorage> s = WorldStorage();
        FirstListing(*s, Objects({"worlds/w1/a.png"}));
        QS3Client client(StorageTest::FailingConfig());
        QS3ListObjectsResponse* response = client.listObjects("worlds/w1/");
        QVERIFY(response);
        // The slot needs a storage that already has a tree, so that an update made by mistake
        // would show as lost nodes.
        connect(response, &QS3ListObjectsResponse::finished, s.get(), &OrvaniteStorage::OnListObjectsFinished);
        LogCapture log;
        // The response goes away after its finished signal, so once it is destroyed the slot has
        // run. The spy must exist before the wait, or it could miss that moment.
        QSignalSpy done(response, &QObject::destroyed);
        QVERIFY(done.wait(20000));
        QVERIFY(log.Contains("List objects response has no objects, not updating view."));
        // A failed request also brings no objects, but it must not pass for an empty folder, which
        // would clear the tree as in updateFolder().
        QCOMPARE(StorageTest::TreeKeys(s->state.rootFolder), QStringList{"worlds/w1/a.png"});
    }

    void batchRows()
    {
        QS3Client client(StorageTest::FailingConfig());
        OrvaniteStorageOperationMonitor batch(OrvaniteStorageOperationMonitor::UploadOperation);
        QStringList events;
        connect(&batch,
                static_cast<void (OrvaniteStorageOperationMonitor::*)(QS3PutObjectResponse*, qint64, qint64,
                                                                      OrvaniteStorageOperationMonitor*)>(
                    &OrvaniteStorageOperationMonitor::Progress),
                this, [&events, &batch](QS3PutObjectResponse* r, qint64 done, qint64 total,
                                        OrvaniteStorageOperationMonitor* op) {
                    QCOMPARE(op, &batch);
                    events << QString("%1 %2 %3").arg(r ? "r" : "null").arg(done).arg(total);
                });
        connect(&batch, &OrvaniteStorageOperationMonitor::Finished, this,
                [&events](OrvaniteStorageOperationMonitor*) { events << "finished"; });

        // A null response is ignored. Counting it would leave the batch waiting for an end that
        // never comes.
        batch.AddOperation(static_cast<QS3PutObjectResponse*>(nullptr), 10);
        QCOMPARE(batch.totalOperations, quint64(0));
        QS3PutObjectResponse* a = client.put("a.bin", QByteArray(100, 'a'));
        QS3PutObjectResponse* b = client.put("b.bin", QByteArray(300, 'b'));
        // This upload is never added to the batch, so its report must cause no event.
        QS3PutObjectResponse* stranger = client.put("c.bin", QByteArray(1, 'c'));
        QVERIFY(a && b && stranger);
        batch.AddOperation(a, 100);
        batch.AddOperation(b, 300);
        QCOMPARE(batch.totalOperations, quint64(2));

        // Byte reports, as the responses give them.
        emit a->uploadProgress(a, 50, 100);
        emit b->uploadProgress(b, 150, 300);
        emit a->uploadProgress(a, 40, 100);
        emit a->uploadProgress(a, 60, 0);
        emit stranger->uploadProgress(stranger, 1, 1);
        // Byte reports carry a null response and the sums over the batch, whose total is 100 +
        // 300. First 50, then 50 + 150 = 200. The drop of "a" to 40 is ignored, so the sum stays.
        // Its 60 raises it to 210, and the total of 0 given with it does not replace the known
        // 100.
        QCOMPARE(events, (QStringList{"null 50 400", "null 200 400", "null 200 400", "null 210 400"}));
        QCOMPARE(batch.CalculatePutProgress(), qMakePair(qint64(210), qint64(400)));

        // Both uploads fail for real (nothing listens): each end is reported,
        // then the batch's end, with the failures counted.
        events.clear();
        // The order in which the two uploads end is open, so the events record just that a
        // response was given, not which one. The values -1 -1 set the end of an upload apart from
        // a byte report.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 20000);
        QCOMPARE(events, (QStringList{"r -1 -1", "r -1 -1", "finished"}));
        // A failed upload counts as finished too; otherwise one failure would keep the batch from
        // ending.
        QCOMPARE(batch.finishedOperations, quint64(2));
        QCOMPARE(batch.failedOperations, quint64(2));
    }

    void removalBatch()
    {
        QS3Client client(StorageTest::FailingConfig());
        OrvaniteStorageOperationMonitor batch(OrvaniteStorageOperationMonitor::RemoveOperation);
        QStringList events;
        connect(&batch,
                static_cast<void (OrvaniteStorageOperationMonitor::*)(QS3RemoveObjectResponse*, qint64, qint64)>(
                    &OrvaniteStorageOperationMonitor::Progress),
                this, [&events](QS3RemoveObjectResponse* r, qint64 done, qint64 total) {
                    events << QString("%1 %2 %3").arg(r ? "r" : "null").arg(done).arg(total);
                });
        connect(&batch, &OrvaniteStorageOperationMonitor::Finished, this,
                [&events](OrvaniteStorageOperationMonitor*) { events << "finished"; });
        for (const char* key : {"x", "y", "z"})
            batch.AddOperation(client.remove(key));
        QCOMPARE(batch.totalOperations, quint64(3));
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 4, 20000);
        // Removals have no bytes to report, so progress counts objects: each end gives the number
        // done out of three, failed ones included. "finished" comes once, after the last.
        QCOMPARE(events, (QStringList{"r 1 3", "r 2 3", "r 3 3", "finished"}));
        QCOMPARE(batch.failedOperations, quint64(3));
    }

    void deletedBatchIsSilent()
    {
        QS3Client client(StorageTest::FailingConfig());
        auto* batch = new OrvaniteStorageOperationMonitor(OrvaniteStorageOperationMonitor::DownloadOperation);
        QS3GetObjectResponse* get = client.get("a.bin");
        batch->AddOperation(get, 0);
        // The spy keeps its count after the batch is gone, so it can be read at the end.
        QSignalSpy finished(batch, &OrvaniteStorageOperationMonitor::Finished);
        // The download is still running here. Its end must not reach the deleted batch, so the
        // test goes on until the response itself is destroyed.
        delete batch;
        QSignalSpy done(get, &QObject::destroyed);
        QVERIFY(done.wait(20000));
        QCOMPARE(finished.count(), 0);
    }
};

int main(int argc, char** argv)
{
    // The tests reach configuration and console through Framework::instance, so they have to run
    // inside a framework.
    return RunWithFramework<TestOrvaniteStorage>(argc, argv);
}

#include "test_storage.moc"
