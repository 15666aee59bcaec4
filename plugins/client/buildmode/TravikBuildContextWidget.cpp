// Build mode's context panel.
#include "TravikBuildContextWidget.h"

#include "ui_TravikBuildContextWidget.h"

#include "Application.h"
#include "EC_Name.h"
#include "Entity.h"
#include "Framework.h"
#include "IAttribute.h"
#include "OrvaniteStorage.h"
#include "Scene.h"
#include "TravikAnimationEngine.h"
#include "TravikNotifications.h"
#include "TravikStorageWidget.h"
#include "UiAPI.h"
#include "UndoCommands.h"
#include "UndoManager.h"

#include <QDir>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QSet>
#include <QToolButton>

using namespace TravikAnimations;

// Collects the names through a QSet, so duplicates fall together and the order of the result is
// arbitrary. Null entities are skipped, and an empty selection gives an empty list.
QStringList FindUniqueGroupNames(const EntityList& entities)
{
    QSet<QString> names;
    for (const EntityPtr& e : entities)
        if (e)
            names.insert(e->Group());
    return names.values();
}

// Each name but the last gets a comma, and the one before the last also gets " and"; the pieces
// are then joined with spaces. Three names a, b and c become "a", "b", and "c"; two names keep the
// comma too: "a", and "b".
QString GroupListText(const QStringList& names)
{
    QStringList pieces;
    for (int i = 0; i < names.size(); ++i)
    {
        QString piece = "\"" + names[i].toHtmlEscaped() + "\"";
        if (i < names.size() - 1)
            piece += ",";
        if (i == names.size() - 2)
            piece += QObject::tr(" and");
        pieces << piece;
    }
    return pieces.join(" ");
}

TravikBuildContextWidget::TravikBuildContextWidget(Framework* framework, TravikBuildEditor* editor,
                                                   OrvaniteStorage* storage, TravikNotifications* notifications)
    : TravikSceneWidget(framework, true), undoButton_(nullptr), redoButton_(nullptr),
      ui_(new Ui::TravikBuildContextWidget), editor_(editor), storage_(storage), notifications_(notifications),
      twoRows_(false)
{
    ui_->setupUi(contentWidget_);
    // The icon paths are appended to this string with no separator between, so the installation
    // directory has to end with one.
    const QString base = QDir::fromNativeSeparators(Application::InstallationDirectory());
    auto makeButton = [&](const QString& tip, const QString& icon) {
        auto* b = new QToolButton();
        b->setToolTip(tip);
        b->setPopupMode(QToolButton::MenuButtonPopup);
        // Both buttons start disabled, since no undo manager is wired until SetUndoManager runs.
        b->setEnabled(false);
        b->setIcon(QIcon(base + icon));
        ui_->undoLayout->addWidget(b);
        return b;
    };
    undoButton_ = makeButton(tr("Undo previous action"), "data/ui/images/icon/undo-icon.png");
    redoButton_ = makeButton(tr("Redo last action"), "data/ui/images/icon/redo-icon.png");
    ui_->entityNameLineEdit->setPlaceholderText(tr("(no name)"));
    if (QLineEdit* edit = ui_->groupComboBox->lineEdit())
    {
        edit->setPlaceholderText(tr("(no group)"));
        connect(edit, &QLineEdit::editingFinished, this, &TravikBuildContextWidget::SetEntityGroup);
    }
    connect(ui_->entityNameLineEdit, &QLineEdit::editingFinished, this, &TravikBuildContextWidget::SetEntityName);
    // Choosing a group from the list and finishing an edit of the text both end in SetEntityGroup.
    // Code that changes the combo box itself therefore blocks its signals first, or it would
    // assign groups to the selection.
    connect(ui_->groupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TravikBuildContextWidget::SetEntityGroup);
    if (editor_)
    {
        connect(ui_->selectGroupsButton, &QCheckBox::toggled, editor_.data(), &TravikBuildEditor::SetSelectGroupsEnabled);
        // The cast picks the overload without arguments, so the checked flag that clicked carries
        // cannot arrive as showConfirmationDialog.
        connect(ui_->deleteButton, &QPushButton::clicked, editor_.data(),
                static_cast<void (TravikBuildEditor::*)()>(&TravikBuildEditor::DeleteSelection));
        connect(editor_.data(), &TravikBuildEditor::SelectionChanged, this, &TravikBuildContextWidget::Refresh);
    }
    if (QGraphicsScene* scene = UiScene())
    {
        connect(scene, &QGraphicsScene::sceneRectChanged, this, &TravikBuildContextWidget::Resize);
        scene->addItem(this);
    }
    // The panel begins hidden, and the refresh with an empty list puts both fields into their
    // disabled state for no selection.
    hide();
    Refresh(EntityList());
}

