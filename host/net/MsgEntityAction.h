// The entity action message: carries Entity::Exec to the other end.
#pragma once

#include "KnetTypes.h"
#include "NetMessageIds.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

/// Message 115. Exec type bits: 1 local, 2 server, 4 peers.
struct MsgEntityAction
{
    enum { messageID = DariziLogic::Msg::EntityAction };
    static const char* Name() { return "EntityAction"; }

    MsgEntityAction() = default;
    /// Decodes a body; a short or malformed body throws kNet::NetException.
    MsgEntityAction(const char* data, size_t numBytes);

    u32 entityId = 0;
    QString name;
    u8 executionType = 2;
    QStringList parameters;

    bool reliable = true;
    bool inOrder = true;
    u32 priority = 100;

    size_t Size() const;
    void SerializeTo(kNet::DataSerializer& dst) const;
};

Q_DECLARE_METATYPE(MsgEntityAction)
