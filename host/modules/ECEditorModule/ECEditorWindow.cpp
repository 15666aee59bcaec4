/*
 * Keeps a list of entity ids and a tree of the selected entity's components in step with a scene,
 * and writes edits made in the tree back to attributes. AddEntities settles the scene, connects to
 * its signals through Hook and adds the rows; a change of row runs ShowSelected, which rebuilds
 * the tree. After that, added or removed components cause a rebuild, and changed attributes go to
 * UpdateValue. Edits travel the other way, from itemChanged to OnItemChanged, where the shared
 * flag filling_ marks changes the window makes itself.
 */
#include "ECEditorWindow.h"

#include "EC_Name.h"
#include "Entity.h"
#include "Framework.h"
#include "HostToolWindows.h"
#include "IAttribute.h"
#include "IComponent.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QHeaderView>
#include <QListWidget>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
    const int AttributeRole = Qt::UserRole;     // attribute id on attribute items
    const int ComponentRole = Qt::UserRole + 1; // component pointer (as quintptr) on every item
}

ECEditorWindow::ECEditorWindow(Framework* framework, QWidget* parent)
    : QWidget(parent), framework_(framework), entities_(new QListWidget(this)), tree_(new QTreeWidget(this))
{
    setObjectName("ECEditorWindow");
    setWindowTitle("EC Editor");
    resize(460, 520);
    entities_->setObjectName("entityList");
    tree_->setObjectName("componentTree");
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({"Attribute", "Type", "Value"});
    tree_->header()->setSectionResizeMode(NameColumn, QHeaderView::ResizeToContents);
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(entities_);
    splitter->addWidget(tree_);
    splitter->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(splitter);
    connect(entities_, &QListWidget::currentRowChanged, this, &ECEditorWindow::ShowSelected);
    connect(tree_, &QTreeWidget::itemChanged, this, &ECEditorWindow::OnItemChanged);
}

ECEditorWindow::~ECEditorWindow() = default;

void ECEditorWindow::Hook(Scene* scene)
{
    // AddEntities comes here on each call that finds a scene, so connections are made only when
    // Follow returns true; connecting again to the same scene would run every handler once more
    // per signal.
    if (!HostToolWindows::Follow(scene_, scene, this) || !scene)
        return;
    // The rebuild waits for the event loop, so the tree is read after the scene's signal has been
    // handled and not in the middle of the change.
    auto rebuildIfShown = [this](Entity* e) {
        const EntityPtr shown = SelectedEntity();
        if (!shown || e == shown.get())
            QTimer::singleShot(0, this, &ECEditorWindow::ShowSelected);
    };
    connect(scene, &Scene::ComponentAdded, this,
            [rebuildIfShown](Entity* e, IComponent*, AttributeChange::Type) { rebuildIfShown(e); });
    connect(scene, &Scene::ComponentRemoved, this,
            [rebuildIfShown](Entity* e, IComponent*, AttributeChange::Type) { rebuildIfShown(e); });
    connect(scene, &Scene::EntityRemoved, this, [this](Entity* e, AttributeChange::Type) {
        // Counting down keeps the rows still to be visited at their index when one is taken out.
        // takeItem hands the item to the caller, hence the delete.
        for (int i = entities_->count() - 1; i >= 0; --i)
            if (entities_->item(i)->data(Qt::UserRole).toUInt() == e->Id())
                delete entities_->takeItem(i);
        QTimer::singleShot(0, this, &ECEditorWindow::ShowSelected);
    });
    connect(scene, &Scene::AttributeChanged, this,
            [this](IComponent* c, IAttribute* a, AttributeChange::Type) { UpdateValue(c, a); });
}

void ECEditorWindow::ClearEntities()
{
    entities_->clear();
    tree_->clear();
}

void ECEditorWindow::AddEntities(const QList<entity_id_t>& ids, bool select, Scene* scene)
{
    if (ids.isEmpty())
        return;
    // The first id alone decides the scene; other ids that the chosen scene does not have are
    // skipped in the loop below.
    if (!scene && framework_->Scene())
    {
        Scene* main = framework_->Scene()->MainCameraScene();
        if (main && main->EntityById(ids.first()))
            scene = main;
        else
            for (const ScenePtr& s : framework_->Scene()->Scenes())
                if (s->EntityById(ids.first()))
                {
                    scene = s.get();
                    break;
                }
    }
    if (!scene)
        return;
    // Rows hold bare ids that are looked up in scene_, so rows from another scene would name the
    // wrong entities or none.
    if (scene != scene_.data())
        ClearEntities();
    Hook(scene);
    const QList<entity_id_t> listed = ListedEntities();
    for (entity_id_t id : ids)
    {
        const EntityPtr e = scene->EntityById(id);
        if (!e || listed.contains(id))
            continue;
        auto* item = new QListWidgetItem(QString("%1 %2").arg(id).arg(e->Name()), entities_);
        item->setData(Qt::UserRole, id);
    }
    if (select)
        SelectEntity(ids.first());
}

bool ECEditorWindow::SelectEntity(entity_id_t id)
{
    for (int i = 0; i < entities_->count(); ++i)
        if (entities_->item(i)->data(Qt::UserRole).toUInt() == id)
        {
            entities_->setCurrentRow(i);
            // setCurrentRow emits nothing when the row is already current, so the tree is
            // refreshed here in that case too.
            ShowSelected();
            return true;
        }
    return false;
}

