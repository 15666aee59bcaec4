/*
 * Keeps a scene's entities in a map by id, with a name index derived from it, and creates,
 * removes, renumbers, searches, loads and saves them. Descriptions, XML text and scene files all
 * lead to one creation routine, which checks ids and fills detached components before it touches
 * the map. Entities go into the map first, then get their components, and are announced last, so
 * handlers meet them complete. Code that changes an id, a name or the membership must keep the map
 * and both name tables in step and tell the placeables that the world changed. Emitters that take
 * a change type stay silent for Disconnected.
 */
#include "Scene.h"
#include "AssetAPI.h"

#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "SceneAPI.h"
#include "SceneXml.h"

#include <QDomDocument>
#include <QMetaMethod>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <vector>

namespace
{
/// Replicated ids: an authority hands out 1 ... 0x3FFFFFFF; a client view
/// hands out 0x40000000 ... 0x7FFFFFFF (ids the server has not acknowledged).
const entity_id_t UnackedIdBase = 0x40000000u;
}

// Counts nested entities too: one root with two children gives 3.
int SceneDesc::NumEntities() const
{
    int n = 0;
    // A std::function rather than a plain lambda, because the body has to call itself by name; it
    // captures itself by reference and so must not outlive this call.
    std::function<void(const QList<EntityDesc>&)> count = [&](const QList<EntityDesc>& l) {
        for (const EntityDesc& e : l)
        {
            ++n;
            count(e.children);
        }
    };
    count(entities);
    return n;
}

// A null framework falls back to the global instance, which may itself be null; later uses of
// framework_ test for that.
Scene::Scene(const QString& name, Framework* framework, bool viewEnabled, bool authority)
    : name_(name), framework_(framework ? framework : Framework::instance), viewEnabled_(viewEnabled), authority_(authority)
{
    // Both counters hold the last id handed out, so they start one below their range. An authority
    // starts at 0 and gives 1 first; a client view starts at 0x3FFFFFFF and gives 0x40000000
    // first. The local counter likewise gives LocalEntityIdBit first.
    lastReplicatedId_ = authority_ ? 0 : UnackedIdBase - 1;
    lastLocalId_ = LocalEntityIdBit - 1;
}

Scene::~Scene()
{
    // Entities may outlive the scene in someone's shared pointer: cut them loose.
    for (const EntityPtr& e : entities_)
    {
        e->RemoveAllComponents(AttributeChange::Disconnected);
        e->SetScene(nullptr);
    }
    entities_.clear();
    nameIndex_.clear();
    indexedNames_.clear();
}

// An unknown id gives a null pointer, not an error.
EntityPtr Scene::EntityById(entity_id_t id) const { return entities_.value(id); }

// Names need not be unique: if several entities share one, the first id in the index's set
// decides. The empty name is not indexed and finds nothing.
EntityPtr Scene::EntityByName(const QString& name) const
{
    if (name.isEmpty())
        return EntityPtr();
    const auto it = nameIndex_.constFind(name);
    if (it == nameIndex_.constEnd() || it->empty())
        return EntityPtr();
    return entities_.value(*it->begin());
}

// Brings the name index up to date with the entity's present name. It acts only if this scene is
// the entity's parent and the map holds this very object under its id, so a call made before
// insertion or after removal does nothing.
void Scene::NoteEntityName(Entity* entity)
{
    if (!entity || entity->ParentScene() != this)
        return;
    const entity_id_t id = entity->Id();
    const auto e = entities_.constFind(id);
    if (e == entities_.constEnd() || e->get() != entity)
        return;
    const QString name = entity->Name();
    const auto old = indexedNames_.constFind(id);
    // Stops when nothing changed: an indexed entity must still bear the recorded name, and one
    // without a record must still be unnamed. Going from "Door" to an empty name passes this test,
    // drops the old record below and then stops before indexing.
    if (old != indexedNames_.constEnd() ? *old == name : name.isEmpty())
        return;
    // Parent references may name it.
    EC_Placeable::WorldChanged();
    // The entity knows only its new name by now; the old one is found through indexedNames_, so
    // the old record must go before the new one overwrites it.
    UnindexName(id);
    if (name.isEmpty())
        return;
    nameIndex_[name].insert(id);
    indexedNames_.insert(id, name);
}

// Works from the recorded name, not from the entity, so it stays correct after a rename. An id
// without a record is ignored, which lets callers use it for unnamed entities as well.
void Scene::UnindexName(entity_id_t id)
{
    const auto old = indexedNames_.find(id);
    if (old == indexedNames_.end())
        return;
    const auto ids = nameIndex_.find(*old);
    if (ids != nameIndex_.end())
    {
        ids->erase(id);
        // A name whose last bearer is gone loses its entry, so the index does not fill up with
        // empty sets.
        if (ids->empty())
            nameIndex_.erase(ids);
    }
    // Goes last, because the lookup above still reads the name through this iterator.
    indexedNames_.erase(old);
}

