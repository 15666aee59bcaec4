/*
 * Carries attribute writes from the value to those who listen, mirrors values into Qt properties,
 * and converts components to and from descriptions, XML and binary. A write reaches
 * EmitAttributeChanged() through NotifyAttributeOwner(); it records the changed slot, updates the
 * property, then tells the scene, the component's own signal and finally AttributesChanged().
 * Loading and copying write with Disconnected instead, which only leaves flags set, and end in
 * ComponentChanged(), which signals the flagged attributes together. Property writes may be held
 * back until SyncProperties(), which therefore runs ahead of the signals. The dynamic component
 * and factory cloning at the end build on these same steps.
 */
#include "IComponent.h"

#include "EC_DynamicComponent.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "EntityAction.h"
#include "Framework.h"
#include "IComponentFactory.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "SceneAPI.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"
#include "kNet/Utf8String.h"
#include "kNet/VLEPacker.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDynamicPropertyChangeEvent>
#include <QMetaMethod>
#include <QMetaProperty>

#include <algorithm>

// An attribute without an owner is written silently. Binary reading relies on this: it fills
// unowned attributes first and touches the component later.
void NotifyAttributeOwner(IAttribute* attribute, AttributeChange::Type change)
{
    if (attribute && attribute->Owner())
        attribute->Owner()->EmitAttributeChanged(attribute, change);
}

// Raising the flag must also reach NoteChanged(), because the passes over changed attributes start
// from the owner's slot hints. Clearing leaves the hints alone; a stale hint does no harm since
// the flag is tested again.
void IAttribute::SetValueChanged(bool changed)
{
    changed_ = changed;
    if (changed && owner_)
        owner_->NoteChanged(this);
}

namespace
{
// A depth rather than a flag, so that the end of an inner scope does not end the outer one. Each
// thread counts its own scopes.
thread_local int deferredPropertiesDepth = 0;
}

DeferredComponentProperties::DeferredComponentProperties() { ++deferredPropertiesDepth; }
DeferredComponentProperties::~DeferredComponentProperties() { --deferredPropertiesDepth; }
bool DeferredComponentProperties::Active() { return deferredPropertiesDepth > 0; }

// Whether properties are deferred is decided once, here. The end of the surrounding
// DeferredComponentProperties scope does not write the waiting properties; SyncProperties() does.
IComponent::IComponent(Scene* scene)
    : propertiesDeferred_(deferredPropertiesDepth > 0), framework_(scene ? scene->GetFramework() : Framework::instance),
      scene_(scene)
{
    // Room for the attributes most components have, registered next.
    attributes_.reserve(8);
    if (!framework_)
        framework_ = Framework::instance;
}

// Deletes nothing and reads no attribute. EC_DynamicComponent frees its attributes in its own
// destructor, which runs before this one.
IComponent::~IComponent()
{
    // Static attributes are members of the subclass and already gone; only
    // the dynamic ones are ours.
    for (IAttribute*& a : attributes_)
        a = nullptr;
}

// The prefix test ignores case: "Fog" becomes "EC_Fog", while "ec_Fog" is returned unchanged.
QString IComponent::EnsureTypeNameWithPrefix(const QString& typeName)
{
    if (typeName.startsWith(QLatin1String("EC_"), Qt::CaseInsensitive))
        return typeName;
    return "EC_" + typeName;
}

QString IComponent::EnsureTypeNameWithoutPrefix(const QString& typeName)
{
    if (typeName.startsWith(QLatin1String("EC_"), Qt::CaseInsensitive))
        return typeName.mid(3);
    return typeName;
}

// Once detached, the component answers with the scene remembered in scene_, which
// SetParentEntity() refreshes on both attaching and detaching.
Scene* IComponent::ParentScene() const
{
    if (parentEntity_)
        return parentEntity_->ParentScene();
    return static_cast<Scene*>(scene_.data());
}

void IComponent::SetName(const QString& name)
{
    if (name == name_)
        return;
    // Handlers may read Qt properties, so the waiting ones are written before the signal.
    SyncProperties();
    QString old = name_;
    name_ = name;
    emit ComponentNameChanged(name_, old);
}

// Removing a dynamic attribute can leave a null slot in the middle of the list, so positions in
// this result need not equal Index().
AttributeVector IComponent::NonEmptyAttributes() const
{
    AttributeVector out;
    for (IAttribute* a : attributes_)
        if (a)
            out.push_back(a);
    return out;
}

// Counts filled slots only. With slots a, null, c it gives 2 although c has index 2, so it is no
// bound for slot indices.
int IComponent::NumAttributes() const { return int(NonEmptyAttributes().size()); }

