#include "SceneReplication.h"
#include "MsgEntityAction.h"
#include "NetMessageIds.h"
#include "SceneMessages.h"

// ---- Scene model adapter: every call into the scene model is here. ----
#include "EC_DynamicComponent.h"
#include "Entity.h"
#include "Framework.h"
#include "IAttribute.h"
#include "IComponent.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneSyncState.h"
#include "Client.h"
#include "Server.h"

#include <QTimer>

namespace DariziLogic
{
namespace
{
    typedef boost::shared_ptr<Scene> ScenePtrT;
    typedef boost::shared_ptr<Entity> EntityPtrT;
    typedef boost::shared_ptr<IComponent> ComponentPtrT;

    bool Replicates(AttributeChange::Type change)
    {
        return change == AttributeChange::Default || change == AttributeChange::Replicate;
    }

    bool IsReplicatedEntity(const Entity* e)
    {
        return e && !e->IsLocal();
    }

    bool IsReplicatedComponent(const IComponent* c)
    {
        return c && c->IsReplicated();
    }

    QList<IAttribute*> AttributesOf(const IComponent* c)
    {
        QList<IAttribute*> out;
        for (IAttribute* a : c->Attributes())
            if (a)
                out << a;
        return out;
    }

    QList<ComponentPtrT> ComponentsOf(const Entity* e)
    {
        QList<ComponentPtrT> out;
        for (const ComponentPtrT& c : e->Components())
            if (c)
                out << c;
        return out;
    }

    QList<EntityPtrT> EntitiesOf(const Scene* s)
    {
        QList<EntityPtrT> out;
        for (const EntityPtrT& e : s->Entities())
            out << e;
        return out;
    }

    ComponentData DescribeComponent(const IComponent* c)
    {
        ComponentData d;
        d.typeName = c->TypeName();
        d.name = c->Name();
        d.temporary = c->IsTemporary();
        d.dynamicAttributes = c->SupportsDynamicAttributes();
        // A component type's own attributes are the same at both ends (same
        // protocol version): their values in order are enough.
        d.valuesOnly = !d.dynamicAttributes;
        for (IAttribute* a : AttributesOf(c))
        {
            if (d.valuesOnly)
                d.attributes << AttributeData{QString(), QString(), a->ToString()};
            else
                d.attributes << AttributeData{a->Id(), a->TypeName(), a->ToString()};
        }
        return d;
    }

    EntityData DescribeEntity(const Entity* e)
    {
        EntityData d;
        d.id = e->Id();
        d.temporary = e->IsTemporary();
        for (const ComponentPtrT& c : ComponentsOf(e))
            if (IsReplicatedComponent(c.get()))
                d.components << DescribeComponent(c.get());
        return d;
    }

    /// Writes the attributes of a received component; false when one of them
    /// is unknown and cannot be made.
    bool ApplyAttributes(IComponent* c, const QList<AttributeData>& attrs, bool dynamicSet,
                         AttributeChange::Type change, QString& problem)
    {
        bool ok = true;
        EC_DynamicComponent* dyn = dynamic_cast<EC_DynamicComponent*>(c);
        if (dynamicSet && dyn)
        {
            QSet<QString> wanted;
            for (const AttributeData& a : attrs)
                wanted.insert(a.id);
            for (IAttribute* a : AttributesOf(c))
                if (!wanted.contains(a->Id()))
                    dyn->RemoveAttribute(a->Id(), change);
        }
        for (const AttributeData& a : attrs)
        {
            IAttribute* attr = c->AttributeById(a.id);
            if (!attr && dyn && !a.typeName.isEmpty())
                attr = dyn->CreateAttribute(a.typeName, a.id, change);
            if (!attr)
            {
                problem = QString("no attribute \"%1\" in %2").arg(a.id).arg(c->TypeName());
                ok = false;
                continue;
            }
            if (attr->ToString() != a.value)
                attr->FromString(a.value, change);
        }
        return ok;
    }