// Also true for a name that nobody bears: the question is whether at most one entity has it.
bool Scene::IsUniqueName(const QString& name) const
{
    if (!name.isEmpty())
    {
        const auto it = nameIndex_.constFind(name);
        return it == nameIndex_.constEnd() || it->size() <= 1;
    }
    // Unnamed entities are missing from the index, so they are counted by walking the map. The
    // counter rises only on a match, and the second match ends the search.
    int n = 0;
    for (const EntityPtr& e : entities_)
        if (e->Name() == name && ++n > 1)
            return false;
    return true;
}

// The index can answer only a case-sensitive search for a non-empty name. Other searches walk the
// whole map, so an empty name finds the unnamed entities here, unlike in EntityByName.
EntityList Scene::FindEntitiesByName(const QString& name, Qt::CaseSensitivity cs) const
{
    EntityList out;
    if (cs == Qt::CaseSensitive && !name.isEmpty())
    {
        const auto it = nameIndex_.constFind(name);
        if (it != nameIndex_.constEnd())
            for (entity_id_t id : *it)
                if (const EntityPtr e = entities_.value(id))
                    out << e;
        return out;
    }
    for (const EntityPtr& e : entities_)
        if (e->Name().compare(name, cs) == 0)
            out << e;
    return out;
}

EntityList Scene::FindEntities(const QString& pattern) const
{
    // The converted expression is anchored at both ends, so the pattern must cover the whole name:
    // "Door*" finds "Door1" but not "OldDoor1".
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    EntityList out;
    for (const EntityPtr& e : entities_)
        if (re.match(e->Name()).hasMatch())
            out << e;
    return out;
}

// An empty substring is contained in every name and therefore returns all entities.
EntityList Scene::FindEntitiesContaining(const QString& substring, Qt::CaseSensitivity cs) const
{
    EntityList out;
    for (const EntityPtr& e : entities_)
        if (e->Name().contains(substring, cs))
            out << e;
    return out;
}

EntityList Scene::EntitiesOfGroup(const QString& group) const
{
    EntityList out;
    // An empty group means no group was asked for; without this test every ungrouped entity would
    // match.
    if (group.isEmpty())
        return out;
    for (const EntityPtr& e : entities_)
        if (e->Group() == group)
            out << e;
    return out;
}

// An empty name accepts any component of the type. An entity is listed once, however many of its
// components match.
EntityList Scene::EntitiesWithComponent(u32 typeId, const QString& name) const
{
    EntityList out;
    for (const EntityPtr& e : entities_)
        if (name.isEmpty() ? bool(e->Component(typeId)) : bool(e->Component(typeId, name)))
            out << e;
    return out;
}

EntityList Scene::EntitiesWithComponent(const QString& typeName, const QString& name) const
{
    EntityList out;
    for (const EntityPtr& e : entities_)
        if (name.isEmpty() ? bool(e->Component(typeName)) : bool(e->Component(typeName, name)))
            out << e;
    return out;
}

// Lists components rather than entities, so one entity can contribute several. An empty name
// accepts them all.
std::vector<ComponentPtr> Scene::Components(u32 typeId, const QString& name) const
{
    std::vector<ComponentPtr> out;
    for (const EntityPtr& e : entities_)
        for (const ComponentPtr& c : e->Components())
            if (c->TypeId() == typeId && (name.isEmpty() || c->Name() == name))
                out.push_back(c);
    return out;
}

std::vector<ComponentPtr> Scene::Components(const QString& typeName, const QString& name) const
{
    // The comparison below is literal, so the type name is brought to its prefixed form once,
    // before the walk.
    const QString t = IComponent::EnsureTypeNameWithPrefix(typeName);
    std::vector<ComponentPtr> out;
    for (const EntityPtr& e : entities_)
        for (const ComponentPtr& c : e->Components())
            if (c->TypeName() == t && (name.isEmpty() || c->Name() == name))
                out.push_back(c);
    return out;
}

// Searches upwards from the last id given and does not go back to reuse ids freed below it.
// Returns 0, which is never a valid id, when the range is used up.
entity_id_t Scene::NextFreeId()
{
    const entity_id_t end = authority_ ? UnackedIdBase : LocalEntityIdBit;
    entity_id_t id = lastReplicatedId_ + 1;
    // Ids can also be chosen by the caller of InsertEntity, so the counter alone does not prove
    // one free. With the counter at 4 and id 5 taken, the result is 6.
    while (id < end && entities_.contains(id))
        ++id;
    if (id >= end)
    {
        LogError("Scene " + name_ + ": out of replicated entity ids");
        return 0;
    }
    lastReplicatedId_ = id;
    return id;
}

