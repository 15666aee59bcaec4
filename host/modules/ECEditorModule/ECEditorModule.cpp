/*
 * Offers the component editor window through a tools action, the Shift+E key and an "Edit" entry
 * in context menus opened over entities. The paths that open it meet in ShowEditorWindow, which
 * makes the single window on first use; the key can also hide it again. Without a user interface
 * Initialize connects nothing.
 */
#include "ECEditorModule.h"

#include "ECEditorWindow.h"
#include "Entity.h"
#include "Framework.h"
#include "HostToolWindows.h"
#include "LoggingFunctions.h"
#include "UiAPI.h"

#include <QAction>
#include <QMenu>

ECEditorModule::ECEditorModule() : IModule("ECEditorModule")
{
}

ECEditorModule::~ECEditorModule()
{
    delete editor_;
}

void ECEditorModule::Initialize()
{
    if (!framework_->Ui())
        return;
    if (QAction* a = HostToolWindows::ToolsAction(framework_, "EC Editor"))
        connect(a, &QAction::triggered, this, &ECEditorModule::ShowEditorWindow);
    bindings_ = new ToolKeyBindings(framework_, "ECEditorModule", 90, this);
    bindings_->Add("ShowECEditor", QKeySequence(Qt::SHIFT + Qt::Key_E), [this]() { ToggleEditorWindow(); });
    connect(framework_->Ui(), &UiAPI::ContextMenuAboutToOpen, this, &ECEditorModule::OnContextMenuAboutToOpen);
}

void ECEditorModule::Uninitialize()
{
    delete bindings_;
    bindings_ = nullptr;
    // The window is taken out of the UI scene before it is deleted, so the scene is not left
    // holding it.
    if (framework_->Ui() && editor_)
        framework_->Ui()->RemoveWidgetFromScene(editor_.data());
    delete editor_;
}

void ECEditorModule::ShowEditorWindow()
{
    if (!framework_->Ui())
    {
        LogWarning("ECEditorModule: no user interface in this process; there is no EC Editor window.");
        return;
    }
    if (!editor_)
        editor_ = new ECEditorWindow(framework_);
    HostToolWindows::ShowInScene(framework_, editor_);
}

void ECEditorModule::ToggleEditorWindow()
{
    // Hides only a window that is on show; one that is hidden or not yet made goes through
    // ShowEditorWindow.
    if (editor_ && HostToolWindows::IsShownInScene(editor_))
        HostToolWindows::ToggleInScene(framework_, editor_);
    else
        ShowEditorWindow();
}

void ECEditorModule::OnContextMenuAboutToOpen(QMenu* menu, QList<QObject*> targets)
{
    QList<entity_id_t> ids;
    Scene* scene = nullptr;
    for (QObject* o : targets)
        if (auto* e = qobject_cast<Entity*>(o))
        {
            ids << e->Id();
            scene = e->ParentScene();
        }
    // Targets that are not entities were passed over above, so a menu without any entity gets no
    // entry.
    if (!menu || ids.isEmpty())
        return;
    // The action may be triggered after the scene or its entities are gone. Ids and a guarded
    // pointer, null by then, leave nothing dangling in the lambda.
    QPointer<Scene> guard(scene);
    QAction* edit = menu->addAction(tr("Edit"));
    edit->setObjectName("ECEditorEdit");
    connect(edit, &QAction::triggered, this, [this, ids, guard]() {
        ShowEditorWindow();
        if (editor_)
        {
            // Cleared first, so the chosen entities replace the earlier ones.
            editor_->ClearEntities();
            editor_->AddEntities(ids, true, guard.data());
        }
    });
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    // Set before the module is constructed, so code run from there can already use it.
    Framework::instance = fw;
    fw->RegisterModule(new ECEditorModule());
}
