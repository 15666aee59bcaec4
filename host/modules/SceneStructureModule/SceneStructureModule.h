// The host's scene structure module: the "Scene" window (the entities of the
// main camera's scene) and the "Assets" window (the asset service's
// assets), toggled by the "Tools" items, the key bindings
// "ShowSceneStructureWindow" (Shift+S) and "ShowAssetsWindow" (Shift+A) and
// the console commands "scene" and "assets". Nothing of it exists in a
// process without a UI.
#pragma once

#include "IModule.h"

#include <QPointer>

class AssetsWindow;
class SceneStructureWindow;
class ToolKeyBindings;

class SceneStructureModule : public IModule
{
    Q_OBJECT
public:
    SceneStructureModule();
    ~SceneStructureModule() override;

    void Initialize() override;
    void Uninitialize() override;

    /// The windows, made on first showing; null until then and without a UI.
    SceneStructureWindow* StructureWindow() const { return sceneWindow_; }
    AssetsWindow* AssetsBrowser() const { return assetsWindow_; }

public slots:
    /// Whether assets may be dragged out of the windows.
    bool IsAssetDragAndDropEnabled() const { return assetDragAndDrop_; }
    /// Shows the "Scene" window, or hides it when it is shown.
    void ToggleSceneStructureWindow();
    /// Shows the "Assets" window, or hides it when it is shown.
    void ToggleAssetsWindow();
    /// Whether assets may be dragged out of the windows (build mode turns it
    /// off while it handles drops itself).
    void SetAssetDragAndDropEnabled(bool enabled);

private:
    QPointer<SceneStructureWindow> sceneWindow_;
    QPointer<AssetsWindow> assetsWindow_;
    ToolKeyBindings* bindings_ = nullptr;
    bool assetDragAndDrop_ = true;
};
