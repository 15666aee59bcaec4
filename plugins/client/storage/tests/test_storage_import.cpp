// Importing a local scene into the world: the rows the scene upload makes
// from a scene file (assets, the textures its materials name, files outside
// the scene's folder, names alike), the import dialog's states, toggles,
// menu and reference rewriting, and the whole import against the local S3
// server (read back with boto3) into a host scene on the windowless render
// system.
#include "OrvaniteStorage.h"
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikStorageSceneImporter.h"
#include "TravikStorageWidget.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qs3Test;

namespace
{
// Makes the missing folders first and returns the absolute path, or an empty string when the file
// cannot be opened. An existing file is overwritten.
QString Write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(data);
    return QFileInfo(path).absoluteFilePath();
}

/// An entity of a scene file: a name (none when empty) and an EC_Mesh.
QByteArray MeshEntity(int id, const QString& name, const QString& mesh, const QString& materials)
{
    // The texts go into the XML as they are, without escaping, so a name or reference given here
    // must not hold quotes, ampersands or angle brackets.
    QString xml = QString(" <entity id=\"%1\" sync=\"1\">\n").arg(id);
    if (!name.isEmpty())
        xml += QString("  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"%1\" name=\"Name\" id=\"name\" "
                       "type=\"string\"/></component>\n")
                   .arg(name);
    // Both references are filled in by one arg call, which replaces the two places in a single
    // pass. With two chained calls a "%2" or similar inside the first text would be replaced as
    // well.
    xml += QString("  <component type=\"EC_Mesh\" sync=\"1\"><attribute value=\"%1\" name=\"Mesh ref\" id=\"meshRef\" "
                   "type=\"AssetReference\"/><attribute value=\"%2\" name=\"Mesh materials\" id=\"meshMaterial\" "
                   "type=\"AssetReferenceList\"/></component>\n </entity>\n")
               .arg(mesh, materials);
    return xml.toUtf8();
}

// Column 0 of both tables holds the row's check box. The result is null if the cell has another
// widget or none, and callers use it unchecked, so the row must exist.
QCheckBox* Box(QTableWidget* table, int row)
{
    return qobject_cast<QCheckBox*>(table->cellWidget(row, 0));
}
QString Text(QTableWidget* table, int row, int column)
{
    auto* label = qobject_cast<QLabel*>(table->cellWidget(row, column));
    return label ? label->text() : QString("<none>");
}

AssetDesc Asset(const QString& source, const QString& destination)
{
    AssetDesc a;
    a.source = source;
    a.destinationName = destination;
    return a;
}
// The path serves both as the row's file and as the source in its description. The row index is
// left for the dialog to set, since it sorts the rows itself.
TravikStorageImportAssetItem AssetRow(const QString& path, const QString& diskSource, const QString& destination,
                                      bool disk, bool storage)
{
    TravikStorageImportAssetItem item;
    item.filePath = path;
    item.diskSource = diskSource;
    item.existsDisk = disk;
    item.existsStorage = storage;
    item.desc = Asset(path, destination);
    return item;
}
TravikStorageImportEntityItem EntityRow(const QString& id, const QString& name, bool exists)
{
    TravikStorageImportEntityItem item;
    item.desc.id = id;
    item.desc.name = name;
    item.existsInScene = exists;
    return item;
}
}