entity_id_t Scene::NextFreeIdLocal()
{
    entity_id_t id = lastLocalId_ + 1;
    // The local range ends where the integer does: one past the highest id wraps to 0, and that
    // ends the search. After the highest id has been given, each further call fails at once.
    while (id != 0 && entities_.contains(id))
        ++id;
    if (id == 0)
    {
        LogError("Scene " + name_ + ": out of local entity ids");
        return 0;
    }
    lastLocalId_ = id;
    return id;
}

// Puts an empty entity into the map without announcing it; callers add the components and then
// emit the created signal. An id of 0 asks for the next free one of the right kind. Returns null
// on failure, with the reason logged.
EntityPtr Scene::InsertEntity(entity_id_t id, bool replicated, bool temporary)
{
    if (id == 0)
        id = replicated ? NextFreeId() : NextFreeIdLocal();
    if (id == 0)
        return EntityPtr();
    // Being replicated and having the local bit set must differ, so equality is the error. A
    // replicated entity with a local id compares true with true and is refused.
    if (replicated == bool(id & LocalEntityIdBit))
    {
        LogError(QString("Scene %1: entity id %2 is not a %3 id").arg(name_).arg(id).arg(replicated ? "replicated" : "local"));
        return EntityPtr();
    }
    if (entities_.contains(id))
    {
        LogError(QString("Scene %1: entity id %2 is already in use").arg(name_).arg(id));
        return EntityPtr();
    }
    EntityPtr e(new Entity(framework_, id, temporary, this));
    entities_.insert(id, e);
    // A parent reference may name its id.
    EC_Placeable::WorldChanged();
    return e;
}

// The created signal comes after the components, so that handlers find them in place. The shared
// pointer keeps the entity alive even if a handler removes it, in which case the caller gets an
// entity that no longer has a scene.
EntityPtr Scene::CreateEntity(entity_id_t id, const QStringList& components, AttributeChange::Type change, bool replicated,
                              bool componentsReplicated, bool temporary)
{
    EntityPtr e = InsertEntity(id, replicated, temporary);
    if (!e)
        return e;
    for (const QString& type : components)
        e->GetOrCreateComponent(type, change, componentsReplicated);
    EmitEntityCreated(e.get(), change);
    return e;
}

EntityPtr Scene::CreateLocalEntity(const QStringList& components, AttributeChange::Type change, bool componentsReplicated,
                                   bool temporary)
{
    // The 0 lets InsertEntity pick the id, and the false makes it pick a local one.
    return CreateEntity(0, components, change, false, componentsReplicated, temporary);
}

bool Scene::RemoveEntity(entity_id_t id, AttributeChange::Type change)
{
    // This shared pointer is needed for the whole method: without it, taking the entity out of the
    // map could destroy it while it is still in use.
    EntityPtr e = entities_.value(id);
    if (!e)
    {
        LogWarning(QString("Scene %1: cannot remove entity %2: no such entity").arg(name_).arg(id));
        return false;
    }
    // Handlers run first, while the entity still has its id, its components and its place in the
    // map.
    if (change != AttributeChange::Disconnected)
    {
        emit EntityRemoved(e.get(), change);
        emit e->EntityRemoved(e.get(), change);
    }
    // A handler may already have removed it.
    if (entities_.value(id) != e)
        return true;
    // The components go while the entity still belongs to the scene. NoteEntityName still accepts
    // a name change at this point, so the name is unindexed only afterwards, and the scene pointer
    // is cleared after the map entry is gone.
    e->RemoveAllComponents(change);
    UnindexName(id);
    entities_.remove(id);
    e->SetScene(nullptr);
    EC_Placeable::WorldChanged();
    return true;
}

void Scene::RemoveAllEntities(bool signal, AttributeChange::Type change)
{
    // Looks up the last key afresh each round instead of iterating, since handlers may remove or
    // add entities meanwhile. The highest id goes first, so local entities leave before replicated
    // ones.
    while (!entities_.isEmpty())
        RemoveEntity(entities_.lastKey(), signal ? change : AttributeChange::Disconnected);
    // Sent even when the single removals were silent.
    emit SceneCleared(this);
}

bool Scene::ChangeEntityId(entity_id_t oldId, entity_id_t newId)
{
    EntityPtr e = entities_.value(oldId);
    // A new id equal to the old one counts as taken, so that call returns false and changes
    // nothing.
    if (!e || newId == 0 || entities_.contains(newId))
        return false;
    // The order matters: the name record is filed under the old id and must go first, and
    // NoteEntityName accepts the entity only once it has the new id and the map holds it there.
    UnindexName(oldId);
    entities_.remove(oldId);
    e->SetNewId(newId);
    entities_.insert(newId, e);
    NoteEntityName(e.get());
    EC_Placeable::WorldChanged();
    emit EntityIdChanged(oldId, newId);
    return true;
}

// Descriptions

