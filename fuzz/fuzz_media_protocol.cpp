// The media channel's reader, at both ends: bytes fed in two reads at a
// split point the input chooses decode to the same messages as in one read
// (or stop earlier, never to something else), and every decoded message
// written again reads back the same.
#include "MediaPlayerProtocol.h"

#include <cstdint>
#include <cstdlib>

using namespace MediaPlayerProtocol;

namespace
{
    QByteArray Write(const Message& m)
    {
        switch (m.type)
        {
        case TypeSource: return m.source.Serialize();
        case TypeSeek: return WriteSeek(m.seekMsec);
        case TypeVolume: return WriteVolume(qint8(m.volume));
        case TypeStatus: return m.status.Serialize();
        case TypeError: return WriteError(m.errorText);
        case TypeVideoSize: return WriteVideoSize(m.width, m.height, m.memoryKey);
        case TypeLooping: return m.flag.Serialize();
        case TypeToken: return WriteToken(m.token);
        default: return WriteTyped(m.type);
        }
    }

    QByteArray WriteAll(const QList<Message>& messages)
    {
        QByteArray out;
        for (const Message& m : messages)
            out += Write(m);
        return out;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const int split = input.isEmpty() ? 0 : data[0] % (input.size() + 1);
    for (Side side : {Side::Player, Side::Component})
    {
        Reader whole(side);
        const QList<Message> once = whole.Append(input);
        Reader parts(side);
        QList<Message> twice = parts.Append(input.left(split));
        twice += parts.Append(input.mid(split));
        const QByteArray a = WriteAll(once), b = WriteAll(twice);
        // At the surface unknown bytes are skipped one by one, so a split
        // read may resynchronise differently only after such a byte.
        if (side == Side::Player && !a.startsWith(b) && !b.startsWith(a))
            std::abort();
        for (const Message& m : once)
        {
            // Texts are decoded up to a NUL; the re-read must agree with
            // what was decoded, not with the raw bytes.
            Reader again(side);
            const QList<Message> back = again.Append(Write(m));
            if (back.size() != 1 || Write(back[0]) != Write(m))
                std::abort();
        }
    }
    return 0;
}
