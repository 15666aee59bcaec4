/*
 * Implements an entity as a map of components ordered by id, plus named actions, and the text
 * references that find entities again. Components made by type name or type id come from the
 * SceneAPI and go through AddComponent, which sets id and parent before anyone is told. Component
 * and temporary-flag changes are signalled both on the entity and through its scene, unless the
 * change type is Disconnected. Name, group and description live in an EC_Name component, which the
 * setters create when it is missing.
 */
#include "Entity.h"

#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EntityReference.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"

namespace
{
// Falls back to the global framework instance when given none, and returns null when that is
// missing too, so callers must test the result.
SceneAPI* Api(Framework* fw)
{
    if (!fw)
        fw = Framework::instance;
    return fw ? fw->Scene() : nullptr;
}
}

Entity::Entity(Framework* framework, entity_id_t id, bool temporary, Scene* scene)
    : framework_(framework ? framework : Framework::instance), scene_(scene), id_(id), temporary_(temporary)
{
}

// Components are shared and may outlive the entity, so their parent pointers are cleared first.
// Actions are raw pointers owned here and die with the entity. No removal signals are sent.
Entity::~Entity()
{
    for (const ComponentPtr& c : components_)
        c->SetParentEntity(nullptr);
    components_.clear();
    qDeleteAll(actions_);
}

// Every component is given the new scene as well, so that it agrees with its entity.
void Entity::SetScene(Scene* scene)
{
    scene_ = scene;
    for (const ComponentPtr& c : components_)
        c->SetEntityScene(scene);
    // Parent references are resolved through a scene, so the parents and world values that
    // placeables have kept must be worked out again.
    EC_Placeable::WorldChanged();
}

// Setting the value it already has sends no signal. A Disconnected change still stores the flag,
// but silently.
void Entity::SetTemporary(bool temporary, AttributeChange::Type change)
{
    if (temporary == temporary_)
        return;
    temporary_ = temporary;
    if (change == AttributeChange::Disconnected)
        return;
    emit TemporaryStateToggled(this, change);
    if (scene_)
        scene_->EmitEntityTemporaryStateToggled(this, change);
}

ComponentPtr Entity::NameComponent() const { return Component(EC_Name::TypeIdStatic()); }

// Without an EC_Name component the cast gives null and the result is an empty string, so a caller
// can't tell a missing name from an empty one.
QString Entity::Name() const
{
    boost::shared_ptr<EC_Name> n = boost::dynamic_pointer_cast<EC_Name>(NameComponent());
    return n ? n->name.Get() : QString();
}

QString Entity::Group() const
{
    boost::shared_ptr<EC_Name> n = boost::dynamic_pointer_cast<EC_Name>(NameComponent());
    return n ? n->group.Get() : QString();
}

QString Entity::Description() const
{
    boost::shared_ptr<EC_Name> n = boost::dynamic_pointer_cast<EC_Name>(NameComponent());
    return n ? n->description.Get() : QString();
}

// A missing EC_Name is created with the entity's own replication, so a local entity gets a local
// one. Listeners to ComponentAdded then hear of the component before its name is set. If creation
// fails, nothing is set.
void Entity::SetName(const QString& name, AttributeChange::Type change)
{
    boost::shared_ptr<EC_Name> n = boost::dynamic_pointer_cast<EC_Name>(GetOrCreateComponent(EC_Name::TypeIdStatic(), change, IsReplicated()));
    if (n)
        n->name.Set(name, change);
}

void Entity::SetGroup(const QString& group, AttributeChange::Type change)
{
    boost::shared_ptr<EC_Name> n = boost::dynamic_pointer_cast<EC_Name>(GetOrCreateComponent(EC_Name::TypeIdStatic(), change, IsReplicated()));
    if (n)
        n->group.Set(group, change);
}

void Entity::SetDescription(const QString& description, AttributeChange::Type change)
{
    boost::shared_ptr<EC_Name> n = boost::dynamic_pointer_cast<EC_Name>(GetOrCreateComponent(EC_Name::TypeIdStatic(), change, IsReplicated()));
    if (n)
        n->description.Set(description, change);
}

QString Entity::ToString() const
{
    const QString name = Name();
    if (name.isEmpty())
        return QString("Entity %1").arg(id_);
    return QString("Entity \"%1\" (%2)").arg(name).arg(id_);
}

// An unknown id gives a null pointer.
ComponentPtr Entity::ComponentById(component_id_t id) const { return components_.value(id); }

// The type name may come with or without its prefix. The map is walked in ascending id order, so
// of several components of one type the lowest id wins.
ComponentPtr Entity::Component(const QString& typeName) const
{
    const QString t = IComponent::EnsureTypeNameWithPrefix(typeName);
    for (const ComponentPtr& c : components_)
        if (c->TypeName() == t)
            return c;
    return ComponentPtr();
}

