// The avatar module: an appearance file (".avatar") fills the avatar's
// EC_Mesh with its mesh, skeleton and materials on this client only; a file
// that fails leaves the avatar without appearance with one warning; the
// reader's refusals; the legacy editor window.
#include "RenderTestSupport.h"

#include "AvatarAppearance.h"
#include "AvatarEditor.h"
#include "AvatarModule.h"
#include "EC_AnimationController.h"
#include "EC_Avatar.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <OgreEntity.h>
#include <OgreSubEntity.h>

// Most tests build a World of their own on the stack, so no scene, file or module state passes
// from one to the next. reader() needs none of that: it hands bytes straight to
// AvatarAppearance::Read.
class TestAvatarModule : public QObject
{
    Q_OBJECT
private slots:
    // A failed check in initTestCase keeps Qt Test from running the test functions at all. DISPLAY
    // may be unset or set to nothing; both pass.
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    void reader_data();
    void reader();
    void appearanceFillsMeshSkeletonAndMaterials();
    void brokenAppearanceWarnsOnce_data();
    void brokenAppearanceWarnsOnce();
    void headlessProcessFillsNothing();
    void uninitializedModuleLetsGo();
    void legacyEditorWindow();

private:
    // The order of the members matters: they are destroyed in reverse, so the framework t goes
    // last, after the scene pointer and the temporary directory. The module pointer is borrowed
    // from the framework.
    struct World
    {
        RenderTestFramework t;
        QTemporaryDir files;
        ScenePtr scene;
        AvatarModule* module = nullptr;
        explicit World(bool headless = false) : t(headless)
        {
            RenderTest::MakeSkinnedTriangle(files.filePath("body.mesh"));
            MakeRig(files.filePath("body.skeleton"));
            RenderTest::WriteFile(files.filePath("coat.material"),
                                  "material coat { technique { pass { diffuse 0 0 1 1 } } }\n");
            t.Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true");
            // A QVERIFY here would only return from the constructor and let the test run on with a
            // null module; qFatal ends the process instead.
            if (!t.fw->LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libAvatarModule.so"))
                qFatal("the avatar module does not load");
            // The plug-in has to be loaded first for its module to be among those initialized, and
            // the scene is made last, so the module is already running when the scene appears.
            t.fw->InitializeModules();
            module = t.fw->GetModule<AvatarModule>();
            scene = t.fw->Scene()->CreateScene("World", true, true);
        }
        ~World()
        {
            // This body runs before the members are destroyed, so the framework is still there.
            // The World's own reference goes first, so that it does not keep the scene alive past
            // its removal.
            scene.reset();
            t.fw->Scene()->RemoveScene("World");
        }
        /// A replicated avatar entity (as a world server's would be) with its appearance.
        EntityPtr Avatar(const QString& appearance)
        {
            EntityPtr e = scene->CreateEntity(0, QStringList{"EC_Placeable", "EC_Avatar"});
            // The reference is set on an entity already in the scene, so the module has to react
            // to a change. The opposite order, reference first, is tried in
            // appearanceFillsMeshSkeletonAndMaterials().
            e->Component<EC_Avatar>()->appearanceRef.Set(AssetReference(appearance));
            return e;
        }
    };

    /// A root bone and a child with the clips "Stand" and "Walk".
    static void MakeRig(const QString& path)
    {
        // The last argument makes this a manual resource: Ogre builds it from the calls below and
        // looks for no file of that name.
        Ogre::SkeletonPtr skeleton = Ogre::SkeletonManager::getSingleton().create("avatar-rig", Ogre::RGN_DEFAULT, true);
        Ogre::Bone* root = skeleton->createBone("root", 0);
        Ogre::Bone* child = skeleton->createBone("child", 1);
        root->addChild(child);
        child->setPosition(0, 1, 0);
        // Key frames are offsets from the binding pose, so the child must be in place before the
        // pose is fixed. Bound at (0, 1, 0) with a last key of (0, 1, 0), it ends each clip at (0,
        // 2, 0).
        skeleton->setBindingPose();
        for (const char* clip : {"Stand", "Walk"})
        {
            // The track handle 1 is the child's bone handle. Each clip lasts one second, with a
            // key at either end.
            Ogre::NodeAnimationTrack* track = skeleton->createAnimation(clip, 1)->createNodeTrack(1, child);
            track->createNodeKeyFrame(0)->setTranslate(Ogre::Vector3(0, 0, 0));
            track->createNodeKeyFrame(1)->setTranslate(Ogre::Vector3(0, 1, 0));
        }
        Ogre::SkeletonSerializer().exportSkeleton(skeleton.get(), path.toStdString());
        // The skeleton was needed only for the export. Removing it frees the name "avatar-rig" for
        // the next World, as Ogre refuses a second resource of the same name in a group.
        Ogre::SkeletonManager::getSingleton().remove(skeleton);
    }