    ComponentPtrT ApplyComponent(Entity* e, const ComponentData& d, AttributeChange::Type change, QString& problem)
    {
        const bool existed = bool(e->Component(d.typeName, d.name));
        ComponentPtrT c = e->GetOrCreateComponent(d.typeName, d.name, change, true);
        if (!c)
        {
            problem = QString("unknown component type \"%1\"").arg(d.typeName);
            return c;
        }
        c->SetTemporary(d.temporary);
        if (d.valuesOnly)
        {
            const QList<IAttribute*> own = AttributesOf(c.get());
            if (own.size() != d.attributes.size())
            {
                problem = QString("%1 has %2 attributes, the message %3").arg(d.typeName).arg(own.size()).arg(d.attributes.size());
                if (!existed)
                    e->RemoveComponent(c, change); // nothing of a bad record stays
                return ComponentPtrT();
            }
            for (int i = 0; i < own.size(); ++i)
                if (own[i]->ToString() != d.attributes[i].value)
                    own[i]->FromString(d.attributes[i].value, change);
            return c;
        }
        ApplyAttributes(c.get(), d.attributes, d.dynamicAttributes, change, problem);
        return c;
    }

    typedef QPair<QString, QString> CompKey; // type name, component name
    CompKey KeyOf(const IComponent* c) { return CompKey(c->TypeName(), c->Name()); }

    ComponentPtrT FindComponent(const Entity* e, const QString& type, const QString& name)
    {
        return e->Component(type, name);
    }

    /// The replicated component a client names in its message, or null with
    /// problem set.
    ComponentPtrT ReplicatedComponent(const Entity* e, const QString& type, const QString& name, QString& problem)
    {
        ComponentPtrT c = FindComponent(e, type, name);
        if (!c || !IsReplicatedComponent(c.get()))
        {
            problem = QString("no replicated %1 \"%2\" in entity %3").arg(type).arg(name).arg(e->Id());
            return ComponentPtrT();
        }
        return c;
    }
}

/// Changes seen since the last pass, by entity.
struct EntityDirt
{
    bool created = false;
    bool removed = false;
    u32 origin = 0; ///< connection that caused a creation (0 the own side)
    QList<CompKey> removedComponents;
    QMap<CompKey, u32> fullComponents;        ///< key -> origin
    QMap<CompKey, QMap<QString, u32>> attrs;  ///< key -> attribute id -> origin
};

struct SceneReplication::Impl
{
    SceneReplication* owner;
    Framework* framework;
    Server* server;
    Client* client;
    ScenePtrT scene;
    QList<QMetaObject::Connection> connections;
    QMap<entity_id_t, EntityDirt> dirt;
    /// Connection id whose change is being applied (0 = local change).
    u32 origin = 0;
    /// True while applying received changes on the client: nothing goes back.
    bool applying = false;
    /// Client: entities created here and sent, waiting for their server id.
    QSet<entity_id_t> provisional;
    /// Client: entity actions to send.
    QList<MsgEntityAction> actions;

    static const int MaxBatchBytes = 48 * 1024;

    void Hook()
    {
        Unhook();
        if (!scene)
            return;
        Scene* s = scene.get();
        connections << QObject::connect(s, &Scene::EntityCreated, owner, [this](Entity* e, AttributeChange::Type c) { OnEntityCreated(e, c); });
        connections << QObject::connect(s, &Scene::EntityRemoved, owner, [this](Entity* e, AttributeChange::Type c) { OnEntityRemoved(e, c); });
        connections << QObject::connect(s, &Scene::ComponentAdded, owner, [this](Entity* e, IComponent* comp, AttributeChange::Type c) { OnComponentAdded(e, comp, c); });
        connections << QObject::connect(s, &Scene::ComponentRemoved, owner, [this](Entity* e, IComponent* comp, AttributeChange::Type c) { OnComponentRemoved(e, comp, c); });
        connections << QObject::connect(s, &Scene::AttributeChanged, owner, [this](IComponent* comp, IAttribute* a, AttributeChange::Type c) { OnAttributeChanged(comp, a, c); });
        connections << QObject::connect(s, &Scene::ActionTriggered, owner, [this](Entity* e, const QString& action, const QStringList& params, unsigned int type) { OnAction(e, action, params, type); });
        connections << QObject::connect(s, &Scene::AttributeAdded, owner, [this](IComponent* comp, IAttribute*, AttributeChange::Type c) { OnAttributeSetChanged(comp, c); });
        connections << QObject::connect(s, &Scene::AttributeRemoved, owner, [this](IComponent* comp, IAttribute*, AttributeChange::Type c) { OnAttributeSetChanged(comp, c); });
    }

