// The build panel: sizing against the taskbar, pages, camera modes, the
// settings, pin and help, its pictures and the prototypes of a new block; on
// the host's renderer (windowless render system, offscreen widgets).
#include "TestSupport.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteAsset.h"
#include "OrvaniteBackend.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"

#include <QFile>
#include <QGraphicsScene>
#include <QRegularExpression>
#include <QToolTip>
#include <QtTest>

#include <memory>

// Makes EntityList a type that QVariant and queued signals can carry; initTestCase adds the
// registration by name.
Q_DECLARE_METATYPE(EntityList)

namespace
{
// File and section of the panel's stored settings. Tests use them to prepare a value before a
// panel exists and to read back what a panel wrote.
const QString cFile = "halvorsoft";
const QString cSection = "build mode";
}

// Each test function, and each data row, runs on a scene of its own: init removes the settings
// file, makes a scene with an "AvatarCamera" and builds the user, the taskbar and the editor, and
// cleanup takes them down again. Most tests then make a separate panel with Panel(). Settings and
// cameras that a panel should find at its start have to be prepared before that call, while later
// changes test how a living panel follows.
class TestBuildWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrvaniteUser> user_;
    // Works with the raw pointers of user_ and taskbar_, so it has to be destroyed before both.
    std::unique_ptr<TravikBuildEditor> editor_;
    std::unique_ptr<TravikTaskbar> taskbar_;
    ScenePtr scene_;
    EntityPtr mainCamera_;
    // Counts up over the whole run, so the scenes are named Panel1, Panel2 and so on and no name
    // is used twice.
    int scenes_ = 0;

    Framework* Fw() const { return Framework::instance; }
    ConfigAPI* Config() const { return Fw()->Config(); }

    // Makes a camera entity in the test's scene. The name matters, because the panel finds the
    // camera of a mode by it. Passing false for placeable gives a camera without a transform,
    // which refusedCameraModes needs.
    EntityPtr Camera(const QString& name, bool placeable = true)
    {
        QStringList types{EC_Camera::TypeNameStatic()};
        if (placeable)
            types << EC_Placeable::TypeNameStatic();
        EntityPtr e = scene_->CreateLocalEntity(types);
        e->SetName(name);
        return e;
    }
    /// A fresh panel on the scene (the old one writes its settings first).
    std::unique_ptr<TravikBuildWidget> Panel()
    {
        std::unique_ptr<TravikBuildWidget> panel(new TravikBuildWidget(Fw(), editor_.get()));
        // The scene is set as a second step; a panel without it is a state of its own, tested in
        // refusedCameraModes and noSceneNoPrototypes.
        panel->SetScene(scene_);
        return panel;
    }
    void ClearSettings()
    {
        // Removes the whole file rather than single keys, so the next panel starts as on a first
        // run.
        QFile::remove(Config()->FilePath(cFile));
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<EntityList>("EntityList");
        QVERIFY(Fw()->Renderer());
    }

    void init()
    {
        // Done before the editor and the panels exist, so none of them can read what the previous
        // test stored.
        ClearSettings();
        scene_ = Fw()->Scene()->CreateScene(QString("Panel%1").arg(++scenes_), true, true);
        mainCamera_ = Camera("AvatarCamera");
        // The avatar camera is the active one from the start; the camera tests check whether a
        // switch leaves it or keeps it.
        Fw()->Renderer()->SetMainCamera(mainCamera_->Component<EC_Camera>().get());
        user_.reset(new OrvaniteUser());
        taskbar_.reset(new TravikTaskbar(Fw(), nullptr));
        editor_.reset(new TravikBuildEditor(Fw(), nullptr, user_.get(), nullptr, nullptr));
        editor_->UpdateTaskbarEntry(taskbar_.get());
    }

    void cleanup()
    {
        // The editor goes first because it holds the others by raw pointer. The renderer then
        // gives up the main camera before the last references to its entity and scene are dropped.
        editor_.reset();
        taskbar_.reset();
        user_.reset();
        Fw()->Renderer()->SetMainCamera(nullptr);
        mainCamera_.reset();
        Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
        // Objects given to deleteLater would otherwise wait for an event loop and could live on
        // into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Geometry

    void geometry_data()
    {
        QTest::addColumn<int>("sceneWidth");
        QTest::addColumn<bool>("taskbarShown");
        QTest::addColumn<bool>("bottom");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<QSizeF>("size");
        // The graphics scene is 1000 high and the taskbar 40. At the top it moves the panel down
        // to y 40 and leaves 960; at the bottom the panel starts at y 0 and still gets 960;
        // hidden, it leaves the full 1000.
        QTest::newRow("top taskbar") << 2500 << true << false << QPointF(0, 40) << QSizeF(500, 960);
        QTest::newRow("bottom taskbar") << 2500 << true << true << QPointF(0, 0) << QSizeF(500, 960);
        QTest::newRow("no taskbar") << 2500 << false << false << QPointF(0, 0) << QSizeF(500, 1000);
        // The width does not simply scale with the scene: a fifth, as in the rows above, would be
        // 200 here, but 390 is expected.
        QTest::newRow("narrow scene") << 1000 << true << false << QPointF(0, 40) << QSizeF(390, 960);
    }
    void geometry()
    {
        QFETCH(int, sceneWidth);
        QFETCH(bool, taskbarShown);
        QFETCH(bool, bottom);
        QFETCH(QPointF, pos);
        QFETCH(QSizeF, size);
        QGraphicsScene* ui = Fw()->Ui()->GraphicsScene();
        // The graphics scene belongs to the host and outlives the test, so its rectangle is put
        // back at the end.
        const QRectF old = ui->sceneRect();
        auto panel = Panel();
        // The panel already exists when the scene and the taskbar change, so Resize has to use the
        // current measures and not those from the panel's creation.
        ui->setSceneRect(0, 0, sceneWidth, 1000);
        if (bottom)
            taskbar_->AnchorToBottom();
        else
            taskbar_->AnchorToTop();
        taskbar_->setVisible(taskbarShown);
        // With minimum and maximum both at 40 no layout can give the taskbar another height, on
        // which the expected numbers of the rows rest.
        taskbar_->setMinimumHeight(40);
        taskbar_->setMaximumHeight(40);
        taskbar_->resize(sceneWidth, 40);
        QCOMPARE(taskbar_->Rect().height(), 40.0);
        QMetaObject::invokeMethod(panel.get(), "Resize");
        QCOMPARE(panel->pos(), pos);
        QCOMPARE(panel->size(), size);
        ui->setSceneRect(old);
    }

    // Pages

    void storedModeOpensItsPage_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("page");
        // Page and mode numbers differ: mode 0 opens page 0, but modes 1 to 5 open the page one
        // above their number, so page 1 is left out. The test also requires that terrainPage is
        // not the page shown.
        QTest::newRow("environment") << 0 << 0 << 0;
        QTest::newRow("lights") << 1 << 1 << 2;
        QTest::newRow("physics") << 2 << 2 << 3;
        QTest::newRow("teleports") << 3 << 3 << 4;
        QTest::newRow("blocks") << 4 << 4 << 5;
        QTest::newRow("optimizer") << 5 << 5 << 6;
        // A stored number without a mode falls back to mode 0. That is not the default of a first
        // start, which is the blocks mode.
        QTest::newRow("unknown") << 9 << 0 << 0;
    }
    void storedModeOpensItsPage()
    {
        QFETCH(int, stored);
        QFETCH(int, mode);
        QFETCH(int, page);
        // Written before the panel is made, since the panel takes its starting mode from the
        // settings.
        Config()->Write(cFile, cSection, "build mode", stored);
        auto panel = Panel();
        QCOMPARE(int(panel->Mode()), mode);
        QCOMPARE(panel->Form()->contextWidget->currentIndex(), page);
        QCOMPARE(panel->Form()->buildModeComboBox->currentIndex(), mode);
        QVERIFY(panel->Form()->contextWidget->currentWidget() != panel->Form()->terrainPage);
        if (stored == 2)
            QCOMPARE(panel->Form()->buildModeComboBox->currentText(), QString("Physics"));
    }

    void comboSwitchesPagesAndClearsTheSelection()
    {
        auto panel = Panel();
        EntityPtr block = scene_->CreateEntity(0, {EC_Name::TypeNameStatic()});
        for (int mode = 0; mode <= 5; ++mode)
        {
            editor_->SetSelection(block);
            QCOMPARE(editor_->SelectionCount(), 1);
            // Setting a combo box to the index it already has signals nothing, so the loop first
            // goes to another entry. For mode 3 the index goes to 2 and then to 3, which opens
            // page 4; mode 0 makes its detour over 5.
            panel->Form()->buildModeComboBox->setCurrentIndex(mode == 0 ? 5 : mode - 1);
            panel->Form()->buildModeComboBox->setCurrentIndex(mode);
            QCOMPARE(int(panel->Mode()), mode);
            QCOMPARE(panel->Form()->contextWidget->currentIndex(), mode == 0 ? 0 : mode + 1);
            QCOMPARE(editor_->SelectionCount(), 0);
        }
        const QStringList items{"Environment", "Lights", "Physics", "Teleports", "Build", "Space Optimizer"};
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(panel->Form()->buildModeComboBox->itemText(i), items[i]);
        // Two entries for three camera modes: the scene camera mode can be set by code but is not
        // offered in the box.
        QCOMPARE(panel->Form()->cameraModeComboBox->count(), 2);
        QCOMPARE(panel->Form()->cameraModeComboBox->itemText(1), QString("Free Look"));
    }

    // Camera modes

    void cameraNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("freeLook");
        // HalvoFreeCamera wins over FreeLookCamera when both exist. The next row creates them the
        // other way round to show that the order of creation does not decide.
        QTest::newRow("all three") << QStringList{"FreeLookCamera", "HalvoFreeCamera"} << "AvatarCamera"
                                   << "HalvoFreeCamera";
        QTest::newRow("halvo first") << QStringList{"HalvoFreeCamera", "FreeLookCamera"} << "AvatarCamera"
                                     << "HalvoFreeCamera";
        QTest::newRow("host free look") << QStringList{"FreeLookCamera"} << "AvatarCamera" << "FreeLookCamera";
        // Names are compared without regard to case, and the entity found keeps its own spelling.
        QTest::newRow("case") << QStringList{"freelookcamera"} << "AvatarCamera" << "freelookcamera";
        QTest::newRow("none") << QStringList{"OtherCamera"} << "AvatarCamera" << "";
    }
    void cameraNames()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, avatar);
        QFETCH(QString, freeLook);
        for (const QString& name : names)
            Camera(name);
        auto panel = Panel();
        panel->InitializeCameraModes();
        // Turns a null camera into an empty name, so a row can state that a mode has no camera.
        auto nameOf = [&](int mode) {
            EC_Camera* c = panel->CameraOf(mode);
            return c ? c->ParentEntity()->Name() : QString();
        };
        QCOMPARE(nameOf(TravikBuildWidget::AvatarCameraMode), avatar);
        QCOMPARE(nameOf(TravikBuildWidget::FreeLookCameraMode), freeLook);
        QCOMPARE(nameOf(TravikBuildWidget::SceneCameraMode), QString());
    }

    void switchingCamerasCopiesTheTransformOnlyToFreeLook()
    {
        EntityPtr freeLook = Camera("FreeLookCamera");
        auto avatarPlaceable = mainCamera_->Component<EC_Placeable>();
        // Position and rotation both differ from the default, so the later comparison of the world
        // matrices fails if either is not copied.
        avatarPlaceable->transform.Set(Transform(float3(5, 2, -3), float3(0, 45, 0), float3::one),
                                       AttributeChange::Default);
        auto panel = Panel();
        panel->SetCameraMode(TravikBuildWidget::FreeLookCameraMode);
        QCOMPARE(int(panel->CameraMode()), int(TravikBuildWidget::FreeLookCameraMode));
        QVERIFY(freeLook->Component<EC_Camera>()->IsActive());
        QVERIFY(freeLook->Component<EC_Placeable>()->LocalToWorld().Equals(avatarPlaceable->LocalToWorld(), 1e-4f));
        QCOMPARE(panel->Form()->cameraModeComboBox->currentIndex(), 1);
        // Back: the avatar camera keeps its own place.
        freeLook->Component<EC_Placeable>()->transform.Set(Transform(float3(40, 0, 0), float3::zero, float3::one),
                                                           AttributeChange::Default);
        // The free camera now stands at x 40. Had the switch back copied its transform too, the
        // avatar camera would be found there and not at 5, 2, -3.
        panel->SetCameraMode(TravikBuildWidget::AvatarCameraMode);
        QVERIFY(mainCamera_->Component<EC_Camera>()->IsActive());
        QCOMPARE(avatarPlaceable->WorldPosition(), float3(5, 2, -3));
    }

    // A world without an avatar camera: "Avatar" cannot be chosen and says
    // why; once the avatar's camera is there, it can.
    void avatarItemNeedsAnAvatarCamera()
    {
        // The avatar camera is recognised by its name, so renaming the one from init is enough to
        // leave the scene without it.
        mainCamera_->SetName("PlainCamera");
        EntityPtr freeLook = Camera("FreeLookCamera");
        // Set before the panel is made, so the panel starts on the free look entry, index 1.
        Fw()->Renderer()->SetMainCamera(freeLook->Component<EC_Camera>().get());
        auto panel = Panel();
        QComboBox* box = panel->Form()->cameraModeComboBox;
        QCOMPARE(box->currentIndex(), 1);
        QCOMPARE(box->itemData(0, Qt::ToolTipRole).toString(), QString("This world has no avatar camera"));
        // The key would normally move from entry 1 to entry 0. The index must stay, because an
        // entry that cannot be chosen is skipped.
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->currentIndex(), 1);
        QVERIFY(freeLook->Component<EC_Camera>()->IsActive());

        EntityPtr avatar = Camera("AvatarCamera");
        // Makes the new camera the main one and then returns to free look. The panel thus gets an
        // occasion to notice the avatar camera, while the box still has to move from entry 1 when
        // the key is pressed.
        Fw()->Renderer()->SetMainCamera(avatar->Component<EC_Camera>().get());
        Fw()->Renderer()->SetMainCamera(freeLook->Component<EC_Camera>().get());
        // The panel may catch up later through the event loop, so the check is repeated for a
        // while instead of being made once.
        QTRY_VERIFY(box->itemData(0, Qt::ToolTipRole).toString().isEmpty());
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(int(panel->CameraMode()), int(TravikBuildWidget::AvatarCameraMode));
        QVERIFY(avatar->Component<EC_Camera>()->IsActive());
    }

    void refusedCameraModes()
    {
        LogCapture log;
        // Before a scene: nothing to switch between.
        {
            std::unique_ptr<TravikBuildWidget> panel(new TravikBuildWidget(Fw(), editor_.get()));
            panel->SetCameraMode(TravikBuildWidget::FreeLookCameraMode);
            // Without a scene the request is logged once and the panel stays in the avatar mode it
            // began with.
            QCOMPARE(log.Count("no scene"), 1);
            QCOMPARE(int(panel->CameraMode()), int(TravikBuildWidget::AvatarCameraMode));
        }
        // This camera has no placeable, so there is nothing to copy the avatar camera's transform
        // to.
        Camera("FreeLookCamera", false);
        auto panel = Panel();
        // Scripts can pass any number.
        for (int mode : {3, -1, 99})
        {
            // Each number is logged with its own value and leaves the mode as it was, below the
            // range as well as above it.
            QVERIFY(QMetaObject::invokeMethod(panel.get(), "SetCameraMode", Q_ARG(int, mode)));
            QVERIFY(log.Contains(QString("camera mode %1 does not exist").arg(mode)));
            QCOMPARE(int(panel->CameraMode()), int(TravikBuildWidget::AvatarCameraMode));
        }
        // A camera entity without placeable.
        panel->SetCameraMode(TravikBuildWidget::FreeLookCameraMode);
        QCOMPARE(log.Count("no placeable"), 1);
        QCOMPARE(int(panel->CameraMode()), int(TravikBuildWidget::AvatarCameraMode));
        // The refusal must come before the cameras are switched: the old one is still active.
        QVERIFY(mainCamera_->Component<EC_Camera>()->IsActive());
        // A mode whose camera is missing only changes the mode.
        panel->SetCameraMode(TravikBuildWidget::SceneCameraMode);
        QCOMPARE(int(panel->CameraMode()), int(TravikBuildWidget::SceneCameraMode));
        QVERIFY(mainCamera_->Component<EC_Camera>()->IsActive());
    }

    // Settings, pin, help and pictures

    void firstStartWithoutSettings()
    {
        QVERIFY(!QFile::exists(Config()->FilePath(cFile)));
        auto panel = Panel();
        Ui::TravikBuildWidget* f = panel->Form();
        // Without a stored mode the panel opens on blocks and not on mode 0.
        QCOMPARE(int(panel->Mode()), int(TravikBuildWidget::BlocksMode));
        QCOMPARE(f->buildModeComboBox->currentText(), QString("Build"));
        QVERIFY(!panel->IsPinned());
        QCOMPARE(f->pinBuildMode->toolTip(), QString("Check to disable automatic hiding "));
        // The list needs one element type, hence the casts to the common base class of the
        // buttons.
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(f->skyAdvancedOptionsButton),
                                   static_cast<QAbstractButton*>(f->waterAdvancedOptionsButton),
                                   static_cast<QAbstractButton*>(f->shadowsAdvancedOptionsButton),
                                   static_cast<QAbstractButton*>(f->fogAdvancedOptionsButton)})
            QVERIFY2(!b->isChecked(), qPrintable(b->objectName()));
        QVERIFY(f->shadowsAdvancedOptionsWidget->isHidden());
        QVERIFY(f->blocksPhysicsCheckBox->isChecked());
        QVERIFY(f->blocksFunctionalityCheckBox->isChecked());
        QVERIFY(f->blocksVisualsCheckBox->isChecked());
        // Checked and disabled: a new block's visuals cannot be switched off.
        QVERIFY(!f->blocksVisualsCheckBox->isEnabled());
        QCOMPARE(f->blockMaxDistanceSpinBox->maximum(), 200.0);
    }

    void settingsPersist()
    {
        {
            // The block ends the first panel's life, and that writes its settings; the second
            // panel below has to start from them.
            auto panel = Panel();
            // SetPinned must change the check box without the toggled signal, which is kept for
            // changes that come through the box itself.
            QSignalSpy toggled(panel->Form()->pinBuildMode, &QCheckBox::toggled);
            QMetaObject::invokeMethod(panel.get(), "SetPinned", Q_ARG(bool, true));
            QCOMPARE(toggled.count(), 0);
            QVERIFY(panel->IsPinned());
            // Read while the first panel still lives, so the pin is stored at once and not just
            // when the panel is destroyed.
            QCOMPARE(Config()->Read(cFile, cSection, "pinned").toBool(), true);
            panel->SetMode(TravikBuildWidget::TeleportsMode);
            panel->Form()->blocksPhysicsCheckBox->setChecked(false);
            panel->Form()->fogAdvancedOptionsButton->setChecked(true);
        }
        auto panel = Panel();
        QVERIFY(panel->IsPinned());
        QCOMPARE(panel->Form()->pinBuildMode->toolTip(), QString("Uncheck to enable automatic hiding "));
        QCOMPARE(int(panel->Mode()), int(TravikBuildWidget::TeleportsMode));
        QVERIFY(!panel->Form()->blocksPhysicsCheckBox->isChecked());
        QVERIFY(panel->Form()->fogAdvancedOptionsButton->isChecked());
        // Unpinning by the check box writes at once.
        panel->Form()->pinBuildMode->setChecked(false);
        QCOMPARE(Config()->Read(cFile, cSection, "pinned").toBool(), false);
        QCOMPARE(panel->Form()->pinBuildMode->toolTip(), QString("Check to disable automatic hiding "));
    }

    void helpListsTheKeyBindings()
    {
        auto panel = Panel();
        // The help shows when its button is clicked.
        QTest::mouseClick(panel->Form()->labelHelpButton, Qt::LeftButton);
        const QString help = QToolTip::text();
        QCOMPARE(help, panel->Form()->labelHelpButton->toolTip());
        QVERIFY(help.contains("Default Key Bindings in Build Mode"));
        // One count for the binding rows and one for the group headings; adding a binding or a
        // group to the help text means changing them here.
        QCOMPARE(help.count("<tr>"), 17);
        QCOMPARE(help.count("<u>"), 3);
        for (const char* group : {"General", "Blocks building", "Scaling and rotating"})
            QVERIFY2(help.contains(QString("<u>%1</u>").arg(group)), group);
        for (const char* row : {"Ctrl + B", "§ (Section)", "Q + Alt + Mouse Wheel", "Delete the currently active selection"})
            QVERIFY2(help.contains(QString::fromUtf8(row)), row);
        // The note names where the bindings are changed: there is no menu for them.
        QVERIFY(!help.contains("Tools -&gt; Key Bindings"));
        QVERIFY(help.contains("You can modify most of the key bindings in the key bindings section of input.ini in "
                              "the configuration folder"));
    }

    void everyPictureOfTheFormExists()
    {
        // Reads the form from the source tree, whose path is compiled in as a string, so pictures
        // named in the form are covered without a list kept by hand.
        QFile form(QStringLiteral(TRAVIK_SOURCE_DIR "/plugins/client/forms/TravikBuildWidget.ui"));
        QVERIFY(form.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(form.readAll());
        QRegularExpression re(":/images/[A-Za-z0-9_.-]+\\.png");
        QSet<QString> names;
        for (auto it = re.globalMatch(text); it.hasNext();)
            names.insert(it.next().captured(0));
        // Two names known to be in the form guard the pattern: if it matched nothing, the set
        // would be empty and the loop below would pass without testing a picture.
        QVERIFY(names.contains(":/images/icon-pin-closed-48x48.png"));
        QVERIFY(names.contains(":/images/icon-marker-48x48.png"));
        // An image that is missing from the resources or cannot be decoded loads as a null image
        // of width 0.
        for (const QString& name : names)
            QVERIFY2(QImage(name).width() > 0, qPrintable(name));
    }

    // New blocks

    void componentsForNewBlock_data()
    {
        QTest::addColumn<bool>("physics");
        QTest::addColumn<bool>("functionality");
        QTest::addColumn<QStringList>("types");
        // The order counts as well as the types, since the checks below take the name, the mesh
        // and the rigid body by position 0, 2 and 3.
        QTest::newRow("everything") << true << true
                                    << QStringList{"EC_Name", "EC_Placeable", "EC_Mesh", "EC_RigidBody", "EC_Script"};
        QTest::newRow("no physics") << false << true << QStringList{"EC_Name", "EC_Placeable", "EC_Mesh", "EC_Script"};
        QTest::newRow("no functionality") << true << false
                                          << QStringList{"EC_Name", "EC_Placeable", "EC_Mesh", "EC_RigidBody"};
    }
    void componentsForNewBlock()
    {
        QFETCH(bool, physics);
        QFETCH(bool, functionality);
        QFETCH(QStringList, types);
        user_->SetClientConnectionId(7);
        user_->SetPermissionLevel(Orvanite::PermissionLevel(1), false);
        editor_->ShowBuildWidget(true);
        TravikBlockPlacer* placer = editor_->BlockPlacer();
        QVERIFY(placer);
        TravikBuildWidget* panel = editor_->BuildWidget();
        QVERIFY(panel);
        QCOMPARE(panel->Scene(), scene_);
        OrvaniteAsset mesh("Stone wall", "stone_wall.mesh", OrvaniteAsset::OgreMesh);
        mesh.tags << "building block";
        // Three submeshes but just two materials below, so the third entry of the material list
        // has to exist and be empty.
        mesh.metadata["submeshes"] = 3;
        mesh.metadata["rigidbodyshape"] = "sphere";
        OrvaniteAsset red("Red", "red.material", OrvaniteAsset::OgreMaterial);
        OrvaniteAsset blue("Blue", "blue.material", OrvaniteAsset::OgreMaterial);
        // The placer keeps bare pointers to assets that live on this function's stack, so they are
        // taken out again at the end.
        placer->meshAsset = &mesh;
        placer->materials = {BlockMaterial{&red}, BlockMaterial{&blue}};
        panel->Form()->blocksPhysicsCheckBox->setChecked(physics);
        panel->Form()->blocksFunctionalityCheckBox->setChecked(functionality);
        ComponentPtr script = Fw()->Scene()->CreateComponentByName(nullptr, "EC_Script");
        QVERIFY(script);
        // Placed directly in the panel's map under its type id. With the functionality box
        // unchecked it must be left out of the new block although it is still in the map.
        panel->NewBlockComponents()[script->TypeId()] = script;

        const std::vector<ComponentPtr> components = panel->ComponentsForNewBlock();
        QStringList got;
        for (const ComponentPtr& c : components)
            got << c->TypeName();
        QCOMPARE(got, types);
        auto name = boost::dynamic_pointer_cast<EC_Name>(components[0]);
        QCOMPARE(name->name.Get(), QString("Stone wall"));
        QCOMPARE(name->description.Get(), QString("building block"));
        auto meshComponent = boost::dynamic_pointer_cast<EC_Mesh>(components[2]);
        QCOMPARE(meshComponent->meshRef.Get().ref, mesh.AssetReference().ref);
        const AssetReferenceList materials = meshComponent->meshMaterial.Get();
        QCOMPARE(materials.Size(), 3);
        QCOMPARE(materials[0].ref, red.AssetReference().ref);
        QCOMPARE(materials[1].ref, blue.AssetReference().ref);
        QVERIFY(materials[2].ref.isEmpty());
        // The shape named "sphere" in the mesh's metadata becomes shape type 1. Position 3 holds
        // the rigid body just when physics is on; without it the script moves up to that place.
        if (physics)
            QCOMPARE(boost::dynamic_pointer_cast<EC_RigidBody>(components[3])->shapeType.Get(), 1);
        placer->meshAsset = nullptr;
        placer->materials.clear();
    }

    void noSceneNoPrototypes()
    {
        std::unique_ptr<TravikBuildWidget> panel(new TravikBuildWidget(Fw(), editor_.get()));
        // No scene was set, so the list is empty instead of holding components that belong
        // nowhere.
        QVERIFY(panel->ComponentsForNewBlock().empty());
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildWidget>(argc, argv);
}

#include "test_buildwidget.moc"
