// The thin panel along the top of the 3D view while something is selected in
// build mode: the selected entity's name and group, whole-group selection,
// delete, and the undo and redo buttons of build mode's undo manager.
#pragma once

#include "SceneFwd.h"
#include "TravikSceneWidget.h"
#include "TravikBuildEditor.h"

#include <QPointer>
#include <QStringList>

class IAttribute;
class OrvaniteStorage;
class QToolButton;
class TravikNotifications;
class UndoManager;
namespace Ui
{
class TravikBuildContextWidget;
}

/// The distinct groups of the entities ("" for those without one).
QStringList FindUniqueGroupNames(const EntityList& entities);
/// The group question's list: each name in double quotes (escaped for the
/// dialog's rich text), commas between them and " and" before the last.
QString GroupListText(const QStringList& names);

class TravikBuildContextWidget : public TravikSceneWidget
{
    Q_OBJECT

public:
    TravikBuildContextWidget(Framework* framework, TravikBuildEditor* editor, OrvaniteStorage* storage,
                             TravikNotifications* notifications);
    ~TravikBuildContextWidget() override;

    Ui::TravikBuildContextWidget* Form() const { return ui_; }
    QToolButton* UndoButton() const { return undoButton_; }
    QToolButton* RedoButton() const { return redoButton_; }
    bool IsTwoRows() const { return twoRows_; }
    void SetAsker(const TravikBuildEditor::Asker& asker) { asker_ = asker; }
    /// The panel left of this one (the build panel): this one starts where
    /// its visible part ends and follows it as it slides.
    void SetLeftPanel(TravikSceneWidget* panel);
    /// Wires the undo and redo buttons to the manager (null: disabled).
    void SetUndoManager(UndoManager* undoManager);

public slots:
    void Show() override;
    void Hide(TravikAnimations::Animation anim = TravikAnimations::NoAnimation,
              const QRectF& sceneRect = QRectF()) override;
    void Resize();

private slots:
    void Refresh(const EntityList& selection);
    void SetUndoButtonEnabled(bool enabled);
    void SetRedoButtonEnabled(bool enabled);
    void SetEntityName();
    void SetEntityGroup();
    void UpdateEntityName(IAttribute* attr);
    void PopulateGroups();

private:
    void ConnectToNameChanges();
    void DisconnectFromNameChanges();
    QGraphicsScene* UiScene() const;

    QToolButton* undoButton_;
    QToolButton* redoButton_;
    Ui::TravikBuildContextWidget* ui_;
    QPointer<TravikBuildEditor> editor_;
    QPointer<OrvaniteStorage> storage_;
    QPointer<TravikNotifications> notifications_;
    QPointer<TravikSceneWidget> leftPanel_;
    QPointer<UndoManager> undoManager_;
    EntityWeakPtr nameEntity_;
    bool twoRows_;
    TravikBuildEditor::Asker asker_;
};
