// Build mode's controller: entry, gate, scene, selection and block operations.
#include "TravikBuildEditor.h"

#include "TravikBlockPlacer.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildWidget.h"
#include "TravikStorageWidget.h"

#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "Entity.h"
#include "EntityIdChangeTracker.h"
#include "Framework.h"
#include "IAttribute.h"
#include "IComponent.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteBackend.h"
#include "OrvaniteStorage.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "TransformEditor.h"
#include "TravikNotifications.h"
#include "TravikTaskbar.h"
#include "UndoCommands.h"
#include "UiAPI.h"
#include "UiMainWindow.h"
#include "UndoManager.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QSet>

#include <OgreSceneNode.h>

namespace
{
// Looked up with exact case in EnvironmentEntity, and given to the entity created or cloned there,
// so that the next search finds it.
const QString cEnvironmentName = "TravikEnvironment";
const QString cToggleBinding = "Travik.ToggleBuildMode";
// Lowest and highest levels that Permits accepts, both included.
const int cElevated = 1;
const int cSuperAdmin = 3;

// The upper bound counts too: levels 1 to 3 pass, while 0 and 4 are refused.
bool Permits(int level)
{
    return level >= cElevated && level <= cSuperAdmin;
}

// A null entity is treated like one without a group, so the set comparison below needs no null
// checks.
QString GroupOf(const EntityPtr& e)
{
    return e ? e->Group() : QString();
}

/// Whether the two selections' sets of group names differ; stops at the
/// first name of the new selection that the old one lacks.
bool GroupSetsDiffer(const EntityList& oldSelection, const EntityList& newSelection)
{
    // Going between nothing and something counts as a difference even when the blocks have no
    // group: the empty name is a member of the set, while an empty selection has no members.
    if (oldSelection.isEmpty() != newSelection.isEmpty())
        return true;
    QSet<QString> before;
    for (const EntityPtr& e : oldSelection)
        before.insert(GroupOf(e));
    QSet<QString> seen;
    for (const EntityPtr& e : newSelection)
    {
        const QString g = GroupOf(e);
        if (!before.contains(g))
            return true;
        seen.insert(g);
    }
    // The loop has shown that each new name is also an old one, so equal sizes mean equal sets.
    // Old {A, B} against new {A} passes the loop, but 1 is not 2, so the sets differ.
    return seen.size() != before.size();
}
}  // namespace

// Free functions

