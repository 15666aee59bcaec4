// The editors' transform gizmo: a local entity (EC_TransformGizmo with the
// mesh "Ogre Media:OrvaniteGizmoPosition.mesh") at the selection's pivot
// whose arrows move, rotate or scale the selection by dragging, each drag
// one undoable edit (one EditAttributeCommand<Transform> per entity under
// one command). It takes the mouse through an input context of its own.
#pragma once

#include "MathTypes.h"
#include "SceneFwd.h"

#include <QList>
#include <QObject>
#include <QPointer>

class MouseEvent;
class QWidget;
class Scene;
class UndoManager;

class TransformEditor : public QObject
{
    Q_OBJECT
public:
    enum Mode { Translate = 0, Rotate = 1, Scale = 2 };

    /// undoManager may be null: drags then change the scene without a step.
    TransformEditor(Scene* scene, UndoManager* undoManager);
    ~TransformEditor() override;

    void SetSelection(const QList<EntityPtr>& entities);
    QList<EntityPtr> Selection() const;
    /// Puts the gizmo at the centre of the selection's world bounding box
    /// (meshes' boxes, else placeables' positions).
    void FocusGizmoPivotToAabbCenter();
    float3 Pivot() const { return pivot_; }
    void SetGizmoVisible(bool visible);
    bool IsGizmoVisible() const { return visible_; }
    /// Off: the gizmo takes no mouse input and shows no settings widget.
    void SetUserInterfaceEnabled(bool enabled);
    /// Axes of the first selected entity's orientation instead of the world's.
    void SetGizmoUsesLocalAxes(bool local);
    bool UsesLocalAxes() const { return localAxes_; }
    /// On (the default): a press on a selected object itself (the ray's
    /// first hit, the gizmo not on the ray) drags it along the gizmo axis
    /// that lies most across the view. Off: only the gizmo's arrows drag.
    void SetDragPlaceableAxisEnabled(bool enabled) { dragPlaceableAxis_ = enabled; }
    bool IsDragPlaceableAxisEnabled() const { return dragPlaceableAxis_; }
    void SetMode(Mode mode);
    Mode CurrentMode() const { return mode_; }

    /// The gizmo's entity (local, temporary); null while there is none.
    EntityPtr GizmoEntity() const { return gizmo_.lock(); }
    /// The settings widget (children "axisComboBox", "modeComboBox",
    /// "axisLabel", "modeLabel"); made on first call, null without widgets.
    /// Owned by whoever re-parents it (else deleted with the editor); the
    /// editor only watches it.
    QWidget* SettingsWidget();

    /// The direction of axis 0 (x), 1 (y) or 2 (z) as the gizmo shows it.
    float3 AxisDirection(int axis) const;

    // Dragging by rays (the input context feeds these from the mouse).
    /// Starts a drag when the ray meets the gizmo (also behind other
    /// objects), or, with placeable-axis dragging, first meets a selected
    /// object; true when it did.
    bool StartDrag(const Ray& ray);
    /// True when a drop at view pixel (x, y) would land on the gizmo (the
    /// first hit of the main camera's ray is the gizmo's entity). Such drops
    /// are refused: the editor watches the view's drag moves and drops and
    /// takes them away, ignored, before the view's handlers see them.
    bool IsGizmoAt(int x, int y) const;
    void Drag(const Ray& ray);
    /// Ends the drag with one undo step for it.
    void EndDrag();
    bool IsDragging() const { return dragAxis_ >= 0; }

signals:
    void DragFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnMouseEvent(MouseEvent* e);
    void UpdateGizmo();
    float AxisParameter(const Ray& ray) const;
    void Apply(float delta);
    /// The main camera's ray through view pixel (x, y); false without a camera.
    bool ViewRay(int x, int y, Ray& ray) const;
    void BeginDrag(int axis, const Ray& ray);

    QPointer<Scene> scene_;
    QPointer<UndoManager> undo_;
    QList<EntityWeakPtr> selection_;
    EntityWeakPtr gizmo_;
    InputContextPtr input_;
    QPointer<QWidget> settings_;
    QPointer<QWidget> viewport_;
    float3 pivot_ = float3::zero;
    bool visible_ = true;
    bool uiEnabled_ = true;
    bool localAxes_ = false;
    bool dragPlaceableAxis_ = true;
    Mode mode_ = Translate;

    int dragAxis_ = -1;
    float3 dragPivot_;
    float3 dragDirection_;
    float dragStart_ = 0.f;
    QList<QPair<EntityWeakPtr, Transform>> dragStartTransforms_;
};
