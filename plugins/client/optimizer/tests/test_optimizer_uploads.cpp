// The scene optimizer's uploads through the real storage service to the
// local S3 server (the qts3 tests' fixture), with a relay in between that can
// answer one PUT with 500: every zip lands in the world's base folder (read
// back with boto3), a second "Optimize Scene" and a stop while uploading do
// nothing, a failed upload and a refused batch end the run with the
// rewrites written back. Keys in the storage's client; offscreen.
#include "MessageBoxes.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikScenePackager.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include "Application.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
// Must agree with the "w1/" keys used below. Original refs are recorded as full URLs under this
// base, and a restored ref is expected back relative to it.
const QString cBase = "http://optimizer-uploads.s3.amazonaws.com/w1/";

// Creates missing parent folders first. A failed QVERIFY here records the failure but returns only
// from this helper, so the calling code carries on.
void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

/// A relay on 127.0.0.1 in front of the S3 server. Requests pass unchanged
/// (their signatures hold), except the first PUT whose target ends with
/// failSuffix: it is answered here with 500 and closes its connection.
class FaultRelay : public QObject
{
public:
    FaultRelay(const QUrl& upstream, const QByteArray& failSuffix) : upstream_(upstream), failSuffix_(failSuffix)
    {
        // Port 0 lets the system pick a free port, which Url() then reads back.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* client = server_.nextPendingConnection())
                Accept(client);
        });
    }

    QString Url() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }
    // Doubles as a latch: once it is 1, no further PUT is failed, so a repeat of the same request
    // would reach the server.
    int failed = 0;

