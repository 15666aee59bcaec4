// Attributes: the named, typed values of a component.
#pragma once

#include "AssetReference.h"
#include "AttributeChange.h"
#include "EntityReference.h"
#include "MathTypes.h"
#include "SceneFwd.h"

#include <QMap>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace kNet
{
class DataSerializer;
class DataDeserializer;
class WriteCursor;
class ReadCursor;
}

/// Editor hints shared by the attributes of one kind (usually a static object).
struct AttributeMetadata
{
    AttributeMetadata() = default;
    AttributeMetadata(const QString& description_, const QString& minimum_ = "", const QString& maximum_ = "",
                      const QString& step_ = "")
        : description(description_), minimum(minimum_), maximum(maximum_), step(step_) {}

    /// Value → display text of enumerated integer attributes.
    QMap<int, QString> enums;
    QString description;
    QString minimum;
    QString maximum;
    QString step;
    /// Shown in editors.
    bool designable = true;
    /// Element type for list attributes (e.g. "Texture" for a QVariantList of refs).
    QString elementType;
};

/// Attribute type ids; the numbers are fixed.
namespace AttributeTypeId
{
    enum
    {
        None = 0,
        String = 1,
        Int = 2,
        Real = 3,
        Color = 4,
        Float2 = 5,
        Float3 = 6,
        Float4 = 7,
        Bool = 8,
        UInt = 9,
        Quat = 10,
        AssetReference = 11,
        AssetReferenceList = 12,
        EntityReference = 13,
        QVariant = 14,
        QVariantList = 15,
        Transform = 16,
        QPoint = 17,
        NumTypes = 18
    };
}

extern const QString cAttributeAssetReferenceTypeName;     // "AssetReference"
extern const QString cAttributeAssetReferenceListTypeName; // "AssetReferenceList"

/// The base of Attribute<T>. An attribute belongs to one component (its
/// owner), which registers it in declaration order.
class IAttribute
{
public:
    /// Registers the attribute with owner (when not null).
    IAttribute(IComponent* owner, const char* id, const char* name);
    IAttribute(IComponent* owner, const QString& id, const QString& name);
    virtual ~IAttribute();
    IAttribute(const IAttribute&) = delete;
    IAttribute& operator=(const IAttribute&) = delete;

    /// Identifier, e.g. "transform".
    const QString& Id() const { return id_; }
    /// The identifier in UTF-8 (the name of its Qt property).
    const QByteArray& IdUtf8() const;
    /// Human-readable name, e.g. "Parent entity ref".
    const QString& Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }
    IComponent* Owner() const { return owner_; }

    virtual QString TypeName() const = 0;
    virtual u32 TypeId() const = 0;

    /// The value's text form (the one scene files use; see host/scene/README.md).
    virtual QString ToString() const = 0;
    /// Reads the text form. Returns false and keeps the value when the text
    /// does not read as a value of this type.
    virtual bool FromString(const QString& text, AttributeChange::Type change = AttributeChange::Default) = 0;
    /// Whether text reads as a value of this type (nothing is changed).
    virtual bool IsValidText(const QString& text) const = 0;
    virtual QVariant ToQVariant() const = 0;
    /// Returns false and keeps the value when the variant does not convert.
    virtual bool FromQVariant(const QVariant& value, AttributeChange::Type change = AttributeChange::Default) = 0;
    /// Copies the value of an attribute of the same type; false for another type.
    virtual bool CopyValue(const IAttribute* source, AttributeChange::Type change = AttributeChange::Default) = 0;
    /// The value's binary form for messages (layouts in host/scene/README.md, "Scene
    /// files"). A string too long for its u16 byte count throws
    /// kNet::NetException and writes nothing.
    virtual void ToBinary(kNet::DataSerializer& dst) const = 0;
    /// Reads the binary form and sets the value. A short or malformed body
    /// throws kNet::NetException and leaves the value as it was.
    virtual void FromBinary(kNet::DataDeserializer& src, AttributeChange::Type change = AttributeChange::Default) = 0;
    /// The same forms through a cursor (the same bytes; a run of values
    /// written or read with one cursor keeps its position in the cursor).
    virtual void ToBinary(kNet::WriteCursor& dst) const = 0;
    virtual void FromBinary(kNet::ReadCursor& src, AttributeChange::Type change = AttributeChange::Default) = 0;
    /// Same type and equal value.
    virtual bool Equals(const IAttribute* other) const = 0;
    /// A new attribute of the same type, id, name and value, owned by newOwner
    /// (registered there when not null).
    virtual IAttribute* Clone(IComponent* newOwner) const = 0;
    /// Back to the value given at construction, signalled with change.
    virtual void ResetToDefault(AttributeChange::Type change = AttributeChange::Default) = 0;

    /// While one is set, every write of an attribute's value (Attribute<T>::Set,
    /// which all the setters use) asks it first, with the value's text form;
    /// a write it refuses changes nothing and signals nothing. The world
    /// server sets one while a user's script runs (its writes pass the
    /// checks of that user's own messages). Not for other threads' writes.
    typedef bool (*WriteGuard)(IAttribute* attribute, const QString& text, AttributeChange::Type change);
    static void SetWriteGuard(WriteGuard guard) { writeGuard_ = guard; }
    static WriteGuard CurrentWriteGuard() { return writeGuard_; }

    /// Marks the attribute changed and signals per change type.
    void Changed(AttributeChange::Type change = AttributeChange::Default);
    /// The changed flag: set by every write (also Disconnected ones), cleared
    /// after the owner's AttributesChanged() ran.
    bool ValueChanged() const { return changed_; }
    void SetValueChanged(bool changed);

    AttributeMetadata* Metadata() const { return metadata_; }
    /// Not owned; usually a static object shared by all attributes of a kind.
    void SetMetadata(AttributeMetadata* meta) { metadata_ = meta; }
    /// Tells the owner (and editors) that the metadata changed.
    void EmitAttributeMetadataChanged();

    /// Created at run time (e.g. in EC_DynamicComponent) and owned by the component.
    bool IsDynamic() const { return dynamic_; }
    void SetDynamic(bool dynamic) { dynamic_ = dynamic; }
    /// Slot of the attribute in its owner's attribute list, -1 when unowned.
    int Index() const { return index_; }

