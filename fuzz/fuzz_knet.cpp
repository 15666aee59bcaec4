// kNet readers: a program of reads (from the input's head) runs over a body
// (the input's rest). Properties: a failed read throws kNet::NetException
// and leaves the read position (and a string read into an existing QString,
// that string) unchanged; a successful read, written again with the
// matching writer, gives exactly the bits it consumed (VLE values in their
// shortest form, strings when their bytes are valid UTF-8).
#include "FuzzSupport.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"
#include "kNet/Utf8String.h"
#include "kNet/VLEPacker.h"

#include <QString>

#include <functional>

namespace
{
/// The bits [from, to) of body as a bit stream, 32 at a time.
std::vector<u32> BitsOf(const char* data, size_t size, size_t from, size_t to)
{
    // A new reader starts at bit 0, so the position of the caller's own reader is not disturbed.
    // The range has to lie inside the data and from must not exceed to: the difference is unsigned
    // and would wrap to a huge count.
    kNet::DataDeserializer d(data, size);
    // The reader is moved forward by reading and discarding, at most 32 bits a call because
    // ReadBits returns a u32. A start at bit 70 takes reads of 32, 32 and 6.
    for (size_t skip = from; skip > 0;)
    {
        const int n = int(skip > 32 ? 32 : skip);
        d.ReadBits(n);
        skip -= size_t(n);
    }
    std::vector<u32> out;
    // The last element holds whatever is left over: 40 bits give two elements, one of 32 bits and
    // one of 8. An empty range gives an empty vector.
    for (size_t left = to - from; left > 0;)
    {
        const int n = int(left > 32 ? 32 : left);
        out.push_back(d.ReadBits(n));
        left -= size_t(n);
    }
    return out;
}

// Runs write on a fresh serializer, so the same function can be run repeatedly without one run
// affecting the next. numBits is returned besides the words because the words alone don't tell the
// length: 3 bits and 5 bits both fill one element.
std::vector<u32> WrittenBits(const std::function<void(kNet::DataSerializer&)>& write, size_t& numBits)
{
    kNet::DataSerializer s(8);
    write(s);
    numBits = s.BitsFilled();
    return BitsOf(s.GetData(), s.BytesFilled(), 0, numBits);
}

// Decoding replaces malformed sequences with U+FFFD, which encodes to other bytes than the
// original ones, so the round trip exposes them. An empty array counts as valid.
bool ValidUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Bytes in(data, size);
    // Gives 0 to 32 reads. The operations must be taken before Rest, which hands everything after
    // them to the body.
    const int numOps = in.U8() % 33;
    QByteArray ops = in.Take(size_t(numOps));
    const QByteArray body = in.Rest();
    // One reader serves all operations, so each read starts where the last successful one ended,
    // often in the middle of a byte after a bit read.
    kNet::DataDeserializer src(body.constData(), size_t(body.size()));

