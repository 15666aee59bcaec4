// How the host hands its objects and the plug-ins' objects to script engines.
#pragma once

#include <QList>
#include <QScriptEngine>
#include <QScriptValue>

class QObject;
struct QMetaObject;

/// The host's wrapper for an object a script may use but never owns: the
/// application keeps ownership (QtOwnership) and scripts get no deleteLater(),
/// so no script can delete an object that C++ code still holds. Child
/// objects are not properties of the wrapper (findChild and findChildren,
/// which the host replaces in every engine it prepares, reach them). Null gives
/// the script's null. The QObject pointer types the object's class leads to
/// are registered with the engine the same way (RegisterScriptObjectTypes).
QScriptValue WrapQObjectForScript(QScriptEngine* engine, QObject* object);

/// The wrap options WrapQObjectForScript uses.
QScriptEngine::QObjectWrapOptions HostScriptWrapOptions();

/// Makes the engine convert every QObject pointer type that scripts can reach
/// from these classes (the types of their properties, of their methods'
/// results and of their signals' and slots' arguments, and so on through the
/// classes found) with WrapQObjectForScript, QObject* itself included.
/// Converters registered later for one of these types replace the host's.
void RegisterScriptObjectTypes(QScriptEngine* engine, const QList<const QMetaObject*>& classes);

/// The template form plug-ins use in their own converters.
template <typename T> QScriptValue ScriptValueFromHostObject(QScriptEngine* engine, T* const& object)
{
    return WrapQObjectForScript(engine, object);
}
template <typename T> void HostObjectFromScriptValue(const QScriptValue& value, T*& object)
{
    object = qobject_cast<T*>(value.toQObject());
}
