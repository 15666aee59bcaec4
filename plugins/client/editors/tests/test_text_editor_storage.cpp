// The text editor on files of the storage, opened from a node as the storage
// panel opens them (the real S3 client against the local S3 server, the real
// editor access): what is saved is read back with the reference client.
#include "EditorsTestSupport.h"
#include "Framework.h"
#include "ConfigAPI.h"
#include "ITravikSyntaxHighlighter.h"
#include "TravikSyntaxHighlighters.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageItemWidget.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikPlainTextEdit.h"
#include "TravikTextEditor.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Qs3Test;

namespace
{
// Runs the event loop until done() is true and returns false if ms pass first. Deferred deletions
// are delivered before each check, so a condition that waits for an editor to be gone sees the
// effect of its deleteLater().
bool Flush(const std::function<bool()>& done, int ms = 30000)
{
    return QTest::qWaitFor(
        [&done]() {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        },
        ms);
}

// Mixes two-, three- and four-byte UTF-8 sequences with four tabs, each at the start of a line or
// after another tab.
const QByteArray cUnicode = "var s = \"\xC3\xA4\xC3\xB6 \xE2\x82\xAC \xC2\xA0 \xF0\x9F\x98\x80\"; // \xE2\x80\xA8\n"
                            "\tif (x) {\n\t\ty();\n\t}\n";
}

// Each test signs in anew, opens one stored file, acts on the editor and then compares the stored
// bytes. The bucket is shared and keeps what a test saves: w1/notes.txt is "abcd\n" after
// cursorLineAfterSave(), so a test that needs the first content of a file should have a key of its
// own.
class TestTextEditorStorage : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    std::unique_ptr<TravikNotifications> notifications_;
    QString bucket_;
    // The editor created last, set by the wrapped factory in initTestCase(). Being a QPointer it
    // turns null when the editor is destroyed, which is what the tests wait for after close().
    QPointer<TravikTextEditor> last_;

    Framework* Fw() const { return Framework::instance; }

    /// Opens the file's text editor through the storage and waits for its bytes.
    TravikTextEditor* Open(OrvaniteStorage& s, const QString& key)
    {
        // Cleared first, so that an editor left from an earlier test can't pass for the one opened
        // here.
        last_ = nullptr;
        if (!s.OpenTextEditor(OrvaniteStorageItem(key, &s)) || !last_)
            return nullptr;
        TravikTextEditor* e = last_;
        // The text field becoming enabled is the sign that the content has arrived; before that
        // the tests must not read or type.
        if (!Flush([e]() { return e->TextEdit()->isEnabled(); }))
            return nullptr;
        return e;
    }

    // Reads the stored bytes past the editor and its S3 client. Key and content travel as hex, so
    // that CR, a byte order mark or bytes that are not UTF-8 come through JSON unchanged. An empty
    // answer gives "<missing>", which differs from the empty array of an empty file.
    QByteArray Get(const QString& key)
    {
        const QJsonArray got =
            reference(QJsonObject{{"op", "get"}, {"keys", QJsonArray{hex(key)}}}, env_, bucket_).toArray();
        return got.isEmpty() ? QByteArray("<missing>") : QByteArray::fromHex(got.first().toString().toLatin1());
    }

    // True means that the saving has ended, not that it succeeded; callers compare the stored
    // bytes for that.
    static bool Save(TravikTextEditor* e)
    {
        e->SaveAction()->trigger();
        // The save starts from a posted event. Without this delivery IsSaving() could still be
        // false and the wait below would end before the save began.
        QCoreApplication::sendPostedEvents();
        return Flush([e]() { return !e->IsSaving(); });
    }

