/*
 * Attaches a binding to each avatar component in the scenes and owns the editor window. Initialize
 * follows present and future scenes; FollowScene passes components, existing or added later, to
 * OnComponentAdded, which creates the binding and starts its first load. Removing a component
 * empties its mesh, whereas Uninitialize only detaches the bindings. The editor is created on the
 * first toggle.
 */
#include "AvatarModule.h"

#include "AvatarBinding.h"
#include "AvatarEditor.h"
#include "EC_Avatar.h"
#include "Entity.h"
#include "Framework.h"
#include "HostToolWindows.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"

AvatarModule::AvatarModule() : IModule("AvatarModule")
{
}

AvatarModule::~AvatarModule()
{
    delete editor_;
}

void AvatarModule::Initialize()
{
    // Appearances are for what this process shows: a headless one shows nothing.
    if (framework_->IsHeadless() || !framework_->Scene())
        return;
    connect(framework_->Scene(), &SceneAPI::SceneCreated, this, [this](Scene* scene, AttributeChange::Type) { FollowScene(scene); });
    // The signal reports only scenes created from now on, so those already present are followed by
    // hand.
    for (const ScenePtr& scene : framework_->Scene()->Scenes())
        FollowScene(scene.get());
}

void AvatarModule::Uninitialize()
{
    if (framework_->Scene())
    {
        disconnect(framework_->Scene(), nullptr, this, nullptr);
        // The avatars stop following their files; what they show stays.
        for (const ScenePtr& scene : framework_->Scene()->Scenes())
        {
            // Disconnected before the bindings are deleted, so a component added later gets no new
            // one from this module.
            disconnect(scene.get(), nullptr, this, nullptr);
            // Deleting a binding does not call Clear, which is how the shown appearance stays. An
            // avatar without a binding yields null, which delete ignores.
            for (const EntityPtr& entity : scene->Entities())
                for (const ComponentPtr& c : entity->Components())
                    if (dynamic_cast<EC_Avatar*>(c.get()))
                        delete c->findChild<AvatarBinding*>(QString(), Qt::FindDirectChildrenOnly);
        }
    }
    // The window is taken out of the UI scene before it is deleted.
    if (framework_->Ui() && editor_)
        framework_->Ui()->RemoveWidgetFromScene(editor_.data());
    delete editor_;
}

void AvatarModule::FollowScene(Scene* scene)
{
    if (!scene)
        return;
    connect(scene, &Scene::ComponentAdded, this,
            [this](Entity* e, IComponent* c, AttributeChange::Type) { OnComponentAdded(e, c); });
    connect(scene, &Scene::ComponentRemoved, this,
            [this](Entity* e, IComponent* c, AttributeChange::Type) { OnComponentRemoved(e, c); });
    // Components that were there before the connection take the same path as new ones.
    for (const EntityPtr& entity : scene->Entities())
        for (const ComponentPtr& c : entity->Components())
            OnComponentAdded(entity.get(), c.get());
}

void AvatarModule::OnComponentAdded(Entity*, IComponent* component)
{
    auto* avatar = dynamic_cast<EC_Avatar*>(component);
    // At most one binding per avatar: a component reported twice keeps its first one.
    if (!avatar || avatar->findChild<AvatarBinding*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    (new AvatarBinding(this, avatar))->Refresh();
}

void AvatarModule::OnComponentRemoved(Entity*, IComponent* component)
{
    auto* avatar = dynamic_cast<EC_Avatar*>(component);
    AvatarBinding* binding = avatar ? avatar->findChild<AvatarBinding*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!binding)
        return;
    // Must come before the delete, since the destructor leaves the mesh filled.
    binding->Clear();
    delete binding;
}

QObject* AvatarModule::AvatarEditorWindow() const
{
    return editor_.data();
}

AvatarEditor* AvatarModule::EditorWindow() const
{
    return editor_.data();
}

void AvatarModule::ToggleAvatarEditorWindow()
{
    if (!framework_->Ui())
    {
        LogWarning("AvatarModule: no user interface in this process; there is no avatar editor window.");
        return;
    }
    if (!editor_)
    {
        // The first call creates the window and shows it; later calls switch its visibility.
        editor_ = new AvatarEditor();
        HostToolWindows::ShowInScene(framework_, editor_);
        return;
    }
    HostToolWindows::ToggleInScene(framework_, editor_);
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    // The framework receives the module as a plain pointer; nothing here keeps or deletes it.
    fw->RegisterModule(new AvatarModule());
}
