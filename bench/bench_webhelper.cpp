// The web browser helper's hot paths, each beside its floor in the same run:
// copying a full 1024 x 1024 paint into the segment (BlitToTexture) beside a
// memcpy of the same 4 MiB (aim within 1.3x), and decoding 100,000 mixed
// channel messages beside a bare QDataStream read of the same bytes (aim
// within 1.5x).
#include <benchmark/benchmark.h>

#include "BrowserProtocol.h"
#include "TravikWebBrowser.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QSharedMemory>
#include <QTcpServer>

#include <cstring>
#include <memory>
#include <vector>

using namespace BrowserProtocol;

namespace
{
    // Four bytes a pixel make a full paint 1024 x 1024 x 4 = 4,194,304 bytes.
    const int cSide = 1024;

    // Members are destroyed in reverse order, so the browser goes before the two segments it was
    // set up with.
    struct Program
    {
        std::unique_ptr<QSharedMemory> first, page;
        std::unique_ptr<TravikWebBrowser> browser;
        Program()
        {
            // Both variables are set before the browser is constructed, so they are in place
            // whenever it reads them.
            qputenv(TokenEnvironmentVariable, "bench");
            qputenv("TRAVIK_WEBBROWSER_TEST_ENGINE", "1");
            // Listening on port 0 makes the system pick a free port. Only the number is kept: it
            // goes into the segment ids and the browser's arguments, and the probe has stopped
            // listening by then.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 port = probe.serverPort();
            probe.close();
            // The start segment is for a 1 x 1 page, one pixel of four bytes. It must exist before
            // the browser is made, which receives its key as --id.
            first = std::make_unique<QSharedMemory>(IpcId(port, 1, 1));
            first->create(4);
            browser = std::make_unique<TravikWebBrowser>(
                QStringList{"--port", QString::number(port), "--id", first->key()});
            // The full-size segment is created under the id for the same port and the new size
            // before the resize is requested. The resize is handed straight to the browser,
            // without a channel message.
            page = std::make_unique<QSharedMemory>(IpcId(port, cSide, cSide));
            page->create(cSide * cSide * 4);
            ResizeMessage resize;
            resize.width = resize.height = cSide;
            browser->OnResizeRequest(resize);
        }
    };

    Program& TheProgram()
    {
        // Made on the first call, from inside a benchmark and thus after main has created the
        // QCoreApplication. Both paint benchmarks share it.
        static Program program;
        return program;
    }

    void BM_BlitFullPaint(benchmark::State& state)
    {
        Program& p = TheProgram();
        std::vector<uchar> frame(size_t(cSide) * cSide * 4, 0x7F);
        // One rectangle over the whole page, so the copy covers as many bytes as the memcpy it is
        // compared with.
        const QList<QRect> full{QRect(0, 0, cSide, cSide)};
        for (auto _ : state)
        {
            p.browser->BlitToTexture(false, full, frame.data());
            // Makes the compiler treat the written memory as read, so the copy cannot be dropped
            // as unused.
            benchmark::ClobberMemory();
        }
        // The cast comes first so that the whole product is 64-bit: 512 iterations already make
        // 2^31 bytes, too many for an int.
        state.SetBytesProcessed(int64_t(state.iterations()) * cSide * cSide * 4);
    }

    void BM_MemcpyFullPaint(benchmark::State& state)
    {
        Program& p = TheProgram();
        std::vector<uchar> frame(size_t(cSide) * cSide * 4, 0x7F);
        for (auto _ : state)
        {
            std::memcpy(p.page->data(), frame.data(), frame.size());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * cSide * cSide * 4);
    }

    /// 100,000 messages a browser program receives: moves, buttons, keys,
    /// sizes and addresses.
    const QByteArray& MixedMessages()
    {
        // Built once and kept, so both decoders read identical bytes and, being called before
        // their loops, neither times the building.
        static const QByteArray bytes = [] {
            QByteArray out;
            for (int i = 0; i < 100000; ++i)
            {
                // The remainder deals the five kinds out in turn, 20,000 of each.
                switch (i % 5)
                {
                case 0:
                {
                    MouseMoveMessage m;
                    m.x = i;
                    m.y = -i;
                    out += m.Serialize();
                    break;
                }
                case 1:
                {
                    MouseButtonMessage m;
                    m.x = i;
                    m.clickCountOrDelta = 1;
                    m.left = true;
                    out += m.Serialize();
                    break;
                }
                case 2:
                {
                    KeyboardMessage m;
                    m.keyCode = Qt::Key_A;
                    m.keyType = 1;
                    out += m.Serialize();
                    break;
                }
                case 3:
                {
                    ResizeMessage m;
                    m.width = 640;
                    m.height = 480;
                    out += m.Serialize();
                    break;
                }
                default:
                    out += UrlMessage("https://example.test/page").Serialize();
                }
            }
            return out;
        }();
        return bytes;
    }

    void BM_ReaderDecode(benchmark::State& state)
    {
        const QByteArray& bytes = MixedMessages();
        for (auto _ : state)
        {
            // A new reader for each pass, so nothing buffered by one pass reaches the next.
            Reader reader(Side::Browser);
            const QList<Message> messages = reader.Append(bytes);
            if (messages.size() != 100000)
                state.SkipWithError("not every message decoded");
            benchmark::DoNotOptimize(messages);
        }
    }

    /// The floor: the same fields read with QDataStream into plain values.
    void BM_QDataStreamDecode(benchmark::State& state)
    {
        const QByteArray& bytes = MixedMessages();
        for (auto _ : state)
        {
            QDataStream in(bytes);
            // Pins the stream format instead of taking the default of the Qt in use.
            in.setVersion(QDataStream::Qt_4_8);
            // The sum only keeps the reads from being optimised away. It needs 64 bits: the sizes
            // alone add 20,000 x 640 x 480 = 6,144,000,000.
            qint64 sum = 0;
            int count = 0;
            while (!in.atEnd())
            {
                qint8 type;
                in >> type;
                qint32 a, b, c, d;
                qint16 s;
                qint8 k;
                bool l, r, m;
                QByteArray text;
                // Each case must read exactly the fields its message was written with, since no
                // length is checked here: one field too few and the next type byte is taken from
                // the middle of a message. Any type not listed is read as a byte array, as the
                // addresses are.
                switch (type)
                {
                case TypeMouseMove: in >> a >> b; sum += a + b; break;
                case TypeMouseButton: in >> a >> b >> s >> l >> r >> m; sum += a + s + l; break;
                case TypeKeyboard: in >> a >> b >> c >> d >> k; sum += a + k; break;
                case TypeResize: in >> a >> b; sum += a * b; break;
                default: in >> text; sum += text.size();
                }
                ++count;
            }
            benchmark::DoNotOptimize(sum);
            if (count != 100000)
                state.SkipWithError("not every message read");
        }
    }
}

BENCHMARK(BM_BlitFullPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFullPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReaderDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QDataStreamDecode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must come before the benchmarks run, as they use Qt's network classes.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
