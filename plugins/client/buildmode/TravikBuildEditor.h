// Build mode's controller: the "Build Mode" taskbar entry and the
// permission gate, the per-scene undo manager and transform gizmo editor,
// the selection with its groups, the undoable block operations and the
// scene's environment entity.
//
// The gate is the client's: build mode opens only for Elevated, Admin and
// SuperAdmin users. What a client may change in the world is the world
// server's decision (see README.md, "Build mode").
#pragma once

#include "MathTypes.h"
#include "OrvaniteAssetLibrary.h"
#include "TravikBlockPlacer.h"
#include "TravikScenePackagerPage.h"
#include "SceneFwd.h"

#include <QKeySequence>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <boost/weak_ptr.hpp>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class Entity;
class Framework;
class IAttribute;
class IComponent;
class KeyEvent;
class MouseEvent;
class OrvaniteBackend;
class OrvaniteStorage;
class TravikStorageWidget;
class OrvaniteUser;
class QAction;
class QUndoCommand;
class TransformEditor;
class TravikBuildContextWidget;
class TravikBuildWidget;
class TravikNotifications;
class TravikTaskbar;
class UndoManager;
namespace OgreRenderer
{
class OgreWorld;
}
template <typename T> class Attribute;

/// The shape type of the host rigid body that a shape word names (the block
/// library's "rigidbodyshape"): 0 box or cube, 1 sphere, 2 cylinder, 3
/// capsule, 5 height field ("heightfield", and "heighfield" as older
/// libraries spell it), 6 convex hull, 7 cone; 4 (triangle mesh) for an
/// empty or unknown word. The first word found, in this order, decides.
int StringToRigidBodyShapeType(const QString& str);
/// distance units ahead of the camera entity's placeable (its -Z); the zero
/// vector without placeable.
float3 ComputePositionInFrontOfCamera(Entity* camera, float distance);
/// The world position of the entity's placeable, or with topmost of the
/// placeable at the top of its parent chain; the zero vector without one.
float3 CameraPosition(Entity* entity, bool topmost);

class TravikBuildEditor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TravikBuildContextWidget* contextWidget READ ContextWidget)
    Q_PROPERTY(EntityPtr environmentEntity READ EnvironmentEntity)

