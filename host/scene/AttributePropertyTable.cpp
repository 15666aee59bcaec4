// The attributes a component class is built with, as Qt properties of their
// ids: one meta-object per class (and set of attribute ids), shared by all its
// components, whose properties read and write the attributes themselves. A
// write of an attribute costs nothing here; whoever reads the property
// (scripts, editors, tests) gets the attribute's value of that moment.
//
// Qt's hook for meta-objects made at run time (QAbstractDynamicMetaObject,
// QMetaObjectBuilder) is in its private headers (Debian: qtbase5-private-dev).
#include "IComponent.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <QtCore/private/qmetaobjectbuilder_p.h>
#include <QtCore/private/qobject_p.h>

#include <algorithm>
#include <cstdlib>

namespace
{
/// How a component shows one attribute it was built with (the values of
/// IAttribute::declaredProperty_).
enum PropertyKind : signed char
{
    /// Its class declares a property of the id, or an earlier attribute has
    /// the id: the attribute has no property of its own.
    NotShown = 1,
    /// A property of the table.
    InTable = 2
};

/// An attribute a class is built with, as its table saw it.
struct TableEntry
{
    int slot;
    QByteArray id;
    PropertyKind kind;
};

bool Shown(const IAttribute* a) { return a && !a->IsDynamic() && !a->Id().isEmpty(); }

bool SameId(const QByteArray& a, const QByteArray& b)
{
    // The ids of a class's attributes usually share their bytes.
    return a.constData() == b.constData() || a == b;
}
}

class AttributePropertyTable : public QAbstractDynamicMetaObject
{
public:
    AttributePropertyTable(const QMetaObject* base, std::vector<TableEntry> entries) : entries_(std::move(entries))
    {
        QMetaObjectBuilder builder;
        builder.setClassName(base->className());
        builder.setSuperClass(base);
        for (const TableEntry& e : entries_)
            if (e.kind == InTable)
            {
                builder.addProperty(e.id, "QVariant");
                propertySlots_.push_back(e.slot);
            }
        built_ = builder.toMetaObject();
        *static_cast<QMetaObject*>(this) = *built_;
    }
    ~AttributePropertyTable() override { std::free(built_); }

    /// Shared by every component of the class: outlives each of them.
    void objectDestroyed(QObject*) override {}

    int metaCall(QObject* object, QMetaObject::Call call, int id, void** args) override
    {
        switch (call)
        {
        case QMetaObject::ReadProperty:
        case QMetaObject::WriteProperty:
        case QMetaObject::ResetProperty:
        case QMetaObject::QueryPropertyDesignable:
        case QMetaObject::QueryPropertyScriptable:
        case QMetaObject::QueryPropertyStored:
        case QMetaObject::QueryPropertyEditable:
        case QMetaObject::QueryPropertyUser:
        case QMetaObject::RegisterPropertyMetaType:
        {
            const int local = id - propertyOffset();
            if (local < 0)
                break;
            if (call == QMetaObject::RegisterPropertyMetaType)
                *reinterpret_cast<int*>(args[0]) = -1;
            else if (call == QMetaObject::ReadProperty || call == QMetaObject::WriteProperty)
                Access(static_cast<IComponent*>(object), local, call, args);
            return -1;
        }
        default:
            break;
        }
        return object->qt_metacall(call, id, args);
    }

