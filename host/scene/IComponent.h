// The base of every component: a named, typed set of attributes on an entity.
#pragma once

#include "AttributeChange.h"
#include "IAttribute.h"
#include "SceneDesc.h"
#include "SceneFwd.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

class QDomDocument;
class QDomElement;

typedef std::vector<IAttribute*> AttributeVector;

/// Every component type has a static type name ("EC_" + short name) and a
/// fixed type id; GenericComponentFactory<T> reads T::TypeNameStatic() and
/// T::TypeIdStatic() (or, without the latter, TypeId() of an instance).
#define COMPONENT_NAME(className, typeId)                                        \
public:                                                                          \
    static const QString& TypeNameStatic()                                      \
    {                                                                            \
        static const QString name = IComponent::EnsureTypeNameWithPrefix(#className); \
        return name;                                                             \
    }                                                                            \
    static u32 TypeIdStatic() { return typeId; }                                 \
    const QString& TypeName() const override { return TypeNameStatic(); }        \
    u32 TypeId() const override { return typeId; }                               \
                                                                                 \
private:

class IComponent : public QObject, public boost::enable_shared_from_this<IComponent>
{
    Q_OBJECT
public:
    /// scene may be null (a detached component); the framework is then
    /// Framework::instance.
    explicit IComponent(Scene* scene);
    ~IComponent() override;

    /// Scripts reach a component's attributes as its properties (named by
    /// attribute id) and these two.
    Q_INVOKABLE virtual const QString& TypeName() const = 0;
    virtual u32 TypeId() const = 0;
    /// Called after every signalled write (Default, LocalOnly, Replicate) with
    /// the changed flags of all attributes written since the last call visible
    /// (Disconnected writes included); the flags are cleared afterwards.
    virtual void AttributesChanged() {}
    virtual bool SupportsDynamicAttributes() const { return false; }

    /// "Name" → "EC_Name"; a name already starting with "EC_" (any case) is kept.
    static QString EnsureTypeNameWithPrefix(const QString& typeName);
    /// "EC_Name" → "Name" (prefix in any case).
    static QString EnsureTypeNameWithoutPrefix(const QString& typeName);

    Framework* GetFramework() const { return framework_; }
    Entity* ParentEntity() const { return parentEntity_; }
    /// The scene of the parent entity, else the scene given at construction.
    Scene* ParentScene() const;
    /// Id inside the parent entity; 0 until added.
    component_id_t Id() const { return id_; }

    Q_INVOKABLE const QString& Name() const { return name_; }
    /// Renames; emits ComponentNameChanged.
    void SetName(const QString& name);

    /// Replicated components are sent to the other side; local ones never.
    void SetReplicated(bool replicated) { replicated_ = replicated; }
    bool IsReplicated() const { return replicated_; }
    bool IsLocal() const { return !replicated_; }
    /// Temporary components are not saved.
    void SetTemporary(bool temporary) { temporary_ = temporary; }
    bool IsTemporary() const { return temporary_; }
    /// A world server's component that a user's change added or changed
    /// (scene replication marks it). Never cleared.
    bool ChangedByPeer() const { return changedByPeer_ != 0; }
    /// The connection id of the user whose change came last (0: none).
    u32 ChangedBy() const { return changedByPeer_; }
    void MarkChangedByPeer(u32 connectionId) { changedByPeer_ = connectionId ? connectionId : changedByPeer_; }

    /// In declaration order; removed dynamic attributes leave null slots.
    const AttributeVector& Attributes() const { return attributes_; }
    AttributeVector NonEmptyAttributes() const;
    int NumAttributes() const;
    IAttribute* AttributeById(const QString& id) const;
    IAttribute* AttributeByName(const QString& name) const;
    /// By id, then by name (either may be given, case-sensitive).
    IAttribute* GetAttribute(const QString& idOrName) const;
    QStringList AttributeIds() const;
    QStringList AttributeNames() const;

    /// Signals a write of attribute per change type: Disconnected signals
    /// nothing; the others emit the scene's and the component's
    /// AttributeChanged, then run AttributesChanged().
    void EmitAttributeChanged(IAttribute* attribute, AttributeChange::Type change);
    void EmitAttributeChanged(const QString& attributeIdOrName, AttributeChange::Type change);
    /// Signals every attribute whose changed flag is set (e.g. after a
    /// series of Disconnected writes).
    void ComponentChanged(AttributeChange::Type change);
    void EmitAttributeMetadataChanged(IAttribute* attribute);

    /// <component type= typeId= name= sync=> with one <attribute> per attribute.
    void SerializeTo(QDomDocument& doc, QDomElement& parent, bool serializeTemporary = false) const;
    /// Reads the attributes of a component element; attributes absent from
    /// it keep their values. Values that do not read are reported and left.
    void DeserializeFrom(QDomElement& element, AttributeChange::Type change);
    /// The same for the <attribute> elements of a component as a reader found
    /// them (id, name, type and value as written, in file order).
    virtual void DeserializeFromAttributes(const QList<AttributeDesc>& fileAttributes, AttributeChange::Type change);
    /// The <attribute> elements of a component element, as written.
    static QList<AttributeDesc> AttributesOfElement(const QDomElement& element);
    /// The attribute a file's <attribute> names: by id, else by name (null
    /// when the component has neither).
    IAttribute* AttributeNamedInFile(QStringView id, QStringView name) const;
    /// The warning about a file's value that does not read as the
    /// attribute's type, naming the value the attribute keeps.
    static QString UnreadValueText(const IAttribute* attribute, const QString& value);
    /// Every attribute for messages: a VLE 8/16/32 count, then per attribute
    /// its type id (u8), id and name (WriteUtf8String) and its binary value.
    void SerializeToBinary(kNet::DataSerializer& dst) const;
    /// Reads that form. Attributes are matched by id (and type); others are
    /// skipped, except that a dynamic component creates them. A short or
    /// malformed body throws kNet::NetException and changes nothing.
    /// Signalled once per change type afterwards.
    void DeserializeFromBinary(kNet::DataDeserializer& src, AttributeChange::Type change);

    /// The component as a description (type, name, sync, attributes in order).
    ComponentDesc ToDesc() const;
    /// Writes the attributes of a description (matched by id, else by name;
    /// a dynamic component creates missing ones from their type). First
    /// checks every value: when one does not read, nothing is written, the
    /// reason goes to *error and the result is false. Attributes not in the
    /// list keep their values. Signalled once per change type afterwards.
    bool SetAttributesFromDesc(const QList<AttributeDesc>& attributes, AttributeChange::Type change,
                               QString* error = nullptr);
    /// Copies the values of every attribute of another component of the same type.
    void CopyFrom(const IComponent* other, AttributeChange::Type change);

    /// Makes every attribute a Qt property of its id (the factories call
    /// this once the component is built): the attributes the class was built
    /// with through its type's property table (reads and writes go to the
    /// attribute itself), the others as dynamic properties holding a copy.
    void UpdateProperties();
    /// Makes the property writes a component born under a
    /// DeferredComponentProperties put off, in the order they were asked
    /// for; from then on they are made at once. Nothing for other components.
    void SyncProperties();

    /// Called by Attribute constructors; the component does not own static
    /// attributes. Returns the slot.
    int RegisterAttribute(IAttribute* attribute);

    // Host-internal: set by Entity when the component is added or removed,
    // and when the entity leaves its scene.
    void SetParentEntity(Entity* entity);
    void SetEntityScene(Scene* scene) { entityScene_ = scene; }
    void SetNewId(component_id_t id) { id_ = id; }

signals:
    void AttributeChanged(IAttribute* attribute, AttributeChange::Type change);
    void AttributeAdded(IAttribute* attribute);
    void AttributeAboutToBeRemoved(IAttribute* attribute);
    void AttributeMetadataChanged(IAttribute* attribute, const AttributeMetadata* metadata);
    void ComponentNameChanged(const QString& newName, const QString& oldName);
    void ParentEntitySet();
    void ParentEntityAboutToBeDetached();

protected:
    /// Mirrors writes of Qt dynamic properties named like an attribute into it.
    bool event(QEvent* e) override;
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;
    /// Puts a dynamic attribute (owned by the component from now on) into the
    /// first free slot; emits AttributeAdded (and the scene's, per change).
    int AddDynamicAttribute(IAttribute* attribute, AttributeChange::Type change);
    /// Deletes a dynamic attribute, leaving its slot empty.
    void RemoveDynamicAttribute(int index, AttributeChange::Type change);
    /// Writes the attribute's value into the Qt property of its id, unless
    /// the property reads the attribute itself (see UpdateProperties()).
    void UpdateProperty(IAttribute* attribute);
    /// Puts the type's property table in place once the object is fully
    /// built (never from a constructor: the class is not known yet there).
    void InstallPropertyTable();
    /// The attribute may carry a set changed flag (see changedSlots_).
    void NoteChanged(const IAttribute* attribute)
    {
        if (attribute->index_ >= 0 && attribute->index_ < 64)
            changedSlots_ |= quint64(1) << attribute->index_;
        else
            changedBeyond_ = true;
    }
    /// Whether the class declares a Qt property of that name.
    bool HasDeclaredProperty(const char* name) const;
    /// AttributesChanged(), then clears the changed flags it saw.
    void RunAttributesChanged();
    /// The same after a write of written.
    void RunAttributesChanged(IAttribute* written);

    // What every signalled write reads comes first, together (the first
    // cache line, after QObject's and enable_shared_from_this's members).
    /// The parent entity's scene (kept by the entity as it changes).
    Scene* entityScene_ = nullptr;
    /// Bit i: the attribute of slot i may have its changed flag set;
    /// changedBeyond_: one of a slot past 63 may. Every set flag has its bit,
    /// so that AttributesChanged() need not look at every attribute; the
    /// flags decide.
    quint64 changedSlots_ = 0;
    /// Receivers of AttributeChanged (counted as Qt connects and disconnects
    /// them): without any the signal is not emitted at all.
    int attributeChangedReceivers_ = 0;
    bool changedBeyond_ = false;
    /// Every write of the component (Disconnected ones too) tells the scene
    /// that the entity's name may have changed: EC_Name's, for the scene's
    /// name index.
    bool tellsSceneOfNameWrites_ = false;
    /// Every write of the component (Disconnected ones too) may move
    /// placeables in the world: EC_Placeable's (see EC_Placeable::WorldChanged).
    bool placesInWorld_ = false;
    /// Born under a DeferredComponentProperties and not synced yet: property
    /// writes wait in pendingProperties_ (in the order asked for).
    bool propertiesDeferred_ = false;
    /// The engine's object for this component where it has one (a
    /// placeable's scene node), set by the renderer's world: the world looks
    /// at it on every write.
    void* engineObject_ = nullptr;
    bool updatingProperty_ = false;
    /// The property table was put in place (or could not be).
    bool propertyTableTried_ = false;
    bool replicated_ = true;
    bool temporary_ = false;
    u32 changedByPeer_ = 0;
    component_id_t id_ = 0;
    Framework* framework_ = nullptr;
    Entity* parentEntity_ = nullptr;
    AttributeVector attributes_;
    /// Guarded: a component can outlive its scene.
    QPointer<QObject> scene_;
    QString name_;
    AttributeVector pendingProperties_;

    friend void NotifyAttributeOwner(IAttribute*, AttributeChange::Type);
    friend class IAttribute;
    friend class AttributePropertyTable;
};

/// While one lives, components constructed on the same thread put off
/// writing their attributes into Qt properties until SyncProperties(), their
/// first signal (or AttributesChanged()) or being added to an entity, which
/// makes the writes as asked for. For components filled before anyone else
/// sees them (the scene's content creation) or read and thrown away.
class DeferredComponentProperties
{
public:
    DeferredComponentProperties();
    ~DeferredComponentProperties();
    DeferredComponentProperties(const DeferredComponentProperties&) = delete;
    DeferredComponentProperties& operator=(const DeferredComponentProperties&) = delete;
    /// Whether one lives on this thread.
    static bool Active();
};

Q_DECLARE_METATYPE(IComponent*)
Q_DECLARE_METATYPE(ComponentPtr)