IAttribute* IComponent::AttributeById(const QString& id) const
{
    for (IAttribute* a : attributes_)
        if (a && a->Id() == id)
            return a;
    return nullptr;
}

IAttribute* IComponent::AttributeByName(const QString& name) const
{
    for (IAttribute* a : attributes_)
        if (a && a->Name() == name)
            return a;
    return nullptr;
}

// An id wins over a name: if one attribute's name equals another's id, the one with that id is
// returned.
IAttribute* IComponent::GetAttribute(const QString& idOrName) const
{
    IAttribute* a = AttributeById(idOrName);
    return a ? a : AttributeByName(idOrName);
}

QStringList IComponent::AttributeIds() const
{
    QStringList l;
    for (IAttribute* a : attributes_)
        if (a)
            l << a->Id();
    return l;
}

QStringList IComponent::AttributeNames() const
{
    QStringList l;
    for (IAttribute* a : attributes_)
        if (a)
            l << a->Name();
    return l;
}

// Appends and never reuses an empty slot. It must not ask for the value: when called from the
// IAttribute constructor, the derived part holding the value does not exist yet.
// UpdateProperties() writes the properties later.
int IComponent::RegisterAttribute(IAttribute* attribute)
{
    attribute->owner_ = this;
    attribute->declaredProperty_ = -1;
    attribute->index_ = int(attributes_.size());
    attributes_.push_back(attribute);
    return attribute->index_;
}

// Mirrors one value into a dynamic Qt property named after the id. While deferred, only the
// attribute is queued; its value is read when SyncProperties() gets to it, so several writes cost
// one property write.
void IComponent::UpdateProperty(IAttribute* attribute)
{
    // Read through the type's property table, or a property of the class.
    if (attribute->declaredProperty_ > 0 || updatingProperty_ || attribute->Id().isEmpty())
        return;
    if (propertiesDeferred_)
    {
        // Each attribute waits at most once, however often it is written.
        if (std::find(pendingProperties_.begin(), pendingProperties_.end(), attribute) == pendingProperties_.end())
            pendingProperties_.push_back(attribute);
        return;
    }
    const QByteArray& name = attribute->IdUtf8();
    // Declared Qt properties of a subclass are its own business (looked up
    // once per attribute: its id and its owner's class stay).
    if (attribute->declaredProperty_ < 0)
        attribute->declaredProperty_ = HasDeclaredProperty(name.constData()) ? 1 : 0;
    if (attribute->declaredProperty_)
        return;
    // setProperty() sends a DynamicPropertyChange event back to this object at once. The flag
    // makes event() ignore it, so that the mirrored value is not taken for a write from outside.
    updatingProperty_ = true;
    setProperty(name.constData(), attribute->ToQVariant());
    updatingProperty_ = false;
}

// propertyCount() includes inherited properties, so a count equal to QObject's means the class
// adds none and only QObject's short list needs searching. An id such as "objectName" still counts
// as declared.
bool IComponent::HasDeclaredProperty(const char* name) const
{
    const QMetaObject* mo = metaObject();
    // Most components declare none beyond QObject's own.
    if (mo->propertyCount() == QObject::staticMetaObject.propertyCount())
        return QObject::staticMetaObject.indexOfProperty(name) >= 0;
    return mo->indexOfProperty(name) >= 0;
}

void IComponent::UpdateProperties()
{
    // Comes first because attributes served by the property table are then skipped by
    // UpdateProperty().
    InstallPropertyTable();
    if (propertiesDeferred_)
        pendingProperties_.reserve(pendingProperties_.size() + attributes_.size());
    for (IAttribute* a : attributes_)
        if (a)
            UpdateProperty(a);
}

void IComponent::SyncProperties()
{
    if (!propertiesDeferred_)
        return;
    // Cleared before the loop, or UpdateProperty() would queue every attribute again. The list is
    // swapped out so that nothing changes it while it is walked.
    propertiesDeferred_ = false;
    AttributeVector pending;
    pending.swap(pendingProperties_);
    for (IAttribute* a : pending)
        UpdateProperty(a);
}