public:
    /// Asks the user a yes-or-cancel question (text, pixmap resource); the
    /// notifications' splash dialog unless a test sets its own.
    typedef std::function<QMessageBox::StandardButton(const QString& text, const QString& pixmap)> Asker;

    /// Any service may be null (tests, a headless run): what needs it then
    /// does nothing.
    TravikBuildEditor(Framework* framework, OrvaniteBackend* backend, OrvaniteUser* user, OrvaniteStorage* storage,
                      TravikNotifications* notifications);
    ~TravikBuildEditor() override;

    /// The taskbar of a new world connection, or null when it goes.
    void UpdateTaskbarEntry(TravikTaskbar* taskbar);
    QAction* ToggleAction() const { return toggleAction_; }
    /// The taskbar of the world connection (the build panel sizes itself
    /// against it); null without one.
    TravikTaskbar* Taskbar() const;
    /// The build panel while build mode is open; null otherwise (and on a
    /// headless host, which shows no panels).
    TravikBuildWidget* BuildWidget() const;

    /// The scene build mode works on: a new undo manager and gizmo editor
    /// (the previous history is gone); the environment entity is made when
    /// missing. Null: no undo manager, block operations do nothing.
    void SetScene(const ScenePtr& scene);
    ScenePtr CurrentScene() const { return scene_.lock(); }
    UndoManager* Undos() const { return undoManager_; }
    std::shared_ptr<TransformEditor> GizmoEditor() const { return transformEditor_; }
    TravikBuildContextWidget* ContextWidget() const;
    bool IsOpen() const { return open_; }

    void SetAsker(const Asker& asker) { asker_ = asker; }
    const Asker& QuestionAsker() const { return asker_; }
    TravikNotifications* Notifications() const;
    /// The library the block placer takes its shapes and materials from.
    void SetAssetLibrary(OrvaniteAssetLibrary* library) { assetLibrary_ = library; }
    OrvaniteAssetLibrary* AssetLibrary() const { return assetLibrary_.data(); }
    /// The world's cloud storage (may be null).
    OrvaniteStorage* Storage() const;
    /// The block placer while build mode is open (made by ShowBuildWidget,
    /// deleted later when build mode closes); null otherwise.
    TravikBlockPlacer* BlockPlacer() const { return blockPlacer_.data(); }
    /// Makes the scene optimizer of the build panel's last page (the plug-in
    /// sets it); without it the page stays empty.
    void SetScenePackagerFactory(const TravikScenePackagerPage::Factory& factory) { scenePackagerFactory_ = factory; }
    const TravikScenePackagerPage::Factory& ScenePackagerFactory() const { return scenePackagerFactory_; }

    // Selection
    void SetSelection(const EntityPtr& entity);
    void SetSelection(const EntityList& entities);
    void AppendSelection(const EntityPtr& entity);
    void AppendSelection(const EntityList& entities);
    void RemoveFromSelection(const EntityPtr& entity);
    void RemoveFromSelection(const EntityList& entities);
    void ClearSelection();
    EntityList Selection() const;
    int SelectionCount() const { return int(selection_.size()); }
    /// The selected entity when exactly one is selected, else null.
    EntityPtr ActiveEntity() const;
    /// World transform of the active entity when it last became active; all
    /// NaN without one (or without placeable).
    float3x4 ActiveEntityTransform() const { return activeEntityTransform_; }

    // Block operations and attributes
    /// The scene's replicated "TravikEnvironment" entity, made when missing;
    /// null without scene.
    EntityPtr EnvironmentEntity();
    /// Adds a component of the type to the entity as a child of parent
    /// (executed at once), or pushed without parent. The component and the
    /// command.
    std::pair<ComponentPtr, QUndoCommand*> CreateComponent(const EntityPtr& entity, uint typeId, QUndoCommand* parent,
                                                           const QString& name, bool replicated, bool temporary);
    void CopyAttributeValue(IAttribute* source, IAttribute* destination, QUndoCommand* parent);
    void CopyAttributeValues(const ComponentPtr& source, const ComponentPtr& destination, QUndoCommand* parent);
    template <typename T> void SetAttribute(Attribute<T>& attribute, const T& value, QUndoCommand* parent);

public slots:
    /// A new replicated entity with a copy of each prototype component, one
    /// undo step. Null without scene or undo manager.
    EntityPtr CreateBlock(const std::vector<ComponentPtr>& components);
    /// A copy of a block (placeable, mesh, name; the rigid body and the other
    /// components when asked), one undo step. Null for a source without
    /// placeable or mesh (nothing is pushed then).
    EntityPtr CloneBlock(const EntityPtr& source, bool clonePhysics, bool cloneFunctionality);
    void DeleteBlock();
    void DeleteSelection(bool showConfirmationDialog);
    void DeleteSelection() { DeleteSelection(true); }
    bool Undo();
    bool Redo();
    /// Opens build mode (Elevated users and above only) or closes it.
    void ShowBuildWidget(bool show);
    /// The world has ended: build mode closes at once without a question
    /// (a running scene optimization goes with its panel), and nothing of
    /// the world (selection, undo steps, gizmo) is kept.
    void OnWorldEnded();
    void SetSelectGroupsEnabled(bool select);
    bool IsSelectGroupsEnabled() const { return selectGroupsEnabled_; }
    /// The own permission level changed (each message 401): a level below
    /// Elevated hides the entry and closes build mode.
    void OnPermissionLevelChanged(int permissionLevel);
    /// Tucks the build panel away (the mouse far right of it) or brings it
    /// back (near it, or force); never while pinned, hidden or moving.
    void UpdateBuildWidgetAnimationsState(int mouseX, bool force);

signals:
    void SelectionChanged(const EntityList& entities);
    void ActiveGroupChanged(const QString& groupName, const EntityList& entities);
    void BuildWidgetsCreated(QObject* buildWidget, TravikBuildContextWidget* contextWidget);