    void Unhook()
    {
        for (const QMetaObject::Connection& c : connections)
            QObject::disconnect(c);
        connections.clear();
        dirt.clear();
        provisional.clear();
        actions.clear();
    }

    bool Track(AttributeChange::Type change) const
    {
        return !applying && Replicates(change);
    }

    void OnEntityCreated(Entity* e, AttributeChange::Type change)
    {
        if (!Track(change) || !IsReplicatedEntity(e))
            return;
        EntityDirt& d = dirt[e->Id()];
        d = EntityDirt();
        d.created = true;
        d.origin = origin;
    }

    void OnEntityRemoved(Entity* e, AttributeChange::Type change)
    {
        if (!Track(change) || !IsReplicatedEntity(e))
            return;
        EntityDirt& d = dirt[e->Id()];
        const bool wasCreatedHere = d.created;
        d = EntityDirt();
        d.removed = true;
        d.origin = origin;
        if (wasCreatedHere && client)
            dirt.remove(e->Id()); // never left this side
    }

    void OnComponentAdded(Entity* e, IComponent* c, AttributeChange::Type change)
    {
        if (!Track(change) || !IsReplicatedEntity(e) || !IsReplicatedComponent(c))
            return;
        EntityDirt& d = dirt[e->Id()];
        if (d.created || d.removed)
            return;
        const CompKey k = KeyOf(c);
        d.removedComponents.removeAll(k);
        d.attrs.remove(k);
        d.fullComponents[k] = origin;
    }

    void OnComponentRemoved(Entity* e, IComponent* c, AttributeChange::Type change)
    {
        if (!Track(change) || !IsReplicatedEntity(e) || !IsReplicatedComponent(c))
            return;
        EntityDirt& d = dirt[e->Id()];
        if (d.created || d.removed)
            return;
        const CompKey k = KeyOf(c);
        d.fullComponents.remove(k);
        d.attrs.remove(k);
        if (!d.removedComponents.contains(k))
            d.removedComponents << k;
    }

    void OnAttributeChanged(IComponent* c, IAttribute* a, AttributeChange::Type change)
    {
        if (!Track(change) || !c || !a)
            return;
        Entity* e = c->ParentEntity();
        if (!IsReplicatedEntity(e) || !IsReplicatedComponent(c))
            return;
        EntityDirt& d = dirt[e->Id()];
        if (d.created || d.removed)
            return;
        const CompKey k = KeyOf(c);
        if (d.fullComponents.contains(k))
            return;
        d.attrs[k][a->Id()] = origin;
    }

    /// A dynamic component's attribute set changed: it travels in full.
    void OnAttributeSetChanged(IComponent* c, AttributeChange::Type change)
    {
        if (!Track(change) || !c)
            return;
        Entity* e = c->ParentEntity();
        if (!IsReplicatedEntity(e) || !IsReplicatedComponent(c))
            return;
        EntityDirt& d = dirt[e->Id()];
        if (d.created || d.removed)
            return;
        const CompKey k = KeyOf(c);
        d.attrs.remove(k);
        d.fullComponents[k] = origin;
    }

    void OnAction(Entity* e, const QString& action, const QStringList& params, EntityAction::ExecTypeField type)
    {
        if (applying || !e || e->IsLocal())
            return;
        const int bits = int(type);
        MsgEntityAction m;
        m.entityId = e->Id();
        m.name = action;
        m.parameters = params;
        if (client && (bits & (EntityAction::Server | EntityAction::Peers)))
        {
            m.executionType = u8(bits & (EntityAction::Server | EntityAction::Peers));
            actions << m;
        }
        else if (server && (bits & EntityAction::Peers))
        {
            m.executionType = EntityAction::Local;
            actions << m;
        }
    }