// The way back from Qt to the attribute: a setProperty() from outside under an attribute's id
// becomes an ordinary attribute write with Default signalling.
bool IComponent::event(QEvent* e)
{
    if (e->type() == QEvent::DynamicPropertyChange && !updatingProperty_)
    {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName();
        if (IAttribute* a = AttributeById(QString::fromUtf8(name)))
        {
            const QVariant v = property(name.constData());
            // An invalid variant means the property was removed, which leaves the attribute alone.
            // An equal value needs no write. The second comparison below is needed because
            // FromQVariant() returns true even when the write guard refused the value.
            if (v.isValid() && v != a->ToQVariant())
            {
                // A value that does not convert, or a write refused (see
                // IAttribute::SetWriteGuard): the attribute's value goes
                // back into the property.
                if (!a->FromQVariant(v, AttributeChange::Default) || v != a->ToQVariant())
                    UpdateProperty(a);
            }
        }
    }
    return QObject::event(e);
}

// The end point of every owned write. The steps before the Disconnected test are bookkeeping that
// silent writes need too: flag, slot hint, property, entity name and world placement. Those after
// it only notify.
void IComponent::EmitAttributeChanged(IAttribute* attribute, AttributeChange::Type change)
{
    if (!attribute)
        return;
    attribute->changed_ = true;
    NoteChanged(attribute);
    UpdateProperty(attribute);
    // Runs for a write of any attribute of such a component, not only the one holding the name.
    if (tellsSceneOfNameWrites_ && entityScene_ && parentEntity_)
        entityScene_->NoteEntityName(parentEntity_);
    // The cast holds only while placesInWorld_ is set on nothing but an EC_Placeable. The argument
    // tells whether the transform itself was written or another attribute.
    if (placesInWorld_)
        EC_Placeable::WorldChanged(attribute == &static_cast<EC_Placeable*>(this)->transform);
    if (change == AttributeChange::Disconnected)
        return;
    // The handlers called from here on may read properties, so the waiting ones must be written by
    // now.
    SyncProperties();
    if (entityScene_)
        entityScene_->EmitAttributeChanged(this, attribute, change);
    // Skips the emit when nobody listens. The count may be too high, which costs an idle emit, but
    // must not be too low, which would lose signals.
    if (attributeChangedReceivers_ > 0)
        emit AttributeChanged(attribute, change);
    // Last, because it clears the changed flag that handlers may still want to see.
    RunAttributesChanged(attribute);
}

void IComponent::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&IComponent::AttributeChanged))
        ++attributeChangedReceivers_;
    QObject::connectNotify(signal);
}

void IComponent::disconnectNotify(const QMetaMethod& signal)
{
    // Qt tells every disconnection of the signal, a dead receiver's too. One
    // that names no signal (several at once) leaves the count as it is: it
    // never counts fewer receivers than there are, at worst more. (Qt may
    // hold its own lock here: nothing in this function may ask it anything.)
    if (signal == QMetaMethod::fromSignal(&IComponent::AttributeChanged) && attributeChangedReceivers_ > 0)
        --attributeChangedReceivers_;
    QObject::disconnectNotify(signal);
}

namespace
{
/// The attributes whose changed flag is set, as far as the hints tell (on
/// the stack for components of up to 16 attributes).
class FlaggedAttributes
{
public:
    // Bit i of pending stands for slot i, so it covers slots 0 to 63; beyond asks for a scan of
    // the whole list instead. The flag is tested in both cases, since a hint can outlive it.
    FlaggedAttributes(const AttributeVector& attributes, quint64 pending, bool beyond)
    {
        // An attribute is entered at most once, so room for one entry per slot is enough.
        if (attributes.size() > 16)
        {
            onHeap_.resize(attributes.size());
            items_ = onHeap_.data();
        }
        if (beyond)
        {
            for (IAttribute* a : attributes)
                if (a && a->ValueChanged())
                    items_[n_++] = a;
            return;
        }
        while (pending)
        {
            // Takes the lowest set bit, then clears it: 0b1010 gives slot 1 and leaves 0b1000,
            // which gives slot 3. The loop condition keeps zero away from the builtin, whose
            // result is undefined for it.
            const size_t i = size_t(__builtin_ctzll(pending));
            pending &= pending - 1;
            // Slots come in rising order, so after the first one past the end the rest are past it
            // too. This happens when removal has shortened the list.
            if (i >= attributes.size())
                break;
            IAttribute* a = attributes[i];
            if (a && a->ValueChanged())
                items_[n_++] = a;
        }
    }
    // items_ may point into the object's own array; a copied pointer would still refer to the
    // source's storage.
    FlaggedAttributes(const FlaggedAttributes&) = delete;
    FlaggedAttributes& operator=(const FlaggedAttributes&) = delete;
    size_t size() const { return n_; }
    IAttribute* operator[](size_t i) const { return items_[i]; }

private:
    // Not initialized: only the first n_ entries may be read.
    IAttribute* onStack_[16];
    AttributeVector onHeap_;
    IAttribute** items_ = onStack_;
    size_t n_ = 0;
};
}