private:
    // Parsing state of one client connection. The connected lambdas share ownership of it, so it
    // lives until the sockets they hang on are deleted.
    struct Link
    {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray buffer;
        qint64 bodyLeft = 0;   // bytes of the current body still to come
        bool swallow = false;  // the current request is answered here
    };

    void Accept(QTcpSocket* client)
    {
        auto link = std::make_shared<Link>();
        link->client = client;
        // As a child of the client socket, this one is deleted along with it when the client
        // disconnects.
        link->upstream = new QTcpSocket(client);
        // Only the port of the upstream URL is used; the host is taken to be this machine. Request
        // data may arrive before the connection stands, and QTcpSocket queues what is written
        // meanwhile.
        link->upstream->connectToHost(QHostAddress::LocalHost, quint16(upstream_.port()));
        connect(link->upstream, &QTcpSocket::readyRead, client,
                [link]() { link->client->write(link->upstream->readAll()); });
        connect(link->upstream, &QTcpSocket::disconnected, client, [link]() { link->client->disconnectFromHost(); });
        connect(client, &QTcpSocket::readyRead, client, [this, link]() { OnData(*link); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    // Splits the byte stream into heads and bodies, however the reads cut it up. With a content
    // length of 10 and 4 body bytes in the first read, bodyLeft drops to 6 and the loop ends on an
    // empty buffer. If the next read brings 8 bytes, 6 finish the body and 2 start the next head.
    void OnData(Link& l)
    {
        l.buffer += l.client->readAll();
        while (!l.buffer.isEmpty())
        {
            if (l.bodyLeft > 0)
            {
                // The minimum keeps bytes of a following request out of this body, and the cast to
                // int is in range because the result never exceeds the buffer size.
                const QByteArray part = l.buffer.left(int(qMin<qint64>(l.bodyLeft, l.buffer.size())));
                l.buffer.remove(0, part.size());
                l.bodyLeft -= part.size();
                if (!l.swallow)
                    l.upstream->write(part);
                // The answer waits for the last body byte. Replying and closing while the client
                // still sends could show up there as a broken connection instead of a 500.
                if (l.bodyLeft == 0 && l.swallow)
                    Answer500(l);
                continue;
            }
            const int end = l.buffer.indexOf("\r\n\r\n");
            // An incomplete head stays in the buffer until the next read completes it.
            if (end < 0)
                return;
            const QByteArray head = l.buffer.left(end + 4);
            l.buffer.remove(0, head.size());
            const QByteArray target = Qs3Test::ScriptedPeer::target(head);
            // A request without the header gives 0, so the next bytes are read as a new head.
            l.bodyLeft = Qs3Test::ScriptedPeer::header(head, "content-length").toLongLong();
            // The query is cut off first, so "/w1/a.zip?x=1" still matches "/w1/a.zip". The empty
            // suffix needs its own test because endsWith is true for an empty argument.
            l.swallow = failed == 0 && head.startsWith("PUT ") && !failSuffix_.isEmpty() &&
                        target.split('?').first().endsWith(failSuffix_);
            if (l.swallow)
            {
                ++failed;
                // With no body to come, the body branch above would never run for this request, so
                // it is answered here.
                if (l.bodyLeft == 0)
                    Answer500(l);
                continue;
            }
            l.upstream->write(head);
        }
    }

    // Upstream has seen nothing of the swallowed request, so this is the client's only reply.
    // disconnectFromHost sends the queued bytes before it closes.
    static void Answer500(Link& l)
    {
        const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>InternalError</Code>"
                                "<Message>injected by the test</Message></Error>";
        l.client->write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/xml\r\nConnection: close\r\n"
                        "Content-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
        l.client->disconnectFromHost();
        l.swallow = false;
    }

    QTcpServer server_;
    QUrl upstream_;
    QByteArray failSuffix_;
};
}  // namespace

// The bucket, scene and mesh are shared by all the tests, while the relay, storage, work folder
// and log are renewed for each. Uploaded objects therefore pile up in the bucket, and each case
// uses its own zip prefix to keep its keys apart.
class TestScenePackagerUploads : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    QString bucket_;
    std::unique_ptr<TravikNotifications> notifications_;
    std::unique_ptr<FaultRelay> relay_;
    std::unique_ptr<OrvaniteStorage> storage_;
    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<LogCapture> log_;
    ScenePtr scene_;
    boost::shared_ptr<EC_Mesh> mesh_;

    Framework* Fw() const { return Framework::instance; }

    /// A storage signed in to the bucket through a relay that fails the PUT
    /// ending with failSuffix ("" fails none).
    bool SignIn(const QByteArray& failSuffix)
    {
        relay_.reset(new FaultRelay(QUrl(env_.value("LOCAL_S3_ENDPOINT")), failSuffix));
        // Only this copy points at the relay. env_ keeps the server's own address, so the helpers
        // that list and read objects bypass the relay.
        QHash<QString, QString> relayed = env_;
        relayed["LOCAL_S3_ENDPOINT"] = relay_->Url();
        storage_ = StorageTest::StorageAccess::SignIn(relayed, bucket_, notifications_.get(), {}, false);
        return storage_ != nullptr;
    }

    /// A packager waiting for the confirmation, with zips of prefix made of
    /// one models and one materials folder, and one rewrite recorded.
    std::unique_ptr<TravikScenePackager> Packaged(const QString& prefix)
    {
        // Fills in by hand the state that packaging starts from, then runs the real packaging
        // step. The packager holds a raw pointer to storage_, so it must be gone before cleanup()
        // resets that.
        std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(Fw(), storage_.get(), notifications_.get()));
        p->running = true;
        p->EnableInterface(false);
        p->scene = scene_;
        p->state.workDir = QDir(work_->path());
        p->state.baseUrl = cBase;
        p->state.inputTxml = "w1/scene.txml";
        p->state.bundlePrefix = prefix;
        // These counts match the one mesh file, one material file and one rewritten ref set up
        // below.
        p->state.meshesCopied = 1;
        p->state.materialsCopied = 1;
        p->state.totalRefsConverted = 1;
        Write(work_->filePath("models-1/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".mesh"),
              QByteArray(150000, 'm'));
        Write(work_->filePath("materials/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".material"),
              "material m {}");
        // The mesh already carries the rewritten ref, and the pair recorded next holds the
        // original. A restore thus makes a visible change, from "bad-models-1.zip#1.mesh" to
        // "models/chair.mesh".
        mesh_->meshRef.Set(AssetReference(prefix + "models-1.zip#1.mesh"), AttributeChange::Disconnected);
        p->state.changedAttributes << qMakePair(AttributeWeakPtr(mesh_, &mesh_->meshRef), cBase + "models/chair.mesh");
        p->StartPackaging();
        // The second condition ends the wait early when the run stops by itself. The packager is
        // then returned although it isn't waiting, which is why callers check
        // waitingForConfirmation as well as the pointer.
        if (!QTest::qWaitFor([&p]() { return p->state.waitingForConfirmation || !p->IsRunning(); }, 120000))
            return nullptr;
        return p;
    }

    static QString LogText(TravikScenePackager& p) { return p.Form()->log->toPlainText(); }

    QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Returns an empty array when the reply holds no entry. Read() does the same for a file it
    // can't open, so callers check the key list before comparing the two. Keys and contents travel
    // as hex because JSON can't carry raw bytes.
    QByteArray Object(const QString& key)
    {
        const QJsonArray got =
            Qs3Test::reference(QJsonObject{{"op", "get"}, {"keys", QJsonArray{Qs3Test::hex(key)}}}, env_, bucket_)
                .toArray();
        return got.isEmpty() ? QByteArray() : QByteArray::fromHex(got.first().toString().toLatin1());
    }

private slots:
    void initTestCase()
    {
        // A failed check in this function makes Qt Test skip the test functions, so missing
        // prerequisites are reported once, here.
        env_ = Qs3Test::localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        QVERIFY(QFileInfo(Application::InstallationDirectory() + "7za").isExecutable());
        notifications_.reset(new TravikNotifications(Fw()));
        bucket_ = StorageTest::NewBucket(env_, "optimizer-uploads");
        QVERIFY(!bucket_.isEmpty());
        QVERIFY(StorageTest::PutObjects(env_, bucket_, {{"w1/scene.txml", "<scene/>"}}));
        scene_ = Fw()->Scene()->CreateScene("OptimizerUploads", false, true);
        EntityPtr chair = scene_->CreateEntity(0, {EC_Mesh::TypeNameStatic()});
        mesh_ = chair->Component<EC_Mesh>();
        QVERIFY(mesh_);
    }

    void cleanupTestCase()
    {
        // The test's own references go before the scene is removed by name.
        mesh_.reset();
        scene_.reset();
        Fw()->Scene()->RemoveScene("OptimizerUploads");
    }

    void init()
    {
        log_.reset(new LogCapture());
        work_.reset(new QTemporaryDir());
    }

    void cleanup()
    {
        // The storage goes before the relay it talks through. The test's packager, a local
        // variable, is already destroyed by now, even after a failed check.
        storage_.reset();
        relay_.reset();
        TestMessageBoxes::CloseSplashes();
        log_.reset();
        work_.reset();
    }

    void uploadsLandInBaseFolder()
    {
        QVERIFY(SignIn(QByteArray()));
        auto p = Packaged("ok-");
        QVERIFY(p && p->state.waitingForConfirmation);
        TestMessageBoxes::CloseSplashes();
        // Created before the start so that an early Stopped is counted too.
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->StartAssetBundleUploads();
        // Checked before the event loop runs again, so the flag has to be set within the call
        // itself.
        QVERIFY2(p->state.finalizing, qPrintable((log_->lines.join("\n") + "\n" + TestMessageBoxes::SplashTexts().join("\n")).right(1000)));
        QVERIFY(!p->Form()->buttonStartProcessing->isEnabled());
        // "Optimize Scene" again, and a stop, while uploading: nothing.
        p->StartAssetBundleUploads();
        QVERIFY(!p->RequestStop());
        QVERIFY(TestMessageBoxes::SplashTexts().contains("Optimization run is finalizing, it cannot be stopped at this point!"));
        // This is the storage's refusal of a second batch, as in the busy row of refusedBatch. Its
        // absence shows that the repeated start never got as far as the storage.
        QVERIFY(TestMessageBoxes::SplashTexts().filter("Cannot start new file uploads").isEmpty());
        // Two lines are expected, one for the models zip and one for the materials zip.
        QVERIFY(QTest::qWaitFor([&]() { return LogText(*p).count("[100%] Upload completed for ") == 2; }, 120000));
        const QString text = LogText(*p);
        QCOMPARE(text.count("UPLOADING ASSET BUNDLES"), 1);
        QVERIFY(text.contains("[100%] Upload completed for w1/ok-models-1.zip"));
        QVERIFY(text.contains("[100%] Upload completed for w1/ok-materials.zip"));
        QVERIFY(!text.contains("[ERROR]"));
        QCOMPARE(relay_->failed, 0);
        // Handed over to replication, which ends the run.
        QVERIFY(stopped.count() == 1 || stopped.wait(60000));
        // The log is read afresh because text was taken before the run ended.
        QVERIFY(LogText(*p).contains("Scene optimization finished successfully in "));
        // The zips as they were made, in the world's base folder.
        const QStringList keys = StorageTest::ListKeys(env_, bucket_, "w1/");
        QVERIFY(keys.contains("w1/ok-models-1.zip"));
        QVERIFY(keys.contains("w1/ok-materials.zip"));
        QCOMPARE(Object("w1/ok-models-1.zip"), Read(work_->filePath("ok-models-1.zip")));
        QCOMPARE(Object("w1/ok-materials.zip"), Read(work_->filePath("ok-materials.zip")));
        // The rewrite stays.
        QCOMPARE(mesh_->meshRef.Get().ref, QString("ok-models-1.zip#1.mesh"));
    }

    void failedUploadStopsAndRestores()
    {
        // The suffix fits whether or not the bucket name comes first in the request path.
        QVERIFY(SignIn("/w1/bad-materials.zip"));
        auto p = Packaged("bad-");
        QVERIFY(p && p->state.waitingForConfirmation);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->StartAssetBundleUploads();
        // wait() needs an emission after this point, which holds because the failure comes back
        // through the event loop.
        QVERIFY(stopped.wait(120000));
        QCOMPARE(relay_->failed, 1);
        const QString text = LogText(*p);
        QVERIFY2(text.contains("[ERROR]: [???%] w1/bad-materials.zip upload failed: "), qPrintable(text.right(2000)));
        // One failed zip doesn't cancel the other.
        QVERIFY(text.contains("[100%] Upload completed for w1/bad-models-1.zip"));
        QVERIFY(text.contains("[ERROR]: All bundles were not uploaded successfully, cannot continue with scene optimizations!"));
        QVERIFY(text.contains("RESTORING 1 ALREADY OPTIMIZED REFS"));
        QCOMPARE(mesh_->meshRef.Get().ref, QString("models/chair.mesh"));
        QVERIFY(!p->IsRunning());
        // The zip that made it stays in storage.
        const QStringList keys = StorageTest::ListKeys(env_, bucket_, "w1/");
        QVERIFY(keys.contains("w1/bad-models-1.zip"));
        QVERIFY(!keys.contains("w1/bad-materials.zip"));
    }

    void refusedBatch_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("told");
        // The prefix becomes part of the file name, giving "my world-models-1.zip".
        QTest::newRow("blank in a zip name") << "my world-" << false << "Spaces are not allowed in filenames.";
        QTest::newRow("another batch running") << "busy-" << true << "Cannot start new file uploads right now";
    }
    void refusedBatch()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, busy);
        QFETCH(QString, told);
        QVERIFY(SignIn(QByteArray()));
        auto p = Packaged(prefix);
        QVERIFY(p && p->state.waitingForConfirmation);
        TestMessageBoxes::CloseSplashes();
        OrvaniteStorageOperationMonitor* other = nullptr;
        if (busy)
        {
            Write(work_->filePath("other.bin"), QByteArray(2000000, 'o'));
            // Nothing below runs the event loop before the packager starts its own batch, so this
            // upload is still under way then. It goes to the root, away from the keys checked at
            // the end.
            other = storage_->UploadFiles({work_->filePath("other.bin")}, false, storage_->RootDirectory());
            QVERIFY(other);
        }
        // Null in the row without another batch, which skips the wait further down.
        std::unique_ptr<QSignalSpy> otherDone(other ? new QSignalSpy(other, &OrvaniteStorageOperationMonitor::Finished)
                                                    : nullptr);
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->StartAssetBundleUploads();
        // Ended at once: no Finished is waited for.
        QCOMPARE(stopped.count(), 1);
        QVERIFY(TestMessageBoxes::SplashTexts().filter(told).size() == 1);
        const QString text = LogText(*p);
        QVERIFY(text.contains("[ERROR]: The asset bundles could not be uploaded to storage, cannot continue with scene optimizations!"));
        QCOMPARE(mesh_->meshRef.Get().ref, QString("models/chair.mesh"));
        // Lets the other batch finish before cleanup() destroys its storage and deletes its source
        // file. The count covers a batch that is already done, for which wait() would time out.
        if (otherDone)
            QVERIFY(otherDone->count() == 1 || otherDone->wait(120000));
        // A refusal covers the whole batch: neither zip may have reached the bucket.
        QVERIFY(StorageTest::ListKeys(env_, bucket_, "w1/" + prefix).isEmpty());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestScenePackagerUploads>(argc, argv);
}

#include "test_optimizer_uploads.moc"