    // ---- server side ----

    /// The rules for what a user may change: the entity must be a replicated
    /// entity of the server scene that the user can see (not pending for it).
    EntityPtrT VisibleEntity(UserConnection* user, entity_id_t id, QString& problem)
    {
        EntityPtrT e = scene ? scene->EntityById(id) : EntityPtrT();
        if (!e)
            problem = QString("no entity %1").arg(id);
        else if (e->IsLocal())
        {
            problem = QString("entity %1 is local to the server").arg(id);
            e.reset();
        }
        else if (user->SyncState() && user->SyncState()->IsEntityPending(id))
        {
            problem = QString("entity %1 is hidden from it").arg(id);
            e.reset();
        }
        return e;
    }

    /// Attributes the changes made while it lives to a connection, also when
    /// a change handler throws.
    struct OriginScope
    {
        OriginScope(u32& origin, u32 connectionId) : origin_(origin) { origin_ = connectionId; }
        ~OriginScope() { origin_ = 0; }
        u32& origin_;
    };

    void Refuse(UserConnection* user, u32 messageId, const QString& problem)
    {
        ++owner->refused_;
        LogWarning(QString("Server: refused message %1 from connection %2 (%3): %4")
                       .arg(messageId).arg(user->ConnectionId()).arg(user->ConnectionType()).arg(problem));
    }

    void HandleFromUser(UserConnection* user, u32 id, const char* data, size_t n)
    {
        QString problem;
        switch (id)
        {
        case Msg::CreateEntities:
        {
            const QList<EntityData> list = SceneMessages::DecodeCreateEntities(data, n);
            if (!scene)
                return Refuse(user, id, "no scene");
            const OriginScope attributed(origin, user->ConnectionId());
            for (const EntityData& ed : list)
            {
                // The server gives the id; the client's id is provisional.
                EntityPtrT e = scene->CreateEntity(scene->NextFreeId(), QStringList(), AttributeChange::Replicate, true, true, ed.temporary);
                if (!e)
                {
                    problem = "entity could not be created";
                    continue;
                }
                const QByteArray b = SceneMessages::EncodeEntityIdAssigned(ed.id, e->Id());
                user->Send(Msg::EntityIdAssigned, b.constData(), size_t(b.size()), true, true);
                for (const ComponentData& cd : ed.components)
                    ApplyComponent(e.get(), cd, AttributeChange::Replicate, problem);
            }
            if (!problem.isEmpty())
                Refuse(user, id, problem);
            return;
        }
        case Msg::RemoveEntity:
        {
            const entity_id_t eid = SceneMessages::DecodeRemoveEntity(data, n);
            EntityPtrT e = VisibleEntity(user, eid, problem);
            if (!e)
                return Refuse(user, id, problem);
            const OriginScope attributed(origin, user->ConnectionId());
            scene->RemoveEntity(eid, AttributeChange::Replicate);
            return;
        }
        case Msg::CreateComponents:
        {
            const EntityData ed = SceneMessages::DecodeCreateComponents(data, n);
            EntityPtrT e = VisibleEntity(user, ed.id, problem);
            if (!e)
                return Refuse(user, id, problem);
            const OriginScope attributed(origin, user->ConnectionId());
            for (const ComponentData& cd : ed.components)
                ApplyComponent(e.get(), cd, AttributeChange::Replicate, problem);
            if (!problem.isEmpty())
                Refuse(user, id, problem);
            return;
        }
        case Msg::RemoveComponent:
        {
            const RemoveComponentData d = SceneMessages::DecodeRemoveComponent(data, n);
            EntityPtrT e = VisibleEntity(user, d.entityId, problem);
            if (!e)
                return Refuse(user, id, problem);
            ComponentPtrT c = ReplicatedComponent(e.get(), d.typeName, d.name, problem);
            if (!c)
                return Refuse(user, id, problem);
            const OriginScope attributed(origin, user->ConnectionId());
            e->RemoveComponent(c, AttributeChange::Replicate);
            return;
        }
        case Msg::EditAttributes:
        {
            const EditAttributesData d = SceneMessages::DecodeEditAttributes(data, n);
            EntityPtrT e = VisibleEntity(user, d.entityId, problem);
            if (!e)
                return Refuse(user, id, problem);
            ComponentPtrT c = ReplicatedComponent(e.get(), d.typeName, d.name, problem);
            if (!c)
                return Refuse(user, id, problem);
            const OriginScope attributed(origin, user->ConnectionId());
            ApplyAttributes(c.get(), d.attributes, false, AttributeChange::Replicate, problem);
            if (!problem.isEmpty())
                Refuse(user, id, problem);
            return;
        }
        case Msg::EntityAction:
        {
            const MsgEntityAction m(data, n);
            EntityPtrT e = VisibleEntity(user, m.entityId, problem);
            if (!e)
                return Refuse(user, id, problem);
            emit user->ActionTriggered(user, e.get(), m.name, m.parameters);
            if (m.executionType & EntityAction::Server)
                e->Exec(EntityAction::Local, m.name, m.parameters);
            if (m.executionType & EntityAction::Peers)
            {
                MsgEntityAction relay = m;
                relay.executionType = EntityAction::Local;
                kNet::DataSerializer ds(relay.Size());
                relay.SerializeTo(ds);
                for (const UserConnectionPtr& u : server->AuthenticatedUsers())
                    if (u.get() != user && u->SyncState() && !u->SyncState()->IsEntityPending(m.entityId))
                        u->Send(Msg::EntityAction, ds.GetData(), ds.BytesFilled(), true, true);
            }
            return;
        }
        default:
            return;
        }
    }

