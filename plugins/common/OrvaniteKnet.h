// Thin adapter between the message structures and the kNet serializers, so
// that the body layouts read as field lists. Private to the library.
#pragma once

#include "CoreTypes.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"
#include "kNet/Utf8String.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace Orvanite
{
namespace Knet
{
    inline void WriteU8(kNet::DataSerializer& s, u8 v) { s.Add<u8>(v); }
    inline void WriteU32(kNet::DataSerializer& s, u32 v) { s.Add<u32>(v); }
    inline void WriteString(kNet::DataSerializer& s, const QString& v) { WriteUtf8String(s, v); }

    inline u8 ReadU8(kNet::DataDeserializer& d) { return d.Read<u8>(); }
    inline u32 ReadU32(kNet::DataDeserializer& d) { return d.Read<u32>(); }
    inline QString ReadString(kNet::DataDeserializer& d) { return ReadUtf8String(d); }

    /// Runs write on a serializer of the given capacity and returns the bytes filled.
    inline QByteArray Serialize(size_t capacity, const std::function<void(kNet::DataSerializer&)>& write)
    {
        kNet::DataSerializer s(capacity);
        write(s);
        return QByteArray(s.GetData(), int(s.BytesFilled()));
    }
}
}