    // Position, rotation and scale all differ from an identity transform, so a test can tell
    // values that were read from values left at their defaults.
    static QByteArray GoodFile()
    {
        return "<?xml version=\"1.0\"?>\n<avatar>\n  <mesh ref=\"body.mesh\"/>\n  <skeleton ref=\"body.skeleton\"/>\n"
               "  <material ref=\"coat.material\"/>\n  <transform pos=\"0 0.5 0\" rot=\"0 180 0\" scale=\"2 2 2\"/>\n"
               "</avatar>\n";
    }
};

// Rows that expect a refusal also expect an empty skeleton and no materials. reader() compares
// these after the failed read too, so nothing half read may stay behind: "two meshes" must not
// keep "a".
void TestAvatarModule::reader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mesh");  // empty: refused
    QTest::addColumn<QString>("skeleton");
    QTest::addColumn<QStringList>("materials");
    QTest::addColumn<QString>("why");   // a part of the reason
    QTest::newRow("full") << GoodFile() << "body.mesh" << "body.skeleton" << QStringList{"coat.material"} << "";
    // Three rules in one row: blanks around a reference are trimmed, an unknown attribute or
    // element is no error, and a material counts only directly under the root, so the one inside
    // "hat" is not listed.
    QTest::newRow("mesh only, unknown parts ignored")
        << QByteArray("<avatar version=\"2\"><mesh ref=\" a.mesh \"/><hat ref=\"x\"><material ref=\"no\"/></hat></avatar>")
        << "a.mesh" << "" << QStringList() << "";
    // A material without a reference still takes its place in the list. Dropping it would move
    // "b.material" from index 1 to index 0, and so to another sub-mesh.
    QTest::newRow("gaps keep the sub-mesh's own")
        << QByteArray("<avatar><mesh ref=\"a.mesh\"/><material/><material ref=\"b.material\"/></avatar>")
        << "a.mesh" << "" << QStringList{"", "b.material"} << "";
    QTest::newRow("not XML") << QByteArray("<avatar><mesh ref=\"a.mesh\"></avatar>") << "" << "" << QStringList()
                             << "not well-formed";
    QTest::newRow("empty") << QByteArray() << "" << "" << QStringList() << "not well-formed";
    QTest::newRow("other root") << QByteArray("<scene><mesh ref=\"a.mesh\"/></scene>") << "" << "" << QStringList()
                                << "not \"avatar\"";
    QTest::newRow("no mesh") << QByteArray("<avatar><skeleton ref=\"a.skeleton\"/></avatar>") << "" << ""
                             << QStringList() << "no \"mesh\"";
    // Two blanks trim to nothing, and the reason must then name the missing "ref", not a missing
    // mesh.
    QTest::newRow("empty mesh") << QByteArray("<avatar><mesh ref=\"  \"/></avatar>") << "" << "" << QStringList()
                                << "no \"ref\"";
    QTest::newRow("two meshes") << QByteArray("<avatar><mesh ref=\"a\"/><mesh ref=\"b\"/></avatar>") << "" << ""
                                << QStringList() << "more than one \"mesh\"";
    // Expanded, the entity would give the usable reference "aaaa"; the file must be refused for
    // its document type all the same.
    QTest::newRow("entity declarations")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE avatar [<!ENTITY a \"aaaa\">]><avatar><mesh ref=\"&a;\"/></avatar>")
        << "" << "" << QStringList() << "document type";
    QByteArray many = "<avatar><mesh ref=\"a.mesh\"/>";
    // The <= is intended: with a limit of 64 the loop writes 65 elements, one too many. They come
    // to less than 2 KB, so the size limit cannot be what refuses the file.
    for (int i = 0; i <= AvatarAppearance::MaxMaterials; ++i)
        many += "<material ref=\"m.material\"/>";
    QTest::newRow("too many materials") << many + "</avatar>" << "" << "" << QStringList() << "more than 64 materials";
    // One character over the limit: 2049 against 2048.
    QTest::newRow("long reference")
        << QByteArray("<avatar><mesh ref=\"" + QByteArray(AvatarAppearance::MaxRefLength + 1, 'a') + "\"/></avatar>") << ""
        << "" << QStringList() << "longer than 2048";
    // The padding alone is exactly MaxBytes, so the tags around it push the file over. It is
    // otherwise well-formed, which leaves the size as the only ground for refusal.
    QTest::newRow("too large") << QByteArray("<avatar><mesh ref=\"a.mesh\"/>" + QByteArray(AvatarAppearance::MaxBytes, ' ') +
                                             "</avatar>")
                               << "" << "" << QStringList() << "larger than 65536 bytes";
    // Qt's own text-to-number conversion accepts "nan", so a check that the text converts is not
    // enough to refuse this row.
    QTest::newRow("bad scale") << QByteArray("<avatar><mesh ref=\"a.mesh\"/><transform scale=\"1 nan 1\"/></avatar>") << ""
                               << "" << QStringList() << "\"scale\"";
    QTest::newRow("short position") << QByteArray("<avatar><mesh ref=\"a.mesh\"/><transform pos=\"1 2\"/></avatar>") << ""
                                    << "" << QStringList() << "\"pos\"";
}

