// What one client has of the server's scene, and which entities it must not see.
#pragma once

#include "CoreTypes.h"

#include <QObject>
#include <QSet>
#include <QList>

namespace DariziLogic { class SceneReplication; class Server; }

/// Per-client replication state, owned by the client's UserConnection on the
/// server. Entities marked pending are not replicated to that client; when the
/// client already has one, it is removed on that client. Marking a pending
/// entity dirty replicates it to the client again, in full, at the next
/// replication pass. Other clients are not affected.
class SceneSyncState : public QObject
{
    Q_OBJECT
public:
    explicit SceneSyncState(u32 connectionId = 0, QObject* parent = nullptr);

    u32 ConnectionId() const { return connectionId_; }

public slots:
    /// Stops replicating the entity to this client.
    void MarkEntityPending(entity_id_t id);
    /// Replicates the entity to this client again (in full).
    void MarkPendingEntityDirty(entity_id_t id);

    bool IsEntityPending(entity_id_t id) const { return pending_.contains(id); }
    /// True when the client holds a replicated copy of the entity.
    bool HasEntity(entity_id_t id) const { return known_.contains(id); }
    int NumEntities() const { return known_.size(); }

signals:
    /// Something is to be sent to this client at the next pass.
    void Changed();

private:
    friend class DariziLogic::SceneReplication;
    friend class DariziLogic::Server;
    u32 connectionId_;
    QSet<entity_id_t> pending_;
    QSet<entity_id_t> known_;
    /// Entities to send in full at the next pass (initial sync, re-shown).
    QList<entity_id_t> fullQueue_;
    QSet<entity_id_t> fullQueued_;
    /// Entities the client has that must be removed on it (hidden).
    QList<entity_id_t> removeQueue_;
    /// Set once the whole scene has been queued for this client.
    bool initialQueued_ = false;
};
