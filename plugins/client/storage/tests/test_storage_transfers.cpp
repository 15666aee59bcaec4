// The storage's transfers and file operations against the local S3 server,
// checked with boto3 (the reference client): uploads with their content types,
// overwrite questions and reload references (received as message 400 by a
// world server on 127.0.0.1), downloads into a folder and into a zip archive,
// unsafe keys, aborts, deletes, new folders and files, copies, the chooser and
// what scripts see of the storage.
#include "Sanitizers.h"
#include "Client.h"
#include "OrvaniteNetworkMessages.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageOperationMonitor.h"
// The reference client with the requests these tests add.
#undef QTS3_REF_SCRIPT
// The redefinition stands before the two S3 support headers below because a macro takes the value
// in force where it is used. Moved after them, code in those headers would be compiled with the
// earlier script.
#define QTS3_REF_SCRIPT QTS3_REF_SCRIPT_OVERRIDE
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "Server.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "ZipListing.h"
#include "TravikNetworking.h"
#include "TravikNotifications.h"
#include "TravikPlugin.h"
#include "TravikStorageFileDialog.h"
#include "TravikStorageInfoDialog.h"

#include "Application.h"
#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "IAsset.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QInputDialog>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScriptEngine>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Qs3Test;

// Drives real storage objects as a user would and checks the outcome on both sides: in the
// storage's state, dialogs and notices, and in the bucket as a separate client reads it.
// initTestCase has to come first, since it fetches the S3 settings, starts the plugin and connects
// its client to a local server whose message handler fills reloads and markers. A test with a
// bucket makes its own, mostly seeds it with Put, signs in with SignIn, starts an operation and
// lets the event loop run until it ends. Dialog and name tests use a tree from BuildTree instead
// and need no bucket.
class TestOrvaniteStorageTransfers : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Handed to the framework in initTestCase and not deleted by this class. Its notification bars
    // and network client are shared by the tests, so anything one test leaves there is visible to
    // the next.
    TravikPlugin* plugin = nullptr;
    std::unique_ptr<DariziLogic::Server> server;
    // One entry is added per message, so a batch announced in two messages would show as two
    // lists. The reload test clears it before each upload.
    QList<QStringList> reloads;  // the references of each message 400 received
    // Counts the messages 402 the server has received. Flush compares it with an earlier value, so
    // the count only has to grow and is not reset.
    int markers = 0;

    // Returns the name of the new bucket, or an empty string if the reference client could not
    // create it, which callers check before going on. Needs env_ to be filled.
    QString Bucket(const QString& name)
    {
        // The number runs from 0 to 999999. The tests leave their buckets behind, and several ask
        // for the same name again, once per data row or from two tests as with "refused", so a
        // fixed name would meet old objects.
        const QString bucket = "transfers-" + name + "-" + QString::number(QRandomGenerator::global()->bounded(1000000));
        return reference(QJsonObject{{"op", "createBucket"}}, env_, bucket).toBool() ? bucket : QString();
    }

    /// Swift updates a bucket's listing after the write that changes it has
    /// been answered (at once on an idle machine, seconds later on a loaded
    /// one): a check of a listing waits until the listing holds what it
    /// should, so a change that never comes still fails it.
    bool Settles(const QString& bucket, const std::function<bool(const QStringList&)>& holds)
    {
        // The empty prefix lists the whole bucket, not just the world's folder. The condition is
        // asked again and again for up to 60 seconds, each time with a fresh listing.
        return QTest::qWaitFor([&]() { return holds(List(bucket, QString())); }, 60000);
    }

    /// Until the bucket's listing under "w1/" is expected; the last listing
    /// in the message otherwise.
    QString ListBecomes(const QString& bucket, const QStringList& expected)
    {
        // Declared outside the lambda so that the listing seen last outlives the wait and can go
        // into the failure message.
        QStringList last;
        (void)QTest::qWaitFor(
            [&]() {
                last = List(bucket);
                // Equality covers order as well as content, so expected has to be written in the
                // order the listing gives the keys, for example "w1/backup/" before
                // "w1/scene.txml".
                return last == expected;
            },
            60000);
        return last == expected ? QString() : last.join(", ");
    }

    /// Puts the objects; true once the listing holds them all.
    bool Put(const QString& bucket, const QMap<QString, QByteArray>& objects)
    {
        // Keys and contents travel as hex pairs, so line breaks, quotes and bytes that are not
        // text pass through JSON unchanged.
        QJsonArray list;
        for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
            list << QJsonArray{hex(it.key()), hex(it.value())};
        if (!reference(QJsonObject{{"op", "put"}, {"objects", list}}, env_, bucket).toBool())
            return false;
        // Looks for presence only: other keys in the bucket do not matter, and a key that was
        // listed before its overwrite satisfies the wait at once.
        return Settles(bucket, [&objects](const QStringList& keys) {
            for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
                if (!keys.contains(it.key()))
                    return false;
            return true;
        });
    }

    // Encodes the keys in the given order. Callers that match replies to keys by index, as the
    // content type test does, rely on that order being kept.
    static QJsonArray HexKeys(const QStringList& keys)
    {
        QJsonArray list;
        for (const QString& key : keys)
            list << hex(key);
        return list;
    }

    // Keys come back as hex of their UTF-8 bytes: "77312f61" is decoded to "w1/a". A reply that is
    // not an array yields an empty list.
    QStringList List(const QString& bucket, const QString& prefix = "w1/")
    {
        QStringList keys;
        for (const QJsonValue& v : reference(QJsonObject{{"op", "list"}, {"prefix", prefix}}, env_, bucket).toArray())
            keys << QString::fromUtf8(QByteArray::fromHex(v.toString().toLatin1()));
        return keys;
    }

    // An empty reply becomes the text "<missing>", which keeps it apart from an object that exists
    // with no content and makes a failed comparison readable.
    QByteArray Get(const QString& bucket, const QString& key)
    {
        const QJsonArray got = reference(QJsonObject{{"op", "get"}, {"keys", HexKeys({key})}}, env_, bucket).toArray();
        return got.isEmpty() ? QByteArray("<missing>") : QByteArray::fromHex(got.first().toString().toLatin1());
    }

    /// Deletes the keys; true once the listing holds none of them.
    bool Delete(const QString& bucket, const QStringList& keys)
    {
        if (!reference(QJsonObject{{"op", "delete"}, {"keys", HexKeys(keys)}}, env_, bucket).toBool())
            return false;
        // The wait ends when the last of the keys has left the listing. Tests that need a vanished
        // object call this after signing in, so the storage's tree still holds the key.
        return Settles(bucket, [&keys](const QStringList& listed) {
            for (const QString& key : keys)
                if (listed.contains(key))
                    return false;
            return true;
        });
    }

    /// Lists the folder of prefix and waits for the tree to take it.
    static bool Relist(OrvaniteStorage& s, const QString& prefix)
    {
        return StorageTest::StorageAccess::Relist(s, prefix);
    }

    /// A storage signed in to the bucket with the world's base folder "w1/",
    /// its tree listed, showing the root folder (or the given folder).
    std::unique_ptr<OrvaniteStorage> SignIn(const QString& bucket, bool noRights = false,
                                            const QString& current = QString())
    {
        auto s = std::make_unique<OrvaniteStorage>(nullptr);
        // The storage is told the bucket's public address, from which it derives its URLs, while
        // the requests go through the client set below, which is configured for the local server.
        const QString host = "http://" + bucket + ".s3.amazonaws.com";
        s->SetStorageInformation(host, host + "/w1/scene.txml");
        s->s3Client = new QS3Client(localConfig(env_, bucket));
        s->SetNotifications(plugin->Notifications());
        s->SetNetworking(plugin->Networking());
        // Listing comes before the current folder is chosen, because the nodes exist only once the
        // tree has been filled. A failed listing gives a null pointer, which callers check.
        if (!Relist(*s, "w1/") || !s->state.rootFolder)
            return nullptr;
        s->state.currentFolder = current.isEmpty() ? s->state.rootFolder : s->GetFolder(current);
        // The client without rights is put in only after the listing. The tree is therefore
        // complete, and it is the later changes that get refused, not the sign-in.
        if (noRights)
        {
            // The pointer is about to be overwritten, so the first client has to be deleted here
            // or it would leak.
            delete s->s3Client;
            s->s3Client = new QS3Client(localConfig(env_, bucket, true));
        }
        return s;
    }

    /// A tree made by hand (a base folder of "/" included): folders before
    /// their content.
    static void BuildTree(OrvaniteStorage& s, const QString& base, const QStringList& keys)
    {
        s.state.baseFolder = base;
        auto* root = new OrvaniteStorageItemWidget(&s, base);
        s.state.rootFolder = root;
        s.state.currentFolder = root;
        // The root is entered under the base, so that keys directly below it find their parent in
        // the same way as deeper ones.
        QHash<QString, OrvaniteStorageItemWidget*> folders{{base, root}};
        for (const QString& key : keys)
        {
            auto* node = new OrvaniteStorageItemWidget(&s, QS3Object(key, 10));
            // The parent is what remains up to the last slash, once a folder's own closing slash
            // is dropped: "w1/sub/" gives "w1/", and "w1/sub/a.png" gives "w1/sub/". For a world
            // at the bucket's top, "a.png" has no slash and gives an empty string, which the next
            // step replaces with the base "/".
            QString parent = key.endsWith('/') ? key.left(key.size() - 1) : key;
            parent = parent.left(parent.lastIndexOf('/') + 1);
            // A parent that is not in the map falls back to the root. This is why folders must
            // come before their content: "w1/sub/a.png" listed ahead of "w1/sub/" would end up
            // directly under the root.
            folders.value(parent.isEmpty() ? base : parent, root)->AddChild(node);
            if (node->IsDirectory())
                folders.insert(key, node);
        }
    }

    /// The messages of the notification bars queued, which are discarded.
    QStringList Notices()
    {
        // The texts are collected before the bars are closed. As reading also empties the list, a
        // test can call this after each step and see only what that step reported.
        QStringList texts;
        for (TravikNotificationWidget* bar : plugin->Notifications()->Notifications())
            texts << bar->Message();
        plugin->Notifications()->CloseNotifications();
        return texts;
    }

    // Returns at once when nothing is running, so a caller that has to prove an operation took
    // place checks operationRunning before it waits. False means the operation was still running
    // after 60 seconds.
    static bool WaitIdle(OrvaniteStorage& s)
    {
        return QTest::qWaitFor([&s]() { return !s.state.operationRunning; }, 60000);
    }

    /// Every message 400 sent before this call has arrived when it returns.
    bool Flush()
    {
        // Read before the marker is sent, so an answer that arrives quickly still counts as new.
        const int before = markers;
        // A layer update reaches the server as message 402 and is used here purely as a marker.
        // Being sent last, its arrival tells that the reload messages sent before it are in, which
        // lets a test claim that none was sent.
        plugin->Networking()->SendLayerUpdateMsg(0xABCD, false);
        return QTest::qWaitFor([this, before]() { return markers > before; }, 60000);
    }

    // Writes each file as the given bytes followed by its own name, for example "localtool.js" or
    // "oldkept.bin", so a mixed-up or untouched file can be told by its content. An existing file
    // is replaced. The paths come back in the order of the names.
    static QStringList LocalFiles(const QString& folder, const QStringList& names, const QByteArray& bytes = "local")
    {
        QStringList paths;
        for (const QString& name : names)
        {
            QFile f(folder + "/" + name);
            f.open(QIODevice::WriteOnly);
            f.write(bytes + name.toUtf8());
            paths << f.fileName();
        }
        return paths;
    }

    // Names of the temporary folders in which zip downloads are gathered. Tests take their
    // disappearance as the sign that a zip download has finished, since the folder has to last
    // until the archive is packed.
    static QStringList StagingFolders()
    {
        return QDir(Application::UserDataDirectory() + "assetcache/orvanite/")
            .entryList(QStringList{"storage-temp-zip-*"}, QDir::Dirs);
    }

    // Builds the items from bare keys without looking in the tree, so a test can ask for objects
    // the tree does not hold, such as keys with ".." in them.
    static OrvaniteStorageItemList Items(const OrvaniteStorage& s, const QStringList& keys)
    {
        OrvaniteStorageItemList items;
        for (const QString& key : keys)
            items << OrvaniteStorageItem(key, &s);
        return items;
    }

