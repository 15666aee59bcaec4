// A scene: the entities of one world (or of a private view such as an editor).
#pragma once

#include "AttributeChange.h"
#include "Entity.h"
#include "EntityAction.h"
#include "MathTypes.h"
#include "SceneDesc.h"
#include "SceneFwd.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <set>
#include <typeinfo>
#include <vector>

class QDomDocument;

class Scene : public QObject, public boost::enable_shared_from_this<Scene>
{
    Q_OBJECT
    // Scripts (a world script's "scene") see the name and the Raw look-ups.
    Q_PROPERTY(QString name READ Name)
public:
    typedef QMap<entity_id_t, EntityPtr> EntityMap;

    /// viewEnabled: the scene is shown (renderer worlds are made for it).
    /// authority: the scene is the master copy (a server's, or a private
    /// local scene); false for a client's view of a server's scene.
    Scene(const QString& name, Framework* framework, bool viewEnabled, bool authority);
    ~Scene() override;

    const QString& Name() const { return name_; }
    Framework* GetFramework() const { return framework_; }
    bool ViewEnabled() const { return viewEnabled_; }
    bool IsAuthority() const { return authority_; }

    // Lookups
    EntityPtr EntityById(entity_id_t id) const;
    EntityPtr GetEntity(entity_id_t id) const { return EntityById(id); }
    bool HasEntity(entity_id_t id) const { return entities_.contains(id); }
    /// The first entity (ascending id) of exactly that name (untrimmed).
    /// Names are looked up in an index the scene keeps as names change.
    EntityPtr EntityByName(const QString& name) const;
    EntityPtr GetEntityByName(const QString& name) const { return EntityByName(name); }
    /// For scripts: the entity or null.
    Q_INVOKABLE Entity* GetEntityRaw(uint id) const { return EntityById(id).get(); }
    Q_INVOKABLE Entity* GetEntityByNameRaw(const QString& name) const { return EntityByName(name).get(); }
    bool IsUniqueName(const QString& name) const;
    EntityList FindEntitiesByName(const QString& name, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    /// Names matching a wildcard pattern ("Slide*", "*Camera*"), case-sensitive.
    EntityList FindEntities(const QString& pattern) const;
    EntityList FindEntitiesContaining(const QString& substring, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    EntityList EntitiesOfGroup(const QString& group) const;
    /// Entities having a component of the type (and of the name, when given).
    EntityList EntitiesWithComponent(u32 typeId, const QString& name = "") const;
    EntityList EntitiesWithComponent(const QString& typeName, const QString& name = "") const;

    /// A copy of the entity map: iteration is in ascending id order.
    EntityMap Entities() const { return entities_; }
    EntityList EntityListSorted() const { return entities_.values(); }
    int NumEntities() const { return entities_.size(); }

    /// Components of a type, entity by entity in ascending id; empty name = all.
    std::vector<ComponentPtr> Components(u32 typeId, const QString& name = "") const;
    std::vector<ComponentPtr> Components(const QString& typeName, const QString& name = "") const;
    template <typename T> std::vector<boost::shared_ptr<T>> Components(const QString& name = "") const
    {
        std::vector<boost::shared_ptr<T>> out;
        for (const ComponentPtr& c : Components(T::TypeNameStatic(), name))
            if (boost::shared_ptr<T> t = boost::dynamic_pointer_cast<T>(c))
                out.push_back(t);
        return out;
    }

    // Ids
    /// A replicated id (1 ... 0x7FFFFFFF) that no entity has and no earlier
    /// call returned.
    entity_id_t NextFreeId();
    /// A local id (>= 0x80000000), likewise never handed out twice.
    entity_id_t NextFreeIdLocal();

    // Creation and removal
    /// id 0: the next free id of the kind (replicated or local). A given id
    /// already in use, or one in the wrong range for replicated, gives an
    /// error and null.
    EntityPtr CreateEntity(entity_id_t id = 0, const QStringList& components = QStringList(),
                           AttributeChange::Type change = AttributeChange::Default, bool replicated = true,
                           bool componentsReplicated = true, bool temporary = false);
    /// An entity with a local id, never replicated.
    EntityPtr CreateLocalEntity(const QStringList& components = QStringList(),
                                AttributeChange::Type change = AttributeChange::Default,
                                bool componentsReplicated = false, bool temporary = false);
    /// Removes at once; EntityRemoved is emitted (unless Disconnected) while
    /// the entity is still whole. Returns false for an unknown id.
    bool RemoveEntity(entity_id_t id, AttributeChange::Type change = AttributeChange::Default);
    /// Removes every entity (in descending id order), signalled per change.
    void RemoveAllEntities(bool signal = true, AttributeChange::Type change = AttributeChange::Default);
    /// For the network layer: moves an entity to another id (e.g. when the
    /// server acknowledges a client's entity). False when newId is taken.
    bool ChangeEntityId(entity_id_t oldId, entity_id_t newId);

    // Scene descriptions and files (format: host/scene/README.md, "Scene files")
    /// Creates every entity of the description, in order (nested ones after
    /// their parent), and returns them. With useEntityIdsFromDesc the ids of
    /// the description are kept (an id in use or repeated is an error), else
    /// each entity gets a new one and parent references are rewritten to the
    /// new ids. The description is checked first: on any error nothing is
    /// created, one error is logged and the result is empty.
    QList<Entity*> CreateContentFromSceneDesc(const SceneDesc& desc, bool useEntityIdsFromDesc,
                                              AttributeChange::Type change);
    QList<Entity*> CreateContentFromXml(const QDomDocument& xml, bool useEntityIdsFromFile,
                                        AttributeChange::Type change);
    QList<Entity*> CreateContentFromXml(const QString& xml, bool useEntityIdsFromFile, AttributeChange::Type change);
    /// Reads a local .txml file; an empty description (and one logged error
    /// with line and column, also in error) on failure. Its asset map holds
    /// one description per reference the file's AssetReference and
    /// AssetReferenceList values make, keyed by (source, sub-asset): source
    /// the reference as written, or the absolute path of a local name
    /// (relative ones against the file's folder); typeName the attribute's
    /// name ("Mesh materials"), destinationName the file name.
    SceneDesc CreateSceneDescFromXml(const QString& filename, QString* error = nullptr) const;
    /// The same from the bytes of a scene file (no asset map); sourceName
    /// names it in errors.
    SceneDesc CreateSceneDescFromXmlData(const QByteArray& data, const QString& sourceName = "data",
                                         QString* error = nullptr) const;
    /// Loads a scene file. A file that does not read changes nothing.
    QList<Entity*> LoadSceneXML(const QString& filename, bool clearScene, bool useEntityIDsFromFile,
                                AttributeChange::Type change);
    /// Writes the scene (temporary and local entities only when asked for).
    bool SaveSceneXML(const QString& filename, bool saveTemporaryEntities, bool saveLocalEntities) const;
    QByteArray GetSceneXML(bool saveTemporaryEntities, bool saveLocalEntities) const;
    /// The scene as a description (same selection rules as SaveSceneXML).
    SceneDesc ToSceneDesc(bool saveTemporaryEntities, bool saveLocalEntities) const;
    static EntityDesc EntityToDesc(const Entity* entity, bool saveTemporaryComponents);

    // Axes
    float3 ForwardVector() const { return float3(0.f, 0.f, -1.f); }
    float3 UpVector() const { return float3::unitY; }
    float3 RightVector() const { return float3::unitX; }

    // Subsystems (renderer world, physics world): null when there is none.
    template <typename T> boost::shared_ptr<T> Subsystem() const
    {
        return boost::static_pointer_cast<T>(SubsystemByKey(typeid(T).name()));
    }
    template <typename T> void SetSubsystem(const boost::shared_ptr<T>& subsystem)
    {
        SetSubsystemByKey(typeid(T).name(), boost::static_pointer_cast<void>(subsystem));
    }
    boost::shared_ptr<void> SubsystemByKey(const char* key) const;
    /// Kept weakly: the owner (e.g. the renderer module) keeps it alive.
    void SetSubsystemByKey(const char* key, const boost::shared_ptr<void>& subsystem);

    /// Told of every signalled attribute write of the scene, before the
    /// AttributeChanged signal, without a Qt connection: for what follows
    /// every write of every frame (the renderer's world). Not owned; remove
    /// it before it goes (removing one while being told is safe).
    class AttributeObserver
    {
    public:
        virtual ~AttributeObserver() = default;
        virtual void SceneAttributeChanged(IComponent* component, IAttribute* attribute,
                                           AttributeChange::Type change) = 0;
    };
    void AddAttributeObserver(AttributeObserver* observer);
    void RemoveAttributeObserver(AttributeObserver* observer);

    // Emitters (used by Entity and IComponent)
    void EmitEntityCreated(Entity* entity, AttributeChange::Type change);
    void EmitComponentAdded(Entity* entity, IComponent* component, AttributeChange::Type change);
    void EmitComponentRemoved(Entity* entity, IComponent* component, AttributeChange::Type change);
    void EmitAttributeChanged(IComponent* component, IAttribute* attribute, AttributeChange::Type change);
    void EmitAttributeAdded(IComponent* component, IAttribute* attribute, AttributeChange::Type change);
    void EmitAttributeRemoved(IComponent* component, IAttribute* attribute, AttributeChange::Type change);
    void EmitActionTriggered(Entity* entity, const QString& action, const QStringList& params,
                             EntityAction::ExecTypeField type);
    void EmitEntityTemporaryStateToggled(Entity* entity, AttributeChange::Type change);
    /// Host-internal (Entity and EC_Name): the entity's name may have
    /// changed; its entry in the name index is brought up to date.
    void NoteEntityName(Entity* entity);

signals:
    // All synchronous, inside the change. Disconnected changes emit none.
    void EntityCreated(Entity* entity, AttributeChange::Type change);
    void EntityRemoved(Entity* entity, AttributeChange::Type change);
    void ComponentAdded(Entity* entity, IComponent* component, AttributeChange::Type change);
    void ComponentRemoved(Entity* entity, IComponent* component, AttributeChange::Type change);
    void AttributeChanged(IComponent* component, IAttribute* attribute, AttributeChange::Type change);
    void AttributeAdded(IComponent* component, IAttribute* attribute, AttributeChange::Type change);
    void AttributeRemoved(IComponent* component, IAttribute* attribute, AttributeChange::Type change);
    /// An action run with Exec that must travel (to the server, or to peers).
    void ActionTriggered(Entity* entity, const QString& action, const QStringList& params, unsigned int execType);
    void EntityTemporaryStateToggled(Entity* entity, AttributeChange::Type change);
    void EntityIdChanged(entity_id_t oldId, entity_id_t newId);
    /// After RemoveAllEntities.
    void SceneCleared(Scene* scene);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    std::vector<AttributeObserver*> attributeObservers_;
    /// Nested notifications under way: removed observers are only nulled.
    int notifyingObservers_ = 0;
    /// Receivers of AttributeChanged, never fewer than there are (see
    /// IComponent::disconnectNotify): without any it is not emitted.
    int attributeChangedReceivers_ = 0;

    /// Checks and creates; with clearFirst the scene is emptied once the
    /// description is known to be good.
    QList<Entity*> CreateContentInternal(const SceneDesc& desc, bool useIds, AttributeChange::Type change,
                                         bool clearFirst, const QString& sourceName);
    /// Inserts a new entity without signals; null (error logged) when the id
    /// is taken or in the wrong range.
    EntityPtr InsertEntity(entity_id_t id, bool replicated, bool temporary);

    QString name_;
    Framework* framework_ = nullptr;
    bool viewEnabled_ = false;
    bool authority_ = false;
    EntityMap entities_;
    /// Name -> ids of the entities bearing it (ascending), and each indexed
    /// entity's name. Entities without a name are not in it.
    QHash<QString, std::set<entity_id_t>> nameIndex_;
    QHash<entity_id_t, QString> indexedNames_;
    void UnindexName(entity_id_t id);
    entity_id_t lastReplicatedId_ = 0;
    entity_id_t lastLocalId_ = 0;
    QMap<QString, boost::weak_ptr<void>> subsystems_;
};

Q_DECLARE_METATYPE(Scene*)
Q_DECLARE_METATYPE(ScenePtr)
