// Script conversions of the gateway's types.
#pragma once

class QScriptEngine;

/// Registers "WebSocket::Server*", "WebSocket::UserConnection*",
/// "WebSocketServerPtr", "WebSocket::UserConnectionPtr",
/// "WebSocket::UserConnectionList" and "QVariantMap*" with the engine (and,
/// once per process, with Qt's meta-type system).
void RegisterWebSocketPluginMetaTypes(QScriptEngine* engine);
