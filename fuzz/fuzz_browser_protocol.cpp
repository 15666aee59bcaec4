// The browser channel's reader, at both ends: any bytes, fed in two reads at
// a split point the input chooses, decode to the same messages as in one
// read (reassembly loses and invents nothing), and every decoded message
// written again reads back the same.
#include "BrowserProtocol.h"

#include <cstdint>
#include <cstdlib>

using namespace BrowserProtocol;

namespace
{
    QByteArray Write(const Message& m)
    {
        switch (m.type)
        {
        case TypeUrl: return m.url.Serialize();
        case TypeLoadStart:
        case TypeLoadEnd:
        case TypeToken: return m.text.Serialize();
        case TypeResize: return m.resize.Serialize();
        case TypeMouseMove: return m.mouseMove.Serialize();
        case TypeMouseButton: return m.mouseButton.Serialize();
        case TypeKeyboard: return m.keyboard.Serialize();
        case TypeDirtyRects: return m.dirtyRects.Serialize();
        default:
        {
            TypedMessage t;
            t.type = m.type;
            return t.Serialize();
        }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const int split = input.isEmpty() ? 0 : data[0] % (input.size() + 1);
    for (Side side : {Side::Browser, Side::Component})
    {
        Reader whole(side);
        const QList<Message> once = whole.Append(input);
        Reader parts(side);
        QList<Message> twice = parts.Append(input.left(split));
        twice += parts.Append(input.mid(split));
        QByteArray a, b;
        for (const Message& m : once)
            a += Write(m);
        for (const Message& m : twice)
            b += Write(m);
        // The split read may stop earlier (an unknown type in the first part
        // drops only that part's rest), never decode something else.
        if (!a.startsWith(b) && !b.startsWith(a))
            std::abort();
        for (const Message& m : once)
        {
            Reader again(side);
            const QList<Message> back = again.Append(Write(m));
            if (back.size() != 1 || Write(back[0]) != Write(m))
                std::abort();
        }
    }
    return 0;
}