namespace
{
// One row of the creation plan. It points into the caller's description, which must stay unchanged
// while the plan is in use.
struct PreparedEntity
{
    const EntityDesc* desc = nullptr;
    // Index of the parent's row in the plan, or -1 for a root entity.
    int parent = -1;
    // Stays 0 until an id is settled, either taken from the description or handed out by the
    // scene.
    entity_id_t id = 0;
    /// The id the description gives, trimmed.
    QString givenId;
    std::vector<ComponentPtr> components;
};

// Turns the tree into rows with each parent ahead of its children. A root A with child B, followed
// by a root C, gives A (parent -1), B (parent 0) and C (parent -1).
void Flatten(const QList<EntityDesc>& list, int parent, std::vector<PreparedEntity>& out)
{
    for (const EntityDesc& d : list)
    {
        out.emplace_back();
        PreparedEntity& p = out.back();
        p.desc = &d;
        p.parent = parent;
        p.givenId = d.id.trimmed();
        // The recursion appends to the same vector and may move its rows, so p must not be used
        // after this call. That is also why parents are kept as indexes and not as pointers.
        Flatten(d.children, int(out.size()) - 1, out);
    }
}
}

QList<Entity*> Scene::CreateContentFromSceneDesc(const SceneDesc& desc, bool useEntityIdsFromDesc,
                                                 AttributeChange::Type change)
{
    return CreateContentInternal(desc, useEntityIdsFromDesc, change, false,
                                 desc.filename.isEmpty() ? QString("description") : desc.filename);
}