// The short path needs the hints to name exactly this attribute, e.g. slot 3 with changedSlots_
// equal to 8. Dynamic attributes are left out because AttributesChanged() could delete one before
// its flag is cleared below. The limit of 64 keeps the shift within the mask.
void IComponent::RunAttributesChanged(IAttribute* written)
{
    // Most often the one attribute just written is all there is, and one the
    // class was built with (so it lives as long as the component).
    if (written && !written->dynamic_ && !changedBeyond_ && written->index_ >= 0 && written->index_ < 64 &&
        changedSlots_ == quint64(1) << written->index_)
    {
        // Reset before the call, so that writes made inside AttributesChanged() leave their own
        // hints.
        changedSlots_ = 0;
        AttributesChanged();
        written->changed_ = false;
        return;
    }
    RunAttributesChanged();
}

void IComponent::RunAttributesChanged()
{
    // Only the flags AttributesChanged() was shown are cleared: a write made
    // from inside it keeps its own.
    const FlaggedAttributes flagged(attributes_, changedSlots_, changedBeyond_);
    // Writes from inside AttributesChanged() note their own.
    changedSlots_ = 0;
    changedBeyond_ = false;
    AttributesChanged();
    // One removed meanwhile is gone: compared, never read.
    for (size_t i = 0; i < flagged.size(); ++i)
        if (std::find(attributes_.begin(), attributes_.end(), flagged[i]) != attributes_.end())
            flagged[i]->changed_ = false;
}

// An unknown id or name is ignored without a message.
void IComponent::EmitAttributeChanged(const QString& attributeIdOrName, AttributeChange::Type change)
{
    if (IAttribute* a = GetAttribute(attributeIdOrName))
        EmitAttributeChanged(a, change);
}

// Signals every attribute still flagged, then runs AttributesChanged() once for all of them. Bulk
// writers store with Disconnected and finish here, so no listener sees a half-loaded component.
void IComponent::ComponentChanged(AttributeChange::Type change)
{
    // The flags stay set, so a later call with a signalling change type still reports these
    // writes.
    if (change == AttributeChange::Disconnected)
        return;
    SyncProperties();
    // Held for the whole loop, so that all attributes are told to the same scene even if a handler
    // detaches the component.
    Scene* scene = entityScene_;
    const FlaggedAttributes candidates(attributes_, changedSlots_, changedBeyond_);
    bool any = false;
    // A handler may clear or signal a later one: its flag decides when its turn comes.
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        IAttribute* a = candidates[i];
        if (!a->changed_)
            continue;
        any = true;
        if (scene)
            scene->EmitAttributeChanged(this, a, change);
        if (attributeChangedReceivers_ > 0)
            emit AttributeChanged(a, change);
    }
    if (any)
        RunAttributesChanged();
}

void IComponent::EmitAttributeMetadataChanged(IAttribute* attribute)
{
    SyncProperties();
    if (attribute)
        emit AttributeMetadataChanged(attribute, attribute->Metadata());
}

// Takes ownership and uses the first empty slot: with slots a, null, c the new one gets 1.
// Duplicate ids are not looked for here; that is up to the caller.
int IComponent::AddDynamicAttribute(IAttribute* attribute, AttributeChange::Type change)
{
    attribute->owner_ = this;
    attribute->declaredProperty_ = -1;
    attribute->dynamic_ = true;
    int slot = -1;
    for (size_t i = 0; i < attributes_.size(); ++i)
        if (!attributes_[i])
        {
            slot = int(i);
            break;
        }
    if (slot < 0)
    {
        slot = int(attributes_.size());
        attributes_.push_back(nullptr);
    }
    attributes_[slot] = attribute;
    attribute->index_ = slot;
    // The attribute may have been written before it had an owner. The hints go by slot, so this
    // can only follow the index assignment.
    if (attribute->changed_)
        NoteChanged(attribute);
    UpdateProperty(attribute);
    if (change != AttributeChange::Disconnected)
    {
        SyncProperties();
        emit AttributeAdded(attribute);
        if (parentEntity_ && parentEntity_->ParentScene())
            parentEntity_->ParentScene()->EmitAttributeAdded(this, attribute, change);
    }
    return slot;
}