ComponentPtr Entity::Component(const QString& typeName, const QString& name) const
{
    const QString t = IComponent::EnsureTypeNameWithPrefix(typeName);
    for (const ComponentPtr& c : components_)
        if (c->TypeName() == t && c->Name() == name)
            return c;
    return ComponentPtr();
}

ComponentPtr Entity::Component(u32 typeId) const
{
    for (const ComponentPtr& c : components_)
        if (c->TypeId() == typeId)
            return c;
    return ComponentPtr();
}

ComponentPtr Entity::Component(u32 typeId, const QString& name) const
{
    for (const ComponentPtr& c : components_)
        if (c->TypeId() == typeId && c->Name() == name)
            return c;
    return ComponentPtr();
}

// Returns a separate list of shared pointers, which lets RemoveComponents change the map while
// going through the result.
Entity::ComponentVector Entity::ComponentsOfType(u32 typeId) const
{
    ComponentVector out;
    for (const ComponentPtr& c : components_)
        if (c->TypeId() == typeId)
            out.push_back(c);
    return out;
}

Entity::ComponentVector Entity::ComponentsOfType(const QString& typeName) const
{
    const QString t = IComponent::EnsureTypeNameWithPrefix(typeName);
    ComponentVector out;
    for (const ComponentPtr& c : components_)
        if (c->TypeName() == t)
            out.push_back(c);
    return out;
}

// Both type and name must match. A component that already exists is returned as it is, and change
// and replicated are then ignored.
ComponentPtr Entity::GetOrCreateComponent(const QString& typeName, const QString& name, AttributeChange::Type change,
                                          bool replicated)
{
    if (ComponentPtr c = Component(typeName, name))
        return c;
    return CreateComponent(typeName, name, change, replicated);
}

// Any component of the type will do, whatever its name; only a newly created one is given the
// empty name.
ComponentPtr Entity::GetOrCreateComponent(const QString& typeName, AttributeChange::Type change, bool replicated)
{
    if (ComponentPtr c = Component(typeName))
        return c;
    return CreateComponent(typeName, QString(), change, replicated);
}

ComponentPtr Entity::GetOrCreateComponent(u32 typeId, AttributeChange::Type change, bool replicated)
{
    if (ComponentPtr c = Component(typeId))
        return c;
    return CreateComponent(typeId, QString(), change, replicated);
}

ComponentPtr Entity::GetOrCreateComponent(u32 typeId, const QString& name, AttributeChange::Type change, bool replicated)
{
    if (ComponentPtr c = Component(typeId, name))
        return c;
    return CreateComponent(typeId, name, change, replicated);
}

ComponentPtr Entity::CreateComponent(const QString& typeName, const QString& name, AttributeChange::Type change,
                                     bool replicated)
{
    SceneAPI* api = Api(framework_);
    ComponentPtr c = api ? api->CreateComponentByName(scene_, typeName, name) : ComponentPtr();
    // The component is also null when there is no SceneAPI to ask.
    if (!c)
    {
        LogError(QString("Entity %1: cannot create a component of unknown type \"%2\"").arg(id_).arg(typeName));
        return c;
    }
    // A local entity can't hold a replicated component, so the request is narrowed here. This must
    // come before AddComponent, which picks the id range from the flag.
    c->SetReplicated(replicated && IsReplicated());
    AddComponent(c, change);
    return c;
}

ComponentPtr Entity::CreateComponent(u32 typeId, const QString& name, AttributeChange::Type change, bool replicated)
{
    SceneAPI* api = Api(framework_);
    ComponentPtr c = api ? api->CreateComponentById(scene_, typeId, name) : ComponentPtr();
    if (!c)
    {
        LogError(QString("Entity %1: cannot create a component of unknown type id %2").arg(id_).arg(typeId));
        return c;
    }
    c->SetReplicated(replicated && IsReplicated());
    AddComponent(c, change);
    return c;
}

// For callers that already know the id, where 0 means pick a free one. An id in use gives null
// without a log message, and so does a type that can't be created.
ComponentPtr Entity::CreateComponentWithId(component_id_t compId, u32 typeId, const QString& name,
                                           AttributeChange::Type change, bool replicated)
{
    if (compId != 0 && components_.contains(compId))
        return ComponentPtr();
    SceneAPI* api = Api(framework_);
    ComponentPtr c = api ? api->CreateComponentById(scene_, typeId, name) : ComponentPtr();
    if (!c)
        return c;
    c->SetReplicated(replicated && IsReplicated());
    if (!AddComponent(compId, c, change))
        return ComponentPtr();
    return c;
}