QList<entity_id_t> ECEditorWindow::ListedEntities() const
{
    QList<entity_id_t> ids;
    for (int i = 0; i < entities_->count(); ++i)
        ids << entities_->item(i)->data(Qt::UserRole).toUInt();
    return ids;
}

EntityPtr ECEditorWindow::SelectedEntity() const
{
    QListWidgetItem* item = entities_->currentItem();
    // The entity is looked up by id each time, so a row whose entity has left the scene gives
    // null, not a stale pointer.
    return item && scene_ ? scene_->EntityById(item->data(Qt::UserRole).toUInt()) : EntityPtr();
}

void ECEditorWindow::ShowSelected()
{
    // Filling the tree emits itemChanged for the new texts; while the flag is set OnItemChanged
    // ignores them and does not take them for user edits.
    filling_ = true;
    tree_->clear();
    if (const EntityPtr e = SelectedEntity())
    {
        for (const ComponentPtr& c : e->Components())
        {
            auto* component = new QTreeWidgetItem(tree_);
            component->setText(NameColumn, c->TypeName());
            component->setText(TypeColumn, c->Name().isEmpty() ? QString() : "\"" + c->Name() + "\"");
            // The address serves as a key to compare with live components. It is not turned back
            // into a pointer, since the component may be gone by the time the row is used.
            component->setData(NameColumn, ComponentRole, quintptr(c.get()));
            for (IAttribute* a : c->NonEmptyAttributes())
            {
                auto* item = new QTreeWidgetItem(component);
                item->setText(NameColumn, a->Name());
                item->setText(TypeColumn, a->TypeName());
                item->setText(ValueColumn, a->ToString());
                item->setData(NameColumn, AttributeRole, a->Id());
                item->setData(NameColumn, ComponentRole, quintptr(c.get()));
                // Tree items are not editable by default, so component rows stay read-only and
                // just the attribute rows open an editor.
                item->setFlags(item->flags() | Qt::ItemIsEditable);
            }
            component->setExpanded(true);
        }
    }
    filling_ = false;
}

// Several components may share a type, so the search goes on to the next one of that type when the
// id is not found; the first match in tree order is returned.
QTreeWidgetItem* ECEditorWindow::AttributeItem(const QString& componentType, const QString& attributeId) const
{
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* component = tree_->topLevelItem(i);
        if (component->text(NameColumn) != componentType)
            continue;
        for (int j = 0; j < component->childCount(); ++j)
            if (component->child(j)->data(NameColumn, AttributeRole).toString() == attributeId)
                return component->child(j);
    }
    return nullptr;
}

// Refreshes one value in place, which keeps the tree's selection and expanded rows, unlike a
// rebuild by ShowSelected. Changes on entities other than the selected one are dropped.
void ECEditorWindow::UpdateValue(IComponent* component, IAttribute* attribute)
{
    const EntityPtr e = SelectedEntity();
    if (!component || !attribute || !e || component->ParentEntity() != e.get())
        return;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* c = tree_->topLevelItem(i);
        if (c->data(NameColumn, ComponentRole).value<quintptr>() != quintptr(component))
            continue;
        for (int j = 0; j < c->childCount(); ++j)
            if (c->child(j)->data(NameColumn, AttributeRole).toString() == attribute->Id())
            {
                filling_ = true;
                c->child(j)->setText(ValueColumn, attribute->ToString());
                filling_ = false;
            }
    }
    // The row label contains the entity's name, so a change in its EC_Name component has to
    // rewrite the label as well.
    if (component->TypeName() == EC_Name::TypeNameStatic())
        if (QListWidgetItem* item = entities_->currentItem())
            item->setText(QString("%1 %2").arg(e->Id()).arg(e->Name()));
}

void ECEditorWindow::OnItemChanged(QTreeWidgetItem* item, int column)
{
    // An item without a parent is a component row, which has no attribute to write.
    if (filling_ || column != ValueColumn || !item || !item->parent())
        return;
    const EntityPtr e = SelectedEntity();
    // The stored key is matched against the components the entity has now; if the component has
    // been removed since the tree was filled, nothing matches and the edit is dropped.
    const quintptr key = item->data(NameColumn, ComponentRole).value<quintptr>();
    IComponent* component = nullptr;
    if (e)
        for (const ComponentPtr& c : e->Components())
            if (quintptr(c.get()) == key)
                component = c.get();
    IAttribute* attribute = component ? component->GetAttribute(item->data(NameColumn, AttributeRole).toString()) : nullptr;
    if (!attribute)
        return;
    const QString text = item->text(ValueColumn);
    // Closing the cell editor with the text unchanged must not write the attribute, as that would
    // send out a change for nothing.
    if (text == attribute->ToString())
        return;
    if (!attribute->IsValidText(text) || !attribute->FromString(text, AttributeChange::Default))
    {
        LogWarning(QString("EC Editor: \"%1\" is no value for %2 of %3.").arg(text, attribute->Name(), component->TypeName()));
        // Putting the old value back changes the item again; without the flag this handler would
        // be entered a second time.
        filling_ = true;
        item->setText(ValueColumn, attribute->ToString());
        filling_ = false;
    }
}