    void QueueWholeScene(SceneSyncState* s)
    {
        if (!scene || !s)
            return;
        for (const EntityPtrT& e : EntitiesOf(scene.get()))
            if (IsReplicatedEntity(e.get()) && !s->pending_.contains(e->Id()) && !s->fullQueued_.contains(e->Id()))
            {
                s->fullQueued_.insert(e->Id());
                s->fullQueue_.append(e->Id());
            }
        s->initialQueued_ = true;
    }

    struct Batcher
    {
        UserConnection* user;
        QList<QByteArray> pending;
        int bytes = 0;
        void Add(const QByteArray& record)
        {
            if (bytes + record.size() > MaxBatchBytes && !pending.isEmpty())
                Flush();
            pending << record;
            bytes += record.size();
        }
        void Flush()
        {
            if (pending.isEmpty())
                return;
            const QByteArray b = SceneMessages::EncodeCreateEntities(pending);
            user->Send(Msg::CreateEntities, b.constData(), size_t(b.size()), true, true);
            pending.clear();
            bytes = 0;
        }
    };

    void ServerPass(const UserConnectionList& users)
    {
        if (!scene)
            return;
        // What every user gets for a changed entity is encoded once.
        QHash<entity_id_t, QByteArray> fullRecords;
        auto fullRecord = [&](const Entity* e) -> const QByteArray& {
            auto it = fullRecords.find(e->Id());
            if (it == fullRecords.end())
            {
                WireWriter w;
                SceneMessages::WriteEntity(w, DescribeEntity(e));
                it = fullRecords.insert(e->Id(), w.Bytes());
            }
            return it.value();
        };
        struct Change
        {
            u32 id;
            QByteArray body;
            u32 origin; ///< not sent to this connection (0: sent to all)
        };
        QMap<entity_id_t, QList<Change>> changes;
        for (auto it = dirt.begin(); it != dirt.end(); ++it)
        {
            if (it->removed || it->created)
                continue;
            EntityPtrT e = scene->EntityById(it.key());
            if (!e)
                continue;
            QList<Change>& list = changes[it.key()];
            for (const CompKey& k : it->removedComponents)
                list << Change{Msg::RemoveComponent, SceneMessages::EncodeRemoveComponent(RemoveComponentData{it.key(), k.first, k.second}), 0};
            QList<ComponentData> full;
            u32 fullOrigin = 0;
            bool firstFull = true;
            for (auto c = it->fullComponents.begin(); c != it->fullComponents.end(); ++c)
                if (ComponentPtrT comp = FindComponent(e.get(), c.key().first, c.key().second))
                {
                    full << DescribeComponent(comp.get());
                    fullOrigin = firstFull ? c.value() : (fullOrigin == c.value() ? fullOrigin : 0);
                    firstFull = false;
                }
            if (!full.isEmpty())
                list << Change{Msg::CreateComponents, SceneMessages::EncodeCreateComponents(it.key(), full), fullOrigin};
            for (auto c = it->attrs.begin(); c != it->attrs.end(); ++c)
            {
                ComponentPtrT comp = FindComponent(e.get(), c.key().first, c.key().second);
                if (!comp)
                    continue;
                EditAttributesData ed;
                ed.entityId = it.key();
                ed.typeName = c.key().first;
                ed.name = c.key().second;
                u32 o = 0;
                bool first = true;
                for (auto a = c->begin(); a != c->end(); ++a)
                    if (IAttribute* attr = comp->AttributeById(a.key()))
                    {
                        ed.attributes << AttributeData{a.key(), QString(), attr->ToString()};
                        o = first ? a.value() : (o == a.value() ? o : 0);
                        first = false;
                    }
                if (!ed.attributes.isEmpty())
                    list << Change{Msg::EditAttributes, SceneMessages::EncodeEditAttributes(ed), o};
            }
        }

        for (const UserConnectionPtr& u : users)
        {
            SceneSyncState* s = u->SyncState();
            if (!s)
                continue;
            if (!s->initialQueued_)
                QueueWholeScene(s);
            // Hidden entities go away on this client.
            for (entity_id_t id : s->removeQueue_)
                if (s->known_.remove(id))
                {
                    const QByteArray b = SceneMessages::EncodeRemoveEntity(id);
                    u->Send(Msg::RemoveEntity, b.constData(), size_t(b.size()), true, true);
                }
            s->removeQueue_.clear();

            Batcher batch{u.get(), {}, 0};
            for (auto it = dirt.begin(); it != dirt.end(); ++it)
            {
                const entity_id_t id = it.key();
                if (s->pending_.contains(id))
                    continue;
                if (it->removed)
                {
                    if (s->known_.remove(id))
                    {
                        batch.Flush();
                        const QByteArray b = SceneMessages::EncodeRemoveEntity(id);
                        u->Send(Msg::RemoveEntity, b.constData(), size_t(b.size()), true, true);
                    }
                    continue;
                }
                if (it->created || !s->known_.contains(id))
                {
                    if (EntityPtrT e = scene->EntityById(id))
                    {
                        batch.Add(fullRecord(e.get()));
                        s->known_.insert(id);
                        if (s->fullQueued_.remove(id))
                            s->fullQueue_.removeAll(id);
                    }
                    continue;
                }
                if (s->fullQueued_.contains(id))
                    continue; // goes in full below
                batch.Flush();
                for (const Change& c : changes.value(id))
                    if (c.origin == 0 || c.origin != u->ConnectionId())
                        u->Send(c.id, c.body.constData(), size_t(c.body.size()), true, true);
            }
            for (entity_id_t id : s->fullQueue_)
            {
                if (s->pending_.contains(id))
                    continue;
                EntityPtrT e = scene->EntityById(id);
                if (!e || e->IsLocal())
                    continue;
                batch.Add(fullRecord(e.get()));
                s->known_.insert(id);
            }
            s->fullQueue_.clear();
            s->fullQueued_.clear();
            batch.Flush();
            // Relayed entity actions (Exec with peers on the server).
            for (const MsgEntityAction& m : actions)
                if (!s->pending_.contains(m.entityId) && s->known_.contains(m.entityId))
                    u->SendStruct(m);
        }
        dirt.clear();
        actions.clear();
    }

