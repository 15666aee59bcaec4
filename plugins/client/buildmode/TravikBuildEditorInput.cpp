// Build mode's mouse and keys, and the tucking away of the build panel.
//
// Keys act on presses only: the host's KeyEventReceived also carries
// auto-repeats and releases. The toggles and the one-shot actions (build
// mode, the placer and placement modes, the shortcuts, reset and delete)
// act on the first press; the distance keys and undo and redo also repeat.
#include "TravikBuildEditor.h"

#include "TravikBlockPlacer.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildWidget.h"
#include "TravikStorageWidget.h"

#include "EC_Placeable.h"
#include "EC_TransformGizmo.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "OgreWorld.h"
#include "OrvaniteAssetLibrary.h"
#include "UndoManager.h"

#include <QAction>
#include <QtGlobal>

using namespace TravikAnimations;

namespace
{
const char* cToggle = "Travik.ToggleBuildMode";
/// How far the ray of a click reaches.
const float cPickDistance = 500.f;
/// Part of the panel left in view when it is tucked away, and how far right
/// of its visible edge the mouse must be to tuck it.
const qreal cTuckedVisible = 150.0;
const qreal cTuckMargin = 70.0;
const qreal cTuckedOpacity = 0.5;
// Floor for each scale axis when the wheel shrinks a block, so repeated notches cannot bring an
// axis to zero or turn it negative.
const float cMinScale = 0.01f;

// Tells whether an entity carries the transform gizmo's component; a null entity counts as no
// gizmo. Pick uses it to leave such clicks alone.
bool HasGizmo(Entity* e)
{
    return e && e->Component<EC_TransformGizmo>();
}
}  // namespace

// Looks the key up under its name on every call, so nothing is cached here. Without a framework or
// input API the fallback is the binding, and the comparisons in the key handlers still work.
QKeySequence TravikBuildEditor::Binding(const QString& name, const QKeySequence& fallback) const
{
    InputAPI* input = framework_ ? framework_->Input() : nullptr;
    return input ? input->KeyBinding(name, fallback) : fallback;
}

// Mouse

void TravikBuildEditor::HandleMouseEvent(MouseEvent* e)
{
    TravikBuildWidget* panel = buildWidget_.data();
    if (!e || CameraWorld().expired() || !panel || !panel->scene())
        return;
    TravikBlockPlacer* placer = blockPlacer_.data();
    if (e->itemUnderMouse)
    {
        // Over an interface item: the placer's own update hides a showing
        // block; one not showing forgets its active and ghost blocks.
        if (placer && !placer->IsVisible())
            placer->Hide();
        return;
    }
    if (e->eventType == MouseEvent::MouseScroll)
    {
        // The wheel acts on the blocks page alone. There it counts as handled even when
        // WheelBlocks finds nothing to change; on the other pages the event is left unhandled.
        if (panel->Mode() != TravikBuildWidget::BlocksMode)
            return;
        WheelBlocks(e);
        e->handled = true;
        return;
    }
    if ((e->eventType != MouseEvent::MousePressed && e->eventType != MouseEvent::MouseDoubleClicked) ||
        e->button != MouseEvent::LeftButton)
        return;
    const bool doubleClick = e->eventType == MouseEvent::MouseDoubleClicked;
    if (panel->Mode() != TravikBuildWidget::BlocksMode || !placer)
    {
        if (Pick(e))
            e->handled = true;
        return;
    }
    switch (placer->placerMode)
    {
    case TravikBlockPlacer::CreateBlock:
        // A double click arrives after its press: the press made the block.
        if (!doubleClick)
            CreateBlock(panel->ComponentsForNewBlock());
        e->handled = true;
        break;
    case TravikBlockPlacer::CloneBlock:
        if (!doubleClick)
            CloneBlock(placer->activeBlock.lock(), panel->ApplyPhysics(), panel->ApplyFunctionality());
        e->handled = true;
        break;
    case TravikBlockPlacer::EditBlock:
        if (Pick(e))
            e->handled = true;
        break;
    case TravikBlockPlacer::RemoveBlock:
        DeleteBlock();
        e->handled = true;
        break;
    case TravikBlockPlacer::NumPlacerModes:
        break;
    // A mode without an action of its own still uses up the click.
    default:
        e->handled = true;
        break;
    }
}

