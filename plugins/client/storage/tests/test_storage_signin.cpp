// Signing in to the storage and the panel's life: sign-ins against the local
// S3 server (and a scripted S3 peer for a failing listing) with the keys in
// an in-memory credential store, the permission level on the real user, the
// panel's place and its moves aside, closing with editors, the taskbar entry
// and its key. No secret key may reach the log.
#include "MessageBoxes.h"
#include "ConfigAPI.h"
#include "ITravikAssetEditor.h"
#include "Framework.h"
#include "IModule.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteUser.h"
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikStorageAuthDialog.h"
#include "TravikStorageWidget.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <memory>

/// What a test editor saw; it outlives the editor, which the storage deletes.
struct EditorRecord
{
    // Set before the editor opens. closeEvent() refuses to close while this is true, and
    // Answer(true) clears it.
    bool unsaved = false;
    // Counts questions, not close attempts: closing again while a question is open leaves the
    // number as it was.
    int asked = 0;
    // Time of the last question on the test's clock; -1 until one was asked, or when the editor
    // has no clock.
    qint64 askedAtMs = -1;
    QString key;
};

// An editor on the real base that, like the editors, keeps its window when
// closed with unsaved changes and asks; the test answers later as the user
// would: keeping it open (CloseCanceled) or letting it go.
class RecordingEditor : public ITravikAssetEditor
{
    Q_OBJECT
public:
    // The editor owns neither pointer. The record must not be null and has to outlive the editor,
    // since closeEvent() reads it on each close; the clock may be null.
    RecordingEditor(EditorRecord* r, QElapsedTimer* c)
        : ITravikAssetEditor(Framework::instance, nullptr, nullptr, nullptr, "Test Editor", ""), record(r), clock(c)
    {
    }
    EditorRecord* record = nullptr;
    QElapsedTimer* clock = nullptr;
    // True from the first refused close until Answer(). It keeps further close attempts from
    // counting as new questions.
    bool asking = false;

    void ResourceDownloaded(QByteArray) override {}
    SerializationResult ResourceData() override { return SerializationResult(); }
    /// The user's answer to the open question.
    bool Answer(bool letGo)
    {
        // With no question open nothing is closed, and the false makes the test's QVERIFY fail at
        // the spot.
        if (!asking)
            return false;
        // Cleared on both paths, so an editor that was kept open asks again at its next close;
        // closeWithEditors() relies on this for its first editor.
        asking = false;
        if (!letGo)
        {
            emit CloseCanceled(this);
            return true;
        }
        // Has to come before close(): that call runs closeEvent(), which would otherwise find
        // unsaved changes, open a new question and keep the window.
        record->unsaved = false;
        close();
        return true;
    }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (record->unsaved)
        {
            if (!asking)
            {
                ++record->asked;
                record->askedAtMs = clock ? clock->elapsed() : -1;
                asking = true;
            }
            // An ignored close event leaves the widget open and visible, so the caller has to wait
            // for Answer().
            e->ignore();
            return;
        }
        ITravikAssetEditor::closeEvent(e);
    }
};

namespace
{
using StorageTest::SharedEntry;

const QString cTxml = "w1/scene.txml";
}