TravikBuildContextWidget::~TravikBuildContextWidget()
{
    // Taking the item out of the graphics scene first gives up the scene's ownership, so the scene
    // will not delete it a second time.
    if (scene())
        scene()->removeItem(this);
    delete redoButton_;
    delete undoButton_;
    nameEntity_.reset();
    delete ui_;
}

QGraphicsScene* TravikBuildContextWidget::UiScene() const
{
    return Fw() && Fw()->Ui() ? Fw()->Ui()->GraphicsScene() : nullptr;
}

// Besides placing the panel once, this hooks Resize to the left panel's animation progress, so the
// edge is recomputed while that panel slides. Null is accepted, and the panel then starts at x =
// 0.
void TravikBuildContextWidget::SetLeftPanel(TravikSceneWidget* panel)
{
    leftPanel_ = panel;
    if (panel && panel->Animations())
        panel->Animations()->HookProgress(this, SLOT(Resize()));
    Resize();
}

void TravikBuildContextWidget::SetUndoManager(UndoManager* undoManager)
{
    // The previous manager may still be alive; without this its signals would go on switching the
    // buttons of the new one.
    if (undoManager_)
        disconnect(undoManager_, nullptr, this, nullptr);
    // The clicks lead to the manager and not to this widget, so they are cut at the buttons.
    // Otherwise one click could undo in two managers.
    disconnect(undoButton_, &QToolButton::clicked, nullptr, nullptr);
    disconnect(redoButton_, &QToolButton::clicked, nullptr, nullptr);
    undoManager_ = undoManager;
    undoButton_->setMenu(undoManager ? undoManager->UndoMenu() : nullptr);
    redoButton_->setMenu(undoManager ? undoManager->RedoMenu() : nullptr);
    // The signals connected below report later changes, so the present state has to be read once
    // here. A null manager disables both buttons.
    SetUndoButtonEnabled(undoManager && undoManager->CanUndo());
    SetRedoButtonEnabled(undoManager && undoManager->CanRedo());
    if (!undoManager)
        return;
    connect(undoManager, &UndoManager::CanUndoChanged, this, &TravikBuildContextWidget::SetUndoButtonEnabled,
            Qt::UniqueConnection);
    connect(undoManager, &UndoManager::CanRedoChanged, this, &TravikBuildContextWidget::SetRedoButtonEnabled,
            Qt::UniqueConnection);
    connect(undoButton_, &QToolButton::clicked, undoManager, &UndoManager::Undo);
    connect(redoButton_, &QToolButton::clicked, undoManager, &UndoManager::Redo);
}

void TravikBuildContextWidget::Show()
{
    Resize();
    setOpacity(0);
    QGraphicsScene* scene = UiScene();
    Animate(size(), pos(), 1.0, scene ? scene->sceneRect() : QRectF(), AnimateDown);
    // The order matters: PopulateGroups empties the group text, and Refresh then fills in the
    // group of the current selection.
    PopulateGroups();
    Refresh(editor_ ? editor_->Selection() : EntityList());
}

// Both arguments are ignored: the panel leaves upwards, mirroring the downward entry in Show,
// within the UI scene's own rectangle.
void TravikBuildContextWidget::Hide(Animation, const QRectF&)
{
    QGraphicsScene* scene = UiScene();
    TravikSceneWidget::Hide(AnimateUp, scene ? scene->sceneRect() : QRectF());
}

