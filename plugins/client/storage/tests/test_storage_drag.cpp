// Dragging storage files: the drag data of the list, the readers of drop
// data, the dotscene conversion, the drop state's previews and drops on a
// host scene, local files dropped on the view, and the drag download from
// the local S3 server when the cursor leaves the main window.
#include "OrvaniteStorage.h"
#include "Qs3TestSupport.h"
#include "StorageItemDragAndDropState.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageWidget.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_Script.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "OgreWorld.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "RenderTestSupport.h"
#include "Renderer.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include <QClipboard>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qs3Test;

// Exercises the path of a storage drag from the list's mime data, through the parsers and the
// panel's event handlers, to changes in a host scene, uploads and downloads. Parser and drop tests
// use a storage built by hand from a list of keys, while the two transfer tests sign in to a fresh
// bucket on the local S3 server. Events are built in the test and passed straight to the panel's
// handlers, so no real mouse drag runs. The tests share the server settings and the notifications
// object made in initTestCase. Tests that create a host scene remove it again at their end.
class TestStorageDrag : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Storages and drop states get this as a raw pointer, so it has to outlive them. They are
    // locals of the test functions, while this lives as long as the test object.
    std::unique_ptr<TravikNotifications> notifications_;

    Framework* Fw() const { return Framework::instance; }

    // Needs only keys, with no bucket or sign-in. A key ending in a slash stands for a folder, any
    // other for a file, and the folders above a file come into being with it: "w1/backup/old.txml"
    // is enough for GetFolder("w1/backup/") to be used later.
    std::unique_ptr<OrvaniteStorage> HandTree(const QStringList& keys)
    {
        return StorageTest::StorageAccess::HandTree(keys, notifications_.get());
    }
    // Creates missing parent folders and replaces a file already there. The result is the absolute
    // path, which the tests compare with what the parsers return, or a null string when the file
    // can't be opened.
    static QString Write(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(data);
        return QFileInfo(path).absoluteFilePath();
    }

    static TravikStorageWidget* MakePanel(OrvaniteStorage* s) { return StorageTest::StorageAccess::MakePanel(s); }

