/*
 * Moves an entity between a client's full-send queue and its removal queue, each call cancelling
 * the other's waiting entry, and signals Changed so that a replication pass gets scheduled.
 */
#include "SceneSyncState.h"

SceneSyncState::SceneSyncState(u32 connectionId, QObject* parent) : QObject(parent), connectionId_(connectionId)
{
}

void SceneSyncState::MarkEntityPending(entity_id_t id)
{
    pending_.insert(id);
    if (fullQueued_.remove(id))
        fullQueue_.removeAll(id);
    if (known_.contains(id) && !removeQueue_.contains(id))
        removeQueue_.append(id);
    emit Changed();
}

void SceneSyncState::MarkPendingEntityDirty(entity_id_t id)
{
    pending_.remove(id);
    removeQueue_.removeAll(id);
    if (!fullQueued_.contains(id))
    {
        fullQueued_.insert(id);
        fullQueue_.append(id);
    }
    emit Changed();
}
