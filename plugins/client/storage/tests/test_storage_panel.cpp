// The storage panel, its list and search field, and the storage's message
// dialog, offscreen. The folder tree comes from a real listing of a bucket
// on the local S3 server, seeded by boto3; preview pictures come from a
// loopback HTTP server standing in for the bucket's web address.
#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "HttpTestServer.h"
#include "IAssetTransfer.h"
#include "InputAPI.h"
#include "OrvaniteStorage.h"
#include "Qs3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikShellResources.h"
#include "TravikStorageFileDialog.h"
#include "TravikStorageInfoDialog.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageSearchWidget.h"
#include "TravikStorageWidget.h"
#include "UiAPI.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qs3Test;
// The alias keeps the pair's comma out of the macro below: Q_DECLARE_METATYPE would read
// QPair<qint64, qint64> as two arguments. Each pair holds the two arguments of one SetProgress
// call, the amount done and the total.
typedef QList<QPair<qint64, qint64>> ProgressCalls;
// Without this declaration the type could not be a column of progressRow_data, since test data
// travels through Qt's meta types.
Q_DECLARE_METATYPE(ProgressCalls)

namespace
{
// Encodes a w x h picture of one flat colour in memory, so that tests decode real PNG data of a
// chosen size. The flat colour compresses well, which keeps even the 4200 x 4200 picture small.
QByteArray Png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// The bucket's keys below the world's base folder "w1/" and their bodies.
QList<QPair<QString, QByteArray>> WorldFiles()
{
    // Tests read these names and sizes back. The 100 bytes of foo.material show as "100.000 B" in
    // its menu, and the 1024 x 512 a.png becomes a 256 x 128 preview. The folders have no keys of
    // their own: "models", "trees" and "backup" exist only through the keys below them. Adding a
    // file directly below "w1/" changes the row list of showFolderLabelsAndRows and the count of
    // 10 in searchField.
    return {{"w1/scene.txml", "<scene/>"},
            {"w1/foo.material", QByteArray(100, 'm')},
            {"w1/model.obj", "o model"},
            {"w1/a.png", Png(1024, 512)},
            {"w1/Texture.png", Png(8, 8)},
            {"w1/fake.png", "not a picture at all"},
            {"w1/a.mesh", "mesh"},
            {"w1/readme", "text"},
            {"w1/models/b.mesh", "mesh"},
            {"w1/models/trees/c.mesh", "mesh"},
            {"w1/backup/scene-1.txml", "<scene/>"}};
}

// Separators become "-", so a comparison also checks how the entries are grouped. A null menu
// gives an empty list, which lets contextMenu compare "no menu" in the same way as a menu's
// entries.
QStringList Texts(const QMenu* menu)
{
    QStringList texts;
    if (!menu)
        return texts;
    for (const QAction* a : menu->actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    return texts;
}

// Returns the texts in row order. A row hidden by the filter stays in the list and still counts in
// count(), so visibleOnly has to test isHidden() row by row.
QStringList RowTexts(const QListWidget* list, bool visibleOnly)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        if (!visibleOnly || !list->item(i)->isHidden())
            texts << list->item(i)->text();
    return texts;
}
}

