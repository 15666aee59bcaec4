// Integer names of the kNet layer; the host core's CoreTypes.h takes its sized
// names from here.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

namespace kNet
{
/// Id of a datagram on a connection.
typedef u32 packet_id_t;
/// Id of a message kind (e.g. 100 login, 400..404 plug-in messages).
typedef u32 message_id_t;
/// Clock ticks, see Clock.
typedef u64 tick_t;
}
