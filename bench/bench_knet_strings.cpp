// A message body of 1,000 strings of 32 bytes each (u16 count + bytes, the
// WriteUtf8String form): serialised and deserialised through kNet, beside a
// plain memcpy of the same bytes in and out and the same 4,000 separate
// copies without any checks (the floor for this message shape).
#include "IAttribute.h"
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

// Attribute values in their binary forms: 250 records of a transform, a
// float3, a quaternion, a colour, a text of 32 characters, a bool, an int
// and a float (123 bytes a record, 30,750 bytes), written and read back
// into the previous message's values.
const int kRecords = 250;
const size_t kRecordBytes = 36 + 12 + 16 + 16 + 34 + 1 + 4 + 4;

struct ValueRecord
{
    Transform transform;
    float3 position;
    Quat rotation;
    Color colour;
    QString text;
    bool flag = false;
    int count = 0;
    float weight = 0;
};

std::vector<ValueRecord> ValueRecords()
{
    std::vector<ValueRecord> out(kRecords);
    const std::vector<std::string> texts = RawStrings();
    for (int i = 0; i < kRecords; ++i)
    {
        ValueRecord& r = out[size_t(i)];
        const float f = float(i);
        r.transform = Transform(float3(f, f + 1, f + 2), float3(0, f, 0), float3(1, 1, 1));
        r.position = float3(f * 0.5f, -f, 3);
        r.rotation = Quat(0, 0, 0, 1);
        r.colour = Color(0.25f, 0.5f, 0.75f, 1);
        r.text = QString::fromStdString(texts[size_t(i)]);
        r.flag = i & 1;
        r.count = i;
        r.weight = f * 0.25f;
    }
    return out;
}

// The records through any writer and reader of the binary forms (a
// serializer or deserializer, a call per value, or a cursor).
template <typename Writer> void WriteRecords(Writer& w, const std::vector<ValueRecord>& records)
{
    for (const ValueRecord& r : records)
    {
        AttributeValueToBinary(w, r.transform);
        AttributeValueToBinary(w, r.position);
        AttributeValueToBinary(w, r.rotation);
        AttributeValueToBinary(w, r.colour);
        AttributeValueToBinary(w, r.text);
        AttributeValueToBinary(w, r.flag);
        AttributeValueToBinary(w, r.count);
        AttributeValueToBinary(w, r.weight);
    }
}

template <typename Reader> void ReadRecords(Reader& rd, std::vector<ValueRecord>& records)
{
    for (ValueRecord& r : records)
    {
        AttributeValueFromBinary(rd, r.transform);
        AttributeValueFromBinary(rd, r.position);
        AttributeValueFromBinary(rd, r.rotation);
        AttributeValueFromBinary(rd, r.colour);
        AttributeValueFromBinary(rd, r.text);
        AttributeValueFromBinary(rd, r.flag);
        AttributeValueFromBinary(rd, r.count);
        AttributeValueFromBinary(rd, r.weight);
    }
}

// The floor for these records: the same bytes, each field copied on its own
// with no checks and the position in a local pointer, the texts narrowed
// and widened into the previous message's strings.
void BM_AttributeValuesFloor(benchmark::State& state)
{
    const std::vector<ValueRecord> records = ValueRecords();
    std::vector<ValueRecord> received = ValueRecords();
    std::vector<char> wire(kRecords * kRecordBytes);
    auto put = [](char*& out, const void* v, size_t n) {
        std::memcpy(out, v, n);
        out += n;
    };
    auto get = [](const char*& in, void* v, size_t n) {
        std::memcpy(v, in, n);
        in += n;
    };
    for (auto _ : state)
    {
        char* out = wire.data();
        for (const ValueRecord& r : records)
        {
            put(out, r.transform.pos.ptr(), 12);
            put(out, r.transform.rot.ptr(), 12);
            put(out, r.transform.scale.ptr(), 12);
            put(out, r.position.ptr(), 12);
            put(out, &r.rotation.x, 16);
            put(out, &r.colour.r, 16);
            const u16 n = u16(r.text.size());
            put(out, &n, 2);
            for (int i = 0; i < n; ++i)
                out[i] = char(r.text.at(i).unicode());
            out += n;
            *out++ = r.flag ? 1 : 0;
            put(out, &r.count, 4);
            put(out, &r.weight, 4);
        }
        benchmark::ClobberMemory();
        const char* in = wire.data();
        for (ValueRecord& r : received)
        {
            float f[9];
            get(in, f, 36);
            r.transform = Transform(float3(f[0], f[1], f[2]), float3(f[3], f[4], f[5]), float3(f[6], f[7], f[8]));
            get(in, r.position.ptr(), 12);
            get(in, &r.rotation.x, 16);
            get(in, &r.colour.r, 16);
            u16 n;
            get(in, &n, 2);
            if (r.text.size() != n)
                r.text.resize(n);
            ushort* t = reinterpret_cast<ushort*>(r.text.data());
            for (int i = 0; i < n; ++i)
                t[i] = ushort(u8(in[i]));
            in += n;
            r.flag = *in++ != 0;
            get(in, &r.count, 4);
            get(in, &r.weight, 4);
        }
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecords * kRecordBytes));
}
BENCHMARK(BM_AttributeValuesFloor);

// The values through the serializer and deserializer, a call per value.
void BM_AttributeValuesSerializer(benchmark::State& state)
{
    const std::vector<ValueRecord> records = ValueRecords();
    std::vector<ValueRecord> received = ValueRecords();
    kNet::DataSerializer ds(kRecords * kRecordBytes);
    for (auto _ : state)
    {
        ds.ResetFill();
        WriteRecords(ds, records);
        kNet::DataDeserializer dd(ds.GetData(), ds.BytesFilled());
        ReadRecords(dd, received);
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecords * kRecordBytes));
}
BENCHMARK(BM_AttributeValuesSerializer);

// The values through one WriteCursor and one ReadCursor per message (as a
// component's attributes are written).
void BM_AttributeValuesCursor(benchmark::State& state)
{
    const std::vector<ValueRecord> records = ValueRecords();
    std::vector<ValueRecord> received = ValueRecords();
    kNet::DataSerializer ds(kRecords * kRecordBytes);
    for (auto _ : state)
    {
        ds.ResetFill();
        {
            kNet::WriteCursor w(ds);
            WriteRecords(w, records);
        }
        kNet::DataDeserializer dd(ds.GetData(), ds.BytesFilled());
        kNet::ReadCursor rc(dd);
        ReadRecords(rc, received);
        benchmark::DoNotOptimize(received.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecords * kRecordBytes));
}
BENCHMARK(BM_AttributeValuesCursor);
}

BENCHMARK_MAIN();