// Gives one more than the highest id used in the range, so gaps are not filled. With ids 1, 2, 5
// and 0x80000000, a replicated component gets 6 and a local one 0x80000001. If 5 is removed, the
// next replicated id is 3.
component_id_t Entity::NextFreeComponentId(bool replicated) const
{
    // Replicated components count up from 1, local ones from 0x80000000.
    component_id_t id = replicated ? 1 : LocalEntityIdBit;
    const component_id_t end = replicated ? LocalEntityIdBit : 0xFFFFFFFFu;
    if (!components_.isEmpty())
    {
        // Finds the first key at or past the range's end; the one before it is the highest below
        // the end. That key may still lie under the range's start, as when only replicated
        // components exist and a local id is wanted, and then the start value stands.
        auto it = components_.lowerBound(end);
        if (it != components_.begin())
        {
            --it;
            if (it.key() >= id)
                id = it.key() + 1;
        }
    }
    while (id < end && components_.contains(id))
        ++id;
    return id;
}

bool Entity::AddComponent(const ComponentPtr& component, AttributeChange::Type change)
{
    return AddComponent(0, component, change);
}

// Gives the component its id, stores it and makes this entity its parent. Returns false for a null
// component, one owned by another entity, or an id in use; in these cases nothing is changed.
bool Entity::AddComponent(component_id_t id, const ComponentPtr& component, AttributeChange::Type change)
{
    if (!component)
        return false;
    if (component->ParentEntity() == this)
        return true; // Already here: nothing to do.
    // A component has one parent at a time, so it must be removed from its old entity before it
    // can be added here.
    if (component->ParentEntity())
    {
        LogError(QString("Entity %1: component %2 \"%3\" belongs to another entity")
                     .arg(id_).arg(component->TypeName(), component->Name()));
        return false;
    }
    if (id == 0)
        id = NextFreeComponentId(component->IsReplicated());
    else if (components_.contains(id))
    {
        LogError(QString("Entity %1: component id %2 is taken").arg(id_).arg(id));
        return false;
    }
    component->SetNewId(id);
    components_.insert(id, component);
    component->SetParentEntity(this);
    // The scene is told about a name component even for a Disconnected change, which sends no
    // signals.
    if (scene_ && component->TypeId() == EC_Name::TypeIdStatic())
        scene_->NoteEntityName(this);
    if (change != AttributeChange::Disconnected)
    {
        // Id, map entry and parent are all set by now, so listeners can look the component up
        // through the entity.
        emit ComponentAdded(component.get(), change);
        if (scene_)
            scene_->EmitComponentAdded(this, component.get(), change);
    }
    return true;
}

// A component that belongs to another entity is ignored; without this test its id could remove an
// unrelated component here.
void Entity::RemoveComponent(const ComponentPtr& component, AttributeChange::Type change)
{
    if (!component || component->ParentEntity() != this)
        return;
    RemoveComponentById(component->Id(), change);
}

void Entity::RemoveComponentById(component_id_t id, AttributeChange::Type change)
{
    // This copy of the shared pointer keeps the component alive through the signals and after the
    // map entry is gone.
    ComponentPtr c = components_.value(id);
    if (!c)
        return;
    // Listeners are told while the component is still attached, so they can read its parent and
    // id. The scene hears first and the entity second, the reverse of adding.
    if (change != AttributeChange::Disconnected)
    {
        if (scene_)
            scene_->EmitComponentRemoved(this, c.get(), change);
        emit ComponentRemoved(c.get(), change);
    }
    components_.remove(id);
    c->SetParentEntity(nullptr);
    // Reported after the removal, so that Name() no longer reads from the removed component.
    if (scene_ && c->TypeId() == EC_Name::TypeIdStatic())
        scene_->NoteEntityName(this);
}

void Entity::RemoveComponents(u32 typeId, AttributeChange::Type change)
{
    for (const ComponentPtr& c : ComponentsOfType(typeId))
        RemoveComponent(c, change);
}

void Entity::RemoveComponents(const QString& typeName, AttributeChange::Type change)
{
    for (const ComponentPtr& c : ComponentsOfType(typeName))
        RemoveComponent(c, change);
}

// Works from the highest id down and reads the map afresh on each pass, so a listener that removes
// further components doesn't invalidate the loop.
void Entity::RemoveAllComponents(AttributeChange::Type change)
{
    while (!components_.isEmpty())
        RemoveComponentById(components_.lastKey(), change);
}

