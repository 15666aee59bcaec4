/*
 * Turns the three messages into packed bytes and back. Each SerializeTo writes the two ids through
 * WriteIds and then its own fields, and the matching DeserializeFrom reads them in the same order,
 * so the two must change together. Body wraps the writing side, and TryDecode the reading side
 * through the decoding constructors. Nothing in a body tells its type, so the caller must know
 * which message it holds.
 */
#include "EC_WebBrowserNetwork.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"

namespace ECWebBrowserNetwork
{
    namespace
    {
        void WriteIds(kNet::DataSerializer& dst, const MsgBase& m)
        {
            dst.AddU32(m.entityId);
            dst.AddU32(m.componentId);
        }
        void ReadIds(kNet::DataDeserializer& src, MsgBase& m)
        {
            m.entityId = src.ReadU32();
            m.componentId = src.ReadU32();
        }
    }

    MsgMouseMove::MsgMouseMove(const char* data, size_t numBytes)
    {
        // The MsgBase settings and `pending` are not in the body, so they keep their defaults
        // here.
        kNet::DataDeserializer src(data, numBytes);
        DeserializeFrom(src);
    }

    void MsgMouseMove::SerializeTo(kNet::DataSerializer& dst) const
    {
        WriteIds(dst, *this);
        dst.AddU16(x);
        dst.AddU16(y);
    }

    void MsgMouseMove::DeserializeFrom(kNet::DataDeserializer& src)
    {
        ReadIds(src, *this);
        x = src.ReadU16();
        y = src.ReadU16();
    }

    MsgMouseButton::MsgMouseButton(const char* data, size_t numBytes)
    {
        kNet::DataDeserializer src(data, numBytes);
        DeserializeFrom(src);
    }

    void MsgMouseButton::SerializeTo(kNet::DataSerializer& dst) const
    {
        WriteIds(dst, *this);
        dst.AddU16(x);
        dst.AddU16(y);
        dst.AddU8(button);
        // 8 bytes of ids, 4 of position, 1 of button and these 2 make the 15 of BodySize.
        dst.AddS16(clickCountOrDelta);
    }

    void MsgMouseButton::DeserializeFrom(kNet::DataDeserializer& src)
    {
        ReadIds(src, *this);
        x = src.ReadU16();
        y = src.ReadU16();
        button = src.ReadU8();
        clickCountOrDelta = src.ReadS16();
    }

    MsgBrowserAction::MsgBrowserAction(const char* data, size_t numBytes)
    {
        kNet::DataDeserializer src(data, numBytes);
        DeserializeFrom(src);
    }

    void MsgBrowserAction::SerializeTo(kNet::DataSerializer& dst) const
    {
        // Tested before the first write, so a throw leaves `dst` as it was. Unchecked, the u16
        // count of a 65536-byte address would wrap to 0.
        if (url.size() > MaxUrlBytes)
            throw kNet::NetException("The address of an EC_WebBrowserMsgBrowserAction is over 65535 bytes");
        WriteIds(dst, *this);
        dst.AddU8(action);
        dst.AddU16(u16(url.size()));
        if (!url.isEmpty())
            dst.AddAlignedByteArray(url.constData(), size_t(url.size()));
    }

    void MsgBrowserAction::DeserializeFrom(kNet::DataDeserializer& src)
    {
        ReadIds(src, *this);
        action = src.ReadU8();
        const u16 n = src.ReadU16();
        QByteArray bytes(int(n), Qt::Uninitialized);
        if (n)
            src.ReadAlignedByteArray(bytes.data(), n);
        // Assigned last: when the bytes run short the read throws and `url` keeps its former
        // value.
        url = bytes;
    }

    template <typename T> bool TryDecode(const char* data, size_t numBytes, T* out)
    {
        try
        {
            *out = T(data, numBytes);
            return true;
        }
        catch (const kNet::NetException&)
        {
            return false;
        }
    }

    template <typename T> QByteArray Body(const T& msg)
    {
        // Size() sets the buffer's capacity, so it must match what SerializeTo writes.
        kNet::DataSerializer dst(msg.Size());
        msg.SerializeTo(dst);
        return QByteArray(dst.GetData(), int(dst.BytesFilled()));
    }

    // The templates are defined in this source file, so other files can link only to the types
    // listed here; a new message needs a line for each template.
    template bool TryDecode<MsgMouseMove>(const char*, size_t, MsgMouseMove*);
    template bool TryDecode<MsgMouseButton>(const char*, size_t, MsgMouseButton*);
    template bool TryDecode<MsgBrowserAction>(const char*, size_t, MsgBrowserAction*);
    template QByteArray Body<MsgMouseMove>(const MsgMouseMove&);
    template QByteArray Body<MsgMouseButton>(const MsgMouseButton&);
    template QByteArray Body<MsgBrowserAction>(const MsgBrowserAction&);
}
