// The storage against the local S3 server: a bucket seeded by boto3 with
// 2,500 keys in nested folders gives a tree that holds every key boto3 lists,
// a batch counts a failed transfer beside a successful one, public objects
// load by the plain URLs the storage makes of their keys, and a world at the
// top of its bucket sees the bucket's top-level entries.
#include "ConfigAPI.h"
#include "Framework.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "Qs3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageWidget.h"

#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

using namespace Qs3Test;

class TestOrvaniteStorageS3 : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;

    QString Bucket(const QString& name)
    {
        const QString bucket = "storage-" + name + "-" + QString::number(QRandomGenerator::global()->bounded(1000000));
        return reference(QJsonObject{{"op", "createBucket"}}, env_, bucket).toBool() ? bucket : QString();
    }

    QStringList RefList(const QString& bucket, const QString& prefix)
    {
        QStringList keys;
        for (const QJsonValue& v : reference(QJsonObject{{"op", "list"}, {"prefix", prefix}}, env_, bucket).toArray())
            keys << QString::fromUtf8(QByteArray::fromHex(v.toString().toLatin1()));
        return keys;
    }

private slots:
    void initTestCase()
    {
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
    }

    void treeHoldsEveryListedKey()
    {
        const QString b = Bucket("tree");
        QVERIFY(!b.isEmpty());
        // 2,500 keys in nested folders that have no objects of their own, one
        // folder object, and the scene file.
        for (const char* prefix : {"w1/k", "w1/a/k", "w1/a/b/k", "w1/c/d/e/k", "w1/f/k"})
            QVERIFY(reference(QJsonObject{{"op", "fill"}, {"prefix", prefix}, {"count", 500}}, env_, b).toBool());
        const QJsonArray extra = {QJsonArray{hex(QString("w1/a/")), hex(QByteArray())},
                                  QJsonArray{hex(QString("w1/scene.txml")), hex(QByteArray("<scene/>"))}};
        QVERIFY(reference(QJsonObject{{"op", "put"}, {"objects", extra}}, env_, b).toBool());
        const QStringList listed = RefList(b, "w1/");
        QCOMPARE(listed.size(), 2502);

        OrvaniteStorage storage(nullptr);
        storage.SetStorageInformation("http://" + b + ".s3.amazonaws.com", "http://" + b + ".s3.amazonaws.com/w1/scene.txml");
        QS3Client client(localConfig(env_, b));
        QS3ListObjectsResponse* response = client.listObjects(storage.CurrentState().baseFolder);
        QVERIFY(response);
        connect(response, &QS3ListObjectsResponse::finished, &storage, &OrvaniteStorage::OnListObjectsFinished);
        QSignalSpy done(response, &QObject::destroyed);
        QVERIFY(done.wait(120000));

        OrvaniteStorageItemWidget* root = storage.state.rootFolder;
        QVERIFY(root);
        QCOMPARE(root->Key(), QString("w1/"));
        const QStringList tree = StorageTest::TreeKeys(root);
        QCOMPARE(QSet<QString>(tree.begin(), tree.end()).size(), tree.size());
        const QSet<QString> inTree(tree.begin(), tree.end());
        for (const QString& key : listed)
            QVERIFY2(inTree.contains(key), qPrintable(key));
        // Beside them only the folders the keys imply, each where its key says.
        for (const QString& key : tree)
        {
            if (listed.contains(key))
                continue;
            QVERIFY2(key.endsWith('/'), qPrintable(key));
            const OrvaniteStorageItemWidget* folder = storage.GetFolder(key);
            QVERIFY(folder && !folder->childItems.isEmpty());
            QVERIFY(folder->parentFolder && key.startsWith(folder->parentFolder->Key()));
        }
        QCOMPARE(storage.GetFolder(QString("w1/c/d/e/"))->Files(false).size(), 500);
        QCOMPARE(root->Files(true).size(), 2501);
        QCOMPARE(storage.GetFile(QString("w1/f/k00499"))->object.size, quint64(1));
    }

    // The local world's storage as ./run.sh sets it up: the bucket public to
    // read (".r:*", no public listing), the settings' "global-host-suffix" the
    // server's, S3 requests path-style at 127.0.0.1. The storage information
    // names the bucket by its plain URL, maps keys to URLs that load without
    // keys, and those URLs back to the keys.
    void publicObjectByPlainUrl()
    {
        const QString b = Bucket("public");
        QVERIFY(!b.isEmpty());
        const QByteArray scene = "<scene/>";
        const QByteArray mesh(3000, 'm');
        const QJsonArray objects = {QJsonArray{hex(QString("demo/scene.txml")), hex(scene)},
                                    QJsonArray{hex(QString("demo/models/boat one.mesh")), hex(mesh)}};
        QVERIFY(reference(QJsonObject{{"op", "put"}, {"objects", objects}}, env_, b).toBool());
        QCOMPARE(localS3Acl(env_, {b, ".r:*"}).first, 0);

        const QString suffix = env_.value("LOCAL_S3_GLOBAL_HOST_SUFFIX");
        ConfigAPI* config = Framework::instance->Config();
        config->Write("travik-storage", "s3", "global-host-suffix", suffix);
        config->Write("travik-storage", "s3", "endpoint", env_.value("LOCAL_S3_ENDPOINT"));
        config->Write("travik-storage", "s3", "region", env_.value("LOCAL_S3_REGION"));
        config->Write("travik-storage", "s3", "path-style", true);
        OrvaniteStorage storage(nullptr);
        for (const char* key : {"global-host-suffix", "endpoint", "region", "path-style"})
            config->Write("travik-storage", "s3", key, QVariant());

        const QString host = "http://" + b + suffix;
        storage.SetStorageInformation(host + "/", host + "/demo/scene.txml");
        const OrvaniteStorage::State st = storage.CurrentState();
        QCOMPARE(st.bucket, b);
        QCOMPARE(st.hostUrl, host);
        QCOMPARE(st.baseFolder, QString("demo/"));
        QCOMPARE(st.txmlKey, QString("demo/scene.txml"));

        const QString sceneUrl = storage.UrlForItem(st.txmlKey);
        QCOMPARE(sceneUrl, host + "/demo/scene.txml");
        QPair<int, QByteArray> got = plainGet(QUrl(sceneUrl));
        QCOMPARE(got.first, 200);
        QCOMPARE(got.second, scene);
        const QString meshUrl = storage.UrlForRelativeRef("models/boat one.mesh");
        got = plainGet(QUrl(meshUrl));
        QCOMPARE(got.first, 200);
        QCOMPARE(got.second, mesh);
        QCOMPARE(storage.RelativeRefForUrl(meshUrl), QString("models/boat one.mesh"));
        QCOMPARE(storage.ItemForUrl(meshUrl).path, QString("demo/models/boat one.mesh"));
        QCOMPARE(plainGet(QUrl(host + "/")).first, 401); // no public listing

        // Signed requests from the same settings: path-style at the endpoint.
        QS3Client client(storage.MakeConfig(env_.value("LOCAL_S3_ACCESS_KEY"), env_.value("LOCAL_S3_SECRET_KEY")));
        QStringList listed;
        const Outcome o = run<QS3ListObjectsResponse>(client.listObjects(st.baseFolder), [&](QS3ListObjectsResponse* r) {
            for (const QS3Object& object : r->objects())
                listed << object.key;
        });
        QVERIFY2(o.success, qPrintable(o.error.toString()));
        QCOMPARE(listed, (QStringList{"demo/models/boat one.mesh", "demo/scene.txml"}));
    }

    // A world whose scene file lies at the top of its bucket has the base
    // folder "/". The storage's own listing asks for the whole bucket; the
    // root keeps the key "/" and holds the top-level files and folders, whose
    // keys stay the bucket's own.
    void worldAtBucketTop()
    {
        const QString b = Bucket("top");
        QVERIFY(!b.isEmpty());
        const QJsonArray objects = {QJsonArray{hex(QString("scene.txml")), hex(QByteArray("<scene/>"))},
                                    QJsonArray{hex(QString("a.png")), hex(QByteArray("png"))},
                                    QJsonArray{hex(QString("models/")), hex(QByteArray())},
                                    QJsonArray{hex(QString("models/b.mesh")), hex(QByteArray("mesh"))},
                                    QJsonArray{hex(QString("sub/deep/c.mesh")), hex(QByteArray("mesh"))}};
        QVERIFY(reference(QJsonObject{{"op", "put"}, {"objects", objects}}, env_, b).toBool());
        const QStringList listed = RefList(b, "");
        QCOMPARE(listed.size(), 5);

        OrvaniteStorage storage(nullptr);
        // The regional host form: the settings' global host suffix is the
        // previous case's.
        const QString host = "http://" + b + ".s3-eu-west-1.amazonaws.com";
        storage.SetStorageInformation(host, host + "/scene.txml");
        QCOMPARE(storage.CurrentState().bucket, b);
        QCOMPARE(storage.CurrentState().baseFolder, QString("/"));
        QCOMPARE(storage.CurrentState().txmlKey, QString("scene.txml"));
        TravikStorageWidget* panel = new TravikStorageWidget(nullptr, &storage, host);
        storage.storageWidget = panel;
        // The first listing as sign-in sends it.
        storage.s3Client = new QS3Client(localConfig(env_, b));
        QSignalSpy ready(&storage, &OrvaniteStorage::Ready);
        storage.RefreshFolderContent(storage.CurrentState().baseFolder);
        QVERIFY(ready.wait(60000));

        OrvaniteStorageItemWidget* root = storage.state.rootFolder;
        QVERIFY(root);
        QCOMPARE(root->Key(), QString("/"));
        QCOMPARE(storage.state.currentFolder, root);
        QStringList tree = StorageTest::TreeKeys(root);
        tree.sort();
        QStringList expected = listed + QStringList{"sub/", "sub/deep/"};
        expected.sort();
        QCOMPARE(tree, expected);
        QStringList top;
        for (const OrvaniteStorageItemWidget* node : root->FoldersAndFiles())
            top << node->Key();
        QCOMPARE(top, (QStringList{"a.png", "models/", "scene.txml", "sub/"}));
        QCOMPARE(storage.GetFile(QString("sub/deep/c.mesh"))->parentFolder, storage.GetFolder(QString("sub/deep/")));
        QCOMPARE(storage.GetFolder(QString("sub/"))->parentFolder, root);

        // The panel lists the top-level entries, folders first, no "..".
        auto rows = [panel]() {
            QStringList texts;
            for (int i = 0; i < panel->List()->count(); ++i)
                texts << panel->List()->item(i)->text();
            return texts;
        };
        QCOMPARE(rows(), (QStringList{"models", "sub", "a.png", "scene.txml"}));
        storage.OnFolderClicked(storage.GetFolder(QString("sub/")));
        QCOMPARE(rows(), (QStringList{"..", "deep"}));
        storage.OnFolderClicked(storage.state.parentFolderItem);
        QCOMPARE(storage.state.currentFolder, root);

        // References relative to the top, and URLs of the bucket's keys.
        QCOMPARE(storage.BaseUrl(), host + "/");
        QCOMPARE(storage.RelativeRefForKey("a.png"), QString("a.png"));
        QCOMPARE(storage.RelativeRefForKey("sub/deep/c.mesh"), QString("sub/deep/c.mesh"));
        QCOMPARE(storage.GetFile(QString("models/b.mesh"))->RelativeAssetReference(), QString("models/b.mesh"));
        const QString url = storage.UrlForItem(QString("sub/deep/c.mesh"));
        QCOMPARE(url, host + "/sub/deep/c.mesh");
        QCOMPARE(storage.UrlForRelativeRef("sub/deep/c.mesh"), url);
        QCOMPARE(storage.RelativeRefForUrl(url), QString("sub/deep/c.mesh"));
        QCOMPARE(storage.ItemForUrl(url).path, QString("sub/deep/c.mesh"));

        // Refreshing the root lists the whole bucket again.
        // One listing of one object: appended, as a one-element brace list
        // of an array is taken by some compilers as a copy of it.
        QJsonArray added;
        added.append(QJsonArray{hex(QString("top.txt")), hex(QByteArray("t"))});
        QVERIFY(reference(QJsonObject{{"op", "put"}, {"objects", added}}, env_, b).toBool());
        storage.RefreshCurrentFolderContent();
        QTRY_VERIFY_WITH_TIMEOUT(storage.GetFile(QString("top.txt")), 60000);
        QCOMPARE(storage.GetFile(QString("top.txt"))->parentFolder, storage.state.rootFolder);
        QCOMPARE(StorageTest::TreeKeys(storage.state.rootFolder).size(), 8);
        QVERIFY(rows().contains("top.txt"));
    }

    void batchCountsFailedTransfers()
    {
        const QString b = Bucket("batch");
        QVERIFY(!b.isEmpty());
        QS3Client good(localConfig(env_, b));
        QS3Client bad(StorageTest::FailingConfig());
        OrvaniteStorageOperationMonitor batch(OrvaniteStorageOperationMonitor::UploadOperation);
        QSignalSpy finished(&batch, &OrvaniteStorageOperationMonitor::Finished);
        batch.AddOperation(good.put("w1/ok.bin", QByteArray(2048, 'x')), 2048);
        batch.AddOperation(bad.put("w1/lost.bin", QByteArray(10, 'y')), 10);
        QCOMPARE(batch.totalOperations, quint64(2));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(batch.finishedOperations, quint64(2));
        QCOMPARE(batch.failedOperations, quint64(1));
        QCOMPARE(RefList(b, "w1/"), QStringList{"w1/ok.bin"});
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestOrvaniteStorageS3>(argc, argv);
}

#include "test_storage_s3.moc"