// Runs in stages: flatten, check ids, build components, clear if asked, settle ids, adjust parent
// references, insert, announce. A refusal before the clearing stage leaves the scene's entities as
// they were. The returned pointers do not own the entities.
QList<Entity*> Scene::CreateContentInternal(const SceneDesc& desc, bool useIds, AttributeChange::Type change,
                                            bool clearFirst, const QString& sourceName)
{
    QList<Entity*> created;
    SceneAPI* api = framework_ ? framework_->Scene() : nullptr;
    if (!api)
    {
        LogError("Scene " + name_ + ": no scene service, cannot create content");
        return created;
    }
    auto fail = [&](const QString& what) {
        LogError(QString("Scene %1: cannot create content from %2: %3").arg(name_, sourceName, what));
        return QList<Entity*>();
    };

    std::vector<PreparedEntity> plan;
    plan.reserve(size_t(desc.entities.size()));
    Flatten(desc.entities, -1, plan);

    // 1. Ids: every one checked before anything is created.
    QSet<entity_id_t> used;
    if (useIds)
        used.reserve(int(plan.size()));
    for (PreparedEntity& p : plan)
    {
        // A row without a given id is allowed even when ids are kept; its id stays 0 and is filled
        // in later.
        if (!useIds || p.givenId.isEmpty())
            continue;
        bool ok = false;
        // Takes a plain decimal number only: "12abc", "-1" and values too large for an unsigned
        // int are all refused.
        entity_id_t id = p.givenId.toUInt(&ok);
        if (!ok || id == 0)
            return fail(QString("entity id \"%1\" is not a positive number").arg(p.desc->id));
        // The local bit of the id and the local flag of the description must agree, because
        // InsertEntity would refuse the pair later, when the scene has already changed.
        if (bool(id & LocalEntityIdBit) != p.desc->local)
            return fail(QString("entity id %1 is not a %2 id").arg(id).arg(p.desc->local ? "local" : "replicated"));
        if (used.contains(id))
            return fail(QString("entity id %1 appears twice").arg(id));
        // When the scene is to be cleared first, ids in use now will be free by the time of
        // insertion.
        if (!clearFirst && entities_.contains(id))
            return fail(QString("entity id %1 is already in use").arg(id));
        used.insert(id);
        p.id = id;
    }

    // 2. Components, made detached and filled: a value that does not read
    // stops everything. Nobody sees them yet: their Qt properties are
    // written once they are full.
    {
        DeferredComponentProperties deferred;
        // Whether a component made already appears twice (then the set tells
        // which were taken).
        bool repeated = false;
        {
            std::vector<IComponent*> made;
            for (const PreparedEntity& p : plan)
                for (const ComponentDesc& cd : p.desc->components)
                    if (cd.component)
                        made.push_back(cd.component.get());
            // Sorting makes equal pointers neighbours, so one pass finds any repeat. The set below
            // is filled only if there is one.
            std::sort(made.begin(), made.end());
            repeated = std::adjacent_find(made.begin(), made.end()) != made.end();
        }
        QSet<IComponent*> taken;
        for (PreparedEntity& p : plan)
        {
            p.components.reserve(size_t(p.desc->components.size()));
            for (const ComponentDesc& cd : p.desc->components)
            {
                ComponentPtr c;
                // A component made already is taken as it is (once: a
                // description naming it twice gets a copy the second time).
                if (cd.component && !cd.component->ParentEntity() &&
                    (!repeated || !taken.contains(cd.component.get())))
                {
                    c = cd.component;
                    if (repeated)
                        taken.insert(c.get());
                }
                else if (cd.component)
                {
                    // Reached when the component already belongs to an entity or an earlier row
                    // has taken it. A new one of the same type and name gets its values, and the
                    // original stays where it is.
                    c = api->CreateComponentById(this, cd.component->TypeId(), cd.component->Name());
                    if (c)
                    {
                        c->CopyFrom(cd.component.get(), AttributeChange::Disconnected);
                        for (IAttribute* a : c->Attributes())
                            if (a)
                                a->SetValueChanged(true);
                    }
                }
                else
                {
                    // 0xFFFFFFFF marks a description without a type id. The id is tried first, and
                    // the type name serves if the id is absent or yields nothing.
                    if (cd.typeId != 0xFFFFFFFFu)
                        c = api->CreateComponentById(this, cd.typeId, cd.name);
                    if (!c && !cd.typeName.isEmpty())
                        c = api->CreateComponentByName(this, cd.typeName, cd.name);
                }
                // An unknown type costs only this component, with a warning, whereas an unreadable
                // value below rejects the whole description.
                if (!c)
                {
                    LogWarning(QString("Scene %1: %2: component type \"%3\" (%4) is unknown; left out")
                                   .arg(name_, sourceName, cd.typeName)
                                   .arg(cd.typeId == 0xFFFFFFFFu ? QString("no id") : QString::number(cd.typeId)));
                    continue;
                }
                QString error;
                // A component that came ready made already holds its values, so only freshly
                // created ones read the attribute list.
                if (!cd.component && !c->SetAttributesFromDesc(cd.attributes, AttributeChange::Disconnected, &error))
                    return fail(QString("%1 of entity %2: %3").arg(c->TypeName(), p.desc->id, error));
                // A component of a local entity is never replicated, whatever its own sync flag
                // says.
                c->SetReplicated(cd.sync && !p.desc->local);
                c->SetTemporary(cd.temporary);
                p.components.push_back(c);
            }
        }
    }
    // Runs only after every component has been read, so a description that fails halfway writes no
    // properties.
    for (PreparedEntity& p : plan)
        for (const ComponentPtr& c : p.components)
            c->SyncProperties();

    // 3. The description is good: now the scene changes.
    if (clearFirst)
        RemoveAllEntities(true, change);
    // Leads from the id text in the description to the id given here. If "5" becomes 12, a parent
    // reference reading "5" is set to 12 below.
    QMap<QString, entity_id_t> idMap;
    for (PreparedEntity& p : plan)
    {
        // New ids skip the ones the description keeps.
        while (p.id == 0)
        {
            // None of these entities is in the map yet, so the new ids differ from each other only
            // because each call moves the counter on. With 7 kept by the description and the
            // counter at 6, the first call gives 7, which is passed over, and the next gives 8.
            entity_id_t id = p.desc->local ? NextFreeIdLocal() : NextFreeId();
            if (id == 0)
                return fail("out of entity ids");
            if (!used.contains(id))
                p.id = id;
        }
        // Kept ids need no map: references to them stay as they are.
        if (!useIds && !p.givenId.isEmpty())
            idMap.insert(p.givenId, p.id);
    }
    // Parent references follow the new ids; nested entities get their parent.
    for (PreparedEntity& p : plan)
        for (const ComponentPtr& c : p.components)
        {
            EC_Placeable* placeable = dynamic_cast<EC_Placeable*>(c.get());
            if (!placeable)
                continue;
            const QString ref = placeable->parentRef.Get().ref.trimmed();
            // An explicit parent reference wins over nesting; only a blank one takes the enclosing
            // entity's id. All ids were settled in the loop before, so the parent's is known. A
            // reference that is not in the map, such as one by name, stays as written.
            if (ref.isEmpty() && p.parent >= 0)
                placeable->parentRef.Set(EntityReference(plan[p.parent].id), AttributeChange::Disconnected);
            else if (!useIds && idMap.contains(ref))
                placeable->parentRef.Set(EntityReference(idMap.value(ref)), AttributeChange::Disconnected);
        }

    // Holds the entities through the signal loops below, where a handler may remove one from the
    // scene.
    std::vector<EntityPtr> entities;
    entities.reserve(plan.size());
    created.reserve(int(plan.size()));
    for (PreparedEntity& p : plan)
    {
        EntityPtr e = InsertEntity(p.id, !p.desc->local, p.desc->temporary);
        if (!e)
            continue; // Logged; cannot happen after the checks above.
        bool hasName = false;
        for (const ComponentPtr& c : p.components)
        {
            hasName = hasName || c->TypeId() == EC_Name::TypeIdStatic();
            e->AddComponent(c, change);
        }
        // The description's own name and group count only if no name component came with it;
        // otherwise they could overwrite that component's values.
        if (!hasName && (!p.desc->name.isEmpty() || !p.desc->group.isEmpty()))
        {
            e->SetName(p.desc->name, AttributeChange::Disconnected);
            if (!p.desc->group.isEmpty())
                e->SetGroup(p.desc->group, AttributeChange::Disconnected);
        }
        entities.push_back(e);
        created << e.get();
    }
    // Begins only when the whole batch is in the map, so a handler for the first entity can
    // already look up the last.
    for (const EntityPtr& e : entities)
        EmitEntityCreated(e.get(), change);
    // A separate pass, so components are told of their values after every entity has been
    // announced. It reads the component lists at this point and so includes components that
    // handlers have added.
    for (const EntityPtr& e : entities)
        for (const ComponentPtr& c : e->Components())
            c->ComponentChanged(change);
    return created;
}

