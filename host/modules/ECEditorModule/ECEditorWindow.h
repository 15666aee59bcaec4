// The "EC Editor" window: a list of entities to edit and, for the chosen
// one, its components with their attributes (name, type, value). A value
// edited in the tree is written to the attribute (change type Default, so
// it replicates like any local change); text the attribute does not take
// is refused with a warning and the value shown again.
#pragma once

#include "CoreTypes.h"
#include "Scene.h"
#include "SceneFwd.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class Framework;
class IAttribute;
class IComponent;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

class ECEditorWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ECEditorWindow(Framework* framework, QWidget* parent = nullptr);
    ~ECEditorWindow() override;

    /// The chosen entity, or null.
    EntityPtr SelectedEntity() const;
    /// The ids listed, in the order added.
    QList<entity_id_t> ListedEntities() const;
    Scene* EditedScene() const { return scene_.data(); }
    QTreeWidget* ComponentTree() const { return tree_; }
    /// The tree item of an attribute of the chosen entity ("EC_Name", "name").
    QTreeWidgetItem* AttributeItem(const QString& componentType, const QString& attributeId) const;

    enum Column { NameColumn = 0, TypeColumn = 1, ValueColumn = 2 };

public slots:
    void ClearEntities();
    /// Adds the entities of the ids that are not listed yet, of the scene
    /// given (else the main camera's, else the first scene that has the
    /// first id); with select the first of them is chosen.
    void AddEntities(const QList<entity_id_t>& ids, bool select, Scene* scene = nullptr);
    /// Chooses a listed entity.
    bool SelectEntity(entity_id_t id);

private slots:
    void ShowSelected();
    void OnItemChanged(QTreeWidgetItem* item, int column);

private:
    void Hook(Scene* scene);
    void UpdateValue(IComponent* component, IAttribute* attribute);

    Framework* framework_;
    QPointer<Scene> scene_;
    QListWidget* entities_;
    QTreeWidget* tree_;
    bool filling_ = false;
};
