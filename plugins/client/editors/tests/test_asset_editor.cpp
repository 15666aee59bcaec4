// The editor window: storage editors opened, fetched and saved through a
// storage signed in to the local S3 server (the real S3 client and the real
// editor access of the storage), asset editors fetched from an HTTP server on
// 127.0.0.1, the unsaved-changes dialog, progress, titles and geometry.
#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "EditorsTestSupport.h"
#include "Framework.h"
#include "HttpTestServer.h"
#include "IAsset.h"
#include "OrvaniteAsset.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageItemWidget.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace Qs3Test;

namespace
{
// Key under which editors built with it keep their window rectangle in the configuration; the same
// key with "-maximized" appended holds the maximized flag.
const QString cGeometryKey = "test-editor";

// Finds a button of the dialog by its exact text and returns null when none matches. The
// comparison covers the whole label, so changed wording has to be changed in the tests as well.
QPushButton* Button(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Waits until done() holds and returns false once ms milliseconds have passed without that.
bool Flush(const std::function<bool()>& done, int ms = 30000)
{
    // Deferred deletes are delivered before each check, because a test function does not return to
    // the event loop between its steps. That lets a condition wait for a QPointer to become null
    // after deleteLater().
    return QTest::qWaitFor(
        [&done]() {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        },
        ms);
}

/// The plain text a rich label shows.
QString Shown(QLabel* label)
{
    // Parsing as HTML decodes escaped characters and drops real tags. A name that reached the
    // label unescaped would therefore lose its tags here and fail the comparison.
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}
}

// Drives real editors against one bucket and one HTTP server, both set up in initTestCase and
// shared by the tests. Most storage tests sign in a storage of their own, open an editor through
// Open(), edit it, then close or save it and read the bucket back with Get(). As the objects are
// shared, a test that overwrites one puts the old bytes back at its end; viewer tests build the
// editor directly from an asset and need no storage.
class TestAssetEditor : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Passed as a raw pointer to each signed-in storage, so it has to outlive them. The tests hold
    // their storages in locals, which are gone before this member is destroyed.
    std::unique_ptr<TravikNotifications> notifications_;
    QString bucket_;
    // The editor created last by the factory registered in initTestCase. It is the way Open() gets
    // hold of the concrete editor, and it becomes null by itself when that editor is deleted.
    QPointer<TextTestEditor> last_;
    LoopbackHttpServer http_;

    Framework* Fw() const { return Framework::instance; }
    ConfigAPI* Config() const { return Fw()->Config(); }

    // Gives the caller a storage of its own, so the editors and the operationRunning flag of one
    // test do not carry over into the next.
    std::unique_ptr<OrvaniteStorage> SignIn()
    {
        return StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get());
    }

    /// Opens the file's editor through the storage and waits for its bytes.
    TextTestEditor* Open(OrvaniteStorage& s, const QString& key, int downloads = 1)
    {
        // Cleared first, so that an open which creates no editor returns null instead of the
        // editor of an earlier call.
        last_ = nullptr;
        if (!s.OpenTextEditor(OrvaniteStorageItem(key, &s)) || !last_)
            return nullptr;
        TextTestEditor* e = last_;
        // Arrival is judged by the number of downloads and not by the bytes, since an empty object
        // delivers no bytes at all.
        if (!Flush([e, downloads]() { return e->downloads >= downloads; }))
            return nullptr;
        return e;
    }

    // Reads an object without going through the storage or editor under test, so a save is checked
    // against what the bucket really holds.
    QByteArray Get(const QString& key)
    {
        // Key and content travel as hex in the JSON, which keeps arbitrary bytes intact; "hello"
        // comes back as 68656c6c6f.
        const QJsonArray got =
            reference(QJsonObject{{"op", "get"}, {"keys", QJsonArray{hex(key)}}}, env_, bucket_).toArray();
        // An empty reply gives a marker text rather than empty bytes, so a missing object is not
        // mistaken for one of zero length.
        return got.isEmpty() ? QByteArray("<missing>") : QByteArray::fromHex(got.first().toString().toLatin1());
    }

    /// Opens the unsaved-changes dialog of a touched editor.
    static QMessageBox* Ask(TextTestEditor* e)
    {
        // Closing an editor with unsaved changes leaves the window open and raises the dialog. The
        // result is null if no dialog came up, so callers check it before pressing a button.
        e->close();
        return e->UnsavedChangesDialog();
    }

    // Triggers the save action and delivers what it posted, so the number of save requests can be
    // compared right after the call. The event loop does not run here; waiting for the upload to
    // end is left to Flush().
    static void Save(TextTestEditor* e)
    {
        e->SaveAction()->trigger();
        QCoreApplication::sendPostedEvents();
    }

