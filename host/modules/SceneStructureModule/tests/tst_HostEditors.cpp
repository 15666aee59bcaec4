// The host's editors in a process with a display (offscreen) and the
// windowless renderer: the "Scene", "Assets" and "EC Editor" windows, their
// "Tools" items, key bindings and console commands, the scene window
// following the main camera's scene, the assets window as browser and
// picker, and the EC Editor's attribute editing.
#include "AssetAPI.h"
#include "AssetsWindow.h"
#include "ConsoleAPI.h"
#include "DariziLogicModule.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "ECEditorModule.h"
#include "ECEditorWindow.h"
#include "Entity.h"
#include "Framework.h"
#include "HostToolWindows.h"
#include "IAsset.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneStructureModule.h"
#include "SceneStructureWindow.h"
#include "TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

class TestHostEditors : public QObject
{
    Q_OBJECT
    Framework* fw = nullptr;
    SceneStructureModule* structure = nullptr;
    ECEditorModule* editor = nullptr;

    /// A key press as the view delivers it; true when something handled it.
    bool Press(const QKeySequence& sequence, int pressCount = 1)
    {
        KeyEvent e;
        e.eventType = KeyEvent::KeyPressed;
        e.sequence = sequence;
        e.keyCode = sequence[0] & ~Qt::KeyboardModifierMask;
        e.modifiers = Qt::KeyboardModifiers(sequence[0] & Qt::KeyboardModifierMask);
        e.keyPressCount = pressCount;
        return fw->Input()->DeliverKeyEvent(&e, false);
    }

    QWidget* Window(const QString& objectName) const
    {
        if (objectName == "SceneStructureWindow")
            return structure->StructureWindow();
        if (objectName == "AssetsWindow")
            return structure->AssetsBrowser();
        return editor->ActiveEditor();
    }
    bool Shown(const QString& objectName) const { return HostToolWindows::IsShownInScene(Window(objectName)); }

private slots:
    void initTestCase()
    {
        fw = Framework::instance;
        QVERIFY(fw->Ui() && fw->Input());
        structure = fw->GetModule<SceneStructureModule>();
        editor = fw->GetModule<ECEditorModule>();
        QVERIFY(structure && editor);
        QVERIFY(fw->ModuleByName("SceneStructureModule") && fw->ModuleByName("ECEditorModule"));
    }