// The bucket, the loopback server and the notifications are made once in initTestCase and shared
// by the tests, while the storage is new for each test. init() makes a storage without a panel,
// which is enough for the dialog tests; a test that needs the panel calls MakeStorage(), and
// cleanup() removes both. Tests send input through signals, slots or the host's input context and
// then read the widgets' state.
class TestStoragePanel : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Chosen in initTestCase and used for both the seeding and the storage's host name, so the two
    // name the same bucket.
    QString bucket_;
    // The storage gets this as a raw pointer. It is declared before the storage and reset in
    // cleanupTestCase, after the last cleanup(), so it outlives each storage that uses it.
    std::unique_ptr<TravikNotifications> notifications;
    std::unique_ptr<OrvaniteStorage> storage;
    // A QPointer because the storage may delete the panel itself: it then turns null, and the
    // delete in DropStorage does nothing instead of freeing the panel twice.
    QPointer<TravikStorageWidget> panel;
    // Serves the same files as the bucket and counts its requests, which hoverPreview uses to show
    // that a disabled preview asks for nothing.
    LoopbackHttpServer http;
    int editorsCreated = 0;

    static Framework* Fw() { return Framework::instance; }
    // Valid only after MakeStorage(), since the panel is used without a null check.
    TravikStorageListWidget* List() const { return panel->List(); }

    static int Fades(QObject* dialog)
    {
        // Counts the animations of "windowOpacity" among the dialog's child objects at any depth.
        // dialogOpensOnceAndDimsTheView uses it to show that a second Open() adds no second fade.
        int n = 0;
        for (QPropertyAnimation* a : dialog->findChildren<QPropertyAnimation*>())
            n += a->propertyName() == "windowOpacity" ? 1 : 0;
        return n;
    }

    /// A storage whose tree is the bucket's real listing, with its panel in
    /// the scene at the right edge of a 1000 x 700 view.
    void MakeStorage(bool listed)
    {
        // Replaces the plain storage that init() made. The new one is built before the old one is
        // destroyed, because the argument is evaluated first.
        storage.reset(new OrvaniteStorage(nullptr));
        storage->SetNotifications(notifications.get());
        // The scene file lies below "w1/", the base folder whose keys are listed further down. The
        // bucket name in the host is the one seeded in initTestCase.
        storage->SetStorageInformation("http://" + bucket_ + ".s3.amazonaws.com",
                                       "http://" + bucket_ + ".s3.amazonaws.com/w1/scene.txml");
        // Previews load through the test's own storage of the test server.
        Fw()->Asset()->RemoveAssetStorage(OrvaniteStorage::WorldAssetStorageName);
        // The panel is made and given to the storage by hand, in place of the sign-in that would
        // otherwise do so. The panel's other request signals are not connected here, so tests can
        // trigger them and record what arrives.
        panel = new TravikStorageWidget(nullptr, storage.get(), storage->CurrentState().hostUrl);
        storage->storageWidget = panel;
        // Without this connection a double click on a folder or on ".." would emit FolderClicked
        // and the storage would stay in its folder.
        connect(panel.data(), &TravikStorageWidget::FolderClicked, storage.get(), &OrvaniteStorage::OnFolderClicked);
        // As sign-in does: in the scene, hidden; then shown at once.
        Fw()->Ui()->GraphicsScene()->addItem(panel);
        panel->Hide(TravikAnimations::NoAnimation);
        // 455 + 545 = 1000, so the panel ends exactly at the right edge of the scene, and x below
        // 455 is bare view. rightPressesElsewhereAreNotHandled relies on that for its point at x =
        // 100.
        panel->Animate(QSizeF(545, 700), QPointF(455, 0), -1, QRectF(), TravikAnimations::NoAnimation);
        QCoreApplication::processEvents();
        // A failed check in this helper is recorded but returns from the helper alone; the calling
        // test goes on with whatever has been built so far.
        QCOMPARE(panel->pos(), QPointF(455, 0));
        // Without a listing there is no root folder. That suits tests that need just the widgets,
        // and largeFolderRows, which builds its own tree.
        if (!listed)
            return;
        QS3Client client(localConfig(env_, bucket_));
        // Asks for the keys below the base folder only. The client is a local object, so the wait
        // below has to end before this function returns.
        QS3ListObjectsResponse* response = client.listObjects(storage->CurrentState().baseFolder);
        QVERIFY(response);
        connect(response, &QS3ListObjectsResponse::finished, storage.get(), &OrvaniteStorage::OnListObjectsFinished);
        // Waits for the response's end rather than for its finished signal, so the storage's slot
        // has already built the tree when the checks below run. The spy is set up before the event
        // loop turns again and cannot miss the signal.
        QSignalSpy done(response, &QObject::destroyed);
        QVERIFY(done.wait(60000));
        QVERIFY(storage->state.rootFolder);
        // Taking in the first listing also shows the root folder, so tests start there without a
        // ShowFolder call.
        QCOMPARE(storage->state.currentFolder, storage->state.rootFolder);
        // A list view lays out its rows lazily. Doing it now gives the rows their rectangles
        // before ScenePoint() reads them.
        List()->doItemsLayout();
    }

    void DropStorage()
    {
        // The storage goes first because it may delete its panel; whatever is left of the panel is
        // deleted after it.
        storage.reset();
        // The storage may take its panel with it.
        delete panel.data();
        // Carries out pending deleteLater() calls now. Otherwise they would wait for the event
        // loop, and remains of this storage could still exist when the next one is made.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    OrvaniteStorageItemWidget* Row(const QString& text) const
    {
        // Searches the folder now shown and returns the first match, or null if there is none.
        // Files of other folders are not found, so ShowKey() must come first.
        for (int i = 0; i < List()->count(); ++i)
            if (List()->item(i)->text() == text)
                return dynamic_cast<OrvaniteStorageItemWidget*>(List()->item(i));
        return nullptr;
    }

    /// The scene point of a row's centre; of the list's empty bottom for null.
    QPoint ScenePoint(QListWidgetItem* row) const
    {
        QWidget* viewport = List()->viewport();
        // The point 5 pixels above the bottom is empty only while the rows do not reach that far,
        // so use it with short folders.
        const QPoint inViewport = row ? List()->visualItemRect(row).center() : QPoint(20, viewport->height() - 5);
        // Two steps are needed: widget mapping leads from the viewport to the panel's content
        // widget, and the panel, as an item of the graphics scene, then maps that point into the
        // scene.
        const QPoint inContent = viewport->mapTo(panel->widget(), inViewport);
        return panel->mapToScene(QPointF(inContent)).toPoint();
    }

    /// A right press of the host's top-level input context; whether it was
    /// marked handled.
    static bool RightPress(const QPoint& scenePos, MouseEvent::MouseButton button = MouseEvent::RightButton)
    {
        // The event is filled by hand and passed to the context directly, so no real mouse or
        // window is involved. It lives on the stack and is read right after the call, so a
        // receiver must set "handled" before TriggerMouseEvent returns.
        MouseEvent e;
        e.eventType = MouseEvent::MousePressed;
        e.button = button;
        e.x = scenePos.x();
        e.y = scenePos.y();
        Fw()->Input()->TopLevelInputContext()->TriggerMouseEvent(&e);
        return e.handled;
    }

    // Takes the full key with the base folder and the closing slash, such as "w1/models/". Showing
    // a folder replaces the rows, so the layout is forced again for ScenePoint().
    void ShowKey(const QString& key)
    {
        storage->ShowFolder(storage->GetFolder(key));
        List()->doItemsLayout();
    }

    // Replaces the selection; an empty list just clears it. Each text must be a row of the shown
    // folder, because Row()'s result is used without a check.
    void Select(const QStringList& texts)
    {
        List()->clearSelection();
        for (const QString& t : texts)
            Row(t)->setSelected(true);
    }

    // Emits the view's own signal for the row's index in place of a mouse move. The row must
    // belong to the list, or the index would be invalid.
    void Hover(QListWidgetItem* row)
    {
        emit List()->entered(List()->model()->index(List()->row(row), 0));
    }

    // Turns a bare name such as "a.png" into the full reference under which the asset system would
    // hold it, so FindAsset can be asked whether the temporary asset is gone.
    QString Resolved(const QString& ref) const { return Fw()->Asset()->ResolveAssetRef(QString(), ref); }

private slots:
    void initTestCase()
    {
        // Comes before any panel is made; picturesExist checks the ":/images/" files that the
        // widgets draw.
        TravikShellResources::Initialize();
        // Makes the type known by name, which queued connections and signal spies need for a
        // signal's argument.
        qRegisterMetaType<AssetPtr>("AssetPtr");
        QVERIFY(Fw()->Ui());
        // The fixed size makes scene coordinates predictable: the panel's place in MakeStorage()
        // and the points of the right-press tests are computed for 1000 x 700.
        Fw()->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1000, 700));
        notifications.reset(new TravikNotifications(Fw()));
        StorageTest::RegisterTestEditors(&editorsCreated);

        env_ = localS3();
        // A failure in initTestCase stops the whole run, so a missing server gives this one
        // message instead of a failure in test after test.
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        // A number from 0 to 999999 makes it unlikely that a run meets the bucket of an earlier
        // run on the same server.
        bucket_ = "panel-" + QString::number(QRandomGenerator::global()->bounded(1000000));
        QVERIFY(reference(QJsonObject{{"op", "createBucket"}}, env_, bucket_).toBool());
        // Names and bodies are sent as hex text, because the PNG bodies hold bytes that JSON text
        // cannot carry.
        QJsonArray objects;
        for (const auto& file : WorldFiles())
            objects << QJsonArray{hex(file.first), hex(file.second)};
        QVERIFY(reference(QJsonObject{{"op", "put"}, {"objects", objects}}, env_, bucket_).toBool());

        // The bucket's web address: its files under the same paths.
        QVERIFY(http.Start());
        // The paths match the keys, so "w1/a.png" in the bucket is "/w1/a.png" here, with the same
        // bytes.
        for (const auto& file : WorldFiles())
            http.Serve("/" + file.first, file.second);
        // Being the default storage, it is what relative references such as "a.png" resolve
        // against. hoverPreview takes this role away for its last part and then gives it back.
        QVERIFY(Fw()->Asset()->DeserializeAssetStorageFromString("src=" + http.Url("/w1/") + ";name=panel-test;default=true"));
    }

    void init()
    {
        // A storage without panel or listing; tests that call MakeStorage() replace it.
        storage.reset(new OrvaniteStorage(nullptr));
        storage->SetNotifications(notifications.get());
        // The notifications are shared, so dimming left by an earlier test, for instance one that
        // failed halfway, must go before the dialog tests check for it.
        notifications->ClearForeground();
    }

    void cleanup()
    {
        // Runs after failed tests too, so it must cope with a missing storage or panel. Resetting
        // an empty pointer and deleting null both do nothing.
        DropStorage();
        // Removes message boxes such as the "Cannot change folder" one.
        // folderClickWhileBusyShowsTheSplash searches the top-level windows for a visible box and
        // could otherwise find an old one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->deleteLater();
        // A second flush is needed, as these boxes were marked for deletion after the one in
        // DropStorage().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanupTestCase() { notifications.reset(); }

    void picturesExist()
    {
        // Loads each picture rather than just looking for its path, so a file that cannot be
        // decoded fails as well. The name is the failure message and tells which picture is at
        // fault.
        for (const char* name : {"icon-update.png", "icon-check.png", "icon-cross.png", "icon-menu-34x34.png",
                                 "icon-refresh.png", "icon-x-24x24.png", "icon-minus-32x32.png",
                                 "icon-download-64x64.png", "icon-visual-editor-32x32.png", "icon-text-editor-32x32.png",
                                 "icon-box.png", "icon-copy-32x32.png", "icon-clone-32x32.png", "icon-create-32x32.png",
                                 "icon-pin-open.png", "icon-pin-closed.png", "logo-orvanite.png"})
            QVERIFY2(!QImage(QString(":/images/") + name).isNull(), name);
    }

    // Settings

    void firstRunWritesTheSettingsAndTheMenuRemembersThePreview()
    {
        // An empty temporary folder stands for a first run. The previous folder is kept and
        // restored at the end, because the other tests share this configuration.
        QTemporaryDir folder;
        ConfigAPI* config = Fw()->Config();
        const QString previous = config->ConfigFolder();
        config->SetConfigFolder(folder.path());
        QVERIFY(!config->HasKey(TravikStorageWidget::PinnedSetting));

        MakeStorage(false);
        // Nothing has been clicked yet, so building the panel is what wrote these defaults: not
        // pinned, preview on.
        QCOMPARE(config->Get("travik-storage", "storage", "pinned").toString(), QString("false"));
        QCOMPARE(config->Get("travik-storage", "storage", "preview-on-hover").toString(), QString("true"));
        QVERIFY(!panel->IsPinned());
        // The trailing space belongs to the expected text, here and in the other tooltip below.
        QCOMPARE(panel->ui.pinStorage->toolTip(), QString("Check to disable automatic hiding "));
        QVERIFY(List()->PreviewFileOnMouse());

        panel->ui.pinStorage->click();
        QVERIFY(panel->IsPinned());
        QCOMPARE(panel->ui.pinStorage->toolTip(), QString("Uncheck to enable automatic hiding "));
        // Read back through the setting's own constant right after the click: pinning is saved at
        // once, not when the panel closes.
        QCOMPARE(config->Read(TravikStorageWidget::PinnedSetting).toBool(), true);

        // The menu opens queued after the button's click.
        panel->ui.buttonMenu->click();
        // Shows that the click itself opens nothing. QTRY_VERIFY then runs the event loop until
        // the queued opening has happened.
        QVERIFY(!panel->PanelMenu());
        QTRY_VERIFY(panel->PanelMenu());
        QCOMPARE(Texts(panel->PanelMenu()),
                 QStringList({"Preview on Hover", "-", "Refresh", "Close Storage", "Logout Storage"}));
        QAction* preview = panel->PanelMenu()->actions().first();
        QVERIFY(preview->isCheckable() && preview->isChecked());
        QSignalSpy refresh(panel.data(), &TravikStorageWidget::RefreshRequest);
        // Index 2 is "Refresh", because the separator at index 1 counts as an action.
        panel->PanelMenu()->actions().at(2)->trigger();
        // The request is queued as well: there is none right after the trigger and exactly one
        // once the event loop has run.
        QCOMPARE(refresh.count(), 0);
        QTRY_COMPARE(refresh.count(), 1);
        // Unchecking the entry changes the list at once and is also saved, which the second
        // storage below shows.
        preview->setChecked(false);
        QVERIFY(!List()->PreviewFileOnMouse());

        // A second storage on the same user data folder.
        DropStorage();
        // The panel is new but the folder is the same, so the values seen now come from the saved
        // settings: pinned, and preview off.
        MakeStorage(false);
        QVERIFY(panel->IsPinned());
        QVERIFY(!List()->PreviewFileOnMouse());
        panel->ui.buttonMenu->click();
        QTRY_VERIFY(panel->PanelMenu());
        QVERIFY(!panel->PanelMenu()->actions().first()->isChecked());
        // The panel goes before the configuration folder is switched back and before the temporary
        // folder is removed at the end of the scope.
        DropStorage();
        config->SetConfigFolder(previous);
    }

    // Folder view

    void showFolderLabelsAndRows()
    {
        MakeStorage(true);
        // At the root the label is a title instead of a path. Below it the base folder is cut off,
        // so "w1/models/trees/" shows as "/models/trees/".
        QCOMPARE(panel->ui.labelPath->text(), QString("Orvanite Storage"));
        // Folders first, then files, in listing order; no ".." at the root.
        QCOMPARE(RowTexts(List(), false), QStringList({"backup", "models", "Texture.png", "a.mesh", "a.png",
                                                       "fake.png", "foo.material", "model.obj", "readme",
                                                       "scene.txml"}));
        ShowKey("w1/models/trees/");
        QCOMPARE(panel->ui.labelPath->text(), QString("/models/trees/"));
        QCOMPARE(RowTexts(List(), false), QStringList({"..", "c.mesh"}));
        // The ".." row remembers the folder above the one shown; for "trees" that is "w1/models/".
        QCOMPARE(storage->state.parentFolderItem->parentFolder, storage->GetFolder(QString("w1/models/")));
        QVERIFY(!panel->InProtectedFolder());
        ShowKey("w1/backup/");
        QVERIFY(panel->InProtectedFolder());

        // ".." at the first level below the root, by double click.
        ShowKey("w1/models/");
        QCOMPARE(panel->ui.labelPath->text(), QString("/models/"));
        // Row 0 is the ".." entry. The signal is emitted by hand and travels through the panel's
        // FolderClicked to the storage.
        emit List()->itemDoubleClicked(List()->item(0));
        QCOMPARE(storage->state.currentFolder, storage->state.rootFolder);
        QCOMPARE(panel->ui.labelPath->text(), QString("Orvanite Storage"));
        // A folder name holding markup stays plain text.
        QCOMPARE(panel->ui.labelPath->textFormat(), Qt::PlainText);

        // Without a root the label is the folder's key.
        OrvaniteStorage bare(nullptr);
        // A second storage and panel on the stack, without a root folder. They are destroyed in
        // reverse order: first the row, then the panel, then the storage.
        TravikStorageWidget barePanel(nullptr, &bare, QString());
        bare.storageWidget = &barePanel;
        OrvaniteStorageItemWidget loose(&bare, QS3Object("x/<b>y</b>/"));
        bare.ShowFolder(&loose);
        QCOMPARE(barePanel.ui.labelPath->text(), QString("x/<b>y</b>/"));
        // A null folder is ignored, and the folder shown before stays current.
        bare.ShowFolder(nullptr);
        QCOMPARE(bare.state.currentFolder, &loose);
        // Takes the stack-made row out of the view, and the next line unhooks the panel. Both are
        // destroyed before the storage, which must not find or delete them at its own end.
        bare.ClearFolderView();
        bare.storageWidget = nullptr;
    }

    // Only the folder named "backup" is protected: "backups-old" has the
    // menu of any folder.
    void backupsOldIsNoBackupFolder()
    {
        MakeStorage(true);
        // The object is put into the tree directly, not into the bucket, so the other tests'
        // listings do not change.
        QS3ObjectList old{QS3Object("w1/backups-old/x.png", 3)};
        storage->UpdateFolderObjects("w1/backups-old/", old);
        ShowKey("w1/backups-old/");
        QCOMPARE(storage->state.currentFolder, storage->GetFolder(QString("w1/backups-old/")));
        QVERIFY(!panel->InProtectedFolder());
        // The menu of an empty place tells the folders apart: a normal folder offers "New", while
        // contextMenu expects no menu at all in "w1/backup/".
        QVERIFY(RightPress(ScenePoint(nullptr)));
        QCOMPARE(Texts(List()->ContextMenu()), QStringList{"New"});
        List()->ContextMenu()->close();
        ShowKey("w1/backup/");
        QVERIFY(panel->InProtectedFolder());
    }

    // A folder at the size of a capped listing: its rows share one picture
    // per icon (not one decoded copy per row), are of one height (the view
    // measures one row, a long name is shortened), and a row acted on is
    // heard by the storage even when the folder is too large to wire every
    // row at once.
    void largeFolderRows()
    {
        MakeStorage(false);
        QS3ObjectList objects;
        // The size is taken from the storage's own limit, so the folder stays 1000 files above it
        // if the limit changes. Five padded digits give names such as "file00012.png".
        for (int i = 0; i < OrvaniteStorage::WireRowsAtOnce + 1000; ++i)
            objects << QS3Object(QString("w1/big/file%1.png").arg(i, 5, 10, QChar('0')), 10);
        objects << QS3Object("w1/big/" + QString(300, 'n') + ".png", 10) << QS3Object("w1/big/a.mesh", 10);
        storage->CreateRoot(objects);
        storage->UpdateFolderObjects("w1/", objects);
        ShowKey("w1/big/");
        // The extra 3 are the ".." row, the file with the 300-letter name and a.mesh.
        QCOMPARE(List()->count(), OrvaniteStorage::WireRowsAtOnce + 1000 + 3);
        // Row 0 is "..", so row 1 is the first numbered file. The last two rows are the long name
        // and a.mesh, because rows keep the order in which the objects were given.
        QListWidgetItem* first = List()->item(1);
        QListWidgetItem* last = List()->item(List()->count() - 2);
        QListWidgetItem* mesh = List()->item(List()->count() - 1);
        // Equal cache keys mean that the two icons share one copy of the picture data;
        // equal-looking copies would have different keys.
        QCOMPARE(first->icon().cacheKey(), last->icon().cacheKey());
        QVERIFY(first->icon().cacheKey() != mesh->icon().cacheKey());
        QCOMPARE(List()->visualItemRect(last).height(), List()->visualItemRect(first).height());

        storage->s3Client = new QS3Client(StorageTest::FailingConfig());
        auto* row = dynamic_cast<OrvaniteStorageItemWidget*>(mesh);
        QVERIFY(row);
        // Calls the slot by name, as an entry of the row's menu would reach it. In the same thread
        // the call is direct, so the storage's dialog, if the row is wired, exists on the next
        // line.
        QVERIFY(QMetaObject::invokeMethod(row, "OnDelete"));
        QVERIFY(storage->CurrentState().infoDialog);
        QCOMPARE(storage->CurrentState().infoDialog->ui.labelTitle->text(), QString("Delete confirmation for 1 file "));
        storage->DestroyInfoDialog();
    }

    void showFolderFiltersAndSelects()
    {
        MakeStorage(true);
        // The term is matched without regard to case: "tex" finds "Texture.png".
        panel->ApplySearchTerm("tex");
        QCOMPARE(RowTexts(List(), true), QStringList({"Texture.png"}));
        // Pending selections are full keys, not row texts. Showing the folder uses them up: the
        // row is selected and the list is empty afterwards.
        storage->state.pendingSelection = QStringList{"w1/a.mesh"};
        ShowKey("w1/");
        // The selected key shows although the term would hide it.
        QCOMPARE(RowTexts(List(), true), QStringList({"Texture.png", "a.mesh"}));
        QCOMPARE(List()->selectedItems().size(), 1);
        QCOMPARE(List()->selectedItems().first()->text(), QString("a.mesh"));
        QVERIFY(storage->state.pendingSelection.isEmpty());
        // ".." is never filtered.
        panel->ApplySearchTerm("zzz");
        // The term stays in force when the folder changes, so "trees" and "b.mesh" are hidden here
        // as well.
        ShowKey("w1/models/");
        QCOMPARE(RowTexts(List(), true), QStringList({".."}));
        panel->ApplySearchTerm("");
        QCOMPARE(RowTexts(List(), true), QStringList({"..", "trees", "b.mesh"}));

        // A double click on a folder empties the search field first.
        ShowKey("w1/");
        panel->ApplySearchTerm("mod");
        QSignalSpy folderClicked(panel.data(), &TravikStorageWidget::FolderClicked);
        QSignalSpy fileClicked(panel.data(), &TravikStorageWidget::FileClicked);
        // The value "unset" tells an empty term apart from a handler that did not run.
        QString termSeen = "unset";
        connect(panel.data(), &TravikStorageWidget::FolderClicked, this, [&]() { termSeen = panel->SearchTerm(); });
        // A single click is reported as FileClicked even on a folder row, and does not change the
        // folder; it takes the double click to do that.
        emit List()->itemClicked(Row("models"));
        QCOMPARE(fileClicked.count(), 1);
        QCOMPARE(folderClicked.count(), 0);
        emit List()->itemDoubleClicked(Row("models"));
        QCOMPARE(folderClicked.count(), 1);
        QCOMPARE(termSeen, QString());
        QCOMPARE(panel->ui.labelPath->text(), QString("/models/"));
    }

    void folderClickWhileBusyShowsTheSplash()
    {
        MakeStorage(true);
        // Set by hand to stand for a running operation, so no real transfer has to be timed.
        storage->state.operationRunning = true;
        emit List()->itemDoubleClicked(Row("models"));
        QCOMPARE(storage->state.currentFolder, storage->state.rootFolder);
        // The test has no pointer to the message box, so it looks through the top-level windows.
        // Only a visible one counts, since a closed box may still await deletion.
        QMessageBox* splash = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w))
                if (box->isVisible())
                    splash = box;
        QVERIFY(splash);
        QCOMPARE(splash->text(), QString("<b>Cannot change folder</b><br>Wait for current operation to finish"));
        QCOMPARE(splash->textFormat(), Qt::RichText);
        storage->state.operationRunning = false;
    }

    void searchField_data()
    {
        // "left" is the text expected in the field after Escape, and the later checks are derived
        // from whether it is empty.
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("left");
        QTest::newRow("escape clears") << int(Qt::NoModifier) << "";
        QTest::newRow("shift+escape keeps") << int(Qt::ShiftModifier) << "tex";
    }
    void searchField()
    {
        QFETCH(int, modifiers);
        QFETCH(QString, left);
        MakeStorage(true);
        TravikStorageSearchWidget* search = panel->Search();
        QLineEdit* line = search->LineEdit();
        QCOMPARE(line->placeholderText(), QString("Filter..."));
        QSignalSpy edited(search, &TravikStorageSearchWidget::SearchLineEdited);
        QTest::keyClicks(line, "tex");
        // One edit is reported for each typed letter.
        QCOMPARE(edited.count(), 3);
        QCOMPARE(RowTexts(List(), true), QStringList({"Texture.png"}));
        // Text set by code is no edit.
        line->setText("mesh");
        QCOMPARE(edited.count(), 3);
        // Puts the term back without an edit, so the count is still 3 when Escape is pressed.
        line->setText("tex");
        QTest::keyClick(line, Qt::Key_Escape, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(line->text(), left);
        // Clearing with Escape counts as an edit by the user: 3 + 1 = 4. With Shift the key
        // changes nothing and the count stays at 3.
        QCOMPARE(edited.count(), left.isEmpty() ? 4 : 3);
        // An empty term shows all 10 rows of the root, 2 folders and 8 files; "tex" leaves one.
        QCOMPARE(RowTexts(List(), true).size(), left.isEmpty() ? 10 : 1);
    }

    // Progress row

    void progressRow_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<ProgressCalls>("calls");
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        // Whether the timer runs that hides the finished row after the hold time.
        QTest::addColumn<bool>("holding");

        QTest::newRow("done") << QString() << ProgressCalls{{5, 5}} << true << 100 << "Done" << true;
        // Falling back below the total stops the hold and sets the bar to 3 of 5, or 60, but the
        // label keeps "Done" until something replaces it.
        QTest::newRow("more during the hold") << QString() << ProgressCalls{{5, 5}, {3, 5}} << true << 60 << "Done"
                                              << false;
        // 1 of 3 is 33.3 percent and shows as 33.
        QTest::newRow("message") << "Uploading" << ProgressCalls{{1, 3}} << true << 33 << "Uploading" << false;
        // 7 of 5 would be 140 percent; the value is capped at 100 and treated as done.
        QTest::newRow("over the total") << QString() << ProgressCalls{{7, 5}} << true << 100 << "Done" << true;
        // A total of zero gives no percentage, so the bar stays hidden and no hold starts. A
        // negative amount, in the next row, is treated the same way.
        QTest::newRow("no total") << QString() << ProgressCalls{{0, 0}} << false << 0 << "" << false;
        QTest::newRow("negative") << QString() << ProgressCalls{{-1, 10}} << false << 0 << "" << false;
    }
    void progressRow()
    {
        QFETCH(QString, message);
        QFETCH(ProgressCalls, calls);
        QFETCH(bool, barShown);
        MakeStorage(false);
        if (!message.isEmpty())
            panel->SetProgressMessage(message);
        for (const auto& c : calls)
            panel->SetProgress(c.first, c.second);
        // isHidden() tells whether the widget itself was hidden, independent of whether its
        // parents are on screen; isVisible() would depend on them.
        QCOMPARE(!panel->ui.progress->isHidden(), barShown);
        // QTEST compares with the column of that name, which is why value, label and holding are
        // not fetched above.
        QTEST(panel->ui.progress->value(), "value");
        QTEST(panel->ui.labelProgressTitle->text(), "label");
        // The title is shown exactly when it has a text, whichever row of data is running.
        QCOMPARE(!panel->ui.labelProgressTitle->isHidden(), !panel->ui.labelProgressTitle->text().isEmpty());
        QTEST(panel->ProgressTimer()->isActive(), "holding");
        QCOMPARE(panel->ProgressHoldTime(), 3000);
    }

    void progressDoneHidesAfterTheHold()
    {
        MakeStorage(false);
        // Shortens the hold from its default of 3000 ms so that the test need not wait that long.
        panel->SetProgressHoldTime(30);
        panel->SetProgressMessage("Downloading");
        panel->SetProgress(5, 5);
        QVERIFY(!panel->ui.progress->isHidden());
        QTRY_VERIFY(panel->ui.progress->isHidden());
        // When the hold ends, the whole row is reset: bar and title are hidden, the text is empty
        // and the value is 0, ready for the next operation.
        QVERIFY(panel->ui.labelProgressTitle->isHidden());
        QCOMPARE(panel->ui.labelProgressTitle->text(), QString());
        QCOMPARE(panel->ui.progress->value(), 0);
        // Progress below the total stops the hold.
        panel->SetProgress(5, 5);
        panel->SetProgress(1, 5);
        // 100 ms is well past the 30 ms hold. Had the second call left the timer running, the bar
        // would be hidden by now.
        QTest::qWait(100);
        QVERIFY(!panel->ui.progress->isHidden());
    }

    // Context menus and keys

    void contextMenu_data()
    {
        // "selected" is the selection before the press. An empty "pressed" means the empty place
        // below the rows, and empty "entries" mean that no menu may open.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("entries");

        const QStringList none;
        // The two separators in a row enclose a group that is empty for this file. For a mesh it
        // holds "Create Mesh Entity", for a backup scene "Restore World to this Backup".
        QTest::newRow("file with both editors")
            << "w1/" << none << "foo.material" << true
            << QStringList{"Open in Material Editor...", "Open in Text Editor...", "-", "-", "Copy Asset Reference",
                           "Copy URL", "Create Copy...", "Download...", "-", "New", "-", "Delete", "100.000 B"};
        // Inside the backup folder the entries that would change it are absent: no "Create
        // Copy...", "New" or "Delete".
        QTest::newRow("backup scene file")
            << "w1/backup/" << none << "scene-1.txml" << true
            << QStringList{"Open in Text Editor...", "-", "Restore World to this Backup", "-", "Copy Asset Reference",
                           "Copy URL", "Download...", "-", "8.000 B"};
        // The press is handled although no menu opens, so it does not go on to whatever lies
        // behind the panel.
        QTest::newRow("protected folder") << "w1/" << none << "backup" << true << QStringList();
        QTest::newRow("obj file")
            << "w1/" << none << "model.obj" << true
            << QStringList{"Open in Text Editor...", "-", "-", "Copy Asset Reference", "Copy URL", "Create Copy...",
                           "Download...", "-", "New", "-", "Delete", "7.000 B"};
        // A mesh has no editor entry, so its menu starts with the separator that would follow one.
        QTest::newRow("mesh file")
            << "w1/" << none << "a.mesh" << true
            << QStringList{"-", "Create Mesh Entity", "-", "Copy Asset Reference", "Copy URL", "Create Copy...",
                           "Download...", "-", "New", "-", "Delete", "4.000 B"};
        QTest::newRow("folder") << "w1/" << none << "models" << true << QStringList{"Download as zip...", "Delete"};
        // One folder in the selection removes the plain "Download Selected..." entry and leaves
        // the zip download. The next row, with two files, has both.
        QTest::newRow("multi-selection with a folder") << "w1/" << QStringList{"models", "a.mesh"} << "a.mesh" << true
                                                       << QStringList{"Download Selected as zip...", "Delete Selected"};
        QTest::newRow("two files")
            << "w1/" << QStringList{"readme", "a.mesh"} << "readme" << true
            << QStringList{"Download Selected...", "Download Selected as zip...", "Delete Selected"};
        // Pressing a row outside the selection drops the old selection, and the menu is the single
        // file's.
        QTest::newRow("unselected item among selected")
            << "w1/" << QStringList{"readme", "a.mesh"} << "scene.txml" << true
            << QStringList{"Open in Text Editor...", "-", "-", "Copy Asset Reference", "Copy URL", "Create Copy...",
                           "Download...", "-", "New", "-", "Delete", "8.000 B"};
        QTest::newRow("empty place") << "w1/" << none << QString() << true << QStringList{"New"};
        QTest::newRow("empty place in the backup folder") << "w1/backup/" << none << QString() << true
                                                          << QStringList();
        // The parent entry has no menu, and unlike the protected folder it leaves the press
        // unhandled.
        QTest::newRow("parent entry") << "w1/models/" << none << ".." << false << QStringList();
    }
    void contextMenu()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, selected);
        QFETCH(QString, pressed);
        QFETCH(QStringList, entries);
        MakeStorage(true);
        ShowKey(folder);
        Select(selected);
        QListWidgetItem* row = pressed.isEmpty() ? nullptr : Row(pressed);
        // Stops when a row name in the data does not exist. Otherwise the null row would quietly
        // turn the case into a press on the empty place.
        QVERIFY(pressed.isEmpty() || row);
        QTEST(RightPress(ScenePoint(row)), "handled");
        QMenu* menu = List()->ContextMenu();
        QCOMPARE(Texts(menu), entries);
        // The menu pointer may be null, so it is tested before its visibility.
        QCOMPARE(menu && menu->isVisible(), !entries.isEmpty());
        if (row && selected.size() > 0 && !selected.contains(pressed))
            QCOMPARE(List()->selectedItems(), QList<QListWidgetItem*>{row});
        if (menu)
            menu->close();
    }

    void contextMenuActionsReachTheirReceivers()
    {
        MakeStorage(true);
        // The handlers below hold this list by reference and stay connected until cleanup()
        // deletes the panel, so their signals must not be emitted once the test body has ended.
        QStringList requests;
        connect(panel.data(), &TravikStorageWidget::CreateNewFileRequest, this,
                [&](const QString& suffix) { requests << "new " + suffix; });
        connect(panel.data(), &TravikStorageWidget::CreateFolderRequest, this, [&]() { requests << "folder"; });
        connect(panel.data(), &TravikStorageWidget::UploadFilesRequest, this, [&]() { requests << "upload"; });
        connect(panel.data(), &TravikStorageWidget::DownloadRequest, this,
                [&](OrvaniteStorageItemWidgetList items, bool zip) {
                    QStringList names;
                    for (auto* i : items)
                        names << i->name;
                    requests << QString(zip ? "zip " : "download ") + names.join(",");
                });
        connect(panel.data(), &TravikStorageWidget::DeleteRequest, this, [&](OrvaniteStorageItemWidgetList items) {
            requests << QString("delete %1").arg(items.size());
        });

        QVERIFY(RightPress(ScenePoint(nullptr)));
        // In an empty place "New" is the first and only entry, and its submenu holds the kinds of
        // file that can be made.
        QMenu* sub = List()->ContextMenu()->actions().first()->menu();
        QCOMPARE(Texts(sub), QStringList({"Folder", "Upload files...", "-", "Ogre Material (.material)",
                                          "Ogre Particle (.particle)", "-", "Orvanite Script (.js)",
                                          "WebTravik Script (.webtravikjs)", "-", "JSON file (.json)",
                                          "Text file (.txt)"}));
        // Triggering opens no dialog, as MakeStorage() connects none of these requests to the
        // storage. The expected list has one request for each entry, in menu order.
        for (QAction* a : sub->actions())
            if (!a->isSeparator())
                a->trigger();
        QCOMPARE(requests, QStringList({"folder", "upload", "new .material", "new .particle", "new .js",
                                        "new .webtravikjs", "new .json", "new .txt"}));

        // Zip of a protected folder and a file: the file alone; protected
        // folders alone: nothing.
        requests.clear();
        Select({"backup", "a.mesh", "models"});
        // a.mesh belongs to the selection, so the press keeps all three rows selected. With
        // folders among them, entry 0 is the zip download.
        QVERIFY(RightPress(ScenePoint(Row("a.mesh"))));
        List()->ContextMenu()->actions().at(0)->trigger();
        Select({"backup"});
        // Emitted directly with nothing but the protected folder selected; no request may follow,
        // and the final list has none.
        emit List()->DownloadAsZipRequest();
        Select({"readme", "models"});
        // A plain download takes files only: of "readme" and "models" just "readme" is requested.
        emit List()->DownloadRequest();
        // This is still the menu opened above, whose entry 1 is "Delete Selected". It acts on the
        // selection at the time of the trigger, 2 items, not on the 3 selected when it opened.
        List()->ContextMenu()->actions().at(1)->trigger();
        // The folder "models" was replaced by the files below it at any depth, b.mesh and c.mesh,
        // while the file in "backup" is missing.
        QCOMPARE(requests, QStringList({"zip a.mesh,b.mesh,c.mesh", "download readme", "delete 2"}));
    }

    void keys_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // The request expected from the key, or empty when the key must do nothing: Delete without
        // a selection, Ctrl+Shift+C, or Ctrl+C on two rows.
        QTest::addColumn<QString>("request");

        QTest::newRow("delete, nothing selected") << QStringList() << int(Qt::Key_Delete) << 0 << "";
        QTest::newRow("delete two") << QStringList{"readme", "models"} << int(Qt::Key_Delete) << 0 << "delete 2";
        QTest::newRow("ctrl+c one") << QStringList{"readme"} << int(Qt::Key_C) << int(Qt::ControlModifier)
                                    << "reference readme";
        QTest::newRow("ctrl+x one") << QStringList{"readme"} << int(Qt::Key_X) << int(Qt::ControlModifier)
                                    << "url readme";
        QTest::newRow("ctrl+shift+c") << QStringList{"readme"} << int(Qt::Key_C)
                                      << int(Qt::ControlModifier | Qt::ShiftModifier) << "";
        QTest::newRow("ctrl+c two") << QStringList{"readme", "a.mesh"} << int(Qt::Key_C) << int(Qt::ControlModifier)
                                    << "";
    }
    void keys()
    {
        QFETCH(QStringList, selected);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        MakeStorage(true);
        Select(selected);
        QStringList requests;
        connect(panel.data(), &TravikStorageWidget::DeleteRequest, this, [&](OrvaniteStorageItemWidgetList items) {
            requests << QString("delete %1").arg(items.size());
        });
        // Copy requests are signals of the rows, not of the panel, so each node of the root has to
        // be connected.
        for (OrvaniteStorageItemWidget* node : storage->state.rootFolder->FoldersAndFiles())
        {
            connect(node, &OrvaniteStorageItemWidget::CopyAssetReferenceRequest, this,
                    [&](OrvaniteStorageItemWidget* i) { requests << "reference " + i->name; });
            connect(node, &OrvaniteStorageItemWidget::CopyUrlRequest, this,
                    [&](OrvaniteStorageItemWidget* i) { requests << "url " + i->name; });
        }
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        // A new event starts out accepted. Clearing the flag first makes the check at the end show
        // that the list accepted it.
        press.setAccepted(false);
        // Delivered straight to the list and handled before the call returns, so keyboard focus
        // plays no part.
        QApplication::sendEvent(List(), &press);
        QFETCH(QString, request);
        QCOMPARE(requests.join(";"), request);
        // The list's own keys are consumed even when they do nothing.
        if (key == Qt::Key_Delete || !request.isEmpty())
            QVERIFY(press.isAccepted());
    }

    void rightPressesElsewhereAreNotHandled()
    {
        MakeStorage(true);
        // Left of the panel, over the bare 3D view.
        QVERIFY(!RightPress(QPoint(100, 300)));
        // An unhandled press must leave no menu behind either.
        QVERIFY(!List()->ContextMenu());
        // The left button over a row.
        QVERIFY(!RightPress(ScenePoint(Row("readme")), MouseEvent::LeftButton));
        // A window above the panel at that point.
        QGraphicsRectItem* above = Fw()->Ui()->GraphicsScene()->addRect(QRectF(ScenePoint(Row("readme")), QSizeF(50, 50)));
        above->setBrush(Qt::red);
        // A higher Z value puts the rectangle in front of the panel, so the panel is covered at
        // that point although the row is still there.
        above->setZValue(panel->zValue() + 1);
        // The rectangle's top left corner is the row's centre, so 5 pixels further lies inside the
        // rectangle and still over the row, as the check after its removal shows.
        const QPoint covered = ScenePoint(Row("readme")) + QPoint(5, 5);
        QVERIFY(!RightPress(covered));
        QVERIFY(!List()->ContextMenu());
        QVERIFY(!panel->StorageListItemAt(covered));
        // Deleting the item takes it out of the scene, and the same point reaches the row again.
        // That shows the cover was the reason for the refusal.
        delete above;
        QCOMPARE(panel->StorageListItemAt(covered), Row("readme"));
        QVERIFY(RightPress(covered));
        List()->ContextMenu()->close();
        // A hidden panel handles nothing.
        panel->Hide(TravikAnimations::NoAnimation);
        QVERIFY(!RightPress(covered));
    }

    // Hover preview

    void previewImage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // The size of the loaded preview; QSize() stands for no picture.
        QTest::addColumn<QSize>("size");

        // Pictures are fitted into 256 x 256 with their proportions kept: 1024 to 256 is a
        // quarter, and 512 becomes 128.
        QTest::newRow("wide") << "wide.png" << Png(1024, 512) << QSize(256, 128);
        // The height sets the scale here: 100 * 256 / 600 = 42.7, rounded to 43.
        QTest::newRow("tall") << "tall.png" << Png(100, 600) << QSize(43, 256);
        // A picture that already fits keeps its size; it is not enlarged.
        QTest::newRow("small") << "small.png" << Png(32, 16) << QSize(32, 16);
        // 8192 is the longest side still accepted, and the scale of 1/32 leaves a height of 2. One
        // pixel more is refused, for the width and for the height.
        QTest::newRow("at the limit") << "limit.png" << Png(8192, 64) << QSize(256, 2);
        QTest::newRow("wider than the limit") << "huge.png" << Png(8193, 64) << QSize();
        // 4,200 x 4,200 pixels, more than the pictures a client decodes.
        QTest::newRow("too many pixels") << "many.png" << Png(4200, 4200) << QSize();
        QTest::newRow("taller than the limit") << "huge.png" << Png(64, 8193) << QSize();
        QTest::newRow("text named png") << "fake.png" << QByteArray("not a picture") << QSize();
        // The data is a valid picture, so it is the file's suffix that makes the loader refuse it.
        QTest::newRow("picture named txt") << "picture.txt" << Png(32, 16) << QSize();
        QTest::newRow("no file") << "" << QByteArray() << QSize();
    }
    void previewImage()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QString path;
        if (!name.isEmpty())
        {
            path = dir.filePath(name);
            // The file object ends with this block, which closes the file and writes its data out
            // before the loader opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const QImage image = TravikStorageListWidget::LoadPreviewImage(path);
        // A null image reports the size 0 x 0, while the data use the invalid QSize(), which is -1
        // x -1, so the null case is mapped by hand.
        QTEST(image.isNull() ? QSize() : image.size(), "size");
    }

    void hoverPreview()
    {
        MakeStorage(true);
        QVERIFY(List()->PreviewFileOnMouse());
        Hover(Row("a.png"));
        AssetTransferPtr transfer = List()->PendingPreviewTransfer();
        // The preview starts its transfer as soon as the row is entered; the window follows when
        // the data has arrived.
        QVERIFY(transfer);
        QCOMPARE(transfer->property("wasLoaded").toBool(), false);
        // The file is fetched as plain bytes and not as a texture, so no texture asset is made for
        // a mere preview.
        QCOMPARE(transfer->AssetType(), QString("Binary"));
        QTRY_VERIFY(List()->PreviewWindow());
        QCOMPARE(List()->PreviewWindow()->size(), QSize(256, 128));
        QCOMPARE(List()->PreviewWindow()->pixmap()->size(), QSize(256, 128));
        QVERIFY(!List()->PendingPreviewTransfer());
        // The temporary asset has left the asset system.
        QVERIFY(!Fw()->Asset()->FindAsset(Resolved("a.png")));
        // A folder row closes it.
        Hover(Row("models"));
        QVERIFY(!List()->PreviewWindow());

        // A transfer that ends after the cursor moved on shows nothing and
        // still forgets its asset.
        Hover(Row("Texture.png"));
        // The test keeps its own pointer, because the list forgets the transfer as soon as the
        // cursor moves on.
        transfer = List()->PendingPreviewTransfer();
        QVERIFY(transfer);
        // No event loop runs between the two hovers, so the transfer cannot have ended before the
        // cursor leaves the row.
        Hover(Row("readme"));
        QVERIFY(!List()->PendingPreviewTransfer());
        QTRY_VERIFY(transfer->IsFinished());
        // Lets whatever is still queued after the end of the transfer run before the checks, so a
        // late window would be seen.
        QCoreApplication::processEvents();
        // The transfer was not aborted when the cursor moved on. It ended normally, and its result
        // was dropped.
        QVERIFY(!transfer->HasFailed());
        QVERIFY(!List()->PreviewWindow());
        QVERIFY(!Fw()->Asset()->FindAsset(Resolved("Texture.png")));

        // A text file named ".png" shows nothing.
        Hover(Row("fake.png"));
        transfer = List()->PendingPreviewTransfer();
        QVERIFY(transfer);
        QTRY_VERIFY(transfer->IsFinished());
        QCoreApplication::processEvents();
        QVERIFY(!List()->PreviewWindow());

        // Preview off: no transfer at all.
        const int requests = http.Requests();
        panel->ui.buttonMenu->click();
        QTRY_VERIFY(panel->PanelMenu());
        // The first action is "Preview on Hover"; unchecking it also writes the setting.
        panel->PanelMenu()->actions().first()->setChecked(false);
        Hover(Row("a.png"));
        QVERIFY(!List()->PendingPreviewTransfer());
        QVERIFY(Fw()->Asset()->PendingTransfers().empty());
        // Gives a stray request time to reach the server before the requests are counted again.
        QTest::qWait(50);
        QVERIFY(!List()->PreviewWindow());
        QCOMPARE(http.Requests(), requests);
        // The menu has saved "off" to the shared configuration. Both the list and the setting are
        // put back, since later tests build panels that read it and expect the preview to be on.
        List()->SetPreviewFileOnMouse(true);
        Fw()->Config()->Write(TravikStorageWidget::PreviewOnHoverSetting, true);

        // Without a default asset storage (a joined world) the host refuses
        // the relative reference: the preview asks for the file's own URL,
        // here the loopback server standing in for the bucket's host.
        AssetStoragePtr defaultStorage = Fw()->Asset()->DefaultAssetStorage();
        Fw()->Asset()->SetDefaultAssetStorage(AssetStoragePtr());
        const QString host = storage->state.hostUrl;
        // The last slash is cut off because the file's path adds its own: the result is
        // "/w1/a.png" after the host, not "//w1/a.png".
        storage->state.hostUrl = http.Url("/").chopped(1);
        Hover(Row("a.png"));
        transfer = List()->PendingPreviewTransfer();
        QVERIFY(transfer);
        QCOMPARE(transfer->SourceUrl(), http.Url("/w1/a.png"));
        QTRY_VERIFY(List()->PreviewWindow());
        QCOMPARE(List()->PreviewWindow()->size(), QSize(256, 128));
        // Closes the preview before the host address and the default storage are put back.
        Hover(Row("models"));
        storage->state.hostUrl = host;
        Fw()->Asset()->SetDefaultAssetStorage(defaultStorage);
    }

    // The preview never stays over what opens on top of the panel: the
    // row's menu, the panel's menu, the download chooser, the dialog.
    void hoverPreviewClosesForMenusAndChoosers()
    {
        MakeStorage(true);
        storage->s3Client = new QS3Client(localConfig(env_, bucket_));
        QVERIFY(List()->PreviewFileOnMouse());
        // Hovers a.png and waits up to 30 seconds for its window. It can be used again and again,
        // because each step below closes the preview and the next hover fetches the file anew.
        auto preview = [this]() {
            Hover(Row("a.png"));
            return QTest::qWaitFor([this]() { return List()->PreviewWindow() != nullptr; }, 30000);
        };

        QVERIFY(preview());
        QVERIFY(RightPress(ScenePoint(Row("a.png"))));
        QVERIFY(List()->ContextMenu() && List()->ContextMenu()->isVisible());
        QVERIFY(!List()->PreviewWindow());
        List()->ContextMenu()->close();

        QVERIFY(preview());
        panel->ui.buttonMenu->click();
        QTRY_VERIFY(panel->PanelMenu());
        QVERIFY(!List()->PreviewWindow());
        panel->PanelMenu()->close();

        QVERIFY(preview());
        // Calls the storage's slot directly, as MakeStorage() does not connect the panel's
        // download request.
        storage->OnDownloadRequest(Row("a.png"));
        QPointer<TravikStorageFileDialog> chooser;
        // The chooser is a top-level window to which the test has no pointer, so it is searched
        // for by type.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<TravikStorageFileDialog*>(w))
                chooser = c;
        QVERIFY(chooser && chooser->isVisible());
        QVERIFY(!List()->PreviewWindow());
        // cleanup() removes message boxes but no choosers, so this one is deleted here, before the
        // next preview.
        delete chooser.data();

        QVERIFY(preview());
        // Creating the dialog is enough to close the preview; it is not opened here.
        QVERIFY(storage->CreateInfoDialog("Delete confirmation for 1 file", nullptr));
        QVERIFY(!List()->PreviewWindow());
        storage->DestroyInfoDialog();
    }

    // Drag tooltip

    void tooltip_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("shown");

        // The part between the bold action and the details, shared by the expected texts below.
        const QString span = "</b> <span style=\"color: rgb(240,240,240);\">";
        // Several files are summed up by suffix: two png and one jpg give "2x png 1x jpg" instead
        // of their names.
        QTest::newRow("count per suffix") << QString() << QStringList{"/x/a.png", "/x/b.png", "/x/c.jpg"}
                                          << "<b>Upload Files" + span + "2x png 1x jpg</span>";
        // ".TXML" in capitals is not taken for a scene, so the file is a plain upload. A single
        // file is shown by its name, and the title is in the singular.
        QTest::newRow("scene suffix is case-sensitive") << QString() << QStringList{"/x/world.TXML"}
                                                        << "<b>Upload File" + span + "world.TXML</span>";
        // One scene file decides the action: the title becomes "Import Scene", and the other files
        // are not mentioned.
        QTest::newRow("scene among files") << QString() << QStringList{"/x/a.png", "/x/w.txml"}
                                           << "<b>Import Scene" + span + "w.txml</span>";
        // The tooltip is rich text, so a file name is escaped: "<" becomes "&lt;" and "&" becomes
        // "&amp;". Without that the name's own tags would be applied.
        QTest::newRow("markup in a name") << QString() << QStringList{"/x/<b>a&b.png"}
                                          << "<b>Upload File" + span + "&lt;b&gt;a&amp;b.png</span>";
        // A message given by the caller keeps its markup and replaces the text made from the
        // files.
        QTest::newRow("message as given") << "<b>Move</b>" << QStringList{"/x/a.png"} << "<b>Move</b>";
        QTest::newRow("nothing") << QString() << QStringList() << QString();
    }
    void tooltip()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, files);
        QFETCH(QString, shown);
        MakeStorage(false);
        panel->ShowTooltip(message, files);
        // With neither message nor files no window is created, and there is nothing more to check.
        QCOMPARE(bool(panel->TooltipWindow()), !shown.isEmpty());
        if (shown.isEmpty())
            return;
        // The label is found by its object name "tip", so renaming it in the widget breaks this
        // test.
        QLabel* tip = panel->TooltipWindow()->findChild<QLabel*>("tip");
        QVERIFY(tip);
        QCOMPARE(tip->text(), shown);
        // Nothing to show leaves the tooltip as it is.
        panel->ShowTooltip(QString(), QStringList());
        QCOMPARE(tip->text(), shown);
        panel->HideTooltip();
        QVERIFY(!panel->TooltipWindow());
    }

    // Message dialog

    void dialogOpensOnceAndDimsTheView()
    {
        TravikStorageInfoDialog* dialog = storage->CreateInfoDialog("Delete 2 files?", nullptr);
        QVERIFY(dialog);
        // The storage keeps a pointer to its one dialog, and as long as that is set a second
        // request gets null.
        QCOMPARE(storage->CurrentState().infoDialog, dialog);
        // One dialog at a time.
        QVERIFY(!storage->CreateInfoDialog("Another", nullptr));
        dialog->EnableTextMode("<b>a.png</b>");
        QVERIFY(dialog->ui.lineEditInput->isHidden());
        QCOMPARE(dialog->ui.labelTitle->text(), QString("Delete 2 files?"));
        QCOMPARE(dialog->ui.labelText->textFormat(), Qt::RichText);
        dialog->Open();
        QVERIFY(dialog->isVisible());
        QVERIFY(notifications->IsForegroundDimmed());
        QCOMPARE(Fades(dialog), 1);
        // Opening an open dialog must change nothing; a second fade would run against the first
        // one.
        dialog->Open();
        QCOMPARE(Fades(dialog), 1);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    }

    // The dialog takes the size its title and text need (at least its
    // design size): nothing of a long folder name or a long list is cut.
    void dialogFitsItsText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The name ends in 20 letters without a break and is put into a pre element, which does
        // not wrap, so the dialog has to grow wider.
        const QString name = "a-folder-with-a-rather-long-name-for-the-dialog-" + QString(20, 'x');
        QTest::newRow("short") << "Delete 2 files?" << "<b>a.png</b>";
        QTest::newRow("one folder")
            << "Delete confirmation for 1 folder"
            << "<b>The following folder(s) and all of its subitems will be removed</b><span><pre>" + name +
                   "</pre></span>";
        QStringList lines;
        for (int i = 0; i < 10; ++i)
            lines << QString("file-%1.png").arg(i);
        // The repeated sentence wraps, so its height depends on the width, while the ten lines
        // below add a fixed height. Both must be counted.
        QTest::newRow("ten lines and a wrapped sentence")
            << "Delete confirmation for 10 files "
            << "<b>" + QString("This sentence is long enough to wrap at the dialog's width more than once, ").repeated(3) +
                   "</b><span><pre>" + lines.join("<br>") + "</pre></span>";
    }
    void dialogFitsItsText()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        TravikStorageInfoDialog* dialog = storage->CreateInfoDialog(title, nullptr);
        QVERIFY(dialog);
        dialog->EnableTextMode(text);
        dialog->Open();
        QVERIFY(dialog->isVisible());
        // 460 x 170 is the design size: the dialog may grow beyond it but not shrink below it.
        QVERIFY(dialog->width() >= 460 && dialog->height() >= 170);
        QLabel* label = dialog->ui.labelText;
        // The smallest width hint is that of the widest part that cannot be wrapped; a narrower
        // label would cut it off.
        QVERIFY2(label->width() >= label->minimumSizeHint().width(),
                 qPrintable(QString("%1 < %2").arg(label->width()).arg(label->minimumSizeHint().width())));
        // For wrapped text the height needed depends on the width, so it is asked for the width
        // the label really has.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QString("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        QLabel* titleLabel = dialog->ui.labelTitle;
        QVERIFY(titleLabel->width() >= titleLabel->sizeHint().width());
        // Every label lies inside the dialog.
        for (QLabel* l : {label, titleLabel})
            QVERIFY(dialog->rect().contains(QRect(l->mapTo(dialog, QPoint(0, 0)), l->size())));
        // Holds for the "short" row alone, whose text has 12 characters: what fits the design size
        // must not enlarge the dialog.
        if (text.size() < 20)
            QCOMPARE(dialog->size(), QSize(460, 170));
        storage->DestroyInfoDialog();
    }

    void dialogInputModeSelectsThePreset()
    {
        TravikStorageInfoDialog* dialog = storage->CreateInfoDialog("New file", nullptr);
        dialog->EnableInputMode("Name", "newfile");
        QVERIFY(dialog->ui.labelText->isHidden());
        dialog->Open();
        QVERIFY(dialog->ui.lineEditInput->isVisible());
        // The cast gives both sides of the comparison the same pointer type, which QCOMPARE
        // requires.
        QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(dialog->ui.lineEditInput));
        // The whole preset is selected, so typing replaces it: the result is "scene", not
        // "newfilescene".
        QCOMPARE(dialog->ui.lineEditInput->selectedText(), QString("newfile"));
        QTest::keyClicks(dialog->ui.lineEditInput, "scene");
        QCOMPARE(dialog->ui.lineEditInput->text(), QString("scene"));
    }

    void dialogCancelAfterErrorDestroysItOnce_data()
    {
        // The three ways in which the dialog can end after an error; "close" is the call that the
        // code waiting for the answer makes.
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("continuation closes") << "close";
    }
    void dialogCancelAfterErrorDestroysItOnce()
    {
        QFETCH(QString, how);
        // The QPointer shows when the dialog is really deleted, which happens later than the
        // storage's forgetting it.
        QPointer<TravikStorageInfoDialog> dialog = storage->CreateInfoDialog("Name", nullptr);
        dialog->EnableInputMode("Name", "newfile");
        QSignalSpy accept(dialog.data(), &TravikStorageInfoDialog::AcceptClicked);
        QSignalSpy rejected(dialog.data(), &TravikStorageInfoDialog::Rejected);
        // QDialog's own signal, separate from AcceptClicked: OK emits the latter and leaves the
        // dialog open.
        QSignalSpy accepted(dialog.data(), &QDialog::accepted);
        dialog->Open();
        QTest::mouseClick(dialog->ui.buttonOk, Qt::LeftButton);
        QCOMPARE(accept.count(), 1);
        // The dialog stays open after OK, so the receiver can check the name and show an error.
        // The test sets such an error text on the next line.
        QVERIFY(dialog->isVisible());
        dialog->ui.labelError->setText("A file with that name exists");

        if (how == "cancel")
            QTest::mouseClick(dialog->ui.buttonCancel, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(dialog.data(), Qt::Key_Escape);
        else
            dialog->Close();
        // Rejected comes exactly once in each of the three ways, even for Close(), which also
        // emits QDialog's accepted.
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(accepted.count(), how == "close" ? 1 : 0);
        // Forgotten at once, gone on the next turn of the event loop.
        QVERIFY(!storage->CurrentState().infoDialog);
        QVERIFY(!notifications->IsForegroundDimmed());
        // The dialog is still there at this point because its deletion is deferred, so a button's
        // click handler can return into a live object.
        QVERIFY(dialog);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        // The deletion itself must not emit Rejected a second time.
        QCOMPARE(rejected.count(), 1);
        // The place is free again, so a new dialog can be made right after the old one.
        QVERIFY(storage->CreateInfoDialog("Next", nullptr));
    }

    void dialogOfAResetStorageGoes()
    {
        QPointer<TravikStorageInfoDialog> shown = storage->CreateInfoDialog("Shown", nullptr);
        shown->Open();
        // Destroying the storage with its dialog open must remove the window and the dimming;
        // otherwise the scene would stay dimmed with nothing to click.
        storage.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shown);
        QVERIFY(!notifications->IsForegroundDimmed());

        // A dialog never opened (hidden) goes too.
        storage.reset(new OrvaniteStorage(nullptr));
        QPointer<TravikStorageInfoDialog> hidden = storage->CreateInfoDialog("Hidden", nullptr);
        // The one-minute delay is far longer than the test, so the dialog is still hidden and
        // waiting to open when its storage goes.
        hidden->OpenDelayed(60000);
        // The test ends without a storage, which cleanup() allows for.
        storage.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!hidden);
    }

    void dialogClosedBeforeItsDelayedOpeningStaysClosed()
    {
        // Closed (as a finished question closes it) before the delay is up:
        // the late opening shows nothing, and nothing dims the scene.
        TravikStorageInfoDialog* dialog = storage->CreateInfoDialog("Soon", nullptr);
        // The opening is only scheduled: its timer needs the event loop, so Close() on the next
        // line is sure to come first.
        dialog->OpenDelayed(1);
        dialog->Close();
        // A later timer fires after the dialog's own.
        bool later = false;
        // Started after the dialog's 1 ms timer and with 5 ms to run, so once the flag is set the
        // dialog's opening has had its turn.
        QTimer::singleShot(5, [&later]() { later = true; });
        QTRY_VERIFY(later);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!notifications->IsForegroundDimmed());
        storage->DestroyInfoDialog();
    }
};

int main(int argc, char** argv)
{
    // Fw() reads Framework::instance throughout the tests, so the class is run through this helper
    // and not through a plain QTEST_MAIN.
    return RunWithFramework<TestStoragePanel>(argc, argv);
}

#include "test_storage_panel.moc"
