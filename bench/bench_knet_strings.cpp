// A message body of 1,000 strings of 32 bytes each (u16 count + bytes, the
// WriteUtf8String form): serialised and deserialised through kNet, beside a
// plain memcpy of the same bytes in and out and the same 4,000 separate
// copies without any checks (the floor for this message shape).
#include "kNet.h"
#include "WireFormat.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QVector>

#include <cstring>
#include <string>
#include <vector>

namespace
{
const int kStrings = 1000;
const size_t kLength = 32;
const size_t kBodySize = kStrings * (2 + kLength);

std::vector<std::string> RawStrings()
{
    std::vector<std::string> out;
    for (int i = 0; i < kStrings; ++i)
    {
        std::string s(kLength, 'a');
        for (size_t j = 0; j < kLength; ++j)
            s[j] = char('a' + (i + int(j)) % 26);
        out.push_back(s);
    }
    return out;
}

// The reference: the same body bytes copied into a buffer and out again.
void BM_Memcpy(benchmark::State& state)
{
    std::vector<char> source(kBodySize, 'x');
    std::vector<char> wire(kBodySize), dest(kBodySize);
    for (auto _ : state)
    {
        std::memcpy(wire.data(), source.data(), kBodySize);
        benchmark::ClobberMemory();
        std::memcpy(dest.data(), wire.data(), kBodySize);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_Memcpy);

// The floor: the same separate copies (count and bytes, each way) as kNet
// makes, with no bounds checks, no growth and no position kept anywhere but
// in a local pointer.
void BM_NoChecksFloor(benchmark::State& state)
{
    const std::vector<std::string> strings = RawStrings();
    std::vector<std::string> received(kStrings, std::string(kLength, '\0'));
    std::vector<char> wire(kBodySize);
    for (auto _ : state)
    {
        char* out = wire.data();
        for (const std::string& s : strings)
        {
            const u16 n = u16(s.size());
            std::memcpy(out, &n, 2);
            kNet::detail::CopyBytes(out + 2, s.data(), n);
            out += 2 + n;
        }
        benchmark::ClobberMemory();
        const char* in = wire.data();
        for (std::string& r : received)
        {
            u16 n;
            std::memcpy(&n, in, 2);
            if (r.size() != n)
                r.resize(n);
            kNet::detail::CopyBytes(&r[0], in + 2, n);
            in += 2 + n;
        }
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_NoChecksFloor);

// The same byte strings through one WriteCursor and one ReadCursor per
// message (same bytes, same checks as the serializer's calls).
void BM_KnetCursorStrings(benchmark::State& state)
{
    const std::vector<std::string> strings = RawStrings();
    std::vector<std::string> received(kStrings, std::string(kLength, '\0'));
    kNet::DataSerializer ds(kBodySize);
    for (auto _ : state)
    {
        ds.ResetFill();
        {
            kNet::WriteCursor w(ds);
            for (const std::string& s : strings)
            {
                w.AddU16(u16(s.size()));
                w.AddAlignedByteArray(s.data(), s.size());
            }
        }
        kNet::DataDeserializer dd(ds.GetData(), ds.BytesFilled());
        kNet::ReadCursor rc(dd);
        for (std::string& r : received)
        {
            const size_t n = rc.ReadU16();
            if (r.size() != n)
                r.resize(n);
            rc.ReadAlignedByteArray(&r[0], n);
        }
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_KnetCursorStrings);

// kNet itself: byte strings with their u16 counts through DataSerializer and
// DataDeserializer, read into preallocated buffers.
void BM_KnetRawStrings(benchmark::State& state)
{
    const std::vector<std::string> strings = RawStrings();
    std::vector<std::string> received(kStrings, std::string(kLength, '\0'));
    kNet::DataSerializer ds(kBodySize);
    for (auto _ : state)
    {
        ds.ResetFill();
        for (const std::string& s : strings)
        {
            ds.AddU16(u16(s.size()));
            ds.AddAlignedByteArray(s.data(), s.size());
        }
        kNet::DataDeserializer dd(ds.GetData(), ds.BytesFilled());
        for (std::string& r : received)
        {
            const size_t n = dd.ReadU16();
            r.resize(n);
            dd.ReadAlignedByteArray(&r[0], n);
        }
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_KnetRawStrings);

// What the plug-ins do: QString texts through WriteUtf8String and
// ReadUtf8String (UTF-8 conversion and string allocation included).
void BM_KnetUtf8Strings(benchmark::State& state)
{
    QVector<QString> strings;
    for (const std::string& s : RawStrings())
        strings << QString::fromStdString(s);
    QVector<QString> received(kStrings);
    for (auto _ : state)
    {
        kNet::DataSerializer ds(kBodySize);
        for (const QString& s : strings)
            WriteUtf8String(ds, s);
        kNet::DataDeserializer dd(ds.GetData(), ds.BytesFilled());
        for (QString& r : received)
            r = ReadUtf8String(dd);
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_KnetUtf8Strings);

// The same QString texts with the buffers reused, as BM_KnetRawStrings does:
// one serializer reset per message and ReadUtf8String into the QStrings of
// the previous message, which keeps their storage.
void BM_KnetUtf8StringsReused(benchmark::State& state)
{
    QVector<QString> strings;
    for (const std::string& s : RawStrings())
        strings << QString::fromStdString(s);
    QVector<QString> received(kStrings, QString(int(kLength), QChar('\0')));
    kNet::DataSerializer ds(kBodySize);
    for (auto _ : state)
    {
        ds.ResetFill();
        for (const QString& s : strings)
            WriteUtf8String(ds, s);
        kNet::DataDeserializer dd(ds.GetData(), ds.BytesFilled());
        for (QString& r : received)
            ReadUtf8String(dd, r);
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_KnetUtf8StringsReused);

// The reused QString texts through one cursor each way per message.
void BM_KnetUtf8StringsCursor(benchmark::State& state)
{
    QVector<QString> strings;
    for (const std::string& s : RawStrings())
        strings << QString::fromStdString(s);
    QVector<QString> received(kStrings, QString(int(kLength), QChar('\0')));
    kNet::DataSerializer ds(kBodySize);
    for (auto _ : state)
    {
        ds.ResetFill();
        {
            kNet::WriteCursor w(ds);
            for (const QString& s : strings)
                WriteUtf8String(w, s);
        }
        kNet::DataDeserializer dd(ds.GetData(), ds.BytesFilled());
        kNet::ReadCursor rc(dd);
        for (QString& r : received)
            ReadUtf8String(rc, r);
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_KnetUtf8StringsCursor);

// The floor for texts the reader keeps (as the replication's records do):
// the strings narrowed into the body and widened into a new QString each,
// without any checks: what no byte path can avoid.
void BM_NewQStringFloor(benchmark::State& state)
{
    QVector<QString> strings;
    for (const std::string& s : RawStrings())
        strings << QString::fromStdString(s);
    QVector<QString> received(kStrings);
    std::vector<char> wire(kBodySize);
    for (auto _ : state)
    {
        char* out = wire.data();
        for (const QString& s : strings)
        {
            const u16 n = u16(s.size());
            std::memcpy(out, &n, 2);
            for (int i = 0; i < n; ++i)
                out[2 + i] = char(s.at(i).unicode());
            out += 2 + n;
        }
        benchmark::ClobberMemory();
        const char* in = wire.data();
        for (QString& r : received)
        {
            u16 n;
            std::memcpy(&n, in, 2);
            r = QString::fromLatin1(in + 2, n);
            in += 2 + n;
        }
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_NewQStringFloor);

// The host's own messages (scene replication's records): the same QString
// texts through a WireWriter made per message and a WireReader.
void BM_WireStrings(benchmark::State& state)
{
    QVector<QString> strings;
    for (const std::string& s : RawStrings())
        strings << QString::fromStdString(s);
    QVector<QString> received(kStrings);
    for (auto _ : state)
    {
        DariziLogic::WireWriter w;
        for (const QString& s : strings)
            w.AddString(s);
        DariziLogic::WireReader r(w.Bytes().constData(), size_t(w.Size()));
        for (QString& out : received)
            out = r.ReadString();
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_WireStrings);
}

BENCHMARK_MAIN();