// Adds to the present content without clearing it. A document that cannot be read is logged and
// gives an empty list.
QList<Entity*> Scene::CreateContentFromXml(const QDomDocument& xml, bool useEntityIdsFromFile, AttributeChange::Type change)
{
    SceneDesc desc;
    QString error;
    if (!SceneXml::ReadSceneDesc(xml, "document", framework_ ? framework_->Scene() : nullptr, desc, error))
    {
        LogError(error);
        return QList<Entity*>();
    }
    return CreateContentInternal(desc, useEntityIdsFromFile, change, false, "document");
}

QList<Entity*> Scene::CreateContentFromXml(const QString& xml, bool useEntityIdsFromFile, AttributeChange::Type change)
{
    SceneDesc desc;
    QString error;
    // Converted to UTF-8 bytes, the text goes through the same reader as the contents of a file.
    if (!SceneXml::ReadSceneDesc(xml.toUtf8(), "text", framework_ ? framework_->Scene() : nullptr, desc, error))
    {
        LogError(error);
        return QList<Entity*>();
    }
    return CreateContentInternal(desc, useEntityIdsFromFile, change, false, "text");
}

namespace
{
/// The assets the reference values of a scene file name, keyed by (source,
/// sub-asset): local names (relative ones against the file's folder) become
/// absolute paths, every other reference stays as written.
struct SceneAssetCollector
{
    QDir folder;
    SceneAPI* api = nullptr;
    // One sample component for each type, used to look up what a description leaves out. Null
    // results are kept too, so a type that cannot be made is tried only once.
    QMap<QString, ComponentPtr> probes;
    // Refers to the caller's description, which must outlive the collector.
    SceneDesc::AssetMap& assets;

    ComponentPtr Probe(const ComponentDesc& c)
    {
        if (!api)
            return ComponentPtr();
        // The type id is preferred as the key; the type name is used only when the description has
        // no id.
        const QString key = c.typeId != 0xFFFFFFFFu ? QString::number(c.typeId) : c.typeName;
        auto it = probes.constFind(key);
        if (it != probes.constEnd())
            return it.value();
        ComponentPtr p = SceneXml::ProbeComponent(api, c);
        probes.insert(key, p);
        return p;
    }

    void AddReference(const QString& ref, const QString& label)
    {
        QString filename, sub, noSub;
        const AssetAPI::AssetRefType kind =
            AssetAPI::ParseAssetRef(ref, nullptr, nullptr, nullptr, nullptr, &filename, &sub, nullptr, &noSub);
        QString source;
        switch (kind)
        {
        case AssetAPI::AssetRefInvalid: return;
        // A relative a.png with the folder /scenes becomes /scenes/a.png. Cleaning the path lets
        // different spellings of one file share a key.
        case AssetAPI::AssetRefRelativePath: source = QDir::cleanPath(folder.absoluteFilePath(noSub)); break;
        case AssetAPI::AssetRefLocalPath: source = QDir::cleanPath(noSub); break;
        case AssetAPI::AssetRefLocalUrl:
            // Only file: addresses can be turned into a path; other local schemes are kept as they
            // are.
            source = noSub.startsWith("file:", Qt::CaseInsensitive) ? QDir::cleanPath(QUrl(noSub).toLocalFile()) : noSub;
            break;
        default: source = noSub; break;
        }
        const QPair<QString, QString> key(source, sub);
        // The first mention of a source and sub-asset pair supplies the label and destination
        // name; later ones add nothing.
        if (source.isEmpty() || assets.contains(key))
            return;
        AssetDesc a;
        a.source = source;
        a.subname = sub;
        a.typeName = label;
        a.destinationName = filename;
        assets.insert(key, a);
    }