private slots:
    void initTestCase()
    {
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        notifications_.reset(new TravikNotifications(Fw()));
        qRegisterMetaType<ITravikAssetEditor*>("ITravikAssetEditor*");
        bucket_ = StorageTest::NewBucket(env_, "texteditor");
        QVERIFY(!bucket_.isEmpty());
        // The line endings, the byte order mark and the byte \xe9, which is not valid UTF-8 here,
        // are the point of their files. The expected values in the tests repeat these bytes, so
        // change both together.
        QVERIFY(StorageTest::PutObjects(env_, bucket_,
                                        {{"w1/unicode.js", cUnicode},
                                         {"w1/dos.txt", "\ta\r\nb\r\n"},
                                         {"w1/notes.txt", "ab\n"},
                                         {"w1/bom.txt", "\xEF\xBB\xBF\tb\n"},
                                         {"w1/latin.txt", "caf\xe9\n"},
                                         {"w1/scene.txml", "<scene>\n  <entity id=\"1\"/>\n</scene>\n"},
                                         {"w1/ground.material", "material Ground\n{\n}\n"}}));
        OrvaniteStorageEditor entry = TravikTextEditor::StorageEditor(Fw());
        // Copied before entry.create is replaced, because the wrapper still needs the real factory
        // to make the editor.
        const auto create = entry.create;
        // OpenTextEditor() is only tested for success here, so the wrapper is how Open() gets at
        // the editor itself. The cast relies on the entry coming from
        // TravikTextEditor::StorageEditor().
        entry.create = [this, create](OrvaniteStorageItemWidget* node) {
            ITravikAssetEditor* e = create(node);
            last_ = static_cast<TravikTextEditor*>(e);
            return e;
        };
        OrvaniteStorageEditors::Register(entry);
        OrvaniteStorageEditors::SetAccess(ITravikAssetEditor::StorageAccess());
    }

    // The registered factory captures this object, so the registration has to go before the object
    // does.
    void cleanupTestCase()
    {
        OrvaniteStorageEditors::SetAccess(OrvaniteStorageEditorAccess());
        OrvaniteStorageEditors::Clear();
    }

    // Runs after failed tests too: a message box that a test left open is closed, and pending
    // deletions are carried out, before the next test starts.
    void cleanup()
    {
        for (QMessageBox* box : EditorsTest::Boxes())
            box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void offeredForItsSuffixes()
    {
        for (const QString& suffix : TravikTextEditor::SupportedSuffixes())
            QVERIFY2(OrvaniteStorageEditors::TextEditorFor(suffix, "x." + suffix), qPrintable(suffix));
        // The suffix is matched without regard to case, and a file name without a dot is accepted.
        QVERIFY(OrvaniteStorageEditors::TextEditorFor("JS", "JS"));
        QVERIFY(!OrvaniteStorageEditors::TextEditorFor("png", "png"));
    }

    // Tabs converted and saved: every other character as it was, the line
    // endings included.
    void savedUnchanged_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("highlighter");
        // The expected bytes are the original with four spaces for each tab. As no tab follows
        // other text, the sample gives the same result for a fixed width and for tab stops every
        // four columns.
        QByteArray spaced = cUnicode;
        spaced.replace('\t', "    ");
        QTest::newRow("non-ASCII UTF-8") << "w1/unicode.js" << spaced << "JavaScript" << "TravikJavaScriptHighlighter";
        QTest::newRow("CR LF") << "w1/dos.txt" << QByteArray("    a\r\nb\r\n") << "Plain Text" << "";
        QTest::newRow("byte order mark") << "w1/bom.txt" << QByteArray("\xEF\xBB\xBF    b\n") << "Plain Text" << "";
    }

    void savedUnchanged()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, saved);
        QFETCH(QString, description);
        QFETCH(QString, highlighter);
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get());
        QVERIFY(s);
        TravikTextEditor* e = Open(*s, key);
        QVERIFY(e);
        QCOMPARE(e->Form().labelFileType->text(), description);
        ITravikSyntaxHighlighter* h = e->TextEdit()->Highlighter();
        // No highlighter gives an empty string, which equals the "" of the plain text rows.
        QCOMPARE(h ? QString(h->metaObject()->className()) : QString(), highlighter);
        // Loading must not count as an edit; otherwise the check after the conversion would prove
        // nothing.
        QVERIFY(!e->IsTouched());
        e->OnConvertTabsToSpaces();
        QVERIFY(e->HasUnsavedChanges());
        QVERIFY(Save(e));
        QCOMPARE(Get(key), saved);
        QVERIFY(!e->HasUnsavedChanges());
        e->close();
        QVERIFY(Flush([&]() { return !last_; }));
    }

    // After a save the message line shows the cursor's place again, not an
    // empty line until the cursor moves.
    void cursorLineAfterSave()
    {
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get());
        QVERIFY(s);
        TravikTextEditor* e = Open(*s, "w1/notes.txt");
        QVERIFY(e);
        e->activateWindow();
        // Key input and shortcuts depend on the focus, so the window has to be active before the
        // keys are sent.
        QVERIFY(QTest::qWaitForWindowActive(e));
        e->TextEdit()->setFocus();
        QTest::keyClick(e->TextEdit(), Qt::Key_End);
        QTest::keyClicks(e->TextEdit(), "cd");
        // The column is the number of characters before the cursor: End stops after "ab", and "cd"
        // takes it from 2 to 4.
        QCOMPARE(e->Form().labelMessage->text(), QString("Line 1 Column 4"));
        // Shows that Ctrl+S in the text field reaches the save action exactly once, rather than
        // being taken by the field.
        QSignalSpy saved(e->SaveAction(), &QAction::triggered);
        QTest::keyClick(e->TextEdit(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saved.count(), 1);
        // The save starts from the event loop.
        QCoreApplication::sendPostedEvents();
        QVERIFY(Flush([e]() { return !e->IsSaving(); }));
        QCOMPARE(Get("w1/notes.txt"), QByteArray("abcd\n"));
        QCOMPARE(e->Form().labelMessage->text(), QString("Line 1 Column 4"));
        e->close();
        QVERIFY(Flush([&]() { return !last_; }));
    }

    void notUtf8OpensReadOnly()
    {
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get());
        QVERIFY(s);
        TravikTextEditor* e = Open(*s, "w1/latin.txt");
        QVERIFY(e);
        // The byte \xe9 is shown as its Latin-1 character, so the file can be read although it
        // can't be saved.
        QCOMPARE(e->TextEdit()->Text(), QString::fromLatin1("caf\xe9\n"));
        QVERIFY(e->TextEdit()->isReadOnly());
        QVERIFY(!e->SaveAction()->isEnabled());
        QVERIFY(e->Form().labelMessage->text().contains("not UTF-8"));
        e->OnConvertTabsToSpaces();
        // A disabled QAction ignores trigger(), so no save may start, and the stored byte \xe9
        // must still be there afterwards.
        e->SaveAction()->trigger();
        QCoreApplication::sendPostedEvents();
        QVERIFY(!e->IsSaving());
        QCOMPARE(Get("w1/latin.txt"), QByteArray("caf\xe9\n"));
        e->close();
        QVERIFY(Flush([&]() { return !last_; }));
    }

    void sceneFileReadOnly()
    {
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get());
        QVERIFY(s);
        TravikTextEditor* e = Open(*s, "w1/scene.txml");
        QVERIFY(e);
        QCOMPARE(e->Form().labelFileType->text(), QString("Orvanite Scene Description (read only)"));
        QVERIFY(!e->SaveAction()->isEnabled());
        QVERIFY(qobject_cast<TravikXmlHighlighter*>(e->TextEdit()->Highlighter()));
        // Typing marks the editor as touched, yet a read-only file type never reports unsaved
        // changes here, and so close() has nothing to ask.
        QTest::keyClicks(e->TextEdit(), "x");
        QVERIFY(e->IsTouched());
        QVERIFY(!e->HasUnsavedChanges());
        e->close();  // nothing to save: closes without a question
        QVERIFY(Flush([&]() { return !last_; }));
        QCOMPARE(Get("w1/scene.txml"), QByteArray("<scene>\n  <entity id=\"1\"/>\n</scene>\n"));
    }

    // The font size of one editor is the next one's.
    void fontSizeRemembered()
    {
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get());
        QVERIFY(s);
        TravikTextEditor* e = Open(*s, "w1/ground.material");
        QVERIFY(e);
        QVERIFY(qobject_cast<TravikMaterialHighlighter*>(e->TextEdit()->Highlighter()));
        // Zero is raised to 1, the smallest size. It also differs from any usual default, so
        // finding 1 in the second editor shows that the value was carried over.
        e->SetFontPointSize(0);
        QCOMPARE(e->TextEdit()->font().pointSize(), 1);
        e->close();
        QVERIFY(Flush([&]() { return !last_; }));
        // Read only after the first editor is gone, so the setting has to outlive it.
        QCOMPARE(Fw()->Config()->Read(ITravikAssetEditor::cConfigFile, "text-editor", "font size").toInt(), 1);
        e = Open(*s, "w1/ground.material");
        QVERIFY(e);
        QCOMPARE(e->TextEdit()->font().pointSize(), 1);
        // Puts the size back, since the stored setting would otherwise reach editors opened later.
        e->ResetFontSize();
        e->close();
        QVERIFY(Flush([&]() { return !last_; }));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestTextEditorStorage>(argc, argv);
}

#include "test_text_editor_storage.moc"