    // ---- client side ----

    void HandleFromServer(u32 id, const char* data, size_t n)
    {
        if (!scene)
            return;
        QString problem;
        applying = true;
        struct Reset { bool& b; ~Reset() { b = false; } } reset{applying};
        switch (id)
        {
        case Msg::CreateEntities:
            for (const EntityData& ed : SceneMessages::DecodeCreateEntities(data, n))
            {
                EntityPtrT e = scene->EntityById(ed.id);
                if (!e)
                    e = scene->CreateEntity(ed.id, QStringList(), AttributeChange::LocalOnly, true, true, ed.temporary);
                if (!e)
                    continue;
                // A full record: components the server no longer has go.
                QSet<CompKey> keep;
                for (const ComponentData& cd : ed.components)
                {
                    keep.insert(CompKey(cd.typeName, cd.name));
                    ApplyComponent(e.get(), cd, AttributeChange::LocalOnly, problem);
                }
                for (const ComponentPtrT& c : ComponentsOf(e.get()))
                    if (IsReplicatedComponent(c.get()) && !keep.contains(KeyOf(c.get())))
                        e->RemoveComponent(c, AttributeChange::LocalOnly);
                if (owner->logReceived_)
                {
                    QStringList types;
                    for (const ComponentData& cd : ed.components)
                        types << (cd.name.isEmpty() ? cd.typeName : cd.typeName + " \"" + cd.name + "\"");
                    LogInfo(QString("Client: received entity %1 \"%2\" with %3").arg(ed.id).arg(e->Name()).arg(types.join(", ")));
                }
            }
            break;
        case Msg::RemoveEntity:
        {
            const entity_id_t eid = SceneMessages::DecodeRemoveEntity(data, n);
            if (scene->EntityById(eid))
            {
                scene->RemoveEntity(eid, AttributeChange::LocalOnly);
                if (owner->logReceived_)
                    LogInfo(QString("Client: entity %1 removed").arg(eid));
            }
            break;
        }
        case Msg::CreateComponents:
        {
            const EntityData ed = SceneMessages::DecodeCreateComponents(data, n);
            if (EntityPtrT e = scene->EntityById(ed.id))
                for (const ComponentData& cd : ed.components)
                    ApplyComponent(e.get(), cd, AttributeChange::LocalOnly, problem);
            break;
        }
        case Msg::RemoveComponent:
        {
            const RemoveComponentData d = SceneMessages::DecodeRemoveComponent(data, n);
            if (EntityPtrT e = scene->EntityById(d.entityId))
                if (ComponentPtrT c = FindComponent(e.get(), d.typeName, d.name))
                    e->RemoveComponent(c, AttributeChange::LocalOnly);
            break;
        }
        case Msg::EditAttributes:
        {
            const EditAttributesData d = SceneMessages::DecodeEditAttributes(data, n);
            if (EntityPtrT e = scene->EntityById(d.entityId))
                if (ComponentPtrT c = FindComponent(e.get(), d.typeName, d.name))
                    ApplyAttributes(c.get(), d.attributes, false, AttributeChange::LocalOnly, problem);
            break;
        }
        case Msg::EntityAction:
        {
            const MsgEntityAction m(data, n);
            if (EntityPtrT e = scene->EntityById(m.entityId))
                e->Exec(EntityAction::Local, m.name, m.parameters);
            break;
        }
        case Msg::EntityIdAssigned:
        {
            entity_id_t from = 0, to = 0;
            SceneMessages::DecodeEntityIdAssigned(data, n, from, to);
            // The provisional copy takes the server's id; the server's full
            // record follows. When the id is taken here, the copy gives way.
            if (provisional.remove(from) && scene->EntityById(from))
            {
                if (!scene->ChangeEntityId(from, to))
                    scene->RemoveEntity(from, AttributeChange::Disconnected);
            }
            dirt.remove(from);
            break;
        }
        default:
            break;
        }
    }

