// What the scene optimizer relies on of the world's storage, against the
// local S3 server: the sign-in the page requests (one connection however
// often it is shown, the flag after completion, cancel and failure), the
// monitor of a signed-in storage, the scene backup's key, the upload
// refusals, the batch monitor's signals, and an upload into the base folder
// with the storage panel never opened. Keys in an in-memory credential store.
#include "OrvaniteCredentialStore.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "OrvaniteStorageCredentials.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "OrvaniteUser.h"
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "MessageBoxes.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikScenePackager.h"
#include "TravikStorageAuthDialog.h"
#include "TravikStorageWidget.h"
#include "ui_TravikStorageAuthWidget.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "UiAPI.h"
#include "qs3responses.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

namespace
{
using StorageTest::SharedEntry;

/// The number of connections to a signal of an object: QObject's protected
/// receivers(), reached through a pointer to QObject's own member (no cast
/// of the object to a type it is not).
struct Receivers : QObject
{
    // Returns how many connections the signal has on the object. The signal must be given through
    // SIGNAL(), since receivers() looks it up by that string form.
    static int Of(const QObject* o, const char* signal)
    {
        // The name has to go through Receivers: a protected member's address may be taken only by
        // way of the deriving class. The resulting type is still a pointer to a QObject member, so
        // it can be applied to an object that is no Receivers.
        int (QObject::*count)(const char*) const = &Receivers::receivers;
        return (o->*count)(signal);
    }
};

// The scene's key as stored, with a real blank. MakeStorage writes the same name as %20 in the
// scene's URL.
const QString cTxml = "w1/My Scene.txml";
}  // namespace

class TestScenePackagerStorage : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Made once in initTestCase and shared by the tests, so objects uploaded by one test are still
    // there for the next. The checks therefore ask whether a listing contains a key instead of
    // comparing whole listings.
    QString bucket_;
    // A std::map keeps its nodes in place as it grows, so the address the factory hands to
    // SharedEntry holds while further names are added.
    std::map<QString, OrvaniteMemoryStore> entries_;
    std::unique_ptr<TravikNotifications> notifications_;
    std::unique_ptr<OrvaniteUser> user_;
    // Declared after the notifications and the user, whose raw pointers it is given, so it is
    // destroyed before them.
    std::unique_ptr<OrvaniteStorage> storage_;
    std::unique_ptr<LogCapture> log_;
    /// The storage panels the sign-ins made (hidden until the storage opens).
    QList<QPointer<TravikStorageWidget>> panels_;
    // The QPointers turn null when a panel is deleted elsewhere, which is why each is tested
    // before it is asked for its visibility.
    bool PanelShown() const
    {
        for (const auto& w : panels_)
            if (w && w->isVisible())
                return true;
        return false;
    }

    Framework* Fw() const { return Framework::instance; }

    // Builds the storage for one test, not yet signed in. Without keys the credential entries stay
    // empty, so a sign-in at level 1 has to ask for them in the key dialog.
    void MakeStorage(int level, bool withKeys)
    {
        // The old storage goes before the user is replaced, because it was given a raw pointer to
        // that user.
        storage_.reset();
        user_.reset(new OrvaniteUser());
        user_->SetPermissionLevel(Orvanite::PermissionLevel(level), false);
        // The local S3 server through the storage's settings file.
        ConfigAPI* config = Fw()->Config();
        // The settings are written before the storage is constructed, so they are in place
        // whenever it reads them.
        config->Write(OrvaniteStorageS3Settings::File, OrvaniteStorageS3Settings::Section, "endpoint",
                      env_.value("LOCAL_S3_ENDPOINT"));
        config->Write(OrvaniteStorageS3Settings::File, OrvaniteStorageS3Settings::Section, "region",
                      env_.value("LOCAL_S3_REGION"));
        // Path style puts the bucket in the URL's path, so the local server needs no host name for
        // each bucket.
        config->Write(OrvaniteStorageS3Settings::File, OrvaniteStorageS3Settings::Section, "path-style", true);
        storage_.reset(new OrvaniteStorage(Fw()));
        storage_->SetUser(user_.get());
        storage_->SetNotifications(notifications_.get());
        storage_->SetConnectionCheck([]() { return true; });
        // The address names the bucket the way S3 hosts do, while requests go to the endpoint
        // written above. From "/w1/My%20Scene.txml" come the base folder "w1/" and the scene name
        // the backup key uses.
        const QString host = "http://" + bucket_ + ".s3.amazonaws.com";
        storage_->SetStorageInformation(host, host + "/w1/My%20Scene.txml");
        StorageTest::StorageAccess::DropWorldAssetStorage();
        // Connected before a sign-in can start, so a panel made during one is noted for
        // PanelShown.
        connect(storage_.get(), &OrvaniteStorage::StorageWidgetCreated, this,
                [this](TravikStorageWidget* w) { panels_ << w; });
        entries_.clear();
        if (withKeys)
        {
            OrvaniteStorageCredentials credentials(nullptr);
            // The endpoint is taken from the storage's own configuration instead of the
            // environment text, so the keys are filed under the same form of the URL that the
            // storage works with.
            const QString endpoint = storage_->MakeConfig(QString(), QString()).endpointUrl().toString();
            credentials.Store(endpoint, bucket_, {env_.value("LOCAL_S3_ACCESS_KEY"), env_.value("LOCAL_S3_SECRET_KEY")});
        }
    }

    // The packager borrows the storage and the notifications. Tests keep it in a local variable,
    // so it is gone before cleanup() drops the storage.
    std::unique_ptr<TravikScenePackager> Packager()
    {
        return std::unique_ptr<TravikScenePackager>(
            new TravikScenePackager(Fw(), storage_.get(), notifications_.get()));
    }

    /// Signs the packager in through its page, as the build panel shows it.
    bool SignedInThroughPage(TravikScenePackager& p)
    {
        // Show() starts the sign-in, and the wait runs the event loop until the flag is set. The
        // result is false when a minute passes without it.
        p.Show();
        return QTest::qWaitFor([&p]() { return p.state.storageAuthenticated; }, 60000);
    }

    // Hidden dialogs are passed over, and the result is null while none is on screen, so callers
    // can poll it.
    static TravikStorageAuthDialog* AuthDialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TravikStorageAuthDialog*>(w))
                if (d->isVisible())
                    return d;
        return nullptr;
    }

    // Returns the full path, or an empty string when the file cannot be opened. The data is
    // flushed when the QFile is destroyed on return, so the caller finds a complete file.
    QString LocalFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
    {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(data);
        return f.fileName();
    }