    void Collect(const QList<EntityDesc>& entities)
    {
        for (const EntityDesc& e : entities)
        {
            for (const ComponentDesc& c : e.components)
            {
                const ComponentPtr probe = Probe(c);
                for (const AttributeDesc& a : c.attributes)
                {
                    QString type = a.typeName;
                    QString label = a.name;
                    // The sample component is asked only for what the description lacks, first by
                    // attribute id and then by name. Type and label given in the description are
                    // kept.
                    if (probe && (type.isEmpty() || label.isEmpty()))
                    {
                        IAttribute* known = a.id.isEmpty() ? nullptr : probe->AttributeById(a.id);
                        if (!known && !a.name.isEmpty())
                            known = probe->AttributeByName(a.name);
                        if (known && type.isEmpty())
                            type = known->TypeName();
                        if (known && label.isEmpty())
                            label = known->Name();
                    }
                    // Type names are compared without regard to case. A list holds its references
                    // separated by semicolons, so "a.png; b.png" adds two, each trimmed.
                    if (type.compare("AssetReference", Qt::CaseInsensitive) == 0)
                        AddReference(a.value.trimmed(), label);
                    else if (type.compare("AssetReferenceList", Qt::CaseInsensitive) == 0)
                        for (const QString& part : a.value.split(';'))
                            AddReference(part.trimmed(), label);
                }
            }
            Collect(e.children);
        }
    }
};
}

// Only reads: the scene's entities are not touched. Beyond parsing, it fills the asset map,
// resolving relative references against the folder of the file.
SceneDesc Scene::CreateSceneDescFromXml(const QString& filename, QString* error) const
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
    {
        const QString text = QString("Scene file %1: cannot open: %2").arg(filename, f.errorString());
        if (error)
            *error = text;
        LogError(text);
        return SceneDesc();
    }
    // If parsing fails, the description comes back empty and the collector below finds nothing;
    // the error text has been set by then.
    SceneDesc desc = CreateSceneDescFromXmlData(f.readAll(), filename, error);
    SceneAssetCollector collector{QFileInfo(filename).absoluteDir(), framework_ ? framework_->Scene() : nullptr, {},
                                  desc.assets};
    collector.Collect(desc.entities);
    return desc;
}

// The error pointer may be null. Otherwise it receives the reason on failure and is cleared on
// success, so an old message does not linger. Assets are not collected here, as there is no folder
// to resolve them against.
SceneDesc Scene::CreateSceneDescFromXmlData(const QByteArray& data, const QString& sourceName, QString* error) const
{
    SceneDesc desc;
    QString text;
    if (!SceneXml::ReadSceneDesc(data, sourceName, framework_ ? framework_->Scene() : nullptr, desc, text))
    {
        if (error)
            *error = text;
        LogError(text);
        return SceneDesc();
    }
    if (error)
        error->clear();
    return desc;
}

QList<Entity*> Scene::LoadSceneXML(const QString& filename, bool clearScene, bool useEntityIDsFromFile,
                                   AttributeChange::Type change)
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
    {
        LogError(QString("Scene file %1: cannot open: %2").arg(filename, f.errorString()));
        return QList<Entity*>();
    }
    SceneDesc desc;
    QString error;
    // Parsing is finished before the creation routine may clear the scene, so an unreadable file
    // leaves the present content alone even if clearing was asked for.
    if (!SceneXml::ReadSceneDesc(f.readAll(), filename, framework_ ? framework_->Scene() : nullptr, desc, error))
    {
        LogError(error);
        return QList<Entity*>();
    }
    return CreateContentInternal(desc, useEntityIDsFromFile, change, clearScene, filename);
}

// Fills no children, so entities are written side by side, not nested. The id is written in
// decimal, the form that creation reads back.
EntityDesc Scene::EntityToDesc(const Entity* entity, bool saveTemporaryComponents)
{
    EntityDesc d;
    d.id = QString::number(entity->Id());
    d.name = entity->Name();
    d.group = entity->Group();
    d.local = entity->IsLocal();
    d.temporary = entity->IsTemporary();
    for (const ComponentPtr& c : entity->Components())
        if (saveTemporaryComponents || !c->IsTemporary())
            d.components << c->ToDesc();
    return d;
}

SceneDesc Scene::ToSceneDesc(bool saveTemporaryEntities, bool saveLocalEntities) const
{
    SceneDesc desc;
    for (const EntityPtr& e : entities_)
    {
        // An entity that is both temporary and local needs both flags to be saved. The flag for
        // temporary entities also decides whether temporary components of the saved entities are
        // included.
        if ((e->IsTemporary() && !saveTemporaryEntities) || (e->IsLocal() && !saveLocalEntities))
            continue;
        desc.entities << EntityToDesc(e.get(), saveTemporaryEntities);
    }
    return desc;
}

QByteArray Scene::GetSceneXML(bool saveTemporaryEntities, bool saveLocalEntities) const
{
    return SceneXml::WriteSceneDesc(ToSceneDesc(saveTemporaryEntities, saveLocalEntities));
}

bool Scene::SaveSceneXML(const QString& filename, bool saveTemporaryEntities, bool saveLocalEntities) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves an existing file intact. An error during write also makes commit fail, which is
    // why the write itself is not tested.
    QSaveFile f(filename);
    if (!f.open(QIODevice::WriteOnly))
    {
        LogError(QString("Scene file %1: cannot write: %2").arg(filename, f.errorString()));
        return false;
    }
    f.write(GetSceneXML(saveTemporaryEntities, saveLocalEntities));
    if (!f.commit())
    {
        LogError(QString("Scene file %1: cannot write: %2").arg(filename, f.errorString()));
        return false;
    }
    return true;
}

