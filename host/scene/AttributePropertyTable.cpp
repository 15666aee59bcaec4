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

class AttributePropertyTable : public QAbstractDynamicMetaObject
{
public:
    AttributePropertyTable(const QMetaObject* base, std::vector<int> attributeSlots, std::vector<QByteArray> ids)
        : base_(base), attributeSlots_(std::move(attributeSlots)), ids_(std::move(ids))
    {
        QMetaObjectBuilder builder;
        builder.setClassName(base->className());
        builder.setSuperClass(base);
        for (const QByteArray& id : ids_)
            builder.addProperty(id, "QVariant");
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

    bool Matches(const std::vector<int>& attributeSlots, const std::vector<QByteArray>& ids) const
    {
        return attributeSlots == attributeSlots_ && ids == ids_;
    }

private:
    void Access(IComponent* component, int local, QMetaObject::Call call, void** args) const
    {
        if (size_t(local) >= attributeSlots_.size())
            return;
        const size_t slot = size_t(attributeSlots_[size_t(local)]);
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

    const QMetaObject* base_;
    std::vector<int> attributeSlots_;
    std::vector<QByteArray> ids_;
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

AttributePropertyTable* TableFor(const QMetaObject* base, std::vector<int>& attributeSlots, std::vector<QByteArray>& ids)
{
    QMutexLocker lock(&tablesMutex);
    std::vector<AttributePropertyTable*>& ofClass = Tables()[base];
    for (AttributePropertyTable* t : ofClass)
        if (t->Matches(attributeSlots, ids))
            return t;
    ofClass.push_back(new AttributePropertyTable(base, std::move(attributeSlots), std::move(ids)));
    return ofClass.back();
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
    std::vector<int> attributeSlots;
    std::vector<QByteArray> ids;
    std::vector<IAttribute*> taken;
    attributeSlots.reserve(attributes_.size());
    ids.reserve(attributes_.size());
    for (IAttribute* a : attributes_)
    {
        if (!a || a->IsDynamic() || a->Id().isEmpty() || a->declaredProperty_ > 0)
            continue;
        const QByteArray& id = a->IdUtf8();
        if (a->declaredProperty_ < 0)
            a->declaredProperty_ = HasDeclaredProperty(id.constData()) ? 1 : 0;
        if (a->declaredProperty_ || std::find(ids.begin(), ids.end(), id) != ids.end())
            continue;
        attributeSlots.push_back(a->Index());
        ids.push_back(id);
        taken.push_back(a);
    }
    if (taken.empty())
        return;
    // A copy written before (a component written before it was complete)
    // would only hide nothing and still be listed: it goes.
    if (!dynamicPropertyNames().isEmpty())
    {
        updatingProperty_ = true;
        for (IAttribute* a : taken)
            setProperty(a->IdUtf8().constData(), QVariant());
        updatingProperty_ = false;
    }
    for (IAttribute* a : taken)
    {
        a->declaredProperty_ = 2;
        if (!pendingProperties_.empty())
            pendingProperties_.erase(std::remove(pendingProperties_.begin(), pendingProperties_.end(), a),
                                     pendingProperties_.end());
    }
    d_ptr->metaObject = TableFor(base, attributeSlots, ids);
}