// Casts a ray through the mouse position and goes over the hits twice: first to see whether the
// gizmo is among them, then to find the nearest entity that can be selected. Returning false
// leaves the event unhandled in HandleMouseEvent.
bool TravikBuildEditor::Pick(MouseEvent* e)
{
    auto world = CameraWorld().lock();
    if (!world)
        return false;
    const QList<OgreRenderer::RaycastResult*> hits = world->RaycastAll(e->x, e->y, cPickDistance);
    // A gizmo hit at any depth gives up the click, even with a block in front of it. Without this
    // pass, grabbing a handle would also change the selection under it.
    for (const auto* hit : hits)
        if (HasGizmo(hit->entity))
            return false;
    const OgreRenderer::RaycastResult* nearest = nullptr;
    // Compares distances itself instead of relying on the order of the hits. Avatars are passed
    // over, so a click goes through them: with an avatar at 3, a block at 8 and a wall at 12, the
    // block is taken.
    for (const auto* hit : hits)
        if (hit->entity && !IsEntityAnAvatar(hit->entity) && (!nearest || hit->distance < nearest->distance))
            nearest = hit;
    if (!nearest)
        return false;
    EntityPtr entity = nearest->entity->shared_from_this();
    const bool selected = selection_.count(entity) > 0;
    // Ctrl adds or removes just this entity and keeps the rest. A plain click on a selected entity
    // passes a null pointer to clear the selection; on an unselected one it replaces the
    // selection.
    if (e->modifiers & Qt::ControlModifier)
    {
        if (selected)
            RemoveFromSelection(entity);
        else
            AppendSelection(entity);
    }
    else if (selected)
        SetSelection(EntityPtr());
    else
        SetSelection(entity);
    return true;
}

// Turns or scales the selected entities in EditBlock mode, and the placer's own entity in the
// other modes. With Q held the wheel rotates, with Z it changes the placer's distance, otherwise
// it scales; Q wins when both are down. Targets without a placeable are skipped.
void TravikBuildEditor::WheelBlocks(MouseEvent* e)
{
    TravikBlockPlacer* placer = blockPlacer_.data();
    if (!placer)
        return;
    EntityList targets;
    if (placer->placerMode == TravikBlockPlacer::EditBlock)
        targets = Selection();
    else if (placer->placerEntity)
        targets.push_back(placer->placerEntity);
    const float delta = float(e->relativeZ);
    // The keys held: the event's list, else what this context has seen go
    // down and not yet up.
    auto held = [&](int key) { return e->heldKeys.contains(key) || (inputContext_ && inputContext_->IsKeyDown(key)); };
    const Qt::KeyboardModifiers mods = e->modifiers;
    for (const EntityPtr& target : targets)
    {
        auto placeable = target ? target->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        if (!placeable)
            continue;
        Transform t = placeable->transform.Get();
        if (held(Qt::Key_Q))
        {
            // A wheel delta of 120 turns by 12. Shift, Ctrl and Alt choose x, y and z and can be
            // combined; with none of them held the rotation stays as it is.
            const float d = delta / 10.f;
            if (mods & Qt::ShiftModifier)
                t.rot.x += d;
            if (mods & Qt::ControlModifier)
                t.rot.y += d;
            if (mods & Qt::AltModifier)
                t.rot.z += d;
        }
        else if (held(Qt::Key_Z))
        {
            // One step per notch, whatever the wheel's resolution.
            placer->SetMaxBlockDistance(placer->maxBlockDistance + qBound(-1.f, delta, 1.f));
            // The distance belongs to the placer, not to the target, so there is no transform to
            // write back.
            continue;
        }
        else
        {
            // A wheel delta of 120 adds 0.12. Without a modifier all three axes grow together;
            // Shift, Ctrl and Alt restrict the change to x, y and z, so Shift with Ctrl scales x
            // and y.
            const float d = delta / 1000.f;
            const Qt::KeyboardModifiers axes = mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
            if (!axes)
                t.scale += float3(d, d, d);
            if (mods & Qt::ShiftModifier)
                t.scale.x += d;
            if (mods & Qt::ControlModifier)
                t.scale.y += d;
            if (mods & Qt::AltModifier)
                t.scale.z += d;
            // Applied to all axes after the change: a scale of 0.05 with a delta of -120 would
            // become -0.07 and ends at 0.01.
            t.scale = float3(qMax(t.scale.x, cMinScale), qMax(t.scale.y, cMinScale), qMax(t.scale.z, cMinScale));
        }
        placeable->transform.Set(t, AttributeChange::Default);
    }
}

