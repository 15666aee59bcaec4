/*
 * Hands QObjects to script engines without deleteLater and makes the objects reached from them
 * come wrapped the same way. WrapQObjectForScript sets up the engine on first use through
 * PreparedFor, then has RegisterScriptObjectTypes walk the object's class, its base classes and
 * the QObject pointer types their members name. Those types get MarshalObjectPointer as converter,
 * which leads back to WrapQObjectForScript when a property or call yields such a pointer, so a
 * derived class met at run time is prepared then. The state is one Prepared record per engine and
 * a process-wide cache of the types a class names.
 */
#include "ScriptWrapping.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QMetaType>
#include <QObject>
#include <QRegExp>
#include <QScriptContext>
#include <QHash>
#include <QSet>
#include <QVector>

namespace
{
    QScriptValue MarshalObjectPointer(QScriptEngine* engine, const void* value)
    {
        // value is the address of the pointer, not of the object. Reading it as QObject* also
        // serves pointers to derived classes, because moc requires QObject to be the first base.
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

    QScriptValue FindChild(QScriptContext* context, QScriptEngine* engine)
    {
        QObject* self = context->thisObject().toQObject();
        if (!self)
            return context->throwError(QScriptContext::TypeError, "findChild: not a QObject");
        // A null QString matches any name, so findChild() without an argument returns some
        // descendant; no match comes back as script null.
        const QString name = context->argument(0).isUndefined() ? QString() : context->argument(0).toString();
        return WrapQObjectForScript(engine, self->findChild<QObject*>(name));
    }

    QScriptValue FindChildren(QScriptContext* context, QScriptEngine* engine)
    {
        QObject* self = context->thisObject().toQObject();
        if (!self)
            return context->throwError(QScriptContext::TypeError, "findChildren: not a QObject");
        const QScriptValue pattern = context->argument(0);
        QList<QObject*> found;
        if (pattern.isRegExp())
        {
            // indexIn looks for the pattern anywhere in the name: /door/ also finds "frontdoor1",
            // while /^door$/ finds just "door".
            const QRegExp re = pattern.toRegExp();
            for (QObject* c : self->findChildren<QObject*>())
                if (re.indexIn(c->objectName()) != -1)
                    found << c;
        }
        else
            found = self->findChildren<QObject*>(pattern.isUndefined() ? QString() : pattern.toString());
        QScriptValue array = engine->newArray(uint(found.size()));
        for (int i = 0; i < found.size(); ++i)
            array.setProperty(quint32(i), WrapQObjectForScript(engine, found[i]));
        return array;
    }

    /// The engine's own findChild and findChildren (on the prototype every
    /// QObject wrapper shares) would hand out children with deleteLater:
    /// the host's versions wrap them the host's way.
    void GuardObjectPrototype(QScriptEngine* engine)
    {
        // A throwaway object is enough to reach the shared prototype, which lives on in the engine
        // after the probe is gone.
        QObject probe;
        QScriptValue prototype = engine->newQObject(&probe).prototype();
        if (!prototype.isObject())
            return;
        prototype.setProperty("findChild", engine->newFunction(FindChild, 1));
        prototype.setProperty("findChildren", engine->newFunction(FindChildren, 1));
    }

    Prepared& PreparedFor(QScriptEngine* engine)
    {
        auto& all = PreparedClasses();
        auto it = all.find(engine);
        if (it == all.end())
        {
            it = all.insert(engine, Prepared());
            // Without this removal a later engine allocated at the same address would be taken for
            // prepared and miss its converters. The lambda uses the pointer as a key and does not
            // dereference it.
            QObject::connect(engine, &QObject::destroyed, [engine]() { PreparedClasses().remove(engine); });
            qScriptRegisterMetaType_helper(engine, QMetaType::QObjectStar, MarshalObjectPointer,
                                           DemarshalObjectPointer, QScriptValue());
            GuardObjectPrototype(engine);
        }
        return it.value();
    }

    // Falls back to a lookup by name when the meta-object gives no type id; a name unknown to
    // QMetaType yields UnknownType, which DirectObjectTypes drops.
    int TypeOf(int id, const QByteArray& name)
    {
        if (id != QMetaType::UnknownType)
            return id;
        return name.isEmpty() ? int(QMetaType::UnknownType) : QMetaType::type(name.constData());
    }
}

QScriptEngine::QObjectWrapOptions HostScriptWrapOptions()
{
    // Children named as properties would come wrapped by the engine itself
    // (with deleteLater): scripts reach children through findChild.
    return QScriptEngine::ExcludeDeleteLater | QScriptEngine::ExcludeChildObjects |
           QScriptEngine::PreferExistingWrapperObject;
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
    // QtOwnership keeps the engine's garbage collector from deleting the object.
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
        // Starting at the offset leaves inherited members out; RegisterScriptObjectTypes covers
        // them by queuing the superclass.
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        {
            const QMetaProperty p = mo->property(i);
            consider(TypeOf(p.userType(), p.typeName()));
        }
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
        {
            const QMetaMethod m = mo->method(i);
            // Private slots and invokables are passed over, while signals count whatever their
            // access.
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
        // Marking the class before its members are followed ends cycles. If A has a property of
        // type B* and B a method returning A*, A queues B, B queues A again, and that second A is
        // dropped by the check above.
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
            // This may queue null when the type has no known meta-object; the check at the top of
            // the loop skips it.
            todo.append(QMetaType::metaObjectForType(type));
        }
    }
}