    // Each window comes from its "Tools" item, its key binding (first presses
    // only, the user's own binding once set, nothing when a context before
    // it holds the key back) and, for "Scene" and "Assets", its command.
    void toolsItemsBindingsAndCommands_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QKeySequence>("defaultKeys");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("window");
        QTest::newRow("Scene") << "Scene" << "ShowSceneStructureWindow" << QKeySequence("Shift+S") << "scene"
                               << "SceneStructureWindow";
        QTest::newRow("Assets") << "Assets" << "ShowAssetsWindow" << QKeySequence("Shift+A") << "assets"
                                << "AssetsWindow";
        QTest::newRow("EC Editor") << "EC Editor" << "ShowECEditor" << QKeySequence("Shift+E") << QString()
                                   << "ECEditorWindow";
    }
    void toolsItemsBindingsAndCommands()
    {
        QFETCH(QString, item);
        QFETCH(QString, binding);
        QFETCH(QKeySequence, defaultKeys);
        QFETCH(QString, command);
        QFETCH(QString, window);
        QAction* action = HostToolWindows::ToolsAction(fw, item);
        QVERIFY(action);
        action->trigger();
        QVERIFY(Shown(window));
        QCOMPARE(Window(window)->objectName(), window);
        QCOMPARE(Window(window)->windowTitle(), item == "Scene" ? QString("Scene") : item);

        QVERIFY(Press(defaultKeys));
        QVERIFY(!Shown(window));
        QVERIFY(!Press(defaultKeys, 2)); // an auto-repeat is no press
        QVERIFY(!Shown(window));
        QVERIFY(Press(defaultKeys));
        QVERIFY(Shown(window));

        // The user's binding replaces the default at once.
        fw->Input()->SetKeyBinding(binding, QKeySequence("Ctrl+K"));
        QVERIFY(!Press(defaultKeys));
        QVERIFY(Shown(window));
        QVERIFY(Press(QKeySequence("Ctrl+K")));
        QVERIFY(!Shown(window));
        fw->Input()->SetKeyBinding(binding, defaultKeys);

        // A handler before the editors (the top-level context) holds it back.
        auto block = connect(fw->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                             [](KeyEvent* e) { e->handled = true; });
        Press(defaultKeys);
        QVERIFY(!Shown(window));
        disconnect(block);

        if (command.isEmpty())
            return;
        ConsoleCommand* cmd = fw->Console()->Command(command);
        QVERIFY(cmd);
        QCOMPARE(cmd->Description(), QString("Shows the %1 window, hides it if it's visible.")
                                         .arg(item == "Scene" ? "Scene Structure" : "Assets"));
        QVERIFY(fw->Console()->ExecuteCommand(command.toUpper()));
        QVERIFY(Shown(window));
        QVERIFY(fw->Console()->ExecuteCommand(command));
        QVERIFY(!Shown(window));
    }

    // The scene window lists the main camera's scene and follows its
    // changes; its context menu's "Edit" opens the entity in the EC Editor.
    void sceneWindowFollowsTheMainCameraScene()
    {
        ScenePtr scene = fw->Scene()->CreateScene("Edited", true, true);
        EntityPtr box = scene->CreateEntity(0, {"EC_Name", "EC_Placeable"});
        box->Component<EC_Name>()->name.Set("Box", AttributeChange::Default);
        structure->ToggleSceneStructureWindow();
        SceneStructureWindow* w = structure->StructureWindow();
        QVERIFY(w && HostToolWindows::IsShownInScene(w));
        const u32 cameraId = DariziLogic::DariziLogicModule::EnsureFreeLookCamera(fw, scene.get());
        QVERIFY(cameraId);
        QVERIFY(PumpFramesUntil(fw, [&]() { return w->ShownScene() == scene.get(); }));
        QCOMPARE(w->ListedEntities(), (QList<entity_id_t>{box->Id(), cameraId}));

        EntityPtr lamp = scene->CreateEntity(0, {"EC_Name"});
        lamp->Component<EC_Name>()->name.Set("Lamp", AttributeChange::Default);
        box->Component<EC_Name>()->name.Set("Crate", AttributeChange::Default);
        QVERIFY(PumpFramesUntil(fw, [&]() { return w->ListedEntities().size() == 3; }));
        QCOMPARE(w->Tree()->topLevelItem(0)->text(1), QString("Crate"));
        QVERIFY(w->Tree()->topLevelItem(2)->text(0).endsWith("(local)"));
        scene->RemoveEntity(lamp->Id());
        QVERIFY(PumpFramesUntil(fw, [&]() { return w->ListedEntities().size() == 2; }));

        std::unique_ptr<QMenu> menu(w->MakeContextMenu({box->Id()}));
        QVERIFY(menu);
        QAction* edit = menu->findChild<QAction*>("ECEditorEdit");
        QVERIFY(edit);
        QCOMPARE(edit->text(), QString("Edit"));
        edit->trigger();
        ECEditorWindow* ec = editor->ActiveEditor();
        QVERIFY(ec && HostToolWindows::IsShownInScene(ec));
        QCOMPARE(ec->SelectedEntity(), box);
        QVERIFY(ec->AttributeItem("EC_Placeable", "transform"));
        QCOMPARE(ec->AttributeItem("EC_Name", "name")->text(ECEditorWindow::ValueColumn), QString("Crate"));

        // The scene goes: the window shows none, and keeps no entity.
        fw->Scene()->RemoveScene("Edited");
        scene.reset();
        box.reset();
        lamp.reset();
        QVERIFY(PumpFramesUntil(fw, [&]() { return !w->ShownScene() && w->ListedEntities().isEmpty(); }));
        QVERIFY(!ec->SelectedEntity());
        structure->ToggleSceneStructureWindow();
        editor->ToggleEditorWindow();
    }

    // The EC Editor writes edited values to the attribute, refuses text the
    // attribute does not take, and shows changes made elsewhere.
    void ecEditorEditsAttributes()
    {
        ScenePtr scene = fw->Scene()->CreateScene("Edits", true, true);
        EntityPtr e = scene->CreateEntity(0, {"EC_Name", "EC_Placeable"});
        QSignalSpy changes(scene.get(), SIGNAL(AttributeChanged(IComponent*, IAttribute*, AttributeChange::Type)));
        editor->ShowEditorWindow();
        ECEditorWindow* ec = editor->ActiveEditor();
        ec->AddEntities({e->Id()}, true, scene.get());
        QCOMPARE(ec->ListedEntities(), QList<entity_id_t>{e->Id()});
        QTreeWidgetItem* name = ec->AttributeItem("EC_Name", "name");
        QVERIFY(name);
        name->setText(ECEditorWindow::ValueColumn, "Door");
        QCOMPARE(e->Name(), QString("Door"));
        QCOMPARE(changes.count(), 1);

        QTreeWidgetItem* visible = ec->AttributeItem("EC_Placeable", "visible");
        QVERIFY(visible);
        const QString before = visible->text(ECEditorWindow::ValueColumn);
        LogCapture log;
        visible->setText(ECEditorWindow::ValueColumn, "perhaps");
        QCOMPARE(log.CountStartingWith("Warning: EC Editor: \"perhaps\" is no value for"), 1);
        QCOMPARE(visible->text(ECEditorWindow::ValueColumn), before);
        QCOMPARE(changes.count(), 1);

        e->Component<EC_Name>()->name.Set("Gate", AttributeChange::Default);
        QCOMPARE(ec->AttributeItem("EC_Name", "name")->text(ECEditorWindow::ValueColumn), QString("Gate"));
        // A component added later shows up.
        e->GetOrCreateComponent("EC_Camera");
        QVERIFY(PumpFramesUntil(fw, [&]() { return ec->AttributeItem("EC_Camera", "farPlane") != nullptr; }));
        ec->ClearEntities();
        QVERIFY(!ec->SelectedEntity());
        editor->ToggleEditorWindow();
        fw->Scene()->RemoveScene("Edits");
    }

    // One class for the browser of every asset and for pickers of one type:
    // both follow the asset service; a picker reports its pick or its cancel.
    void assetsWindowBrowsesAndPicks()
    {
        AssetAPI* assets = fw->Asset();
        QVERIFY(assets->CreateNewAsset("Binary", "data/one.bin"));
        QVERIFY(assets->CreateNewAsset("Binary", "data/two.bin"));
        QVERIFY(assets->CreateNewAsset("Audio", "sounds/beep.wav"));
        structure->ToggleAssetsWindow();
        AssetsWindow* browser = structure->AssetsBrowser();
        // Made before these assets: it takes them in as they come.
        QTRY_VERIFY(browser->ListedAssets().contains("sounds/beep.wav"));
        QVERIFY(browser->ListedAssets().contains("data/one.bin"));
        QVERIFY(!browser->findChild<QWidget*>("pickButton"));
        browser->SetFilter("BEEP");
        QCOMPARE(browser->ListedAssets(), QStringList{"sounds/beep.wav"});
        browser->SetFilter(QString());
        QVERIFY(browser->IsAssetDragEnabled());
        structure->SetAssetDragAndDropEnabled(false);
        QVERIFY(!browser->IsAssetDragEnabled());
        structure->SetAssetDragAndDropEnabled(true);
        structure->ToggleAssetsWindow();

        AssetsWindow picker("Binary", fw, nullptr);
        QCOMPARE(picker.ListedAssets(), (QStringList{"data/one.bin", "data/two.bin"}));
        QSignalSpy selected(&picker, &AssetsWindow::SelectedAssetChanged);
        QSignalSpy picked(&picker, &AssetsWindow::AssetPicked);
        QSignalSpy canceled(&picker, &AssetsWindow::PickCanceled);
        // Assets that come and go.
        QVERIFY(assets->CreateNewAsset("Binary", "data/three.bin"));
        QVERIFY(assets->CreateNewAsset("Audio", "sounds/other.wav"));
        QTRY_COMPARE(picker.ListedAssets(), (QStringList{"data/one.bin", "data/three.bin", "data/two.bin"}));
        assets->ForgetAsset("data/one.bin", false);
        QCOMPARE(picker.ListedAssets(), (QStringList{"data/three.bin", "data/two.bin"}));

        picker.show();
        picker.PickSelected(); // nothing selected: nothing picked
        QCOMPARE(picked.count(), 0);
        QVERIFY(picker.SelectAsset("data/two.bin"));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.last().at(0).value<AssetPtr>()->Name(), QString("data/two.bin"));
        picker.findChild<QPushButton*>("pickButton")->click();
        QCOMPARE(picked.count(), 1);
        QCOMPARE(picked.last().at(0).value<AssetPtr>(), assets->FindAsset("data/two.bin"));
        QVERIFY(!picker.isVisible());
        QCOMPARE(canceled.count(), 0);

        picker.show();
        picker.findChild<QPushButton*>("cancelButton")->click();
        QCOMPARE(canceled.count(), 1);
        picker.show();
        picker.close(); // closed without a pick: a cancel
        QCOMPARE(canceled.count(), 2);
        QCOMPARE(picked.count(), 1);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    int hostArgc = 1;
    Framework framework(hostArgc, argv);
    const QString bin = qEnvironmentVariable("TRAVIK_BIN_DIR");
    // As run() loads them.
    for (const char* module : {"OgreRenderingModule", "SceneStructureModule", "ECEditorModule"})
        if (!framework.LoadPlugin(bin + "/lib" + module + ".so"))
            return 1;
    framework.InitializeModules();
    int result;
    {
        TestHostEditors test;
        result = QTest::qExec(&test, argc, argv);
    }
    framework.UninitializeModules();
    return result;
}

#include "tst_HostEditors.moc"
