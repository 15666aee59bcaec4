// The three messages of the shared browsing of a web surface (ids 500, 501
// and 502): the synchronised client sends them to the server, whose copy of
// the component relays them to every other native client.
//
// Bodies are little-endian and packed: entityId (u32), componentId (u32),
// then the message's own fields. The transport settings (reliable, in order,
// priority 100) are not part of a body. A decoding constructor or
// DeserializeFrom given a body shorter than its fields throws
// kNet::NetException; TryDecode catches it and says whether the body was
// complete.
#pragma once

#include "CoreTypes.h"

#include <QByteArray>

#include <cstddef>

namespace kNet
{
    class DataSerializer;
    class DataDeserializer;
}

namespace ECWebBrowserNetwork
{
    enum BrowserAction : u8
    {
        BrowserActionLoadUrl = 1,
        BrowserActionFocus = 2,
        BrowserActionUnfocus = 3
    };

    /// Longest address one message 502 carries (its count is a u16).
    const int MaxUrlBytes = 65535;

    /// The fields every message starts with.
    struct MsgBase
    {
        bool reliable = true;
        bool inOrder = true;
        u32 priority = 100;
        u32 entityId = 0;
        u32 componentId = 0;
    };

    /// 500: the newest pointer position of the synchronised client.
    struct MsgMouseMove : MsgBase
    {
        enum { messageID = 500 };
        static const char* Name() { return "EC_WebBrowserMsgMouseMove"; }
        static const size_t BodySize = 12;

        MsgMouseMove() = default;
        MsgMouseMove(const char* data, size_t numBytes);
        size_t Size() const { return BodySize; }
        void SerializeTo(kNet::DataSerializer& dst) const;
        void DeserializeFrom(kNet::DataDeserializer& src);

        /// A position still to be sent (not serialised).
        bool pending = false;
        u16 x = 0;
        u16 y = 0;
    };

    /// 501: a press, release, double click or wheel step.
    struct MsgMouseButton : MsgBase
    {
        enum { messageID = 501 };
        static const char* Name() { return "EC_WebBrowserMsgMouseButton"; }
        static const size_t BodySize = 15;
        /// The button value of a wheel step.
        static const u8 WheelButton = 0xFF;

        MsgMouseButton() = default;
        MsgMouseButton(const char* data, size_t numBytes);
        size_t Size() const { return BodySize; }
        void SerializeTo(kNet::DataSerializer& dst) const;
        void DeserializeFrom(kNet::DataDeserializer& src);

        u16 x = 0;
        u16 y = 0;
        /// 1 left, 2 right, 4 middle, 0xFF wheel.
        u8 button = 0;
        /// 1 press, 2 double click, 0 release; the delta of a wheel step.
        s16 clickCountOrDelta = 0;
    };

    /// 502: the page's address, or focus and unfocus.
    struct MsgBrowserAction : MsgBase
    {
        enum { messageID = 502 };
        static const char* Name() { return "EC_WebBrowserMsgBrowserAction"; }

        MsgBrowserAction() = default;
        MsgBrowserAction(const char* data, size_t numBytes);
        /// 11 + the address's byte count.
        size_t Size() const { return 11 + size_t(url.size()); }
        /// Throws kNet::NetException for an address over MaxUrlBytes.
        void SerializeTo(kNet::DataSerializer& dst) const;
        void DeserializeFrom(kNet::DataDeserializer& src);

        u8 action = 0;
        /// UTF-8, no terminator.
        QByteArray url;
    };

    /// Decodes a body into `out`; false (out unspecified) when the body is
    /// shorter than the message.
    template <typename T> bool TryDecode(const char* data, size_t numBytes, T* out);

    /// The body of a message as SerializeTo writes it.
    template <typename T> QByteArray Body(const T& msg);
}