// Makes a new entity in the same scene and adds a clone of each component, with newly assigned
// ids. Actions are not carried over. Returns null without a scene or a SceneAPI.
EntityPtr Entity::Clone(bool local, bool temporary, const QString& cloneName, AttributeChange::Type change) const
{
    if (!scene_)
        return EntityPtr();
    SceneAPI* api = Api(framework_);
    if (!api)
        return EntityPtr();
    EntityPtr e = local ? scene_->CreateLocalEntity(QStringList(), change, false, temporary)
                        : scene_->CreateEntity(0, QStringList(), change, true, true, temporary);
    if (!e)
        return e;
    for (const ComponentPtr& c : components_)
    {
        ComponentFactoryPtr f = api->GetFactory(c->TypeId());
        ComponentPtr copy = f ? f->Clone(c.get(), c->Name()) : ComponentPtr();
        // A component whose type has no factory, or whose cloning fails, is left out and the rest
        // are still copied.
        if (!copy)
            continue;
        // A local clone gets local components only. A replicated clone keeps each component's own
        // flag, except when the source entity is local: its components were made local because of
        // it, so all copies become replicated.
        copy->SetReplicated(!local && (c->IsReplicated() || IsLocal()));
        e->AddComponent(copy, change);
    }
    // Done after the copying, so that a cloned EC_Name is reused and renamed. With an empty
    // cloneName, the clone keeps whatever that copy brought.
    if (!cloneName.isEmpty())
        e->SetName(cloneName, change);
    return e;
}

// Creates the action on first use. The entity keeps ownership, so the pointer is valid until
// RemoveAction or the entity's destruction.
EntityAction* Entity::Action(const QString& name)
{
    EntityAction* a = actions_.value(name);
    if (!a)
    {
        a = new EntityAction(name);
        actions_.insert(name, a);
    }
    return a;
}

// An unknown name yields a null pointer, which delete accepts.
void Entity::RemoveAction(const QString& name) { delete actions_.take(name); }

void Entity::Exec(EntityAction::ExecTypeField type, const QString& action, const QString& p1, const QString& p2,
                  const QString& p3)
{
    QStringList params;
    params << p1 << p2 << p3;
    // Only trailing empty parameters are dropped, so positions hold: "a", "", "" becomes one
    // parameter, while "", "b", "" becomes two, the first of them empty.
    while (!params.isEmpty() && params.last().isEmpty())
        params.removeLast();
    Exec(type, action, params);
}

// The type is a set of flags deciding whether the action runs here, is passed on through the
// scene, or both. Server runs here on the authority and is passed on elsewhere; Local runs here;
// Peers is passed on. So Local with Peers does both, while Server alone without a scene does
// nothing.
void Entity::Exec(EntityAction::ExecTypeField type, const QString& action, const QStringList& params)
{
    if (action.isEmpty() || type == EntityAction::Invalid)
        return;
    const bool authority = scene_ && scene_->IsAuthority();
    bool runHere = (type & EntityAction::Local) || ((type & EntityAction::Server) && authority);
    bool travels = ((type & EntityAction::Server) && !authority) || (type & EntityAction::Peers);
    if (travels && scene_)
        scene_->EmitActionTriggered(this, action, params, type);
    if (runHere)
    {
        // Looks the action up without creating it, so one that nobody asked for through Action()
        // is skipped here, though it may already have been passed on.
        EntityAction* a = actions_.value(action);
        // Missing parameters are passed as empty strings, and the full list goes along for actions
        // with more than three.
        if (a)
            a->Trigger(params.value(0), params.value(1), params.value(2), params);
    }
}

// EntityReference

bool EntityReference::IsEmpty() const { return ref.trimmed().isEmpty() || ref.trimmed() == "0"; }

// Prefers the name, but only when it is unique in the entity's scene; otherwise the id is stored.
// Of two entities called "Door", the one with id 7 is stored as "7". A null entity clears the
// reference.
void EntityReference::Set(Entity* entity)
{
    if (!entity)
    {
        ref.clear();
        return;
    }
    const QString name = entity->Name();
    Scene* scene = entity->ParentScene();
    if (!name.isEmpty() && scene && scene->IsUniqueName(name))
        ref = name;
    else
        ref = QString::number(entity->Id());
}

void EntityReference::Set(const EntityPtr& entity) { Set(entity.get()); }

// Text that reads as a number is tried as an id first and then as a name, so an entity named "12"
// is still found when no entity has id 12.
EntityPtr EntityReference::Lookup(Scene* scene) const
{
    if (!scene || IsEmpty())
        return EntityPtr();
    const QString t = ref.trimmed();
    bool ok = false;
    entity_id_t id = t.toUInt(&ok);
    if (ok)
        if (EntityPtr e = scene->EntityById(id))
            return e;
    return scene->EntityByName(t);
}

// Tests this entity alone, by id or by name, without asking a scene. Several entities sharing a
// name therefore all match, where Lookup returns a single one.
bool EntityReference::Matches(Entity* entity) const
{
    if (!entity || IsEmpty())
        return false;
    const QString t = ref.trimmed();
    bool ok = false;
    entity_id_t id = t.toUInt(&ok);
    if (ok && id == entity->Id())
        return true;
    return t == entity->Name();
}