private slots:
    // Qt Test runs this before the test functions and skips them all if it fails. Without the S3
    // server even the tests that work on hand-built trees therefore don't run.
    void initTestCase()
    {
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        notifications_.reset(new TravikNotifications(Fw()));
    }

    // Drag data

    void dragData()
    {
        auto s = HandTree({"w1/models/", "w1/models/tree.mesh", "w1/a.png", "w1/b.js"});
        TravikStorageWidget panel(nullptr, s.get(), s->CurrentState().hostUrl);
        TravikStorageListWidget* list = panel.List();
        // A marker text: building drag data must leave it as it is, which is checked after the
        // first mimeData call.
        QGuiApplication::clipboard()->setText("untouched");
        auto item = [&](const QString& key) -> QListWidgetItem* {
            return key.endsWith('/') ? s->GetFolder(key) : s->GetFile(key);
        };

        // One file: five properties, one file URL, the clipboard untouched.
        const QString tempPath = TravikStorageListWidget::DragTempPath("w1/models/tree.mesh");
        QVERIFY(tempPath.startsWith(TravikStorageListWidget::DragFolder() + "/"));
        // Puts an old file where the download will land, so that the check below proves mimeData
        // removes it. Otherwise a drop could pick up the content of an earlier drag.
        Write(tempPath, "stale");
        std::unique_ptr<QMimeData> one(list->mimeData({item("w1/models/tree.mesh")}));
        QVERIFY(one);
        QVERIFY(!QFile::exists(tempPath));  // a fresh download each drag
        QCOMPARE(one->property("storageRefs").toList(), QVariantList{QString("orvanitestorage://w1/models/tree.mesh")});
        // The relative reference loses the first key segment: "w1/models/tree.mesh" becomes
        // "models/tree.mesh". The storage reference above keeps the whole key.
        QCOMPARE(one->property("relativeRef").toString(), QString("models/tree.mesh"));
        QVERIFY(one->property("absoluteRef").toString().endsWith("/w1/models/tree.mesh"));
        QVERIFY(one->property("diskSource").isValid());
        // Pending downloads map the storage key to the local target. The file URL names the same
        // path, so at this point the drag announces a file that doesn't exist yet.
        QCOMPARE(one->property("pendingDownloads").toMap().value("w1/models/tree.mesh").toString(), tempPath);
        QCOMPARE(one->urls(), QList<QUrl>{QUrl::fromLocalFile(tempPath)});
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("untouched"));
        QCOMPARE(OrvaniteStorage::ParseStorageSchemaReferences(one.get()),
                 QStringList{"orvanitestorage://w1/models/tree.mesh"});

        // A folder and two files: two URLs, two pending downloads, no reference.
        std::unique_ptr<QMimeData> several(list->mimeData({item("w1/models/"), item("w1/a.png"), item("w1/b.js")}));
        QVERIFY(several);
        // The folder adds no URL, so three selected items give two. The keys on the next line come
        // sorted from the map, whatever the order of selection.
        QCOMPARE(several->urls().size(), 2);
        QCOMPARE(several->property("pendingDownloads").toMap().keys(), (QStringList{"w1/a.png", "w1/b.js"}));
        QVERIFY(OrvaniteStorage::ParseStorageSchemaReferences(several.get()).isEmpty());

        // A single folder or nothing: no drag.
        QVERIFY(!list->mimeData({item("w1/models/")}));
        QVERIFY(!list->mimeData({}));
    }

    // The column "inside" says whether the key may have a temp path at all. "w1/./x" and "w1//x"
    // would still end up below the drag folder once cleaned, yet they are refused as well: a dot,
    // double-dot or empty segment is enough. The leading slash counts as an empty first segment.
    void dragTempPaths_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("inside");
        QTest::newRow("plain") << "w1/a/b.mesh" << true;
        QTest::newRow("dotdot") << "w1/../../x" << false;
        QTest::newRow("dot") << "w1/./x" << false;
        QTest::newRow("empty segment") << "w1//x" << false;
        QTest::newRow("leading slash") << "/etc/passwd" << false;
        QTest::newRow("only dotdot") << ".." << false;
    }
    void dragTempPaths()
    {
        QFETCH(QString, key);
        QFETCH(bool, inside);
        const QString path = TravikStorageListWidget::DragTempPath(key);
        // An empty path is the sign of refusal, so emptiness is compared with the expected flag
        // before the prefix is looked at.
        QCOMPARE(!path.isEmpty(), inside);
        if (inside)
            QVERIFY(path.startsWith(TravikStorageListWidget::DragFolder() + "/"));
    }

    // Readers

    void storageReferences()
    {
        QMimeData data;
        // The property carries references as plain text because QUrl would lower-case "Models",
        // which stands in the host position. The entry with the scheme in mixed case and the
        // number 5 are both expected to be dropped.
        data.setProperty("storageRefs", QVariantList{QString("orvanitestorage://Models/x.mesh"),
                                                    QString("OrvaniteStorage://w1/upper.mesh"), QVariant(5)});
        data.setUrls({QUrl("orvanitestorage://w1/y.mesh"), QUrl("http://example.com/a.png")});
        // Adds y.mesh to the property although it is also among the URLs. The expected list holds
        // it once, so duplicates across the two sources are merged.
        data.setProperty("storageRefs", data.property("storageRefs").toList() << QString("orvanitestorage://w1/y.mesh"));
        // The key keeps its letter case: it is the exact text after the scheme.
        QCOMPARE(OrvaniteStorage::ParseStorageSchemaReferences(&data),
                 (QStringList{"orvanitestorage://Models/x.mesh", "orvanitestorage://w1/y.mesh"}));
        QVERIFY(OrvaniteStorage::ParseStorageSchemaReferences(nullptr).isEmpty());
    }

    void fileReferencesAndScenes()
    {
        QTemporaryDir dir;
        const QString a = Write(dir.filePath("a.png"), "png");
        const QString b = Write(dir.filePath("b.TXML"), "<scene/>");
        const QString c = Write(dir.filePath("c.scene"), "<scene/>");
        // The name on disk holds a literal "%25", a space and a non-ASCII letter. It has to come
        // back unchanged; decoding the URL once too often would turn "%25" into "%" and name
        // another file.
        const QString odd = Write(dir.filePath("with space%25 ü.txt"), "x");
        QDir(dir.path()).mkdir("folder");
        QMimeData data;
        data.setUrls({QUrl("http://example.com/a.png"), QUrl("orvanitestorage://w1/x.mesh"),
                      QUrl::fromLocalFile(dir.filePath("folder")), QUrl::fromLocalFile(odd), QUrl::fromLocalFile(a),
                      QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)});
        // The web address, the storage reference and the folder are left out. The remaining files
        // keep the order of the URLs, whatever their suffix.
        QCOMPARE(OrvaniteStorage::ParseFileReferences(&data), (QStringList{odd, a, b, c}));

        auto s = HandTree({});
        // b.TXML comes first: c.scene is not converted.
        QCOMPARE(s->ParseFirstSceneFile(&data), b);
        QVERIFY(!QFile::exists(dir.filePath("c.txml")));

        // Only the suffix at the end is replaced, so the ".scene" inside the folder name stays.
        // The second case shows that the suffix matches in any letter case and the result gets a
        // lower-case one.
        QCOMPARE(OrvaniteStorage::TxmlPathForDotScene("/w/x.scene.d/y.scene"), QString("/w/x.scene.d/y.txml"));
        QCOMPARE(OrvaniteStorage::TxmlPathForDotScene("/w/Y.SCENE"), QString("/w/Y.txml"));
    }

    void dotsceneConversion()
    {
        QTemporaryDir dir;
        // Blue inherits from Red and has its inner blocks on one line, while Red spreads them over
        // several. Splitting the script into one file per material thus depends on matching nested
        // braces, not on the line layout.
        Write(dir.filePath("mats.material"),
              "// two materials\nmaterial Red\n{\n technique\n {\n  pass\n  {\n   diffuse 1 0 0\n  }\n }\n}\n"
              "material Blue : Red\n{\n technique { pass { diffuse 0 0 1 } }\n}\n");
        // The subentities are listed with index 1 before index 0, Child is nested in the scaled
        // Box, and the second external points outside the folder at a file that was never written.
        // The conversion must still succeed.
        const QString scene = Write(
            dir.filePath("world.scene"),
            "<scene formatVersion=\"1.0\"><externals><item type=\"material\"><file name=\"mats.material\"/></item>"
            "<item type=\"material\"><file name=\"../outside.material\"/></item></externals>"
            "<nodes><node name=\"Box\"><position x=\"1\" y=\"2\" z=\"3\"/><scale x=\"2\" y=\"2\" z=\"2\"/>"
            "<entity name=\"Box\" meshFile=\"box.mesh\"><subentities><subentity index=\"1\" materialName=\"Blue\"/>"
            "<subentity index=\"0\" materialName=\"Red\"/></subentities></entity>"
            "<node name=\"Child\"><position x=\"1\" y=\"0\" z=\"0\"/><entity meshFile=\"child.mesh\"/></node>"
            "</node></nodes></scene>");
        Write(dir.filePath("b.png"), "png");
        QMimeData data;
        // The image comes first, so the parser has to pass over files that are not scenes before
        // it reaches world.scene.
        data.setUrls({QUrl::fromLocalFile(dir.filePath("b.png")), QUrl::fromLocalFile(scene)});
        auto s = HandTree({});
        ::LogCapture lines;
        const QString txml = s->ParseFirstSceneFile(&data);
        QCOMPARE(txml, dir.filePath("world.txml"));
        QVERIFY(lines.Contains("Saved extracted material Red.material to disk from source material mats.material"));
        QVERIFY(QFile::exists(dir.filePath("Red.material")) && QFile::exists(dir.filePath("Blue.material")));
        QFile red(dir.filePath("Red.material"));
        QVERIFY(red.open(QIODevice::ReadOnly));
        QVERIFY(red.readAll().contains("diffuse 1 0 0"));

        // The host reads the result.
        ScenePtr loaded = Fw()->Scene()->CreateScene("converted", false, true);
        QVERIFY(!loaded->LoadSceneXML(txml, true, false, AttributeChange::Default).isEmpty());
        EntityPtr box = loaded->EntityByName("Box");
        QVERIFY(box && box->Component<EC_Mesh>());
        QCOMPARE(box->Component<EC_Mesh>()->meshRef.Get().ref, QString("box.mesh"));
        // Materials are ordered by subentity index, not by their order in the document: Red has
        // index 0 and so comes first. The references are the names of the files extracted next to
        // the scene.
        QCOMPARE(box->Component<EC_Mesh>()->meshMaterial.Get().Refs(), (QStringList{"Red.material", "Blue.material"}));
        QVERIFY(box->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(1, 2, 3), 1e-4f));
        // The nested node becomes an entity of its own, with its parent's transform worked into
        // its position: x = 1 + 2 * 1 = 3, while y and z stay at Box's 2 and 3.
        EntityPtr child = loaded->EntityByName("Child");
        QVERIFY(child);
        // Below a parent scaled by 2: one unit along x becomes two.
        QVERIFY(child->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(3, 2, 3), 1e-4f));
        Fw()->Scene()->RemoveScene("converted");

        // An existing txml is overwritten only when the answer is yes.
        s->SetSceneConversionAnswer([](const QString&) { return false; });
        QVERIFY(s->ParseFirstSceneFile(&data).isEmpty());
        s->SetSceneConversionAnswer([](const QString&) { return true; });
        QCOMPARE(s->ParseFirstSceneFile(&data), txml);
    }

    void dotsceneRefusals()
    {
        QTemporaryDir root;
        // The scene sits one level below the temporary folder, so a material named "../x" would
        // land in root, where the test can look for it.
        QDir(root.path()).mkdir("scene");
        Write(root.filePath("scene/evil.material"), "material ../x\n{\n}\nmaterial /tmp/abs\n{\n}\n");
        const QString evil = Write(root.filePath("scene/evil.scene"),
                                   "<scene><externals><item type=\"material\"><file name=\"evil.material\"/></item>"
                                   "</externals><nodes/></scene>");
        const QString broken = Write(root.filePath("scene/broken.scene"), "<scene><nodes>\n<node></scene>");
        auto s = HandTree({});
        // Always yes, so an empty result further down can only come from the conversion and not
        // from a declined overwrite.
        s->SetSceneConversionAnswer([](const QString&) { return true; });
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(evil)});
        ::LogCapture lines;
        // Bad material names don't stop the conversion: the scene is still converted, the two
        // materials are not written, and the log says why.
        QVERIFY(!s->ParseFirstSceneFile(&data).isEmpty());
        QVERIFY(!QFile::exists(root.filePath("x.material")));
        QVERIFY(!QFile::exists("/tmp/abs.material"));
        QVERIFY(lines.Contains("outside the scene's folder"));

        data.setUrls({QUrl::fromLocalFile(broken)});
        // Drops the messages of the first scene, so the check below sees only those of the broken
        // one.
        lines.lines.clear();
        QVERIFY(s->ParseFirstSceneFile(&data).isEmpty());
        QVERIFY(!QFile::exists(root.filePath("scene/broken.txml")));
        // The closing scene tag on the second line meets a node that is still open. The parser's
        // position has to reach the log, and no txml may be left behind.
        QVERIFY2(lines.Contains("line 2, column"), qPrintable(lines.lines.join("\n")));
    }

    // The drop state

    void meshAndScriptDrops()
    {
        ScenePtr scene = Fw()->Scene()->CreateScene("drops", true, true);
        EntityPtr ground = scene->CreateEntity(0, {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(),
                                                   EC_Mesh::TypeNameStatic()});
        ground->SetName("ground");
        auto s = HandTree({});
        StorageItemDragAndDropState state(Fw(), s.get(), notifications_.get());
        // Stands in for a ray through the view, so this test needs neither a camera nor a panel.
        // The entity is a raw pointer, kept valid by the shared pointer "ground".
        OgreRenderer::RaycastResult hit;
        hit.entity = ground.get();
        hit.pos = float3(4, 0, 5);

        // Types.
        QCOMPARE(state.TypeFor("material"), 2);
        QCOMPARE(state.TypeFor("webtravikjs"), 3);
        // Suffixes match in any letter case, and IsSupported also takes one with its leading dot.
        QCOMPARE(state.TypeFor("FBX"), 1);
        QCOMPARE(state.TypeFor("png"), 0);
        QVERIFY(state.IsSupported(".Mesh"));

        // A mesh: a local preview, dropped as a replicated entity without the highlight.
        const int before = scene->NumEntities();
        // The order of calls matters: Init sets the reference and the type,
        // UpdateFromRaycastResult makes or moves the preview, and Apply turns it into the final
        // change.
        state.Init("models/tree.mesh", "mesh");
        state.UpdateFromRaycastResult(scene, &hit);
        EntityPtr preview = state.TemplateEntity();
        QVERIFY(preview && preview->IsLocal());
        QCOMPARE(preview->Component<EC_Mesh>()->meshRef.Get().ref, QString("models/tree.mesh"));
        QVERIFY(state.TooltipMessage().contains("(4.00, 0.00, 5.00)"));
        // The template is never its own target.
        OgreRenderer::RaycastResult self;
        self.entity = preview.get();
        QVERIFY(state.ShouldIgnoreRaycastResult(&self));
        state.Apply();
        // Exactly one more entity than before: the local preview is gone and a replicated one has
        // taken its place. A leftover preview would make it two.
        QCOMPARE(scene->NumEntities(), before + 1);
        EntityPtr tree = scene->EntityByName("tree");
        QVERIFY(tree && tree->IsReplicated() && !tree->IsLocal());
        QVERIFY(tree->Component<EC_Mesh>()->meshMaterial.Get().IsEmpty());
        QVERIFY(tree->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(4, 0, 5), 1e-4f));
        QVERIFY(!state.TemplateEntity());

        // Scripts: the run mode asked for ".js", the names made unique.
        struct Case
        {
            QString file, answer;
            // The run mode expected on the new script; -1 marks a row whose drop is cancelled and
            // attaches nothing.
            int runMode;
            QString name;
        };
        // The rows build on each other because all scripts go to the same ground entity. The
        // cancelled row uses up no name, so "door 1" is followed by "door 2".
        const QList<Case> cases{{"door.js", "Only Server", 2, "door"},
                                {"door.js", "Only Clients", 1, "door 1"},
                                {"door.js", "Cancel", -1, ""},
                                {"door.js", "Server and Clients", 0, "door 2"},
                                {"door.webtravikjs", "", 1, "door 3"}};
        int asked = 0;
        // The count of questions serves as the row index, which works only while the rows that ask
        // come first. A row that asks nothing, placed earlier, would shift the answers.
        state.SetRunModeAnswer([&](const QString&) {
            ++asked;
            return cases[asked - 1].answer;
        });
        int askedBefore = 0;
        for (const Case& c : cases)
        {
            // "door.webtravikjs" doesn't end in ".js" with its dot, so it takes the other branch.
            // There the callback is cleared, and the run mode has to follow from the suffix alone.
            if (c.file.endsWith(".js"))
                ++askedBefore;
            else
                state.SetRunModeAnswer(nullptr);
            state.Init("scripts/" + c.file, QFileInfo(c.file).suffix());
            state.UpdateFromRaycastResult(scene, &hit);
            QVERIFY(state.TooltipMessage().contains("Attach Script"));
            const int scripts = ground->ComponentsOfType<EC_Script>().size();
            state.Apply();
            // The question is put once for each ".js" drop, cancelled ones included, and not at
            // all for the other suffix.
            QCOMPARE(asked, askedBefore);
            if (c.runMode < 0)
            {
                QCOMPARE(ground->ComponentsOfType<EC_Script>().size(), scripts);
                // Clears what the cancelled drop left in the state before the next row starts with
                // Init.
                state.Reset();
                continue;
            }
            auto script = ground->Component<EC_Script>(c.name);
            QVERIFY2(script, qPrintable(c.name));
            QCOMPARE(script->runMode.Get(), c.runMode);
            QVERIFY(script->runOnLoad.Get());
            QCOMPARE(script->scriptRef.Get().Refs(), QStringList{"scripts/" + c.file});
        }
        Fw()->Scene()->RemoveScene("drops");
    }

    // Drops through the panel's handlers during a drag of the list, on the main camera's scene: a ground square of
    // two submeshes (x < 0 and x > 0) filling the view below the camera.
    void dropsOnTheView()
    {
        QTemporaryDir files;
        RenderTest::MakeSquare(files.filePath("square.mesh"));
        // Makes the temporary folder the default storage, so that the bare name "square.mesh" set
        // below can be resolved.
        QVERIFY(Fw()->Asset()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=dropfiles;default=true"));
        ScenePtr scene = Fw()->Scene()->CreateScene("dropworld", true, true);
        EntityPtr camera = scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        // The camera looks from z = 10 at a square in the plane z = 0, enlarged 40 times to fill
        // the view. Drop positions can therefore be checked by z being near 0.
        camera->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 10), float3(), float3(1, 1, 1)));
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        EntityPtr ground = scene->CreateEntity(0, {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(),
                                                   EC_Mesh::TypeNameStatic()});
        ground->SetName("ground");
        ground->Component<EC_Placeable>()->transform.Set(Transform(float3(), float3(), float3(40, 40, 1)));
        auto groundMesh = ground->Component<EC_Mesh>();
        groundMesh->meshRef.Set(AssetReference("square.mesh"));
        // One material for two submeshes, on purpose: slot 1 is missing, so dropping on the second
        // submesh has to lengthen the list.
        groundMesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {"old.material"}));
        // The mesh loads asynchronously, and until its Ogre entity exists there is no geometry for
        // a ray to hit.
        QVERIFY(QTest::qWaitFor([&]() { return groundMesh->OgreEntity() != nullptr; }, 20000));
        QCOMPARE(groundMesh->NumSubMeshes(), 2u);

        auto s = HandTree({"w1/models/tree.mesh", "w1/red.material", "w1/notes.txt", "w1/backup/old.txml"});
        QPointer<TravikStorageWidget> panel = MakePanel(s.get());
        UiGraphicsView* view = Fw()->Ui()->GraphicsView();
        const QSize size = view->size();
        QVERIFY(panel->sceneBoundingRect().left() > size.width() * 0.6);
        // Both points must lie left of the panel, which starts beyond 60% of the width, and on
        // either side of the middle. At a width of 1000 they are x = 300 on the first submesh and
        // x = 550 on the second.
        const QPoint left(int(size.width() * 0.3), size.height() / 2);
        const QPoint right(int(size.width() * 0.55), size.height() / 2);
        TravikStorageListWidget* list = panel->List();

        // Runs the steps inside a drag of the key's drag data.
        auto inDrag = [&](const QString& key, const std::function<void(QMimeData*)>& steps) {
            // The drag is never executed, so no nested event loop runs; DragStart and DragStop
            // mark its span instead. A failed check inside the steps returns only from that
            // lambda, so DragStop and the delete still run. Deleting the drag also deletes its
            // mime data, so the steps mustn't keep that pointer.
            QDrag* drag = new QDrag(list);
            drag->setMimeData(list->mimeData({s->GetFile(key)}));
            list->DragStart(drag);
            steps(drag->mimeData());
            list->DragStop();
            delete drag;
        };
        auto move = [&](QMimeData* data, const QPoint& at, QGraphicsItem* item = nullptr) {
            // The item is what lies under the cursor in the UI; null means the cursor is over the
            // open view.
            QDragMoveEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            panel->OnHandleDragMoveEvent(&e, item);
            return e.isAccepted();
        };
        auto drop = [&](QMimeData* data, const QPoint& at) {
            QDropEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            panel->OnHandleDropEvent(&e, nullptr);
            return e.isAccepted();
        };
        auto enter = [&](QMimeData* data, const QPoint& at) {
            QDragEnterEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            panel->OnHandleDragEnterEvent(&e, nullptr);
            return e.isAccepted();
        };

        // A mesh: previewed locally over the ground, refused over the panel,
        // dropped as a replicated entity at the surface point.
        const int before = scene->NumEntities();
        inDrag("w1/models/tree.mesh", [&](QMimeData* data) {
            QVERIFY(enter(data, left));
            QVERIFY(move(data, left));
            EntityPtr preview = panel->DropState()->TemplateEntity();
            QVERIFY(preview && preview->IsLocal());
            QVERIFY(preview->Component<EC_Placeable>()->visible.Get());
            QVERIFY(qAbs(preview->Component<EC_Placeable>()->transform.Get().pos.z) < 1e-3f);
            QVERIFY(panel->TooltipWindow() && panel->TooltipWindow()->isVisible());
            // Over the panel the move is refused and the preview only hidden, not removed. The
            // drop that follows goes by its own position, with no further move event in between.
            QVERIFY(!move(data, panel->sceneBoundingRect().center().toPoint()));
            QVERIFY(!preview->Component<EC_Placeable>()->visible.Get());
            QVERIFY(drop(data, left));
        });
        QCOMPARE(scene->NumEntities(), before + 1);
        EntityPtr tree = scene->EntityByName("tree");
        QVERIFY(tree && tree->IsReplicated());
        QVERIFY(tree->Component<EC_Mesh>()->meshMaterial.Get().IsEmpty());
        QCOMPARE(tree->Component<EC_Mesh>()->meshRef.Get().ref, QString("models/tree.mesh"));
        // Brings the entity count back to "before", which the later refusal checks compare
        // against.
        scene->RemoveEntity(tree->Id());

        // A material: tried on the hovered submesh (local only), the earlier
        // slot restored on the next, sent on the drop.
        QList<AttributeChange::Type> changes;
        // Records the type of each change to the material list, so that the preview's changes can
        // be told from the one sent on the drop.
        connect(groundMesh.get(), &IComponent::AttributeChanged, this,
                [&](IAttribute* a, AttributeChange::Type change) {
                    if (a == &groundMesh->meshMaterial)
                        changes << change;
                });
        inDrag("w1/red.material", [&](QMimeData* data) {
            QVERIFY(enter(data, left));
            QVERIFY(move(data, left));
            // Moving from left to right runs {old} to {red} to {old, red}: each move first undoes
            // the previous try and then sets the slot under the cursor.
            QCOMPARE(groundMesh->meshMaterial.Get().Refs(), QStringList{"red.material"});
            QVERIFY(move(data, right));
            // Slot 1 did not exist: the list grew, slot 0 has its old material.
            QCOMPARE(groundMesh->meshMaterial.Get().Refs(), (QStringList{"old.material", "red.material"}));
            QVERIFY(panel->DropState()->TooltipMessage().contains("ground index 1"));
            // An item of the UI under the mouse ends the preview.
            QGraphicsRectItem other;
            QVERIFY(!move(data, right, &other));
            // Ending the preview empties slot 1 but leaves the list at its new length of two.
            QCOMPARE(groundMesh->meshMaterial.Get().Refs(), (QStringList{"old.material", ""}));
            QVERIFY(drop(data, right));
        });
        QCOMPARE(groundMesh->meshMaterial.Get().Refs(), (QStringList{"old.material", "red.material"}));
        QVERIFY(!changes.isEmpty());
        // Only the final change is replicated. If a hover change were too, other clients would see
        // materials flicker while someone is still choosing.
        QCOMPARE(changes.last(), AttributeChange::Replicate);
        QVERIFY(!changes.mid(0, changes.size() - 1).contains(AttributeChange::Replicate));

        // Avatars and the editing gizmo never receive drops.
        for (const QString& refused : {QString("EC_Avatar"), QString("EC_TransformGizmo")})
        {
            // Added locally and removed at the end of each round, so that the ground refuses drops
            // for one reason at a time.
            ComponentPtr c = ground->CreateComponent(refused, "", AttributeChange::LocalOnly, false);
            QVERIFY2(c, qPrintable(refused));
            inDrag("w1/models/tree.mesh", [&](QMimeData* data) {
                QVERIFY(enter(data, left));
                QVERIFY2(!move(data, left), qPrintable(refused));
                // A refused move doesn't stop a drop event from being handed in, so the drop
                // handler has to refuse by itself.
                QVERIFY(!drop(data, left));
            });
            ground->RemoveComponent(c, AttributeChange::LocalOnly);
            QCOMPARE(scene->NumEntities(), before);
        }

        // Unsupported files, and anything while the backup folder is shown.
        inDrag("w1/notes.txt", [&](QMimeData* data) {
            QVERIFY(!enter(data, left));
            QVERIFY(!drop(data, left));
        });
        // Sets the shown folder directly in the state. From here a mesh that was accepted before
        // is refused on entering and on dropping.
        s->state.currentFolder = s->GetFolder("w1/backup/");
        QVERIFY(panel->InProtectedFolder());
        inDrag("w1/models/tree.mesh", [&](QMimeData* data) {
            QVERIFY(!enter(data, left));
            QVERIFY(!drop(data, left));
        });
        QCOMPARE(scene->NumEntities(), before);
        s->state.currentFolder = s->state.rootFolder;

        // The storage goes before its panel. The guarded pointer turns null if the panel has been
        // deleted by then, and the delete does nothing. The main camera is cleared before the
        // scene holding it is removed.
        s.reset();
        delete panel.data();
        Fw()->Renderer()->SetMainCamera(nullptr);
        Fw()->Scene()->RemoveScene("dropworld");
    }

    // Local files from outside

    void localFilesDropped()
    {
        const QString bucket = StorageTest::NewBucket(env_, "drag-up");
        QVERIFY(StorageTest::PutObjects(env_, bucket, {{"w1/scene.txml", "<scene/>"}}));
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket, notifications_.get());
        QVERIFY(s);
        QPointer<TravikStorageWidget> panel = MakePanel(s.get());
        QTemporaryDir dir;
        // The non-ASCII name has to survive the way from URL to object key; the listing at the end
        // looks for it unchanged.
        const QString file = Write(dir.filePath("dropped-ü.png"), "png-bytes");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});

        // Hidden panel: nothing goes up.
        panel->hide();
        QDropEvent hiddenDrop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        panel->OnHandleDropEvent(&hiddenDrop, nullptr);
        QVERIFY(!s->CurrentState().operationRunning);

        // A script holding the panel emits its upload signal: nothing goes up.
        panel->show();
        emit panel->UploadRequest(QStringList{file}, true);
        QVERIFY(!s->CurrentState().operationRunning);

        // The same data as in the hidden case, so the panel being visible is what makes the
        // difference.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        panel->OnHandleDropEvent(&drop, nullptr);
        QVERIFY(drop.isAccepted());
        // The upload is already marked as running when the handler returns, which is why the two
        // negative cases above can be checked at once without waiting.
        QVERIFY(s->CurrentState().operationRunning);
        QVERIFY(QTest::qWaitFor([&]() { return !s->CurrentState().operationRunning; }, 60000));
        // Asks the server itself instead of relying on the storage's own view of the upload.
        QVERIFY(QTest::qWaitFor(
            [&]() { return StorageTest::ListKeys(env_, bucket, "w1/").contains(QString("w1/dropped-ü.png")); }, 60000));
        s.reset();
        delete panel.data();
    }

    // The drag download

    void dragDownload()
    {
        const QString bucket = StorageTest::NewBucket(env_, "drag-down");
        QVERIFY(StorageTest::PutObjects(env_, bucket, {{"w1/scene.txml", "<scene/>"}, {"w1/tree.mesh", "mesh-bytes"}}));
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket, notifications_.get());
        QVERIFY(s);
        QPointer<TravikStorageWidget> panel = MakePanel(s.get());
        TravikStorageListWidget* list = panel->List();
        QWidget* window = Fw()->Ui()->MainWindow();
        QVERIFY(window);
        QPoint cursor = window->frameGeometry().center();
        // The list reads the cursor through this reference, so assigning to the variable is how
        // the test moves the mouse. The variable has to outlive the list, which is deleted at the
        // end of the function.
        list->SetCursorSource([&]() { return cursor; });
        // The host's frame loop: a timer of the event loop, so frames also
        // come inside a nested loop such as the one of a drag.
        QTimer frameLoop;
        connect(&frameLoop, &QTimer::timeout, Fw(), &Framework::ProcessOneFrame);
        frameLoop.start(5);

        const QString tempPath = TravikStorageListWidget::DragTempPath("w1/tree.mesh");
        // The first pass ends the drag as soon as the download has begun, the second lets it
        // finish. Both use the same key and so the same temp path.
        for (bool early : {true, false})
        {
            QDrag* drag = new QDrag(list);
            drag->setMimeData(list->mimeData({s->GetFile("w1/tree.mesh")}));
            list->DragStart(drag);
            QCOMPARE(list->PendingDownloads().size(), 1);
            // Frames keep coming; inside the window nothing is requested.
            QSignalSpy frames(Fw()->Frame(), &FrameAPI::Updated);
            // Waits for at least one frame with the cursor inside. Without it the next check would
            // pass merely because nothing had run yet.
            QVERIFY(frames.wait(10000));
            QVERIFY(!list->DragDownloadBatch());
            cursor = window->frameGeometry().bottomRight() + QPoint(50, 50);
            // Accepts either sign: a batch in progress, or an empty pending list, in case the
            // batch was over before the condition was polled.
            QVERIFY(QTest::qWaitFor([&]() { return list->DragDownloadBatch() || !list->PendingDownloads().size(); },
                                    10000));
            if (early)
            {
                list->DragStop();
                // Gives a late reply time to arrive; even then the ended drag must leave no file
                // behind.
                QTest::qWait(200);
                QVERIFY(!QFile::exists(tempPath));
            }
            else
            {
                QLabel* tip = nullptr;
                QVERIFY(QTest::qWaitFor(
                    [&]() {
                        // Looked up again on each poll, since the tooltip window may not exist
                        // yet. Its text changes once the file is ready, so the file is read only
                        // after that.
                        tip = panel->TooltipWindow() ? panel->TooltipWindow()->findChild<QLabel*>("tip") : nullptr;
                        return tip && tip->text() == "Ready to drop 1 file";
                    },
                    60000));
                QFile f(tempPath);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), QByteArray("mesh-bytes"));
                // Coming back and leaving again requests nothing more.
                cursor = window->frameGeometry().center();
                // Each wait lets a frame see the new cursor position; otherwise the step back
                // inside could go unnoticed and the second exit would prove nothing.
                QVERIFY(frames.wait(10000));
                cursor = window->frameGeometry().bottomRight() + QPoint(50, 50);
                QVERIFY(frames.wait(10000));
                QVERIFY(!list->DragDownloadBatch());
                list->DragStop();
            }
            delete drag;
            // The next pass has to start inside the window, or its download would begin before the
            // check that nothing is requested yet.
            cursor = window->frameGeometry().center();
        }
        s.reset();
        delete panel.data();
    }
};

int main(int argc, char** argv)
{
    // The test functions reach the host through Framework::instance, so the class can't be run by
    // a plain Qt Test main that sets up no framework.
    return RunWithRenderingModule<TestStorageDrag>(argc, argv);
}

#include "test_storage_drag.moc"