// An index out of range, an empty slot and an attribute that is a class member are all ignored.
// Listeners are told while the attribute is still alive and in its slot; only then is it taken out
// and deleted.
void IComponent::RemoveDynamicAttribute(int index, AttributeChange::Type change)
{
    if (index < 0 || index >= int(attributes_.size()) || !attributes_[index] || !attributes_[index]->IsDynamic())
        return;
    IAttribute* a = attributes_[index];
    if (change != AttributeChange::Disconnected)
    {
        SyncProperties();
        emit AttributeAboutToBeRemoved(a);
        if (parentEntity_ && parentEntity_->ParentScene())
            parentEntity_->ParentScene()->EmitAttributeRemoved(this, a, change);
    }
    // Emptied rather than erased, so that the attributes behind it keep their index.
    attributes_[index] = nullptr;
    const QByteArray name = a->IdUtf8();
    // A write of its property still waiting is dropped.
    pendingProperties_.erase(std::remove(pendingProperties_.begin(), pendingProperties_.end(), a),
                             pendingProperties_.end());
    if (!HasDeclaredProperty(name.constData()))
    {
        // Setting an invalid variant removes a dynamic property. The flag keeps event() from
        // reacting to that.
        updatingProperty_ = true;
        setProperty(name.constData(), QVariant());
        updatingProperty_ = false;
    }
    delete a;
    // Trailing empty slots are dropped.
    while (!attributes_.empty() && !attributes_.back())
        attributes_.pop_back();
}

// Null detaches. Null on a component that has no parent passes through to the end and signals
// nothing.
void IComponent::SetParentEntity(Entity* entity)
{
    InstallPropertyTable();
    SyncProperties();
    // A placeable comes or goes: parents are found by their placeables.
    EC_Placeable::WorldChanged();
    if (!entity && parentEntity_)
    {
        // Emitted while parentEntity_ is still set, so handlers can reach the entity being left.
        emit ParentEntityAboutToBeDetached();
        scene_ = parentEntity_->ParentScene();
        parentEntity_ = nullptr;
        entityScene_ = nullptr;
        return;
    }
    parentEntity_ = entity;
    // Kept beside the entity so that a write finds its scene without asking the entity each time.
    entityScene_ = entity ? entity->ParentScene() : nullptr;
    if (entity)
    {
        scene_ = entity->ParentScene();
        emit ParentEntitySet();
    }
}

ComponentDesc IComponent::ToDesc() const
{
    ComponentDesc d;
    d.typeId = TypeId();
    d.typeName = TypeName();
    d.name = name_;
    d.sync = replicated_;
    d.temporary = temporary_;
    for (IAttribute* a : attributes_)
        if (a)
        {
            AttributeDesc ad;
            ad.typeName = a->TypeName();
            ad.name = a->Name();
            ad.id = a->Id();
            ad.value = a->ToString();
            d.attributes << ad;
        }
    return d;
}

// Works in two passes. The first finds or creates a target for each description and checks its
// text; the second writes. One unreadable value, such as "abc" for a real number, thus fails the
// whole call with the component unchanged.
bool IComponent::SetAttributesFromDesc(const QList<AttributeDesc>& descs, AttributeChange::Type change, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Check first so that a bad value writes nothing.
    QList<IAttribute*> targets;
    QList<IAttribute*> toCreate;
    for (const AttributeDesc& d : descs)
    {
        // The id is tried first and the name only when that finds nothing.
        IAttribute* a = d.id.isEmpty() ? nullptr : AttributeById(d.id);
        if (!a && !d.name.isEmpty())
            a = AttributeByName(d.name);
        if (!a && SupportsDynamicAttributes())
        {
            const QString id = d.id.isEmpty() ? d.name : d.id;
            // Created without an owner, so a later failure in this pass can delete it with the
            // component none the wiser.
            a = SceneAPI::CreateAttribute(d.typeName, id, d.name.isEmpty() ? id : d.name);
            if (!a)
            {
                qDeleteAll(toCreate);
                return fail(QString("unknown attribute type \"%1\" of attribute \"%2\"").arg(d.typeName, id));
            }
            toCreate << a;
        }
        if (a && !a->IsValidText(d.value))
        {
            qDeleteAll(toCreate);
            return fail(QString("value \"%1\" of attribute \"%2\" does not read as %3")
                            .arg(d.value, d.id.isEmpty() ? d.name : d.id, a->TypeName()));
        }
        // Null entries are added too: targets must stay in step with descs, as the write loop uses
        // one index for both.
        targets << a;
    }
    // Ownership passes to the component here; no failure return may follow.
    for (IAttribute* a : toCreate)
        AddDynamicAttribute(a, change);
    // Written silently; ComponentChanged() below signals them together.
    for (int i = 0; i < descs.size(); ++i)
        if (targets[i])
            targets[i]->FromString(descs[i].value, AttributeChange::Disconnected);
    ComponentChanged(change);
    return true;
}

