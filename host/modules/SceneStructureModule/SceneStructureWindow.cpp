/*
 * Shows the entities of the main camera's scene as rows of id and name, with a context menu for
 * the selected ones. Scene signals only set dirty_; OnFrame then calls Refresh, which follows the
 * current scene and rebuilds all rows. Rows carry entity ids, not pointers, so an entity that has
 * gone is simply not found when its id is looked up.
 */
#include "SceneStructureWindow.h"

#include "EC_Name.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "HostToolWindows.h"
#include "IAttribute.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

SceneStructureWindow::SceneStructureWindow(Framework* framework, QWidget* parent)
    : QWidget(parent), framework_(framework), sceneLabel_(new QLabel(this)), tree_(new QTreeWidget(this))
{
    setObjectName("SceneStructureWindow");
    setWindowTitle("Scene");
    resize(320, 420);
    sceneLabel_->setObjectName("sceneName");
    tree_->setObjectName("entityList");
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({"Id", "Name"});
    tree_->setRootIsDecorated(false);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &SceneStructureWindow::ShowContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(sceneLabel_);
    layout->addWidget(tree_);
    if (framework_->Frame())
        connect(framework_->Frame(), &FrameAPI::Updated, this, &SceneStructureWindow::OnFrame);
    Refresh();
}

SceneStructureWindow::~SceneStructureWindow() = default;

void SceneStructureWindow::Hook(Scene* scene)
{
    // Follow comes first so that it also runs for a null scene. Refresh calls this method every
    // time, and its result decides whether to connect; connecting on each call would pile up
    // duplicate connections.
    if (!HostToolWindows::Follow(scene_, scene, this) || !scene)
        return;
    // A scene that loads a thousand entities sets the flag a thousand times but costs one rebuild
    // at the next frame.
    auto changed = [this]() { dirty_ = true; };
    connect(scene, &Scene::EntityCreated, this, changed);
    connect(scene, &Scene::EntityRemoved, this, changed);
    connect(scene, &Scene::EntityIdChanged, this, changed);
    connect(scene, &Scene::SceneCleared, this, changed);
    connect(scene, &Scene::ComponentAdded, this, changed);
    connect(scene, &Scene::ComponentRemoved, this, changed);
    // Attribute changes can come in every frame, for example from moving entities, so only the
    // name, which a row shows, asks for a rebuild.
    connect(scene, &Scene::AttributeChanged, this, [this](IComponent* c, IAttribute* a, AttributeChange::Type) {
        if (c && a && c->TypeName() == EC_Name::TypeNameStatic() && a->Id() == "name")
            dirty_ = true;
    });
}

void SceneStructureWindow::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // OnFrame skips a hidden window, so changes made meanwhile are picked up here.
    Refresh();
}

void SceneStructureWindow::OnFrame()
{
    // A hidden window catches up when it is shown again.
    if (!isVisible())
        return;
    Scene* main = framework_->Scene() ? framework_->Scene()->MainCameraScene() : nullptr;
    // The comparison catches a switch of the main camera to another scene, which none of the
    // signals connected in Hook report.
    if (main != scene_.data() || dirty_)
        Refresh();
}

void SceneStructureWindow::Refresh()
{
    // Cleared before the rebuild, so that a change arriving during it is kept for the next frame.
    dirty_ = false;
    Hook(framework_->Scene() ? framework_->Scene()->MainCameraScene() : nullptr);
    // The ids have to be taken before clear(), which deletes the selected items.
    const QList<entity_id_t> selected = [this]() {
        QList<entity_id_t> ids;
        for (QTreeWidgetItem* item : tree_->selectedItems())
            ids << item->data(0, Qt::UserRole).toUInt();
        return ids;
    }();
    tree_->clear();
    if (!scene_)
    {
        sceneLabel_->setText(tr("No scene is shown."));
        return;
    }
    sceneLabel_->setText(tr("Scene \"%1\": %2 entities").arg(scene_->Name()).arg(scene_->NumEntities()));
    for (const EntityPtr& e : scene_->Entities())
    {
        auto* item = new QTreeWidgetItem(tree_);
        item->setText(0, QString::number(e->Id()) + (e->IsLocal() ? tr(" (local)") : QString()));
        item->setText(1, e->Name());
        // The id is stored as data because the text of the column can carry a suffix, as in "7
        // (local)", and would not convert back to a number.
        item->setData(0, Qt::UserRole, e->Id());
        // Selecting works only on an item already in a tree, which the constructor above has seen
        // to.
        item->setSelected(selected.contains(e->Id()));
    }
}

QList<entity_id_t> SceneStructureWindow::ListedEntities() const
{
    QList<entity_id_t> ids;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        ids << tree_->topLevelItem(i)->data(0, Qt::UserRole).toUInt();
    return ids;
}

// Returns null when none of the ids is in the scene any more or there is no UI. Otherwise the
// caller has to dispose of the menu; its parent deletes it only with the window.
QMenu* SceneStructureWindow::MakeContextMenu(const QList<entity_id_t>& ids)
{
    QList<QObject*> targets;
    for (entity_id_t id : ids)
        if (EntityPtr e = scene_ ? scene_->EntityById(id) : EntityPtr())
            targets << e.get();
    if (targets.isEmpty() || !framework_->Ui())
        return nullptr;
    auto* menu = new QMenu(this);
    // The entries come from whoever handles this signal, so the menu may come back empty.
    framework_->Ui()->EmitContextMenuAboutToOpen(menu, targets);
    return menu;
}

void SceneStructureWindow::ShowContextMenu(const QPoint& pos)
{
    QList<entity_id_t> ids;
    for (QTreeWidgetItem* item : tree_->selectedItems())
        ids << item->data(0, Qt::UserRole).toUInt();
    QMenu* menu = MakeContextMenu(ids);
    if (!menu)
        return;
    // An empty menu is never shown and so never closes, which means it has to be deleted here.
    if (menu->isEmpty())
    {
        delete menu;
        return;
    }
    // popup() returns at once while the menu is still open, so the menu has to delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The position is given in the coordinates of the tree's viewport, not of the tree with its
    // header.
    menu->popup(tree_->viewport()->mapToGlobal(pos));
}