class TestStorageImport : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    std::unique_ptr<TravikNotifications> notifications_;
    ScenePtr scene_;
    // Numbers the scenes so that each one made during the run gets its own name, Live1, Live2 and
    // so on, even if an earlier one was not removed.
    int scenes_ = 0;

    Framework* Fw() const { return Framework::instance; }

    /// A live scene: the main camera's, holding the named entities.
    void LiveScene(const QStringList& names)
    {
        scene_ = Fw()->Scene()->CreateScene(QString("Live%1").arg(++scenes_), true, true);
        // The camera entity has no EC_Name. Counts of named entities, as in importEndToEnd,
        // therefore see only the live names and the imported ones.
        EntityPtr camera = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        // The import finds its target through the main camera, so a scene without this call would
        // not be taken as the live one.
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        for (const QString& name : names)
            scene_->CreateEntity(0, {EC_Name::TypeNameStatic()})->SetName(name);
    }

    /// The fixture: a scene file in dir/w/ with entities named like live
    /// ones, one without a name and one whose mesh shares a name with
    /// another; two materials naming textures of every kind.
    static QString Fixture(const QTemporaryDir& dir, const QByteArray& extraEntities = QByteArray())
    {
        const QString w = dir.filePath("w");
        // Two files named box.mesh in different folders. Uploads drop the folders, so both would
        // land on the same key, and the second has to be marked.
        Write(w + "/box.mesh", "mesh one");
        Write(w + "/meshes/box.mesh", "mesh two");
        Write(w + "/t2.png", "t2");
        Write(w + "/sub/t3.png", "t3");
        Write(dir.filePath("outside.png"), "outside");
        Write(dir.filePath("abs.png"), "absolute");
        // The first texture is a web address, the second a built-in resource; neither may become a
        // row. The other four are files: beside the material, in a subfolder, one folder above,
        // and by absolute path.
        Write(w + "/mats.material",
              QString("material A\n{\n technique\n {\n  pass\n  {\n   texture_unit { texture http://web.invalid/t.png }\n"
                      "   texture_unit { texture \"Ogre Media:x.png\" }\n   texture_unit { texture t2.png }\n"
                      "   texture_unit { texture sub/t3.png }\n   texture_unit { texture ../outside.png }\n"
                      "   texture_unit { texture %1 }\n  }\n }\n}\n")
                  .arg(dir.filePath("abs.png"))
                  .toUtf8());
        // Names t2.png a second time. The description keeps a texture for each material, so this
        // file is expected in two rows.
        Write(w + "/other.material", "material B { technique { pass { texture_unit { texture t2.png } } } }\n");
        return Write(w + "/scene.txml", "<scene>\n" + MeshEntity(1, "Ground", "box.mesh", "mats.material") +
                                            MeshEntity(2, "TravikEnvironment", "", "") +
                                            MeshEntity(3, "", "meshes/box.mesh", "other.material;Ogre Media:DemoBox.material") +
                                            extraEntities + "</scene>\n");
    }

    static TravikStorageSceneImporter* Dialog() { return StorageTest::Visible<TravikStorageSceneImporter>(); }

    // Finds a row by its source as written, the nth one when several match. The pointer leads into
    // the dialog's own list and must not be used after the dialog is gone.
    static const TravikStorageImportAssetItem* RowOf(TravikStorageSceneImporter* d, const QString& diskSource,
                                                     int nth = 0)
    {
        // The count goes down only for rows that match, because the right side of the condition is
        // evaluated only then. With nth at 1 the first match is passed over and the second is
        // returned.
        for (const TravikStorageImportAssetItem& item : d->AssetItems())
            if (item.diskSource == diskSource && nth-- == 0)
                return &item;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        notifications_.reset(new TravikNotifications(Fw()));
    }

    void cleanup()
    {
        // Deletes open dialogs until none is visible, so a test that failed halfway does not leave
        // one for Dialog to find in the next.
        while (TravikStorageSceneImporter* d = Dialog())
            delete d;
        StorageTest::Splashes();
        // The camera is an entity of the scene removed just below, so the renderer has to let go
        // of it first.
        Fw()->Renderer()->SetMainCamera(nullptr);
        if (scene_)
            Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
    }

    // The rows of a scene file

    void rows_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("root") << "w1/" << "";
        QTest::newRow("models") << "w1/models/" << "models/";
    }
    void rows()
    {
        QFETCH(QString, folder);
        QFETCH(QString, prefix);
        QTemporaryDir dir;
        const QString scene = Fixture(dir);
        // The texture is placed under the same prefix as the upload folder, for example
        // w1/models/t2.png in the second case. That makes t2.png the one file already in storage.
        auto s = StorageTest::StorageAccess::HandTree({"w1/models/", "w1/" + prefix + "t2.png"}, notifications_.get(),
                                                      new QS3Client(StorageTest::FailingConfig()));
        // The scene upload takes the shown folder as its destination; the prefix expected below is
        // this folder's path without the leading w1/.
        s->state.currentFolder = s->GetFolder(folder);
        QVERIFY(s->state.currentFolder);
        LiveScene({"Ground", "TravikEnvironment"});
        ::LogCapture lines;
        // The two messages looked for below are debug lines, so the channel is on just around the
        // call; turning it off again keeps the other tests quiet.
        SetLogChannelEnabled(LogChannel::Debug, true);
        s->OnUploadSceneRequest(scene);
        SetLogChannelEnabled(LogChannel::Debug, false);
        TravikStorageSceneImporter* d = Dialog();
        QVERIFY(d);
        QVERIFY(lines.Contains("Found web texture ref, not modifying: http://web.invalid/t.png"));
        QVERIFY(lines.Contains("Found 'Ogre Media:' texture ref, not modifying: Ogre Media:x.png"));
        // The environment already in the space: its notice.
        QStringList splashes = StorageTest::Splashes();
        // One entity of the file is named like a live environment, which brings this one notice.
        // Ground is in the live scene as well but must not add a second one.
        QCOMPARE(splashes.size(), 1);
        QVERIFY(splashes[0].startsWith("TravikEnvironment is already in the space. Creating multiple can break the "
                                       "environment.                      Your imports TravikEnvironment has been"));

        const QString w = dir.filePath("w");
        struct Expected
        {
            QString diskSource;
            QString destination;
            bool checked;
            QString mark;
        };
        // Destinations hold the prefix and the bare file name: sub/t3.png becomes models/t3.png in
        // the second case. Files that would clash and files from outside the scene's folder are
        // listed but start unchecked, with the reason shown beside their source.
        const QList<Expected> expected = {
            {"box.mesh", prefix + "box.mesh", true, ""},
            {"meshes/box.mesh", prefix + "box.mesh", false, "same name as box.mesh"},
            {"mats.material", prefix + "mats.material", true, ""},
            {"t2.png", prefix + "t2.png", true, ""},
            {"sub/t3.png", prefix + "t3.png", true, ""},
            {dir.filePath("outside.png"), prefix + "outside.png", false, "outside the scene's folder"},
            {dir.filePath("abs.png"), prefix + "abs.png", false, "outside the scene's folder"},
            {"other.material", prefix + "other.material", true, ""},
        };
        // Two rows for the texture both materials name; nothing else.
        QCOMPARE(int(d->AssetItems().size()), expected.size() + 1);
        QVERIFY(RowOf(d, "t2.png", 1));
        for (const Expected& e : expected)
        {
            // Looked up by source and not by position, because the dialog puts the files already
            // in storage after the new ones.
            const TravikStorageImportAssetItem* row = RowOf(d, e.diskSource);
            QVERIFY2(row, qPrintable(e.diskSource));
            QCOMPARE(row->desc.destinationName, e.destination);
            QVERIFY(row->existsDisk);
            QCOMPARE(row->existsStorage, e.diskSource == "t2.png");
            QCOMPARE(Box(d->ui.assets, row->row)->isChecked(), e.checked);
            // The reason is added to the shown source only, in brackets after two blanks. The
            // item's own source stays as it was, so the lookup by source still works.
            QCOMPARE(Text(d->ui.assets, row->row, 1), e.mark.isEmpty() ? e.diskSource : e.diskSource + "  (" + e.mark + ")");
            QCOMPARE(Text(d->ui.assets, row->row, 2), e.destination);
        }
        QCOMPARE(RowOf(d, "box.mesh")->filePath, w + "/box.mesh");
        // In storage already: after the new files, yellow.
        QVERIFY(RowOf(d, "t2.png")->row >= int(d->AssetItems().size()) - 2);
        QVERIFY(Box(d->ui.assets, RowOf(d, "t2.png")->row)->styleSheet().contains("rgb(248, 248, 0)"));

        // Entities: new names first; the live ones yellow and unchecked.
        QCOMPARE(d->ui.entities->rowCount(), 3);
        // The entity without a name cannot clash with a live one. It counts as new, comes first
        // and is checked.
        QCOMPARE(Text(d->ui.entities, 0, 1), QString("(no name)"));
        QVERIFY(Box(d->ui.entities, 0)->isChecked());
        for (int i : {1, 2})
        {
            QVERIFY(!Box(d->ui.entities, i)->isChecked());
            QVERIFY(Box(d->ui.entities, i)->styleSheet().contains("rgb(248, 248, 0)"));
        }
        // The button offers to select as long as one box is unchecked, here the two entities whose
        // names are live.
        QCOMPARE(d->ui.buttonEntToggleSelection->text(), QString("Select All"));
        QCOMPARE(d->ui.buttonImport->text(), QString("Upload and Import"));

        // A rewritten reference points at its row's file.
        for (const EntityDesc& e : d->Description().entities)
            for (const ComponentDesc& c : e.components)
                for (const AttributeDesc& a : c.attributes)
                    if (e.id == "3" && a.id == "meshMaterial")
                        QCOMPARE(a.value, prefix + "other.material;Ogre Media:DemoBox.material");
                    else if (e.id == "1" && a.id == "meshRef")
                        QCOMPARE(a.value, prefix + "box.mesh");
    }

    void refusals()
    {
        QTemporaryDir dir;
        auto s = StorageTest::StorageAccess::HandTree({}, notifications_.get(), new QS3Client(StorageTest::FailingConfig()));
        LiveScene({});
        // A blank in an asset's file name: the spaces notice, no dialog.
        const QString spaced = Fixture(dir, MeshEntity(9, "Spaced", "a b.png", ""));
        Write(dir.filePath("w/a b.png"), "x");
        s->OnUploadSceneRequest(spaced);
        QVERIFY(!Dialog());
        QStringList splashes = StorageTest::Splashes();
        QCOMPARE(splashes.size(), 1);
        QVERIFY2(splashes[0].startsWith("Spaces are not allowed in filenames. Found in filename: \"a b.png\", full path: \""),
                 qPrintable(splashes[0]));

        // A file the host's reader refuses: one notice naming it, no dialog.
        const QString broken = Write(dir.filePath("w/broken.txml"), "<scene>\n<entity id=\"zero\"/></scene>");
        ::LogCapture lines;
        s->OnUploadSceneRequest(broken);
        QVERIFY(!Dialog());
        QCOMPARE(lines.Count("Cannot import the scene file broken.txml: Scene file"), 1);
        QVERIFY2(lines.Contains("at line 2"), qPrintable(lines.lines.join("\n")));
        // A scene file that cannot be read is reported in the log and shows no splash, unlike the
        // blank in a file name above.
        QVERIFY(StorageTest::Splashes().isEmpty());

        // A message dialog open, or no file: nothing.
        s->OnUploadSceneRequest(dir.filePath("w/missing.txml"));
        QVERIFY(!Dialog());

        // Scripts reach none of the three.
        for (const char* method : {"OnUploadSceneRequest(QString)", "ParseTextures(QFileInfo)",
                                   "OnUploadSceneRequestContinue(QStringList,SceneDesc)"})
            QCOMPARE(s->metaObject()->indexOfMethod(method), -1);
    }

    // The dialog

    void dialogStates_data()
    {
        // One entry for each entity, telling whether its name is in the live scene already; this
        // decides if its box starts checked.
        QTest::addColumn<QList<bool>>("entitiesExist");
        QTest::addColumn<QList<int>>("assets");  // 0 missing on disk, 1 on disk, 2 on disk and in storage
        QTest::addColumn<QString>("entToggle");
        QTest::addColumn<QString>("assetToggle");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("entToggleAfter");  // the entity toggle pressed once
        QTest::addColumn<QString>("actionAfter");
        // Both entities and the file start checked, hence "Upload and Import". Pressing the entity
        // toggle unchecks the entities and leaves the file, so the action becomes "Upload".
        QTest::newRow("no name exists") << QList<bool>{false, false} << QList<int>{1} << "Deselect All"
                                        << "Deselect All" << "Upload and Import" << "Select All" << "Upload";
        // One of two entities is checked, so the toggle says "Select All". Pressing it checks
        // both, and without files the action stays "Import" before and after.
        QTest::newRow("one name exists") << QList<bool>{false, true} << QList<int>{} << "Select All" << "Deselect All"
                                         << "Import" << "Deselect All" << "Import";
        // With no rows at all the toggle still changes its text when pressed, but the action
        // button stays at "Nothing Selected" and disabled.
        QTest::newRow("empty scene") << QList<bool>{} << QList<int>{} << "Deselect All" << "Deselect All"
                                     << "Nothing Selected" << "Select All" << "Nothing Selected";
        // The missing file's box is unchecked, so the file toggle starts at "Select All" although
        // the file that can be uploaded is checked already.
        QTest::newRow("a file missing") << QList<bool>{false} << QList<int>{0, 2} << "Deselect All" << "Select All"
                                        << "Upload and Import" << "Select All" << "Upload";
    }
    void dialogStates()
    {
        QFETCH(QList<bool>, entitiesExist);
        QFETCH(QList<int>, assets);
        QFETCH(QString, entToggle);
        QFETCH(QString, assetToggle);
        QFETCH(QString, action);
        QFETCH(QString, entToggleAfter);
        QFETCH(QString, actionAfter);
        TravikStorageImportEntityItemList entities;
        for (int i = 0; i < entitiesExist.size(); ++i)
            entities.push_back(EntityRow(QString::number(i + 1), QString("e%1").arg(i), entitiesExist[i]));
        TravikStorageImportAssetItemList rows;
        for (int i = 0; i < assets.size(); ++i)
            rows.push_back(AssetRow(QString("/w/f%1.png").arg(i), QString("f%1.png").arg(i), QString("f%1.png").arg(i),
                                    assets[i] > 0, assets[i] == 2));
        // Built directly with a null first argument, an empty description and hand-made rows: the
        // states depend on the rows alone, so no scene file or storage is needed.
        auto* d = new TravikStorageSceneImporter(nullptr, notifications_.get(), QString(), SceneDesc(), entities, rows);
        QVERIFY(d->isVisible() && d->isModal());
        QVERIFY(notifications_->IsForegroundDimmed());
        QCOMPARE(d->ui.buttonEntToggleSelection->text(), entToggle);
        QCOMPARE(d->ui.buttonAssetToggleSelection->text(), assetToggle);
        QCOMPARE(d->ui.buttonImport->text(), action);
        QCOMPARE(d->ui.buttonImport->isEnabled(), action != "Nothing Selected");
        // The row is the item's place in the table after sorting. Using the loop's position
        // instead could check the box of another entity.
        for (const TravikStorageImportEntityItem& e : d->EntityItems())
        {
            QCOMPARE(Box(d->ui.entities, e.row)->isChecked(), !e.existsInScene);
            QCOMPARE(Box(d->ui.entities, e.row)->styleSheet().contains("rgb(248, 248, 0)"), e.existsInScene);
        }
        for (const TravikStorageImportAssetItem& a : d->AssetItems())
        {
            QCheckBox* box = Box(d->ui.assets, a.row);
            QCOMPARE(box->isChecked(), a.existsDisk);
            QCOMPARE(box->isEnabled(), a.existsDisk);
            // Red stands for a file missing on disk and yellow for one already in storage. A file
            // that is missing is red only, whatever the storage holds.
            QCOMPARE(box->styleSheet().contains("rgb(225,0,0)"), !a.existsDisk);
            QCOMPARE(box->styleSheet().contains("rgb(248, 248, 0)"), a.existsDisk && a.existsStorage);
            QCOMPARE(Text(d->ui.assets, a.row, 2).isEmpty(), !a.existsDisk);
            // Missing on disk: last, and no menu from its cells.
            if (!a.existsDisk)
            {
                QCOMPARE(a.row, int(d->AssetItems().size()) - 1);
                // A click on the row of a missing file must open no menu, since its box is
                // disabled and cannot be chosen by type either.
                d->OnAssetWidgetClicked(a.row, 1);
                QVERIFY(!d->Menu());
            }
        }
        // Entities with new names first.
        if (entitiesExist.size() == 2)
            QVERIFY(!d->EntityItems()[0].existsInScene);
        // Pressed once for all cases; the two texts after it depend on the state the data row
        // started from.
        d->ui.buttonEntToggleSelection->click();
        QCOMPARE(d->ui.buttonEntToggleSelection->text(), entToggleAfter);
        QCOMPARE(d->ui.buttonImport->text(), actionAfter);
        // Select All never checks a file missing on disk.
        if (d->ui.buttonAssetToggleSelection->text() == "Select All")
        {
            d->ui.buttonAssetToggleSelection->click();
            for (const TravikStorageImportAssetItem& a : d->AssetItems())
                QCOMPARE(Box(d->ui.assets, a.row)->isChecked(), a.existsDisk);
        }
        QPointer<TravikStorageSceneImporter> alive(d);
        // The button's work and the dialog's deletion go through the event loop, so the next line
        // polls for the deletion instead of checking at once.
        d->ui.buttonCancel->click();
        QTRY_VERIFY(!alive);
        QVERIFY(!notifications_->IsForegroundDimmed());
    }

    void dialogMenuAndMarkedRows()
    {
        // Two .png files and one .mesh lie in the scene's folder, and a.png and c.mesh are in
        // storage. This gives each menu action a row it must change and one it must leave.
        TravikStorageImportAssetItemList rows = {
            AssetRow("/w/a.png", "a.png", "a.png", true, true), AssetRow("/w/b.png", "b.png", "b.png", true, false),
            AssetRow("/w/c.mesh", "c.mesh", "c.mesh", true, true), AssetRow("/x/o.png", "/x/o.png", "o.png", true, false)};
        // Set by hand, as the scene upload would do for a file outside the folder. The dialog then
        // starts the row unchecked and adds the note to its source.
        rows[3].outsideSceneFolder = true;
        auto* d = new TravikStorageSceneImporter(nullptr, notifications_.get(), QString(), SceneDesc(), {}, rows);
        // Looks the row up by path on each call, because the dialog's order differs from the order
        // in which the rows were given.
        auto row = [&](const QString& path) {
            for (const TravikStorageImportAssetItem& a : d->AssetItems())
                if (a.filePath == path)
                    return a.row;
            return -1;
        };
        auto checked = [&](const QString& path) { return Box(d->ui.assets, row(path))->isChecked(); };
        QVERIFY(checked("/w/a.png") && checked("/w/b.png") && checked("/w/c.mesh") && !checked("/x/o.png"));

        // The menu is made for the clicked row: its ending gives the file type, and its checked
        // box makes both actions say "Unselect".
        d->OnAssetWidgetClicked(row("/w/a.png"), 1);
        QVERIFY(d->Menu());
        QStringList texts;
        for (QAction* a : d->Menu()->actions())
            texts << a->text();
        QCOMPARE(texts, (QStringList{"Unselect all .png files", "Unselect all files that exist in storage"}));
        d->Menu()->actions()[0]->trigger();
        // The action by type reaches both .png files, whether in storage or not, and leaves the
        // mesh alone.
        QVERIFY(!checked("/w/a.png") && !checked("/w/b.png") && checked("/w/c.mesh"));
        d->OnAssetWidgetClicked(row("/w/c.mesh"), 2);
        // The second action goes by presence in storage and not by type: c.mesh is unchecked, and
        // a.png already was. No box is checked any more, so the import button has nothing to do.
        d->Menu()->actions()[1]->trigger();
        QVERIFY(!checked("/w/c.mesh"));
        QCOMPARE(d->ui.buttonImport->text(), QString("Nothing Selected"));
        // Selecting by type and Select All leave the marked row to its own box.
        d->OnAssetWidgetClicked(row("/w/b.png"), 1);
        // The clicked row is unchecked now, so the same action offers to select instead.
        QCOMPARE(d->Menu()->actions()[0]->text(), QString("Select all .png files"));
        d->Menu()->actions()[0]->trigger();
        QVERIFY(checked("/w/a.png") && checked("/w/b.png") && !checked("/x/o.png"));
        d->ui.buttonAssetToggleSelection->click();  // "Deselect All" (every file on disk)
        d->ui.buttonAssetToggleSelection->click();
        QVERIFY(checked("/w/c.mesh") && !checked("/x/o.png"));
        QVERIFY(Text(d->ui.assets, row("/x/o.png"), 1).endsWith("(outside the scene's folder)"));

        // Maximise and back.
        const QRect before = d->geometry();
        d->ui.buttonMaximize->click();
        QCOMPARE(d->ui.buttonMaximize->toolTip(), QString("Minimize"));
        d->ui.buttonMaximize->click();
        QCOMPARE(d->ui.buttonMaximize->toolTip(), QString("Maximize"));
        QCOMPARE(d->geometry(), before);
        delete d;
    }

    void dialogUploadsTheChosen()
    {
        SceneDesc desc;
        TravikStorageImportEntityItemList entities = {EntityRow("1", "keep", false), EntityRow("2", "drop", false)};
        for (const auto& e : entities)
            desc.entities << e.desc;
        // The description keys its assets by a pair of source and a second string, which is empty
        // here. The entry has to match the row's path so that unchecking the row can remove it.
        desc.assets.insert(qMakePair(QString("/w/a.png"), QString()), Asset("/w/a.png", "a.png"));
        auto* d = new TravikStorageSceneImporter(nullptr, notifications_.get(), QString(), desc, entities,
                                                 {AssetRow("/w/a.png", "a.png", "a.png", true, false)});
        // Collects each ImportScene signal with copies of its arguments, so they can still be read
        // after the dialog has deleted itself.
        QList<QPair<QStringList, SceneDesc>> import;
        connect(d, &TravikStorageSceneImporter::ImportScene, this,
                [&](const QStringList& files, const SceneDesc& sent) { import << qMakePair(files, sent); });
        // The entity is found by name, as the table's order is the dialog's own affair. Clicking
        // the box, rather than setting it, takes the same way as a user.
        for (const TravikStorageImportEntityItem& e : d->EntityItems())
            if (e.desc.name == "drop")
                Box(d->ui.entities, e.row)->click();
        Box(d->ui.assets, 0)->click();
        // Polls for the text, because the button may follow the boxes a moment later. With the
        // only file unchecked and one entity left, the action is "Import".
        QTRY_COMPARE(d->ui.buttonImport->text(), QString("Import"));
        QPointer<TravikStorageSceneImporter> alive(d);
        d->ui.buttonImport->click();
        QCOMPARE(import.size(), 1);
        QVERIFY(import[0].first.isEmpty());
        const SceneDesc sent = import[0].second;
        // The description sent is cut down to what was chosen: the entity "keep" alone, and no
        // assets. Sending the full one would create the dropped entity as well.
        QCOMPARE(sent.entities.size(), 1);
        QCOMPARE(sent.entities[0].name, QString("keep"));
        QVERIFY(sent.assets.isEmpty());
        QTRY_VERIFY(!alive);
    }

    void rewriting_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("rewritten");
        // Each part of the list is judged by itself: the web address stays as it is, and the file
        // beside it gets the folder's prefix.
        QTest::newRow("web and a file") << "AssetReferenceList" << "http://web.invalid/a.mesh;box.mesh"
                                        << "http://web.invalid/a.mesh;models/box.mesh";
        // The folders before the file name go, as uploads are flat, but the part after # names
        // something inside the file and has to stay.
        QTest::newRow("folders dropped, sub-asset kept") << "AssetReference" << "meshes/box.mesh#sub"
                                                          << "models/box.mesh#sub";
        QTest::newRow("sky box") << "assetreference" << "DariziSkyBox" << "DariziSkyBox";
        // An empty part keeps its place between the semicolons. Dropping it would move b.material
        // from the third position to the second.
        QTest::newRow("empty parts") << "AssetReferenceList" << "a.material;;b.material"
                                     << "models/a.material;;models/b.material";
        QTest::newRow("built-in kept") << "AssetReferenceList" << "Ogre Media:DemoBox.material;c.material"
                                       << "Ogre Media:DemoBox.material;models/c.material";
        // Seen from /w/scene/, the reference leads to /w/other/box.mesh. That is the path of the
        // one row given, so the row's destination box-2.mesh wins over the file's own name.
        QTest::newRow("matched by its row") << "AssetReference" << "../other/box.mesh" << "models/box-2.mesh";
        // An attribute of another type is left alone even when its text looks like a file name.
        QTest::newRow("not a reference") << "string" << "box.mesh" << "box.mesh";
    }
    void rewriting()
    {
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(QString, rewritten);
        SceneDesc desc;
        // Relative references are resolved from the folder of this path. The file itself need not
        // exist, and the one row below is matched by path only.
        desc.filename = "/w/scene/scene.txml";
        EntityDesc e;
        ComponentDesc c;
        AttributeDesc a;
        a.typeName = type;
        a.id = "ref";
        a.value = value;
        c.attributes << a;
        e.components << c;
        desc.entities << e;
        // A row of /w/other/box.mesh whose destination the user's rows set.
        const TravikStorageImportAssetItemList rows = {
            AssetRow("/w/other/box.mesh", "/w/other/box.mesh", "models/box-2.mesh", true, false)};
        TravikStorageSceneImporter::RewriteReferences(desc, "models/", rows);
        QCOMPARE(desc.entities[0].components[0].attributes[0].value, rewritten);
    }

    // The whole import against the local S3 server

    void importEndToEnd()
    {
        const QString b = StorageTest::NewBucket(env_, "import");
        QVERIFY(!b.isEmpty());
        // The empty object w1/models/ makes the upload folder exist before any file is in it.
        QVERIFY(StorageTest::PutObjects(env_, b, {{"w1/scene.txml", "<scene/>"}, {"w1/models/", ""}}));
        auto s = StorageTest::StorageAccess::SignIn(env_, b, notifications_.get(), {"w1/models/"});
        QVERIFY(s);
        s->state.currentFolder = s->GetFolder("w1/models/");
        QVERIFY(s->state.currentFolder);
        QTemporaryDir dir;
        const QString w = dir.filePath("w");
        // The scene file names only the material. The texture t2.png has to be found by reading
        // the material, so its arrival in the bucket shows that this step ran.
        Write(w + "/mats.material", "material A { technique { pass { texture_unit { texture t2.png } } } }\n");
        Write(w + "/t2.png", "t2 bytes");
        const QString scene =
            Write(w + "/scene.txml", "<scene>\n" + MeshEntity(1, "Imported", "meshes/box.mesh", "mats.material") +
                                         "</scene>\n");
        Write(w + "/meshes/box.mesh", "mesh bytes");
        LiveScene({});

        // A drop of the scene file on the panel opens the dialog.
        QPointer<TravikStorageWidget> panel = new TravikStorageWidget(nullptr, s.get(), s->CurrentState().hostUrl);
        s->storageWidget = panel;
        Fw()->Ui()->GraphicsScene()->addItem(panel);
        panel->show();
        QMimeData data;
        // The drop holds the scene file and one of its textures. The scene file decides: the
        // dialog opens, and no upload of the texture starts by itself, as the check of
        // operationRunning shows.
        data.setUrls({QUrl::fromLocalFile(w + "/t2.png"), QUrl::fromLocalFile(scene)});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        panel->OnHandleDropEvent(&drop, nullptr);
        TravikStorageSceneImporter* d = Dialog();
        QVERIFY(d);
        QVERIFY(!s->CurrentState().operationRunning);
        QCOMPARE(d->ui.buttonImport->text(), QString("Upload and Import"));

        // "Upload and Import": the files go up, the entity follows the batch.
        d->ui.buttonImport->click();
        // The batch runs as soon as the button is pressed, but the entity must not exist yet: it
        // would refer to files that are not in the storage.
        QVERIFY(s->CurrentState().operationRunning);
        QVERIFY(!scene_->EntityByName("Imported"));
        // A second drop meanwhile: the splash, nothing opens.
        StorageTest::Splashes();
        s->OnUploadSceneRequest(scene);
        QVERIFY(!Dialog());
        const QStringList busy = StorageTest::Splashes();
        QCOMPARE(busy.size(), 1);
        QVERIFY(busy[0].contains("Cannot upload scene file content right now"));
        QVERIFY(QTest::qWaitFor([&]() { return !s->CurrentState().operationRunning; }, 60000));
        // The entities are made after the batch has ended, so they get a wait of their own beyond
        // the one for operationRunning.
        QVERIFY(QTest::qWaitFor([&]() { return scene_->EntityByName("Imported") != nullptr; }, 10000));
        EntityPtr imported = scene_->EntityByName("Imported");
        QVERIFY(imported->IsReplicated());
        // The scene file said meshes/box.mesh. The folder is dropped and the upload folder put in
        // front, which matches the key w1/models/box.mesh checked below.
        QCOMPARE(imported->Component<EC_Mesh>()->meshRef.Get().ref, QString("models/box.mesh"));
        QCOMPARE(imported->Component<EC_Mesh>()->meshMaterial.Get().Refs(), QStringList{"models/mats.material"});
        const QStringList keys = StorageTest::ListKeys(env_, b, "w1/models/");
        for (const char* key : {"w1/models/box.mesh", "w1/models/mats.material", "w1/models/t2.png"})
            QVERIFY2(keys.contains(key), qPrintable(keys.join(", ")));
        // The description kept for the end of the batch has to be empty after use, or the next
        // batch would create the same entities again.
        QVERIFY(s->CurrentState().pendingSceneDesc.entities.isEmpty());

        // "Import" alone: made at once, beside the first.
        s->OnUploadSceneRequest(scene);
        d = Dialog();
        QVERIFY(d);
        // Its name is in the scene now: unchecked until chosen.
        QCOMPARE(d->ui.buttonEntToggleSelection->text(), QString("Select All"));
        d->ui.buttonEntToggleSelection->click();
        // The files are in storage now but still start checked, being on disk. One press unchecks
        // them all, which turns the action into "Import".
        d->ui.buttonAssetToggleSelection->click();
        QCOMPARE(d->ui.buttonImport->text(), QString("Import"));
        d->ui.buttonImport->click();
        // The second entity bears the same name as the first, so they are counted by component.
        // The camera has no EC_Name and is not in the number.
        QCOMPARE(scene_->EntitiesWithComponent(EC_Name::TypeNameStatic()).size(), 2);
        QVERIFY(!s->CurrentState().operationRunning);

        // A user without rights: the upload fails and nothing is made; the
        // pending entities go with the batch.
        delete s->s3Client;
        // Replaces the client by one for the user without rights. The dialog cannot know this and
        // still offers the upload, so the refusal comes from the server during the batch.
        s->s3Client = new QS3Client(localConfig(env_, b, true));
        s->OnUploadSceneRequest(scene);
        d = Dialog();
        QVERIFY(d);
        d->ui.buttonEntToggleSelection->click();
        QCOMPARE(d->ui.buttonImport->text(), QString("Upload and Import"));
        ::LogCapture lines;
        d->ui.buttonImport->click();
        QVERIFY(QTest::qWaitFor([&]() { return !s->CurrentState().operationRunning; }, 60000));
        // Still the two entities from before: a failed upload must not leave an entity whose files
        // never arrived.
        QCOMPARE(scene_->EntitiesWithComponent(EC_Name::TypeNameStatic()).size(), 2);
        QCOMPARE(lines.Count("The entities of the scene were not created."), 1);
        QVERIFY(s->CurrentState().pendingSceneDesc.entities.isEmpty());
        // The storage goes before the panel, as it was given a pointer to it. The QPointer gives
        // null if the panel is gone by then, and deleting null does nothing.
        s.reset();
        delete panel.data();
    }

    void pendingDroppedWhenNoBatchRuns()
    {
        auto s = StorageTest::StorageAccess::HandTree({}, notifications_.get(), new QS3Client(StorageTest::FailingConfig()));
        SceneDesc desc;
        desc.entities << EntityRow("1", "x", false).desc;
        // Every named file is missing: no batch starts.
        s->OnUploadSceneRequestContinue({"/nonexistent/a.png"}, desc);
        // No batch started, so none will end and pick the entities up. They have to be dropped
        // here and now, or a later, unrelated upload would create them in the scene.
        QVERIFY(!s->CurrentState().operationRunning);
        QVERIFY(s->CurrentState().pendingSceneDesc.entities.isEmpty());
    }
};

int main(int argc, char** argv)
{
    // These tests set a main camera on the renderer and create scenes with camera and mesh
    // components, so the rendering module has to be loaded before the first one runs.
    return RunWithRenderingModule<TestStorageImport>(argc, argv);
}

#include "test_storage_import.moc"