// Each test builds a storage with MakeStorage() or MakePanel(), drives it and compares events_,
// the list of signals in the order they came. The buckets, the log and the notifications last for
// the whole run, while cleanup() resets storage, credentials and flags after each test.
class TestStorageSignIn : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    QString bucket_;
    QString otherBucket_;
    /// Its objects readable by anyone, its listing only by users with rights.
    QString publicBucket_;
    std::unique_ptr<LogCapture> log_;
    // Credential entries by name. The stores handed out by the factory point into this map, which
    // works because std::map keeps its elements at the same address when others are added.
    std::map<QString, OrvaniteMemoryStore> entries_;
    // Copied into an entry when the factory makes a store for it, so a test has to change it
    // before the storage asks for one.
    bool storeAvailable_ = true;
    // Read through a callback at each connection check, so it can still be changed after
    // MakeStorage().
    bool connected_ = true;

    // The order of these three members matters: they are destroyed from last to first, so the
    // storage goes before the user and the notifications whose raw pointers it was given.
    std::unique_ptr<TravikNotifications> notifications_;
    std::unique_ptr<OrvaniteUser> user_;
    std::unique_ptr<OrvaniteStorage> storage_;
    QStringList events_;

    Framework* Fw() const { return Framework::instance; }
    QGraphicsScene* Scene() const { return Fw()->Ui()->GraphicsScene(); }
    // Needs a storage, so MakeStorage() must run before StoreKeys() and StoredKeys(), which file
    // keys under this endpoint.
    QString Endpoint() const { return storage_->CredentialEndpoint(); }

    // Makes a bucket holding the scene file and one asset, and returns its name, or an empty
    // string when creating or filling it fails. initTestCase() checks for that.
    QString Bucket(const QString& name)
    {
        // The random number from 0 to 999999 makes a clash with a bucket left on the server by an
        // earlier run unlikely.
        const QString bucket = "signin-" + name + "-" + QString::number(QRandomGenerator::global()->bounded(1000000));
        if (!Qs3Test::reference(QJsonObject{{"op", "createBucket"}}, env_, bucket).toBool())
            return QString();
        const QJsonArray objects = {QJsonArray{Qs3Test::hex(cTxml), Qs3Test::hex(QByteArray("<scene/>"))},
                                    QJsonArray{Qs3Test::hex(QString("w1/a.png")), Qs3Test::hex(QByteArray("png"))}};
        return Qs3Test::reference(QJsonObject{{"op", "put"}, {"objects", objects}}, env_, bucket).toBool() ? bucket
                                                                                                          : QString();
    }

    QString Access(bool noRights = false) const
    {
        return env_.value(noRights ? "LOCAL_S3_NORIGHTS_ACCESS_KEY" : "LOCAL_S3_ACCESS_KEY");
    }
    QString Secret(bool noRights = false) const
    {
        return env_.value(noRights ? "LOCAL_S3_NORIGHTS_SECRET_KEY" : "LOCAL_S3_SECRET_KEY");
    }

    /// A fresh storage (as after a start of the client) for the bucket, with
    /// the user at the level and the local server as its S3 service.
    void MakeStorage(const QString& bucket, int level, const QString& endpoint = QString())
    {
        // The old storage holds a raw pointer to the old user, which the next line deletes, so the
        // storage has to go first.
        storage_.reset();
        user_.reset(new OrvaniteUser());
        // The level is cast without a range check, which lets the sign-in rows pass -1 for an
        // unknown level.
        user_->SetPermissionLevel(Orvanite::PermissionLevel(level), false);
        storage_.reset(new OrvaniteStorage(Fw()));
        // A given endpoint replaces the local server; failedFirstListingEndsTheSignIn() uses this
        // to put a scripted peer in its place.
        storage_->s3Settings.endpoint = endpoint.isEmpty() ? env_.value("LOCAL_S3_ENDPOINT") : endpoint;
        storage_->s3Settings.region = env_.value("LOCAL_S3_REGION");
        // With path style the bucket stands in the path and not in the host name, so one local
        // address can serve every bucket without a DNS name for each.
        storage_->s3Settings.pathStyle = true;
        storage_->SetUser(user_.get());
        storage_->SetNotifications(notifications_.get());
        storage_->SetConnectionCheck([this]() { return connected_; });
        // The bucket is named in the host part of both URLs and the scene's key in the path of the
        // second, while the service to talk to is the endpoint set above.
        storage_->SetStorageInformation("http://" + bucket + ".s3.amazonaws.com",
                                        "http://" + bucket + ".s3.amazonaws.com/" + cTxml);
        // Emptied before the signals are connected, so the list holds what happens from here on.
        events_.clear();
        connect(storage_.get(), &OrvaniteStorage::StorageWidgetCreated, this, [this]() { events_ << "panel"; });
        connect(storage_.get(), &OrvaniteStorage::Ready, this, [this]() { events_ << "ready"; });
    }

    void StoreKeys(const QString& bucket, const QString& access, const QString& secret)
    {
        // A separate credentials object that reaches the same entries_ as the storage, because
        // both get their stores from the factory set in initTestCase().
        OrvaniteStorageCredentials credentials(nullptr);
        credentials.Store(Endpoint(), bucket, {access, secret});
    }
    OrvaniteStorageCredentials::Keys StoredKeys(const QString& bucket)
    {
        OrvaniteStorageCredentials credentials(nullptr);
        return credentials.Read(Endpoint(), bucket);
    }

    // Records the monitor's outcome in events_ and hands the monitor back, so a call can be
    // wrapped or checked in place. Call it directly after Open() or Authenticate(), before the
    // event loop runs; the level 0 row shows that even a refusal is reported later than the call
    // that caused it.
    OrvaniteStorageAuthenticationMonitor* Watch(OrvaniteStorageAuthenticationMonitor* monitor)
    {
        if (!monitor)
            return nullptr;
        connect(monitor, &OrvaniteStorageAuthenticationMonitor::Completed, this, [this]() { events_ << "completed"; });
        connect(monitor, &OrvaniteStorageAuthenticationMonitor::Canceled, this, [this]() { events_ << "canceled"; });
        // The prefix is 8 characters long; signIn() cuts it off with mid(8) to get the bare
        // message.
        connect(monitor, &OrvaniteStorageAuthenticationMonitor::Failed, this,
                [this](const QString& e) { events_ << "failed: " + e; });
        return monitor;
    }

    /// Runs the event loop until the sign-in ended or the dialog shows.
    bool WaitForOutcome(int timeoutMs = 30000)
    {
        return QTest::qWaitFor(
            [this]() {
                // An enabled button marks a dialog that waits for the user, since it is disabled
                // while keys are being tried. The entries for canceled and failed come from
                // Watch(), so without it just "ready" or the dialog ends the wait early.
                // "completed" does not count, because "ready" follows it.
                return events_.contains("ready") || events_.contains("canceled") ||
                       events_.filter("failed").size() > 0 ||
                       (storage_->authDialog && storage_->authDialog->isVisible() &&
                        storage_->authDialog->ui.buttonAuthenticate->isEnabled());
            },
            timeoutMs);
    }


    // Asks the module by class name through the meta object, as it is loaded as a plugin. The
    // answer is also false when no such module is loaded; the checks that expect true after a
    // close show that it is.
    bool DragAndDropEnabled() const
    {
        for (IModule* m : Fw()->Modules())
            if (QString(m->metaObject()->className()) == "SceneStructureModule")
            {
                bool enabled = false;
                QMetaObject::invokeMethod(m, "IsAssetDragAndDropEnabled", Q_RETURN_ARG(bool, enabled));
                return enabled;
            }
        return false;
    }

    /// A panel placed by hand, without a sign-in.
    TravikStorageWidget* MakePanel()
    {
        MakeStorage(bucket_, 1);
        storage_->storageWidget = new TravikStorageWidget(Fw(), storage_.get(), storage_->state.hostUrl);
        Scene()->addItem(storage_->storageWidget);
        storage_->storageWidget->Hide();
        // No Open() ran, so the state that goes with an open panel is set by hand. Without it the
        // storage would have a panel and still count as closed.
        storage_->state.panelState = 1;
        storage_->state.closed = false;
        return storage_->storageWidget;
    }

    // Jumps a running animation to its end, so that a test can compare final positions without
    // waiting. It does nothing when no animation is running.
    static void Finish(TravikSceneWidget* w)
    {
        TravikAnimationEngine* e = w->Animations();
        if (e->group && e->group->state() == QAbstractAnimation::Running)
            e->group->setCurrentTime(e->group->totalDuration());
    }

