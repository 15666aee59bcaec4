// An entity: an id, flags and a set of components, living in one scene.
#pragma once

#include "AttributeChange.h"
#include "EntityAction.h"
#include "IComponent.h"
#include "SceneFwd.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

/// Ids with this bit set belong to local (never replicated) entities.
const entity_id_t LocalEntityIdBit = 0x80000000u;

class Entity : public QObject, public boost::enable_shared_from_this<Entity>
{
    Q_OBJECT
    // Scripts (a world script's "me") see the id, the name and GetComponentRaw.
    Q_PROPERTY(uint id READ Id)
    Q_PROPERTY(QString name READ Name WRITE SetName)
public:
    typedef QMap<component_id_t, ComponentPtr> ComponentMap;
    typedef std::vector<ComponentPtr> ComponentVector;
    typedef QMap<QString, EntityAction*> ActionMap;

    /// Made by Scene::CreateEntity; scene may be null for a free-standing entity.
    Entity(Framework* framework, entity_id_t id, bool temporary, Scene* scene);
    ~Entity() override;

    entity_id_t Id() const { return id_; }
    /// Bit 31 of the id.
    bool IsLocal() const { return (id_ & LocalEntityIdBit) != 0; }
    bool IsReplicated() const { return !IsLocal(); }
    bool IsTemporary() const { return temporary_; }
    /// Temporary entities are not saved; the scene signals the toggle.
    void SetTemporary(bool temporary, AttributeChange::Type change = AttributeChange::Default);
    /// A world server's entity that a user's change created (scene
    /// replication marks it): what it carries came from the network, not
    /// from the operator's scene. Never cleared.
    bool CreatedByPeer() const { return createdByPeer_ != 0; }
    /// The connection id of the user whose change created it (0: none).
    u32 CreatedBy() const { return createdByPeer_; }
    void MarkCreatedByPeer(u32 connectionId) { createdByPeer_ = connectionId ? connectionId : createdByPeer_; }

    /// Name, group and description live in the entity's EC_Name; the
    /// setters create one when missing.
    QString Name() const;
    void SetName(const QString& name, AttributeChange::Type change = AttributeChange::Default);
    QString Group() const;
    void SetGroup(const QString& group, AttributeChange::Type change = AttributeChange::Default);
    QString Description() const;
    void SetDescription(const QString& description, AttributeChange::Type change = AttributeChange::Default);
    /// "Entity <id>" or "Entity \"<name>\" (<id>)".
    QString ToString() const;

    Scene* ParentScene() const { return scene_; }
    Framework* GetFramework() const { return framework_; }

    // Components
    const ComponentMap& Components() const { return components_; }
    int NumComponents() const { return components_.size(); }
    ComponentPtr ComponentById(component_id_t id) const;
    /// First component of the type (type name with or without "EC_").
    ComponentPtr Component(const QString& typeName) const;
    ComponentPtr Component(const QString& typeName, const QString& name) const;
    ComponentPtr Component(u32 typeId) const;
    ComponentPtr Component(u32 typeId, const QString& name) const;
    ComponentPtr GetComponent(const QString& typeName) const { return Component(typeName); }
    /// For scripts: the component of the type (and name, when given), or null.
    Q_INVOKABLE IComponent* GetComponentRaw(const QString& typeName, const QString& name = QString()) const
    {
        return (name.isEmpty() ? Component(typeName) : Component(typeName, name)).get();
    }
    ComponentPtr GetComponent(const QString& typeName, const QString& name) const { return Component(typeName, name); }
    ComponentPtr GetComponent(u32 typeId) const { return Component(typeId); }
    ComponentPtr GetComponent(u32 typeId, const QString& name) const { return Component(typeId, name); }
    template <typename T> boost::shared_ptr<T> Component() const
    {
        return boost::dynamic_pointer_cast<T>(Component(T::TypeNameStatic()));
    }
    template <typename T> boost::shared_ptr<T> Component(const QString& name) const
    {
        return boost::dynamic_pointer_cast<T>(Component(T::TypeNameStatic(), name));
    }
    template <typename T> boost::shared_ptr<T> GetComponent() const { return Component<T>(); }
    template <typename T> boost::shared_ptr<T> GetComponent(const QString& name) const { return Component<T>(name); }
    ComponentVector ComponentsOfType(u32 typeId) const;
    ComponentVector ComponentsOfType(const QString& typeName) const;
    template <typename T> std::vector<boost::shared_ptr<T>> ComponentsOfType() const
    {
        std::vector<boost::shared_ptr<T>> out;
        for (const ComponentPtr& c : ComponentsOfType(T::TypeNameStatic()))
            if (boost::shared_ptr<T> t = boost::dynamic_pointer_cast<T>(c))
                out.push_back(t);
        return out;
    }