protected:
    friend class IComponent;
    QString id_;
    mutable QByteArray idUtf8_;
    QString name_;
    AttributeMetadata* metadata_ = nullptr;
    // What every write reads, next to the value (Attribute<T>'s first member).
    IComponent* owner_ = nullptr;
    bool changed_ = false;
    bool dynamic_ = false;
    /// How the owner shows the attribute as a Qt property: -1 not looked up
    /// yet, 0 a dynamic property holding a copy, 1 a property its class
    /// declares, 2 its type's property table (see IComponent::UpdateProperties).
    signed char declaredProperty_ = -1;
    int index_ = -1;
    static WriteGuard writeGuard_;
};

// Text and variant forms of each attribute value type (AttributeValues.cpp).
// FromText returns false and leaves out unchanged when text does not read.
#define DARIZI_ATTRIBUTE_VALUE_FUNCS(T)                       \
    QString AttributeValueToText(const T& value);             \
    bool AttributeValueFromText(const QString& text, T& out); \
    QVariant AttributeValueToVariant(const T& value);         \
    bool AttributeValueFromVariant(const QVariant& v, T& out); \
    void AttributeValueToBinary(kNet::DataSerializer& dst, const T& value); \
    void AttributeValueFromBinary(kNet::DataDeserializer& src, T& out); \
    void AttributeValueToBinary(kNet::WriteCursor& dst, const T& value); \
    void AttributeValueFromBinary(kNet::ReadCursor& src, T& out);
DARIZI_ATTRIBUTE_VALUE_FUNCS(bool)
DARIZI_ATTRIBUTE_VALUE_FUNCS(int)
DARIZI_ATTRIBUTE_VALUE_FUNCS(uint)
DARIZI_ATTRIBUTE_VALUE_FUNCS(float)
DARIZI_ATTRIBUTE_VALUE_FUNCS(QString)
DARIZI_ATTRIBUTE_VALUE_FUNCS(QPoint)
DARIZI_ATTRIBUTE_VALUE_FUNCS(float2)
DARIZI_ATTRIBUTE_VALUE_FUNCS(float3)
DARIZI_ATTRIBUTE_VALUE_FUNCS(float4)
DARIZI_ATTRIBUTE_VALUE_FUNCS(Quat)
DARIZI_ATTRIBUTE_VALUE_FUNCS(Color)
DARIZI_ATTRIBUTE_VALUE_FUNCS(Transform)
DARIZI_ATTRIBUTE_VALUE_FUNCS(EntityReference)
DARIZI_ATTRIBUTE_VALUE_FUNCS(AssetReference)
DARIZI_ATTRIBUTE_VALUE_FUNCS(AssetReferenceList)
DARIZI_ATTRIBUTE_VALUE_FUNCS(QVariant)
DARIZI_ATTRIBUTE_VALUE_FUNCS(QVariantList)
#undef DARIZI_ATTRIBUTE_VALUE_FUNCS

/// Type id and name of each value type (specialized in AttributeValues.cpp).
template <typename T> struct AttributeTypeInfo;
#define DARIZI_ATTRIBUTE_TYPE_INFO(T)        \
    template <> struct AttributeTypeInfo<T> \
    {                                        \
        static u32 Id();                     \
        static const QString& Name();        \
    };