// Writes the attribute count, then for each attribute its type id, id, name and value. A name
// equal to the id is sent as an empty string, which the reader turns back into the id.
void IComponent::SerializeToBinary(kNet::DataSerializer& dst) const
{
    const AttributeVector attrs = NonEmptyAttributes();
    // Into a scratch buffer first: a value that cannot be written leaves dst as it was.
    kNet::DataSerializer body;
    body.AddVLE<kNet::VLE8_16_32>(u32(attrs.size()));
    {
        // The cursor carries the write position while it lives, so this block ends it before the
        // length of body is taken.
        kNet::WriteCursor w(body);
        for (IAttribute* a : attrs)
        {
            w.AddU8(u8(a->TypeId()));
            WriteUtf8String(w, a->Id());
            WriteUtf8String(w, a->Name() == a->Id() ? QString() : a->Name());
            a->ToBinary(w);
        }
    }
    dst.AddAlignedByteArray(body.GetData(), body.BytesFilled());
}

// Reads the whole body into unowned attributes before changing anything, so an exception from a
// short or malformed body leaves the component as it was.
void IComponent::DeserializeFromBinary(kNet::DataDeserializer& src, AttributeChange::Type change)
{
    struct Incoming
    {
        std::unique_ptr<IAttribute> value;
        // Null means that the value itself will be added as a new dynamic attribute.
        IAttribute* target = nullptr;
    };
    std::vector<Incoming> incoming;
    // A count of 100, for example, is accepted only if at least 400 bytes follow.
    const u32 n = src.ReadVLE<kNet::VLE8_16_32>();
    // Each attribute takes at least four bytes: a count that promises more
    // than the body holds is refused before anything is allocated.
    if (size_t(n) * 4 > src.BytesLeft())
        throw kNet::NetException("component body: attribute count larger than the body");
    for (u32 i = 0; i < n; ++i)
    {
        const u32 typeId = src.ReadU8();
        const QString id = ReadUtf8String(src);
        const QString name = ReadUtf8String(src);
        Incoming in;
        in.value.reset(SceneAPI::CreateAttribute(typeId, id, name.isEmpty() ? id : name));
        if (!in.value)
            throw kNet::NetException(QString("component body: unknown attribute type %1").arg(typeId).toStdString());
        // Read even if the attribute is skipped below: this is what moves src on to the next one.
        in.value->FromBinary(src, AttributeChange::Disconnected);
        IAttribute* existing = AttributeById(id);
        if (existing && existing->TypeId() == typeId)
            in.target = existing;
        else if (existing || !SupportsDynamicAttributes())
            continue; // not ours (or of another type): skipped
        incoming.push_back(std::move(in));
    }
    // Everything read: now the component changes.
    for (Incoming& in : incoming)
    {
        if (in.target)
            in.target->CopyValue(in.value.get(), AttributeChange::Disconnected);
        else
        {
            // The component becomes the owner, so the unique_ptr must let go.
            IAttribute* a = in.value.release();
            AddDynamicAttribute(a, change);
            // ComponentChanged() passes over attributes without the flag, so the new one is marked
            // to be reported with the rest.
            a->SetValueChanged(true);
        }
    }
    ComponentChanged(change);
}

void IComponent::SerializeTo(QDomDocument& doc, QDomElement& parent, bool serializeTemporary) const
{
    // A temporary component is written only on request, and then carries an extra "temporary"
    // mark.
    if (temporary_ && !serializeTemporary)
        return;
    QDomElement comp = doc.createElement("component");
    comp.setAttribute("type", TypeName());
    comp.setAttribute("typeId", QString::number(TypeId()));
    comp.setAttribute("name", name_);
    comp.setAttribute("sync", replicated_ ? "1" : "0");
    if (temporary_)
        comp.setAttribute("temporary", "1");
    for (IAttribute* a : attributes_)
    {
        if (!a)
            continue;
        QDomElement e = doc.createElement("attribute");
        e.setAttribute("value", a->ToString());
        e.setAttribute("name", a->Name());
        e.setAttribute("id", a->Id());
        e.setAttribute("type", a->TypeName());
        comp.appendChild(e);
    }
    parent.appendChild(comp);
}