void TestAvatarModule::reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mesh);
    QFETCH(QString, skeleton);
    QFETCH(QStringList, materials);
    QFETCH(QString, why);
    AvatarAppearance a;
    QString error;
    // Read must succeed exactly for the rows that name a mesh.
    QCOMPARE(a.Read(bytes, &error), !mesh.isEmpty());
    // A row without a reason demands an empty error text, so a successful read may not leave a
    // message either.
    QVERIFY2(why.isEmpty() ? error.isEmpty() : error.contains(why), qPrintable(error));
    QCOMPARE(a.mesh, mesh);
    QCOMPARE(a.skeleton, skeleton);
    QCOMPARE(a.materials, materials);
    // The transform has no column of its own. "full" checks the values read, and refused rows
    // check that the scale is back at one, which catches a "1 nan 1" stored before it was refused.
    if (QByteArray(QTest::currentDataTag()) == "full")
    {
        QCOMPARE(a.transform.pos, float3(0, 0.5f, 0));
        QCOMPARE(a.transform.rot, float3(0, 180, 0));
        QCOMPARE(a.transform.scale, float3(2, 2, 2));
    }
    else if (mesh.isEmpty())
        QCOMPARE(a.transform.scale, float3::one);
}

void TestAvatarModule::appearanceFillsMeshSkeletonAndMaterials()
{
    World w;
    QVERIFY(w.module);
    RenderTest::WriteFile(w.files.filePath("captain.avatar"), GoodFile());
    // Made after the World, so warnings from starting the framework do not count against the check
    // for an empty log below.
    LogRecorder log;
    QSignalSpy applied(w.module, &AvatarModule::AppearanceApplied);
    EntityPtr avatar = w.Avatar("captain.avatar");
    // The file arrives asynchronously; QTRY_COMPARE keeps the event loop running until the signal
    // has come or the time is up.
    QTRY_COMPARE(applied.size(), 1);
    QCOMPARE(applied.first().at(0).value<Entity*>(), avatar.get());

    // Filled on this client only: a local, temporary mesh written LocalOnly
    // (a replicated entity: nothing of it is sent).
    const auto mesh = avatar->Component<EC_Mesh>();
    QVERIFY(mesh);
    QVERIFY(!mesh->IsReplicated());
    QVERIFY(mesh->IsTemporary());
    // The file says just "body.mesh"; the attribute must hold the resolved reference with its
    // storage scheme.
    QCOMPARE(mesh->meshRef.Get().ref, QString("local://body.mesh"));
    QCOMPARE(mesh->skeletonRef.Get().ref, QString("local://body.skeleton"));
    QCOMPARE(mesh->meshMaterial.Get().refs.size(), 1);
    QCOMPARE(mesh->meshMaterial.Get().refs[0].ref, QString("local://coat.material"));
    QCOMPARE(mesh->nodeTransformation.Get().scale, float3(2, 2, 2));
    // The avatar was created without a controller, so this one was added along with the skeleton.
    // The second avatar below, whose file names no skeleton, must get none.
    const auto controller = avatar->Component<EC_AnimationController>();
    QVERIFY(controller);
    QVERIFY(!controller->IsReplicated());

    // Drawn with the skeleton and the material; the controller plays the clips.
    QTRY_VERIFY(mesh->OgreEntity() && mesh->OgreEntity()->hasSkeleton());
    // Ogre knows the material by its sanitized asset reference, not by the name "coat" inside the
    // script.
    QTRY_COMPARE(QString::fromStdString(mesh->OgreEntity()->getSubEntity(0)->getMaterialName()),
                 AssetAPI::SanitateAssetRef(QString("local://coat.material")));
    QCOMPARE(controller->AvailableAnimations(), (QStringList{"Stand", "Walk"}));
    QVERIFY(controller->EnableExclusiveAnimation("Stand", true));
    QCOMPARE(controller->ActiveAnimations(), QStringList{"Stand"});
    QVERIFY2(log.warnings.isEmpty(), qPrintable(log.warnings.join('\n')));

    // An appearance set before the entity reaches the scene (a scene file) is taken too.
    RenderTest::WriteFile(w.files.filePath("second.avatar"), "<avatar><mesh ref=\"body.mesh\"/></avatar>");
    EntityPtr second = w.scene->CreateEntity(0, QStringList{"EC_Placeable"});
    ComponentPtr c = w.t.fw->Scene()->CreateComponentByName(w.scene.get(), "EC_Avatar");
    QVERIFY(c);
    // The component belongs to no entity yet, so this change cannot reach anyone through the
    // scene. The module has to read the reference when AddComponent brings the component in.
    boost::dynamic_pointer_cast<EC_Avatar>(c)->appearanceRef.Set(AssetReference("second.avatar"), AttributeChange::Disconnected);
    second->AddComponent(c);
    QTRY_COMPARE(applied.size(), 2);
    QCOMPARE(second->Component<EC_Mesh>()->meshRef.Get().ref, QString("local://body.mesh"));
    QVERIFY(!second->Component("EC_AnimationController"));

    // Removing the avatar component takes its appearance away.
    avatar->RemoveComponent(avatar->Component<EC_Avatar>());
    // Checked without waiting, so the clearing must happen during the removal itself. The shared
    // pointer keeps the mesh component readable whatever became of it on the entity.
    QVERIFY(mesh->meshRef.Get().ref.isEmpty());
    QVERIFY(mesh->meshMaterial.Get().refs.isEmpty());
}