DARIZI_ATTRIBUTE_TYPE_INFO(bool)
DARIZI_ATTRIBUTE_TYPE_INFO(int)
DARIZI_ATTRIBUTE_TYPE_INFO(uint)
DARIZI_ATTRIBUTE_TYPE_INFO(float)
DARIZI_ATTRIBUTE_TYPE_INFO(QString)
DARIZI_ATTRIBUTE_TYPE_INFO(QPoint)
DARIZI_ATTRIBUTE_TYPE_INFO(float2)
DARIZI_ATTRIBUTE_TYPE_INFO(float3)
DARIZI_ATTRIBUTE_TYPE_INFO(float4)
DARIZI_ATTRIBUTE_TYPE_INFO(Quat)
DARIZI_ATTRIBUTE_TYPE_INFO(Color)
DARIZI_ATTRIBUTE_TYPE_INFO(Transform)
DARIZI_ATTRIBUTE_TYPE_INFO(EntityReference)
DARIZI_ATTRIBUTE_TYPE_INFO(AssetReference)
DARIZI_ATTRIBUTE_TYPE_INFO(AssetReferenceList)
DARIZI_ATTRIBUTE_TYPE_INFO(QVariant)
DARIZI_ATTRIBUTE_TYPE_INFO(QVariantList)
#undef DARIZI_ATTRIBUTE_TYPE_INFO

Q_DECLARE_METATYPE(IAttribute*)

/// Notifies the owner of a write (defined in IComponent.cpp; keeps this
/// header free of IComponent).
void NotifyAttributeOwner(IAttribute* attribute, AttributeChange::Type change);

/// An attribute holding a value of type T (one of the types listed above).
template <typename T>
class Attribute : public IAttribute
{
public:
    Attribute(IComponent* owner, const char* id, const char* name, const T& value = T())
        : IAttribute(owner, id, name), value_(value), default_(value) {}
    Attribute(IComponent* owner, const char* id, const T& value = T())
        : IAttribute(owner, id, id), value_(value), default_(value) {}
    Attribute(IComponent* owner, const QString& id, const QString& name, const T& value = T())
        : IAttribute(owner, id, name), value_(value), default_(value) {}

    const T& Get() const { return value_; }
    const T& DefaultValue() const { return default_; }
    /// Stores the value, marks the attribute changed and signals per change type.
    void Set(const T& value, AttributeChange::Type change = AttributeChange::Default)
    {
        if (Q_UNLIKELY(writeGuard_ != nullptr) && !writeGuard_(this, AttributeValueToText(value), change))
            return;
        value_ = value;
        changed_ = true;
        NotifyAttributeOwner(this, change);
    }

    static u32 TypeIdStatic() { return AttributeTypeInfo<T>::Id(); }
    static const QString& TypeNameStatic() { return AttributeTypeInfo<T>::Name(); }
    QString TypeName() const override { return TypeNameStatic(); }
    u32 TypeId() const override { return TypeIdStatic(); }

    QString ToString() const override { return AttributeValueToText(value_); }
    bool FromString(const QString& text, AttributeChange::Type change = AttributeChange::Default) override
    {
        T v = value_;
        if (!AttributeValueFromText(text, v))
            return false;
        Set(v, change);
        return true;
    }
    bool IsValidText(const QString& text) const override
    {
        T v = value_;
        return AttributeValueFromText(text, v);
    }
    QVariant ToQVariant() const override { return AttributeValueToVariant(value_); }
    bool FromQVariant(const QVariant& value, AttributeChange::Type change = AttributeChange::Default) override
    {
        T v = value_;
        if (!AttributeValueFromVariant(value, v))
            return false;
        Set(v, change);
        return true;
    }
    bool CopyValue(const IAttribute* source, AttributeChange::Type change = AttributeChange::Default) override
    {
        const Attribute<T>* s = dynamic_cast<const Attribute<T>*>(source);
        if (!s)
            return false;
        Set(s->Get(), change);
        return true;
    }
    void ToBinary(kNet::DataSerializer& dst) const override { AttributeValueToBinary(dst, value_); }
    void FromBinary(kNet::DataDeserializer& src, AttributeChange::Type change = AttributeChange::Default) override
    {
        T v = value_;
        AttributeValueFromBinary(src, v);
        Set(v, change);
    }
    void ToBinary(kNet::WriteCursor& dst) const override { AttributeValueToBinary(dst, value_); }
    void FromBinary(kNet::ReadCursor& src, AttributeChange::Type change = AttributeChange::Default) override
    {
        T v = value_;
        AttributeValueFromBinary(src, v);
        Set(v, change);
    }
    bool Equals(const IAttribute* other) const override
    {
        const Attribute<T>* o = dynamic_cast<const Attribute<T>*>(other);
        return o && o->value_ == value_;
    }
    IAttribute* Clone(IComponent* newOwner) const override
    {
        Attribute<T>* a = new Attribute<T>(newOwner, id_, name_, default_);
        a->value_ = value_;
        a->metadata_ = metadata_;
        a->dynamic_ = dynamic_;
        return a;
    }
    void ResetToDefault(AttributeChange::Type change = AttributeChange::Default) override { Set(default_, change); }

private:
    T value_;
    T default_;
};