    /// Reuses the component of that type and name, else creates and adds one.
    ComponentPtr GetOrCreateComponent(const QString& typeName, const QString& name = "",
                                      AttributeChange::Type change = AttributeChange::Default, bool replicated = true);
    ComponentPtr GetOrCreateComponent(const QString& typeName, AttributeChange::Type change, bool replicated = true);
    ComponentPtr GetOrCreateComponent(u32 typeId, AttributeChange::Type change = AttributeChange::Default,
                                      bool replicated = true);
    ComponentPtr GetOrCreateComponent(u32 typeId, const QString& name,
                                      AttributeChange::Type change = AttributeChange::Default, bool replicated = true);
    template <typename T>
    boost::shared_ptr<T> GetOrCreateComponent(const QString& name = "",
                                              AttributeChange::Type change = AttributeChange::Default,
                                              bool replicated = true)
    {
        return boost::dynamic_pointer_cast<T>(GetOrCreateComponent(T::TypeNameStatic(), name, change, replicated));
    }

    /// Creates and adds a component; null (with an error) for an unknown type.
    ComponentPtr CreateComponent(const QString& typeName, const QString& name = "",
                                 AttributeChange::Type change = AttributeChange::Default, bool replicated = true);
    ComponentPtr CreateComponent(u32 typeId, const QString& name = "",
                                 AttributeChange::Type change = AttributeChange::Default, bool replicated = true);
    template <typename T>
    boost::shared_ptr<T> CreateComponent(const QString& name = "", AttributeChange::Type change = AttributeChange::Default,
                                         bool replicated = true)
    {
        return boost::dynamic_pointer_cast<T>(CreateComponent(T::TypeNameStatic(), name, change, replicated));
    }
    /// For the network layer: creates the component under a given component
    /// id; null when the id is taken or the type unknown.
    ComponentPtr CreateComponentWithId(component_id_t compId, u32 typeId, const QString& name,
                                       AttributeChange::Type change, bool replicated = true);

    /// Adds a detached component (new id). A component already in this
    /// entity is left as it is (returns true); one that belongs to another
    /// entity is refused (false).
    bool AddComponent(const ComponentPtr& component, AttributeChange::Type change = AttributeChange::Default);
    /// Adds under the given id (0 = next free); false when the id is taken.
    bool AddComponent(component_id_t id, const ComponentPtr& component,
                      AttributeChange::Type change = AttributeChange::Default);
    void RemoveComponent(const ComponentPtr& component, AttributeChange::Type change = AttributeChange::Default);
    void RemoveComponentById(component_id_t id, AttributeChange::Type change = AttributeChange::Default);
    void RemoveComponents(u32 typeId, AttributeChange::Type change = AttributeChange::Default);
    void RemoveComponents(const QString& typeName, AttributeChange::Type change = AttributeChange::Default);
    void RemoveAllComponents(AttributeChange::Type change = AttributeChange::Default);

    /// A copy in the same scene with every component (values and flags). A
    /// clone of a local entity made with local false is an ordinary
    /// replicated entity. cloneName empty keeps the name.
    EntityPtr Clone(bool local, bool temporary, const QString& cloneName = "",
                    AttributeChange::Type change = AttributeChange::Default) const;

    // Actions
    /// The action object of that name (created on first use, owned by the entity).
    EntityAction* Action(const QString& name);
    void RemoveAction(const QString& name);
    const ActionMap& Actions() const { return actions_; }
    /// Runs an action: Local triggers it here; Server triggers it here on
    /// the authority, else it is handed to the network layer through
    /// Scene::ActionTriggered; Peers likewise goes to the network layer.
    void Exec(EntityAction::ExecTypeField type, const QString& action, const QString& p1 = "",
              const QString& p2 = "", const QString& p3 = "");
    void Exec(EntityAction::ExecTypeField type, const QString& action, const QStringList& params);

    // Host-internal
    void SetNewId(entity_id_t id) { id_ = id; }
    void SetScene(Scene* scene);

signals:
    void ComponentAdded(IComponent* component, AttributeChange::Type change);
    void ComponentRemoved(IComponent* component, AttributeChange::Type change);
    void EntityRemoved(Entity* entity, AttributeChange::Type change);
    void TemporaryStateToggled(Entity* entity, AttributeChange::Type change);

private:
    component_id_t NextFreeComponentId(bool replicated) const;
    ComponentPtr NameComponent() const;

    Framework* framework_ = nullptr;
    Scene* scene_ = nullptr;
    entity_id_t id_ = 0;
    bool temporary_ = false;
    u32 createdByPeer_ = 0;
    ComponentMap components_;
    ActionMap actions_;
};

Q_DECLARE_METATYPE(Entity*)
Q_DECLARE_METATYPE(EntityPtr)
