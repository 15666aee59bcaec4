// Scene replication between the server scene and its clients. The server
// side keeps one SceneSyncState per user; the client side mirrors the
// server scene and sends its own changes back.
#pragma once

#include "CoreTypes.h"
#include "KnetTypes.h"
#include "RepeatedWarningLimiter.h"
#include "UserConnection.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>

class Framework;
class Scene;
class Entity;
class IComponent;
class IAttribute;

namespace DariziLogic
{
class Server;
class Client;

class SceneReplication : public QObject
{
    Q_OBJECT
public:
    SceneReplication(Framework* framework, Server* server, Client* client);
    ~SceneReplication() override;

    /// The scene "DariziServer" of the framework's SceneAPI, created when
    /// missing (null without a SceneAPI).
    static boost::shared_ptr<Scene> ServerScene(Framework* framework, bool authority);
    /// Removes a client's scene from the SceneAPI when it made it, else empties it.
    static void ReleaseClientScene(Framework* framework, const boost::shared_ptr<Scene>& scene, bool own);

    void SetScene(const boost::shared_ptr<Scene>& scene);

    // Server side
    void UserAccepted(UserConnection* user);
    void UserRemoved(UserConnection* user);
    /// Applies a user's scene message where the rules let it, all of it or
    /// nothing; throws on a malformed body (the caller logs and drops it).
    void HandleMessageFromUser(UserConnection* user, u32 messageId, const char* data, size_t numBytes);
    void ServerPass(const UserConnectionList& users);
    /// Server side: a pass has something to do (changes to send, a user
    /// catching up).
    bool HasPendingWork() const;
    /// Server side: called when a pass gets something to do after it had
    /// nothing (the owner schedules one).
    std::function<void()> onPendingWork;

    // Client side
    void HandleMessageFromServer(u32 messageId, const char* data, size_t numBytes);
    void ClientPass(kNet::MessageConnection* connection);

    /// Client side: log every received entity and removal (headless clients).
    void SetLogReceived(bool on) { logReceived_ = on; }
    bool LogReceived() const { return logReceived_; }

    /// Server side: from now until the matching EndScriptScope, what runs is
    /// the script of the user with this connection id (0: the operator's
    /// own script). A user's script's writes of the served scene's
    /// replicated attributes pass the checks of that user's own edits (the
    /// entity it may see, the value, the server's rules, see AddChangeRule)
    /// and carry the user as their author (IComponent::ChangedBy); a write
    /// refused changes nothing, brings the user a refusal (ChangeRefused)
    /// and one warning a period. Scopes nest.
    void BeginScriptScope(u32 connectionId);
    void EndScriptScope();
    /// Scopes open now (a script still running, or one whose end was missed).
    int NumScriptScopes() const;

    /// Messages refused by the permission rules so far (server side).
    int NumRefusedChanges() const { return refused_; }

    /// Warnings about one peer's messages (server side: per connection;
    /// client side: about the server) go through this.
    RepeatedWarningLimiter& Warnings() { return warnings_; }
    /// Server side: the changes a user's messages were refused by the rules
    /// of what users may change (Server::AddChangeRule), one line per
    /// connection and period of the warnings, then a count.
    RepeatedWarningLimiter& RefusalWarnings() { return refusalWarnings_; }
    /// Logs the counts of both whose periods have ended.
    void FlushWarnings();

private:
    struct Impl;
    Impl* impl_;
    int refused_ = 0;
    bool logReceived_ = false;
    RepeatedWarningLimiter warnings_;
    RepeatedWarningLimiter refusalWarnings_;
    friend struct Impl;
};
}