// Takes direct children only. A missing XML attribute reads as an empty string, which the lookups
// treat as not given.
QList<AttributeDesc> IComponent::AttributesOfElement(const QDomElement& element)
{
    QList<AttributeDesc> out;
    for (QDomElement e = element.firstChildElement("attribute"); !e.isNull(); e = e.nextSiblingElement("attribute"))
    {
        AttributeDesc d;
        d.id = e.attribute("id");
        d.name = e.attribute("name");
        d.typeName = e.attribute("type");
        d.value = e.attribute("value");
        out << d;
    }
    return out;
}

// Finds by id first, then by name, comparing views so that no string is built. Empty keys are
// skipped, or they would match an attribute whose own id or name is empty.
IAttribute* IComponent::AttributeNamedInFile(QStringView id, QStringView name) const
{
    if (!id.isEmpty())
        for (IAttribute* a : attributes_)
            if (a && QStringView(a->Id()) == id)
                return a;
    if (!name.isEmpty())
        for (IAttribute* a : attributes_)
            if (a && QStringView(a->Name()) == name)
                return a;
    return nullptr;
}

QString IComponent::UnreadValueText(const IAttribute* a, const QString& value)
{
    return QString("%1: value \"%2\" of attribute \"%3\" does not read as %4; kept %5")
        .arg(a->Owner() ? a->Owner()->TypeName() : QString(), value, a->Id(), a->TypeName(), a->ToString());
}

void IComponent::DeserializeFrom(QDomElement& element, AttributeChange::Type change)
{
    DeserializeFromAttributes(AttributesOfElement(element), change);
}

// More lenient than SetAttributesFromDesc(), which refuses the whole list for one bad value:
// unreadable values of existing attributes are logged and dropped here, so the others still load.
void IComponent::DeserializeFromAttributes(const QList<AttributeDesc>& fileAttributes, AttributeChange::Type change)
{
    // Every value is checked before any is written.
    QList<AttributeDesc> descs;
    for (const AttributeDesc& d : fileAttributes)
    {
        // Attributes a file names that this component does not have are ignored.
        IAttribute* a = AttributeNamedInFile(d.id, d.name);
        if (!a && !SupportsDynamicAttributes())
            continue;
        // Values that do not read keep the attribute's value.
        if (a && !a->IsValidText(d.value))
        {
            LogWarning(UnreadValueText(a, d.value));
            continue;
        }
        descs << d;
    }
    QString error;
    // This can still fail for an attribute yet to be created, through an unknown type or an
    // unreadable value. None of the list is written then.
    if (!SetAttributesFromDesc(descs, change, &error))
        LogWarning(TypeName() + ": " + error);
}

// Matches by id. A match of another type keeps its value, since CopyValue() refuses it, and
// attributes that other lacks stay as they are.
void IComponent::CopyFrom(const IComponent* other, AttributeChange::Type change)
{
    if (!other)
        return;
    for (IAttribute* src : other->attributes_)
    {
        if (!src)
            continue;
        IAttribute* dst = AttributeById(src->Id());
        if (!dst && SupportsDynamicAttributes())
        {
            // Cloned without an owner, because a clone given one registers itself at the end of
            // the list; AddDynamicAttribute() then picks the slot and marks it dynamic.
            dst = src->Clone(nullptr);
            AddDynamicAttribute(dst, AttributeChange::Disconnected);
            // Clone() does not carry over the changed flag, and without it ComponentChanged()
            // would not report the new attribute.
            dst->SetValueChanged(true);
            continue;
        }
        if (dst)
            dst->CopyValue(src, AttributeChange::Disconnected);
    }
    ComponentChanged(change);
}

// IComponentFactory

ComponentPtr IComponentFactory::Clone(IComponent* existing, const QString& newComponentName) const
{
    if (!existing)
        return ComponentPtr();
    // The copy is created for the same scene but not attached to an entity.
    ComponentPtr c = Create(existing->ParentScene(), newComponentName);
    if (!c)
        return c;
    c->SetReplicated(existing->IsReplicated());
    c->SetTemporary(existing->IsTemporary());
    // Copies silently; the changed flags stay set for a later ComponentChanged().
    c->CopyFrom(existing, AttributeChange::Disconnected);
    return c;
}

// EntityAction

void EntityAction::Trigger(const QString& p1, const QString& p2, const QString& p3, const QStringList& rest)
{
    emit Triggered(p1, p2, p3, rest);
}

// EC_Name

EC_Name::EC_Name(Scene* scene)
    : IComponent(scene), name(this, "name", "Name", QString()), description(this, "description", "Description", QString()),
      group(this, "group", "Group", QString())
{
    // Makes EmitAttributeChanged() report writes to the scene, Disconnected ones included, once
    // the component sits in an entity.
    tellsSceneOfNameWrites_ = true;
}