// Gives the panel the width left between the left panel and the storage panel. With a scene 1280
// wide, a left panel showing 300 and a storage panel showing 200, 780 remain; that is at most 800,
// so the panel takes two rows and a height of 72.
void TravikBuildContextWidget::Resize()
{
    QGraphicsScene* scene = UiScene();
    if (!scene)
        return;
    const qreal x = leftPanel_ ? leftPanel_->VisibleSceneRect().width() : 0.0;
    qreal width = scene->sceneRect().width() - x;
    if (storage_)
        if (TravikStorageWidget* storagePanel = storage_->StorageWidget())
        {
            // The storage panel may come into being after this widget, so the connection is tried
            // on each pass; UniqueConnection keeps repeated passes from stacking it.
            connect(storagePanel, &TravikSceneWidget::VisibilityChanged, this, &TravikBuildContextWidget::Resize,
                    Qt::UniqueConnection);
            if (storagePanel->IsVisible())
                width -= storagePanel->VisibleSceneRect().width();
        }
    const bool narrow = width <= 800.0;
    const qreal height = narrow ? 72.0 : 36.0;
    // The gizmo container changes layout only when the width crosses the limit. twoRows_ starts as
    // false, so the first pass moves it just when the panel is narrow.
    if (narrow != twoRows_)
    {
        twoRows_ = narrow;
        if (narrow)
            ui_->bottomLayout->addWidget(ui_->gizmoContainer);
        else
            ui_->topLayout->addWidget(ui_->gizmoContainer);
        ui_->frame->updateGeometry();
        ui_->frame->update();
    }
    // Old size limits are lifted before resizing, because a graphics widget clamps a new size to
    // its minimum and maximum.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setPos(x, 0);
    resize(width, height);
}

void TravikBuildContextWidget::PopulateGroups()
{
    // Clearing and filling the box changes its current index, which would otherwise call
    // SetEntityGroup and edit the selected entities.
    const bool blocked = ui_->groupComboBox->blockSignals(true);
    ui_->groupComboBox->clear();
    ScenePtr scene = editor_ ? editor_->CurrentScene() : ScenePtr();
    if (scene)
    {
        QStringList groups;
        const Scene::EntityMap entities = scene->Entities();
        for (const EntityPtr& e : entities)
            if (auto name = e->Component<EC_Name>())
            {
                const QString g = name->group.Get();
                if (!g.isEmpty() && !groups.contains(g))
                    groups << g;
            }
        ui_->groupComboBox->addItems(groups);
    }
    // Filling an empty combo box makes its first item current, so the text is cleared to avoid
    // showing a group that nobody chose.
    ui_->groupComboBox->setEditText(QString());
    ui_->groupComboBox->blockSignals(blocked);
}

void TravikBuildContextWidget::Refresh(const EntityList& selection)
{
    // This has to come before nameEntity_ changes, since the old name component is found through
    // that pointer.
    DisconnectFromNameChanges();
    nameEntity_ = selection.size() == 1 ? selection.first() : EntityPtr();
    ConnectToNameChanges();
    EntityPtr single = nameEntity_.lock();
    ui_->entityNameLineEdit->setEnabled(bool(single));
    ui_->entityNameLineEdit->setPlaceholderText(selection.size() > 1 ? tr("(Multiple)") : tr("(no name)"));
    ui_->entityNameLineEdit->setText(single ? single->Name() : QString());
    ui_->groupComboBox->setEnabled(!selection.isEmpty());
    // One shared name is shown as text. Two or more leave the text empty with "(Multiple)" as
    // placeholder; a mix of grouped and ungrouped entities counts as two, because the empty name
    // is in the list as well.
    const QStringList names = FindUniqueGroupNames(selection);
    const bool blocked = ui_->groupComboBox->blockSignals(true);
    ui_->groupComboBox->setEditText(names.size() == 1 ? names.first() : QString());
    ui_->groupComboBox->blockSignals(blocked);
    if (QLineEdit* edit = ui_->groupComboBox->lineEdit())
        edit->setPlaceholderText(names.size() >= 2 ? tr("(Multiple)") : tr("(no group)"));
}

void TravikBuildContextWidget::SetUndoButtonEnabled(bool enabled)
{
    undoButton_->setEnabled(enabled);
}

void TravikBuildContextWidget::SetRedoButtonEnabled(bool enabled)
{
    redoButton_->setEnabled(enabled);
}