void TestAvatarModule::brokenAppearanceWarnsOnce_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");  // null: the file is missing
    QTest::newRow("not XML") << "broken.avatar" << QByteArray("<avatar><mesh ref=\"body.mesh\">");
    QTest::newRow("no mesh") << "bare.xml" << QByteArray("<avatar><skeleton ref=\"body.skeleton\"/></avatar>");
    // The length is given because the data starts with a zero byte; without it QByteArray would
    // stop there and be empty. Four bytes and "junk" make 8.
    QTest::newRow("binary") << "garbage.avatar" << QByteArray("\x00\xff\xfe\x01junk", 8);
    QTest::newRow("too large") << "large.avatar"
                               << "<avatar><mesh ref=\"body.mesh\"/>" + QByteArray(AvatarAppearance::MaxBytes, ' ') + "</avatar>";
    QTest::newRow("missing") << "missing.avatar" << QByteArray();
}

void TestAvatarModule::brokenAppearanceWarnsOnce()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    World w;
    RenderTest::WriteFile(w.files.filePath("captain.avatar"), GoodFile());
    // A null array, not merely an empty one, marks the missing file, so an empty file could be
    // added as a row of its own.
    if (!bytes.isNull())
        RenderTest::WriteFile(w.files.filePath(file), bytes);
    QSignalSpy applied(w.module, &AvatarModule::AppearanceApplied);
    QSignalSpy failed(w.module, &AvatarModule::AppearanceFailed);
    EntityPtr avatar = w.Avatar("captain.avatar");
    QTRY_COMPARE(applied.size(), 1);
    const auto mesh = avatar->Component<EC_Mesh>();

    // The broken one replaces a working appearance: the avatar is left without any.
    LogRecorder log;
    // The recorder above starts just before this switch, so it hears nothing of the working file's
    // load.
    avatar->Component<EC_Avatar>()->appearanceRef.Set(AssetReference(file));
    // The signal is expected in every row, also for the missing file, where the module itself
    // writes no warning.
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(applied.size(), 1);
    QVERIFY(mesh->meshRef.Get().ref.isEmpty());
    QVERIFY(mesh->skeletonRef.Get().ref.isEmpty());
    QVERIFY(mesh->meshMaterial.Get().refs.isEmpty());
    // One warning names the file: ours, or the asset system's for a failed transfer.
    QCOMPARE(log.WarningsContaining(file), 1);
    // Zero for the missing file: the asset system has already warned of the failed transfer, and a
    // second warning from the module would make two in the count above.
    QCOMPARE(log.WarningsContaining("AvatarModule: Avatar appearance " + file), bytes.isNull() ? 0 : 1);
    // Once the same file has come through again, the module said nothing more of it.
    RenderTest::WaitForTransfer(w.t.Assets()->RequestAsset(file, "Binary"));
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(log.WarningsContaining("AvatarModule: Avatar appearance " + file), bytes.isNull() ? 0 : 1);

    // A working one again fills it anew.
    avatar->Component<EC_Avatar>()->appearanceRef.Set(AssetReference("captain.avatar"));
    // The same reference as at the start must be applied a second time, so the module may not skip
    // it as already done.
    QTRY_COMPARE(applied.size(), 2);
    QCOMPARE(mesh->meshRef.Get().ref, QString("local://body.mesh"));
}