    for (const char opByte : ops)
    {
        // The low four bits choose the read and the high four are its argument: 0x57 is operation
        // 7 with argument 5, a read of 11 bits.
        const u8 op = u8(opByte) & 0x0F;
        const int arg = u8(opByte) >> 4; // 0..15
        const size_t before = src.BitPos();
        QString kept = QStringLiteral("kept");
        kept.detach();
        std::function<void(kNet::DataSerializer&)> rewrite;
        // Cleared where different bits can read as the same value, since writing that value can't
        // bring the original bits back.
        bool compare = true;
        try
        {
            switch (op)
            {
            // The value is captured by copy because the function runs after the switch, when v no
            // longer exists.
            case 0: { const u8 v = src.ReadU8(); rewrite = [v](kNet::DataSerializer& s) { s.AddU8(v); }; break; }
            case 1: { const u16 v = src.ReadU16(); rewrite = [v](kNet::DataSerializer& s) { s.AddU16(v); }; break; }
            case 2: { const u32 v = src.ReadU32(); rewrite = [v](kNet::DataSerializer& s) { s.AddU32(v); }; break; }
            case 3: { const u64 v = src.ReadU64(); rewrite = [v](kNet::DataSerializer& s) { s.AddU64(v); }; break; }
            case 4: { const float v = src.ReadFloat(); rewrite = [v](kNet::DataSerializer& s) { s.AddFloat(v); }; break; }
            case 5: { const double v = src.ReadDouble(); rewrite = [v](kNet::DataSerializer& s) { s.AddDouble(v); }; break; }
            case 6:
            {
                // Any non-zero byte is true: only 0 and 1 come back the same.
                const size_t at = src.BitPos();
                const bool v = src.ReadBool();
                // The raw byte is fetched again because the bool has lost it: a byte of 2 reads as
                // true and would be written as 1. ReadBool has succeeded by now, so these 8 bits
                // exist.
                compare = BitsOf(body.constData(), size_t(body.size()), at, at + 8)[0] <= 1;
                rewrite = [v](kNet::DataSerializer& s) { s.AddBool(v); };
                break;
            }
            case 7:
            {
                const int n = arg * 2 + 1; // 1..31
                const u32 v = src.ReadBits(n);
                rewrite = [v, n](kNet::DataSerializer& s) { s.AppendBits(v, n); };
                break;
            }
            case 8:
            case 9:
            case 10:
            {
                u32 v;
                if (op == 8)
                    v = src.ReadVLE<kNet::VLE8_16>();
                else if (op == 9)
                    v = src.ReadVLE<kNet::VLE8_16_32>();
                else
                {
                    // This variant reports failure by its return value instead of throwing, so the
                    // position is checked here and not in the handler. It must come before the
                    // maximum check, which is meant for real values.
                    v = src.TryReadVLE<kNet::VLE8_16_32>();
                    if (v == kNet::VLEReadError)
                    {
                        FUZZ_CHECK(src.BitPos() == before, "TryReadVLE failed but moved the read position");
                        continue;
                    }
                }
                FUZZ_CHECK(v <= (op == 8 ? kNet::VLE8_16::maxValue : kNet::VLE8_16_32::maxValue),
                           "VLE value above its form's maximum");
                if (op == 8)
                    rewrite = [v](kNet::DataSerializer& s) { s.AddVLE<kNet::VLE8_16>(v); };
                else
                    rewrite = [v](kNet::DataSerializer& s) { s.AddVLE<kNet::VLE8_16_32>(v); };
                // The readers accept longer forms than the writers write, but
                // the writers' form is the shortest.
                size_t n = 0;
                // Only the length is wanted here. A value read from 16 bits but written in 8
                // passes the check and is then left out of the bit comparison.
                WrittenBits(rewrite, n);
                FUZZ_CHECK(n <= src.BitPos() - before, "VLE " + std::to_string(v) + " read from " +
                                                           std::to_string(src.BitPos() - before) +
                                                           " bits is written longer: " + std::to_string(n));
                compare = n == src.BitPos() - before;
                break;
            }
            case 11:
            case 12:
            {
                QString v;
                if (op == 11)
                    v = ReadUtf8String(src);
                else
                {
                    v = kept;
                    ReadUtf8String(src, v);
                    // Reading into a string gives what a new string gets.
                    kNet::DataDeserializer again(body.constData(), size_t(body.size()));
                    // Brings the second reader to the bit where the first one began this string,
                    // so both decode the same input.
                    for (size_t skip = before; skip > 0;)
                    {
                        const int n = int(skip > 32 ? 32 : skip);
                        again.ReadBits(n);
                        skip -= size_t(n);
                    }
                    FUZZ_CHECK(ReadUtf8String(again) == v, "ReadUtf8String into a string differs from a new one");
                }
                const QByteArray raw = v.toUtf8();
                // The text starts 16 bits after the start of the read. For an empty string the
                // range is empty and the loop below never indexes the vector.
                std::vector<u32> bits = BitsOf(body.constData(), size_t(body.size()), before + 16,
                                               src.BitPos());
                QByteArray bytes;
                // Unpacks four bytes from each word, lowest first: byte 5 is bits 8 to 15 of
                // bits[1]. A read of 56 bits leaves 40 after the first 16, thus 5 bytes.
                for (size_t i = 0; i < size_t(src.BitPos() - before - 16) / 8; ++i)
                    bytes.append(char((bits[i / 4] >> (8 * (i % 4))) & 0xFF));
                compare = ValidUtf8(bytes);
                if (compare)
                    FUZZ_CHECK(raw == bytes, "a valid UTF-8 string did not read as its bytes");
                rewrite = [v](kNet::DataSerializer& s) { WriteUtf8String(s, v); };
                break;
            }
            case 13:
            {
                const std::string v = src.ReadString();
                rewrite = [v](kNet::DataSerializer& s) { s.AddString(v); };
                break;
            }
            case 14:
            {
                const size_t n = size_t(arg) * 3;
                // The array gets its full length first, 0 to 45 bytes, because the read fills the
                // memory it is given.
                QByteArray v(int(n), '\0');
                src.ReadAlignedByteArray(v.data(), n);
                rewrite = [v](kNet::DataSerializer& s) { s.AddAlignedByteArray(v.constData(), size_t(v.size())); };
                break;
            }
            case 15:
            {
                const size_t n = size_t(arg);
                src.SkipBytes(n);
                FUZZ_CHECK(src.BitPos() == before + n * 8, "SkipBytes moved by another amount");
                // A skip yields no value to write back, so the loop goes straight to the next
                // operation.
                continue;
            }
            }
        }
        catch (const kNet::NetException&)
        {
            // The run continues after a failure: with the position unchanged, a later, shorter
            // read may still succeed on the same bits.
            FUZZ_CHECK(src.BitPos() == before, "a failed read moved the read position (op " + std::to_string(op) + ")");
            if (op == 12)
                FUZZ_CHECK(kept == QStringLiteral("kept"), "a failed ReadUtf8String changed its output string");
            continue;
        }
        FUZZ_CHECK(src.BitPos() <= size_t(body.size()) * 8, "read past the end of the body");
        if (!compare || !rewrite)
            continue;
        size_t numBits = 0;
        const std::vector<u32> written = WrittenBits(rewrite, numBits);
        FUZZ_CHECK(numBits == src.BitPos() - before,
                   "op " + std::to_string(op) + " consumed " + std::to_string(src.BitPos() - before) +
                       " bits but writes " + std::to_string(numBits));
        // Both sides are regrouped into words from their own first bit, so a read that began
        // inside a byte compares correctly with output that begins at bit 0.
        FUZZ_CHECK(written == BitsOf(body.constData(), size_t(body.size()), before, src.BitPos()),
                   "op " + std::to_string(op) + " written again differs from what it read");
    }
    return 0;
}
