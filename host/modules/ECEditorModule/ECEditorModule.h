// The host's entity-component editor: the "EC Editor" window with the
// components and attributes of a chosen entity, opened by "Tools" →
// "EC Editor", the key binding "ShowECEditor" (Shift+E) and the "Edit" item
// it adds to entity context menus. Nothing of it exists without a UI.
#pragma once

#include "IModule.h"

#include <QList>
#include <QObject>
#include <QPointer>

class ECEditorWindow;
class QMenu;
class ToolKeyBindings;

class ECEditorModule : public IModule
{
    Q_OBJECT
public:
    ECEditorModule();
    ~ECEditorModule() override;

    void Initialize() override;
    void Uninitialize() override;

public slots:
    /// The editor window; null until it is first shown.
    ECEditorWindow* ActiveEditor() const { return editor_; }
    /// Shows the editor window (made on first use) and raises it.
    void ShowEditorWindow();
    /// Shows the editor window, or hides it when it is shown.
    void ToggleEditorWindow();

private slots:
    void OnContextMenuAboutToOpen(QMenu* menu, QList<QObject*> targets);

private:
    QPointer<ECEditorWindow> editor_;
    ToolKeyBindings* bindings_ = nullptr;
};