void TestAvatarModule::headlessProcessFillsNothing()
{
    World w(true);
    RenderTest::WriteFile(w.files.filePath("captain.avatar"), GoodFile());
    QSignalSpy applied(w.module, &AvatarModule::AppearanceApplied);
    EntityPtr avatar = w.Avatar("captain.avatar");
    // By the time the file has come through, the module would have had it too.
    QCOMPARE(RenderTest::WaitForTransfer(w.t.Assets()->RequestAsset("captain.avatar", "Binary")), QString("ok"));
    QCoreApplication::processEvents();
    QCOMPARE(applied.size(), 0);
    QVERIFY(!avatar->Component<EC_Mesh>());
}

void TestAvatarModule::uninitializedModuleLetsGo()
{
    // Avatars outlive the module: they stop following their files, and keep what they show.
    World w;
    RenderTest::WriteFile(w.files.filePath("captain.avatar"), GoodFile());
    // No "other.mesh" is ever written. Only the name matters: it would show up in the mesh
    // reference if the module still followed the avatar.
    RenderTest::WriteFile(w.files.filePath("second.avatar"), "<avatar><mesh ref=\"other.mesh\"/></avatar>");
    QSignalSpy applied(w.module, &AvatarModule::AppearanceApplied);
    EntityPtr avatar = w.Avatar("captain.avatar");
    QTRY_COMPARE(applied.size(), 1);
    // Called directly, with the framework and scene still running. The two lines after it try both
    // ways in: a change on a known avatar, and an avatar added later.
    w.module->Uninitialize();
    avatar->Component<EC_Avatar>()->appearanceRef.Set(AssetReference("second.avatar"));
    EntityPtr later = w.Avatar("second.avatar");
    QCOMPARE(RenderTest::WaitForTransfer(w.t.Assets()->RequestAsset("second.avatar", "Binary")), QString("ok"));
    QCoreApplication::processEvents();
    QCOMPARE(applied.size(), 1);
    QCOMPARE(avatar->Component<EC_Mesh>()->meshRef.Get().ref, QString("local://body.mesh"));
    QVERIFY(!later->Component<EC_Mesh>());
}

