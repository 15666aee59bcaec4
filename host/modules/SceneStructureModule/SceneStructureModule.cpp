/*
 * Opens and closes the Scene and Assets windows for the menu items, key bindings and console
 * commands, which all lead to the same two toggle methods. A toggle makes its window on first use
 * and hands it to HostToolWindows to show or hide. Uninitialize first removes the triggers and
 * then the windows, while the UI still exists.
 */
#include "SceneStructureModule.h"

#include "AssetsWindow.h"
#include "ConsoleAPI.h"
#include "Framework.h"
#include "HostToolWindows.h"
#include "LoggingFunctions.h"
#include "SceneStructureWindow.h"
#include "UiAPI.h"

#include <QAction>

SceneStructureModule::SceneStructureModule() : IModule("SceneStructureModule")
{
}

SceneStructureModule::~SceneStructureModule()
{
    // After Uninitialize these QPointers are null and the deletes do nothing; they matter when the
    // module is destroyed without it.
    delete sceneWindow_;
    delete assetsWindow_;
}

void SceneStructureModule::Initialize()
{
    // Without a UI no menu item, key or command is registered, so a toggle can then be reached
    // only by a direct call.
    if (!framework_->Ui())
        return;
    if (QAction* a = HostToolWindows::ToolsAction(framework_, "Scene"))
        connect(a, &QAction::triggered, this, &SceneStructureModule::ToggleSceneStructureWindow);
    if (QAction* a = HostToolWindows::ToolsAction(framework_, "Assets"))
        connect(a, &QAction::triggered, this, &SceneStructureModule::ToggleAssetsWindow);
    bindings_ = new ToolKeyBindings(framework_, "SceneStructureModule", 90, this);
    bindings_->Add("ShowSceneStructureWindow", QKeySequence(Qt::SHIFT + Qt::Key_S), [this]() { ToggleSceneStructureWindow(); });
    bindings_->Add("ShowAssetsWindow", QKeySequence(Qt::SHIFT + Qt::Key_A), [this]() { ToggleAssetsWindow(); });
    if (ConsoleAPI* console = framework_->Console())
    {
        console->RegisterCommand("scene", "Shows the Scene Structure window, hides it if it's visible.", this,
                                 SLOT(ToggleSceneStructureWindow()));
        console->RegisterCommand("assets", "Shows the Assets window, hides it if it's visible.", this,
                                 SLOT(ToggleAssetsWindow()));
    }
}

void SceneStructureModule::Uninitialize()
{
    // The bindings go first, because their callbacks call the toggles, which would make a window
    // again.
    delete bindings_;
    bindings_ = nullptr;
    // The windows go before the UI that shows them.
    if (framework_->Ui())
    {
        // The UI has to let go of a widget before it is deleted below.
        if (sceneWindow_)
            framework_->Ui()->RemoveWidgetFromScene(sceneWindow_.data());
        if (assetsWindow_)
            framework_->Ui()->RemoveWidgetFromScene(assetsWindow_.data());
    }
    delete sceneWindow_;
    delete assetsWindow_;
}

void SceneStructureModule::ToggleSceneStructureWindow()
{
    if (!framework_->Ui())
    {
        LogWarning("SceneStructureModule: no user interface in this process; there is no Scene window.");
        return;
    }
    // The QPointer becomes null if the window is destroyed elsewhere, and the next toggle then
    // makes a new one.
    if (!sceneWindow_)
        sceneWindow_ = new SceneStructureWindow(framework_);
    HostToolWindows::ToggleInScene(framework_, sceneWindow_);
}

void SceneStructureModule::ToggleAssetsWindow()
{
    if (!framework_->Ui())
    {
        LogWarning("SceneStructureModule: no user interface in this process; there is no Assets window.");
        return;
    }
    if (!assetsWindow_)
    {
        assetsWindow_ = new AssetsWindow(QString(), framework_, nullptr);
        // The setting may have been changed before the window existed, so the stored value is
        // applied here.
        assetsWindow_->SetAssetDragEnabled(assetDragAndDrop_);
    }
    HostToolWindows::ToggleInScene(framework_, assetsWindow_);
}

void SceneStructureModule::SetAssetDragAndDropEnabled(bool enabled)
{
    // Stored even without a window, for ToggleAssetsWindow to apply later.
    assetDragAndDrop_ = enabled;
    if (assetsWindow_)
        assetsWindow_->SetAssetDragEnabled(enabled);
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    fw->RegisterModule(new SceneStructureModule());
}
