#include "ScriptWrapping.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QMetaType>
#include <QObject>
#include <QHash>
#include <QSet>
#include <QVector>

namespace
{
    QScriptValue MarshalObjectPointer(QScriptEngine* engine, const void* value)
    {
        QObject* object = value ? *reinterpret_cast<QObject* const*>(value) : nullptr;
        return WrapQObjectForScript(engine, object);
    }

    void DemarshalObjectPointer(const QScriptValue& value, void* out)
    {
        // Only reached for QObject* itself: every object qualifies.
        *reinterpret_cast<QObject**>(out) = value.toQObject();
    }

    /// The classes each engine has been prepared for (main thread only).
    struct Prepared
    {
        QSet<const QMetaObject*> classes;
        QSet<int> types;
    };

    QHash<QScriptEngine*, Prepared>& PreparedClasses()
    {
        static QHash<QScriptEngine*, Prepared> prepared;
        return prepared;
    }

    Prepared& PreparedFor(QScriptEngine* engine)
    {
        auto& all = PreparedClasses();
        auto it = all.find(engine);
        if (it == all.end())
        {
            it = all.insert(engine, Prepared());
            QObject::connect(engine, &QObject::destroyed, [engine]() { PreparedClasses().remove(engine); });
            qScriptRegisterMetaType_helper(engine, QMetaType::QObjectStar, MarshalObjectPointer,
                                           DemarshalObjectPointer, QScriptValue());
        }
        return it.value();
    }

    int TypeOf(int id, const QByteArray& name)
    {
        if (id != QMetaType::UnknownType)
            return id;
        return name.isEmpty() ? int(QMetaType::UnknownType) : QMetaType::type(name.constData());
    }
}

QScriptEngine::QObjectWrapOptions HostScriptWrapOptions()
{
    return QScriptEngine::ExcludeDeleteLater | QScriptEngine::PreferExistingWrapperObject;
}

QScriptValue WrapQObjectForScript(QScriptEngine* engine, QObject* object)
{
    if (!engine)
        return QScriptValue();
    if (!object)
        return engine->nullValue();
    // What the object's class leads to is wrapped the same way.
    if (!PreparedFor(engine).classes.contains(object->metaObject()))
        RegisterScriptObjectTypes(engine, QList<const QMetaObject*>() << object->metaObject());
    return engine->newQObject(object, QScriptEngine::QtOwnership, HostScriptWrapOptions());
}

namespace
{
    /// The QObject pointer types a class names itself (its properties, its
    /// methods' results and arguments), found once per class: classes do
    /// not change while the process runs.
    const QVector<int>& DirectObjectTypes(const QMetaObject* mo)
    {
        static QHash<const QMetaObject*, QVector<int>> cache;
        auto it = cache.constFind(mo);
        if (it != cache.constEnd())
            return it.value();
        QVector<int> types;
        auto consider = [&](int type) {
            if (type != QMetaType::UnknownType && (QMetaType::typeFlags(type) & QMetaType::PointerToQObject) &&
                !types.contains(type))
                types << type;
        };
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        {
            const QMetaProperty p = mo->property(i);
            consider(TypeOf(p.userType(), p.typeName()));
        }
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
        {
            const QMetaMethod m = mo->method(i);
            if (m.access() == QMetaMethod::Private && m.methodType() != QMetaMethod::Signal)
                continue;
            consider(TypeOf(m.returnType(), m.typeName()));
            const QList<QByteArray> names = m.parameterTypes();
            for (int a = 0; a < m.parameterCount(); ++a)
                consider(TypeOf(m.parameterType(a), names.value(a)));
        }
        return cache.insert(mo, types).value();
    }
}

void RegisterScriptObjectTypes(QScriptEngine* engine, const QList<const QMetaObject*>& classes)
{
    if (!engine)
        return;
    Prepared& prepared = PreparedFor(engine);
    QList<const QMetaObject*> todo = classes;
    while (!todo.isEmpty())
    {
        const QMetaObject* mo = todo.takeLast();
        if (!mo || prepared.classes.contains(mo))
            continue;
        prepared.classes.insert(mo);
        if (mo->superClass())
            todo.append(mo->superClass());
        for (int type : DirectObjectTypes(mo))
        {
            if (prepared.types.contains(type))
                continue;
            prepared.types.insert(type);
            // Scripts handing such an object back keep the engine's own
            // check of its class: no demarshaller of the host's.
            qScriptRegisterMetaType_helper(engine, type, MarshalObjectPointer, nullptr, QScriptValue());
            todo.append(QMetaType::metaObjectForType(type));
        }
    }
}