private slots:
    void initTestCase()
    {
        env_ = Qs3Test::localS3();
        // A failure in initTestCase keeps Qt Test from running the test functions, so a server
        // that is down gives one clear message instead of a row of timeouts.
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::EntryFactory([this](const QString& name) {
            // The entry is created on first use, and stores opened later under that name share it.
            // That is how keys stored by MakeStorage reach the sign-in.
            return std::unique_ptr<OrvaniteCredentialStore>(new SharedEntry(&entries_[name]));
        }));
        QVERIFY(Fw() && Fw()->Ui());
        notifications_.reset(new TravikNotifications(Fw()));
        bucket_ = StorageTest::NewBucket(env_, "optimizer");
        QVERIFY(!bucket_.isEmpty());
        // Two objects under "w1/" give the sign-in something to list. The picture also serves
        // uploadRefusals as an item that is not a folder.
        QVERIFY(StorageTest::PutObjects(env_, bucket_, {{cTxml, "<scene/>"}, {"w1/a.png", "png"}}));
    }

    void init() { log_.reset(new LogCapture()); }

    // Runs after a failed test too. The storage goes before the user it points to, and the log
    // capture ends last of the three so it still covers their destruction.
    void cleanup()
    {
        storage_.reset();
        user_.reset();
        log_.reset();
        TestMessageBoxes::CloseSplashes();
        panels_.clear();
    }

    // The factory captured this object and points into entries_, so it must not stay set once the
    // test object is gone.
    void cleanupTestCase() { OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::Factory()); }

    void signInThroughThePage()
    {
        MakeStorage(1, true);
        // Before the first listing there is no base folder item.
        QVERIFY(storage_->RootDirectory().IsNull());
        auto p = Packager();
        // The presets come from the world's scene file.
        QCOMPARE(p->Form()->bundlePrefixLabel->text(), QString("Zip name prefix"));
        // The prefix is derived from the file name: "My Scene.txml" loses its extension, is
        // lowered and gets a dash for the blank, giving "my-scene".
        QCOMPARE(p->Form()->bundlePrefixLineEdit->text(), QString("my-scene"));
        // Shown three times while the sign-in is pending: one monitor, one
        // connection of each of its signals.
        OrvaniteStorageAuthenticationMonitor* pending = storage_->Authenticate();
        QVERIFY(pending);
        QSignalSpy completed(pending, &OrvaniteStorageAuthenticationMonitor::Completed);
        QSignalSpy canceled(pending, &OrvaniteStorageAuthenticationMonitor::Canceled);
        QSignalSpy failed(pending, &OrvaniteStorageAuthenticationMonitor::Failed);
        // Counted after the spies are attached, since a spy is a receiver too. What is added from
        // here on comes from the page.
        const int before = Receivers::Of(pending, SIGNAL(Completed()));
        const int beforeFailed = Receivers::Of(pending, SIGNAL(Failed(QString)));
        for (int i = 0; i < 3; ++i)
            p->Show();
        QCOMPARE(storage_->Authenticate(), pending);
        // Three calls of Show() may add one connection. Canceled is measured against the Completed
        // count, which works because both signals carry one spy each; Failed has a baseline of its
        // own.
        QCOMPARE(Receivers::Of(pending, SIGNAL(Completed())), before + 1);
        QCOMPARE(Receivers::Of(pending, SIGNAL(Canceled())), before + 1);
        QCOMPARE(Receivers::Of(pending, SIGNAL(Failed(QString))), beforeFailed + 1);
        // Attached before the event loop runs again, because the monitor may be deleted during the
        // next wait.
        QSignalSpy gone(pending, &QObject::destroyed);
        QVERIFY(QTest::qWaitFor([&p]() { return p->state.storageAuthenticated; }, 60000));
        QCOMPARE(completed.count(), 1);
        QCOMPARE(canceled.count() + failed.count(), 0);
        // The monitor may be gone already, and wait() reports only a new signal, so the count is
        // looked at first.
        QVERIFY(gone.count() == 1 || gone.wait(5000));
        // Signed in without the storage panel ever shown.
        QVERIFY(!PanelShown());
        QVERIFY(storage_->IsReady());
        QCOMPARE(storage_->RootDirectory().path, QString("w1/"));

        // Signed in: a new monitor completes after a moment and goes by itself.
        QElapsedTimer clock;
        clock.start();
        OrvaniteStorageAuthenticationMonitor* again = storage_->Authenticate();
        QVERIFY(again && again != pending);
        QSignalSpy againCompleted(again, &OrvaniteStorageAuthenticationMonitor::Completed);
        QSignalSpy againGone(again, &QObject::destroyed);
        // Completion must not happen inside Authenticate(), or a caller would have no chance to
        // connect to the monitor it was just given.
        QCOMPARE(againCompleted.count(), 0);
        QVERIFY(againCompleted.wait(5000));
        QVERIFY(againGone.wait(5000));
        // The half second is measured from before Authenticate() until the monitor has completed
        // and been destroyed.
        QVERIFY(clock.elapsed() >= 500);
        // The page asks no more once signed in.
        p->Hide();
        p->Show();
        QVERIFY(!PanelShown());
    }

    void cancelledOrFailedSignIn_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("cancel");
        // Level 1 without stored keys leads to the key dialog, which the test cancels. Level 0 is
        // refused with a message, so there is no dialog to click.
        QTest::newRow("cancelled key dialog") << 1 << true;
        QTest::newRow("level too low") << 0 << false;
    }

    void cancelledOrFailedSignIn()
    {
        QFETCH(int, level);
        QFETCH(bool, cancel);
        MakeStorage(level, false);
        auto p = Packager();
        // The flag is set by hand first, so the check shows that StorageAuthCanceled() clears it
        // and not merely that it started as false.
        p->state.storageAuthenticated = true;
        p->StorageAuthCanceled();
        QVERIFY(!p->state.storageAuthenticated);
        p->Show();
        if (cancel)
        {
            QVERIFY(QTest::qWaitFor([]() { return AuthDialog() != nullptr; }, 60000));
            AuthDialog()->ui.buttonCancel->click();
        }
        // Gives late signals a moment to arrive, since a flag set wrongly after the cancel would
        // otherwise go unseen.
        QTest::qWait(50);
        QVERIFY(!p->state.storageAuthenticated);
        // The next Show asks again.
        if (!cancel)
        {
            // The first refusal's splash is closed, so the single message expected below can come
            // only from the second Show().
            TestMessageBoxes::CloseSplashes();
            p->Hide();
            p->Show();
            QTRY_VERIFY(TestMessageBoxes::SplashTexts().filter("is not high enough").size() == 1);
            QVERIFY(!p->state.storageAuthenticated);
        }
    }

    void noSignInWithoutStorage()
    {
        storage_.reset();
        auto p = Packager();
        p->Show();
        QVERIFY(!p->state.storageAuthenticated);
        // isHidden() is used because it tells whether the widget itself was hidden, whatever its
        // parents do.
        QVERIFY(!p->Widget()->isHidden());
    }

    void backupKey()
    {
        MakeStorage(1, true);
        // Without a client there is no backup.
        QVERIFY(!storage_->BackupTxml(false, "pre scene optimizations"));
        QVERIFY(log_->Contains("Cannot start txml backup. Storage client not opened."));
        auto p = Packager();
        QVERIFY(SignedInThroughPage(*p));
        // A fixed UTC time with different day and month shows the order in the key: 4 March 2026,
        // 05:06:07 becomes "04-03-2026-05-06-07".
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
        storage_->SetBackupClock([when]() { return when; });
        QS3CopyObjectResponse* copy = storage_->BackupTxml(false, "pre scene optimizations");
        QVERIFY(copy);
        QSignalSpy finished(copy, &QS3CopyObjectResponse::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<QS3CopyObjectResponse*>(), copy);
        QVERIFY(copy->success());
        // The description's blanks become dashes, while the blank in the scene's own name stays.
        const QString key = "w1/backup/04-03-2026-05-06-07_My Scene_pre-scene-optimizations.txml";
        QCOMPARE(copy->destinationKey(), key);
        QCOMPARE(OrvaniteStorage::BackupKey("w1/", cTxml, "pre scene optimizations", when), key);
        QVERIFY(StorageTest::ListKeys(env_, bucket_, "w1/backup/").contains(key));
    }

    void uploadIntoBaseFolderWithoutPanel()
    {
        MakeStorage(1, true);
        auto p = Packager();
        QVERIFY(SignedInThroughPage(*p));
        QTemporaryDir dir;
        // 300 * 1024 is 307200 bytes. With the 5 bytes of "small" the batch total must be 307205.
        const QByteArray big(300 * 1024, 'z');
        const QStringList files{LocalFile(dir, "my-world-models-1.zip", big),
                                LocalFile(dir, "my-world-textures-1.zip", "small")};
        OrvaniteStorageOperationMonitor* batch = storage_->UploadFiles(files, false, storage_->RootDirectory());
        QVERIFY(batch);
        QVERIFY(!PanelShown());

        // Events in order: progress with summed bytes (null response), one
        // end per transfer (its response, -1, -1), then Finished once.
        QStringList events;
        qint64 lastTotal = -1;
        bool sumsHold = true;
        connect(batch,
                QOverload<QS3PutObjectResponse*, qint64, qint64, OrvaniteStorageOperationMonitor*>::of(
                    &OrvaniteStorageOperationMonitor::Progress),
                this,
                [&](QS3PutObjectResponse* response, qint64 done, qint64 total, OrvaniteStorageOperationMonitor* op) {
                    // A QVERIFY in here would leave only the lambda, so faults are gathered in a
                    // flag that the test checks after the wait.
                    if (op != batch)
                        sumsHold = false;
                    if (!response)
                    {
                        // The total has to cover the big file from the first report on, which
                        // rules out progress counted for the small file alone.
                        if (done > total || total < big.size())
                            sumsHold = false;
                        lastTotal = total;
                        // Progress reports in a row become one entry, so the list shows the order
                        // of events and not how many reports there were.
                        if (events.isEmpty() || events.last() != "progress")
                            events << "progress";
                        return;
                    }
                    if (done != -1 || total != -1)
                        sumsHold = false;
                    events << QString("end %1 %2").arg(response->key()).arg(response->success());
                });
        QSignalSpy finished(batch, &OrvaniteStorageOperationMonitor::Finished);
        connect(batch, &OrvaniteStorageOperationMonitor::Finished, this,
                [&events, batch](OrvaniteStorageOperationMonitor* op) { events << (op == batch ? "finished" : "other"); });
        QVERIFY(finished.wait(60000));
        // Waits a little longer, so that a second Finished or a late event would be caught by the
        // checks below.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QVERIFY(sumsHold);
        QCOMPARE(lastTotal, qint64(big.size() + 5));
        QCOMPARE(events.filter("end ").size(), 2);
        // The two transfers may end in either order, so only their presence is checked. The
        // closing 1 is the success flag as text.
        QVERIFY(events.contains("end w1/my-world-models-1.zip 1"));
        QVERIFY(events.contains("end w1/my-world-textures-1.zip 1"));
        QCOMPARE(events.last(), QString("finished"));
        const QStringList keys = StorageTest::ListKeys(env_, bucket_, "w1/");
        QVERIFY(keys.contains("w1/my-world-models-1.zip"));
        QVERIFY(keys.contains("w1/my-world-textures-1.zip"));
    }

    void uploadWithTreeButNoPanel()
    {
        // A storage holding the listed tree without any panel and without a
        // folder chosen: the base folder given to the upload becomes current.
        storage_ = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get(), {}, false);
        QVERIFY(storage_);
        QTemporaryDir dir;
        OrvaniteStorageOperationMonitor* batch =
            storage_->UploadFiles({LocalFile(dir, "tree-only.zip", "zip")}, false, storage_->RootDirectory());
        QVERIFY(batch);
        QSignalSpy finished(batch, &OrvaniteStorageOperationMonitor::Finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(storage_->CurrentDirectory().path, QString("w1/"));
        QVERIFY(StorageTest::ListKeys(env_, bucket_, "w1/").contains("w1/tree-only.zip"));
    }

    void uploadRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // The kind selects the setup in uploadRefusals(), and the text is the part of the message
        // that must turn up in the log or on a splash.
        QTest::newRow("empty list") << "empty" << "UploadFiles input parameter file list is empty.";
        QTest::newRow("not a folder") << "file" << "UploadFiles called with non-directory OrvaniteStorageItem.";
        QTest::newRow("no client") << "noclient" << "Cannot start uploads. Storage client not opened.";
        QTest::newRow("folder not in the tree") << "unknown" << "Cannot start upload. No destination folder selected.";
        QTest::newRow("batch running")
            << "running" << "<b>Cannot start new file uploads right now</b><br>Wait for current operation to finish";
        QTest::newRow("blank in a name") << "blank" << "Spaces are not allowed in filenames. Found in filename: ";
    }

    void uploadRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        MakeStorage(1, true);
        std::unique_ptr<TravikScenePackager> p = Packager();
        if (kind != "noclient")
            QVERIFY(SignedInThroughPage(*p));
        QTemporaryDir dir;
        // A valid file in the list makes the batch fail for the reason under test. Its name is
        // used for no other upload, so finding w1/a.zip would prove that a refused batch got
        // through.
        QStringList files{LocalFile(dir, "a.zip", "zip")};
        OrvaniteStorageItem folder = storage_->RootDirectory();
        OrvaniteStorageOperationMonitor* first = nullptr;
        if (kind == "empty")
            files.clear();
        else if (kind == "file")
            folder = OrvaniteStorageItem(QString("w1/a.png"), storage_.get());
        else if (kind == "noclient")
            folder = OrvaniteStorageItem(QString("w1/"), storage_.get());
        else if (kind == "unknown")
            folder = OrvaniteStorageItem(QString("w1/nowhere/"), storage_.get());
        else if (kind == "running")
        {
            // No wait follows this call, so the first batch is still under way when the second is
            // asked for.
            first = storage_->UploadFiles({LocalFile(dir, "b.zip", QByteArray(100000, 'b'))}, false, folder);
            QVERIFY(first);
        }
        else if (kind == "blank")
            files << LocalFile(dir, "c d.zip", "zip");
        QVERIFY(!storage_->UploadFiles(files, false, folder));
        // Some refusals are logged and others shown to the user, so either place counts.
        const bool told = log_->Contains(text) || !TestMessageBoxes::SplashTexts().filter(text).isEmpty();
        QVERIFY2(told, qPrintable(log_->lines.join('\n') + "\n" + TestMessageBoxes::SplashTexts().join('\n')));
        if (kind == "blank")
            QVERIFY(!TestMessageBoxes::SplashTexts().filter(dir.filePath("c d.zip")).isEmpty());
        if (first)
        {
            // The running batch is brought to its end before the storage goes, which also shows
            // that the refusal did not disturb it.
            QSignalSpy finished(first, &OrvaniteStorageOperationMonitor::Finished);
            QVERIFY(finished.wait(60000));
        }
        // Nothing of a refused batch reached the bucket.
        QVERIFY(!StorageTest::ListKeys(env_, bucket_, "w1/").contains("w1/a.zip"));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestScenePackagerStorage>(argc, argv);
}

#include "test_optimizer_storage.moc"
