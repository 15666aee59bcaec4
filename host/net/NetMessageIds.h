// Message ids of the host's own protocol (documented in host/net/README.md,
// "Network protocol"). Plug-ins use 400-404 and 500-502; the host keeps to
// 100-119.
#pragma once

#include "CoreTypes.h"

namespace DariziLogic
{
namespace Msg
{
enum Id : u32
{
    Login = 100,           ///< client -> server
    LoginReply = 101,      ///< server -> client
    ClientJoined = 102,    ///< server -> clients
    ClientLeft = 103,      ///< server -> clients
    CreateEntities = 110,  ///< both ways
    RemoveEntity = 111,    ///< both ways
    CreateComponents = 112,///< both ways (also replaces a dynamic component's attribute set)
    RemoveComponent = 113, ///< both ways
    EditAttributes = 114,  ///< both ways
    EntityAction = 115,    ///< both ways
    EntityIdAssigned = 116 ///< server -> the creating client
};
}

/// True for the ids the host itself handles.
inline bool IsHostMessageId(u32 id) { return id >= 100 && id <= 119; }
/// The protocol version this host speaks; a login without a version counts as it.
static const u32 DefaultProtocolVersion = 1;
static const unsigned short DefaultPort = 2345;
}