void TravikBuildContextWidget::SetEntityName()
{
    if (!editor_ || !editor_->Undos())
        return;
    // Listening stops while the edit is pushed, so the panel does not answer its own change.
    // Reconnecting at the end also picks up a name component that was created just now.
    DisconnectFromNameChanges();
    const EntityList selection = editor_->Selection();
    const QString text = ui_->entityNameLineEdit->text();
    // editingFinished also comes when the field merely loses focus, so an unchanged name must not
    // become an undo step.
    if (selection.size() == 1 && selection.first()->Name() != text)
        if (auto name = boost::dynamic_pointer_cast<EC_Name>(selection.first()->GetOrCreateComponent(
                EC_Name::TypeNameStatic(), AttributeChange::Default, true)))
            editor_->Undos()->Push(new EditAttributeCommand<QString>(&name->name, text));
    ConnectToNameChanges();
}

void TravikBuildContextWidget::SetEntityGroup()
{
    if (!editor_ || !editor_->Undos())
        return;
    DisconnectFromNameChanges();
    const QString group = ui_->groupComboBox->currentText();
    EntityList targets = editor_->Selection();
    // A single entity already in the group needs no command; emptying the list skips the question
    // and the loop.
    if (targets.size() == 1 && targets.first()->Group() == group)
        targets.clear();
    QLineEdit* edit = ui_->groupComboBox->lineEdit();
    // Opening the dialog takes the focus from the line edit, which would emit editingFinished and
    // enter this slot again before the first question is answered.
    const bool blocked = edit ? edit->blockSignals(true) : false;
    if (targets.size() >= 2)
    {
        const QStringList names = FindUniqueGroupNames(targets);
        // Entities that share one group are moved without asking. The question comes when at least
        // two names would be merged, the empty one included.
        if (names.size() > 1)
        {
            const QString text =
                tr("Are you sure you want to assign entities belonging to groups %1 to the group \"%2\"?")
                    .arg(GroupListText(names), group.toHtmlEscaped());
            // The editor and its undo manager are tested again after the answer, as either may go
            // while the dialog is open.
            if (!AskYes(asker_, notifications_, text) || !editor_ || !editor_->Undos())
                targets.clear();
        }
    }
    // One command is pushed for each entity, so giving three blocks a group makes three pushes.
    for (const EntityPtr& e : targets)
        if (auto name = boost::dynamic_pointer_cast<EC_Name>(
                e->GetOrCreateComponent(EC_Name::TypeNameStatic(), AttributeChange::Default, true)))
            editor_->Undos()->Push(new EditAttributeCommand<QString>(&name->group, group));
    ConnectToNameChanges();
    if (edit)
        edit->blockSignals(blocked);
}

// Runs when the name component changes from elsewhere, an undo for example, and copies the new
// value into the matching field. Attribute ids are compared without regard to case; other
// attributes are ignored.
void TravikBuildContextWidget::UpdateEntityName(IAttribute* attr)
{
    if (!attr)
        return;
    if (attr->Id().compare("name", Qt::CaseInsensitive) == 0)
        ui_->entityNameLineEdit->setText(attr->ToString());
    else if (attr->Id().compare("group", Qt::CaseInsensitive) == 0)
    {
        const bool blocked = ui_->groupComboBox->blockSignals(true);
        ui_->groupComboBox->setEditText(attr->ToString());
        ui_->groupComboBox->blockSignals(blocked);
    }
}

// Listens to the name component of the single selected entity, if it has one. It does nothing when
// several or no entities are selected, since nameEntity_ is then empty.
void TravikBuildContextWidget::ConnectToNameChanges()
{
    if (EntityPtr e = nameEntity_.lock())
        if (auto name = e->Component<EC_Name>())
            connect(name.get(), &IComponent::AttributeChanged, this, &TravikBuildContextWidget::UpdateEntityName,
                    Qt::UniqueConnection);
}

void TravikBuildContextWidget::DisconnectFromNameChanges()
{
    if (EntityPtr e = nameEntity_.lock())
        if (auto name = e->Component<EC_Name>())
            disconnect(name.get(), nullptr, this, nullptr);
}