private slots:
    // The order matters: the bucket needs the server's environment, the objects need the bucket,
    // and the editor type and storage access must be registered before any test calls Open(). A
    // failure here keeps all the test functions from running.
    void initTestCase()
    {
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        notifications_.reset(new TravikNotifications(Fw()));
        // Lets Qt carry this pointer type by name in signal arguments, which queued connections
        // and QSignalSpy need.
        qRegisterMetaType<ITravikAssetEditor*>("ITravikAssetEditor*");
        bucket_ = StorageTest::NewBucket(env_, "editors");
        QVERIFY(!bucket_.isEmpty());
        // Later tests compare against these exact bytes. The empty object is there for the
        // zero-byte row of fetchStorageFile.
        QVERIFY(StorageTest::PutObjects(env_, bucket_,
                                        {{"w1/scene.txml", "<scene/>"},
                                         {"w1/notes.txt", "hello"},
                                         {"w1/other.txt", "other"},
                                         {"w1/empty.txt", ""}}));
        OrvaniteStorageEditor text;
        text.kind = OrvaniteStorageEditor::TextEditor;
        text.supportedSuffixes = []() { return QStringList{"txt", "txml"}; };
        text.editorName = []() { return QString("Text Editor"); };
        // The callback captures this and records the new editor in last_. The upper-cased suffix
        // becomes the file type label, so notes.txt shows "TXT".
        text.create = [this](OrvaniteStorageItemWidget* node) {
            auto* e = new TextTestEditor(Fw(), node, "Text Editor", node->suffix.toUpper());
            e->Build(cGeometryKey);
            last_ = e;
            return static_cast<ITravikAssetEditor*>(e);
        };
        OrvaniteStorageEditors::Register(text);
        // Connects the storage to the real editor access, so opening, fetching and saving run
        // through the same code as in the client.
        OrvaniteStorageEditors::SetAccess(ITravikAssetEditor::StorageAccess());
        QVERIFY(http_.Start());
    }

    // The registry is reached through static calls and outlives this object, while the registered
    // callback captures this. Both registrations are taken back before the object is destroyed.
    void cleanupTestCase()
    {
        OrvaniteStorageEditors::SetAccess(OrvaniteStorageEditorAccess());
        OrvaniteStorageEditors::Clear();
    }

    // Runs before each test function and each data row. It blanks the stored rectangle, so a
    // window does not open with the geometry an earlier editor left when it closed.
    void init()
    {
        Config()->Write(ITravikAssetEditor::cConfigFile, ITravikAssetEditor::cGeometrySection, cGeometryKey, QVariant());
    }

    void cleanup()
    {
        // A failed check returns from the test at once and can leave dialogs open. QtTest calls
        // cleanup() even then, so they are closed here and do not disturb tests that count the
        // open boxes.
        for (QMessageBox* box : EditorsTest::Boxes())
            box->close();
        // Deletes whatever the closing posted before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Fetching

    void fetchStorageFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << "w1/notes.txt" << QByteArray("hello");
        // In a storage an empty file is a valid document and still counts as one download. The
        // empty asset in fetchAsset_data is treated the other way, as a failed load.
        QTest::newRow("zero bytes") << "w1/empty.txt" << QByteArray();
    }

    void fetchStorageFile()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, bytes);
        auto s = SignIn();
        QVERIFY(s);
        TextTestEditor* e = Open(*s, key);
        QVERIFY(e);
        QCOMPARE(e->downloads, 1);
        QCOMPARE(e->received, bytes);
        QVERIFY(e->SaveAction()->isEnabled());
        QCOMPARE(e->Form().labelMessage->text(), QString());
        // mid(3) cuts off the folder "w1/", so the key w1/notes.txt is expected as "notes.txt -
        // Text Editor".
        QCOMPARE(e->windowTitle(), key.mid(3) + " - Text Editor");
        QCOMPARE(e->Form().labelFileType->text(), QString("TXT"));
        QVERIFY(e->isVisible());
        QCOMPARE(e->AssetRef(), s->UrlForItem(key));
    }

    void fetchAsset_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<QString>("box");
        QTest::newRow("bytes") << QByteArray("abc") << 1 << "";
        // No download is reported for an asset without bytes; a box with this title and text,
        // joined by a bar, appears instead.
        QTest::newRow("empty asset") << QByteArray() << 0 << "Loading Failed|Failed to open resource for editing";
    }

    void fetchAsset()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, downloads);
        QFETCH(QString, box);
        // The row name becomes part of the path with its spaces replaced, so "empty asset" is
        // served as /lib/empty_asset.bin and each row has a URL of its own.
        const QString path = QString("/lib/%1.bin").arg(QTest::currentDataTag()).replace(' ', '_');
        http_.Serve(path, bytes);
        OrvaniteAsset asset("Asset", http_.Url(path), OrvaniteAsset::Texture);
        TextTestEditor e(Fw(), nullptr, notifications_.get(), &asset, QString(), "BIN");
        e.Build();
        // Set up before Start(), so that an error box raised by the fetch is recorded in texts.
        EditorsTest::ModalOk answers;
        e.Start(nullptr);
        // No events have been processed since Start(), so the message is still the initial one
        // without a percentage.
        QCOMPARE(Shown(e.Form().labelMessage), QString("Downloading resource..."));
        // Ends on either outcome, the bytes or the error box; waiting for the download alone would
        // time out in the empty row.
        QVERIFY(Flush([&]() { return e.downloads > 0 || !answers.texts.isEmpty(); }));
        QCOMPARE(e.downloads, downloads);
        QCOMPARE(answers.texts.join(","), box);
        if (downloads)
            QCOMPARE(e.received, bytes);
        // A viewer: never savable, never asks.
        QVERIFY(!e.SaveAction()->isEnabled());
        e.Edit("changed");
        QVERIFY(!e.HasUnsavedChanges());
        // "/lib/" has 5 characters and ".bin" has 4, so mid(5, size - 9) leaves the name:
        // /lib/bytes.bin is 14 long and yields "bytes". The editor name was passed empty, and the
        // title then shows "Resource Editor".
        QCOMPARE(e.windowTitle(), QString("%1.bin - Resource Editor").arg(path.mid(5, path.size() - 9)));
        // The asset system is shared by the whole process, so the asset is dropped once the row is
        // done.
        Fw()->Asset()->ForgetAsset(http_.Url(path), false);
    }

    void progress_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("message");
        // The text of an editor that was not started. Rows expecting it check that a report with a
        // zero total or a negative count leaves the label alone.
        const QString before = "No resource received for editing";
        QTest::newRow("download quarter") << false << qint64(50) << qint64(200) << "Downloading resource... 25%";
        QTest::newRow("download total 0") << false << qint64(50) << qint64(0) << before;
        QTest::newRow("download negative") << false << qint64(-1) << qint64(200) << before;
        // 300 of 200 would be 150 percent; the shown value stops at 100.
        QTest::newRow("download over") << false << qint64(300) << qint64(200) << "Downloading resource... 100%";
        // 1 of 3 is 33.3 percent and is shown as the whole number 33.
        QTest::newRow("upload third") << true << qint64(1) << qint64(3) << "Uploading resource... 33%";
        QTest::newRow("upload total 0") << true << qint64(5) << qint64(0) << before;
    }

    void progress()
    {
        QFETCH(bool, upload);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(QString, message);
        // The URL only serves as a reference, because the editor is not started and nothing is
        // requested from it.
        OrvaniteAsset asset("A", "http://127.0.0.1:1/a.txt", OrvaniteAsset::Texture);
        TextTestEditor e(Fw(), nullptr, nullptr, &asset, "Viewer", "");
        // The slots are called by name, so the argument types written here must match their
        // signatures exactly; otherwise invokeMethod returns false and the check fails. The
        // response pointers can be null, as only the two counts are of interest.
        if (upload)
            QVERIFY(QMetaObject::invokeMethod(
                &e, "OnResourceSaveProgress", Q_ARG(QS3PutObjectResponse*, nullptr), Q_ARG(qint64, done),
                Q_ARG(qint64, total), Q_ARG(OrvaniteStorageOperationMonitor*, nullptr)));
        else
            QVERIFY(QMetaObject::invokeMethod(&e, "OnResourceFetchProgress", Q_ARG(QS3GetObjectResponse*, nullptr),
                                              Q_ARG(qint64, done), Q_ARG(qint64, total)));
        QCOMPARE(Shown(e.Form().labelMessage), message);
    }

    void outsideTextEscaped()
    {
        // A key and a file name from the bucket are shown as characters.
        OrvaniteStorageItemWidget node(nullptr, QS3Object("w1/<b>x</b>.txt", 3));
        // The display name is set by hand to contain markup, because the title and the dialog show
        // the name while the failure message shows the whole key.
        node.name = "<b>x</b>.txt";
        TextTestEditor e(Fw(), &node, "Text Editor", "TXT");
        e.Build();
        // Without a storage the request cannot be made, which brings up the failure message
        // containing the key.
        e.Start(nullptr);
        QCOMPARE(Shown(e.Form().labelMessage),
                 QString("Failed to request resource data from storage with w1/<b>x</b>.txt"));
        QCOMPARE(e.windowTitle(), QString("<b>x</b>.txt - Text Editor"));
        // No bytes arrived, so saving is switched on by hand. The edit below then counts as an
        // unsaved change and closing asks.
        e.EnableSaving(true);
        e.Edit("y");
        QMessageBox* box = Ask(&e);
        QVERIFY(box);
        // The raw text is compared here and not the rendered one. The outer bold tags belong to
        // the dialog, while those in the name must arrive escaped.
        QCOMPARE(box->text(), QString("There are unsaved changes for <b>&lt;b&gt;x&lt;/b&gt;.txt</b>"));
        box->close();
    }

    // Closing and saving

    void cleanCloseStoresGeometry()
    {
        auto s = SignIn();
        QVERIFY(s);
        QPointer<TextTestEditor> e = Open(*s, "w1/notes.txt");
        QVERIFY(e);
        // Moves the window to a known place so that there is a geometry to store at the close.
        e->setGeometry(40, 50, 320, 240);
        QSignalSpy closing(e.data(), &ITravikAssetEditor::CloseRequest);
        QVERIFY(!e->close());  // the first close waits for the owner
        QCOMPARE(closing.count(), 1);
        QVERIFY(Flush([&]() { return !e; }));  // the storage closed and deleted it
        // The storage must also drop its entry for the editor, or it would keep track of a deleted
        // window.
        QVERIFY(s->state.editors.isEmpty());
        QVERIFY(Config()->HasKey(ITravikAssetEditor::cConfigFile, ITravikAssetEditor::cGeometrySection, cGeometryKey));
        QCOMPARE(Config()
                     ->Read(ITravikAssetEditor::cConfigFile, ITravikAssetEditor::cGeometrySection,
                            cGeometryKey + "-maximized")
                     .toBool(),
                 false);
    }

    // A storage that goes before an editor it opened (its deletion still
    // posted, as the storage's own close leaves it) is no longer reached
    // through the editor.
    void storageGoneBeforeItsEditor()
    {
        auto s = SignIn();
        QVERIFY(s);
        QPointer<TextTestEditor> e = Open(*s, "w1/notes.txt");
        QVERIFY(e);
        QCOMPARE(e->Storage(), s.get());
        // Only posts the deletion. The storage is destroyed on the next line, before the event can
        // be delivered, which sets up the order under test.
        e->deleteLater();
        s.reset();
        // The storage may already have deleted the editor on its way out. Both outcomes are
        // accepted, but a surviving editor must no longer point to the storage.
        if (e)
            QVERIFY(!e->Storage());
        QVERIFY(Flush([&]() { return !e; }));
    }

    void menusFitTheBar()
    {
        // Every menu of the window's bar is shown on the bar itself, whatever
        // the font: none hides behind the bar's overflow button.
        OrvaniteAsset asset("A", "http://127.0.0.1:1/a.txt", OrvaniteAsset::Texture);
        TextTestEditor e(Fw(), nullptr, nullptr, &asset, "Viewer", "");
        e.resize(500, 300);
        e.show();
        // Actions get their final places on the bar only when the window is really shown and laid
        // out, so geometry is read after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        auto* bar = e.findChild<QMenuBar*>();
        QVERIFY(bar);
        QVERIFY(!bar->actions().isEmpty());
        QVERIFY(bar->height() >= 21);
        // A menu that does not fit has an empty rectangle in Qt's layout, and a clipped one
        // reaches beyond the bar; both cases are ruled out.
        for (QAction* menu : bar->actions())
            QVERIFY2(!bar->actionGeometry(menu).isEmpty() && bar->rect().contains(bar->actionGeometry(menu)),
                     qPrintable(menu->text()));
        // Qt gives its overflow button this object name. It may be absent or merely hidden, and
        // either is fine.
        const auto* overflow = bar->findChild<QToolButton*>("qt_menubar_ext_button");
        QVERIFY(!overflow || !overflow->isVisible());
    }

    void readOnlyClosesAtOnce()
    {
        OrvaniteAsset asset("A", "http://127.0.0.1:1/a.txt", OrvaniteAsset::Texture);
        TextTestEditor e(Fw(), nullptr, nullptr, &asset, "Viewer", "");
        e.show();
        QSignalSpy closing(&e, &ITravikAssetEditor::CloseRequest);
        // Nothing can be unsaved in a viewer and no storage owns it, so the first close() already
        // succeeds. An editor opened from a storage refuses it and waits to be closed by its
        // owner, as cleanCloseStoresGeometry shows.
        QVERIFY(e.close());
        QCOMPARE(closing.count(), 1);
        QVERIFY(!e.isVisible());
        // The hook for closing must run exactly once, even though the close request is signalled
        // as well.
        QCOMPARE(e.aboutToClose, 1);
    }

    void touchedClosedTwice()
    {
        auto s = SignIn();
        QVERIFY(s);
        QPointer<TextTestEditor> e = Open(*s, "w1/notes.txt");
        QVERIFY(e);
        e->Edit("changed");
        // The star after the file name marks unsaved changes; the dialog's own title below leaves
        // it out.
        QCOMPARE(e->windowTitle(), QString("notes.txt* - Text Editor"));
        QSignalSpy closing(e.data(), &ITravikAssetEditor::CloseRequest);
        QSignalSpy kept(e.data(), &ITravikAssetEditor::CloseCanceled);
        QMessageBox* box = Ask(e);
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->windowTitle(), QString("notes.txt - Text Editor"));
        QCOMPARE(box->buttons().size(), 3);
        // Enter presses the default button, so a hasty key press keeps the editor and its changes.
        QVERIFY(Button(box, "Cancel")->isDefault());
        QCOMPARE(box->buttonRole(Button(box, "Close without saving")), QMessageBox::DestructiveRole);
        QCOMPARE(box->buttonRole(Button(box, "Save and close")), QMessageBox::AcceptRole);
        QCOMPARE(Ask(e), box);  // the open dialog comes forward, no second one
        QCOMPARE(EditorsTest::Boxes().size(), 1);
        Button(box, "Cancel")->click();
        // The dialog goes away only after events have run, so the test waits for the list of boxes
        // to become empty.
        QVERIFY(Flush([&]() { return EditorsTest::Boxes().isEmpty(); }));
        QVERIFY(e && e->isVisible() && e->IsTouched());
        QCOMPARE(closing.count(), 0);
        // A close that waited for the answer (the storage's) learns it.
        QCOMPARE(kept.count(), 1);
    }

    void saveAndCloseRefusedThenSaved()
    {
        auto s = SignIn();
        QVERIFY(s);
        QPointer<TextTestEditor> e = Open(*s, "w1/other.txt");
        QVERIFY(e);
        QSignalSpy saves(e.data(), &ITravikAssetEditor::SaveRequest);
        e->Edit("refused first");
        // Makes the editor decline to hand over its content, so the save stops before any request
        // is sent.
        e->refuse = true;
        QMessageBox* box = Ask(e);
        QVERIFY(box);
        Button(box, "Save and close")->click();
        QCOMPARE(saves.count(), 0);
        QVERIFY(e->isVisible() && e->IsTouched());
        e->refuse = false;
        // An ordinary save is enough to close the editor here: the wish to close from the refused
        // "Save and close" still stands and is carried out when this upload ends.
        Save(e);
        QCOMPARE(saves.count(), 1);
        QVERIFY(Flush([&]() { return !e; }));  // the upload ended: closed
        QCOMPARE(Get("w1/other.txt"), QByteArray("refused first"));
        // Puts the old content back, because storageCloseWithEditors expects "other" in this
        // object.
        QVERIFY(StorageTest::PutObjects(env_, bucket_, {{"w1/other.txt", "other"}}));
    }

    void saveWhileSaving()
    {
        auto s = SignIn();
        QVERIFY(s);
        QPointer<TextTestEditor> e = Open(*s, "w1/notes.txt");
        QVERIFY(e);
        QSignalSpy saves(e.data(), &ITravikAssetEditor::SaveRequest);
        e->Edit("twice");
        e->SaveAction()->trigger();
        e->SaveAction()->trigger();  // before the upload can end
        QCoreApplication::sendPostedEvents();
        // The second trigger must not start another upload. It is answered with a message box,
        // whose text is looked for among the open boxes below.
        QCOMPARE(saves.count(), 1);
        QStringList texts;
        for (QMessageBox* b : EditorsTest::Boxes())
            texts << b->text();
        QVERIFY2(texts.contains("Already saving, please wait for the current operation to complete."),
                 qPrintable(texts.join("|")));
        // A plain save leaves the editor open, so the end of the upload is read from its saving
        // state and not from its deletion.
        QVERIFY(Flush([&]() { return !e->IsSaving(); }));
        QVERIFY(e->Form().labelTimestamp->text().startsWith("Saved at "));
        QCOMPARE(e->windowTitle(), QString("notes.txt - Text Editor"));
        QCOMPARE(Get("w1/notes.txt"), QByteArray("twice"));
        QVERIFY(StorageTest::PutObjects(env_, bucket_, {{"w1/notes.txt", "hello"}}));
    }

    void storageRefusalThenNewRequest()
    {
        auto s = SignIn();
        QVERIFY(s);
        QPointer<TextTestEditor> e = Open(*s, "w1/notes.txt");
        QVERIFY(e);
        QSignalSpy saves(e.data(), &ITravikAssetEditor::SaveRequest);
        e->Edit("after refusal");
        // Set by hand to make the storage look busy, which it takes as a reason to refuse the
        // upload.
        s->state.operationRunning = true;
        Save(e);
        // The request is still sent and counted, but the storage turns it down at once. The editor
        // has to leave its saving state again, or the second save below would be answered as
        // already running.
        QCOMPARE(saves.count(), 1);
        QVERIFY(!e->IsSaving());
        QCOMPARE(Shown(e->Form().labelMessage),
                 QString("Cannot upload editor resource right now. Try again once ongoing operations are finished."));
        QVERIFY(e->HasUnsavedChanges());
        QCOMPARE(e->windowTitle(), QString("notes.txt* - Text Editor"));
        s->state.operationRunning = false;
        Save(e);
        // One refused and one accepted request make two; only the second reaches the bucket.
        QCOMPARE(saves.count(), 2);
        QVERIFY(Flush([&]() { return !e->IsSaving(); }));
        QVERIFY(!e->HasUnsavedChanges());
        QCOMPARE(Get("w1/notes.txt"), QByteArray("after refusal"));
        QVERIFY(StorageTest::PutObjects(env_, bucket_, {{"w1/notes.txt", "hello"}}));
    }

    void uploadRefusedByServer()
    {
        auto s = SignIn();
        QVERIFY(s);
        QPointer<TextTestEditor> e = Open(*s, "w1/notes.txt");
        QVERIFY(e);
        // Then keys of a user without write rights: the server refuses the upload.
        delete s->s3Client;
        // The client is replaced only after the editor was opened and its bytes had arrived, so
        // the upload is the only step that fails.
        s->s3Client = new QS3Client(localConfig(env_, bucket_, true));
        e->Edit("not allowed");
        QSignalSpy kept(e.data(), &ITravikAssetEditor::CloseCanceled);
        QMessageBox* box = Ask(e);
        QVERIFY(box);
        Button(box, "Save and close")->click();
        // The editor must still exist when saving ends, since a refused upload may not carry out
        // the close that was asked for.
        QVERIFY(Flush([&]() { return e && !e->IsSaving(); }));
        QVERIFY(e);
        // The close was given up because of the failure, and whoever waited for it is told so
        // once.
        QCOMPARE(kept.count(), 1);
        QVERIFY(e->isVisible());
        QVERIFY(e->HasUnsavedChanges());
        QCOMPARE(e->windowTitle(), QString("notes.txt* - Text Editor"));
        QCOMPARE(Shown(e->Form().labelMessage), QString("Failed to upload resource to storage"));
        // The time label is filled by a successful save only, and this editor has had none.
        QCOMPARE(e->Form().labelTimestamp->text(), QString());
        QCOMPARE(Get("w1/notes.txt"), QByteArray("hello"));
    }

    void discardRevertsSceneAsset()
    {
        // The scene's copy of the file, under the reference relative to the
        // base folder through a default storage on 127.0.0.1.
        http_.Serve("/w1/notes.txt", "hello");
        AssetAPI* assets = Fw()->Asset();
        // Being the default storage, it is the one a relative reference is resolved against. Its
        // name is needed again to remove it at the end.
        AssetStoragePtr storage =
            assets->DeserializeAssetStorageFromString("src=" + http_.Url("/w1/") + ";name=editors;default=true");
        QVERIFY(storage);
        auto s = SignIn();
        QVERIFY(s);
        // The key becomes a reference relative to the base folder and then a full URL on the local
        // server, which is the name the scene's asset goes by.
        const QString ref = assets->ResolveAssetRef("", s->RelativeRefForKey("w1/notes.txt"));
        QCOMPARE(ref, http_.Url("/w1/notes.txt"));
        AssetPtr loaded = assets->CreateNewAsset("Binary", ref);
        QVERIFY(loaded);
        // Loaded from memory, so the asset counts as loaded without a request to the server.
        QVERIFY(loaded->LoadFromFileInMemory(QByteArray("hello")));
        QPointer<TextTestEditor> e = Open(*s, "w1/notes.txt");
        QVERIFY(e);
        e->Edit("thrown away");
        // Taken just before the dialog, so any request counted later comes from discarding the
        // changes.
        const int before = http_.Requests();
        QMessageBox* box = Ask(e);
        QVERIFY(box);
        Button(box, "Close without saving")->click();
        QVERIFY(Flush([&]() { return !e; }));
        QVERIFY(Flush([&]() { return http_.Requests() > before; }));  // fetched again though loaded
        QCOMPARE(http_.RequestedPaths().last(), QString("/w1/notes.txt"));
        QCOMPARE(Get("w1/notes.txt"), QByteArray("hello"));
        assets->ForgetAsset(ref, false);
        // The asset and the default storage belong to the whole process; left in place, they would
        // change how later references resolve.
        assets->RemoveAssetStorage("editors");
    }

    void maximizedGeometry()
    {
        const QRect normal(50, 60, 300, 200);
        // Written after init() has blanked the key and before Build(), which reads both values
        // when it is given the key.
        Config()->Write(ITravikAssetEditor::cConfigFile, ITravikAssetEditor::cGeometrySection, cGeometryKey, normal);
        Config()->Write(ITravikAssetEditor::cConfigFile, ITravikAssetEditor::cGeometrySection,
                        cGeometryKey + "-maximized", true);
        OrvaniteAsset asset("A", "http://127.0.0.1:1/a.txt", OrvaniteAsset::Texture);
        TextTestEditor e(Fw(), nullptr, nullptr, &asset, "Viewer", "");
        e.Build(cGeometryKey);
        e.show();
        // The window manager may apply the maximized state late, so it is awaited rather than read
        // right after show().
        QVERIFY(QTest::qWaitFor([&]() { return e.isMaximized(); }));
        e.showNormal();
        e.showMaximized();  // once only: a later show is the user's
        QVERIFY(e.close());
        // The window was maximized when it closed, so the flag is stored as true again.
        QCOMPARE(Config()
                     ->Read(ITravikAssetEditor::cConfigFile, ITravikAssetEditor::cGeometrySection,
                            cGeometryKey + "-maximized")
                     .toBool(),
                 true);
        // The stored rectangle is still the normal one, 300 by 200 at 50,60, and not the maximized
        // extent. The window can then return to that size after the next start.
        QCOMPARE(Config()
                     ->Read(ITravikAssetEditor::cConfigFile, ITravikAssetEditor::cGeometrySection, cGeometryKey, QRect())
                     .toRect(),
                 normal);
        // An empty key changes nothing.
        QVERIFY(!e.RestoreGeometry("", true));
    }

    // The storage's close

    void storageCloseWithEditors()
    {
        auto s = SignIn();
        QVERIFY(s);
        QPointer<TextTestEditor> clean = Open(*s, "w1/notes.txt");
        // Opening a second editor resets last_, which is harmless because the first one is already
        // held by its own pointer.
        QPointer<TextTestEditor> touched = Open(*s, "w1/other.txt");
        QVERIFY(clean && touched);
        touched->Edit("unsaved");
        // Returns false because an editor with unsaved changes holds the close back. The clean
        // editor is closed all the same, without a question.
        QVERIFY(!s->Close());
        QVERIFY(Flush([&]() { return !clean; }));  // closed and deleted at once
        QVERIFY(Flush([&]() { return touched && touched->UnsavedChangesDialog(); }));
        QVERIFY(touched->isVisible());
        Button(touched->UnsavedChangesDialog(), "Close without saving")->click();
        QVERIFY(Flush([&]() { return !touched; }));
        // Entries may remain in the list, but each must be null; an empty list passes too, as 0
        // equals 0.
        QCOMPARE(s->state.editors.count(nullptr), s->state.editors.size());
        QCOMPARE(Get("w1/other.txt"), QByteArray("other"));
    }
};

int main(int argc, char** argv)
{
    // Runs the tests with a framework in place, since the helpers dereference Framework::instance
    // without a check.
    return RunWithFramework<TestAssetEditor>(argc, argv);
}

#include "test_asset_editor.moc"