    void ClientPass(kNet::MessageConnection* c)
    {
        if (!scene || !c)
            return;
        auto send = [c](u32 id, const QByteArray& b) { c->SendMessage(id, true, true, 100, 0, b.constData(), size_t(b.size())); };
        for (auto it = dirt.begin(); it != dirt.end(); ++it)
        {
            const entity_id_t id = it.key();
            if (it->removed)
            {
                if (!provisional.remove(id))
                    send(Msg::RemoveEntity, SceneMessages::EncodeRemoveEntity(id));
                continue;
            }
            EntityPtrT e = scene->EntityById(id);
            if (!e)
                continue;
            if (it->created)
            {
                WireWriter w;
                SceneMessages::WriteEntity(w, DescribeEntity(e.get()));
                send(Msg::CreateEntities, SceneMessages::EncodeCreateEntities(QList<QByteArray>() << w.Bytes()));
                provisional.insert(id);
                continue;
            }
            if (provisional.contains(id))
                continue; // its server copy will carry the state
            for (const CompKey& k : it->removedComponents)
                send(Msg::RemoveComponent, SceneMessages::EncodeRemoveComponent(RemoveComponentData{id, k.first, k.second}));
            QList<ComponentData> full;
            for (auto k = it->fullComponents.begin(); k != it->fullComponents.end(); ++k)
                if (ComponentPtrT comp = FindComponent(e.get(), k.key().first, k.key().second))
                    full << DescribeComponent(comp.get());
            if (!full.isEmpty())
                send(Msg::CreateComponents, SceneMessages::EncodeCreateComponents(id, full));
            for (auto k = it->attrs.begin(); k != it->attrs.end(); ++k)
            {
                ComponentPtrT comp = FindComponent(e.get(), k.key().first, k.key().second);
                if (!comp)
                    continue;
                EditAttributesData ed{id, k.key().first, k.key().second, {}};
                for (auto a = k->begin(); a != k->end(); ++a)
                    if (IAttribute* attr = comp->AttributeById(a.key()))
                        ed.attributes << AttributeData{a.key(), QString(), attr->ToString()};
                if (!ed.attributes.isEmpty())
                    send(Msg::EditAttributes, SceneMessages::EncodeEditAttributes(ed));
            }
        }
        dirt.clear();
        for (const MsgEntityAction& m : actions)
            c->SendStruct(m);
        actions.clear();
    }
};

SceneReplication::SceneReplication(Framework* framework, Server* server, Client* client) : impl_(new Impl)
{
    impl_->owner = this;
    impl_->framework = framework;
    impl_->server = server;
    impl_->client = client;
}

SceneReplication::~SceneReplication()
{
    impl_->Unhook();
    delete impl_;
}

boost::shared_ptr<Scene> SceneReplication::ServerScene(Framework* framework, bool authority)
{
    SceneAPI* api = framework ? framework->Scene() : nullptr;
    if (!api)
        return ScenePtrT();
    ScenePtrT s = api->GetScene("DariziServer");
    if (!s)
        s = api->CreateScene("DariziServer", !framework->IsHeadless(), authority, AttributeChange::Default);
    return s;
}

void SceneReplication::ReleaseClientScene(Framework* framework, const boost::shared_ptr<Scene>& scene, bool own)
{
    if (!scene)
        return;
    SceneAPI* api = framework ? framework->Scene() : nullptr;
    if (own && api && api->GetScene(scene->Name()) == scene)
        api->RemoveScene(scene->Name(), AttributeChange::Default);
    else
        scene->RemoveAllEntities(false, AttributeChange::LocalOnly);
}

void SceneReplication::SetScene(const boost::shared_ptr<Scene>& scene)
{
    impl_->Unhook();
    impl_->scene = scene;
    impl_->Hook();
}

void SceneReplication::UserAccepted(UserConnection* user)
{
    if (user && user->SyncState())
        impl_->QueueWholeScene(user->SyncState());
}

void SceneReplication::UserRemoved(UserConnection* /*user*/)
{
}

void SceneReplication::HandleMessageFromUser(UserConnection* user, u32 messageId, const char* data, size_t numBytes)
{
    impl_->HandleFromUser(user, messageId, data, numBytes);
}

void SceneReplication::ServerPass(const UserConnectionList& users)
{
    impl_->ServerPass(users);
}

void SceneReplication::HandleMessageFromServer(u32 messageId, const char* data, size_t numBytes)
{
    impl_->HandleFromServer(messageId, data, numBytes);
}

void SceneReplication::ClientPass(kNet::MessageConnection* connection)
{
    impl_->ClientPass(connection);
}

}
