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

#include <QThread>
#include <QTimer>
#include <QVector>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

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

    /// Writes the attributes of a received component (checked before: see
    /// Impl::CheckAttributes). A dynamic set is made exactly the listed
    /// attributes.
    void ApplyAttributes(IComponent* c, const AttributeRecords& attrs, bool dynamicSet, AttributeChange::Type change)
    {
        EC_DynamicComponent* dyn = dynamic_cast<EC_DynamicComponent*>(c);
        if (dynamicSet && dyn && !c->Attributes().empty())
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
            if (attr && attr->ToString() != a.value)
                attr->FromString(a.value, change);
        }
    }

    /// Adds or updates a received component (checked before: see
    /// Impl::CheckComponent).
    void ApplyComponent(Entity* e, const ComponentData& d, AttributeChange::Type change)
    {
        ComponentPtrT c = e->GetOrCreateComponent(d.typeName, d.name, change, true);
        if (!c)
            return;
        c->SetTemporary(d.temporary);
        if (!d.valuesOnly)
        {
            ApplyAttributes(c.get(), d.attributes, d.dynamicAttributes, change);
            return;
        }
        // The component's own attributes in order, as AttributesOf lists them.
        int i = 0;
        for (IAttribute* a : c->Attributes())
        {
            if (!a)
                continue;
            if (i >= d.attributes.size())
                break;
            const QString& value = d.attributes[i++].value;
            if (a->ToString() != value)
                a->FromString(value, change);
        }
    }

    typedef QPair<QString, QString> CompKey; // type name, component name
    CompKey KeyOf(const IComponent* c) { return CompKey(c->TypeName(), c->Name()); }

    ComponentPtrT FindComponent(const Entity* e, const QString& type, const QString& name)
    {
        return e->Component(type, name);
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
    /// The entity the message being checked concerns (for a creation: the
    /// sender's id of its first new entity); what a refusal names.
    entity_id_t checkedEntity = 0;
    QList<QMetaObject::Connection> connections;
    QMap<entity_id_t, EntityDirt> dirt;
    /// The entry of dirt looked up last: the signals of a change come in
    /// runs for one entity (its components, then each attribute). It stays
    /// valid while that entry is in dirt (entries of a QMap do not move);
    /// whatever removes entries forgets it (ForgetDirt).
    entity_id_t lastDirtId = 0;
    EntityDirt* lastDirt = nullptr;
    EntityDirt& DirtOf(entity_id_t id)
    {
        if (lastDirt && lastDirtId == id)
            return *lastDirt;
        if (dirt.isEmpty() && actions.isEmpty())
            NotePending();
        lastDirt = &dirt[id];
        lastDirtId = id;
        return *lastDirt;
    }
    void ForgetDirt() { lastDirt = nullptr; }
    /// Server: a user is catching up (set by each pass).
    bool catchingUpNow = false;
    void NotePending()
    {
        if (owner->onPendingWork)
            owner->onPendingWork();
    }
    /// Connection id whose change is being applied (0 = local change); the
    /// change does not go back to it.
    u32 origin = 0;
    /// Server: the user whose script is running (0 none): what it changes
    /// is that user's, and goes to every user, that one too.
    u32 scriptUser = 0;
    u32 Author() const { return origin != 0 ? origin : scriptUser; }
    struct ScriptScope
    {
        u32 scriptUser;
        u32 origin;
        IAttribute::WriteGuard guard;
        Impl* guardOwner;
    };
    QVector<ScriptScope> scriptScopes;
    /// The replication whose guard is in place (one world server a process).
    static Impl* guardOwner;
    static bool GuardWrite(IAttribute* a, const QString& text, AttributeChange::Type change)
    {
        return !guardOwner || guardOwner->CheckScriptWrite(a, text, change);
    }
    void BeginScriptScope(u32 user)
    {
        scriptScopes.push_back(ScriptScope{scriptUser, origin, IAttribute::CurrentWriteGuard(), guardOwner});
        scriptUser = user;
        origin = 0;
        // The operator's own script writes as the server does.
        guardOwner = user ? this : nullptr;
        IAttribute::SetWriteGuard(user ? &Impl::GuardWrite : nullptr);
    }
    void EndScriptScope()
    {
        if (scriptScopes.isEmpty())
            return;
        const ScriptScope s = scriptScopes.takeLast();
        scriptUser = s.scriptUser;
        origin = s.origin;
        guardOwner = s.guardOwner;
        IAttribute::SetWriteGuard(s.guard);
    }
    /// A write made while a user's script runs: allowed when the user's own
    /// edit of the same value would be.
    bool CheckScriptWrite(IAttribute* a, const QString& text, AttributeChange::Type change)
    {
        IComponent* c = a ? a->Owner() : nullptr;
        Entity* e = c ? c->ParentEntity() : nullptr;
        // What the process does for itself (local writes, other scenes,
        // local entities and components) is not a change of the world.
        if (!server || !scriptUser || !Replicates(change) || !e || !scene || e->ParentScene() != scene.get() ||
            !IsReplicatedEntity(e) || !IsReplicatedComponent(c) || QThread::currentThread() != owner->thread())
            return true;
        const UserConnectionPtr user = server->GetUserConnection(scriptUser);
        QString problem;
        const bool hadRule = refusedByRule;
        refusedByRule = false;
        if (!user)
            problem = QString("its user, connection %1, has left").arg(scriptUser);
        else if (TargetEntity(user.get(), e->Id(), problem))
        {
            ComponentData edit;
            edit.typeName = c->TypeName();
            edit.name = c->Name();
            edit.attributes << AttributeData{a->Id(), QString(), text};
            if (CheckAttributes(c, edit.attributes, problem))
                AllowedByRules(user.get(), e, ComponentRecords{edit}, problem);
        }
        refusedByRule = hadRule; // (a message being checked keeps its own)
        if (problem.isEmpty())
            return true;
        ++owner->refused_;
        const QString who = user ? server->Describe(user.get()) : QString("connection %1").arg(scriptUser);
        owner->refusalWarnings_.Warn(user ? QString::number(quintptr(user.get()), 16) : "script of " + who, who,
                                     QString("Server: refused a write of attribute \"%1\" of %2 in entity %3 by the "
                                             "script of %4: %5")
                                         .arg(a->Id()).arg(c->TypeName()).arg(e->Id()).arg(who).arg(problem));
        if (user)
            emit server->ChangeRefused(user.get(), e->Id(), 2);
        return false;
    }
    /// True while applying received changes on the client: nothing goes back.
    bool applying = false;
    /// Client: entities created here and sent, waiting for their server id.
    QSet<entity_id_t> provisional;
    /// Client: entity actions to send.
    QList<MsgEntityAction> actions;
    /// Server: what users created in the current period, by their address
    /// (by connection where the transport names none), so that a new name,
    /// a further login or reconnecting starts no new budget. An entry
    /// outlives its connections until its period ends.
    struct CreationBudget
    {
        qint64 start = 0;
        int entities = 0;
        int components = 0;
    };
    QHash<QString, CreationBudget> budgets;
    static QString BudgetKey(UserConnection* user)
    {
        // Nothing the client chooses: a new name, a further login on the
        // same connection or a new connection from the same address go on
        // with the budget there is.
        const QString address = user->RemoteAddress();
        return address.isEmpty() ? "connection " + QString::number(quintptr(user), 16) : "address " + address;
    }
    /// Drops the budgets whose period has ended.
    void ForgetEndedBudgets()
    {
        if (!server)
            return;
        const qint64 now = server->NowMs();
        const int period = server->Limits().creationPeriodMs;
        for (auto it = budgets.begin(); it != budgets.end();)
            it = now - it->start >= period ? budgets.erase(it) : std::next(it);
    }
    /// Full records of entities, encoded once for all the users that are
    /// given the scene over several passes; an entry goes when its entity
    /// changes, and all go once no user has been catching up for
    /// FullRecordsKeptMs (users joining one after another share them).
    QHash<entity_id_t, QByteArray> fullRecords;
    qint64 lastCatchingUpMs = 0;
    static const qint64 FullRecordsKeptMs = 2000;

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
        ForgetDirt();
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
        if (server && Author() != 0 && e)
            e->MarkCreatedByPeer(Author());
        if (!Track(change) || !IsReplicatedEntity(e))
            return;
        EntityDirt& d = DirtOf(e->Id());
        d = EntityDirt();
        d.created = true;
        d.origin = origin;
    }

    void OnEntityRemoved(Entity* e, AttributeChange::Type change)
    {
        if (!Track(change) || !IsReplicatedEntity(e))
            return;
        EntityDirt& d = DirtOf(e->Id());
        const bool wasCreatedHere = d.created;
        d = EntityDirt();
        d.removed = true;
        d.origin = origin;
        if (wasCreatedHere && client)
        {
            ForgetDirt();
            dirt.remove(e->Id()); // never left this side
        }
    }

    void OnComponentAdded(Entity* e, IComponent* c, AttributeChange::Type change)
    {
        if (server && Author() != 0 && c)
            c->MarkChangedByPeer(Author());
        if (!Track(change) || !IsReplicatedEntity(e) || !IsReplicatedComponent(c))
            return;
        EntityDirt& d = DirtOf(e->Id());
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
        EntityDirt& d = DirtOf(e->Id());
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
        if (server && Author() != 0 && c)
            c->MarkChangedByPeer(Author());
        if (!Track(change) || !c || !a)
            return;
        Entity* e = c->ParentEntity();
        if (!IsReplicatedEntity(e) || !IsReplicatedComponent(c))
            return;
        EntityDirt& d = DirtOf(e->Id());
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
        if (server && Author() != 0 && c)
            c->MarkChangedByPeer(Author());
        if (!Track(change) || !c)
            return;
        Entity* e = c->ParentEntity();
        if (!IsReplicatedEntity(e) || !IsReplicatedComponent(c))
            return;
        EntityDirt& d = DirtOf(e->Id());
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
            if (dirt.isEmpty() && actions.isEmpty())
                NotePending();
            actions << m;
        }
        else if (server && (bits & EntityAction::Peers))
        {
            m.executionType = EntityAction::Local;
            if (dirt.isEmpty() && actions.isEmpty())
                NotePending();
            actions << m;
        }
    }

    // ---- intake: what users send the server and what the server sends a client ----
    //
    // Every received scene message takes one path: it is decoded (a malformed
    // body throws), checked in full against the rules of the receiving side,
    // then either refused whole with one warning or applied whole under the
    // sender's scope. Nothing of a refused message is applied.

    static QByteArray EncodeAction(const MsgEntityAction& m)
    {
        kNet::DataSerializer ds(m.Size());
        m.SerializeTo(ds);
        return QByteArray(ds.GetData(), int(ds.BytesFilled()));
    }

    /// A checked message, ready to be applied.
    struct Planned
    {
        std::function<void()> apply;
        /// Applied under the sender's scope: on the server its changes are
        /// attributed to the sender (sent to everyone else), on a client
        /// nothing of it goes back to the server.
        bool attributed = true;
        explicit operator bool() const { return bool(apply); }
    };

    /// The change type received changes are applied with: on the server
    /// Replicate (they go on to the other users, not back to the sender, see
    /// ReceivedScope), on a client LocalOnly (signalled here, never sent).
    AttributeChange::Type ReceivedChange() const
    {
        return server ? AttributeChange::Replicate : AttributeChange::LocalOnly;
    }

    /// While it lives, the changes made are the sender's: on the server they
    /// carry its connection id as origin, on a client they are not tracked.
    /// Restores the previous state, also when a change handler throws.
    struct ReceivedScope
    {
        ReceivedScope(Impl& impl, UserConnection* user)
            : impl_(impl), origin_(impl.origin), applying_(impl.applying)
        {
            // The message was checked as its sender's: no script's scope
            // applies to what it changes.
            impl.BeginScriptScope(0);
            if (impl.server)
                impl.origin = user ? user->ConnectionId() : 0;
            else
                impl.applying = true;
        }
        ~ReceivedScope()
        {
            impl_.origin = origin_;
            impl_.applying = applying_;
            impl_.EndScriptScope();
        }
        Impl& impl_;
        const u32 origin_;
        const bool applying_;
    };

    /// The entity a message names. On the server: a replicated entity of the
    /// server scene that exists and that the user can see (not pending for
    /// it). On a client: a replicated entity; one this side does not have
    /// (removed meanwhile) is passed over without a problem.
    EntityPtrT TargetEntity(UserConnection* user, entity_id_t id, QString& problem)
    {
        EntityPtrT e = scene ? scene->EntityById(id) : EntityPtrT();
        if (!e)
        {
            if (server)
                problem = QString("no entity %1").arg(id);
        }
        else if (e->IsLocal())
        {
            problem = QString("entity %1 is local to the %2").arg(id).arg(server ? "server" : "client");
            e.reset();
        }
        else if (server && user && user->SyncState() && user->SyncState()->IsEntityPending(id))
        {
            problem = QString("entity %1 is hidden from it").arg(id);
            e.reset();
        }
        return e;
    }

    /// The replicated component a message names (see TargetEntity for what
    /// a client passes over).
    ComponentPtrT TargetComponent(const Entity* e, const QString& type, const QString& name, QString& problem)
    {
        ComponentPtrT c = FindComponent(e, type, name);
        if (!c || !IsReplicatedComponent(c.get()))
        {
            if (server || c)
                problem = QString("no replicated %1 \"%2\" in entity %3").arg(type).arg(name).arg(e->Id());
            return ComponentPtrT();
        }
        return c;
    }

    static QString ValueProblem(const IComponent* c, const IAttribute* a)
    {
        return QString("a value of attribute \"%1\" of %2 does not read as %3").arg(a->Id()).arg(c->TypeName()).arg(a->TypeName());
    }

    /// The floating-point parts of a value of the attribute's type read
    /// from text, or false for a type without any (integers, texts,
    /// references).
    template <typename T> static bool PartsOf(const QString& text, const T& start, std::vector<float>& parts)
    {
        T v = start;
        if (!AttributeValueFromText(text, v))
            return false;
        parts = FloatsOf(v);
        return true;
    }
    static std::vector<float> FloatsOf(float f) { return {f}; }
    static std::vector<float> FloatsOf(const float2& v) { return {v.x, v.y}; }
    static std::vector<float> FloatsOf(const float3& v) { return {v.x, v.y, v.z}; }
    static std::vector<float> FloatsOf(const float4& v) { return {v.x, v.y, v.z, v.w}; }
    static std::vector<float> FloatsOf(const Quat& v) { return {v.x, v.y, v.z, v.w}; }
    static std::vector<float> FloatsOf(const Color& v) { return {v.r, v.g, v.b, v.a}; }
    static std::vector<float> FloatsOf(const Transform& t)
    {
        return {t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z, t.scale.x, t.scale.y, t.scale.z};
    }
    static bool FloatParts(const IAttribute* a, const QString& text, std::vector<float>& parts)
    {
        switch (a->TypeId())
        {
        case AttributeTypeId::Real: return PartsOf(text, 0.f, parts);
        case AttributeTypeId::Float2: return PartsOf(text, float2(), parts);
        case AttributeTypeId::Float3: return PartsOf(text, float3(), parts);
        case AttributeTypeId::Float4: return PartsOf(text, float4(), parts);
        case AttributeTypeId::Quat: return PartsOf(text, Quat(), parts);
        case AttributeTypeId::Color: return PartsOf(text, Color(), parts);
        case AttributeTypeId::Transform: return PartsOf(text, Transform(), parts);
        default: return false;
        }
    }

    /// What no client may set even in a well-formed value: a number that is
    /// not finite (in any attribute: no attribute of the world means
    /// anything by it), and a transform with a part beyond the largest
    /// coordinate.
    bool WithinValueBounds(const IComponent* c, const IAttribute* a, const QString& id, const QString& text,
                           QString& problem) const
    {
        std::vector<float> parts;
        if (!server || !FloatParts(a, text, parts))
            return true;
        const bool transform = a->TypeId() == AttributeTypeId::Transform;
        const double bound = server->Limits().maxCoordinate;
        for (float f : parts)
            if (!std::isfinite(f) || (transform && std::fabs(double(f)) > bound))
            {
                problem = transform ? QString("attribute \"%1\" of %2 is not finite or beyond %3").arg(id).arg(c->TypeName()).arg(bound)
                                    : QString("attribute \"%1\" of %2 is not finite").arg(id).arg(c->TypeName());
                return false;
            }
        return true;
    }

    /// Components and attributes made only to check received values against
    /// (never added anywhere), by type name; kept for one message.
    mutable QHash<QString, ComponentPtrT> probes;
    mutable QHash<QString, std::shared_ptr<IAttribute>> scratchAttributes;

    IAttribute* ScratchAttribute(const QString& typeName) const
    {
        auto it = scratchAttributes.find(typeName);
        if (it == scratchAttributes.end())
            it = scratchAttributes.insert(typeName, std::shared_ptr<IAttribute>(SceneAPI::CreateAttribute(typeName, "check")));
        return it->get();
    }

    /// A fresh component of the type, to check a record for a new one.
    ComponentPtrT Probe(const QString& typeName) const
    {
        auto it = probes.find(typeName);
        if (it == probes.end())
        {
            SceneAPI* api = framework ? framework->Scene() : nullptr;
            it = probes.insert(typeName, api ? api->CreateComponentByName(scene.get(), typeName, QString()) : ComponentPtrT());
        }
        return it.value();
    }

    /// Whether ApplyAttributes can write every listed attribute of c.
    bool CheckAttributes(const IComponent* c, const AttributeRecords& attrs, QString& problem) const
    {
        const bool dynamic = dynamic_cast<const EC_DynamicComponent*>(c) != nullptr;
        QSet<QString> seen;
        for (const AttributeData& a : attrs)
        {
            if (seen.contains(a.id))
            {
                problem = QString("attribute \"%1\" of %2 is listed twice").arg(a.id).arg(c->TypeName());
                return false;
            }
            seen.insert(a.id);
            IAttribute* attr = c->AttributeById(a.id);
            if (!attr && dynamic && !a.typeName.isEmpty())
            {
                attr = ScratchAttribute(a.typeName);
                if (!attr)
                {
                    problem = QString("attribute \"%1\" of %2 has the unknown type \"%3\"").arg(a.id).arg(c->TypeName()).arg(a.typeName);
                    return false;
                }
            }
            if (!attr)
            {
                problem = QString("no attribute \"%1\" in %2").arg(a.id).arg(c->TypeName());
                return false;
            }
            if (!attr->IsValidText(a.value))
            {
                problem = ValueProblem(c, attr);
                return false;
            }
            if (!WithinValueBounds(c, attr, a.id, a.value, problem))
                return false;
        }
        return true;
    }

    enum ComponentCheck { ComponentOk, ComponentRefused, ComponentTypeUnknown };

    /// Whether ApplyComponent can apply the record to the entity e (null: a
    /// new entity) in full.
    ComponentCheck CheckComponent(const Entity* e, const ComponentData& d, QString& problem) const
    {
        ComponentPtrT probe = e ? FindComponent(e, d.typeName, d.name) : ComponentPtrT();
        if (probe && !IsReplicatedComponent(probe.get()))
        {
            problem = QString("%1 \"%2\" in entity %3 is not replicated").arg(d.typeName).arg(d.name).arg(e->Id());
            return ComponentRefused;
        }
        if (!probe)
            probe = Probe(d.typeName); // a fresh one of the type shows its attributes
        if (!probe)
        {
            problem = QString("unknown component type \"%1\"").arg(d.typeName);
            return ComponentTypeUnknown;
        }
        if (!d.valuesOnly)
            return CheckAttributes(probe.get(), d.attributes, problem) ? ComponentOk : ComponentRefused;
        const QList<IAttribute*> own = AttributesOf(probe.get());
        if (own.size() != d.attributes.size())
        {
            problem = QString("%1 has %2 attributes, the message %3").arg(d.typeName).arg(own.size()).arg(d.attributes.size());
            return ComponentRefused;
        }
        for (int i = 0; i < own.size(); ++i)
        {
            if (!own[i]->IsValidText(d.attributes[i].value))
            {
                problem = ValueProblem(probe.get(), own[i]);
                return ComponentRefused;
            }
            if (!WithinValueBounds(probe.get(), own[i], own[i]->Id(), d.attributes[i].value, problem))
                return ComponentRefused;
        }
        return ComponentOk;
    }

    /// Checks the component records of a message for the entity e (null: a
    /// new entity). The server refuses a message with any record it cannot
    /// apply; a client leaves out records of component types it does not know
    /// (the server may run types this client lacks, as scene files may hold
    /// them) and refuses the message for any other fault.
    bool CheckComponents(const Entity* e, const ComponentRecords& records, QSet<int>& leftOut, int base,
                         QStringList& unknownTypes, QString& problem) const
    {
        for (int i = 0; i < records.size(); ++i)
        {
            const ComponentCheck r = CheckComponent(e, records[i], problem);
            if (r == ComponentOk)
                continue;
            if (r == ComponentTypeUnknown && !server)
            {
                leftOut.insert(base + i);
                if (!unknownTypes.contains(records[i].typeName))
                    unknownTypes << records[i].typeName;
                problem.clear();
                continue;
            }
            return false;
        }
        return true;
    }

    /// The server's further rules (Server::AddChangeRule) on a change of the
    /// entity e (null: a new one) by a user.
    bool AllowedByRules(UserConnection* user, const Entity* e, const ComponentRecords& records, QString& problem) const
    {
        if (!server || !user)
            return true;
        for (const Server::ChangeRule& rule : server->ChangeRules())
        {
            problem = rule(user, e, records);
            if (!problem.isEmpty())
            {
                refusedByRule = true;
                return false;
            }
        }
        return true;
    }
    /// The message being checked was refused by a rule of what users may
    /// change (not for its form): logged once per peer and period.
    mutable bool refusedByRule = false;

    /// What one message of a user may create (see ServerLimits); checked
    /// before anything else of it.
    bool WithinMessageLimits(int entities, int components, QString& problem) const
    {
        if (!server)
            return true;
        const ServerLimits& l = server->Limits();
        if (entities > l.maxEntitiesPerMessage)
            problem = QString("%1 entities in one message, at most %2 are taken").arg(entities).arg(l.maxEntitiesPerMessage);
        else if (components > l.maxComponentsPerMessage)
            problem = QString("%1 components in one message, at most %2 are taken").arg(components).arg(l.maxComponentsPerMessage);
        return problem.isEmpty();
    }

    /// What one user may create per period: the message is counted when it
    /// fits, last of its checks, so a refused message costs nothing.
    bool WithinPeriodLimits(UserConnection* user, int entities, int components, QString& problem)
    {
        if (!server || !user)
            return true;
        const ServerLimits& l = server->Limits();
        CreationBudget& b = budgets[BudgetKey(user)];
        const qint64 now = server->NowMs();
        if (b.start == 0 || now - b.start >= l.creationPeriodMs)
            b = CreationBudget{now == 0 ? 1 : now, 0, 0};
        if (b.entities + entities > l.maxEntitiesPerPeriod || b.components + components > l.maxComponentsPerPeriod)
        {
            problem = QString("it created %1 entities and %2 components in the last %3 s; at most %4 and %5 are taken")
                          .arg(b.entities).arg(b.components).arg(l.creationPeriodMs / 1000)
                          .arg(l.maxEntitiesPerPeriod).arg(l.maxComponentsPerPeriod);
            return false;
        }
        b.entities += entities;
        b.components += components;
        return true;
    }

    void Refuse(UserConnection* user, u32 messageId, const QString& problem)
    {
        if (server)
        {
            ++owner->refused_;
            const QString text = QString("Server: refused message %1 from %2: %3").arg(messageId).arg(server->Describe(user)).arg(problem);
            // A user who may not change the world keeps trying as it pleases:
            // one line per period says so.
            if (refusedByRule)
                owner->refusalWarnings_.Warn(QString::number(quintptr(user), 16), server->Describe(user), text);
            else
                server->WarnAbout(user, text);
            // 1: a creation, 2: a change of an existing entity.
            emit server->ChangeRefused(user, checkedEntity, messageId == Msg::CreateEntities ? 1 : 2);
        }
        else
            owner->warnings_.Warn("server", "the server", QString("Client: dropped message %1 from the server: %2").arg(messageId).arg(problem));
    }

    Planned CheckNewEntities(UserConnection* user, const EntityRecords& list, QString& problem)
    {
        int components = 0;
        for (const EntityData& ed : list)
            components += ed.components.size();
        if (!WithinMessageLimits(list.size(), components, problem))
            return Planned();
        QSet<int> leftOut;
        QStringList unknown;
        for (int i = 0; i < list.size(); ++i)
            if (!CheckComponents(nullptr, list[i].components, leftOut, 0, unknown, problem) ||
                !AllowedByRules(user, nullptr, list[i].components, problem))
            {
                problem = QString("entity record %1: %2").arg(i + 1).arg(problem);
                return Planned();
            }
        if (!WithinPeriodLimits(user, list.size(), components, problem))
            return Planned();
        Planned p;
        p.apply = [this, user, list]() {
            for (const EntityData& ed : list)
            {
                // The server gives the id; the client's id is provisional.
                EntityPtrT e = scene->CreateEntity(scene->NextFreeId(), QStringList(), AttributeChange::Replicate, true, true, ed.temporary);
                if (!e)
                    continue;
                const QByteArray b = SceneMessages::EncodeEntityIdAssigned(ed.id, e->Id());
                user->Send(Msg::EntityIdAssigned, b.constData(), size_t(b.size()), true, true);
                for (const ComponentData& cd : ed.components)
                    ApplyComponent(e.get(), cd, AttributeChange::Replicate);
            }
        };
        return p;
    }

    Planned CheckServerEntities(const EntityRecords& list, QString& problem)
    {
        QSet<int> leftOut;
        QStringList unknown;
        int base = 0;
        for (const EntityData& ed : list)
        {
            EntityPtrT e = scene->EntityById(ed.id);
            if (e && e->IsLocal())
            {
                problem = QString("entity %1 is local to the client").arg(ed.id);
                return Planned();
            }
            if (!CheckComponents(e.get(), ed.components, leftOut, base, unknown, problem))
            {
                problem = QString("entity %1: %2").arg(ed.id).arg(problem);
                return Planned();
            }
            base += ed.components.size();
        }
        if (!unknown.isEmpty())
            owner->warnings_.Warn("server", "the server", QString("Client: left out components of unknown types from the server: %1").arg(unknown.join(", ")));
        Planned p;
        p.apply = [this, list, leftOut]() {
            // A headless client's lines about the message go out together.
            struct Lines
            {
                QStringList texts;
                ~Lines() { PrintLogMessages(LogChannel::Info, texts); }
            } logged;
            int index = 0;
            for (const EntityData& ed : list)
            {
                const int first = index;
                index += ed.components.size();
                EntityPtrT e = scene->EntityById(ed.id);
                if (!e)
                    e = scene->CreateEntity(ed.id, QStringList(), AttributeChange::LocalOnly, true, true, ed.temporary);
                if (!e)
                    continue;
                auto applied = [&](int i) { return leftOut.isEmpty() || !leftOut.contains(first + i); };
                for (int i = 0; i < ed.components.size(); ++i)
                    if (applied(i))
                        ApplyComponent(e.get(), ed.components[i], AttributeChange::LocalOnly);
                // A full record: components the server no longer has go.
                QList<ComponentPtrT> gone;
                for (const ComponentPtrT& c : e->Components())
                {
                    if (!c || !IsReplicatedComponent(c.get()))
                        continue;
                    bool listed = false;
                    for (int i = 0; i < ed.components.size() && !listed; ++i)
                        listed = applied(i) && ed.components[i].typeName == c->TypeName() && ed.components[i].name == c->Name();
                    if (!listed)
                        gone << c;
                }
                for (const ComponentPtrT& c : gone)
                    e->RemoveComponent(c, AttributeChange::LocalOnly);
                if (owner->logReceived_)
                {
                    QString types;
                    for (const ComponentData& cd : ed.components)
                    {
                        if (!types.isEmpty())
                            types += QLatin1String(", ");
                        types += cd.name.isEmpty() ? cd.typeName : cd.typeName + " \"" + cd.name + "\"";
                    }
                    logged.texts << QString("Client: received entity %1 \"%2\" with %3").arg(ed.id).arg(e->Name()).arg(types);
                }
            }
        };
        return p;
    }

    /// Decodes and checks a received message; throws on a malformed body.
    /// Returns what to apply, or nothing with problem set (refused) or empty
    /// (nothing to do).
    Planned Check(UserConnection* user, u32 id, const char* data, size_t n, QString& problem)
    {
        Planned p;
        const AttributeChange::Type change = ReceivedChange();
        switch (id)
        {
        case Msg::CreateEntities:
        {
            const EntityRecords list = SceneMessages::DecodeCreateEntities(data, n);
            checkedEntity = list.isEmpty() ? 0 : list.first().id;
            if (!scene)
                problem = "no scene";
            else
                p = server ? CheckNewEntities(user, list, problem) : CheckServerEntities(list, problem);
            return p;
        }
        case Msg::RemoveEntity:
        {
            const entity_id_t eid = SceneMessages::DecodeRemoveEntity(data, n);
            checkedEntity = eid;
            const EntityPtrT e = TargetEntity(user, eid, problem);
            if (!e || !AllowedByRules(user, e.get(), ComponentRecords(), problem))
                return p;
            p.apply = [this, eid, change]() {
                scene->RemoveEntity(eid, change);
                if (!server && owner->logReceived_)
                    LogInfo(QString("Client: entity %1 removed").arg(eid));
            };
            return p;
        }
        case Msg::CreateComponents:
        {
            const EntityData ed = SceneMessages::DecodeCreateComponents(data, n);
            checkedEntity = ed.id;
            EntityPtrT e = TargetEntity(user, ed.id, problem);
            if (!e)
                return p;
            QSet<int> leftOut;
            QStringList unknown;
            if (!WithinMessageLimits(0, ed.components.size(), problem) ||
                !CheckComponents(e.get(), ed.components, leftOut, 0, unknown, problem) ||
                !AllowedByRules(user, e.get(), ed.components, problem))
                return p;
            if (!unknown.isEmpty())
                owner->warnings_.Warn("server", "the server", QString("Client: left out components of unknown types from the server: %1").arg(unknown.join(", ")));
            if (!WithinPeriodLimits(user, 0, ed.components.size(), problem))
                return p;
            p.apply = [this, e, ed, leftOut, change]() {
                for (int i = 0; i < ed.components.size(); ++i)
                    if (!leftOut.contains(i))
                        ApplyComponent(e.get(), ed.components[i], change);
            };
            return p;
        }
        case Msg::RemoveComponent:
        {
            const RemoveComponentData d = SceneMessages::DecodeRemoveComponent(data, n);
            checkedEntity = d.entityId;
            EntityPtrT e = TargetEntity(user, d.entityId, problem);
            ComponentPtrT c = e ? TargetComponent(e.get(), d.typeName, d.name, problem) : ComponentPtrT();
            if (!c || !AllowedByRules(user, e.get(), ComponentRecords(), problem))
                return p;
            p.apply = [e, c, change]() { e->RemoveComponent(c, change); };
            return p;
        }
        case Msg::EditAttributes:
        {
            const EditAttributesData d = SceneMessages::DecodeEditAttributes(data, n);
            checkedEntity = d.entityId;
            EntityPtrT e = TargetEntity(user, d.entityId, problem);
            ComponentPtrT c = e ? TargetComponent(e.get(), d.typeName, d.name, problem) : ComponentPtrT();
            if (!c || !CheckAttributes(c.get(), d.attributes, problem))
                return p;
            ComponentData edit;
            edit.typeName = d.typeName;
            edit.name = d.name;
            edit.attributes = d.attributes;
            if (!AllowedByRules(user, e.get(), ComponentRecords{edit}, problem))
                return p;
            p.apply = [c, d, change]() { ApplyAttributes(c.get(), d.attributes, false, change); };
            return p;
        }
        case Msg::EntityAction:
        {
            const MsgEntityAction m(data, n);
            checkedEntity = m.entityId;
            EntityPtrT e = TargetEntity(user, m.entityId, problem);
            if (!e)
                return p;
            if (!server)
            {
                p.apply = [e, m]() { e->Exec(EntityAction::Local, m.name, m.parameters); };
                return p;
            }
            // What the action's handlers change is the server's own doing:
            // the sender gets it too.
            p.attributed = false;
            p.apply = [this, user, e, m]() {
                emit user->ActionTriggered(user, e.get(), m.name, m.parameters);
                if (m.executionType & EntityAction::Server)
                    e->Exec(EntityAction::Local, m.name, m.parameters);
                if (m.executionType & EntityAction::Peers)
                {
                    MsgEntityAction relay = m;
                    relay.executionType = EntityAction::Local;
                    const QByteArray body = EncodeAction(relay);
                    // Each receiver gets it as it takes what it was sent; a
                    // slow reader holds back only its own.
                    for (const UserConnectionPtr& u : server->AuthenticatedUsers())
                        if (u.get() != user && u->SyncState() && !u->SyncState()->IsEntityPending(m.entityId))
                            server->Relay(u, Msg::EntityAction, body);
                }
            };
            return p;
        }
        case Msg::EntityIdAssigned:
        {
            if (server)
                return p; // the server's own message; the server does not route it here
            entity_id_t from = 0, to = 0;
            SceneMessages::DecodeEntityIdAssigned(data, n, from, to);
            p.apply = [this, from, to]() {
                // The provisional copy takes the server's id; the server's full
                // record follows. When the id is taken here, the copy gives way.
                if (provisional.remove(from) && scene->EntityById(from))
                {
                    if (!scene->ChangeEntityId(from, to))
                        scene->RemoveEntity(from, AttributeChange::Disconnected);
                }
                ForgetDirt();
                dirt.remove(from);
            };
            return p;
        }
        default:
            return p;
        }
    }

    /// The one intake path: check all, then refuse or apply all.
    void Receive(UserConnection* user, u32 id, const char* data, size_t n)
    {
        QString problem;
        struct ForgetProbes
        {
            const Impl& impl;
            ~ForgetProbes()
            {
                impl.probes.clear();
                impl.scratchAttributes.clear();
            }
        } forget{*this};
        checkedEntity = 0;
        refusedByRule = false;
        const Planned p = Check(user, id, data, n, problem);
        if (!p)
        {
            if (!problem.isEmpty())
                Refuse(user, id, problem);
            return;
        }
        if (!p.attributed)
        {
            p.apply();
            return;
        }
        const ReceivedScope scope(*this, user);
        p.apply();
    }
    void QueueWholeScene(SceneSyncState* s)
    {
        if (!scene || !s)
            return;
        // Read through a const copy: the scene's map is shared, not copied.
        const Scene::EntityMap all = scene->Entities();
        s->fullQueue_.reserve(s->fullQueue_.size() + all.size());
        s->fullQueued_.reserve(s->fullQueued_.size() + all.size());
        for (auto it = all.cbegin(); it != all.cend(); ++it)
        {
            const Entity* e = it.value().get();
            if (IsReplicatedEntity(e) && !s->pending_.contains(e->Id()) && !s->fullQueued_.contains(e->Id()))
            {
                s->fullQueued_.insert(e->Id());
                s->fullQueue_.append(e->Id());
            }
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
        for (auto it = dirt.begin(); it != dirt.end(); ++it)
            fullRecords.remove(it.key());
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
            ComponentRecords full;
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

        bool catchingUp = false;
        QVector<QByteArray> actionBodies;
        const bool nothingChanged = dirt.isEmpty() && actions.isEmpty();
        for (const UserConnectionPtr& u : users)
        {
            SceneSyncState* s = u->SyncState();
            if (!s)
                continue;
            // A pass of a busy server with nothing new for this user.
            if (nothingChanged && s->initialQueued_ && s->removeQueue_.isEmpty() && s->fullQueue_.isEmpty())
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
            // The rest of the scene is handed over as the user takes it: no
            // more than the send budget waits for it at a time (transports
            // that do not tell what is waiting get it all at once).
            const qint64 budget = server ? server->Limits().sendBudgetBytes : 0;
            int given = 0;
            for (; given < s->fullQueue_.size(); ++given)
            {
                if (budget > 0)
                {
                    const qint64 queued = u->QueuedBytes();
                    if (queued >= 0 && queued + batch.bytes >= budget)
                        break;
                }
                const entity_id_t id = s->fullQueue_.at(given);
                s->fullQueued_.remove(id);
                if (s->pending_.contains(id))
                    continue;
                EntityPtrT e = scene->EntityById(id);
                if (!e || e->IsLocal())
                    continue;
                batch.Add(fullRecord(e.get()));
                s->known_.insert(id);
            }
            s->fullQueue_.erase(s->fullQueue_.begin(), s->fullQueue_.begin() + given);
            if (!s->fullQueue_.isEmpty())
                catchingUp = true;
            batch.Flush();
            // Relayed entity actions (Exec with peers on the server), paced
            // like every relay.
            for (int i = 0; i < actions.size(); ++i)
                if (!s->pending_.contains(actions[i].entityId) && s->known_.contains(actions[i].entityId))
                {
                    if (actionBodies.size() <= i)
                        actionBodies.resize(actions.size());
                    if (actionBodies[i].isEmpty())
                        actionBodies[i] = EncodeAction(actions[i]);
                    server->Relay(u, Msg::EntityAction, actionBodies[i]);
                }
        }
        ForgetDirt();
        dirt.clear();
        actions.clear();
        const qint64 now = server ? server->NowMs() : 0;
        catchingUpNow = catchingUp;
        if (catchingUp)
            lastCatchingUpMs = now;
        else if (!fullRecords.isEmpty() && (now - lastCatchingUpMs >= FullRecordsKeptMs || now < lastCatchingUpMs))
            fullRecords.clear();
    }

    // ---- client side ----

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
            ComponentRecords full;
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
        ForgetDirt();
        dirt.clear();
        for (const MsgEntityAction& m : actions)
            c->SendStruct(m);
        actions.clear();
    }
};