void TravikBuildEditor::HandleMouseMove(MouseEvent* e)
{
    // A move with a button down is taken as a drag and must not tuck the panel away or bring it
    // back.
    if (!e || e->IsButtonDown(MouseEvent::LeftButton) || e->IsButtonDown(MouseEvent::RightButton) ||
        e->IsButtonDown(MouseEvent::MiddleButton))
        return;
    UpdateBuildWidgetAnimationsState(e->x, false);
}

// Keys

void TravikBuildEditor::HandleKeyEvent(KeyEvent* e)
{
    if (!e || e->eventType != KeyEvent::KeyPressed)
        return;
    const bool firstPress = e->keyPressCount <= 1;
    const QKeySequence sequence = e->sequence;
    // Tested before the panel is looked up, because the key must also open build mode when there
    // is no panel yet. While the entry is missing or hidden the key is not taken and goes on to
    // the tests below.
    if (sequence == Binding(cToggle, QKeySequence(Qt::CTRL + Qt::Key_B)) && toggleAction_ &&
        toggleAction_->isVisible())
    {
        if (firstPress)
            toggleAction_->toggle();
        // Set for repeats too, so a held key toggles once but its repeats do not reach other
        // handlers as unused.
        e->handled = true;
        return;
    }
    TravikBuildWidget* panel = buildWidget_.data();
    if (!panel)
        return;
    // Block keys come before undo and redo: if a user binds both to the same key, the block action
    // wins on the blocks page.
    if (panel->Mode() == TravikBuildWidget::BlocksMode && blockPlacer_ && HandleBlockKeys(e, sequence, firstPress))
        e->handled = true;
    if (e->handled || !undoManager_)
        return;
    if (sequence == Binding("DariziEditors.Undo", QKeySequence(Qt::CTRL + Qt::Key_Z)))
    {
        undoManager_->Undo();
        e->handled = true;
    }
    else if (sequence == Binding("DariziEditors.Redo", QKeySequence(Qt::CTRL + Qt::Key_Y)))
    {
        undoManager_->Redo();
        e->handled = true;
    }
}