private slots:
    void initTestCase()
    {
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        // Types have to be registered with Qt's meta-object system under the names used in the
        // signals before their values can pass through queued connections.
        qRegisterMetaType<kNet::message_id_t>("kNet::message_id_t");
        qRegisterMetaType<kNet::packet_id_t>("kNet::packet_id_t");
        qRegisterMetaType<size_t>("size_t");
        // The module has to be registered before InitializeModules runs, and its networking,
        // notifications and client are asked for only afterwards.
        plugin = new TravikPlugin();
        Framework::instance->RegisterModule(plugin);
        Framework::instance->InitializeModules();
        QVERIFY(plugin->Networking() && plugin->Notifications() && plugin->GetDariziClient());

        server.reset(new DariziLogic::Server(Framework::instance));
        // No port is fixed in the test: the one the client needs is read back through Port() at
        // the login below.
        QVERIFY(server->Start(0));
        // Connected before the client logs in, so no message can be missed. A message 400 that
        // cannot be decoded is not recorded, and a test then sees it as a missing entry in
        // reloads.
        connect(server.get(), &DariziLogic::Server::MessageReceived,
                [this](UserConnection*, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                    if (id == 402)
                        ++markers;
                    Orvanite::Network::MsgAssetReload msg;
                    if (id == 400 && Orvanite::Network::TryDecode(data, n, msg))
                    {
                        QStringList refs;
                        for (const QString& r : msg.assetReferences)
                            refs << r;
                        reloads << refs;
                    }
                });
        DariziLogic::Client* client = plugin->GetDariziClient();
        // The spy is set up before Login so that it also catches a connection made during the
        // call. A wait sees only signals emitted after it begins, hence the check of the count
        // first.
        QSignalSpy connected(client, SIGNAL(Connected(UserConnectedResponseData*)));
        client->Login("127.0.0.1", server->Port(), "tester", "pw", "udp");
        QVERIFY(connected.count() > 0 || connected.wait(10000));
        // The zip tool lies in the build's program folder.
        const QString bin = qEnvironmentVariable("TRAVIK_BIN_DIR");
        // Checked here so that a missing zip program stops the run at once with its folder named,
        // instead of showing up later as timeouts in the zip tests.
        QVERIFY2(QFileInfo(bin + "/7za").isExecutable(), qPrintable(bin));
        Application::SetInstallationDirectory(bin);
    }

    // Qt Test runs this before each test function and again before each data row. Both calls are
    // made for their side effect: what they return is dropped, and the lists start out empty.
    void init()
    {
        // What an earlier test left on screen.
        StorageTest::Splashes();
        Notices();
    }

    // The client logs out while the server still exists; only then is the server destroyed.
    void cleanupTestCase()
    {
        plugin->GetDariziClient()->Logout();
        server.reset();
    }

    // Uploads

    void uploadsCarryTheirContentTypes()
    {
        const QString b = Bucket("types");
        QVERIFY(!b.isEmpty());
        auto s = SignIn(b);
        QVERIFY(s);
        // The ending is matched with its case, so "i.png" is an image while "U.PNG" falls back to
        // binary/octet-stream. The same fallback covers a name without an ending and one whose
        // last ending is not known, as in "a.tar.gz".
        const QList<QPair<QString, QString>> table = {
            {"a.xml", "text/xml"},          {"s.txml", "text/xml"},
            {"t.txt", "text/plain"},        {"m.material", "text/plain"},
            {"p.particle", "text/plain"},   {"i.png", "image/png"},
            {"U.PNG", "binary/octet-stream"}, {"b.bmp", "image/bmp"},
            {"g.gif", "image/gif"},         {"j.jpg", "image/jpeg"},
            {"k.jpeg", "image/jpeg"},       {"tool.js", "application/javascript"},
            {"c.json", "application/json"}, {"z.zip", "application/x-zip-compressed"},
            {"a.tar.gz", "binary/octet-stream"}, {"noext", "binary/octet-stream"}};
        QTemporaryDir dir;
        QStringList names, keys;
        for (const auto& row : table)
            names << row.first, keys << "w1/" + row.first;
        // With false as the second argument no overwrite question is asked and the transfers start
        // directly. The batch is still alive when the spy is attached, because its end is only
        // reported from the event loop.
        OrvaniteStorageOperationMonitor* batch = s->UploadFiles(LocalFiles(dir.path(), names), false);
        QVERIFY(batch);
        QSignalSpy finished(batch, &OrvaniteStorageOperationMonitor::Finished);
        QVERIFY(finished.wait(60000));
        // The uploaded keys are remembered in the order the files were given, to be selected
        // later.
        QCOMPARE(s->state.pendingSelection, keys);
        // The keys are sent in table order, so the reply at index i belongs to row i in the loop
        // below.
        const QJsonArray types = reference(QJsonObject{{"op", "head"}, {"keys", HexKeys(keys)}}, env_, b).toArray();
        QCOMPARE(types.size(), table.size());
        for (int i = 0; i < table.size(); ++i)
            QVERIFY2(types[i].toString() == table[i].second, qPrintable(table[i].first + " " + types[i].toString()));
        QCOMPARE(Get(b, "w1/tool.js"), QByteArray("localtool.js"));
        // A successful upload also stores the folder the files came from in the configuration.
        QCOMPARE(Framework::instance->Config()->Read("halvorsoft", "ast", "upload-folder", QVariant()).toString(),
                 QDir(dir.path()).path());
    }

    void namesAreCheckedBeforeAnyUpload()
    {
        const QString b = Bucket("names");
        QVERIFY(!b.isEmpty());
        auto s = SignIn(b);
        QVERIFY(s);
        QTemporaryDir dir;
        // One good and one bad name: a single space refuses the whole batch, so "a.png" must not
        // arrive either.
        const QStringList files = LocalFiles(dir.path(), {"a.png", "b c.png"});
        // The check must hold on both paths, with the overwrite question and without it. One
        // splash per round also shows that Splashes empties what it returns.
        for (bool confirm : {true, false})
        {
            QVERIFY(!s->UploadFiles(files, confirm));
            QVERIFY(!s->state.operationRunning);
            const QStringList shown = StorageTest::Splashes();
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown.first().startsWith("Spaces are not allowed in filenames. Found in filename: \"b c.png\""),
                     qPrintable(shown.first()));
        }
        QTest::qWait(200);  // an upload started anyway would have landed by now
        QCOMPARE(List(b), QStringList());
    }

    void overwriteQuestion_data()
    {
        QTest::addColumn<int>("existing");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The question names at most ten files and counts the rest. With 11 files, f00.png to
        // f09.png are listed and "... and 1 other" follows; with 12 the ending becomes "... and 2
        // others".
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << QString("f%1.png").arg(i, 2, 10, QChar('0'));
        QTest::newRow("one") << 1 << true << "Overwrite 1 existing file?" << "<pre>f00.png</pre>";
        QTest::newRow("eleven") << 11 << false << "Overwrite 11 existing files?"
                                << "<pre>" + ten.join("<br>") + "<br>... and 1 other</pre>";
        QTest::newRow("twelve") << 12 << false << "Overwrite 12 existing files?"
                                << "<pre>" + ten.join("<br>") + "<br>... and 2 others</pre>";
    }
    void overwriteQuestion()
    {
        QFETCH(int, existing);
        QFETCH(bool, accept);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const QString b = Bucket("overwrite");
        QVERIFY(!b.isEmpty());
        QMap<QString, QByteArray> seeded;
        QStringList names;
        for (int i = 0; i < existing; ++i)
        {
            const QString name = QString("f%1.png").arg(i, 2, 10, QChar('0'));
            seeded.insert("w1/" + name, "old");
            names << name;
        }
        QVERIFY(Put(b, seeded));
        auto s = SignIn(b);
        QVERIFY(s);
        QTemporaryDir dir;
        // "new.png" is not in the bucket. It belongs to the batch but must not be counted in the
        // question: in the row "one", two files are uploaded while the title speaks of 1 existing
        // file.
        OrvaniteStorageOperationMonitor* batch = s->UploadFiles(LocalFiles(dir.path(), names + QStringList{"new.png"}), true);
        QVERIFY(batch);
        // The batch is handed out before the question is answered, with no operations in it yet.
        // They are added on acceptance, which is why the total is checked again further down.
        QCOMPARE(batch->totalOperations, quint64(0));
        QSignalSpy finished(batch, &OrvaniteStorageOperationMonitor::Finished);
        TravikStorageInfoDialog* dialog = s->state.infoDialog;
        QVERIFY(dialog);
        QCOMPARE(dialog->ui.labelTitle->text(), title);
        QCOMPARE(dialog->ui.labelText->text(), text);
        QCOMPARE(dialog->ui.buttonOk->text(), QString("Overwrite"));
        QVERIFY(!s->UploadFiles(LocalFiles(dir.path(), {"other.png"}), true));  // one question at a time
        if (accept)
        {
            dialog->ui.buttonOk->click();
            QVERIFY(finished.wait(60000));
            // The total covers overwritten and new files alike: 1 + 1 = 2 in the accepted row.
            QCOMPARE(batch->totalOperations, quint64(names.size() + 1));
            QCOMPARE(Get(b, "w1/f00.png"), QByteArray("localf00.png"));
            QCOMPARE(Get(b, "w1/new.png"), QByteArray("localnew.png"));
        }
        else
        {
            // Declined: the empty batch ends once and goes.
            QPointer<OrvaniteStorageOperationMonitor> guard(batch);
            dialog->reject();
            // Checked without running the event loop, so Finished must have been emitted within
            // reject() itself. The batch is deleted later, which the next step waits for.
            QCOMPARE(finished.count(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!guard, 60000);
            QVERIFY(!s->state.infoDialog && !s->state.operationRunning);
            QCOMPARE(Get(b, "w1/f00.png"), QByteArray("old"));
        }
    }

    void reloadReferencesReachTheServer()
    {
        const QString b = Bucket("reload");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/tex.png", "old"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        AssetAPI* assets = Framework::instance->Asset();
        const QString base = s->BaseUrl();
        // The reload references are asset references, so the asset system has to know the bucket's
        // folder as a storage. It is removed again at the end, because the framework is shared
        // with the tests that follow.
        QVERIFY(assets->DeserializeAssetStorageFromString("src=" + base + ";name=world;default=true"));
        // Three cases are set up for the upload: "tex.png" is an asset already loaded here,
        // "tool.js" is a script with no asset made for it, and "x.png" is neither. The first two
        // are expected among the references and the third is not.
        AssetPtr texture = assets->CreateNewAsset("Binary", base + "tex.png");
        QVERIFY(texture && texture->LoadFromFileInMemory(QByteArray("png")));
        QVERIFY(texture->IsLoaded());

        QTemporaryDir dir;
        const QStringList files = LocalFiles(dir.path(), {"tex.png", "tool.js", "x.png"});
        QStringList refs;
        // Uploads the same three files through the given storage and waits for the end. False
        // means that no batch was made or that it did not end within 60 seconds, not that a
        // transfer failed.
        auto upload = [&](OrvaniteStorage& storage) {
            OrvaniteStorageOperationMonitor* batch = storage.UploadFiles(files, false);
            if (!batch)
                return false;
            // The references are copied while Finished is being delivered, since the batch deletes
            // itself afterwards and must not be read later.
            connect(batch, &OrvaniteStorageOperationMonitor::Finished,
                    [&refs](OrvaniteStorageOperationMonitor* op) { refs = op->assetReloadRefs; });
            QSignalSpy finished(batch, &OrvaniteStorageOperationMonitor::Finished);
            return finished.wait(60000);
        };
        reloads.clear();
        QVERIFY(upload(*s));
        // In the order the uploads ended.
        const QStringList expected{base + "tex.png", base + "tool.js"};
        // Only a copy is sorted. The set of references is compared in a fixed order, while refs
        // keeps the order the uploads ended in, which the message is expected to repeat.
        QStringList sorted = refs;
        sorted.sort();
        QCOMPARE(sorted, expected);
        // The end of the batch says nothing about what the server has received, so the message is
        // waited for before reloads is compared.
        QVERIFY(Flush());
        QCOMPARE(reloads, QList<QStringList>{refs});

        // Refused uploads announce nothing.
        auto refused = SignIn(b, true);
        QVERIFY(refused);
        reloads.clear();
        ::LogCapture log;
        // The batch reports its end even when each of its transfers is refused, so this still
        // returns true.
        QVERIFY(upload(*refused));
        QCOMPARE(refs, QStringList());
        QVERIFY(Flush());
        // The empty list means something only because Flush has run; without it, a message still
        // on its way would go unnoticed.
        QCOMPARE(reloads, QList<QStringList>());
        // The log has one line for each refused file, whereas the user gets a single notice that
        // names all three.
        QCOMPARE(log.Count("File upload failed: w1/"), 3);
        const QStringList notices = Notices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith("Failed to upload w1/tex.png, w1/tool.js, w1/x.png"),
                 qPrintable(notices.first()));
        assets->RemoveAssetStorage("world");
    }

    // Downloads

    void downloadIntoAFolder()
    {
        const QString b = Bucket("folder");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/models/a.mesh", "A"}, {"w1/models/b.mesh", "BB"}}));
        auto s = SignIn(b, false, "w1/models/");
        QVERIFY(s && s->state.currentFolder);
        QTemporaryDir dir;
        // Only one of the two files to be downloaded already exists locally, so the question must
        // count 1. Its content "olda.mesh" would still be there if the overwrite did not happen.
        LocalFiles(dir.path(), {"a.mesh"}, "old");

        s->OnDownloadRequest(s->state.currentFolder->Files(false), false);
        auto* chooser = StorageTest::Visible<TravikStorageFileDialog>();
        QVERIFY(chooser);
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
        QVERIFY(chooser->testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(chooser->items.size(), 2);
        // The folder is set both as the directory and as the selection, because in this mode the
        // chosen entry is a folder.
        chooser->setDirectory(dir.path());
        chooser->selectFile(dir.path());
        // accept() is protected in QFileDialog, so it is called by name through the meta-object,
        // as a press on the dialog's button would do it.
        QVERIFY(QMetaObject::invokeMethod(chooser, "accept"));

        TravikStorageInfoDialog* dialog = s->state.infoDialog;
        QVERIFY(dialog);
        QCOMPARE(dialog->ui.labelTitle->text(), QString("Overwrite 1 existing file?"));
        // Unlike the question for uploads, this one puts the target folder in front and indents
        // the names by two spaces.
        QCOMPARE(dialog->ui.labelText->text(),
                 "<b>" + QDir::toNativeSeparators(dir.path()) + "</b><pre>  a.mesh</pre>");
        dialog->ui.buttonOk->click();
        // The download must have begun by the time the click returns. Otherwise WaitIdle would
        // return at once and the files would be read too early.
        QVERIFY(s->state.operationRunning);
        QVERIFY(WaitIdle(*s));
        QFile a(dir.path() + "/a.mesh"), bm(dir.path() + "/b.mesh");
        QVERIFY(a.open(QIODevice::ReadOnly) && bm.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), QByteArray("A"));
        QCOMPARE(bm.readAll(), QByteArray("BB"));
        QCOMPARE(Framework::instance->Config()->Read("halvorsoft", "ast", "download-folder", QVariant()).toString(),
                 dir.path());
    }

    void downloadAsZip()
    {
        const QString b = Bucket("zip");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/models/a.mesh", "A"}, {"w1/models/tex/b.png", "B"}}));
        auto s = SignIn(b, false, "w1/models/");
        QVERIFY(s);
        QTemporaryDir dir;
        // One file lies directly in the current folder and one in a folder below it, so the
        // archive has to keep the path below the current folder: "w1/models/tex/b.png" becomes
        // "tex/b.png".
        OrvaniteStorageItemWidgetList nodes{s->GetFile(QString("w1/models/a.mesh")),
                                            s->GetFile(QString("w1/models/tex/b.png"))};
        s->OnDownloadRequest(nodes, true);
        auto* chooser = StorageTest::Visible<TravikStorageFileDialog>();
        QVERIFY(chooser);
        QCOMPARE(chooser->fileMode(), QFileDialog::AnyFile);
        QCOMPARE(chooser->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(chooser->defaultSuffix(), QString("zip"));
        QCOMPARE(chooser->item.path, QString("w1/models/"));
        chooser->setDirectory(dir.path());
        // Given without an ending: the chooser's default suffix turns it into "out.zip".
        chooser->selectFile("out");
        QVERIFY(QMetaObject::invokeMethod(chooser, "accept"));
        QVERIFY(s->state.operationRunning);
        QCOMPARE(StagingFolders().size(), 1);
        // The end is taken from the temporary folder, not from operationRunning, because packing
        // the archive follows the transfers.
        QVERIFY(QTest::qWaitFor([&]() { return StagingFolders().isEmpty(); }, 60000));
        QCOMPARE(ZipArchiveEntries(dir.path() + "/out.zip"), (QStringList{"a.mesh", "tex", "tex/b.png"}));

        // A path without the ending gets it.
        TravikStorageFileDialog other(nullptr, "c", dir.path(), QDir::Files, true);
        // This chooser is not shown. Its signal is emitted by hand, which lets the slot receive a
        // path that the default suffix would otherwise have completed.
        connect(&other, &TravikStorageFileDialog::FileSelected, s.get(), &OrvaniteStorage::OnZipDownloadRequest);
        other.item = s->CurrentDirectory();
        emit other.FileSelected(dir.path() + "/plain", Items(*s, {"w1/models/a.mesh"}));
        // Both conditions are needed: the archive can exist while it is still being written, and
        // the temporary folder's absence alone does not tell that an archive was made.
        QVERIFY(QTest::qWaitFor([&]() { return QFile::exists(dir.path() + "/plain.zip") && StagingFolders().isEmpty(); },
                                60000));
        QCOMPARE(ZipArchiveEntries(dir.path() + "/plain.zip"), QStringList{"a.mesh"});
    }

    // A path is refused for an empty, "." or ".." segment, for a backslash and for a colon at any
    // place. A leading slash counts as an empty first segment. Dots within a longer name are fine,
    // so "a..b/..c" passes.
    void keysNeverWriteOutsideTheTarget_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "a/b.png" << true;
        QTest::newRow("dot dot") << "../x" << false;
        QTest::newRow("inner dot dot") << "a/../../x" << false;
        QTest::newRow("dot") << "./x" << false;
        QTest::newRow("empty segment") << "a//x" << false;
        QTest::newRow("backslash") << "a\\..\\x" << false;
        QTest::newRow("leading slash") << "/etc/x" << false;
        QTest::newRow("dots in a name") << "a..b/..c" << true;
        QTest::newRow("resource path") << ":a" << false;
        QTest::newRow("drive") << "c:/x" << false;
        QTest::newRow("stream") << "a/b.txt:hidden" << false;
    }
    void keysNeverWriteOutsideTheTarget()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        // SafeRelativePath answers with an empty string for a path it refuses, so only emptiness
        // is compared, not the path it returns.
        QCOMPARE(!OrvaniteStorage::SafeRelativePath(path).isEmpty(), safe);
    }

    void unsafeKeysAreSkippedAndNamed()
    {
        const QString b = Bucket("unsafe");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/../x", "evil"}, {"w1/a/../../x", "evil"}, {"w1/ok.png", "ok"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        // Not in the tree; a chooser's keys still name them.
        QVERIFY(!s->GetFile(QString("w1/../x")));
        QVERIFY(s->GetFile(QString("w1/ok.png")));
        // The keys go to the slots directly, without the tree, which has already left out the
        // unsafe ones. The checks at download time are thus tested on their own.
        const QStringList keys{"w1/../x", "w1/a/../../x", "w1/ok.png"};
        QTemporaryDir dir;
        TravikStorageFileDialog chooser(nullptr, "c", dir.path(), QDir::Files, true);
        connect(&chooser, &TravikStorageFileDialog::FileSelected, s.get(), &OrvaniteStorage::OnZipDownloadRequest);
        // OnDownloadRequest is overloaded: this test needs the form with a folder and items, not
        // the one with nodes and a flag, and the compiler has to be told which to take.
        connect(&chooser, &TravikStorageFileDialog::FolderSelected, s.get(),
                qOverload<const QString&, OrvaniteStorageItemList>(&OrvaniteStorage::OnDownloadRequest));
        chooser.item = s->CurrentDirectory();
        emit chooser.FileSelected(dir.path() + "/out.zip", Items(*s, keys));
        QVERIFY(QTest::qWaitFor([&]() { return QFile::exists(dir.path() + "/out.zip") && StagingFolders().isEmpty(); },
                                60000));
        QCOMPARE(ZipArchiveEntries(dir.path() + "/out.zip"), QStringList{"ok.png"});
        QStringList notices = Notices();
        // The skipped keys are named together in one notice, in the order given, and they do not
        // stop the remaining file.
        QCOMPARE(notices, QStringList{"Not put into the zip file: w1/../x, w1/a/../../x"});

        // The target is a folder inside the temporary one, so a path that climbed one level would
        // land in a place the test can look at and that is removed afterwards.
        QDir sub(dir.path());
        sub.mkdir("in");
        emit chooser.FolderSelected(dir.path() + "/in", Items(*s, keys));
        QVERIFY(WaitIdle(*s));
        QCOMPARE(QDir(dir.path() + "/in").entryList(QDir::Files), QStringList{"ok.png"});
        QCOMPARE(Notices(), QStringList{"Not downloaded: w1/../x, w1/a/../../x"});
        // These are the places "../x" could reach. From the zip's temporary folder it leads to
        // "orvanite/x", from "in" to "x" beside it, and one level further up from the former is
        // "assetcache/x".
        const QString cache = Application::UserDataDirectory() + "assetcache/";
        for (const QString& outside : {cache + "x", cache + "orvanite/x", dir.path() + "/x"})
            QVERIFY2(!QFile::exists(outside), qPrintable(outside));
    }

    void vanishedObjectIsToldOnce()
    {
        const QString b = Bucket("vanished");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/gone.bin", "g"}, {"w1/here.bin", "h"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        // Deleted after sign-in, so the tree still offers the file and the failure comes from the
        // transfer itself.
        QVERIFY(Delete(b, {"w1/gone.bin"}));
        QTemporaryDir dir;
        // The folder "new" does not exist yet. Finding "here.bin" in it at the end shows that the
        // download creates its target folder.
        OrvaniteStorageOperationMonitor* batch =
            s->DownloadFiles(Items(*s, {"w1/gone.bin", "w1/here.bin"}), QDir(dir.path() + "/new"));
        QVERIFY(batch);
        QSignalSpy finished(batch, &OrvaniteStorageOperationMonitor::Finished);
        QVERIFY(finished.wait(60000));
        // One failure and one success still make a single end of the batch.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!s->state.operationRunning);
        QCOMPARE(Notices(), QStringList{"Failed to download w1/gone.bin"});
        QVERIFY(!QFile::exists(dir.path() + "/new/gone.bin"));
        QVERIFY(QFile::exists(dir.path() + "/new/here.bin"));
    }

    // A download goes to its file as it arrives: an object larger than the
    // client's memory limit comes whole, the process's peak memory grows far
    // less than the object, and a failed download leaves the file that was
    // there.
    void largeDownloadStreamsToItsFile()
    {
        const QString b = Bucket("large");
        QVERIFY(!b.isEmpty());
        auto s = SignIn(b);
        QVERIFY(s);
        // 48 MiB, that is 50331648 bytes.
        const qint64 size = 48 << 20;
        QByteArray hash;
        {
            // The buffer lives in its own block so that it is freed before the memory is measured.
            // The hash is taken from the buffer exactly as it is uploaded, so the bytes not set
            // below need no particular value.
            QByteArray data(int(size), Qt::Uninitialized);
            // Marks the start of each 4096-byte block with the block's number, cut to one byte: i
            // = 8192 stores 2. Neighbouring blocks that changed places would then alter the hash.
            for (int i = 0; i < data.size(); i += 4096)
                data[i] = char(i >> 12);
            hash = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
            QS3PutObjectResponse* put = s->s3Client->put("w1/large.bin", data);
            QVERIFY(put);
            // The response object is destroyed when the upload is over, so its destruction serves
            // as the signal for the end.
            QSignalSpy done(put, &QObject::destroyed);
            QVERIFY(done.wait(120000));
        }
        // The sign-in listing was made before the upload, so the tree needs a new one to know the
        // file.
        QVERIFY(Relist(*s, "w1/"));
        QVERIFY(s->GetFile(QString("w1/large.bin")));
        QTemporaryDir dir;
        LocalFiles(dir.path(), {"kept.bin"}, "old");

        // The peak resident memory from here on (VmHWM, reset through clear_refs).
        auto peakKiB = []() {
            QFile status("/proc/self/status");
            status.open(QIODevice::ReadOnly);
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    return line.mid(6).trimmed().split(' ').first().toLongLong();
            return qint64(-1);
        };
        auto resetPeak = []() {
            QFile refs("/proc/self/clear_refs");
            // Writing "5" asks Linux to set the peak back to the current use. It fails where the
            // file is missing or not writable, and the memory check is then skipped with a
            // warning.
            return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
        };
        // The peak is reset before the starting value is read. The other way round, the upload's
        // 48 MiB would be part of the starting value and hide any growth.
        const bool measured = resetPeak();
        const qint64 before = peakKiB();
        OrvaniteStorageOperationMonitor* batch =
            s->DownloadFiles(QMap<QString, QString>{{"w1/large.bin", dir.path() + "/large.bin"}});
        QVERIFY(batch);
        QVERIFY(WaitIdle(*s));
        // Read straight after the download, before the file is opened and hashed, so the test's
        // own reading does not count.
        const qint64 growth = peakKiB() - before;
        QCOMPARE(Notices(), QStringList());
        QFile got(dir.path() + "/large.bin");
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.size(), size);
        QCryptographicHash check(QCryptographicHash::Sha256);
        QVERIFY(check.addData(&got));
        QCOMPARE(check.result(), hash);
        // The limit is 16 * 1024 = 16384 KiB, while the object takes 49152 KiB. A client that
        // gathered the whole object in memory would go well past it.
        if (DARIZI_ADDRESS_SANITIZER)
            qInfo("under the address sanitizer freed memory stays held a while: the memory check is left out");
        else if (measured)
            QVERIFY2(growth < 16 * 1024, qPrintable(QString("peak memory grew by %1 KiB").arg(growth)));
        else
            qWarning("/proc/self/clear_refs cannot be written: the memory check is left out");

        // The object went away after the listing: the local file stays.
        QVERIFY(Delete(b, {"w1/large.bin"}));
        batch = s->DownloadFiles(QMap<QString, QString>{{"w1/large.bin", dir.path() + "/kept.bin"}});
        QVERIFY(batch);
        QVERIFY(WaitIdle(*s));
        QCOMPARE(Notices(), QStringList{"Failed to download w1/large.bin"});
        QFile kept(dir.path() + "/kept.bin");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("oldkept.bin"));
        // Hidden files are listed too, so a partial file left behind by the failed download would
        // be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"kept.bin", "large.bin"}));
    }

    void abortStopsObserving()
    {
        const QString b = Bucket("abort");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/big.bin", QByteArray(4 << 20, 'b')}}));
        auto s = SignIn(b);
        QVERIFY(s);
        QTemporaryDir dir;
        const QString target = dir.path() + "/big.bin";
        OrvaniteStorageOperationMonitor* batch = s->DownloadFiles(QMap<QString, QString>{{"w1/big.bin", target}});
        QVERIFY(batch && s->state.operationRunning);
        // Only one operation may run at a time. The second request gets no batch, and the user is
        // told why in a splash.
        QVERIFY(!s->DownloadFiles(QMap<QString, QString>{{"w1/big.bin", target + "2"}}));
        const QStringList shown = StorageTest::Splashes();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.first().contains("Cannot download files right now"));
        // Taken from the batch before the abort, together with a spy on its end, because the batch
        // may no longer be usable once Abort has been called.
        QS3GetObjectResponse* response = batch->getTransfers.keys().first();
        QSignalSpy ended(response, &QObject::destroyed);
        QPointer<OrvaniteStorageOperationMonitor> guard(batch);
        s->Abort(batch);
        // The storage is free again as soon as Abort returns, although the transfer and the batch
        // themselves go away later, in the event loop.
        QVERIFY(!s->state.operationRunning);
        QVERIFY(ended.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 60000);
        // Looked at only after the response is gone, when nothing can write to the file any more.
        QVERIFY(!QFile::exists(target));
        // An empty request starts nothing and gives no batch, even though the storage is free.
        QVERIFY(!s->DownloadFiles(QMap<QString, QString>()));
    }

    // Operations

    void deleteConfirmation_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("title");  // empty: no question, a splash instead
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("removed");
        // Twelve names are two more than the question lists, so "f09.png" is the last one shown
        // and "... and 2 others" follows.
        QStringList twelve;
        for (int i = 0; i < 12; ++i)
            twelve << QString("w1/f%1.png").arg(i, 2, 10, QChar('0'));
        // The title is compared exactly. It ends in a space when only files are selected; in the
        // row with files and a folder, "and 1 folder" follows at that place.
        QTest::newRow("twelve files") << "w1/" << twelve << "" << twelve << "Delete confirmation for 12 files "
                                      << QStringList{"f09.png<br>... and 2 others</pre>"} << twelve;
        QTest::newRow("folder with the scene file")
            << "w1/" << QStringList{"w1/sub/", "w1/sub/scene.txml", "w1/sub/a.png"} << "" << QStringList{"w1/sub/"}
            << "Delete confirmation for 1 folder"
            << QStringList{"<b>Not removing 1 file with protected file types</b><span style='color:red;'><pre>  .txml</pre>",
                           "<b>The following 1 folder contain protected file types and will NOT be completely "
                           "removed</b><span style='color:red;'><pre> sub</pre>"}
            << QStringList{"w1/sub/scene.txml", "w1/sub/a.png"};
        // Nothing would be left to remove, so no question is asked and the reason appears as a
        // splash.
        QTest::newRow("only the scene file") << "w1/" << QStringList{"w1/scene.txml"} << ""
                                             << QStringList{"w1/scene.txml"} << ""
                                             << QStringList{"<b>You selection contains only protected file types</b>"
                                                            "<span style='color:red;'><pre>  .txml</pre></span>"}
                                             << QStringList();
        // The refusal depends on where the user is, not on the type of file: "a.png" could be
        // removed elsewhere, but not while the current folder is the backups.
        QTest::newRow("inside the backups") << "w1/" << QStringList{"w1/backup/", "w1/backup/s.txml", "w1/backup/a.png"}
                                            << "w1/backup/" << QStringList{"w1/backup/a.png"} << ""
                                            << QStringList{"<b>Cannot remove protected backup files</b>"}
                                            << QStringList();
        // With the base "/", keys have no prefix, so the backup folder is plain "backup/". A mixed
        // selection is not refused as a whole: the title counts only "a.png", and the folder is
        // named as one that stays.
        QTest::newRow("backups of a world at the bucket top")
            << "/" << QStringList{"scene.txml", "backup/", "backup/s.txml", "backup/a.png", "a.png"} << ""
            << QStringList{"backup/", "a.png"} << "Delete confirmation for 1 file "
            << QStringList{"<pre>a.png</pre>", "will NOT be completely removed</b><span style='color:red;'><pre> backup</pre>"}
            << QStringList{"a.png"};
        QTest::newRow("inside the backups at the bucket top")
            << "/" << QStringList{"backup/", "backup/a.png"} << "backup/" << QStringList{"backup/a.png"} << ""
            << QStringList{"<b>Cannot remove protected backup files</b>"} << QStringList();
        // The folder's whole name is compared, so "backups" is an ordinary folder. Its content
        // stands before the folder's own key in the list of removals.
        QTest::newRow("backups is no backup")
            << "w1/" << QStringList{"w1/backups/", "w1/backups/x.png"} << "" << QStringList{"w1/backups/"}
            << "Delete confirmation for 1 folder"
            << QStringList{"<b>The following folder(s) and all of its subitems will be removed</b><span><pre>backups</pre></span>"}
            << QStringList{"w1/backups/x.png", "w1/backups/"};
        // Names are escaped where they are shown as rich text, "<i>.png" becoming "&lt;i&gt;.png",
        // while the keys to be removed keep their raw form.
        QTest::newRow("two files and a folder, names escaped")
            << "w1/" << QStringList{"w1/<i>.png", "w1/b.png", "w1/d/"} << "" << QStringList{"w1/<i>.png", "w1/b.png", "w1/d/"}
            << "Delete confirmation for 2 files and 1 folder" << QStringList{"<pre>&lt;i&gt;.png<br>b.png</pre>"}
            << QStringList{"w1/<i>.png", "w1/b.png", "w1/d/"};
    }
    void deleteConfirmation()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, tree);
        QFETCH(QString, current);
        QFETCH(QStringList, selected);
        QFETCH(QString, title);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, removed);
        OrvaniteStorage s(nullptr);
        s.SetNotifications(plugin->Notifications());
        s.s3Client = new QS3Client(StorageTest::FailingConfig());
        BuildTree(s, base, tree);
        if (!current.isEmpty())
            s.state.currentFolder = s.GetFolder(current);
        OrvaniteStorageItemWidgetList nodes;
        // The closing slash decides whether a key is looked up as a folder or as a file. The check
        // after the loop catches a data row that selects something its tree does not contain.
        for (const QString& key : selected)
            nodes << (key.endsWith('/') ? s.GetFolder(key) : s.GetFile(key));
        QVERIFY(!nodes.contains(nullptr));
        s.OnDeleteRequest(nodes);
        const QStringList shown = StorageTest::Splashes();
        // Rows without a title expect no dialog, and their texts are the complete splashes. In the
        // other rows each text only has to occur somewhere in the dialog.
        if (title.isEmpty())
        {
            QVERIFY(!s.state.infoDialog);
            QCOMPARE(shown, texts);
            return;
        }
        QVERIFY(shown.isEmpty());
        TravikStorageInfoDialog* dialog = s.state.infoDialog;
        QVERIFY(dialog);
        QCOMPARE(dialog->ui.labelTitle->text(), title);
        QCOMPARE(dialog->ui.buttonOk->text(), QString("Delete"));
        for (const QString& text : texts)
            QVERIFY2(dialog->ui.labelText->text().contains(text), qPrintable(dialog->ui.labelText->text()));
        // The keys to be removed are kept on the dialog as a property. The test reads them there
        // and does not confirm, so no removal is started.
        QCOMPARE(dialog->property("removeKeys").toStringList(), removed);
        s.DestroyInfoDialog();
    }

    void deleteRemovesWhatWasAskedFor()
    {
        const QString b = Bucket("delete");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/scene.txml", "<scene/>"}, {"w1/sub/", ""}, {"w1/sub/scene.txml", "s"},
                        {"w1/sub/a.png", "a"}, {"w1/c.png", "c"}, {"w1/backup/", ""}, {"w1/backup/s.txml", "b"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        // The selection mixes a folder that holds a scene file, an ordinary file and the backup
        // folder.
        s->OnDeleteRequest(OrvaniteStorageItemWidgetList{s->GetFolder(QString("w1/sub/")), s->GetFile(QString("w1/c.png")),
                                                         s->GetFolder(QString("w1/backup/"))});
        TravikStorageInfoDialog* dialog = s->state.infoDialog;
        QVERIFY(dialog);
        // A listing while the question is open rebuilds every node.
        QVERIFY(Relist(*s, "w1/"));
        // The deletion still works although the selected nodes have been replaced, because the
        // dialog holds the keys as strings and not as pointers to nodes.
        dialog->ui.buttonOk->click();
        QVERIFY(s->state.operationRunning);
        QVERIFY(WaitIdle(*s));
        // Of the selection, only "w1/sub/a.png" and "w1/c.png" are expected to go. The folder
        // "w1/sub/" stays because its scene file does, and the backups are untouched.
        const QString last =
            ListBecomes(b, {"w1/backup/", "w1/backup/s.txml", "w1/scene.txml", "w1/sub/", "w1/sub/scene.txml"});
        QVERIFY2(last.isEmpty(), qPrintable(last));
    }

    // A key the S3 library refuses to send (a ".." segment) is told, with
    // the removals that did go out.
    void refusedRemovalIsReported_data()
    {
        QTest::addColumn<QStringList>("keys");
        // What the bucket must still hold afterwards, in full. The refused key stands first in
        // each row's list, as the expected notice is built from the first key.
        QTest::addColumn<QStringList>("left");
        QTest::newRow("with a removal that goes out")
            << QStringList{"w1/a/../b.png", "w1/c.png"} << QStringList{"w1/keep.png"};
        QTest::newRow("alone") << QStringList{"w1/./b.png"} << QStringList{"w1/c.png", "w1/keep.png"};
        QTest::newRow("a line break in the key")
            << QStringList{"w1/line\nbreak/../b.png"} << QStringList{"w1/c.png", "w1/keep.png"};
    }
    void refusedRemovalIsReported()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, left);
        const QString b = Bucket("refused");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/c.png", "c"}, {"w1/keep.png", "k"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        // The dialog is made by hand and given its keys directly, since such keys could not be
        // selected in the tree. Calling OnDeleteRequestContinue then stands for the press on the
        // button.
        TravikStorageInfoDialog* dialog = s->CreateInfoDialog("Delete confirmation", nullptr);
        QVERIFY(dialog);
        dialog->setProperty("removeKeys", keys);
        s->OnDeleteRequestContinue();
        QVERIFY(WaitIdle(*s));
        QCOMPARE(Notices(), QStringList{"Failed to remove " + QString(keys.first()).replace("\n", "\\u{000A}")});
        const QString last = ListBecomes(b, left);
        QVERIFY2(last.isEmpty(), qPrintable(last));
    }

    // Each row expects either a result or an error, and the other is empty. An empty result is how
    // the validation tells its caller to stop.
    void nameValidation_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        QTest::newRow("blank") << "  " << "" << "" << "No name entered";
        QTest::newRow("space") << "my folder" << "" << "" << "Spaces not allowed";
        QTest::newRow("hash") << "a#b" << "" << "" << "/ \\ % ? & @ $ # ( ) { } not allowed";
        QTest::newRow("slash") << "a/b" << "" << "" << "/ \\ % ? & @ $ # ( ) { } not allowed";
        // Names are compared without regard to case and against folders as well as files: "Models"
        // meets "w1/models/". The message repeats the name as it was typed.
        QTest::newRow("exists in another case") << "Models" << "" << "" << "Models already exists";
        // A missing suffix is added, but another one is not replaced, and a lone dot at the end
        // counts as another suffix. Capitals are accepted and kept as typed.
        QTest::newRow("suffix added") << "tree" << ".material" << "tree.material" << "";
        QTest::newRow("other suffix") << "tree.txt" << ".material" << "" << "Name must end with .material";
        QTest::newRow("empty suffix") << "tree." << ".material" << "" << "Name must end with .material";
        QTest::newRow("suffix in capitals") << "tree.MATERIAL" << ".material" << "tree.MATERIAL" << "";
        QTest::newRow("file exists") << "A.PNG" << "" << "" << "A.PNG already exists";
    }
    void nameValidation()
    {
        QFETCH(QString, input);
        QFETCH(QString, suffix);
        QFETCH(QString, result);
        QFETCH(QString, error);
        OrvaniteStorage s(nullptr);
        BuildTree(s, "w1/", {"w1/models/", "w1/a.png"});
        TravikStorageInfoDialog* dialog = s.CreateInfoDialog("Create new file", nullptr);
        QVERIFY(dialog);
        // The name to be tested is passed as the initial text of the input field, so no typing has
        // to be simulated.
        dialog->EnableInputMode("", input);
        QCOMPARE(s.ValidateInfoDialogFilename(true, suffix), result);
        QCOMPARE(dialog->ui.labelError->text(), error);
        s.DestroyInfoDialog();
    }

    void newFilesFromTemplates()
    {
        const QString b = Bucket("new");
        QVERIFY(!b.isEmpty());
        auto s = SignIn(b);
        QVERIFY(s);
        // Goes through one creation: the dialog must open with "newfile" in it, the name is typed
        // without its suffix, and after the click the dialog is gone and the upload running. It
        // returns once that upload has ended, so the object can be read right away.
        auto create = [&](const QString& suffix, const QString& name) {
            s->OnCreateNewFileRequest(suffix);
            TravikStorageInfoDialog* dialog = s->state.infoDialog;
            if (!dialog || dialog->ui.lineEditInput->text() != "newfile")
                return false;
            dialog->ui.lineEditInput->setText(name);
            dialog->ui.buttonOk->click();
            return !s->state.infoDialog && s->state.operationRunning && WaitIdle(*s);
        };
        QVERIFY(create(".json", "config"));
        QCOMPARE(Get(b, "w1/config.json"), QByteArray("{\n}\n"));
        QVERIFY(create(".js", "tool"));
        // The template contains the final file name, so the suffix must have been added before the
        // content was made.
        QCOMPARE(Get(b, "w1/tool.js"), QByteArray("// Script tool.js\n"));
        QVERIFY(create(".txt", "notes"));
        QCOMPARE(Get(b, "w1/notes.txt"), QByteArray(" \n"));
        QVERIFY(create(".material", "tree"));
        const QByteArray material = Get(b, "w1/tree.material");
        // The material is named by the asset reference of its future address, cleaned of
        // characters that an asset name may not have.
        QVERIFY(material.startsWith("material " +
                                    AssetAPI::SanitateAssetRef(s->BaseUrl() + "tree.material").toUtf8() + "\n{\n"));
        // Together with the indented line checked next, the count of line breaks notices a
        // template that lost or gained lines.
        QCOMPARE(material.count('\n'), 19);
        QVERIFY(material.contains("            fragment_program_ref orvanite/DiffuseFP\n"));
        // A suffix without a template keeps the dialog open with the reason.
        s->OnCreateNewFileRequest(".xyz");
        QVERIFY(s->state.infoDialog);
        s->state.infoDialog->ui.buttonOk->click();
        QCOMPARE(s->state.infoDialog->ui.labelError->text(),
                 QString("Failed to create default file content for file type .xyz"));
        s->DestroyInfoDialog();
    }

    void copiesAskForAGoodName()
    {
        const QString b = Bucket("copy");
        QVERIFY(!b.isEmpty());
        // "tree-copy.mesh" is already taken, so the name offered first has to be
        // "tree-copy1.mesh".
        QVERIFY(Put(b, {{"w1/tree.mesh", "mesh"}, {"w1/tree-copy.mesh", "older"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        // The copy's end lists the folder again: its nodes are made anew.
        QPointer<OrvaniteStorageItemWidget> listedBefore = s->GetFile(QString("w1/tree-copy.mesh"));
        QVERIFY(listedBefore);
        {
            // Three bad names are answered before a good one. After each refusal the prompt opens
            // again with the rejected text, so the presets are the first offer followed by the
            // three bad answers.
            StorageTest::ModalAnswers answers({"tree copy.mesh", "tree.obj", "tree-copy.mesh", "tree-copy1.mesh"});
            s->OnCreateCopyRequest(s->GetFile(QString("w1/tree.mesh")));
            QCOMPARE(answers.presets,
                     (QStringList{"tree-copy1.mesh", "tree copy.mesh", "tree.obj", "tree-copy.mesh"}));
            // The index counts from zero: in "tree copy.mesh" the space is at 4. The message
            // quotes the character itself, which is why three spaces stand in a row.
            QCOMPARE(answers.messages,
                     (QStringList{"The filename has an invalid character   at index 4",
                                  "You can't change the file suffix from .mesh to .obj when creating a copy",
                                  "File with name 'tree-copy.mesh' already exists"}));
        }
        // The guarded pointer becomes null when the new listing deletes the old node, which shows
        // that the copy has ended and the folder was listed again.
        QVERIFY(QTest::qWaitFor([&]() { return !listedBefore; }, 60000));
        QCOMPARE(Get(b, "w1/tree-copy1.mesh"), QByteArray("mesh"));
        // That listing may have come before the bucket's listing held the
        // copy; once it does, a listing shows it.
        QVERIFY(Settles(b, [](const QStringList& keys) { return keys.contains("w1/tree-copy1.mesh"); }));
        if (!s->GetFile(QString("w1/tree-copy1.mesh")))
            QVERIFY(Relist(*s, "w1/"));
        QVERIFY(s->GetFile(QString("w1/tree-copy1.mesh")));

        // The source vanished from the bucket after the listing: told.
        QVERIFY(Delete(b, {"w1/tree.mesh"}));
        // The tree still holds the source, so the request is sent and a response comes back. The
        // failure is known only when S3 answers.
        QS3CopyObjectResponse* response = s->CreateFileCopy("w1/tree.mesh", "w1/t2.mesh");
        QVERIFY(response);
        QSignalSpy ended(response, &QObject::destroyed);
        QVERIFY(ended.wait(60000));
        QCOMPARE(StorageTest::Splashes(), QStringList{"Storage copy operation failed"});
        // Refused before anything is sent.
        QVERIFY(!s->CreateFileCopy("w1/none.mesh", "w1/t3.mesh"));
        // Here the source is in the tree, but the target already exists, being the copy made
        // above. The call before it fails for the opposite reason, a source the tree does not
        // know.
        QVERIFY(!s->CreateFileCopy("w1/tree-copy.mesh", "w1/tree-copy1.mesh"));
    }

    void refusedChangesAreShown()
    {
        const QString b = Bucket("refused");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/keep.png", "k"}}));
        auto remover = SignIn(b, true);
        QVERIFY(remover);
        remover->OnDeleteRequest(remover->GetFile(QString("w1/keep.png")));
        QVERIFY(remover->state.infoDialog);
        remover->state.infoDialog->ui.buttonOk->click();
        QVERIFY(remover->state.operationRunning);
        QVERIFY(WaitIdle(*remover));
        QCOMPARE(Notices(), QStringList{"Failed to remove w1/keep.png"});
        QCOMPARE(List(b), QStringList{"w1/keep.png"});

        // A second storage without rights is signed in for the folder, so its state is not touched
        // by the failed removal.
        auto s = SignIn(b, true);
        QVERIFY(s);
        s->OnCreateFolderRequest();
        TravikStorageInfoDialog* dialog = s->state.infoDialog;
        QVERIFY(dialog);
        dialog->ui.lineEditInput->setText("newdir");
        dialog->ui.buttonOk->click();
        QVERIFY(!s->state.infoDialog);
        // Waits for the notice itself, as the dialog is closed on the click and the refusal
        // arrives later.
        QVERIFY(QTest::qWaitFor([&]() { return !plugin->Notifications()->Notifications().isEmpty(); }, 60000));
        const QStringList notices = Notices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith("Failed to create folder newdir: AccessDenied"), qPrintable(notices.first()));
        // A folder is an object of its own in the bucket, so a refused creation must leave no
        // "w1/newdir/" behind.
        QCOMPARE(List(b), QStringList{"w1/keep.png"});
    }

    // What scripts and the chooser see

    void scriptsCannotReachLocalFiles()
    {
        OrvaniteStorage s(nullptr);
        QScriptEngine* engine = Framework::instance->CreateScriptEngine();
        QVERIFY(engine);
        // A wrapped object shows scripts its properties, signals, slots and invokable methods.
        // Turning one of the three methods below into a slot would open it to scripts and fail
        // this test.
        engine->globalObject().setProperty("storage", engine->newQObject(&s));
        for (const char* name : {"UploadFiles", "DownloadFile", "DownloadFiles"})
            QCOMPARE(engine->evaluate(QString("typeof storage.%1").arg(name)).toString(), QString("undefined"));
        // The counter-check: a method meant for scripts is found, so the three above are really
        // hidden and the object is not simply empty.
        QCOMPARE(engine->evaluate("typeof storage.UploadData").toString(), QString("function"));
        // The engine goes first, while the storage it wraps, a local variable, still exists.
        delete engine;
    }

    void chooserSignalsByMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("signal");  // 0 FilesSelected, 1 FileSelected, 2 FolderSelected
        QTest::newRow("existing files") << int(QFileDialog::ExistingFiles) << 0;
        QTest::newRow("existing file") << int(QFileDialog::ExistingFile) << 0;
        QTest::newRow("any file") << int(QFileDialog::AnyFile) << 1;
        QTest::newRow("directory") << int(QFileDialog::Directory) << 2;
    }
    void chooserSignalsByMode()
    {
        QFETCH(int, mode);
        QFETCH(int, signal);
        OrvaniteStorage s(nullptr);
        // The dialog deletes itself when it is closed, so it is made with new and followed through
        // a guarded pointer.
        QPointer<TravikStorageFileDialog> chooser(
            new TravikStorageFileDialog(nullptr, "c", QDir::tempPath(), QDir::Files, false));
        chooser->setFileMode(QFileDialog::FileMode(mode));
        chooser->items = Items(s, {"w1/a.png"});
        QCOMPARE(chooser->windowModality(), Qt::ApplicationModal);
        QVERIFY(chooser->testAttribute(Qt::WA_DeleteOnClose));
        QSignalSpy files(chooser.data(), &TravikStorageFileDialog::FilesSelected);
        QSignalSpy file(chooser.data(), &TravikStorageFileDialog::FileSelected);
        QSignalSpy folder(chooser.data(), &TravikStorageFileDialog::FolderSelected);
        // An empty selection must announce nothing. The total of 1 below covers both emits, so a
        // signal sent for this one would be noticed.
        emit chooser->filesSelected(QStringList());
        emit chooser->filesSelected(QStringList{"/p/one", "/p/two"});
        QCOMPARE(files.count() + file.count() + folder.count(), 1);
        if (signal == 0)
        {
            QCOMPARE(files.first().at(0).toStringList(), (QStringList{"/p/one", "/p/two"}));
            QCOMPARE(files.first().at(1).toBool(), false);
        }
        else
        {
            // The two signals for a single path share the same form: the first chosen path only,
            // so "/p/two" is dropped, and the items the chooser was opened for.
            QSignalSpy& spy = signal == 1 ? file : folder;
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.first().at(0).toString(), QString("/p/one"));
            QCOMPARE(spy.first().at(1).value<OrvaniteStorageItemList>().first().path, QString("w1/a.png"));
        }
        chooser->Open();
        QVERIFY(chooser->isVisible());
        // Closing only schedules the deletion, so the pointer is given time to become null.
        chooser->Close();
        QTRY_VERIFY_WITH_TIMEOUT(!chooser, 60000);
    }
};

int main(int argc, char** argv)
{
    // The framework has to exist before the test object runs, because initTestCase registers the
    // plugin with Framework::instance.
    return RunWithFramework<TestOrvaniteStorageTransfers>(argc, argv);
}

#include "test_storage_transfers.moc"