SceneReplication::Impl* SceneReplication::Impl::guardOwner = nullptr;

SceneReplication::SceneReplication(Framework* framework, Server* server, Client* client)
    : impl_(new Impl), refusalWarnings_(1)
{
    impl_->owner = this;
    impl_->framework = framework;
    impl_->server = server;
    impl_->client = client;
}

SceneReplication::~SceneReplication()
{
    while (!impl_->scriptScopes.isEmpty())
        impl_->EndScriptScope();
    if (Impl::guardOwner == impl_)
    {
        Impl::guardOwner = nullptr;
        IAttribute::SetWriteGuard(nullptr);
    }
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
        // Local only, yet announced: what follows the scene's entities (the
        // renderer's engine objects, windows, plug-ins) lets go of them
        // before their components are freed.
        scene->RemoveAllEntities(true, AttributeChange::LocalOnly);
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
    {
        impl_->QueueWholeScene(user->SyncState());
        impl_->catchingUpNow = true;
        impl_->NotePending();
    }
}

bool SceneReplication::HasPendingWork() const
{
    return !impl_->dirt.isEmpty() || !impl_->actions.isEmpty() || impl_->catchingUpNow;
}

void SceneReplication::BeginScriptScope(u32 connectionId)
{
    impl_->BeginScriptScope(connectionId);
}

void SceneReplication::EndScriptScope()
{
    impl_->EndScriptScope();
}

int SceneReplication::NumScriptScopes() const
{
    return impl_->scriptScopes.size();
}

void SceneReplication::FlushWarnings()
{
    warnings_.Flush();
    refusalWarnings_.Flush();
}

void SceneReplication::UserRemoved(UserConnection* user)
{
    if (user)
        refusalWarnings_.Forget(QString::number(quintptr(user), 16));
    // The user's budget stays for its period: a reconnect does not renew it.
    if (user)
        impl_->ForgetEndedBudgets();
}

void SceneReplication::HandleMessageFromUser(UserConnection* user, u32 messageId, const char* data, size_t numBytes)
{
    impl_->Receive(user, messageId, data, numBytes);
}

void SceneReplication::ServerPass(const UserConnectionList& users)
{
    impl_->ServerPass(users);
}

void SceneReplication::HandleMessageFromServer(u32 messageId, const char* data, size_t numBytes)
{
    impl_->Receive(nullptr, messageId, data, numBytes);
}

void SceneReplication::ClientPass(kNet::MessageConnection* connection)
{
    impl_->ClientPass(connection);
}

}