    /// Whether the attributes a component was built with are the ones this
    /// table was made for (slots and ids, in order).
    bool Matches(const AttributeVector& attributes) const
    {
        size_t k = 0;
        for (size_t i = 0; i < attributes.size(); ++i)
        {
            const IAttribute* a = attributes[i];
            if (!Shown(a))
                continue;
            if (k >= entries_.size() || entries_[k].slot != int(i) || !SameId(a->IdUtf8(), entries_[k].id))
                return false;
            ++k;
        }
        return k == entries_.size();
    }
    const std::vector<TableEntry>& Entries() const { return entries_; }
    bool HasProperties() const { return !propertySlots_.empty(); }

private:
    void Access(IComponent* component, int local, QMetaObject::Call call, void** args) const
    {
        if (size_t(local) >= propertySlots_.size())
            return;
        const size_t slot = size_t(propertySlots_[size_t(local)]);
        IAttribute* a = slot < component->Attributes().size() ? component->Attributes()[slot] : nullptr;
        if (!a)
            return;
        if (call == QMetaObject::ReadProperty)
        {
            *reinterpret_cast<QVariant*>(args[0]) = a->ToQVariant();
            return;
        }
        // A write of the value it has signals nothing; one that does not
        // convert leaves the attribute as it is.
        const QVariant& v = *reinterpret_cast<const QVariant*>(args[0]);
        if (v.isValid() && v != a->ToQVariant())
            a->FromQVariant(v, AttributeChange::Default);
    }

    std::vector<TableEntry> entries_;
    /// The attribute slot of each property, in property order.
    std::vector<int> propertySlots_;
    QMetaObject* built_ = nullptr;
};

namespace
{
QMutex tablesMutex;
/// Made once per class and set of ids, kept for the process (a component of
/// the class may live until the end).
QHash<const QMetaObject*, std::vector<AttributePropertyTable*>>& Tables()
{
    static auto* tables = new QHash<const QMetaObject*, std::vector<AttributePropertyTable*>>;
    return *tables;
}

/// The table of the class for these attributes, made when there is none yet;
/// the one last used on this thread is tried first, without the lock.
AttributePropertyTable* TableFor(const IComponent* component, const QMetaObject* base)
{
    thread_local const QMetaObject* lastBase = nullptr;
    thread_local AttributePropertyTable* last = nullptr;
    if (lastBase == base && last->Matches(component->Attributes()))
        return last;
    QMutexLocker lock(&tablesMutex);
    std::vector<AttributePropertyTable*>& ofClass = Tables()[base];
    AttributePropertyTable* table = nullptr;
    for (AttributePropertyTable* t : ofClass)
        if (t->Matches(component->Attributes()))
            table = t;
    if (!table)
    {
        // Worked out once per class: which ids the class declares itself,
        // and which come twice (the first one has the property).
        std::vector<TableEntry> entries;
        const AttributeVector& attributes = component->Attributes();
        for (size_t i = 0; i < attributes.size(); ++i)
        {
            const IAttribute* a = attributes[i];
            if (!Shown(a))
                continue;
            const QByteArray& id = a->IdUtf8();
            bool repeated = false;
            for (const TableEntry& e : entries)
                repeated = repeated || e.id == id;
            const bool declared = base->indexOfProperty(id.constData()) >= 0;
            entries.push_back(TableEntry{int(i), id, declared || repeated ? NotShown : InTable});
        }
        table = new AttributePropertyTable(base, std::move(entries));
        ofClass.push_back(table);
    }
    lastBase = base;
    last = table;
    return table;
}
}

void IComponent::InstallPropertyTable()
{
    if (propertyTableTried_)
        return;
    propertyTableTried_ = true;
    // Someone else's meta-object: the attributes stay dynamic properties.
    if (d_ptr->metaObject)
        return;
    const QMetaObject* base = metaObject();
    AttributePropertyTable* table = TableFor(this, base);
    const std::vector<TableEntry>& entries = table->Entries();
    // A copy written before (a component written before it was complete)
    // would only hide nothing and still be listed: it goes.
    if (!dynamicPropertyNames().isEmpty())
    {
        updatingProperty_ = true;
        for (const TableEntry& e : entries)
            if (e.kind == InTable)
                setProperty(e.id.constData(), QVariant());
        updatingProperty_ = false;
    }
    for (const TableEntry& e : entries)
    {
        IAttribute* a = attributes_[size_t(e.slot)];
        a->declaredProperty_ = e.kind;
        if (!pendingProperties_.empty())
            pendingProperties_.erase(std::remove(pendingProperties_.begin(), pendingProperties_.end(), a),
                                     pendingProperties_.end());
    }
    if (table->HasProperties())
        d_ptr->metaObject = table;
}