EC_Name::~EC_Name() = default;

// EC_DynamicComponent

EC_DynamicComponent::EC_DynamicComponent(Scene* scene) : IComponent(scene) {}

// The deletion has to happen here: the base destructor only empties the slots.
EC_DynamicComponent::~EC_DynamicComponent()
{
    for (IAttribute*& a : attributes_)
    {
        delete a;
        a = nullptr;
    }
}

// Returns null for an empty id, an id already in use or an unknown type; only the last is logged.
// The id also serves as the name.
IAttribute* EC_DynamicComponent::CreateAttribute(const QString& typeName, const QString& id, AttributeChange::Type change)
{
    if (id.isEmpty() || AttributeById(id))
        return nullptr;
    IAttribute* a = SceneAPI::CreateAttribute(typeName, id, id);
    if (!a)
    {
        LogError(QString("EC_DynamicComponent: unknown attribute type \"%1\" for attribute \"%2\"").arg(typeName, id));
        return nullptr;
    }
    AddDynamicAttribute(a, change);
    return a;
}

// Takes ownership whatever the outcome: a refused attribute is deleted, so the caller must not use
// it after false.
bool EC_DynamicComponent::AddAttribute(IAttribute* attribute, AttributeChange::Type change)
{
    if (!attribute)
        return false;
    if (attribute->Id().isEmpty() || AttributeById(attribute->Id()))
    {
        delete attribute;
        return false;
    }
    AddDynamicAttribute(attribute, change);
    return true;
}

void EC_DynamicComponent::RemoveAttribute(const QString& id, AttributeChange::Type change)
{
    if (IAttribute* a = AttributeById(id))
        RemoveDynamicAttribute(a->Index(), change);
}

void EC_DynamicComponent::RemoveAllAttributes(AttributeChange::Type change)
{
    // Goes from the back, where each removal may drop several trailing slots. With a, null, c,
    // removing slot 2 drops slot 1 as well; index 1 is then out of range and ignored.
    for (int i = int(attributes_.size()) - 1; i >= 0; --i)
        RemoveDynamicAttribute(i, change);
}

// Looks up by id only, unlike the base class function of this name, and gives an invalid variant
// when there is none.
QVariant EC_DynamicComponent::GetAttribute(const QString& id) const
{
    IAttribute* a = AttributeById(id);
    return a ? a->ToQVariant() : QVariant();
}

bool EC_DynamicComponent::SetAttribute(const QString& id, const QVariant& value, AttributeChange::Type change)
{
    IAttribute* a = AttributeById(id);
    return a && a->FromQVariant(value, change);
}

// Makes the attribute set match the file, where the base version only fills in values: missing
// attributes are created, those of another type replaced, and those the file does not list
// removed.
void EC_DynamicComponent::DeserializeFromAttributes(const QList<AttributeDesc>& fileAttributes,
                                                    AttributeChange::Type change)
{
    QStringList seen;
    for (const AttributeDesc& d : fileAttributes)
    {
        const QString id = d.id.isEmpty() ? d.name : d.id;
        const QString& type = d.typeName;
        // Type id 0 is None, the answer for a type name that is not known.
        if (id.isEmpty() || SceneAPI::AttributeTypeIdForTypeName(type) == 0)
        {
            LogWarning(QString("EC_DynamicComponent: attribute \"%1\" of unknown type \"%2\" skipped").arg(id, type));
            continue;
        }
        IAttribute* a = AttributeById(id);
        // An attribute cannot change its type, so it is removed and created anew under the same
        // id. Type names compare without regard to case.
        if (a && a->TypeName().compare(type, Qt::CaseInsensitive) != 0)
        {
            RemoveAttribute(id, change);
            a = nullptr;
        }
        if (!a)
            a = CreateAttribute(type, id, change);
        if (!a)
            continue;
        if (!d.name.isEmpty())
            a->SetName(d.name);
        // An unreadable value is only logged: the attribute stays, with its previous or initial
        // value, and counts as seen.
        if (!a->FromString(d.value, AttributeChange::Disconnected))
            LogWarning(QString("EC_DynamicComponent: value \"%1\" of attribute \"%2\" does not read as %3")
                           .arg(d.value, id, a->TypeName()));
        seen << id;
    }
    // AttributeIds() returns a copy, so removing does not disturb the loop. If the component has a
    // and b and the file lists a and c, b goes here.
    for (const QString& id : AttributeIds())
        if (!seen.contains(id))
            RemoveAttribute(id, change);
    ComponentChanged(change);
}
