// The build panel's blocks page, its following of the build selection, the
// per-frame editing aids and the block functionality, on the host's renderer
// (windowless render system, offscreen widgets) with the asset library's
// index and meshes served on 127.0.0.1.
#include "HttpTestServer.h"
#include "RenderTestSupport.h"
#include "SurfaceAddressCases.h"
#include "TestSupport.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildEditor.h"
#include "TravikBuildModeAids.h"
#include "TravikBuildWidget.h"
#include "TravikComponentConfigurationDialog.h"
#include "ui_TravikBuildContextWidget.h"
#include "ui_TravikBuildWidget.h"

#include "ConfigAPI.h"
#include "DebugLines.h"
#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_MediaBrowser.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_OrvaniteTeleport.h"
#include "EC_Placeable.h"
#include "EC_WebBrowser.h"
#include "ECEditorModule.h"
#include "ECEditorWindow.h"
#include "Entity.h"
#include "Framework.h"
#include "IComponentFactory.h"
#include "OgreWorld.h"
#include "OrvaniteAsset.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteConstants.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TransformEditor.h"
#include "TravikTaskbar.h"
#include "UndoManager.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Needed for carrying EntityList in QVariant and queued signals, together with the registration by
// name in initTestCase.
Q_DECLARE_METATYPE(EntityList)

namespace
{
// Where the panel stores its settings, among them the last addresses and the last submesh index
// that the prompts start from.
const QString cFile = "halvorsoft";
const QString cSection = "build mode";
// Component type ids of EC_WebBrowser and EC_MediaBrowser. The same numbers serve as ids in the
// button group, as keys in the panel's component maps and for finding the component on an entity.
const u32 cWeb = 501;
const u32 cMedia = 502;

// Counts the lines waiting in the world's debug drawer by colour, which is how the tests tell one
// aid from another. It has to be read before a frame is drawn and after a Clear, or earlier lines
// count too.
int LinesOf(OgreRenderer::OgreWorld* world, const Color& colour)
{
    int n = 0;
    for (const auto& line : world->DebugDrawer(true)->Lines())
        if (line.colour.Equals(colour))
            ++n;
    return n;
}
}  // namespace