bool AskYes(const TravikBuildEditor::Asker& asker, TravikNotifications* notifications, const QString& text,
            const QString& pixmap)
{
    // The answer starts as Cancel, so with neither an asker nor notifications the question counts
    // as refused and the caller changes nothing. A given asker takes precedence over the dialog.
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    if (asker)
        answer = asker(text, pixmap);
    else if (notifications)
        answer = notifications->ExecSplashDialog(text, pixmap, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    return answer == QMessageBox::Yes;
}

TravikNotifications* TravikBuildEditor::Notifications() const
{
    return notifications_;
}

int StringToRigidBodyShapeType(const QString& str)
{
    // Blank text and text without a known word both give 4.
    if (str.trimmed().isEmpty())
        return 4;
    struct Word
    {
        const char* word;
        int shape;
    };
    // "heighfield" is the spelling of older block libraries; both spellings
    // name the height field.
    static const Word words[] = {{"box", 0},       {"cube", 0},        {"sphere", 1},     {"cylinder", 2},
                                 {"capsule", 3},   {"heightfield", 5}, {"heighfield", 5}, {"convexhull", 6},
                                 {"cone", 7}};
    // Words are searched inside the text without regard to case, and the first hit in table order
    // wins: "MyCylinder" gives 2, and a text with both "box" and "cone" gives 0.
    for (const Word& w : words)
        if (str.contains(QLatin1String(w.word), Qt::CaseInsensitive))
            return w.shape;
    return 4;
}

// The camera looks along its local negative Z axis, which the orientation turns into world space.
// An unrotated camera at (0, 2, 0) with distance 10 gives (0, 2, -10). Without a camera or
// placeable the result is the zero vector, which a caller cannot tell from a real position at the
// origin.
float3 ComputePositionInFrontOfCamera(Entity* camera, float distance)
{
    auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    if (!placeable)
        return float3::zero;
    return placeable->WorldPosition() + (placeable->WorldOrientation() * float3(0, 0, -1)) * distance;
}

// With topmost set, the position is that of the root of the parent chain, for cameras attached to
// something else; otherwise it is the entity's own. A missing entity or placeable gives the zero
// vector.
float3 CameraPosition(Entity* entity, bool topmost)
{
    auto placeable = entity ? entity->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    if (!placeable)
        return float3::zero;
    if (topmost)
    {
        // Bounded walk: a parent chain never has more links than placeables
        // in the scene, and a cycle the host refuses cannot hang us here.
        for (int guard = 0; guard < 10000; ++guard)
        {
            auto parent = placeable->ParentPlaceableComponent();
            if (!parent || parent == placeable)
                break;
            placeable = parent;
        }
    }
    return placeable->WorldPosition();
}

// Construction

TravikBuildEditor::TravikBuildEditor(Framework* framework, OrvaniteBackend* backend, OrvaniteUser* user,
                                     OrvaniteStorage* storage, TravikNotifications* notifications)
    : framework_(framework ? framework : Framework::instance), backend_(backend), user_(user), storage_(storage),
      notifications_(notifications), toggleAction_(nullptr), undoManager_(nullptr),
      activeEntityTransform_(float3x4::nan), selectGroupsEnabled_(false), open_(false)
{
    // Connected before the framework test below, so a reset of the login reaches the editor even
    // when there is no framework.
    if (backend_)
        connect(backend_, &OrvaniteBackend::AuthReset, this, &TravikBuildEditor::OnAuthReset);
    if (!framework_)
        return;

    // The first rendering module of the list, if any: without one the editor
    // logs and follows no camera (the list ends the walk).
    OgreRenderer::OgreRenderingModule* rendering = nullptr;
    // A failed cast writes null into the variable on each pass, so after a loop without a match it
    // is null and the error branch below runs.
    for (IModule* module : framework_->Modules())
        if ((rendering = dynamic_cast<OgreRenderer::OgreRenderingModule*>(module)))
            break;
    if (rendering && rendering->GetRenderer())
        connect(rendering->GetRenderer().get(), &OgreRenderer::Renderer::MainCameraChanged, this,
                &TravikBuildEditor::OnActiveCameraChanged);
    else
        LogError("TravikBuildEditor: no rendering module, build mode follows no camera.");

    // The input contexts of build mode's mouse and keys; their handlers come
    // with the block placer's input.
    if (InputAPI* input = framework_->Input())
    {
        inputContext_ = input->RegisterInputContext("TravikBuildEditor", 2000);
        overQtInputContext_ = input->RegisterInputContext("TravikBuildEditorHighPriorityOverQt", 1);
        if (inputContext_)
        {
            connect(inputContext_.get(), &InputContext::MouseEventReceived, this, &TravikBuildEditor::HandleMouseEvent);
            connect(inputContext_.get(), &InputContext::KeyEventReceived, this, &TravikBuildEditor::HandleKeyEvent);
        }
        if (overQtInputContext_)
        {
            // This second context gets mouse events even above Qt widgets; it is connected to
            // mouse moves only, while clicks and keys come through the first one.
            overQtInputContext_->SetTakeMouseEventsOverQt(true);
            connect(overQtInputContext_.get(), &InputContext::MouseMove, this, &TravikBuildEditor::HandleMouseMove);
        }
    }
    if (framework_->Ui() && framework_->Ui()->MainWindow())
        connect(framework_->Ui()->MainWindow(), &UiMainWindow::WindowResizeEvent, this,
                &TravikBuildEditor::OnWindowResize);
}

TravikBuildEditor::~TravikBuildEditor()
{
    // The panel deletes the context panel it owns.
    delete buildWidget_.data();
    // If deleting the panel took the context panel with it, the guarded pointer is null by now and
    // this deletes nothing. It matters when the context panel was never handed over.
    delete contextWidget_.data();
    delete undoManager_;
    undoManager_ = nullptr;
    transformEditor_.reset();
    delete blockPlacer_.data();
    // The selection holds strong references, so entities removed from the scene could stay alive
    // through it until here.
    selection_.clear();
    scene_.reset();
    activeCamera_.reset();
    inputContext_.reset();
    overQtInputContext_.reset();
}

TravikTaskbar* TravikBuildEditor::Taskbar() const
{
    return taskbar_.data();
}

TravikBuildWidget* TravikBuildEditor::BuildWidget() const
{
    return buildWidget_.data();
}

OrvaniteStorage* TravikBuildEditor::Storage() const
{
    return storage_.data();
}

TravikBuildContextWidget* TravikBuildEditor::ContextWidget() const
{
    return contextWidget_.data();
}

// Taskbar entry and the gate

void TravikBuildEditor::UpdateTaskbarEntry(TravikTaskbar* taskbar)
{
    if (!framework_ || framework_->IsHeadless())
        return;
    taskbar_ = taskbar;
    // A null taskbar means the entry goes. Clearing the pointer lets a later call with a real
    // taskbar build a new action.
    if (!taskbar)
    {
        delete toggleAction_;
        toggleAction_ = nullptr;
        return;
    }
    if (toggleAction_)
        return;
    const QKeySequence fallback(Qt::CTRL + Qt::Key_B);
    const QKeySequence binding =
        framework_->Input() ? framework_->Input()->KeyBinding(cToggleBinding, fallback) : fallback;
    toggleAction_ = new QAction(QIcon(":/images/icon-build-mode.png"), tr("Build Mode"), this);
    toggleAction_->setToolTip(QString("%1 (%2)").arg(tr("Build Mode"), binding.toString(QKeySequence::PortableText)));
    toggleAction_->setShortcut(binding);
    toggleAction_->setShortcutContext(Qt::WidgetShortcut);
    toggleAction_->setCheckable(true);
    toggleAction_->setChecked(false);
    // The entry stays invisible until OnAuthenticated or OnPermissionLevelChanged reports a
    // sufficient level.
    toggleAction_->setVisible(false);
    taskbar->AddAction(toggleAction_);
    // Connected after the initial setChecked, so that setting up the action cannot start
    // ShowBuildWidget.
    connect(toggleAction_, &QAction::toggled, this, &TravikBuildEditor::ShowBuildWidget);
    if (user_)
        connect(user_->RequestAuthentication(), &TravikUserAuthenticator::Completed, this,
                &TravikBuildEditor::OnAuthenticated);
}

// Can reveal the entry but never hides it; a level outside the range leaves things as they are.
// Taking rights away is the work of OnPermissionLevelChanged and OnAuthReset.
void TravikBuildEditor::OnAuthenticated(int permissionLevel)
{
    if (toggleAction_ && Permits(permissionLevel))
        toggleAction_->setVisible(true);
}

// Losing the rights also ends an open build mode, rather than just hiding the button that would
// close it.
void TravikBuildEditor::OnPermissionLevelChanged(int permissionLevel)
{
    if (Permits(permissionLevel))
    {
        OnAuthenticated(permissionLevel);
        return;
    }
    if (toggleAction_)
        toggleAction_->setVisible(false);
    CloseBuildMode();
}

void TravikBuildEditor::OnAuthReset()
{
    if (toggleAction_)
        toggleAction_->setVisible(false);
    CloseBuildMode();
}

// Asks the user object for its present level, so the result follows later changes; without a user
// nothing is permitted.
bool TravikBuildEditor::Permitted() const
{
    return user_ && Permits(user_->PermissionLevelNumber());
}

// Called by the toggle action and directly, so the action's state and the mode can disagree on
// entry. Wherever the action is corrected here its signals are blocked, because toggled would call
// this method again in the middle of its work.
void TravikBuildEditor::ShowBuildWidget(bool show)
{
    if (!show)
    {
        // The panel decides first: a running scene optimization asks to stop,
        // and the panel (with build mode) goes once the run has stopped.
        if (buildWidget_ && !buildWidget_->IsHiddenOrHiding())
        {
            buildWidget_->SetVisible(false);
            // The pointer is tested again because hiding the panel can signal its visibility,
            // which runs CloseBuildMode and clears buildWidget_. A panel that is still there and
            // not hiding has put off the request.
            if (buildWidget_ && !buildWidget_->IsHiddenOrHiding())
            {
                // The user's click has already unchecked the action; it is checked again, since
                // build mode stays open for now.
                if (toggleAction_ && !toggleAction_->isChecked())
                {
                    const bool blocked = toggleAction_->blockSignals(true);
                    toggleAction_->setChecked(true);
                    toggleAction_->blockSignals(blocked);
                }
                return;
            }
        }
        CloseBuildMode();
        return;
    }
    // Rights are checked here, where scripts and the taskbar both arrive.
    if (!Permitted())
    {
        LogWarning("TravikBuildEditor: build mode needs Elevated rights or above.");
        // The click has checked the action although nothing opened, so it is put back.
        if (toggleAction_ && toggleAction_->isChecked())
        {
            const bool blocked = toggleAction_->blockSignals(true);
            toggleAction_->setChecked(false);
            toggleAction_->blockSignals(blocked);
        }
        return;
    }
    if (open_)
        return;
    // Set before the panels are made, so a nested call to open returns at the test above and
    // cannot build them twice.
    open_ = true;
    if (!blockPlacer_)
    {
        // CloseBuildMode discards the placer, so each opening makes one. It is given the camera's
        // world at once, as OnActiveCameraChanged passes on just the later changes.
        blockPlacer_ = new TravikBlockPlacer(framework_, this, assetLibrary_, storage_);
        blockPlacer_->SetWorld(CameraWorld());
    }
    // The build panel owns the context panel and sets the scene when it
    // shows. A headless host shows no panels: the editor then takes the main
    // camera's scene itself.
    if (!buildWidget_ && framework_ && !framework_->IsHeadless())
    {
        buildWidget_ = new TravikBuildWidget(framework_, this);
        contextWidget_ = new TravikBuildContextWidget(framework_, this, storage_, notifications_);
        contextWidget_->SetAsker(asker_);
        buildWidget_->SetContextWidget(contextWidget_);
        // The visibility and animation handlers are attached before the panel is first shown
        // further down, so the editor sees that first change as well.
        connect(buildWidget_.data(), &TravikSceneWidget::VisibilityChanged, this,
                &TravikBuildEditor::OnBuildWidgetVisibilityChanged);
        connect(contextWidget_.data(), &TravikSceneWidget::VisibilityChanged, this,
                &TravikBuildEditor::OnContextWidgetVisibilityChanged);
        if (TravikAnimationEngine* engine = buildWidget_->Animations())
        {
            engine->HookCompleted(this, SLOT(OnBuildWidgetAnimationsCompleted()));
            engine->HookProgress(this, SLOT(OnBuildWidgetAnimationsProgress()));
        }
        if (TravikAnimationEngine* engine = contextWidget_->Animations())
            engine->HookProgress(this, SLOT(OnBuildContextWidgetAnimationsProgress()));
        if (storage_)
        {
            // The storage object outlives the panels, so this line runs again at each opening;
            // UniqueConnection keeps a single connection.
            connect(storage_.data(), &OrvaniteStorage::StorageWidgetCreated, this,
                    &TravikBuildEditor::OnStorageWidgetCreated, Qt::UniqueConnection);
            // Covers a storage panel created before the connection was made, whose signal has
            // already passed.
            OnStorageWidgetCreated(storage_->StorageWidget());
        }
    }
    if (buildWidget_)
        buildWidget_->SetVisible(true);
    // Reached without a panel, or when showing the panel left no scene set. The active camera's
    // scene is preferred and the renderer's main camera scene comes next; with neither, SetScene
    // gets null and the editor has no undo manager.
    if (!buildWidget_ || !CurrentScene())
    {
        Scene* mainScene = nullptr;
        if (EntityPtr camera = activeCamera_.lock())
            mainScene = camera->ParentScene();
        if (!mainScene && framework_ && framework_->Renderer())
            mainScene = framework_->Renderer()->MainCameraScene();
        SetScene(mainScene ? mainScene->shared_from_this() : ScenePtr());
    }
    // When a script opened build mode the action is still unchecked; it is brought into line
    // without its signal.
    if (toggleAction_ && !toggleAction_->isChecked())
    {
        const bool blocked = toggleAction_->blockSignals(true);
        toggleAction_->setChecked(true);
        toggleAction_->blockSignals(blocked);
    }
    emit BuildWidgetsCreated(buildWidget_, contextWidget_);
}

// The order is deliberate in effect: closing hides the gizmo while its editor still exists,
// clearing the selection tells listeners and drops the strong references, and only then does the
// scene go, with the undo manager and the gizmo editor.
void TravikBuildEditor::OnWorldEnded()
{
    CloseBuildMode();
    ClearSelection();
    SetScene(ScenePtr());
}

void TravikBuildEditor::CloseBuildMode()
{
    // Done before the open_ test, so the action is unchecked even if build mode was not open.
    if (toggleAction_ && toggleAction_->isChecked())
    {
        const bool blocked = toggleAction_->blockSignals(true);
        toggleAction_->setChecked(false);
        toggleAction_->blockSignals(blocked);
    }
    if (!open_)
        return;
    // Cleared before the panel hides: hiding can signal the visibility and call this method again,
    // and that nested call must stop at the test above.
    open_ = false;
    // Everything of an opening goes; the undo manager and the gizmo editor
    // stay until the next SetScene (the manager only watches the panel).
    // The panel hides at once (closing its page) and goes later, taking the
    // context panel with it.
    if (buildWidget_)
    {
        buildWidget_->Hide();
        // Deletion is deferred because the call may come from a signal of the panel itself. The
        // pointer is cleared at once, so a new opening builds fresh panels even if the old one has
        // not been deleted yet.
        buildWidget_->deleteLater();
        buildWidget_ = nullptr;
        contextWidget_ = nullptr;
    }
    // Applies when a context panel exists without a build panel; the branch above has otherwise
    // cleared the pointer already.
    if (contextWidget_)
    {
        contextWidget_->hide();
        contextWidget_->deleteLater();
        contextWidget_ = nullptr;
    }
    // The placer saves its settings when it goes; the next opening makes a
    // new one that reads them again.
    if (blockPlacer_)
    {
        blockPlacer_->deleteLater();
        blockPlacer_ = nullptr;
    }
    if (transformEditor_)
        transformEditor_->SetGizmoVisible(false);
}

void TravikBuildEditor::OnBuildWidgetVisibilityChanged(bool visible)
{
    // An old panel waiting for its deletion may still report that it became hidden. Comparing the
    // sender keeps that from closing a build mode that has been opened anew.
    if (!visible && sender() == buildWidget_.data())
        CloseBuildMode();
}

// Scene

void TravikBuildEditor::OnActiveCameraChanged(Entity* entity)
{
    // Held as a weak pointer, so a camera removed from the scene is not kept alive; CameraWorld
    // then falls back to the renderer.
    activeCamera_ = entity ? entity->shared_from_this() : EntityPtr();
    if (blockPlacer_)
        blockPlacer_->SetWorld(CameraWorld());
}

// Prefers the world of the active camera's scene and falls back to the renderer's main camera
// scene. The result is empty when neither exists, and being weak it does not keep the world alive.
boost::weak_ptr<OgreRenderer::OgreWorld> TravikBuildEditor::CameraWorld() const
{
    EntityPtr camera = activeCamera_.lock();
    Scene* scene = camera ? camera->ParentScene() : nullptr;
    if (!scene && framework_ && framework_->Renderer())
        scene = framework_->Renderer()->MainCameraScene();
    return scene ? scene->Subsystem<OgreRenderer::OgreWorld>() : boost::shared_ptr<OgreRenderer::OgreWorld>();
}

// Rebuilds whatever depends on the scene. Passing the scene that is already set does this as well,
// so the undo history starts empty again. A null scene leaves the editor without undo manager and
// gizmo editor, which the block operations test for.
void TravikBuildEditor::SetScene(const ScenePtr& scene)
{
    // Without this, changes in the old scene would still reach the group, gizmo and removal
    // handlers.
    if (ScenePtr old = scene_.lock())
        disconnect(old.get(), nullptr, this, nullptr);
    scene_ = scene;
    delete undoManager_;
    undoManager_ = nullptr;
    transformEditor_.reset();
    if (!scene)
        return;
    // Comes before the undo manager is made, and creates through the scene directly, so adding the
    // environment entity is not something the user can undo.
    EnvironmentEntity();
    undoManager_ = new UndoManager(scene.get(), contextWidget_ ? contextWidget_->widget() : nullptr, nullptr, nullptr);
    transformEditor_ = std::make_shared<TransformEditor>(scene.get(), undoManager_);
    // A click on a selected block takes it out of the selection (or toggles
    // it with Ctrl): only the gizmo's own arrows drag.
    transformEditor_->SetDragPlaceableAxisEnabled(false);
    // Runs when the panel sets the scene, as the context panel exists by then; it moves the undo
    // and redo buttons to the new manager.
    if (contextWidget_)
        contextWidget_->SetUndoManager(undoManager_);
    // The cast selects the overload for changed attributes; the other one of this name compares
    // selections.
    connect(scene.get(), &Scene::AttributeChanged, this,
            static_cast<void (TravikBuildEditor::*)(IComponent*, IAttribute*)>(&TravikBuildEditor::CheckForGroupChange),
            Qt::UniqueConnection);
    connect(scene.get(), &Scene::AttributeChanged, this, &TravikBuildEditor::FollowSelectionWithGizmo,
            Qt::UniqueConnection);
    // Removed entities leave the selection, so that nothing acts on them.
    connect(scene.get(), &Scene::EntityRemoved, this, &TravikBuildEditor::OnEntityRemoved, Qt::UniqueConnection);
}

// Selection

EntityList TravikBuildEditor::Selection() const
{
    EntityList list;
    for (const EntityPtr& e : selection_)
        list << e;
    return list;
}

// Null unless exactly one entity is selected, so callers treat several blocks like none.
EntityPtr TravikBuildEditor::ActiveEntity() const
{
    return selection_.size() == 1 ? *selection_.begin() : EntityPtr();
}

// The entity must not be null. An empty list means there is no group to act on, and callers then
// take the entity alone.
EntityList TravikBuildEditor::GroupMembers(const EntityPtr& entity) const
{
    ScenePtr scene = scene_.lock();
    const QString group = entity->Group();
    if (!scene || group.isEmpty())
        return EntityList();
    return scene->EntitiesOfGroup(group);
}

// Returns whether anything was added. With group selection on, one block of a group of five brings
// in all five members. An entity that is already selected ends the call at once, even if other
// members of its group are not selected.
bool TravikBuildEditor::AppendSelectionInternal(const EntityPtr& entity)
{
    if (!entity || selection_.count(entity))
        return false;
    const EntityList members = selectGroupsEnabled_ ? GroupMembers(entity) : EntityList();
    if (members.isEmpty())
        selection_.insert(entity);
    else
        selection_.insert(members.begin(), members.end());
    return true;
}

// The mirror of appending: with group selection on, removing one member takes the whole group out.
// Members that are not selected do no harm, as erasing them has no effect.
bool TravikBuildEditor::RemoveFromSelectionInternal(const EntityPtr& entity)
{
    if (!entity || !selection_.count(entity))
        return false;
    const EntityList members = selectGroupsEnabled_ ? GroupMembers(entity) : EntityList();
    if (members.isEmpty())
        selection_.erase(entity);
    else
        for (const EntityPtr& m : members)
            selection_.erase(m);
    return true;
}

void TravikBuildEditor::SetSelection(const EntityPtr& entity)
{
    if (!entity)
        ClearSelection();
    else
        SetSelection(EntityList{entity});
}

// The common path of the set, append and remove calls. SingleEntity stops when nothing was added
// or removed; OnChange signals if the selection differs from before; AlwaysSignal signals in any
// case. Selecting the same block again through SetSelection clears and re-adds it, but the lists
// match, so no signal goes out.
void TravikBuildEditor::ChangeSelection(const EntityList& entities, bool clearFirst, bool add, SignalMode mode)
{
    // Taken before clearing, since both the signal decision and the group comparison need the
    // earlier state.
    const EntityList old = Selection();
    if (clearFirst)
        selection_.clear();
    bool changed = false;
    // The compound "or" does not short-circuit, so later entities are still handled after the
    // first one that changed something.
    for (const EntityPtr& e : entities)
        changed |= add ? AppendSelectionInternal(e) : RemoveFromSelectionInternal(e);
    const EntityList now = Selection();
    if (mode == SingleEntity && !changed)
        return;
    if (mode == AlwaysSignal || now != old)
        emit SelectionChanged(now);
    CheckGroups(old, now);
}

void TravikBuildEditor::SetSelection(const EntityList& entities)
{
    ChangeSelection(entities, true, true, OnChange);
}

void TravikBuildEditor::AppendSelection(const EntityPtr& entity)
{
    ChangeSelection(EntityList{entity}, false, true, SingleEntity);
}

void TravikBuildEditor::AppendSelection(const EntityList& entities)
{
    ChangeSelection(entities, false, true, OnChange);
}

void TravikBuildEditor::RemoveFromSelection(const EntityPtr& entity)
{
    ChangeSelection(EntityList{entity}, false, false, SingleEntity);
}

void TravikBuildEditor::RemoveFromSelection(const EntityList& entities)
{
    ChangeSelection(entities, false, false, AlwaysSignal);
}

// Does not go through ChangeSelection: an already empty selection stays silent, and otherwise both
// signals go out with empty contents, whether or not the blocks had a group.
void TravikBuildEditor::ClearSelection()
{
    if (selection_.empty())
        return;
    selection_.clear();
    emit SelectionChanged(EntityList());
    emit ActiveGroupChanged(QString(), EntityList());
}

// Adds the old selection again under the new setting. Switching on widens it to whole groups;
// switching off keeps the members that are selected. As the set is emptied first, a selection that
// is not empty is signalled even if its contents stay the same.
void TravikBuildEditor::SetSelectGroupsEnabled(bool select)
{
    selectGroupsEnabled_ = select;
    const EntityList list = Selection();
    selection_.clear();
    AppendSelection(list);
}

void TravikBuildEditor::CheckForGroupChange(const EntityList& oldSelection)
{
    CheckGroups(oldSelection, Selection());
}

// Announces the active group when the two selections span different groups. The name comes from a
// single selected entity; with several selected it is empty, even if they share a group.
void TravikBuildEditor::CheckGroups(const EntityList& oldSelection, const EntityList& newSelection)
{
    const EntityPtr active = ActiveEntity();
    if (GroupSetsDiffer(oldSelection, newSelection))
    {
        const QString name = active ? active->Group() : QString();
        ScenePtr scene = scene_.lock();
        emit ActiveGroupChanged(name, scene ? scene->EntitiesOfGroup(name) : EntityList());
    }
    auto placeable = active ? active->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    // Refreshed on each call, whether or not the groups differ; NaN stands for having no single
    // entity with a placeable.
    activeEntityTransform_ = placeable ? placeable->LocalToWorld() : float3x4::nan;
}

// Gets every attribute change of the scene, so it leaves early for other components and
// attributes. What passes is a new group on the single selected entity, which a comparison of
// selections would miss because the selection itself stays the same.
void TravikBuildEditor::CheckForGroupChange(IComponent* comp, IAttribute* attr)
{
    if (!comp || !attr || comp->TypeId() != EC_Name::TypeIdStatic())
        return;
    if (attr->Id().compare("group", Qt::CaseInsensitive) != 0)
        return;
    const EntityPtr active = ActiveEntity();
    if (!active || comp->ParentEntity() != active.get())
        return;
    const QString name = attr->ToString();
    ScenePtr scene = scene_.lock();
    emit ActiveGroupChanged(name, scene ? scene->EntitiesOfGroup(name) : EntityList());
}

void TravikBuildEditor::FollowSelectionWithGizmo(IComponent* comp, IAttribute* attr)
{
    // A selected block moved by anything but the gizmo's own drag (an undo,
    // a redo, another user, the reset key): the gizmo goes with it.
    if (!comp || !attr || !transformEditor_ || transformEditor_->IsDragging() || !transformEditor_->IsGizmoVisible())
        return;
    // The type test has to stand first: the cast on its right is valid only for a placeable, and
    // is not reached for other components.
    if (comp->TypeId() != EC_Placeable::TypeIdStatic() || attr != &static_cast<EC_Placeable*>(comp)->transform)
        return;
    bool selected = false;
    // It is the gizmo's own list that counts here, not selection_, since the pivot belongs to the
    // entities that the gizmo handles.
    for (const EntityPtr& e : transformEditor_->Selection())
        selected = selected || e.get() == comp->ParentEntity();
    if (!selected)
        return;
    // The engine refreshes the nodes below a moved one when it next draws:
    // the moved subtree is brought up to date so that the boxes are current.
    if (Ogre::SceneNode* node = static_cast<EC_Placeable*>(comp)->GetSceneNode())
        node->_update(true, false);
    transformEditor_->FocusGizmoPivotToAabbCenter();
}

// Erases the entity directly instead of using RemoveFromSelection, which with group selection on
// would drop its whole group although one member was removed.
void TravikBuildEditor::OnEntityRemoved(Entity* entity)
{
    for (auto it = selection_.begin(); it != selection_.end(); ++it)
        if (it->get() == entity)
        {
            // This copy holds a strong reference, so the entity stays valid for the group
            // comparison after it has left the set.
            const EntityList old = Selection();
            selection_.erase(it);
            const EntityList now = Selection();
            emit SelectionChanged(now);
            CheckGroups(old, now);
            // The iterator is invalid after the erase, so the loop must end here; an entity is in
            // the selection at most once.
            return;
        }
}

// Environment entity

EntityPtr TravikBuildEditor::EnvironmentEntity()
{
    // Finds the environment entity or makes one. Preferred is the first match that is neither
    // temporary nor local; if there are only temporary or local ones, the first is cloned, and if
    // there is none, a new entity is created and named. Null comes back without a scene or when
    // creation fails.
    ScenePtr scene = scene_.lock();
    if (!scene)
    {
        LogError("TravikBuildEditor::EnvironmentEntity: scene not set, returning null entity.");
        return EntityPtr();
    }
    const EntityList found = scene->FindEntitiesByName(cEnvironmentName, Qt::CaseSensitive);
    if (found.isEmpty())
    {
        EntityPtr entity = scene->CreateEntity(0, QStringList(), AttributeChange::Default, true, true, false);
        if (entity)
            entity->SetName(cEnvironmentName);
        return entity;
    }
    EntityPtr keeper;
    for (const EntityPtr& e : found)
        if (!e->IsTemporary() && !e->IsLocal())
        {
            keeper = e;
            break;
        }
    if (!keeper)
        keeper = found.first()->Clone(false, false, cEnvironmentName, AttributeChange::Default);
    // Extra entities of the name are left in place: opening build mode
    // removes nothing from the world.
    for (const EntityPtr& e : found)
        if (e != keeper && keeper && e->Id() != keeper->Id())
            LogWarning("TravikBuildEditor::EnvironmentEntity: using " + keeper->ToString() + ", not the extra " +
                       e->ToString());
    return keeper;
}

// Block operations

void TravikBuildEditor::Push(QUndoCommand* command)
{
    // Takes over the command in both cases: the manager keeps it, or it is deleted here so that it
    // does not leak. Callers must not use it afterwards when there is no manager.
    if (undoManager_)
        undoManager_->Push(command);
    else
        delete command;
}

// A command with a parent belongs to that parent and is not pushed on its own. When a block is
// built the parent was pushed before the child existed, so the child's redo has to be run here
// once to take effect.
void TravikBuildEditor::Execute(QUndoCommand* command, QUndoCommand* parent)
{
    if (parent)
        command->redo();
    else
        Push(command);
}

std::pair<ComponentPtr, QUndoCommand*> TravikBuildEditor::CreateComponent(const EntityPtr& entity, uint typeId,
                                                                          QUndoCommand* parent, const QString& name,
                                                                          bool replicated, bool temporary)
{
    // Two nulls tell the caller that nothing was made, and callers go on to the next component. An
    // entity outside a scene is refused as well.
    if (!entity || !entity->ParentScene() || !undoManager_)
        return {ComponentPtr(), nullptr};
    auto* command = new AddComponentCommand(entity->ParentScene(), undoManager_->Tracker(),
                                            QList<entity_id_t>{entity->Id()}, typeId, name, replicated, temporary,
                                            parent);
    Execute(command, parent);
    // The command works with the entity's id and not with a component pointer, so the result is
    // looked up by type afterwards. It can be null, and callers test it.
    return {entity->Component(typeId), command};
}

void TravikBuildEditor::CopyAttributeValue(IAttribute* source, IAttribute* destination, QUndoCommand* parent)
{
    // With a parent no undo manager is needed, since nothing is pushed; without one the command
    // would have nowhere to go.
    if (!source || !destination || (!parent && !undoManager_))
        return;
    // The copy comes first because the command is given just the destination, not the source: the
    // new value must already be there when it is constructed.
    destination->CopyValue(source, AttributeChange::Default);
    Execute(new EditIAttributeCommand(destination, parent), parent);
}

void TravikBuildEditor::CopyAttributeValues(const ComponentPtr& source, const ComponentPtr& destination,
                                            QUndoCommand* parent)
{
    if (!source || !destination)
        return;
    // Attributes are paired by position below, which makes sense only between components of the
    // same type.
    if (source->TypeId() != destination->TypeId())
    {
        LogError("TravikBuildEditor::CopyAttributeValues: Source and destination type ID mismatch.");
        return;
    }
    const auto& from = source->Attributes();
    const auto& to = destination->Attributes();
    // The shorter list sets the limit: with 5 attributes on one side and 3 on the other, the first
    // 3 are copied.
    const size_t n = std::min(from.size(), to.size());
    for (size_t i = 0; i < n; ++i)
        if (from[i] && to[i])
            CopyAttributeValue(from[i], to[i], parent);
}

// Builds a block from prototype components as one entry for the undo manager. The entity command
// is pushed, the component commands hang below it, and the attribute edits hang below their
// component. Without a scene or manager, or if no entity appears, the result is null.
EntityPtr TravikBuildEditor::CreateBlock(const std::vector<ComponentPtr>& components)
{
    ScenePtr scene = scene_.lock();
    if (!scene || !undoManager_)
        return EntityPtr();
    auto* entityCommand = new AddEntityCommand(scene.get(), undoManager_->Tracker(), QString(), true, false);
    undoManager_->Push(entityCommand);
    // Pushing has run the command, so its entity id can be used to find the new block.
    EntityPtr block = scene->EntityById(entityCommand->EntityId());
    if (!block)
    {
        LogError("TravikBuildEditor::CreateBlock: UndoManager failed to create a block entity.");
        return EntityPtr();
    }
    for (const ComponentPtr& prototype : components)
    {
        if (!prototype)
            continue;
        auto made = CreateComponent(block, prototype->TypeId(), entityCommand, QString(), true, false);
        // A component that could not be made is left out, and the block is still built from the
        // others.
        if (!made.first)
            continue;
        // The component command already put the component on the block:
        // each component is added once.
        const auto& from = prototype->Attributes();
        const auto& to = made.first->Attributes();
        for (size_t i = 0; i < std::min(from.size(), to.size()); ++i)
            if (from[i] && to[i])
                CopyAttributeValue(from[i], to[i], made.second);
    }
    return block;
}

// Copies a block with its placeable, mesh and, if present, its name; the rigid body and the
// remaining components follow the two flags. As in CreateBlock, a single pushed entity command
// carries the rest as children.
EntityPtr TravikBuildEditor::CloneBlock(const EntityPtr& source, bool clonePhysics, bool cloneFunctionality)
{
    ScenePtr scene = scene_.lock();
    if (!source || !scene || !undoManager_)
        return EntityPtr();
    // Refused before anything is pushed: no empty entity is left behind.
    if (!source->Component(EC_Placeable::TypeIdStatic()) || !source->Component(EC_Mesh::TypeIdStatic()))
    {
        LogError("TravikBuildEditor::CloneBlock: source entity is missing some of the required components.");
        return EntityPtr();
    }
    auto* entityCommand = new AddEntityCommand(scene.get(), undoManager_->Tracker(), QString(), true, false);
    undoManager_->Push(entityCommand);
    EntityPtr clone = scene->EntityById(entityCommand->EntityId());
    if (!clone)
    {
        LogError("TravikBuildEditor::CloneBlock: UndoManager failed to create a block entity.");
        return EntityPtr();
    }
    // Returns the component's command, so that further edits of that component can be hung below
    // it. The argument must not be null, because its type is read at once.
    auto copy = [&](const ComponentPtr& from) {
        auto made = CreateComponent(clone, from->TypeId(), entityCommand, QString(), true, false);
        CopyAttributeValues(from, made.first, made.second);
        return made.second;
    };
    QUndoCommand* placeableCommand = copy(source->Component(EC_Placeable::TypeIdStatic()));
    // The clone stands where the placer shows its block.
    auto placerPlaceable = blockPlacer_ ? blockPlacer_->placerPlaceable.lock() : boost::shared_ptr<EC_Placeable>();
    auto clonePlaceable = clone->Component<EC_Placeable>();
    // Without placeableCommand as parent, the edit below would be pushed as an undo entry of its
    // own, apart from the clone.
    if (placerPlaceable && clonePlaceable && placeableCommand)
    {
        // The world transform is applied first and the placeable's transform attribute is then
        // read back for the command. Position, orientation and scale all come from the placer,
        // replacing those copied from the source.
        clonePlaceable->SetWorldTransform(float3x4::FromTRS(
            placerPlaceable->WorldPosition(), placerPlaceable->WorldOrientation(), placerPlaceable->WorldScale()));
        Execute(new EditAttributeCommand<Transform>(&clonePlaceable->transform, clonePlaceable->transform.Get(),
                                                    placeableCommand),
                placeableCommand);
    }
    copy(source->Component(EC_Mesh::TypeIdStatic()));
    if (ComponentPtr name = source->Component(EC_Name::TypeIdStatic()))
        copy(name);
    if (clonePhysics)
        if (ComponentPtr body = source->Component(EC_RigidBody::TypeIdStatic()))
            copy(body);
    if (cloneFunctionality)
    {
        // These types have been dealt with above. The rigid body is listed even if clonePhysics is
        // false, so that asking for functionality does not bring the physics along.
        const std::set<u32> structural = {EC_Name::TypeIdStatic(), EC_Placeable::TypeIdStatic(),
                                          EC_Mesh::TypeIdStatic(), EC_RigidBody::TypeIdStatic()};
        // Each type once: a second component of a type would land on the
        // first one made (components are found by type).
        std::set<u32> done;
        for (const ComponentPtr& c : source->Components())
        {
            if (!c || structural.count(c->TypeId()) || done.count(c->TypeId()))
                continue;
            done.insert(c->TypeId());
            copy(c);
        }
    }
    // The placer is told last, once the clone has its components and its final place.
    if (blockPlacer_)
        blockPlacer_->SetActiveBlock(clone);
    return clone;
}

// Acts on the placer's active block, whatever is selected, and asks no question. The removal goes
// through the undo manager.
void TravikBuildEditor::DeleteBlock()
{
    ScenePtr scene = scene_.lock();
    EntityPtr block = blockPlacer_ ? blockPlacer_->activeBlock.lock() : EntityPtr();
    if (!scene || !block || !undoManager_)
        return;
    undoManager_->Push(new RemoveCommand(scene.get(), undoManager_->Tracker(), QList<EntityWeakPtr>{block}));
}

// Removes the selected entities with one command, after a question if wanted. With no scene, no
// manager or an empty selection it returns before asking.
void TravikBuildEditor::DeleteSelection(bool showConfirmationDialog)
{
    ScenePtr scene = scene_.lock();
    if (!scene || !undoManager_ || selection_.empty())
        return;
    if (showConfirmationDialog)
    {
        const int n = int(selection_.size());
        const QString text = tr("Are you sure you want to delete %1 %2?").arg(n).arg(n == 1 ? tr("entity") : tr("entities"));
        if (!AskYes(asker_, notifications_, text))
            return;
        // The question ran an event loop: the scene or manager may be gone.
        scene = scene_.lock();
        if (!scene || !undoManager_ || selection_.empty())
            return;
    }
    // Collected after the question, so the list matches what is selected now, and before
    // ClearSelection empties the set.
    QList<EntityWeakPtr> entities;
    for (const EntityPtr& e : selection_)
        entities << EntityWeakPtr(e);
    // Cleared before the removal, so OnEntityRemoved finds nothing to erase: deleting three blocks
    // sends one change of selection instead of one for each block.
    ClearSelection();
    undoManager_->Push(new RemoveCommand(scene.get(), undoManager_->Tracker(), entities));
}

// The result says that a manager was there to ask, not that a step was actually undone; Redo works
// the same way.
bool TravikBuildEditor::Undo()
{
    if (!undoManager_)
        return false;
    undoManager_->Undo();
    return true;
}

bool TravikBuildEditor::Redo()
{
    if (!undoManager_)
        return false;
    undoManager_->Redo();
    return true;
}