private slots:
    void initTestCase()
    {
        env_ = Qs3Test::localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        // This capture belongs to the S3 test support and is a different class from the one on the
        // next line. cleanupTestCase() searches the text of both for secrets.
        Qs3Test::LogCapture::instance().install();
        log_.reset(new LogCapture());
        // Set before the first storage is made, so the credentials of these tests stay in memory
        // instead of the platform's own store.
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::EntryFactory([this](const QString& name) {
            // Creates the entry at the first use of a name. Later stores of that name share it,
            // which is how keys outlast a single store object.
            OrvaniteMemoryStore& entry = entries_[name];
            entry.available = storeAvailable_;
            return std::unique_ptr<OrvaniteCredentialStore>(new SharedEntry(&entry));
        }));
        QVERIFY(Fw() && Fw()->Ui());
        QVERIFY(Fw()->LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libSceneStructureModule.so"));
        // The moveAside rows count on this width: a panel of 560 in a scene of 1400 stands at x
        // 840.
        Fw()->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1400, 800));
        notifications_.reset(new TravikNotifications(Fw()));
        bucket_ = Bucket("a");
        otherBucket_ = Bucket("b");
        publicBucket_ = Bucket("public");
        QVERIFY(!bucket_.isEmpty() && !otherBucket_.isEmpty() && !publicBucket_.isEmpty());
        QProcess acl;
        // The grant covers reading objects and not listing them. The row "scene file readable,
        // listing refused" needs exactly this difference.
        acl.start(QString::fromUtf8(QTS3_LOCAL_S3_SCRIPT), {"acl", env_.value("LOCAL_S3_DIR"), publicBucket_, ".r:*"});
        QVERIFY(acl.waitForFinished(120000));
        QVERIFY2(acl.exitCode() == 0, acl.readAllStandardError().constData());
    }

    // Runs after failing tests too, so whatever one of them left behind does not reach the next.
    void cleanup()
    {
        // Goes before entries_ is cleared, since stores made by the factory point into that map.
        storage_.reset();
        TestMessageBoxes::CloseSplashes();
        entries_.clear();
        storeAvailable_ = true;
        connected_ = true;
        // These are the values legacyKeysMoveIntoTheStore() fills. Left in place by a failed run
        // of it, they could sign in a later test that expects the dialog.
        Fw()->Config()->Write("halvorsoft", "ast", "seventeen", QString());
        Fw()->Config()->Write("halvorsoft", "ast", "five", QString());
    }

    void cleanupTestCase()
    {
        storage_.reset();
        // The factory captures this object and its map, so it must not stay installed after the
        // tests.
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::Factory());
        // Neither the log nor any file of the user data folder holds a secret.
        const QString all = log_->lines.join('\n') + Qs3Test::LogCapture::instance().text();
        log_.reset();
        // The searches below need a real secret to look for, because contains() finds an empty
        // text in every string.
        QVERIFY(!Secret().isEmpty());
        QVERIFY2(!all.contains(Secret()) && !all.contains(Secret(true)), "a secret key was logged");
        QDirIterator files(qEnvironmentVariable("DARIZI_USER_DATA_DIR"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
        {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(Secret().toUtf8()), qPrintable(f.fileName()));
        }
    }

    // The access and secret columns hold words that signIn() turns into keys. The outcome is
    // "ready", "dialog", "canceled" or the whole failure event as Watch() records it. dialogError
    // is the start of the dialog's error text; when it is empty the error label must be hidden.
    void signIn_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("publicBucket");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("dialogError");
        QTest::newRow("stored good keys") << 1 << false << "good" << "good" << "ready" << "";
        QTest::newRow("admin with stored keys") << 2 << false << "good" << "good" << "ready" << "";
        QTest::newRow("wrong secret") << 1 << false << "good" << "wrong" << "dialog" << "SignatureDoesNotMatch";
        QTest::newRow("user without rights") << 1 << false << "norights" << "norights" << "dialog" << "AccessDenied";
        QTest::newRow("scene file readable, listing refused")
            << 1 << true << "norights" << "norights" << "canceled" << "";
        QTest::newRow("no keys") << 1 << false << "" << "" << "dialog" << "";
        QTest::newRow("level 0") << 0 << false << "good" << "good"
                                 << "failed: Cannot open scene storage, authentication level \"Basic\" is not high "
                                    "enough."
                                 << "";
        QTest::newRow("unknown level") << -1 << false << "good" << "good"
                                       << "failed: Cannot open scene storage, authentication level \"Unknown\" is not "
                                          "high enough."
                                       << "";
    }
    void signIn()
    {
        QFETCH(int, level);
        QFETCH(bool, publicBucket);
        QFETCH(QString, access);
        QFETCH(QString, secret);
        QFETCH(QString, outcome);
        QFETCH(QString, dialogError);
        const QString bucket = publicBucket ? publicBucket_ : bucket_;
        MakeStorage(bucket, level);
        const QString a = access == "good" ? Access() : access == "norights" ? Access(true) : QString();
        const QString s =
            secret == "good" ? Secret() : secret == "norights" ? Secret(true) : secret == "wrong" ? "not-it" : "";
        // In the "no keys" row nothing is stored, so the dialog has to come up with empty fields
        // and without an error.
        if (!a.isEmpty())
            StoreKeys(bucket, a, s);
        storage_->Open();
        // Open() sets the monitor before it returns, even in the rows whose level is refused.
        QVERIFY(Watch(storage_->authMonitor));
        QVERIFY(WaitForOutcome());
        if (outcome == "ready")
        {
            // The order of a sign-in: panel, (probe, keys stored, client, listing,)
            // monitor completed, then ready.
            QCOMPARE(events_, QStringList({"panel", "completed", "ready"}));
            QVERIFY(!storage_->authDialog);
            QVERIFY(storage_->IsReady());
            QVERIFY(storage_->storageWidget && storage_->storageWidget->isVisible());
            QCOMPARE(storage_->RootDirectory().path, QString("w1/"));
            // Asset drag and drop in the scene is off while the storage is open and comes back
            // with the close.
            QVERIFY(!DragAndDropEnabled());
            // With no editors open the close is finished within the call, so the checks after it
            // need no waiting.
            QVERIFY(storage_->Close());
            QVERIFY(DragAndDropEnabled());
            QVERIFY(!storage_->storageWidget && !storage_->IsAuthenticated());
            return;
        }
        if (outcome == "dialog")
        {
            TravikStorageAuthDialog* dialog = storage_->authDialog;
            QVERIFY(dialog && dialog->isVisible());
            // The stored keys that were refused are filled in, so the user can correct them.
            QCOMPARE(dialog->ui.accessKeyLineEdit->text(), a);
            QCOMPARE(dialog->ui.secretKeyLineEdit->text(), s);
            QCOMPARE(dialog->ui.labelError->isVisibleTo(dialog), !dialogError.isEmpty());
            if (!dialogError.isEmpty())
                QVERIFY2(dialog->ui.labelError->text().startsWith(dialogError), qPrintable(dialog->ui.labelError->text()));
            QCOMPARE(events_, QStringList{"panel"});
            // The panel already exists behind the dialog but stays hidden until the sign-in
            // succeeds.
            QVERIFY(storage_->storageWidget && !storage_->storageWidget->isVisible());
            // Cancelling closes the panel and leaves the stored keys as they were.
            QSignalSpy gone(dialog, &QObject::destroyed);
            // The cancel is handled within the click, as the next comparison runs without the
            // event loop. The dialog itself is deleted later, which is why its destroyed signal is
            // waited for.
            dialog->ui.buttonCancel->click();
            QCOMPARE(events_, QStringList({"panel", "canceled"}));
            QVERIFY(!storage_->storageWidget && !storage_->IsAuthenticated());
            QVERIFY(gone.wait(5000));
            // The dialog rows all use the ordinary bucket, so its entry is the one to look at.
            QCOMPARE(StoredKeys(bucket_).accessKey, a);
            QCOMPARE(StoredKeys(bucket_).secretKey, s);
            return;
        }
        if (outcome == "canceled")
        {
            // The keys read the scene file's rights but may not list: the
            // storage closes with its notice.
            QCOMPARE(events_, QStringList({"panel", "canceled"}));
            QVERIFY(!storage_->storageWidget && !storage_->IsAuthenticated() && !storage_->authDialog);
            QVERIFY(TestMessageBoxes::SplashTexts().contains("<b>Could not update storage view</b><br><br>Please contact Orvanite with "
                                           "your information to resolve this issue."));
            QVERIFY(log_->Contains("[OrvaniteStorage]: AccessDenied"));
            return;
        }
        // The failure is the only event: the level is checked before a panel is made.
        QCOMPARE(events_, QStringList{outcome});
        QVERIFY(!storage_->storageWidget && !storage_->authDialog);
        QVERIFY(TestMessageBoxes::ShownTexts().contains(outcome.mid(8)));
        // The log is kept for the whole run. A count of 1 holds because the rows use different
        // levels and taskbarEntryAndKey(), which also opens at level 0, runs later.
        QCOMPARE(log_->Count("[OrvaniteStorage]: " + outcome.mid(8)), 1);
    }

    void dialogKeysAreProbedAndStored()
    {
        MakeStorage(bucket_, 1);
        storage_->Open();
        Watch(storage_->authMonitor);
        QVERIFY(WaitForOutcome());
        TravikStorageAuthDialog* dialog = storage_->authDialog;
        QVERIFY(dialog && dialog->isVisible());
        // The blanks around the key must be gone by the time it is stored; the comparison at the
        // end of the test is with the bare key.
        dialog->ui.accessKeyLineEdit->setText(" " + Access() + " ");
        // The secret is still empty, so the dialog answers at once with its message and stays open
        // for another try.
        dialog->ui.buttonAuthenticate->click();
        QCOMPARE(dialog->ui.labelAuthenticating->text(), QString("<span style='color: red;'>Secret Key cannot be empty</span>"));
        dialog->ui.secretKeyLineEdit->setText(Secret());
        dialog->ui.buttonAuthenticate->click();
        QVERIFY(!dialog->ui.buttonAuthenticate->isEnabled());
        // Waits for "ready" itself and not for WaitForOutcome(), which would also end if the
        // dialog came back with an error.
        QVERIFY(QTest::qWaitFor([this]() { return events_.contains("ready"); }, 30000));
        QCOMPARE(StoredKeys(bucket_).accessKey, Access());
        QCOMPARE(StoredKeys(bucket_).secretKey, Secret());
    }

    void keysOfOneBucketAreNotTriedOnAnother()
    {
        MakeStorage(otherBucket_, 1);
        // Good keys, but filed under the other bucket. If the storage looked them up by endpoint
        // alone, it would sign in here instead of asking.
        StoreKeys(bucket_, Access(), Secret());
        storage_->Open();
        QVERIFY(WaitForOutcome());
        QVERIFY(storage_->authDialog && storage_->authDialog->isVisible());
        QCOMPARE(storage_->authDialog->ui.accessKeyLineEdit->text(), QString());
        QVERIFY(!storage_->IsAuthenticated());
    }

    void legacyKeysMoveIntoTheStore()
    {
        ConfigAPI* config = Fw()->Config();
        // The two values hold the access key and the secret key in the older place, the
        // configuration. They have to be there before Open() looks for keys.
        config->Write("halvorsoft", "ast", "seventeen", Access());
        config->Write("halvorsoft", "ast", "five", Secret());
        MakeStorage(bucket_, 1);
        storage_->Open();
        Watch(storage_->authMonitor);
        QVERIFY(WaitForOutcome());
        QCOMPARE(events_, QStringList({"panel", "completed", "ready"}));
        // The fallback "x" differs from the expected empty text, so a value that falls back to its
        // default fails the comparison.
        QCOMPARE(config->Read("halvorsoft", "ast", "seventeen", "x").toString(), QString());
        QCOMPARE(config->Read("halvorsoft", "ast", "five", "x").toString(), QString());
        QCOMPARE(StoredKeys(bucket_).secretKey, Secret());
        // Logging out of the storage forgets them.
        storage_->Unauthenticate();
        QCOMPARE(StoredKeys(bucket_).secretKey, QString());
    }

    void withoutCredentialStoreKeysLiveForTheRun()
    {
        // Comes before MakeStorage(), since the factory copies the flag into an entry at the
        // moment a store is made.
        storeAvailable_ = false;
        MakeStorage(bucket_, 1);
        storage_->Open();
        QVERIFY(WaitForOutcome());
        QVERIFY(storage_->authDialog);
        storage_->authDialog->TryAuthenticate(Access(), Secret());
        QVERIFY(QTest::qWaitFor([this]() { return events_.contains("ready"); }, 30000));
        // Asking for a store may have created map elements, so the check is that none of them
        // holds keys and not that the map is empty.
        for (auto& entry : entries_)
            QVERIFY(!entry.second.hasEntry);
        QVERIFY(storage_->Close());
        events_.clear();
        storage_->Open();
        QVERIFY(WaitForOutcome());
        // No dialog is needed the second time, as the keys are remembered without the store.
        // "completed" is absent because this test does not call Watch().
        QCOMPARE(events_, QStringList({"panel", "ready"}));
        QVERIFY(!storage_->authDialog);
    }

    void failedFirstListingEndsTheSignIn()
    {
        // A service that grants the probe and fails every listing.
        Qs3Test::ScriptedPeer peer;
        // The probe is told from the listing by "acl" in the request target: it gets an empty
        // policy, while other requests get status 500.
        peer.handler = [](const QByteArray& head) {
            Qs3Test::ScriptedPeer::Reply r;
            if (!Qs3Test::ScriptedPeer::target(head).contains("acl"))
            {
                r.status = 500;
                r.reason = "Internal Server Error";
                r.body = "<Error><Code>InternalError</Code><Message>down</Message></Error>";
            }
            else
                r.body = "<AccessControlPolicy/>";
            return r;
        };
        MakeStorage(bucket_, 1, peer.url().toString());
        StoreKeys(bucket_, Access(), Secret());
        Watch(storage_->Authenticate());
        QVERIFY(WaitForOutcome());
        // There is no "completed" here: the monitor reports success after the first listing, not
        // after the probe alone.
        QCOMPARE(events_, QStringList({"panel", "failed: Count not update storage view"}));
        QVERIFY(!storage_->IsAuthenticated() && !storage_->storageWidget && !storage_->authMonitor);
        // The next sign-in starts over: level, panel, probe.
        events_.clear();
        // The count so far is the index of the next request. After 2 requests, for example,
        // value(2) below is the first one of the second sign-in, and it has to be the probe again.
        const int requests = peer.requests.size();
        Watch(storage_->Authenticate());
        QVERIFY(WaitForOutcome());
        QCOMPARE(events_, QStringList({"panel", "failed: Count not update storage view"}));
        QVERIFY(Qs3Test::ScriptedPeer::target(peer.requests.value(requests)).contains("acl"));
    }

    void monitorsOfPendingAndReadyStorage()
    {
        MakeStorage(bucket_, 1);
        StoreKeys(bucket_, Access(), Secret());
        OrvaniteStorageAuthenticationMonitor* first = storage_->Authenticate();
        // While a sign-in is pending, further callers get the same monitor. The two spies below
        // stand for two such callers, and one completion serves both.
        QCOMPARE(storage_->Authenticate(), first);
        QSignalSpy firstDone(first, &OrvaniteStorageAuthenticationMonitor::Completed);
        QSignalSpy secondCaller(first, &OrvaniteStorageAuthenticationMonitor::Completed);
        QVERIFY(firstDone.wait(30000));
        QCOMPARE(secondCaller.count(), 1);
        // A sign-in from another feature leaves the panel hidden until Open.
        QVERIFY(storage_->IsReady() && !storage_->storageWidget->isVisible());
        storage_->Open();
        QVERIFY(storage_->storageWidget->isVisible());

        OrvaniteStorageAuthenticationMonitor* a = storage_->Authenticate();
        OrvaniteStorageAuthenticationMonitor* b = storage_->Authenticate();
        // Once the storage is ready, each call gets a monitor of its own, which completes shortly
        // after the call so that the caller has time to connect.
        QVERIFY(a && b && a != b);
        QSignalSpy aDone(a, &OrvaniteStorageAuthenticationMonitor::Completed);
        QSignalSpy bDone(b, &OrvaniteStorageAuthenticationMonitor::Completed);
        QSignalSpy aGone(a, &QObject::destroyed);
        QElapsedTimer t;
        t.start();
        QVERIFY(aDone.wait(1000));
        // b may have completed while the loop was waiting for a. Its signal would then not come
        // again and wait() would time out, so the count is looked at first.
        QVERIFY(bDone.count() == 1 || bDone.wait(1000));
        QVERIFY(aGone.wait(2000));
        // A monitor of a ready storage must live for a while: from the start of the clock to its
        // deletion at least 400 ms have to pass.
        QVERIFY(t.elapsed() >= 400);
        QCOMPARE(aDone.count(), 1);
        QCOMPARE(bDone.count(), 1);
    }

    void disconnectDuringOperationLeavesNothing()
    {
        MakeStorage(bucket_, 1);
        StoreKeys(bucket_, Access(), Secret());
        storage_->Open();
        QVERIFY(WaitForOutcome());
        QVERIFY(storage_->IsReady());
        // Set by hand to stand for a running batch, so the test needs no real transfer.
        storage_->state.operationRunning = true;
        // "Logout Storage" during a batch: neither the logout nor the close
        // is done, and the user is told both.
        storage_->Unauthenticate();
        QVERIFY(!storage_->Close());
        QVERIFY(TestMessageBoxes::SplashTexts().contains("<b>Cannot logout storage</b><br>Wait for current operation to finish"));
        QVERIFY(TestMessageBoxes::SplashTexts().contains("<b>Cannot close storage view</b><br>Wait for current operation to finish"));
        QCOMPARE(StoredKeys(bucket_).secretKey, Secret());
        QVERIFY(storage_->storageWidget && storage_->IsAuthenticated());
        // The disconnect's second step ends the refused close.
        storage_->ClearStorageInformation();
        QVERIFY(!storage_->storageWidget && !storage_->IsAuthenticated() && storage_->state.closed);
        QVERIFY(!storage_->state.operationRunning && storage_->BaseUrl().isEmpty());
        QVERIFY(DragAndDropEnabled());
    }

    void toggleDuringSignInCancels()
    {
        MakeStorage(bucket_, 1);
        storage_->Open();
        Watch(storage_->authMonitor);
        QVERIFY(WaitForOutcome());
        QPointer<TravikStorageAuthDialog> dialog = storage_->authDialog.data();
        QVERIFY(dialog && storage_->storageWidget && !storage_->IsAuthenticated());
        // Switching the panel off while the dialog is open counts as a cancel, and the event is
        // there as soon as the call returns.
        storage_->ToggleVisibility();
        QCOMPARE(events_, QStringList({"panel", "canceled"}));
        QVERIFY(!storage_->storageWidget);
        // The dialog goes with it; an answer can no longer arrive.
        QVERIFY(QTest::qWaitFor([&dialog]() { return !dialog; }, 5000));
    }

    void geometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("top");
        QTest::addColumn<QRectF>("expected");
        // The rows fit a panel as wide as 40 percent of the scene but at least 545, set against
        // the right edge. At 1000 the share would be 400, so 545 applies and x is 455; at 1500 it
        // is 600 and x is 900. The taskbar takes 36 of the 800 in height, leaving 764, and a bar
        // at the top also moves the panel down to y 36.
        QTest::newRow("1000, bottom") << 1000 << false << QRectF(455, 0, 545, 764);
        QTest::newRow("1400, bottom") << 1400 << false << QRectF(840, 0, 560, 764);
        QTest::newRow("1500, top") << 1500 << true << QRectF(900, 36, 600, 764);
        QTest::newRow("1000, top") << 1000 << true << QRectF(455, 36, 545, 764);
    }
    void geometry()
    {
        QFETCH(int, width);
        QFETCH(bool, top);
        QFETCH(QRectF, expected);
        TravikTaskbar bar(Fw(), nullptr);
        top ? bar.AnchorToTop() : bar.AnchorToBottom();
        TravikStorageWidget* panel = MakePanel();
        // Tells the storage about the bar before the geometry is worked out, so that its height is
        // left free.
        storage_->UpdateTaskbarEntry(&bar);
        storage_->UpdateInterface(QRectF(0, 0, width, 800));
        Finish(panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(QRectF(panel->pos(), panel->size()), expected);
        // The bar is a local object, so the storage that was given it has to go first.
        storage_.reset();
    }

    void moveAside_data()
    {
        // The panel stands at x 840 of a 1400 wide scene.
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("mouseX");
        QTest::addColumn<qreal>("expectedX");
        QTest::addColumn<int>("backX");
        QTest::addColumn<qreal>("expectedBackX");
        // The limit is 70 from the panel's left edge: 840 - 769 is 71 and moves it, 840 - 770 is
        // 70 and does not. Aside, 150 of the panel stay in view, so x is 1400 - 150 = 1250. The
        // way back is measured from there: 1250 - 1181 is 69 and returns it, while 1179 in a later
        // row gives 71 and does not. A backX of -1 means no second move.
        QTest::newRow("71 left moves, back within 70 returns") << false << 0 << 769 << 1250.0 << 1181 << 840.0;
        QTest::newRow("70 left stays") << false << 0 << 770 << 840.0 << -1 << 840.0;
        QTest::newRow("further left stays aside") << false << 0 << 100 << 1250.0 << 1179 << 1250.0;
        QTest::newRow("pinned never moves") << true << 0 << 100 << 840.0 << -1 << 840.0;
        QTest::newRow("button held does nothing") << false << int(MouseEvent::LeftButton) << 100 << 840.0 << -1
                                                  << 840.0;
    }
    void moveAside()
    {
        QFETCH(bool, pinned);
        QFETCH(int, buttons);
        QFETCH(int, mouseX);
        QFETCH(qreal, expectedX);
        QFETCH(int, backX);
        QFETCH(qreal, expectedBackX);
        TravikStorageWidget* panel = MakePanel();
        storage_->UpdateInterface(QRectF(0, 0, 1400, 800));
        Finish(panel);
        QCOMPARE(panel->pos().x(), 840.0);
        // Called by name through the meta object, and the check fails if the panel has no such
        // method.
        QVERIFY(QMetaObject::invokeMethod(panel, "SetPinned", Q_ARG(bool, pinned)));
        MouseEvent move;
        move.eventType = MouseEvent::MouseMove;
        move.otherButtons = buttons;
        move.x = mouseX;
        storage_->OnMouseMove(&move);
        Finish(panel);
        QCOMPARE(panel->pos().x(), expectedX);
        // A panel that moved aside is also half transparent.
        if (expectedX != 840.0)
            QCOMPARE(panel->opacity(), 0.5);
        if (backX >= 0)
        {
            move.x = backX;
            storage_->OnMouseMove(&move);
            Finish(panel);
            QCOMPARE(panel->pos().x(), expectedBackX);
        }
        // The pin is a setting: later panels start unpinned again.
        QMetaObject::invokeMethod(panel, "SetPinned", Q_ARG(bool, false));
        storage_.reset();
    }

    void resizeWhileAsideStaysAside()
    {
        TravikStorageWidget* panel = MakePanel();
        storage_->UpdateInterface(QRectF(0, 0, 1400, 800));
        Finish(panel);
        MouseEvent move;
        move.x = 100;
        storage_->OnMouseMove(&move);
        Finish(panel);
        QCOMPARE(panel->pos().x(), 1250.0);
        storage_->OnWindowResized(QRectF(0, 0, 1000, 700));
        Finish(panel);
        // The resize keeps the panel aside with 150 in view, so x is 1000 - 150 = 850.
        QCOMPARE(panel->pos().x(), 850.0);
        // No taskbar was given to the storage here, so the panel takes the full height of 700; the
        // width is the minimum of 545.
        QCOMPARE(panel->size(), QSizeF(545, 700));
        // Back goes to the new place.
        move.x = 900;
        storage_->OnMouseMove(&move);
        Finish(panel);
        QCOMPARE(panel->pos().x(), 455.0);
        storage_.reset();
    }

    void closeWithEditors_data()
    {
        QTest::addColumn<bool>("agree");
        QTest::newRow("both agree") << true;
        QTest::newRow("first kept") << false;
    }
    void closeWithEditors()
    {
        QFETCH(bool, agree);
        QElapsedTimer clock;
        OrvaniteStorageEditorAccess access;
        // These callbacks tell the storage how to look at an editor. The casts to RecordingEditor
        // hold because this test opens no other kind.
        access.window = [](ITravikAssetEditor* e) { return static_cast<QWidget*>(e); };
        access.hasUnsavedChanges = [](ITravikAssetEditor* e) { return static_cast<RecordingEditor*>(e)->record->unsaved; };
        access.storageKey = [](ITravikAssetEditor* e) { return static_cast<RecordingEditor*>(e)->record->key; };
        OrvaniteStorageEditors::SetAccess(access);
        MakePanel();
        // Editors are hosted only while signed in (the client is never used).
        storage_->s3Client = new QS3Client(StorageTest::FailingConfig());
        EditorRecord records[3];
        QList<QPointer<ITravikAssetEditor>> editors;
        for (int i = 0; i < 3; ++i)
        {
            // Editors 0 and 2 have unsaved changes and will ask; editor 1 has none and closes
            // without a question.
            records[i].unsaved = i != 1;
            records[i].key = QString("w1/editor%1.txt").arg(i);
            auto* e = new RecordingEditor(&records[i], &clock);
            e->show();
            editors << e;
            storage_->OnEditorOpened(e);
        }
        // Started after the editors are open and directly before the close, so askedAtMs counts
        // from the close request.
        clock.start();
        QVERIFY(!storage_->Close());
        QVERIFY(storage_->state.closePending);
        QVERIFY(!editors[1] || !editors[1]->isVisible());
        // The questions are not asked within Close() but from the event loop afterwards.
        QCOMPARE(records[0].asked + records[2].asked, 0);
        QVERIFY(QTest::qWaitFor([&]() { return records[2].asked == 1; }, 2000));
        QCOMPARE(records[0].asked, 1);
        // The questions come one after another: editor 0 is asked after 1 ms at the earliest and
        // editor 2 after 3 ms.
        QVERIFY(records[0].askedAtMs >= 1 && records[2].askedAtMs >= 3);
        QVERIFY(records[0].askedAtMs <= records[2].askedAtMs);
        // While the questions wait for the user the close stays pending.
        QTest::qWait(20);
        QVERIFY(storage_->state.closePending && storage_->storageWidget);
        // Use it only while the editor lives: the QPointer turns null when the storage deletes the
        // editor, and the cast result would be null too.
        auto editor = [&](int i) { return static_cast<RecordingEditor*>(editors[i].data()); };
        // Answered in the reverse order of the questions, as the outcome must not depend on which
        // answer comes first.
        QVERIFY(editor(2)->Answer(true));
        QVERIFY(editor(0)->Answer(agree));
        if (agree)
        {
            // The editors' CloseRequest reaches the storage queued.
            QVERIFY(QTest::qWaitFor([&]() { return storage_->state.closed; }, 2000));
            QVERIFY(!storage_->storageWidget);
        }
        else
        {
            // The kept editor stays, so does the panel; its later close
            // does not shut the storage.
            QVERIFY(QTest::qWaitFor([&]() { return !editors[2]; }, 2000));
            // One refusal drops the whole pending close, even though the other editor agreed and
            // is gone.
            QVERIFY(!storage_->state.closePending);
            QVERIFY(storage_->storageWidget && editors[0] && editors[0]->isVisible());
            // The changes are still unsaved, so this close asks once more and the answer on the
            // next line lets the editor go.
            editors[0]->close();
            QVERIFY(editor(0)->Answer(true));
            QVERIFY(QTest::qWaitFor([&]() { return !editors[0] || !editors[0]->isVisible(); }, 2000));
            QVERIFY(storage_->storageWidget && !storage_->state.closed);
        }
        // The storage goes first, then a turn of the event loop carries out deferred deletions.
        // The loop after it deletes the editors that are left; pointers to those already gone are
        // null, and deleting null does nothing.
        storage_.reset();
        QTest::qWait(1);
        for (const QPointer<ITravikAssetEditor>& e : editors)
            delete e.data();
        // The access is shared by all storages, so the callbacks for RecordingEditor must not stay
        // for later tests.
        OrvaniteStorageEditors::SetAccess(OrvaniteStorageEditorAccess());
    }

    void taskbarEntryAndKey_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("connected");
        QTest::newRow("basic") << 0 << true;
        QTest::newRow("elevated") << 1 << true;
        QTest::newRow("super admin") << 3 << true;
        QTest::newRow("elevated, not connected") << 1 << false;
    }
    void taskbarEntryAndKey()
    {
        QFETCH(int, level);
        QFETCH(bool, connected);
        MakeStorage(bucket_, level);
        connected_ = connected;
        TravikTaskbar bar(Fw(), nullptr);
        storage_->UpdateTaskbarEntry(&bar);
        QAction* action = storage_->taskbarAction;
        QVERIFY(action && bar.Actions().contains(action));
        QCOMPARE(action->text(), QString("Orvanite Storage"));
        QCOMPARE(action->toolTip(), QString("Orvanite Storage (Ctrl+S)"));
        QVERIFY(!action->isVisible() && action->isCheckable());
        // The entry appears with a short delay. At level 0 the wait has to run out after 200 ms
        // with the entry still hidden, which is why its result is compared and not required to be
        // true.
        QVERIFY(QTest::qWaitFor([action]() { return action->isVisible(); }, 200) == (level > 0));
        QCOMPARE(action->isEnabled(), level > 0);

        KeyEvent key;
        key.eventType = KeyEvent::KeyPressed;
        key.keyPressCount = 1;
        key.sequence = QKeySequence(Qt::CTRL + Qt::Key_S);
        storage_->OnKeyEvent(&key);
        // Being connected decides whether the key is taken, not the level: the basic row also
        // handles it and gets a monitor, which then reports the refusal.
        QCOMPARE(key.handled, connected);
        QCOMPARE(storage_->authMonitor != nullptr, connected);
        // Passing null takes the entry off the bar and drops the action. The local pointer is used
        // just for comparison after this.
        storage_->UpdateTaskbarEntry(nullptr);
        QVERIFY(!storage_->taskbarAction && !bar.Actions().contains(action));
        storage_.reset();
    }

    void openRefusedWithoutConnectionOrInformation_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("error");
        QTest::newRow("not connected") << false << "Cannot open scene storage, not connected to a server.";
        QTest::newRow("no information") << true
                                        << "Cannot open scene storage, you don't have the needed information to "
                                           "proceed.";
    }
    void openRefusedWithoutConnectionOrInformation()
    {
        QFETCH(bool, connected);
        QFETCH(QString, error);
        MakeStorage(bucket_, 1);
        connected_ = connected;
        // In the connected row the storage information is what is missing; the other row keeps it,
        // so each row has one cause for the refusal.
        if (connected)
            storage_->ClearStorageInformation();
        storage_->Open();
        // Both refusals come before a monitor or a panel is made, so there is nothing to wait for.
        QVERIFY(!storage_->authMonitor && !storage_->storageWidget && storage_->state.closed);
        QVERIFY(TestMessageBoxes::SplashTexts().contains(error));
        // The log spans the whole run and an earlier test also opens without a connection, so just
        // a minimum is asked for.
        QVERIFY(log_->Count("[OrvaniteStorage]: " + error) >= 1);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestStorageSignIn>(argc, argv);
}

#include "test_storage_signin.moc"