// Subsystems

boost::shared_ptr<void> Scene::SubsystemByKey(const char* key) const
{
    // The map holds weak pointers, so both an unknown key and a subsystem already destroyed give
    // null.
    return subsystems_.value(QString::fromLatin1(key)).lock();
}

void Scene::SetSubsystemByKey(const char* key, const boost::shared_ptr<void>& subsystem)
{
    // Does not keep the subsystem alive: someone else must hold it. A second call with the same
    // key replaces the first entry.
    subsystems_.insert(QString::fromLatin1(key), subsystem);
}

// Emitters

void Scene::EmitEntityCreated(Entity* entity, AttributeChange::Type change)
{
    if (change != AttributeChange::Disconnected)
        emit EntityCreated(entity, change);
}

void Scene::EmitComponentAdded(Entity* entity, IComponent* component, AttributeChange::Type change)
{
    if (change != AttributeChange::Disconnected)
        emit ComponentAdded(entity, component, change);
}

void Scene::EmitComponentRemoved(Entity* entity, IComponent* component, AttributeChange::Type change)
{
    if (change != AttributeChange::Disconnected)
        emit ComponentRemoved(entity, component, change);
}

// Observers are called directly and come before the Qt signal.
void Scene::EmitAttributeChanged(IComponent* component, IAttribute* attribute, AttributeChange::Type change)
{
    if (change == AttributeChange::Disconnected)
        return;
    if (!attributeObservers_.empty())
    {
        // A depth count and not a flag, because an observer may write an attribute and so enter
        // this method again.
        ++notifyingObservers_;
        // By index: one may be added meanwhile (and is told from the next write).
        for (size_t i = 0, n = attributeObservers_.size(); i < n; ++i)
            if (AttributeObserver* o = attributeObservers_[i])
                o->SceneAttributeChanged(component, attribute, change);
        // Slots emptied by RemoveAttributeObserver are dropped only when the outermost call ends.
        // At depth 2 the inner call goes down to 1 and leaves the list alone, since the outer loop
        // is still indexing it.
        if (--notifyingObservers_ == 0)
            attributeObservers_.erase(std::remove(attributeObservers_.begin(), attributeObservers_.end(), nullptr),
                                      attributeObservers_.end());
    }
    // Spares the cost of emitting when no receiver has been counted.
    if (attributeChangedReceivers_ > 0)
        emit AttributeChanged(component, attribute, change);
}

// Qt calls this for each new connection; only those to AttributeChanged are counted, for the test
// in EmitAttributeChanged.
void Scene::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&Scene::AttributeChanged))
        ++attributeChangedReceivers_;
    QObject::connectNotify(signal);
}

void Scene::disconnectNotify(const QMetaMethod& signal)
{
    // The second condition keeps the count from falling below zero.
    if (signal == QMetaMethod::fromSignal(&Scene::AttributeChanged) && attributeChangedReceivers_ > 0)
        --attributeChangedReceivers_;
    QObject::disconnectNotify(signal);
}

// Null and repeated observers are ignored, so each is told once per change. The list does not own
// them: an observer must be removed before it is destroyed.
void Scene::AddAttributeObserver(AttributeObserver* observer)
{
    if (observer && std::find(attributeObservers_.begin(), attributeObservers_.end(), observer) == attributeObservers_.end())
        attributeObservers_.push_back(observer);
}

void Scene::RemoveAttributeObserver(AttributeObserver* observer)
{
    auto it = std::find(attributeObservers_.begin(), attributeObservers_.end(), observer);
    if (it == attributeObservers_.end())
        return;
    // During a notification the slot is only emptied, since erasing it would shift the positions
    // the running loop relies on. The removed observer is not called again, even in the round
    // under way.
    if (notifyingObservers_ > 0)
        *it = nullptr;
    else
        attributeObservers_.erase(it);
}

void Scene::EmitAttributeAdded(IComponent* component, IAttribute* attribute, AttributeChange::Type change)
{
    if (change != AttributeChange::Disconnected)
        emit AttributeAdded(component, attribute, change);
}

void Scene::EmitAttributeRemoved(IComponent* component, IAttribute* attribute, AttributeChange::Type change)
{
    if (change != AttributeChange::Disconnected)
        emit AttributeRemoved(component, attribute, change);
}

// Actions carry an execution type instead of a change type, so there is no silent form and the
// signal is emitted each time.
void Scene::EmitActionTriggered(Entity* entity, const QString& action, const QStringList& params,
                                EntityAction::ExecTypeField type)
{
    emit ActionTriggered(entity, action, params, type);
}

void Scene::EmitEntityTemporaryStateToggled(Entity* entity, AttributeChange::Type change)
{
    if (change != AttributeChange::Disconnected)
        emit EntityTemporaryStateToggled(entity, change);
}
