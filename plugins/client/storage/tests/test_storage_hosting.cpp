// The storage's services for the rest of the client, against the local S3
// server (checked with boto3): the picker of one storage file (its rows,
// filters, folders and choice; a folder rebuilt or removed while it is shown;
// no sign-in), the hosting of asset editors (one window per key, saves and
// their refusals, a failed upload, closing with unsaved changes) and the
// backups of the scene file.
#include "OrvaniteStorage.h"
#include "OrvaniteStorageOperationMonitor.h"
// The reference client with the requests these tests add ("delete").
#undef QTS3_REF_SCRIPT
// A macro takes the value it has where it is expanded, so the replacement has to stand before the
// support headers below; code in them that uses QTS3_REF_SCRIPT then gets the override.
#define QTS3_REF_SCRIPT QTS3_REF_SCRIPT_OVERRIDE
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikStorageInfoDialog.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageSelectionDialog.h"

#include "Framework.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace Qs3Test;

// The asset editor base lives in a higher area; the storage sees it through
// OrvaniteStorageEditors' access. This test editor records what the storage
// does with it and saves the way the editors do: SaveRequest, then its
// saving state until the storage ends it.
class ITravikAssetEditor : public QWidget
{
    Q_OBJECT
public:
    // Read by the storage through access.storageKey. It can change after the editor was opened,
    // which saveRefusals uses to turn a file key into a folder key.
    QString key;
    // While this is set, closeEvent refuses to close. Only a save that ends without failed
    // operations clears it, so a refused or failed save leaves the window open.
    bool unsaved = false;
    bool saving = false;
    QString error;
    // Counts only starts that came with a client; a start with a null client would leave it
    // unchanged.
    int starts = 0;
    int cleared = 0;
    // Counts the batch ends that arrive through followSave. A refusal goes through endSaving
    // instead and leaves this at 0, which is how the tests tell the two paths apart.
    int finished = 0;
    bool lastSaveFailed = false;

    // The flag is set before the signal because a refusal comes back inside the emit: endSaving
    // then sets saving to false. Setting it after the emit would overwrite that and leave the
    // editor saving for ever.
    void Save(const QByteArray& data)
    {
        saving = true;
        emit SaveRequest(this, data);
    }

signals:
    void SaveRequest(ITravikAssetEditor* editor, const QByteArray& data);
    void CloseRequest(ITravikAssetEditor* editor);

public slots:
    // A null operation counts as a failure, the same as a batch with at least one failed
    // operation. In both cases unsaved stays as it was, so the edits are still guarded by
    // closeEvent.
    void OnResourceSaveFinished(OrvaniteStorageOperationMonitor* operation)
    {
        saving = false;
        ++finished;
        lastSaveFailed = !operation || operation->failedOperations > 0;
        if (!lastSaveFailed)
            unsaved = false;
    }

protected:
    // CloseRequest goes out only for a close that is accepted. A refused close therefore leaves
    // the editor in the storage's list as well as on the screen.
    void closeEvent(QCloseEvent* e) override
    {
        if (unsaved)
        {
            // The user keeps the edits: the window stays.
            e->ignore();
            return;
        }
        emit CloseRequest(this);
        e->accept();
    }
};
// The macro specialises a template, so it stands at global scope and after the complete class, not
// inside the test class that uses the pointer.
Q_DECLARE_METATYPE(ITravikAssetEditor*)