void TestAvatarModule::legacyEditorWindow()
{
    World w;
    RenderTest::WriteFile(w.files.filePath("captain.avatar"), GoodFile());
    QVERIFY(!w.module->AvatarEditorWindow());
    // Reached by name, as the client's avatar editor does (Ctrl+L).
    QVERIFY(QMetaObject::invokeMethod(w.module, "ToggleAvatarEditorWindow"));
    QObject* window = nullptr;
    // The type in Q_RETURN_ARG must match the declared return type by name, so changing
    // AvatarEditorWindow() to return AvatarEditor* would break callers like this one.
    QVERIFY(QMetaObject::invokeMethod(w.module, "AvatarEditorWindow", Q_RETURN_ARG(QObject*, window)));
    AvatarEditor* editor = qobject_cast<AvatarEditor*>(window);
    QVERIFY(editor && editor == w.module->EditorWindow());
    // The widgets are found by object name, so these three names are part of what the editor has
    // to keep.
    auto* label = editor->findChild<QLabel*>("entityLabel");
    auto* edit = editor->findChild<QLineEdit*>("appearanceEdit");
    auto* apply = editor->findChild<QPushButton*>("applyButton");
    QVERIFY(label && edit && apply);
    QVERIFY(!apply->isEnabled());

    EntityPtr e = w.scene->CreateEntity(0, QStringList{"EC_Name", "EC_Placeable", "EC_Avatar"}, AttributeChange::LocalOnly,
                                        false, false, false);
    e->SetName("Mirror");
    // Invoked by name as well: the slot's parameter type must be spelled EntityPtr for the call to
    // be found.
    QVERIFY(QMetaObject::invokeMethod(editor, "SetEntityToEdit", Q_ARG(EntityPtr, e)));
    QCOMPARE(editor->EntityToEdit(), e);
    QVERIFY(label->text().contains("Mirror"));
    QVERIFY(edit->text().isEmpty());
    QSignalSpy applied(w.module, &AvatarModule::AppearanceApplied);
    edit->setText(" captain.avatar ");
    // click() does nothing on a disabled button, so this also shows that having an entity to edit
    // enabled it.
    apply->click();
    // The blanks typed around the name are gone, and the reference stays as typed, without the
    // storage scheme that the mesh references get.
    QCOMPARE(e->Component<EC_Avatar>()->appearanceRef.Get().ref, QString("captain.avatar"));
    QTRY_COMPARE(applied.size(), 1);

    // A second toggle hides the same window; the entity gone, nothing is edited.
    QVERIFY(QMetaObject::invokeMethod(w.module, "ToggleAvatarEditorWindow"));
    // The same pointer as before: hiding must not delete the window or make a new one.
    QCOMPARE(w.module->EditorWindow(), editor);
    w.scene->RemoveEntity(e->Id());
    // With the scene's reference and this one gone, the entity can only be destroyed if the editor
    // holds no owning pointer. EntityToEdit() then has to return null.
    e.reset();
    QVERIFY(!editor->EntityToEdit());
    // Called directly because the disabled button would swallow a click; without an entity it must
    // simply do nothing.
    editor->ApplyAppearance();
    QVERIFY(!apply->isEnabled());
}

// The editor test makes widgets, which need the application object that this macro creates.
QTEST_MAIN(TestAvatarModule)
#include "TestAvatarModule.moc"
