/*
 * Converts the gateway's servers, user connections and connection lists between C++ and QtScript.
 * Objects reach scripts as wrapped QObjects and come back through qobject_cast, so a value of the
 * wrong type becomes null or, in a list, is skipped. The shared-pointer converters get their
 * pointer from the object itself, which joins the existing ownership instead of starting a second
 * count that would delete the object twice.
 */
#include "WebSocketScriptTypes.h"
#include "WebSocketServer.h"
#include "WebSocketUserConnection.h"

#include "ScriptWrapping.h"

#include <QScriptEngine>
#include <QScriptValueIterator>
#include <QVariantMap>

// Qt's meta-type templates need this declaration at global scope, ahead of the registrations below
// that use the type.
Q_DECLARE_METATYPE(QVariantMap*)

namespace
{
    template <typename T> QScriptValue PointerToScript(QScriptEngine* engine, T* const& in)
    {
        return WrapQObjectForScript(engine, in);
    }

    template <typename T> void PointerFromScript(const QScriptValue& value, T*& out)
    {
        out = qobject_cast<T*>(value.toQObject());
    }

    QScriptValue ServerPtrToScript(QScriptEngine* engine, const WebSocketServerPtr& in)
    {
        // Only the raw pointer goes to the wrapper; this conversion passes on no share in the
        // ownership.
        return WrapQObjectForScript(engine, in.get());
    }

    void ServerPtrFromScript(const QScriptValue& value, WebSocketServerPtr& out)
    {
        auto* server = qobject_cast<WebSocket::Server*>(value.toQObject());
        // An object no shared pointer holds raises boost::bad_weak_ptr.
        out = server ? server->shared_from_this() : WebSocketServerPtr();
    }

    /// The connection's own shared pointer; null for an object no shared pointer holds.
    WebSocket::UserConnectionPtr OwnPointer(WebSocket::UserConnection* connection)
    {
        if (!connection)
            return WebSocket::UserConnectionPtr();
        return connection->shared_from_this();
    }

    QScriptValue ConnectionPtrToScript(QScriptEngine* engine, const WebSocket::UserConnectionPtr& in)
    {
        return WrapQObjectForScript(engine, in.get());
    }

    void ConnectionPtrFromScript(const QScriptValue& value, WebSocket::UserConnectionPtr& out)
    {
        out = OwnPointer(qobject_cast<WebSocket::UserConnection*>(value.toQObject()));
    }

    QScriptValue ConnectionListToScript(QScriptEngine* engine, const WebSocket::UserConnectionList& in)
    {
        QScriptValue array = engine->newArray(uint(in.size()));
        for (size_t i = 0; i < in.size(); ++i)
            array.setProperty(quint32(i), WrapQObjectForScript(engine, in[i].get()));
        return array;
    }

    void ConnectionListFromScript(const QScriptValue& value, WebSocket::UserConnectionList& out)
    {
        // Old entries go first, so a value without properties yields an empty list.
        out.clear();
        QScriptValueIterator it(value);
        while (it.hasNext())
        {
            it.next();
            // The iterator visits properties by name, not just array indexes, so the cast also
            // filters out what is no connection: two connections with a number between them give a
            // list of two.
            if (auto* c = qobject_cast<WebSocket::UserConnection*>(it.value().toQObject()))
            {
                const WebSocket::UserConnectionPtr p = OwnPointer(c);
                if (p)
                    out.push_back(p);
            }
        }
    }

    // The map is not read: a filled one and a null one both give the script a fresh, empty object.
    QScriptValue VariantMapPtrToScript(QScriptEngine* engine, QVariantMap* const&)
    {
        return engine->newObject();
    }

    void VariantMapPtrFromScript(const QScriptValue&, QVariantMap*&)
    {
        // The target stays as it was.
    }
}

void RegisterWebSocketPluginMetaTypes(QScriptEngine* engine)
{
    static bool registered = false;
    if (!registered)
    {
        // Qt looks up parameter types by name, so each is registered under the spelling that
        // signatures use, typedefs included.
        qRegisterMetaType<WebSocket::Server*>("WebSocket::Server*");
        qRegisterMetaType<WebSocket::UserConnection*>("WebSocket::UserConnection*");
        qRegisterMetaType<WebSocketServerPtr>("WebSocketServerPtr");
        qRegisterMetaType<WebSocket::UserConnectionPtr>("WebSocket::UserConnectionPtr");
        qRegisterMetaType<WebSocket::UserConnectionList>("WebSocket::UserConnectionList");
        qRegisterMetaType<QVariantMap*>("QVariantMap*");
        registered = true;
    }
    // A null engine still gets the process-wide registration above.
    if (!engine)
        return;
    // Converters belong to one engine, so this part stays outside the once-only guard and has to
    // run for each new engine.
    qScriptRegisterMetaType<WebSocket::Server*>(engine, PointerToScript<WebSocket::Server>, PointerFromScript<WebSocket::Server>);
    qScriptRegisterMetaType<WebSocket::UserConnection*>(engine, PointerToScript<WebSocket::UserConnection>,
                                                        PointerFromScript<WebSocket::UserConnection>);
    qScriptRegisterMetaType<WebSocketServerPtr>(engine, ServerPtrToScript, ServerPtrFromScript);
    qScriptRegisterMetaType<WebSocket::UserConnectionPtr>(engine, ConnectionPtrToScript, ConnectionPtrFromScript);
    qScriptRegisterMetaType<WebSocket::UserConnectionList>(engine, ConnectionListToScript, ConnectionListFromScript);
    qScriptRegisterMetaType<QVariantMap*>(engine, VariantMapPtrToScript, VariantMapPtrFromScript);
}
