// The web surface's shared browsing messages (500 to 502), whose bodies come
// from other users through the server. The first byte picks the message, the
// rest is its body. Properties: a body is either decoded or refused (nothing
// escapes the decoder); a decoded message is written back as exactly the
// bytes of its format (no more than the body held) and reads back the same.
#include "EC_WebBrowserNetwork.h"

#include "FuzzSupport.h"

using namespace ECWebBrowserNetwork;

namespace
{
    bool Same(const MsgMouseMove& a, const MsgMouseMove& b)
    {
        return a.entityId == b.entityId && a.componentId == b.componentId && a.x == b.x && a.y == b.y;
    }
    bool Same(const MsgMouseButton& a, const MsgMouseButton& b)
    {
        return a.entityId == b.entityId && a.componentId == b.componentId && a.x == b.x && a.y == b.y &&
               a.button == b.button && a.clickCountOrDelta == b.clickCountOrDelta;
    }
    bool Same(const MsgBrowserAction& a, const MsgBrowserAction& b)
    {
        return a.entityId == b.entityId && a.componentId == b.componentId && a.action == b.action && a.url == b.url;
    }

    template <typename T> void Check(const char* data, size_t n, const char* what)
    {
        T first;
        if (!TryDecode(data, n, &first))
            return;
        const QByteArray once = Body(first);
        FUZZ_CHECK(size_t(once.size()) == first.Size(), std::string(what) + ": the body is not the message's size");
        FUZZ_CHECK(size_t(once.size()) <= n, std::string(what) + ": more bytes written than received");
        FUZZ_CHECK(once == QByteArray(data, int(once.size())), std::string(what) + ": the bytes changed");
        T second;
        FUZZ_CHECK(TryDecode(once.constData(), size_t(once.size()), &second),
                   std::string(what) + ": a written message does not read back");
        FUZZ_CHECK(Same(first, second), std::string(what) + ": the message changed on the way back");
        // Every shorter body is refused.
        if (once.size() > 0)
        {
            T cut;
            FUZZ_CHECK(!TryDecode(once.constData(), size_t(once.size() - 1), &cut),
                       std::string(what) + ": a cut-off body was taken");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    switch (data[0] % 3)
    {
    case 0: Check<MsgMouseMove>(body, n, "500"); break;
    case 1: Check<MsgMouseButton>(body, n, "501"); break;
    default: Check<MsgBrowserAction>(body, n, "502"); break;
    }
    return 0;
}