// Runs three groups of tests in order: placer mode and distance, then reset and delete, then the
// keys that apply outside EditBlock. The mode is read afresh for each group, so a switch in the
// first one already counts in the later ones. Keys that set up the placer also bring the panel
// back; reset and delete do not. The caller must have checked that the placer exists.
bool TravikBuildEditor::HandleBlockKeys(KeyEvent* e, const QKeySequence& sequence, bool firstPress)
{
    TravikBlockPlacer* placer = blockPlacer_.data();
    bool handled = false;
    bool bringBack = false;

    if (sequence == Binding("BlockBuilding.SwitchPlacerMode", QKeySequence(Qt::Key_section)))
    {
        if (firstPress)
        {
            // The selection does not carry over from one placer mode to the next. The step after
            // the last mode wraps round to 0.
            ClearSelection();
            const int next = placer->placerMode + 1 < TravikBlockPlacer::NumPlacerModes ? placer->placerMode + 1 : 0;
            placer->SetBlockPlacerMode(TravikBlockPlacer::PlacerMode(next));
        }
        handled = bringBack = true;
    }
    else if (sequence == Binding("BlockBuilding.IncreaseMaxDistance", QKeySequence(Qt::Key_PageUp)) ||
             e->keyCode == Qt::Key_PageUp)
    {
        placer->SetMaxBlockDistance(placer->maxBlockDistance + 1.f);
        handled = bringBack = true;
    }
    else if (sequence == Binding("BlockBuilding.DecreaseMaxDistance", QKeySequence(Qt::Key_PageDown)) ||
             e->keyCode == Qt::Key_PageDown)
    {
        placer->SetMaxBlockDistance(placer->maxBlockDistance - 1.f);
        handled = bringBack = true;
    }

    if (sequence == Binding("BlockBuilding.ResetPlacer", QKeySequence(Qt::CTRL + Qt::Key_R)))
    {
        if (placer->placerMode == TravikBlockPlacer::EditBlock)
        {
            EntityPtr active = ActiveEntity();
            auto placeable = active ? active->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
            // The stored transform is all NaN when there is nothing to return to, and the finite
            // test keeps that from being written to the placeable. The key then stays unhandled.
            if (placeable && activeEntityTransform_.IsFinite())
            {
                if (firstPress)
                    placeable->SetWorldTransform(activeEntityTransform_);
                handled = true;
            }
        }
        else if (auto placeable = placer->placerPlaceable.lock())
        {
            if (firstPress)
                placeable->SetOrientationAndScale(float3x3::identity);
            handled = true;
        }
    }
    else if (placer->placerMode == TravikBlockPlacer::EditBlock &&
             sequence == Binding("BlockBuilding.DeleteSelection", QKeySequence(Qt::Key_Delete)))
    {
        if (firstPress)
            DeleteSelection(true);
        handled = true;
    }

    if (placer->placerMode != TravikBlockPlacer::EditBlock)
    {
        if (sequence == Binding("BlockBuilding.SwitchPlacementMode", QKeySequence(Qt::Key_Tab)))
        {
            if (firstPress)
                placer->SetBlockPlacementMode(placer->placementMode + 1 < TravikBlockPlacer::NumPlacementModes
                                                  ? TravikBlockPlacer::PlacementMode(placer->placementMode + 1)
                                                  : TravikBlockPlacer::SnapPlacement);
            handled = bringBack = true;
        }
        else
        {
            // Shortcut n + 1 picks entry n of the library's list: key 1 takes assets[0], and key
            // 0, as shortcut 10, takes assets[9]. The plain key chooses a shape, Ctrl with it a
            // material for slot 0.
            for (int n = 0; n < 10; ++n)
            {
                // Shortcut 10 is the 0 key.
                const int key = n < 9 ? Qt::Key_1 + n : Qt::Key_0;
                const QString number = QString::number(n + 1);
                const bool shape = sequence == Binding("BlockBuilding.ShapeShortcut" + number, QKeySequence(key));
                const bool material =
                    !shape &&
                    sequence == Binding("BlockBuilding.MaterialShortcut" + number, QKeySequence(Qt::CTRL + key));
                if (!shape && !material)
                    continue;
                if (firstPress && assetLibrary_)
                {
                    const OrvaniteAssetList assets =
                        assetLibrary_->Assets(shape ? OrvaniteAsset::OgreMesh : OrvaniteAsset::OgreMaterial);
                    // A number past the end of the list changes nothing, but the key still counts
                    // as used.
                    if (n < assets.size())
                    {
                        if (shape)
                            placer->SetMeshAsset(assets[n]);
                        else
                            placer->SetMaterialAsset(0, assets[n]);
                    }
                }
                handled = bringBack = true;
                break;
            }
        }
    }
    // With force set the mouse position plays no part, so 0 is only a filler.
    if (bringBack)
        UpdateBuildWidgetAnimationsState(0, true);
    return handled;
}

// Tucking the build panel away