// Drives the panel that the editor itself opens, not a separate one. initTestCase sets up what the
// whole run shares: component factories, the editor plugin, the mesh files and the HTTP server.
// init then builds a scene, a loaded library and an editor in blocks mode for each test, and
// replaces the panel's dialogs by functions that record the question in the fields below and
// answer from them. Tests click the form's buttons or call the panel, then compare the scene, the
// placer, the gizmo and the recorded questions.
class TestBuildWidgetBlocks : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    // Serves the library's index and one mesh under /asset-library/ and the same mesh under
    // /storage/, so the address alone separates a library block from a storage block.
    LoopbackHttpServer http_;
    ScenePtr scene_;
    EntityPtr camera_;
    std::unique_ptr<OrvaniteAssetLibrary> library_;
    std::unique_ptr<OrvaniteUser> user_;
    std::unique_ptr<TravikTaskbar> taskbar_;
    std::unique_ptr<TravikBuildEditor> editor_;
    int scenes_ = 0;
    // What the panel asked.
    QStringList asked_, informed_;
    // The value each number question was opened with, which shows what the panel remembered and
    // how it limited it.
    QList<int> intStarts_;
    bool answerYes_ = true;
    QString typedUrl_;
    // False plays a user who cancels the address prompt.
    bool urlOk_ = true;

    Framework* Fw() const { return Framework::instance; }
    ConfigAPI* Config() const { return Fw()->Config(); }
    // Asked from the editor on every call and not kept, so it follows the editor of the current
    // test. The form and button helpers rest on it and need the panel to be open.
    TravikBuildWidget* Panel() const { return editor_->BuildWidget(); }
    Ui::TravikBuildWidget* Form() const { return Panel()->Form(); }
    TravikBlockPlacer* Placer() const { return editor_->BlockPlacer(); }
    OgreRenderer::OgreWorld* World() const { return scene_->Subsystem<OgreRenderer::OgreWorld>().get(); }
    QString Lib(const QString& file) const { return http_.Url("/asset-library/" + file); }

    /// A block with a loaded unit cube from the mesh reference.
    EntityPtr Block(const QString& meshRef = "files:box.mesh", const QString& description = QString())
    {
        EntityPtr e = scene_->CreateEntity(
            0, {EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic(), EC_Name::TypeNameStatic()});
        // The description is what marks a library block in editedBlockShowsItsShape; other tests
        // leave it out.
        e->Component<EC_Name>()->description.Set(description);
        auto mesh = e->Component<EC_Mesh>();
        mesh->meshRef.Set(AssetReference(meshRef));
        // The mesh loads over several frames, so frames are pumped until it is there. A timeout
        // can only warn, because QVERIFY returns without a value and cannot be used in a function
        // that returns one.
        if (!PumpFramesUntil(Fw(), [&]() { return mesh->HasMesh(); }, 20000))
            qWarning("the block's mesh did not load");
        return e;
    }
    void SetPlacerMode(int mode)
    {
        Panel()->SetBlockPlacerMode(mode);
        // A mismatch marks the test as failed but returns from this helper alone, so the calling
        // test still runs on.
        QCOMPARE(int(Placer()->placerMode), mode);
    }
    QPushButton* FunctionalityButton(u32 typeId) const
    {
        // The group's button ids are component type ids. The result is null while the page has no
        // button for the type.
        return qobject_cast<QPushButton*>(Panel()->ComponentButtons()->button(int(typeId)));
    }
    QAction* MenuAction(const QString& text) const
    {
        // Null means either that no menu is open or that the open one lacks the entry, so tests
        // that expect a closed menu ask ComponentMenu directly.
        if (QMenu* menu = Panel()->ComponentMenu())
            for (QAction* a : menu->actions())
                if (a->text() == text)
                    return a;
        return nullptr;
    }
    /// A list item standing for the entity, as the lights and teleports
    /// pages' items do (EntityOfListItem reads it).
        bool ContextPanelShown() const { return !Panel()->ContextWidget()->IsHiddenOrHiding(); }
    QStringList ShownCardNames() const
    {
        QStringList names;
        // Cards that are no longer needed are hidden and stay in the list, so its size says
        // nothing about what is shown. isHidden reports explicit hiding, which also works when the
        // window itself is not on screen.
        for (const auto& s : Panel()->MaterialSelectors())
            if (s.button && !s.button->isHidden())
                if (auto* label = s.button->findChild<QLabel*>("nameLabel"))
                    names << label->text();
        return names;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<EntityList>("EntityList");
        QVERIFY(Fw()->Renderer());
        SceneAPI* scenes = Fw()->Scene();
        // Registered only when missing, since the host may already have done it. Without the
        // factories the scene could not create these components by type.
        if (!scenes->IsComponentTypeRegistered(EC_WebBrowser::TypeNameStatic()))
            scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_WebBrowser>>());
        if (!scenes->IsComponentTypeRegistered(EC_MediaBrowser::TypeNameStatic()))
            scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_MediaBrowser>>());
        if (!scenes->IsComponentTypeRegistered(EC_OrvaniteTeleport::TypeNameStatic()))
            scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteTeleport>>());
        // The component editor is a plugin of its own; editComponentOpensTheHostEditor opens its
        // window.
        QVERIFY(Fw()->LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libECEditorModule.so"));
        QVERIFY(Fw()->GetModule<ECEditorModule>());
        // One box mesh for all purposes: it lies in the local storage "files" and its bytes are
        // also served over HTTP.
        const QByteArray box = RenderTest::MakeBox(files_.filePath("box.mesh"));
        QVERIFY(Fw()->Asset()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files"));
        QVERIFY(http_.Start());
        // Points the library at the local server, so this must be written before init creates one.
        // The origin is stored without its final slash, which chopped(1) removes.
        Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                        Orvanite::cStaticStoreOriginKey, http_.Url("/").chopped(1));
        http_.Serve("/asset-library/cube.mesh", box);
        http_.Serve("/storage/red_brick.mesh", box);
        // One mesh and one material are enough. The references are relative to the index;
        // editedBlockShowsItsShape finds the cube again by its full address.
        http_.Serve("/asset-library/orvanite-library.json",
                    R"({"meshes": [{"name": "Cube", "assetRef": "cube.mesh", "tags": ["Building Block"],
                                    "metadata": {"submeshes": 1}}],
                        "materials": [{"name": "Red", "assetRef": "red.material"}]})");
    }

    void init()
    {
        {
            // Clears just the panel's section, as other settings may share the file. The inner
            // scope matters: QSettings writes its changes out at the latest when it is destroyed,
            // so the file is ready before a panel reads it.
            QSettings file(Config()->FilePath(cFile), QSettings::IniFormat);
            file.remove(cSection);
        }
        scene_ = Fw()->Scene()->CreateScene(QString("Blocks%1").arg(++scenes_), true, true);
        camera_ = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        camera_->SetName("AvatarCamera");
        // The camera stands 10 units away from the origin, where Block puts its entities.
        camera_->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 10), float3(), float3(1, 1, 1)));
        Fw()->Renderer()->SetMainCamera(camera_->Component<EC_Camera>().get());
        library_.reset(new OrvaniteAssetLibrary(Fw()));
        library_->UpdateLibrary();
        // The index comes over HTTP. Waiting here means the editor is handed a library that is
        // already filled.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return library_->HasAssets(); }, 20000));
        user_.reset(new OrvaniteUser());
        taskbar_.reset(new TravikTaskbar(Fw(), nullptr));
        editor_.reset(new TravikBuildEditor(Fw(), nullptr, user_.get(), nullptr, nullptr));
        editor_->SetAssetLibrary(library_.get());
        user_->SetClientConnectionId(7);
        user_->SetPermissionLevel(Orvanite::PermissionLevel(1), false);
        editor_->UpdateTaskbarEntry(taskbar_.get());
        editor_->ShowBuildWidget(true);
        QVERIFY(Panel());
        QVERIFY(Placer());
        Panel()->SetMode(TravikBuildWidget::BlocksMode);
        // The placer gets its mesh some frames after the panel opens; tests that create blocks
        // need it from the start.
        QVERIFY(PumpFramesUntil(Fw(), [this]() { return Placer()->meshAsset != nullptr; }, 20000));
        // One object runs all tests, so answers and records left by the previous one have to be
        // reset here.
        asked_.clear();
        informed_.clear();
        intStarts_.clear();
        answerYes_ = true;
        typedUrl_ = "http://example.com/";
        urlOk_ = true;
        // Real dialogs would wait for a user and stop the run. These stand in for them: each notes
        // its texts joined by "|" and returns at once.
        TravikBuildWidget::Prompts prompts;
        prompts.askYes = [this](const QString& title, const QString& text) {
            asked_ << title + "|" + text;
            return answerYes_;
        };
        prompts.getText = [this](const QString& title, const QString& label, const QString& text, bool* ok) {
            asked_ << title + "|" + label + "|" + text;
            *ok = urlOk_;
            return urlOk_ ? typedUrl_ : QString();
        };
        prompts.getInt = [this](const QString&, const QString&, int value, int min, int max, bool* ok) {
            intStarts_ << value;
            *ok = true;
            // Accepts the proposed number, held within the range the panel allows, so the stored
            // submesh index follows directly from the start value.
            return qBound(min, value, max);
        };
        prompts.inform = [this](const QString& title, const QString& text) { informed_ << title + "|" + text; };
        Panel()->SetPrompts(prompts);
    }

    void cleanup()
    {
        // Taken down in the reverse order of init, because the editor uses the library, the user
        // and the taskbar through raw pointers. The main camera is unset before its entity and
        // scene go.
        editor_.reset();
        taskbar_.reset();
        user_.reset();
        library_.reset();
        Fw()->Renderer()->SetMainCamera(nullptr);
        camera_.reset();
        Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
        // Runs pending deleteLater calls now, while nothing of the next test exists yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- The page per placer mode ----

    void pageFollowsPlacerMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("withBlock");
        // Shown: scale group, visuals box, physics box, functionality box,
        // functionality group; then the number of functionality buttons and
        // the physics box's text.
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("physicsText");
        QTest::newRow("create") << 0 << false << QList<bool>{true, true, true, true, true} << 2
                                << "Create Physics";
        // Cloning copies an existing block, so scale, visuals and the functionality buttons are
        // hidden, but the choice whether to take over physics and functionality stays.
        QTest::newRow("clone") << 1 << false << QList<bool>{false, false, true, true, false} << 0 << "Clone Physics";
        // Editing, the placer shows no block of its own: no shape, no visuals.
        QTest::newRow("edit, nothing selected")
            << 2 << false << QList<bool>{false, false, false, false, false} << 0 << "Edit Physics";
        // Block makes no rigid body, and the physics box stays hidden while the other four widgets
        // show. Its text is set all the same and is compared although it is hidden.
        QTest::newRow("edit a block") << 2 << true << QList<bool>{true, true, false, true, true} << 2
                                      << "Edit Physics";
        // An empty text means that the row makes no demand on the physics box's label.
        QTest::newRow("remove") << 3 << false << QList<bool>{false, false, false, false, false} << 0 << "";
    }
    void pageFollowsPlacerMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, withBlock);
        QFETCH(QList<bool>, shown);
        QFETCH(int, buttons);
        QFETCH(QString, physicsText);
        EntityPtr block = withBlock ? Block() : EntityPtr();
        // Through the mode buttons, as a user clicks them.
        Form()->blockAddButton->click();
        QCOMPARE(int(Placer()->placerMode), 0);
        QAbstractButton* modeButtons[4] = {Form()->blockAddButton, Form()->blockCloneButton, Form()->blockEditButton,
                                           Form()->blockRemoveButton};
        modeButtons[mode]->click();
        QCOMPARE(int(Placer()->placerMode), mode);
        // Selected after the mode button was clicked, since a change of the placer mode clears the
        // selection.
        if (block)
            editor_->SetSelection(block);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(modeButtons[i]->isChecked(), i == mode);
        QWidget* widgets[5] = {Form()->blocksPlaceableOptionsWidget, Form()->blocksVisualsCheckBox,
                               Form()->blocksPhysicsCheckBox, Form()->blocksFunctionalityCheckBox,
                               Form()->blocksFunctionalityOptionsWidget};
        // Compares with isHidden and not isVisible, which would also depend on the parent widgets
        // being on screen.
        for (int i = 0; i < 5; ++i)
            QVERIFY2(widgets[i]->isHidden() != shown[i], qPrintable(widgets[i]->objectName()));
        QCOMPARE(Panel()->ComponentButtons()->buttons().size(), buttons);
        if (!physicsText.isEmpty())
            QCOMPARE(Form()->blocksPhysicsCheckBox->text(), physicsText);
        // Placement only while creating or cloning; the distance field stays.
        QCOMPARE(Form()->blockSnapPlacementButton->isEnabled(), mode < 2);
        QVERIFY(!Form()->blockMaxDistanceSpinBox->isHidden());
        if (buttons)
        {
            QCOMPARE(FunctionalityButton(cWeb)->text(), QString("Web Browser"));
            QCOMPARE(FunctionalityButton(cMedia)->text(), QString("Media Player"));
            // The button also carries its component's type name as a dynamic property. The key is
            // a plain string, so a renaming is noticed here and not by the compiler.
            QCOMPARE(FunctionalityButton(cMedia)->property("dariziComponentTypeName").toString(),
                     QString("EC_MediaBrowser"));
        }
    }

    void placerSettingsReachThePageAndBack()
    {
        // Free placement comes first so that the click on the snap button below is a change.
        Placer()->SetBlockPlacementMode(TravikBlockPlacer::FreePlacement);
        QVERIFY(Form()->blockFreePlacementButton->isChecked());
        QVERIFY(!Form()->blockSnapPlacementButton->isChecked());
        Form()->blockSnapPlacementButton->click();
        QCOMPARE(Placer()->placementMode, TravikBlockPlacer::SnapPlacement);
        Form()->blockMaxDistanceSpinBox->setValue(42);
        QCOMPARE(Placer()->maxBlockDistance, 42.f);
        // The other direction: a value set on the placer has to appear in the spin box without a
        // refresh by the test.
        Placer()->SetMaxBlockDistance(17);
        QCOMPARE(Form()->blockMaxDistanceSpinBox->value(), 17.0);
    }

    void editedBlockShowsItsShape_data()
    {
        QTest::addColumn<bool>("library");
        QTest::newRow("library block") << true;
        QTest::newRow("storage block") << false;
    }
    void editedBlockShowsItsShape()
    {
        QFETCH(bool, library);
        const QString ref = library ? Lib("cube.mesh") : http_.Url("/storage/red_brick.mesh");
        // The description goes with the address: a library block has one, a storage block does
        // not.
        EntityPtr block = Block(ref, library ? "Building Block of the library" : "");
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        editor_->SetSelection(block);
        QLayoutItem* first = Form()->blockMeshLayout->itemAt(0);
        QVERIFY(first && first->widget());
        // The first card on the page carries a pointer to the asset it shows in its "asset"
        // property.
        auto* shape = first->widget()->property("asset").value<OrvaniteAsset*>();
        QVERIFY(shape);
        QCOMPARE(shape->assetRef, ref);
        QCOMPARE(shape->IsLibraryRef(), library);
        // For a library block the card must point at the library's own asset object and not a
        // copy. A storage block's asset cannot be found there, so the panel has to make one.
        QCOMPARE(shape == library_->FindAsset(ref), library);
        // The name is made from the file name: red_brick.mesh loses its ending, the underscore
        // becomes a space and the first letter a capital.
        if (!library)
            QCOMPARE(shape->name, QString("Red brick"));
        QVERIFY(first->widget()->findChild<QPushButton*>("storagePickButton"));
        // One card per material of the block.
        QCOMPARE(ShownCardNames().size(), 1);
    }

    void cardsPerSubmesh()
    {
        OrvaniteAsset five("Five", "five.mesh", OrvaniteAsset::OgreMesh);
        five.metadata["submeshes"] = 5;
        OrvaniteAsset three("Three", "three.mesh", OrvaniteAsset::OgreMesh);
        three.metadata["submeshes"] = 3;
        OrvaniteAsset one("One", "one.mesh", OrvaniteAsset::OgreMesh);
        one.metadata["submeshes"] = 1;
        Placer()->materials.clear();
        Placer()->meshAsset = &five;
        // The fields are assigned directly and not through a method of the placer, so the page has
        // to be told to rebuild itself.
        Panel()->RefreshBlocksPage();
        QCOMPARE(ShownCardNames(), QStringList({"Pick..", "Pick..", "Pick..", "Pick..", "Pick.."}));
        Placer()->meshAsset = &three;
        Panel()->RefreshBlocksPage();
        // Going from five submeshes to three keeps all five cards and hides those at index 3 and
        // 4.
        QCOMPARE(Panel()->MaterialSelectors().size(), 5);
        QCOMPARE(ShownCardNames().size(), 3);
        QVERIFY(Panel()->MaterialSelectors()[3].button->isHidden());
        QVERIFY(Panel()->MaterialSelectors()[4].button->isHidden());
        QCOMPARE(Form()->blocksTitleMaterialSelection->styleSheet(), QString("padding: 0px; padding-left: 0px;"));
        Placer()->meshAsset = &one;
        Panel()->RefreshBlocksPage();
        QCOMPARE(ShownCardNames().size(), 1);
        // A single card gets its title moved in by 75 pixels, while with three cards the title
        // starts at the left edge.
        QCOMPARE(Form()->blocksTitleMaterialSelection->styleSheet(), QString("padding: 0px; padding-left: 75px;"));
        // The assets are local variables, so the placer must let go of them before the function
        // returns.
        Placer()->meshAsset = nullptr;
        Panel()->RefreshBlocksPage();
    }

    void cardNames_data()
    {
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("rgba");
        QTest::addColumn<QString>("name");
        // The card shows the slot number counted from 1 and then a name made from the file: index
        // 2 and red_brick-wall.material give "3 Red brick wall". The asset's own name, "Wall", is
        // not used.
        QTest::newRow("no picture") << "" << false << "3 Red brick wall";
        // With a preview address or a colour the number alone remains. The check follows the
        // refresh at once, so the address being set is enough and the picture need not have
        // loaded.
        QTest::newRow("preview") << "http://127.0.0.1:1/red.png" << false << "3";
        QTest::newRow("colour") << "" << true << "3";
    }
    void cardNames()
    {
        QFETCH(QString, preview);
        QFETCH(bool, rgba);
        QFETCH(QString, name);
        OrvaniteAsset mesh("Three", "three.mesh", OrvaniteAsset::OgreMesh);
        mesh.metadata["submeshes"] = 3;
        OrvaniteAsset material("Wall", "http://127.0.0.1:1/m/red_brick-wall.material", OrvaniteAsset::OgreMaterial);
        material.previewUrl = preview;
        if (rgba)
            material.metadata["rgba"] = "200,10,10,255";
        Placer()->meshAsset = &mesh;
        // The two empty entries hold the places of the first two submeshes; the position in this
        // list decides which card the material belongs to.
        Placer()->materials = {BlockMaterial{}, BlockMaterial{}, BlockMaterial{&material}};
        Panel()->RefreshBlocksPage();
        QCOMPARE(ShownCardNames(), QStringList({"Pick..", "Pick..", name}));
        QCOMPARE(Panel()->MaterialSelectors()[2].button->toolTip(), QString("red_brick-wall.material"));
        Placer()->meshAsset = nullptr;
        Placer()->materials.clear();
        Panel()->RefreshBlocksPage();
    }

    void userFriendlyComponentName_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        // An exception to the rule that the other rows follow, which would give "Media Browser".
        // The rule drops the EC_ prefix and puts a space before each inner capital.
        QTest::newRow("media") << "EC_MediaBrowser" << "Media Player";
        QTest::newRow("web") << "EC_WebBrowser" << "Web Browser";
        QTest::newRow("teleport") << "EC_OrvaniteTeleport" << "Orvanite Teleport";
        QTest::newRow("no prefix") << "RigidBody" << "Rigid Body";
    }
    void userFriendlyComponentName()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QCOMPARE(TravikBuildWidget::UserFriendlyComponentName(type), name);
    }

    // ---- Following the selection ----

    void twoEntitiesLeaveNoSelectedEntity()
    {
        EntityPtr a = Block(), b = Block();
        Panel()->SetMode(TravikBuildWidget::TeleportsMode);
        editor_->SetSelection(EntityList{a, b});
        // Two entities have no single selected entity, yet the gizmo takes both and the context
        // panel still opens. Code that needs one entity therefore has to expect null while
        // something is selected.
        QVERIFY(!Panel()->SelectedEntity());
        QVERIFY(ContextPanelShown());
        QCOMPARE(editor_->GizmoEditor()->Selection().size(), 2);
        QVERIFY(editor_->GizmoEditor()->IsGizmoVisible());
        editor_->ClearSelection();
        QVERIFY(!ContextPanelShown());
        QVERIFY(!editor_->GizmoEditor()->IsGizmoVisible());
    }

    void lightsPageGizmoFollowsTheList()
    {
        EntityPtr lamp = Block(), other = Block(), gone = Block();
        lamp->SetName("Lamp");
        gone->SetName("Gone");
        for (const EntityPtr& e : {lamp, gone})
            e->GetOrCreateComponent<EC_Light>();
        Panel()->SetMode(TravikBuildWidget::LightsMode);
        QListWidget* list = Form()->lightListWidget;
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        // The page's own entries of the two lights.
        QCOMPARE(list->count(), 2);
        // (Lamp last: it is the page's active light, which stays when the
        // other entity goes.)
        list->findItems("Gone", Qt::MatchExactly).value(0)->setSelected(true);
        list->findItems("Lamp", Qt::MatchExactly).value(0)->setSelected(true);
        const entity_id_t goneId = gone->Id();
        // The test's own reference is dropped first, so that removing the entity from the scene
        // really ends it. Its list entry was selected and now has no entity to stand for.
        gone.reset();
        scene_->RemoveEntity(goneId);
        // The gizmo takes the selected entries' entities (the build
        // selection of another entity, not a light, would end the page's
        // active light and its entries' selection).
        Panel()->RefreshCurrentObjectSelection();
        // The entry of the removed light gives nothing, so the gizmo is left with the lamp alone.
        QCOMPARE(editor_->GizmoEditor()->Selection(), QList<EntityPtr>{lamp});
        // Renaming the entity renames its item at once.
        auto name = lamp->Component<EC_Name>();
        connect(name.get(), &IComponent::AttributeChanged, Panel(), &TravikBuildWidget::UpdateEntityName);
        name->name.Set("Reading lamp");
        QCOMPARE(list->findItems("Reading lamp", Qt::MatchExactly).size(), 1);
        // Without selected items the gizmo takes the selection.
        list->clearSelection();
        // With no entry selected the list has no say, and both entities reach the gizmo, including
        // the one that is not a light.
        editor_->SetSelection(EntityList{other, lamp});
        QCOMPARE(editor_->GizmoEditor()->Selection().size(), 2);
    }

        void editedBlockShowsTheContextPanelWithTheGizmoBoxes()
    {
        EntityPtr block = Block();
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        QVERIFY(!ContextPanelShown());
        editor_->SetSelection(block);
        QCOMPARE(Panel()->SelectedEntity(), block);
        QVERIFY(Panel()->ShouldShowContextWidget());
        QVERIFY(ContextPanelShown());
        QCOMPARE(editor_->GizmoEditor()->Selection(), QList<EntityPtr>{block});
        QBoxLayout* layout = Panel()->ContextWidget()->Form()->gizmoSettingsLayout;
        QWidget* settings = editor_->GizmoEditor()->SettingsWidget();
        QVERIFY(settings);
        // The boxes moved out of the settings widget into the context panel.
        QComboBox* axis = nullptr;
        QComboBox* mode = nullptr;
        // A box not named axisComboBox is put in mode, so the name check after the loop catches a
        // wrong or extra one.
        for (int i = 0; i < layout->count(); ++i)
            if (auto* box = qobject_cast<QComboBox*>(layout->itemAt(i)->widget()))
                (box->objectName() == "axisComboBox" ? axis : mode) = box;
        QVERIFY(axis && mode);
        QCOMPARE(mode->objectName(), QString("modeComboBox"));
        QVERIFY(layout->indexOf(axis) >= 0 && layout->indexOf(mode) >= 0);
        QCOMPARE(axis->toolTip(), QString("Manipulation axes"));
        QCOMPARE(mode->toolTip(), QString("Manipulation mode"));
        QVERIFY(axis->isEditable() && !axis->isHidden());
        // Its boxes are shown in the context panel now, so the widget they came from must not
        // appear as well.
        QVERIFY(settings->isHidden());
        editor_->ClearSelection();
        QVERIFY(!ContextPanelShown());
        // Clearing the selection takes the boxes out of the layout again; otherwise the next
        // selection would find them already there.
        QCOMPARE(layout->indexOf(axis), -1);
    }

    void creatingIgnoresASelectedBlock()
    {
        EntityPtr block = Block();
        SetPlacerMode(TravikBlockPlacer::CreateBlock);
        // The placer holds its preview block weakly, so the reference is locked and checked before
        // use.
        auto ghost = Placer()->placerPlaceable.lock();
        QVERIFY(ghost);
        // Three different scales, so that a mix-up of the axes would show, with the preview's
        // position kept.
        ghost->transform.Set(Transform(ghost->transform.Get().pos, float3(), float3(2, 3, 4)));
        QVERIFY(!Panel()->ShouldShowContextWidget());
        editor_->SetSelection(block);
        QCOMPARE(Panel()->SelectedEntity(), block);
        // The block counts as the selected entity, but in create mode the gizmo must not take hold
        // of it.
        QVERIFY(editor_->GizmoEditor()->Selection().isEmpty());
        QVERIFY(!ContextPanelShown());
        // The scale fields show the preview's 2, 3, 4 and not the selected block's 1, 1, 1.
        QCOMPARE(Form()->scaleXSpinBox->value(), 2.0);
        QCOMPARE(Form()->scaleYSpinBox->value(), 3.0);
        QCOMPARE(Form()->scaleZSpinBox->value(), 4.0);
    }

    void typedScaleIsOneUndoStep()
    {
        EntityPtr block = Block();
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        editor_->SetSelection(block);
        auto placeable = block->Component<EC_Placeable>();
        UndoManager* undos = editor_->Undos();
        const int before = undos->Count();
        // Ctrl+A marks the old text, so the typed "2" replaces it. Typing after the old text
        // instead would give another number.
        QTest::keyClick(Form()->scaleXSpinBox, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Form()->scaleXSpinBox, "2");
        QCOMPARE(undos->Count(), before + 1);
        // Typing in the x field must leave y and z at 1.
        QVERIFY(placeable->transform.Get().scale.Equals(float3(2, 1, 1), 1e-5f));
        QCOMPARE(Form()->scaleXSpinBox->value(), 2.0);
        undos->Undo();
        QVERIFY(placeable->transform.Get().scale.Equals(float3(1, 1, 1), 1e-5f));
        // The field follows the undone scale.
        QCOMPARE(Form()->scaleXSpinBox->value(), 1.0);
    }

    // ---- Per-frame aids, read from the world's drawer before the frame is drawn ----

    void teleportAids_data()
    {
        QTest::addColumn<bool>("onProximity");
        QTest::addColumn<uint>("proximity");
        QTest::addColumn<QString>("destinationScene");
        QTest::addColumn<int>("sphereLines");
        QTest::addColumn<int>("boxLines");
        // The proximity sphere is made of 384 lines and the destination box of 12, one per edge.
        // The two depend on different settings, which the next rows switch off one at a time.
        QTest::newRow("sphere and box") << true << 5u << "" << 384 << 12;
        QTest::newRow("proximity off") << false << 5u << "" << 0 << 12;
        QTest::newRow("proximity 0") << true << 0u << "" << 0 << 12;
        // The destination lies in another scene, so there is no place in this one to draw its box,
        // while the sphere about the teleport itself stays.
        QTest::newRow("other space") << true << 5u << "Elsewhere" << 384 << 0;
    }
    void teleportAids()
    {
        QFETCH(bool, onProximity);
        QFETCH(uint, proximity);
        QFETCH(QString, destinationScene);
        QFETCH(int, sphereLines);
        QFETCH(int, boxLines);
        EntityPtr e = scene_->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_OrvaniteTeleport::TypeNameStatic()});
        auto teleport = e->Component<EC_OrvaniteTeleport>();
        teleport->teleportOnProximity.Set(onProximity);
        teleport->teleportProximity.Set(proximity);
        teleport->destinationScene.Set(destinationScene);
        teleport->destinationPos.Set(float3(10, 0, 0));
        teleport->destinationRot.Set(float3(0, 90, 0));
        // Leaves just the lines of the following call to be counted.
        World()->DebugDrawer(true)->Clear();
        DrawTeleportAids(World(), *teleport, *e->Component<EC_Placeable>());
        QCOMPARE(LinesOf(World(), Color::Green), sphereLines);
        QCOMPARE(LinesOf(World(), Color::Magenta), boxLines);
        if (boxLines)
        {
            // The box's corners: from -2.5 to 3 about the destination, turned 90 degrees about y.
            float3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
            // Gathers the smallest and largest start points of the magenta lines, that is, the
            // box's extent in world axes.
            for (const auto& line : World()->DebugDrawer(true)->Lines())
            {
                if (!line.colour.Equals(Color::Magenta))
                    continue;
                lo = float3(qMin(lo.x, line.start.x), qMin(lo.y, line.start.y), qMin(lo.z, line.start.z));
                hi = float3(qMax(hi.x, line.start.x), qMax(hi.y, line.start.y), qMax(hi.z, line.start.z));
            }
            // The 90 degree turn about y sends local z to x and local x to minus z. From -2.5 to 3
            // this gives x from 10 - 2.5 = 7.5 to 10 + 3 = 13, z from -3 to 2.5, and y unchanged.
            // As the box is not symmetric, a missing or reversed turn would give other numbers.
            QVERIFY(lo.Equals(float3(7.5f, -2.5f, -3.f), 1e-3f));
            QVERIFY(hi.Equals(float3(13.f, 3.f, 2.5f), 1e-3f));
        }
    }

    void lightAid()
    {
        EntityPtr e = scene_->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Light::TypeNameStatic()});
        auto light = e->Component<EC_Light>();
        // The aid takes the light's own diffuse colour. Three different channel values rule out a
        // match with a fixed colour or with swapped channels.
        light->diffColor.Set(Color(0.25f, 0.5f, 0.75f, 1.f));
        World()->DebugDrawer(true)->Clear();
        DrawLightAid(World(), *light, *e->Component<EC_Placeable>());
        QVERIFY(LinesOf(World(), Color(0.25f, 0.5f, 0.75f, 1.f)) > 0);
    }

    void selectedMeshBoxes()
    {
        EntityPtr a = Block(), b = Block();
        // Has a placeable but no mesh, so it is selected with the others and must not add a box.
        EntityPtr bare = scene_->CreateEntity(0, {EC_Placeable::TypeNameStatic()});
        b->Component<EC_Placeable>()->SetPosition(float3(4, 0, 0));
        // On a page without the placer's own drawing.
        Panel()->SetMode(TravikBuildWidget::EnvironmentMode);
        editor_->SetSelection(EntityList{a, b, bare});
        World()->DebugDrawer(true)->Clear();
        Panel()->Update(0.f);
        // Two boxes of 12 edges each, for the two entities with a mesh.
        QCOMPARE(LinesOf(World(), Color::Red), 24);
        // A removed block's box goes with it.
        const entity_id_t id = b->Id();
        // Gives up the test's reference so that the removal really ends the entity; the panel must
        // cope with a selected entity that has gone between two updates.
        b.reset();
        scene_->RemoveEntity(id);
        World()->DebugDrawer(true)->Clear();
        Panel()->Update(0.f);
        QCOMPARE(LinesOf(World(), Color::Red), 12);
    }

    // ---- Functionality ----

    void editModeAddsAndRemovesWithAQuestion_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("cancel") << false;
    }
    void editModeAddsAndRemovesWithAQuestion()
    {
        QFETCH(bool, yes);
        EntityPtr block = Block();
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        editor_->SetSelection(block);
        QPushButton* web = FunctionalityButton(cWeb);
        QVERIFY(web && !web->isChecked());
        web->click();
        ComponentPtr component = block->Component(cWeb);
        QVERIFY(component);
        // A functionality added to a block in the world has to be replicated, or the other clients
        // would not get it.
        QVERIFY(component->IsReplicated());
        QCOMPARE(Panel()->EditedBlockComponents().count(cWeb), size_t(1));
        QVERIFY(Panel()->ComponentEditorPopup());
        QCOMPARE(Panel()->ComponentEditorPopup()->UserFriendlyName(), QString("Web Browser"));
        QVERIFY(Panel()->ComponentEditorPopup()->isVisible());
        // Clicking the present functionality offers editing and removing it.
        web->click();
        // A click on a checkable button flips it, so the panel has to set it back: the mark means
        // that the component is present, and it still is.
        QVERIFY(web->isChecked());
        QVERIFY(!Panel()->ComponentEditorPopup());
        QVERIFY(MenuAction("Edit...") && MenuAction("Remove"));
        answerYes_ = yes;
        MenuAction("Remove")->trigger();
        QCOMPARE(asked_,
                 QStringList{"Component Removal|Are you sure you want to remove Web Browser component permanently?"});
        // With yes the component is gone, the button unchecked and the map entry dropped. With
        // cancel all three stay. The menu closes either way.
        QCOMPARE(!block->Component(cWeb), yes);
        QCOMPARE(web->isChecked(), !yes);
        QVERIFY(!Panel()->ComponentMenu());
        QCOMPARE(Panel()->EditedBlockComponents().count(cWeb), size_t(yes ? 0 : 1));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void menuEditReopensThePopup()
    {
        EntityPtr block = Block();
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        editor_->SetSelection(block);
        QPushButton* media = FunctionalityButton(cMedia);
        media->click();
        // The first click adds the component and opens its popup; the second, on a button already
        // marked, opens the menu.
        media->click();
        QVERIFY(MenuAction("Edit..."));
        MenuAction("Edit...")->trigger();
        QVERIFY(Panel()->ComponentEditorPopup());
        QCOMPARE(Panel()->ComponentEditorPopup()->UserFriendlyName(), QString("Media Player"));
        QVERIFY(media->isChecked());
        QVERIFY(block->Component(cMedia));
        QVERIFY(asked_.isEmpty());
    }

    void createModePreparesAndDropsWithoutAsking()
    {
        SetPlacerMode(TravikBlockPlacer::CreateBlock);
        QPushButton* web = FunctionalityButton(cWeb);
        web->click();
        QCOMPARE(Panel()->NewBlockComponents().count(cWeb), size_t(1));
        ComponentPtr prepared = Panel()->NewBlockComponents()[cWeb];
        // In create mode the component is a prototype and belongs to no entity until a block is
        // made.
        QVERIFY(prepared && !prepared->ParentEntity());
        QVERIFY(Panel()->ComponentEditorPopup());
        // The next blocks carry it.
        bool carried = false;
        // Looks for the very same object and not merely one of the same type, so later edits of
        // the prototype reach new blocks.
        for (const ComponentPtr& c : Panel()->ComponentsForNewBlock())
            carried = carried || c == prepared;
        QVERIFY(carried);
        web->click();
        QVERIFY(MenuAction("Remove"));
        MenuAction("Remove")->trigger();
        // A prototype is dropped without a question, unlike a component of a block in the world.
        QVERIFY(asked_.isEmpty());
        QCOMPARE(Panel()->NewBlockComponents().count(cWeb), size_t(0));
        QVERIFY(!web->isChecked());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void placerModeChangeForgetsAll()
    {
        SetPlacerMode(TravikBlockPlacer::CreateBlock);
        FunctionalityButton(cWeb)->click();
        FunctionalityButton(cMedia)->click();
        // This second click on the media button opens its menu, so the mode change below meets two
        // prototypes and an open menu at once.
        FunctionalityButton(cMedia)->click();
        QVERIFY(Panel()->ComponentMenu());
        QCOMPARE(Panel()->NewBlockComponents().size(), size_t(2));
        // The prototypes belong to create mode; carried over, they would be mixed up with the
        // components of the block that is edited next.
        Form()->blockEditButton->click();
        QVERIFY(Panel()->NewBlockComponents().empty());
        QVERIFY(Panel()->EditedBlockComponents().empty());
        QVERIFY(!Panel()->ComponentMenu());
        QVERIFY(!Panel()->ComponentEditorPopup());
        QCOMPARE(editor_->SelectionCount(), 0);
    }

    void surfacePrompts_data()
    {
        QTest::addColumn<bool>("media");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        // Web pages take http and https with a host. Media also take rtsp and rtmp, while ftp and
        // local files are refused for them as well.
        QTest::newRow("web http") << false << "http://example.com/page" << true;
        QTest::newRow("web https") << false << "https://example.com/" << true;
        QTest::newRow("web file") << false << "file:///etc/passwd" << false;
        QTest::newRow("web javascript") << false << "javascript:alert(1)" << false;
        QTest::newRow("web data") << false << "data:text/html,<b>hi</b>" << false;
        QTest::newRow("web rtsp") << false << "rtsp://camera.example/live" << false;
        QTest::newRow("web without host") << false << "http://" << false;
        QTest::newRow("media rtsp") << true << "rtsp://camera.example/live" << true;
        QTest::newRow("media rtmp") << true << "rtmp://stream.example/app" << true;
        // The scheme is recognised in capitals too, and the address is stored exactly as it was
        // typed.
        QTest::newRow("media https") << true << "HTTPS://example.com/v.mp4" << true;
        QTest::newRow("media ftp") << true << "ftp://example.com/v.mp4" << false;
        QTest::newRow("media file") << true << "file:///home/v.mp4" << false;
        // Every case of the shared table gives one row for each kind of surface. The address is
        // trimmed because the test compares the stored text with the typed one as it stands.
        for (const SurfaceAddressCase& c : SurfaceAddressCases())
        {
            QTest::newRow(qPrintable(QString("web table: ") + c.name)) << false << c.address.trimmed() << c.webPage;
            QTest::newRow(qPrintable(QString("media table: ") + c.name))
                << true << c.address.trimmed() << c.networkMedia;
        }
    }
    void surfacePrompts()
    {
        QFETCH(bool, media);
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        const QString key = media ? "last media url" : "last web url";
        // Lies above the highest index the question starts with, so that the limit can be seen at
        // work.
        Config()->Write(cFile, cSection, "last submesh index", 5);
        EntityPtr block = Block();
        ComponentPtr component =
            block->GetOrCreateComponent(media ? cMedia : cWeb, AttributeChange::Default, true);
        // The two components name their address differently, so it is reached by id through the
        // common attribute interface.
        IAttribute* address = component->AttributeById(media ? "sourceRef" : "url");
        IAttribute* submesh = component->AttributeById("renderSubmeshIndex");
        QVERIFY(address && submesh);
        // A known address that a refusal must leave in place. It is set without a signal and
        // before the spy exists, so the spy counts nothing but the panel's changes.
        address->FromString("http://before.example/", AttributeChange::Disconnected);
        QSignalSpy changes(component.get(), &IComponent::AttributeChanged);
        typedUrl_ = url;
        QVERIFY(QMetaObject::invokeMethod(Panel(),
                                          media ? "AddMediaBrowserFunctionality" : "AddWebBrowserFunctionality",
                                          Q_ARG(ComponentPtr, component)));
        // init cleared the settings, so there is no remembered address and the question starts
        // with the bare scheme.
        QCOMPARE(asked_.value(0), QString("Enter URL|%1|http://").arg(media ? "Media source URL:" : "Web page URL:"));
        QCOMPARE(address->ToString(), accepted ? url : QString("http://before.example/"));
        // A refused address must not be remembered. Its key is then absent and Read returns the
        // default given here.
        QCOMPARE(Config()->Read(cFile, cSection, key, "http://").toString(), accepted ? url : QString("http://"));
        if (accepted)
        {
            // The submesh question starts at the last index capped at 2.
            QCOMPARE(intStarts_, QList<int>{2});
            QCOMPARE(submesh->ToString(), QString("2"));
            // On a block in the world the change goes to everyone.
            QVERIFY(changes.count() >= 1);
            QCOMPARE(changes.first().at(1).value<AttributeChange::Type>(), AttributeChange::Default);
            QCOMPARE(informed_.contains("HTTPS Media URL|Please note that HTTPS media URLs might not work properly."),
                     media && url.startsWith("HTTPS"));
        }
        else
        {
            // The number question follows only after a valid address, so a refusal ends with one
            // message and no further prompt.
            QVERIFY(intStarts_.isEmpty());
            QCOMPARE(informed_.size(), 1);
            QVERIFY(informed_.first().startsWith("Invalid URL|"));
            QCOMPARE(changes.count(), 0);
        }
    }

    void cancelledPromptKeepsTheAddress()
    {
        // The remembered and the shown address differ, so the checks can tell whether cancelling
        // changed the setting or the component.
        Config()->Write(cFile, cSection, "last web url", "http://remembered.example/");
        EntityPtr block = Block();
        auto web = boost::dynamic_pointer_cast<EC_WebBrowser>(
            block->GetOrCreateComponent(cWeb, AttributeChange::Default, true));
        web->url.Set("http://shown.example/", AttributeChange::Disconnected);
        urlOk_ = false;
        Panel()->AddWebBrowserFunctionality(web);
        QCOMPARE(web->url.Get(), QString("http://shown.example/"));
        QCOMPARE(Config()->Read(cFile, cSection, "last web url").toString(), QString("http://remembered.example/"));
        QVERIFY(intStarts_.isEmpty());
        // A prototype for new blocks is set silently.
        urlOk_ = true;
        typedUrl_ = "https://example.org/";
        // Created without a scene or an entity, as in create mode. Nobody is there to be told of
        // the change, so the new address must arrive without a signal.
        ComponentPtr prototype = Fw()->Scene()->CreateComponentById(nullptr, cWeb, QString());
        QSignalSpy changes(prototype.get(), &IComponent::AttributeChanged);
        Panel()->AddWebBrowserFunctionality(prototype);
        QCOMPARE(boost::dynamic_pointer_cast<EC_WebBrowser>(prototype)->url.Get(), typedUrl_);
        QCOMPARE(changes.count(), 0);
    }

    void editComponentOpensTheHostEditor()
    {
        EntityPtr other = Block();
        EntityPtr block = Block();
        block->GetOrCreateComponent(cWeb, AttributeChange::Default, true);
        auto* module = Fw()->GetModule<ECEditorModule>();
        module->ShowEditorWindow();
        // The window first lists another entity, so EditComponent has to replace the list and not
        // add to it.
        module->ActiveEditor()->AddEntities(QList<entity_id_t>{other->Id()}, false, scene_.get());
        SetPlacerMode(TravikBlockPlacer::EditBlock);
        editor_->SetSelection(block);
        QVERIFY(QMetaObject::invokeMethod(Panel(), "EditComponent", Q_ARG(int, 0)));
        ECEditorWindow* window = module->ActiveEditor();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("EC Editor"));
        QCOMPARE(window->ListedEntities(), QList<entity_id_t>{block->Id()});
        QCOMPARE(window->SelectedEntity(), block);
        QVERIFY(window->AttributeItem("EC_WebBrowser", "url"));
        // Without a selected block the window keeps what it shows.
        editor_->ClearSelection();
        // With nothing selected the call must neither clear the window nor fail; the block from
        // before stays listed.
        Panel()->EditComponent();
        QCOMPARE(window->ListedEntities(), QList<entity_id_t>{block->Id()});
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildWidgetBlocks>(argc, argv);
}

#include "test_buildwidget_blocks.moc"