class TestStorageHosting : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Made once in initTestCase and handed to each storage the helpers build. Its dimmed
    // foreground would carry over from one test to the next, so cleanup clears it.
    std::unique_ptr<TravikNotifications> notifications_;
    // Weak pointers, because the storage may delete an editor itself, as it does with the second
    // editor of one key. cleanup then finds null for that entry and deletes only those still
    // alive.
    QList<QPointer<ITravikAssetEditor>> made_;

    QString Bucket(const QString& name) { return StorageTest::NewBucket(env_, "hosting-" + name); }
    QStringList List(const QString& bucket, const QString& prefix)
    {
        return StorageTest::ListKeys(env_, bucket, prefix);
    }
    bool Put(const QString& bucket, const QMap<QString, QByteArray>& objects)
    {
        return StorageTest::PutObjects(env_, bucket, objects);
    }

    // Keys and contents cross to the reference client as hex text, so any byte survives the JSON.
    // An empty reply list gives "<missing>", which keeps an absent object apart from an object
    // without bytes.
    QByteArray Get(const QString& bucket, const QString& key)
    {
        const QJsonArray got =
            reference(QJsonObject{{"op", "get"}, {"keys", QJsonArray{hex(key)}}}, env_, bucket).toArray();
        return got.isEmpty() ? QByteArray("<missing>") : QByteArray::fromHex(got.first().toString().toLatin1());
    }

    static bool Relist(OrvaniteStorage& s, const QString& prefix)
    {
        return StorageTest::StorageAccess::Relist(s, prefix);
    }
    std::unique_ptr<OrvaniteStorage> SignIn(const QString& bucket)
    {
        return StorageTest::StorageAccess::SignIn(env_, bucket, notifications_.get());
    }
    /// A client that reaches nothing: signed in as far as the picker and
    /// the editors can tell.
    std::unique_ptr<OrvaniteStorage> HandTree(const QStringList& keys)
    {
        // The client is not null, so checks for a client pass, but its configuration fails. Tests
        // on this tree can rely only on behaviour that needs no answer from a server.
        return StorageTest::StorageAccess::HandTree(keys, notifications_.get(),
                                                    new QS3Client(StorageTest::FailingConfig()));
    }

    /// The texts of the picker's rows, in order ("" for the ".." row); hidden
    /// rows left out.
    static QStringList Rows(TravikStorageSelectionDialog* picker)
    {
        QStringList rows;
        for (int i = 0; i < picker->List()->count(); ++i)
        {
            // Hidden rows stay in the list widget with their index; the filter hides rows instead
            // of removing them. Skipping them here gives the list as the user sees it.
            QListWidgetItem* row = picker->List()->item(i);
            if (row->isHidden())
                continue;
            // Rows of files and folders are storage nodes, while notices such as LoadingText are
            // plain items. The "text:" prefix keeps a notice from being taken for a file of the
            // same name. The parent row is known by its key and comes back as "..", whatever its
            // name holds.
            auto* node = dynamic_cast<OrvaniteStorageItemWidget*>(row);
            rows << (node ? (node->Key() == ".." ? QString("..") : node->name) : "text:" + row->text());
        }
        return rows;
    }

    // Looks at hidden rows too, unlike Rows, so a step should name a row that is visible: a hidden
    // one has no place to click. Notice rows are not storage nodes and are not found.
    static QListWidgetItem* Row(TravikStorageSelectionDialog* picker, const QString& name)
    {
        for (int i = 0; i < picker->List()->count(); ++i)
        {
            auto* node = dynamic_cast<OrvaniteStorageItemWidget*>(picker->List()->item(i));
            if (node && (node->name == name || (name == ".." && node->Key() == "..")))
                return node;
        }
        return nullptr;
    }

    static void Click(TravikStorageSelectionDialog* picker, const QString& name, bool twice = false)
    {
        QListWidgetItem* row = Row(picker, name);
        // A failed check in a helper returns from the helper only. The test is marked as failed,
        // but its next lines still run.
        QVERIFY2(row, qPrintable(name));
        const QRect rect = picker->List()->visualItemRect(row);
        // Item views take their mouse events on the viewport, and visualItemRect gives viewport
        // coordinates, so the click has to go there and not to the list widget itself.
        QTest::mouseClick(picker->List()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        // A user's double click begins with a single click, so both are sent. The rectangle was
        // taken beforehand, so the row is not touched again should the first click change the
        // list.
        if (twice)
            QTest::mouseDClick(picker->List()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    /// Waits until the picker lists its folder (the sign-in monitor answers
    /// a moment later).
    static bool Listed(TravikStorageSelectionDialog* picker)
    {
        // Both conditions are needed. Before the monitor answers the list can be empty, with no
        // loading text in it, and only the null directory shows that nothing was listed. A folder
        // that failed to list also keeps a null directory, so this then returns false after ten
        // seconds.
        return QTest::qWaitFor(
            [picker]() { return !Rows(picker).contains("text:" + TravikStorageSelectionDialog::LoadingText) &&
                                !picker->CurrentDirectory().IsNull(); },
            10000);
    }

    // Makes an editor without a parent and notes it in made_, so cleanup can delete it whether or
    // not a storage came to host it.
    ITravikAssetEditor* Editor(const QString& key, bool unsaved = false)
    {
        auto* e = new ITravikAssetEditor();
        e->key = key;
        e->unsaved = unsaved;
        made_ << e;
        return e;
    }

    // The access is static and outlives a test, so cleanup puts an empty one back. A test has to
    // call this before OnEditorOpened, since the storage reaches the editor's state only through
    // these functions.
    static void UseTestAccess()
    {
        OrvaniteStorageEditorAccess access;
        access.window = [](ITravikAssetEditor* e) { return static_cast<QWidget*>(e); };
        access.hasUnsavedChanges = [](ITravikAssetEditor* e) { return e->unsaved; };
        access.storageKey = [](ITravikAssetEditor* e) { return e->key; };
        access.start = [](ITravikAssetEditor* e, QS3Client* client) { e->starts += client ? 1 : 0; };
        access.setError = [](ITravikAssetEditor* e, const QString& text) { e->error = text; };
        access.clearMessage = [](ITravikAssetEditor* e) {
            e->error.clear();
            ++e->cleared;
        };
        // The way a refused save ends: the text is shown and saving stops, while unsaved and
        // finished are left alone. A save that did start ends in OnResourceSaveFinished instead.
        access.endSaving = [](ITravikAssetEditor* e, const QString& text) {
            e->error = text;
            e->saving = false;
        };
        // The editor is the receiver of the connection, so Qt drops it when the editor is deleted;
        // a batch that ends later then calls nothing.
        access.followSave = [](ITravikAssetEditor* e, OrvaniteStorageOperationMonitor* batch) {
            QObject::connect(batch, &OrvaniteStorageOperationMonitor::Finished, e,
                             &ITravikAssetEditor::OnResourceSaveFinished);
        };
        OrvaniteStorageEditors::SetAccess(access);
    }

private slots:
    void initTestCase()
    {
        env_ = localS3();
        // A failure in initTestCase makes Qt Test skip all the test functions, so a server that is
        // not running gives this one message instead of a timeout in each test.
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        notifications_.reset(new TravikNotifications(Framework::instance));
        // QSignalSpy keeps signal arguments as QVariant values, and pickerCases reads the chosen
        // item back from one. The type has to be registered for that.
        qRegisterMetaType<OrvaniteStorageItem>("OrvaniteStorageItem");
    }

    // Reading the splashes also takes them away, so one left by an earlier test is not counted in
    // the next.
    void init() { StorageTest::Splashes(); }

    // Runs after each test function and each data row, failed ones included. The storages are
    // locals of the tests and already gone here, so none of them still refers to the editors
    // deleted below.
    void cleanup()
    {
        for (const QPointer<ITravikAssetEditor>& e : made_)
            delete e.data();
        made_.clear();
        OrvaniteStorageEditors::SetAccess(OrvaniteStorageEditorAccess());
        notifications_->ClearForeground();
    }

    // The picker

    void pickerCases_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<bool>("changeFolders");
        QTest::addColumn<QString>("start");
        // Clicks ("name" once, "2:name" twice), then "filter:text",
        // "select" or "escape".
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("selected");  // the file chosen; "" canceled; "open" neither

        // The rows of the world's root without a filter: the folder comes first, then the files by
        // name. No ".." row is expected, as the picker does not lead above the root.
        const QStringList all{"Textures", "a.mesh", "a.png", "b.DDS", "c.jpg", "tex_01.png"};
        // A folder can be clicked but is no valid choice: the select button leaves the picker open
        // and sends neither signal.
        QTest::newRow("select after a folder") << QStringList() << true << "" << QStringList{"Textures", "select"}
                                               << all << "open";
        QTest::newRow("select after a file") << QStringList() << true << "" << QStringList{"a.png", "select"} << all
                                             << "w1/a.png";
        QTest::newRow("double click on a file") << QStringList() << true << "" << QStringList{"2:c.jpg"} << all
                                                << "w1/c.jpg";
        // With folder changes off, both ways out of the folder are missing: neither ".." nor
        // Deeper is listed, only the file t.png.
        QTest::newRow("folders may not change")
            << QStringList() << false << "w1/Textures/" << QStringList() << QStringList{"t.png"} << "open";
        QTest::newRow("one level down, .. back to the root")
            << QStringList() << true << "" << QStringList{"2:Textures"} << QStringList{"..", "Deeper", "t.png"}
            << "open";
        // The path goes from w1/ to w1/Textures/, then to w1/Textures/Deeper/, and ".." leads to
        // w1/Textures/ again. The expected rows are thus those of the middle folder, not of the
        // root.
        QTest::newRow("two levels down, .. up one")
            << QStringList() << true << "" << QStringList{"2:Textures", "2:Deeper", "2:.."}
            << QStringList{"..", "Deeper", "t.png"} << "open";
        QTest::newRow("back at the root") << QStringList() << true << "" << QStringList{"2:Textures", "2:.."} << all
                                          << "open";
        // The filter ignores case and applies to folders too: "tex" keeps Textures as well as
        // tex_01.png.
        QTest::newRow("filter tex") << QStringList() << true << "" << QStringList{"filter:tex"}
                                    << QStringList{"Textures", "tex_01.png"} << "open";
        // The filter treats ".." like other rows. With "t" only t.png matches; ".." and Deeper do
        // not contain the letter and are hidden.
        QTest::newRow("filter hides ..") << QStringList() << true << "" << QStringList{"2:Textures", "filter:t"}
                                         << QStringList{"t.png"} << "open";
        QTest::newRow("filter cleared") << QStringList() << true << "" << QStringList{"filter:tex", "filter:"} << all
                                        << "open";
        // Suffixes are compared without case, so ".dds" lets b.DDS through. They apply to files
        // only: Textures stays, while a.mesh and c.jpg drop out.
        QTest::newRow("suffix filters") << QStringList{".dds", ".png"} << true << ""
                                        << QStringList() << QStringList{"Textures", "a.png", "b.DDS", "tex_01.png"}
                                        << "open";
        QTest::newRow("escape after a click") << QStringList() << true << "" << QStringList{"a.png", "escape"} << all
                                              << "";
        // A missing start folder does not close the picker or fall back to the root on its own. It
        // shows the failure text under a ".." row that the user can follow.
        QTest::newRow("a start folder that is gone")
            << QStringList() << true << "w1/Gone/" << QStringList()
            << QStringList{"..", "text:" + TravikStorageSelectionDialog::FailedText} << "open";
    }
    void pickerCases()
    {
        QFETCH(QStringList, filters);
        QFETCH(bool, changeFolders);
        QFETCH(QString, start);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, rows);
        QFETCH(QString, selected);
        // Keys that end in a slash are folders. All lie below w1/, the folder the picker shows
        // when no start folder is given.
        auto s = HandTree({"w1/Textures/", "w1/Textures/Deeper/", "w1/Textures/t.png", "w1/a.mesh", "w1/a.png",
                           "w1/b.DDS", "w1/c.jpg", "w1/tex_01.png"});
        // An empty start column becomes a null item, which stands for the root. The QPointer is
        // needed because the dialog deletes itself once closed, which some steps below bring
        // about.
        QPointer<TravikStorageSelectionDialog> picker = s->ShowSelectionDialog(
            filters, changeFolders, start.isEmpty() ? OrvaniteStorageItem() : OrvaniteStorageItem(start, s.get()));
        QVERIFY(picker);
        QSignalSpy chosen(picker.data(), &TravikStorageSelectionDialog::StorageItemSelected);
        QSignalSpy canceled(picker.data(), &TravikStorageSelectionDialog::Canceled);
        // The sign-in monitor of a signed-in storage answers a moment later.
        QVERIFY(picker->List()->count() == 0);
        // Waits for the first row, whatever it is, and not for a successful listing: the case of
        // the missing start folder shows only ".." and a notice and would never satisfy Listed.
        QVERIFY(QTest::qWaitFor([&]() { return picker->List()->count() > 0; }, 10000));
        for (const QString& step : steps)
        {
            if (step == "select")
                picker->ui.buttonSelect->click();
            else if (step == "escape")
                QTest::keyClick(picker->List(), Qt::Key_Escape);
            else if (step.startsWith("filter:"))
                picker->ui.lineEditFilter->setText(step.mid(7));
            else if (step.startsWith("2:"))
                Click(picker, step.mid(2), true);
            else
                Click(picker, step);
            QTest::qWait(1);  // the buttons are queued
        }
        // Only this branch compares the rows. In the others a step has already closed the dialog,
        // and it may be deleted, so only the two spies are read.
        if (selected == "open")
        {
            QVERIFY(picker && picker->isVisible());
            QCOMPARE(Rows(picker), rows);
            QCOMPARE(chosen.count() + canceled.count(), 0);
            // The picker is still open here and has to be closed by hand. Closing it without a
            // choice must send Canceled exactly once, and at once.
            picker->reject();
            QCOMPARE(canceled.count(), 1);
        }
        else if (selected.isEmpty())
        {
            QCOMPARE(canceled.count(), 1);
            QCOMPARE(chosen.count(), 0);
        }
        else
        {
            QCOMPARE(chosen.count(), 1);
            // The item is read from the recorded signal, not from the picker, which may no longer
            // exist.
            QCOMPARE(chosen.first().first().value<OrvaniteStorageItem>().path, selected);
            QCOMPARE(canceled.count(), 0);
        }
        // It deletes itself once closed.
        QVERIFY(QTest::qWaitFor([&]() { return picker.isNull(); }, 5000));
    }

    void pickerDimming_data()
    {
        QTest::addColumn<bool>("withParent");
        QTest::addColumn<bool>("choose");
        QTest::newRow("no parent, chosen") << false << true;
        QTest::newRow("no parent, canceled") << false << false;
        QTest::newRow("parent, canceled") << true << false;
    }
    void pickerDimming()
    {
        QFETCH(bool, withParent);
        QFETCH(bool, choose);
        auto s = HandTree({"w1/a.png"});
        QWidget parent;
        parent.resize(400, 300);
        parent.show();
        QPointer<TravikStorageSelectionDialog> picker =
            s->ShowSelectionDialog({}, true, OrvaniteStorageItem(), withParent ? &parent : nullptr);
        // Without a parent the picker dims the client's foreground and has no title; with a parent
        // it is a titled window and nothing is dimmed. It is modal in both cases.
        QCOMPARE(notifications_->IsForegroundDimmed(), !withParent);
        QCOMPARE(picker->windowTitle(), QString(withParent ? "Orvanite Storage Picker" : ""));
        QCOMPARE(picker->isModal(), true);
        QVERIFY(Listed(picker));
        if (choose)
        {
            Click(picker, "a.png", true);
        }
        else
            picker->close();
        // Checked before waiting for the deletion: the dimming must end with the closing itself,
        // not with the dialog's destruction, which comes later through the event loop.
        QVERIFY(!notifications_->IsForegroundDimmed());
        QVERIFY(QTest::qWaitFor([&]() { return picker.isNull(); }, 5000));
    }

    void pickerWithoutSignIn()
    {
        // No user to sign in with: no monitor comes, and the picker says so
        // instead of loading for ever.
        auto s = std::make_unique<OrvaniteStorage>(nullptr);
        s->SetStorageInformation("http://hand-tree.s3.amazonaws.com", "http://hand-tree.s3.amazonaws.com/w1/scene.txml");
        QPointer<TravikStorageSelectionDialog> picker = s->ShowSelectionDialog();
        // The failure text has to be there on return from ShowSelectionDialog. No event loop has
        // run since, so a picker that waited for a monitor would still be empty or loading.
        QCOMPARE(Rows(picker), QStringList{"text:" + TravikStorageSelectionDialog::FailedText});
        QVERIFY(picker->CurrentDirectory().IsNull());
        QSignalSpy canceled(picker.data(), &TravikStorageSelectionDialog::Canceled);
        picker->ui.buttonCancel->click();
        // The buttons are queued, so the signal comes only when events are handled; reading the
        // count straight after the click would find none.
        QVERIFY(canceled.wait(5000));
        QVERIFY(QTest::qWaitFor([&]() { return picker.isNull(); }, 5000));
    }

    void pickerFollowsListings()
    {
        const QString b = Bucket("picker");
        QVERIFY(!b.isEmpty());
        // The folder w1/models/ has no object of its own. It exists only through the keys below
        // it, so deleting those three files later makes the whole folder vanish.
        QVERIFY(Put(b, {{"w1/scene.txml", "<scene/>"}, {"w1/models/a.png", "a"}, {"w1/models/sub/b.png", "b"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        QPointer<TravikStorageSelectionDialog> picker =
            s->ShowSelectionDialog({}, true, OrvaniteStorageItem("w1/models/", s.get()));
        QVERIFY(Listed(picker));
        QCOMPARE(Rows(picker), (QStringList{"..", "sub", "a.png"}));
        // Leaves a selection that has to survive the rebuild of the tree. The rebuild replaces the
        // nodes, so the selection is compared by path further down.
        Click(picker, "a.png");

        // An upload into the folder ends while the picker shows it: the
        // storage lists its current folder (the root) again, rebuilding the
        // subtree the picker's folder lies in.
        OrvaniteStorageOperationMonitor* batch = s->UploadData(OrvaniteStorageItem("w1/models/new.png", s.get()), "n");
        QVERIFY(batch);
        // The spy is attached after the upload was started but before the event loop runs again.
        // Network replies are delivered by that loop, so the signal cannot be missed in between.
        QSignalSpy updated(s.get(), &OrvaniteStorage::FolderUpdated);
        QVERIFY(updated.wait(60000));
        QCOMPARE(updated.first().first().toString(), QString("w1/"));
        QVERIFY(picker && picker->isVisible());
        // Swift may list the new object a moment later.
        QVERIFY(QTest::qWaitFor([&]() { return List(b, "w1/models/").contains("w1/models/new.png"); }, 60000));
        // The listing that followed the upload may have run before the server showed the new
        // object. Listing again once the key is known to be there makes the rows below
        // predictable.
        QVERIFY(Relist(*s, "w1/"));
        QCOMPARE(Rows(picker), (QStringList{"..", "sub", "a.png", "new.png"}));
        QCOMPARE(picker->CurrentDirectory().path, QString("w1/models/"));
        QCOMPARE(picker->Selected().path, QString("w1/models/a.png"));

        // The folder goes meanwhile: the picker says so and leads back to the
        // root.
        QVERIFY(reference(QJsonObject{{"op", "delete"},
                                      {"keys", QJsonArray{hex(QString("w1/models/a.png")), hex(QString("w1/models/new.png")),
                                                          hex(QString("w1/models/sub/b.png"))}}},
                          env_, b)
                    .toBool());
        // The same wait as after the upload, in the other direction: a listing that still held a
        // deleted key would keep the folder alive and the picker would rightly go on showing it.
        QVERIFY(QTest::qWaitFor([&]() { return List(b, "w1/models/").isEmpty(); }, 60000));
        QVERIFY(Relist(*s, "w1/"));
        QCOMPARE(Rows(picker), (QStringList{"..", "text:" + TravikStorageSelectionDialog::FailedText}));
        QVERIFY(picker->Selected().IsNull());
        QVERIFY(picker->CurrentDirectory().IsNull());
        // The ".." row still works though the folder it belongs to is gone. The root then holds
        // scene.txml alone, since models went with its last file.
        Click(picker, "..", true);
        QCOMPARE(Rows(picker), QStringList{"scene.txml"});
        QCOMPARE(picker->CurrentDirectory().path, QString("w1/"));
        picker->reject();
        QVERIFY(QTest::qWaitFor([&]() { return picker.isNull(); }, 5000));
    }

    // Editor hosting

    void oneEditorPerKey()
    {
        UseTestAccess();
        auto s = HandTree({"w1/a.material", "w1/b.txt"});
        ITravikAssetEditor* first = Editor("w1/a.material");
        // Opening shows the window and starts the editor once with the storage's client. The
        // minimising below is what the second opening has to undo.
        s->OnEditorOpened(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->starts, 1);
        first->showMinimized();
        // A second editor of the same file (another kind, say the text
        // editor): the first comes forward, the second goes unseen.
        QPointer<ITravikAssetEditor> second = Editor("w1/a.material");
        s->OnEditorOpened(second);
        // The second editor is deleted during OnEditorOpened itself; no event loop runs between
        // the call and this check. Its QPointer in made_ becomes null too.
        QVERIFY(second.isNull());
        QVERIFY(!first->isMinimized() && first->isVisible());
        // Bringing the first editor forward must not start it again, as that could load the file
        // anew over the user's edits.
        QCOMPARE(first->starts, 1);
        ITravikAssetEditor* other = Editor("w1/b.txt");
        s->OnEditorOpened(other);
        QVERIFY(s->state.editors == (QList<ITravikAssetEditor*>{first, other}));
        // Without a client nothing is hosted.
        delete s->s3Client;
        // The client was deleted by hand, so the pointer has to be cleared at once; the storage
        // would otherwise take the dangling pointer for a usable client.
        s->s3Client = nullptr;
        ITravikAssetEditor* late = Editor("w1/c.txt");
        s->OnEditorOpened(late);
        QCOMPARE(late->starts, 0);
        QCOMPARE(s->state.editors.size(), 2);
    }

    void editorSlotsByItem()
    {
        // The storage's slots open a file by item through its node.
        int created = 0;
        StorageTest::RegisterTestEditors(&created);
        auto s = HandTree({"w1/a.material", "w1/c.png"});
        QSignalSpy opened(s->state.rootFolder->childItems.first(), &OrvaniteStorageItemWidget::EditorOpened);
        const OrvaniteStorageItem material("w1/a.material", s.get());
        // An item holds a path, not a node, so these calls have to look the node up in the tree. A
        // key that is not in the tree, a folder and a null item are turned down.
        QVERIFY(s->HasVisualEditor(material) && s->HasTextEditor(material));
        QVERIFY(!s->HasTextEditor(OrvaniteStorageItem("w1/c.png", s.get())));
        QVERIFY(!s->HasTextEditor(OrvaniteStorageItem("w1/gone.material", s.get())));
        QVERIFY(!s->OpenTextEditor(OrvaniteStorageItem("w1/", s.get())));
        QVERIFY(!s->OpenVisualEditor(OrvaniteStorageItem()));
        QVERIFY(s->OpenVisualEditor(material));
        QVERIFY(s->OpenTextEditor(material));
        QCOMPARE(created, 2);
        // The registered editors hold the address of the local counter, so the registration has to
        // end before this function returns.
        OrvaniteStorageEditors::Clear();
    }

    void saveRefusals_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("text");
        QTest::newRow("no client") << "client"
                                   << "Cannot upload editor resource. Storage client is not valid anymore.";
        QTest::newRow("busy") << "busy"
                              << "Cannot upload editor resource right now. Try again once ongoing operations are "
                                 "finished.";
        QTest::newRow("dialog") << "dialog"
                                << "Cannot upload editor resource right now. Handle the blocking dialogs in the "
                                   "storage view first.";
        QTest::newRow("no key") << "key" << "Storage information missing, cannot save.";
        QTest::newRow("upload not started") << "upload" << "Failed to startup upload";
    }
    void saveRefusals()
    {
        // The condition says which state is broken after the editor was opened, and the text is
        // the exact message the editor must get for it.
        QFETCH(QString, condition);
        QFETCH(QString, text);
        UseTestAccess();
        auto s = HandTree({"w1/a.txt"});
        // In the "no key" case the key is a single blank. Such an editor is opened like the
        // others; only the save is refused.
        ITravikAssetEditor* e = Editor(condition == "key" ? " " : "w1/a.txt", true);
        s->OnEditorOpened(e);
        if (condition == "client")
        {
            delete s->s3Client;
            s->s3Client = nullptr;
        }
        if (condition == "busy")
            s->state.operationRunning = true;
        if (condition == "dialog")
            QVERIFY(s->CreateInfoDialog("open", nullptr));
        // The editor was opened under a file key and only then gets a folder key, so the refusal
        // comes from starting the upload and not from the opening.
        if (condition == "upload")
        {
            // The key is no file: the one-file upload does not start.
            e->key = "w1/";
        }
        e->Save("edited");
        // Saving has ended with the text; the edits are still unsaved, and
        // the next save sends a new request.
        QVERIFY(!e->saving);
        QCOMPARE(e->error, text);
        QVERIFY(e->unsaved);
        // No batch was followed, so the refusal reached the editor through endSaving alone.
        QCOMPARE(e->finished, 0);
        // The flag was set by hand in the busy case and belongs to no batch, so nothing else would
        // clear it before the storage is destroyed.
        s->state.operationRunning = false;
    }

    void saveUploads_data()
    {
        QTest::addColumn<bool>("noRights");
        QTest::addColumn<bool>("noFolder");
        QTest::newRow("saved") << false << false;
        QTest::newRow("user without rights") << true << false;
        // The file names its own key: a closed panel (no folder shown) saves too.
        QTest::newRow("no folder shown") << false << true;
    }
    void saveUploads()
    {
        QFETCH(bool, noRights);
        QFETCH(bool, noFolder);
        UseTestAccess();
        const QString b = Bucket("save");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/scene.txml", "<scene/>"}, {"w1/notes.txt", "old"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        // The client is swapped after the sign-in and before the save, so the upload is what meets
        // the missing rights. The storage owns the raw pointer, hence the delete before the new
        // one.
        if (noRights)
        {
            delete s->s3Client;
            s->s3Client = new QS3Client(localConfig(env_, b, true));
        }
        ITravikAssetEditor* e = Editor("w1/notes.txt", true);
        s->OnEditorOpened(e);
        if (noFolder)
            s->state.currentFolder = nullptr;
        // Puts a message in place so that the save has one to clear; the counter at 1 shows it was
        // cleared once, when the upload started.
        e->error = "a message";
        e->Save("new text");
        // Unlike a refusal, an accepted upload leaves the editor saving when Save returns. The
        // state ends only with the batch.
        QVERIFY(e->saving);
        QCOMPARE(e->cleared, 1);
        QVERIFY(QTest::qWaitFor([&]() { return e->finished == 1; }, 60000));
        QVERIFY(!e->saving);
        QCOMPARE(e->lastSaveFailed, noRights);
        // Read from the bucket and not from the storage's tree: a refused upload must leave the
        // old bytes, not an empty or half-written object.
        QCOMPARE(Get(b, "w1/notes.txt"), QByteArray(noRights ? "old" : "new text"));
        // A window with edits that did not reach the bucket stays open.
        e->close();
        QCOMPARE(e->isVisible(), noRights);
        // The storage drops a closed editor from its list a moment after CloseRequest, so events
        // have to run before the list is read.
        QTest::qWait(1);
        QCOMPARE(s->state.editors.contains(e), noRights);
    }

    // Backups

    void backupKeys_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("txml");
        QTest::addColumn<QString>("postfix");
        QTest::addColumn<QString>("key");
        // Day, month, year, then hours, minutes and seconds, matching the moment that backupKeys
        // builds: 20 December 2026, 06:41:17.
        const QString t = "20-12-2026-06-41-17";
        QTest::newRow("no postfix") << "worlds/demo/" << "worlds/demo/scene.txml" << ""
                                    << "worlds/demo/backup/" + t + "_scene_travik-storage-backup.txml";
        // Blanks within the postfix become dashes. The next two rows add that blanks at its ends
        // are dropped, and that a postfix of blanks alone counts as none and gets the default one.
        QTest::newRow("optimizer") << "worlds/demo/" << "worlds/demo/scene.txml" << "pre scene optimizations"
                                   << "worlds/demo/backup/" + t + "_scene_pre-scene-optimizations.txml";
        QTest::newRow("before big change") << "w/" << "w/scene.txml" << " before big change "
                                           << "w/backup/" + t + "_scene_before-big-change.txml";
        QTest::newRow("blank postfix") << "w/" << "w/scene.txml" << "   "
                                       << "w/backup/" + t + "_scene_travik-storage-backup.txml";
        // The file's name keeps its case, while the ending is written in lower case: Main.TXML
        // gives a key with _Main_ that ends in .txml.
        QTest::newRow("Main.TXML") << "worlds/demo/" << "worlds/demo/Main.TXML" << ""
                                   << "worlds/demo/backup/" + t + "_Main_travik-storage-backup.txml";
        // For a scene at the top of the bucket the base is a lone slash. It must not end up in the
        // key, which begins with backup/ and not with /backup/.
        QTest::newRow("top of the bucket") << "/" << "scene.txml" << ""
                                           << "backup/" + t + "_scene_travik-storage-backup.txml";
    }
    void backupKeys()
    {
        QFETCH(QString, base);
        QFETCH(QString, txml);
        QFETCH(QString, postfix);
        QFETCH(QString, key);
        const QDateTime at(QDate(2026, 12, 20), QTime(6, 41, 17), Qt::UTC);
        QCOMPARE(OrvaniteStorage::BackupKey(base, txml, postfix, at), key);
        // The time is written in UTC whatever zone the clock gives.
        QCOMPARE(OrvaniteStorage::BackupKey(base, txml, postfix, at.toOffsetFromUtc(3600)), key);
    }

    void backupsInSwift()
    {
        const QString b = Bucket("backup");
        QVERIFY(!b.isEmpty());
        QVERIFY(Put(b, {{"w1/scene.txml", "<scene>now</scene>"}}));
        auto s = SignIn(b);
        QVERIFY(s);
        const QDateTime at(QDate(2026, 12, 20), QTime(6, 41, 17), Qt::UTC);
        // A fixed clock makes the key predictable and also forces the collision further down,
        // where two backups fall into the same second.
        s->SetBackupClock([at]() { return at; });
        // The first backup of the world: the folder is new to the tree too.
        QS3CopyObjectResponse* first = s->BackupTxml(true);
        QVERIFY(first);
        QSignalSpy firstDone(first, &QS3CopyObjectResponse::finished);
        QVERIFY(firstDone.wait(60000));
        QVERIFY(first->success());
        const QString key = "w1/backup/20-12-2026-06-41-17_scene_travik-storage-backup.txml";
        // The storage lists the backup folder itself; Swift may list the new
        // object a moment later than that.
        QVERIFY(QTest::qWaitFor([&]() { return s->GetFolder("w1/backup/") != nullptr; }, 60000));
        // Tries the tree first and lists the folder again only when the file is not in it yet,
        // repeating until the server's listing has caught up.
        QVERIFY(QTest::qWaitFor([&]() { return s->GetFile(key) || (Relist(*s, "w1/backup/") && s->GetFile(key)); },
                                60000));
        QCOMPARE(Get(b, key), QByteArray("<scene>now</scene>"));

        // A second in the same second gets its own key.
        QS3CopyObjectResponse* second = s->BackupTxml(false);
        QVERIFY(second);
        // The clock gives the same time, so the plain key is taken. The number goes before the
        // ending: storage-backup.txml becomes storage-backup-2.txml, and the first backup is not
        // overwritten.
        QCOMPARE(second->destinationKey(), QString("w1/backup/20-12-2026-06-41-17_scene_travik-storage-backup-2.txml"));
        QSignalSpy secondDone(second, &QS3CopyObjectResponse::finished);
        QVERIFY(secondDone.wait(60000));
        QVERIFY(second->success());
        QVERIFY(QTest::qWaitFor([&]() { return List(b, "w1/backup/").size() == 2; }, 60000));

        // Without a client: nothing, and the reason is logged.
        delete s->s3Client;
        s->s3Client = nullptr;
        QVERIFY(!s->BackupTxml());
    }
};

int main(int argc, char** argv)
{
    // The framework has to exist before the test object runs, since initTestCase takes
    // Framework::instance for the notifications.
    return RunWithFramework<TestStorageHosting>(argc, argv);
}

#include "test_storage_hosting.moc"