void TravikBuildEditor::UpdateBuildWidgetAnimationsState(int mouseX, bool force)
{
    TravikBuildWidget* panel = buildWidget_.data();
    if (!contextWidget_ || !panel || panel->IsPinned() || panel->IsHiddenOrHiding() || panel->IsClosing())
        return;
    TravikAnimationEngine* engine = panel->Animations();
    if (!engine || !engine->IsInitialized() || (engine->IsRunning() && !force))
        return;
    // An open context panel keeps the build panel out. This comes after the running check, so it
    // does not interrupt an animation the way a caller's force does.
    if (!force && contextWidget_->IsVisible())
        force = true;
    const QRectF visible = panel->VisibleSceneRect();
    const int state = engine->Value<int>("state");
    // With a visible width of 400 the mouse must be beyond x 470.
    if (!force && mouseX > int(visible.width() + cTuckMargin))
    {
        if (state == 1)
            return;
        engine->StoreValue("state", 1);
        // Position and opacity are saved before the animation starts, as they are what the panel
        // returns to. A panel 400 wide then slides to x -250, which leaves 150 in view.
        engine->StoreValue("pos", panel->scenePos());
        engine->StoreValue("opacity", panel->ShowOpacity());
        panel->Animate(panel->geometry().size(), QPointF(cTuckedVisible - panel->geometry().width(), panel->pos().y()),
                       cTuckedOpacity, QRectF(), NoAnimation);
    }
    else if (state != 0)
    {
        engine->StoreValue("state", 0);
        panel->Animate(panel->geometry().size(), engine->Value<QPointF>("pos"), engine->Value<double>("opacity"),
                       QRectF(), NoAnimation);
    }
}

// Showing the context panel forces the build panel out; hiding it leaves the decision to the
// current mouse position.
void TravikBuildEditor::OnContextWidgetVisibilityChanged(bool visible)
{
    InputAPI* input = framework_ ? framework_->Input() : nullptr;
    UpdateBuildWidgetAnimationsState(input ? input->MousePos().x() : 0, visible);
}

void TravikBuildEditor::OnBuildWidgetAnimationsProgress()
{
    if (contextWidget_ && !contextWidget_->IsHiddenOrHiding())
        contextWidget_->Resize();
    if (buildWidget_)
        buildWidget_->RepositionSceneAxisOverlay();
}

void TravikBuildEditor::OnStorageWidgetCreated(TravikStorageWidget* storageWidget)
{
    if (!storageWidget)
        return;
    if (TravikAnimationEngine* engine = storageWidget->Animations())
    {
        // SLOT turns the names into text, so renaming either slot still compiles and the
        // connection fails only at run time.
        engine->HookCompleted(this, SLOT(OnBuildWidgetAnimationsCompleted()));
        engine->HookProgress(this, SLOT(OnBuildWidgetAnimationsProgress()));
    }
}

void TravikBuildEditor::OnBuildContextWidgetAnimationsProgress()
{
    // While the build panel itself is moving, its own progress already does this work, so the
    // context panel's steps are skipped.
    if (!buildWidget_ || (buildWidget_->Animations() && buildWidget_->Animations()->IsRunning()))
        return;
    OnBuildWidgetAnimationsProgress();
}

void TravikBuildEditor::OnWindowResize(int, int)
{
    TravikBuildWidget* panel = buildWidget_.data();
    if (!panel || !panel->IsVisible() || panel->IsPinned() || !panel->Animations() ||
        panel->Animations()->Value<int>("state") == 0)
        return;
    // The panel is put back directly, without an animation, so the state must be reset by hand. If
    // it stayed 1, the update below would take the panel for tucked and leave it out even with the
    // mouse far to the right.
    panel->Animations()->StoreValue("state", 0);
    // Back to the left edge at its own height (below a top taskbar).
    panel->setPos(0, panel->pos().y());
    panel->setOpacity(panel->ShowOpacity());
    InputAPI* input = framework_ ? framework_->Input() : nullptr;
    UpdateBuildWidgetAnimationsState(input ? input->MousePos().x() : 0, false);
}