private slots:
    void OnAuthenticated(int permissionLevel);
    void OnAuthReset();
    void OnActiveCameraChanged(Entity* entity);
    void CheckForGroupChange(IComponent* comp, IAttribute* attr);
    void CheckForGroupChange(const EntityList& oldSelection);
    void OnEntityRemoved(Entity* entity);
    void FollowSelectionWithGizmo(IComponent* comp, IAttribute* attr);
    void OnBuildWidgetVisibilityChanged(bool visible);
    void OnContextWidgetVisibilityChanged(bool visible);
    void OnBuildWidgetAnimationsProgress();
    void OnBuildContextWidgetAnimationsProgress();
    void OnBuildWidgetAnimationsCompleted() {}
    /// The storage panel moves beside the build panels: its animations move
    /// the context panel and the axis gizmo as the build panel's do.
    void OnStorageWidgetCreated(TravikStorageWidget* storageWidget);
    void OnWindowResize(int width, int height);
    // Mouse and keys of the two input contexts.
    void HandleMouseEvent(MouseEvent* e);
    void HandleMouseMove(MouseEvent* e);
    void HandleKeyEvent(KeyEvent* e);

private:
    /// OnChange: SelectionChanged when the selection differs, group
    /// bookkeeping always; SingleEntity: nothing at all when the one entity
    /// changed nothing; AlwaysSignal: SelectionChanged in every case.
    enum SignalMode { OnChange, SingleEntity, AlwaysSignal };
    /// The selection operations: each entity appended or removed, then the
    /// signals of the mode.
    void ChangeSelection(const EntityList& entities, bool clearFirst, bool add, SignalMode mode);
    /// CheckForGroupChange with the new selection at hand.
    void CheckGroups(const EntityList& oldSelection, const EntityList& newSelection);
    bool AppendSelectionInternal(const EntityPtr& entity);
    bool RemoveFromSelectionInternal(const EntityPtr& entity);
    EntityList GroupMembers(const EntityPtr& entity) const;
    void Push(QUndoCommand* command);
    /// Runs a child command at once, or pushes one without parent.
    void Execute(QUndoCommand* command, QUndoCommand* parent);
    void CloseBuildMode();
    /// The rendering world of the active camera's scene (else of the main
    /// camera's); empty without one.
    boost::weak_ptr<OgreRenderer::OgreWorld> CameraWorld() const;
    bool Permitted() const;
    /// Selects, toggles (Ctrl) or clears the nearest pickable entity under
    /// the mouse; false when the gizmo has the click or nothing was hit.
    bool Pick(MouseEvent* e);
    void WheelBlocks(MouseEvent* e);
    /// The block keys of the blocks page; true when the event was used.
    bool HandleBlockKeys(KeyEvent* e, const QKeySequence& sequence, bool firstPress);
    QKeySequence Binding(const QString& name, const QKeySequence& fallback) const;

    Framework* framework_;
    QPointer<OrvaniteBackend> backend_;
    QPointer<OrvaniteUser> user_;
    QPointer<OrvaniteStorage> storage_;
    QPointer<TravikNotifications> notifications_;
    QPointer<TravikBuildContextWidget> contextWidget_;
    QPointer<TravikBuildWidget> buildWidget_;
    QPointer<TravikTaskbar> taskbar_;
    QPointer<OrvaniteAssetLibrary> assetLibrary_;
    QPointer<TravikBlockPlacer> blockPlacer_;
    QAction* toggleAction_;
    InputContextPtr inputContext_;
    InputContextPtr overQtInputContext_;
    EntityWeakPtr activeCamera_;
    SceneWeakPtr scene_;
    std::shared_ptr<TransformEditor> transformEditor_;
    UndoManager* undoManager_;
    float3x4 activeEntityTransform_;
    std::set<EntityPtr> selection_;
    bool selectGroupsEnabled_;
    bool open_;
    Asker asker_;
    TravikScenePackagerPage::Factory scenePackagerFactory_;
};

/// A yes-or-cancel question of build mode (the question-mark picture): the
/// asker when set, else the notifications' splash dialog; false without
/// either.
bool AskYes(const TravikBuildEditor::Asker& asker, TravikNotifications* notifications, const QString& text,
            const QString& pixmap = ":/images/icon-questionmark.png");

#include "UndoCommands.h"

template <typename T> void TravikBuildEditor::SetAttribute(Attribute<T>& attribute, const T& value, QUndoCommand* parent)
{
    if (!undoManager_ && !parent)
        return;
    Execute(new EditAttributeCommand<T>(&attribute, value, parent), parent);
}
