#include "kNet/Utf8String.h"

#include <QByteArray>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{
// Texts up to this many characters that are pure ASCII skip the UTF-8
// conversion and its allocation.
const int kAsciiFastPath = 512;

// Narrows n UTF-16 units to bytes while they are all ASCII; false (out then
// partly written) at the first unit of 0x80 or above.
bool NarrowAscii(const ushort* src, int n, char* out)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i nonAscii = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
        const __m128i high = _mm_and_si128(_mm_or_si128(a, b), nonAscii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) != 0xFFFF)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n; ++i)
    {
        if (src[i] >= 0x80)
            return false;
        out[i] = char(src[i]);
    }
    return true;
}

bool IsAscii(const char* bytes, size_t n)
{
    size_t i = 0;
    u64 any = 0;
    for (; i + 8 <= n; i += 8)
    {
        u64 word;
        std::memcpy(&word, bytes + i, 8);
        any |= word;
    }
    for (; i < n; ++i)
        any |= u8(bytes[i]);
    return (any & 0x8080808080808080ull) == 0;
}

// Widens n ASCII bytes to UTF-16 units.
void WidenAscii(const char* bytes, size_t n, ushort* out)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < n; ++i)
        out[i] = ushort(u8(bytes[i]));
}

// For a string off a byte boundary (those on one are read through a
// ReadCursor): checks the length and the bytes are there; on success the
// read position is past the string and its bytes are copied into scratch.
const char* TakeUtf8Bytes(kNet::DataDeserializer& src, size_t& length, QByteArray& scratch)
{
    if (src.BytesLeft() < 2)
        throw kNet::NetException("ReadUtf8String: " + std::to_string(src.BytesLeft()) +
                                 " bytes left, the 2-byte length does not fit");
    const kNet::DataDeserializer atStart = src;
    length = src.ReadU16();
    if (length > src.BytesLeft())
    {
        const size_t left = src.BytesLeft();
        src = atStart; // a failed read consumes nothing
        throw kNet::NetException("ReadUtf8String: string of " + std::to_string(length) + " bytes but only " +
                                 std::to_string(left) + " left");
    }
    scratch.resize(int(length));
    src.ReadAlignedByteArray(scratch.data(), length);
    return scratch.constData();
}

void AssignUtf8(const char* bytes, size_t length, QString& out)
{
    if (IsAscii(bytes, length))
    {
        const int n = int(length);
        // The buffer is kept when it is unshared and large enough; else a
        // new one of exactly n units (a resize would round it up to a
        // growing size, and costs more to work out).
        if (n > 0 && (!out.isDetached() || out.capacity() < n))
            out = QString(n, Qt::Uninitialized);
        else if (out.size() != n || !out.isDetached())
            out.resize(n);
        WidenAscii(bytes, length, reinterpret_cast<ushort*>(out.data()));
    }
    else
        out = QString::fromUtf8(bytes, int(length));
}
}

namespace
{
template <typename Writer> void WriteUtf8To(Writer& dst, const QString& text)
{
    const int n = text.size();
    if (n <= kAsciiFastPath)
    {
        char ascii[kAsciiFastPath];
        if (NarrowAscii(reinterpret_cast<const ushort*>(text.constData()), n, ascii))
        {
            dst.AddU16(u16(n));
            dst.AddAlignedByteArray(ascii, size_t(n));
            return;
        }
    }
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > 0xFFFF)
        throw kNet::NetException("WriteUtf8String: text of " + std::to_string(utf8.size()) +
                                 " UTF-8 bytes does not fit its 16-bit length");
    dst.AddU16(u16(utf8.size()));
    dst.AddAlignedByteArray(utf8.constData(), size_t(utf8.size()));
}
}

void WriteUtf8String(kNet::DataSerializer& dst, const QString& text)
{
    WriteUtf8To(dst, text);
}

void WriteUtf8String(kNet::WriteCursor& dst, const QString& text)
{
    WriteUtf8To(dst, text);
}

QString ReadUtf8String(kNet::DataDeserializer& src)
{
    QString text;
    ReadUtf8String(src, text);
    return text;
}

namespace
{
// A string on a byte boundary: p holds the left bytes of the body from the
// string on. Returns the bytes the string takes; a short body throws before
// out changes.
inline size_t ReadAlignedUtf8(const char* p, size_t left, QString& out)
{
    if (left < 2)
        throw kNet::NetException("ReadUtf8String: " + std::to_string(left) +
                                 " bytes left, the 2-byte length does not fit");
    const size_t length = size_t(u8(p[0])) | size_t(u8(p[1])) << 8;
    if (length > left - 2)
        throw kNet::NetException("ReadUtf8String: string of " + std::to_string(length) + " bytes but only " +
                                 std::to_string(left - 2) + " left");
    AssignUtf8(p + 2, length, out);
    return 2 + length;
}
}

void ReadUtf8String(kNet::DataDeserializer& src, QString& out)
{
    if ((src.BitPos() & 7) == 0)
    {
        src.SkipBytes(ReadAlignedUtf8(src.CurrentData(), src.BytesLeft(), out));
        return;
    }
    size_t length = 0;
    QByteArray scratch;
    const char* bytes = TakeUtf8Bytes(src, length, scratch);
    AssignUtf8(bytes, length, out);
}

void ReadUtf8String(kNet::ReadCursor& src, QString& out)
{
    src.SkipBytes(ReadAlignedUtf8(src.CurrentData(), src.BytesLeft(), out));
}

bool NarrowAsciiText(const QString& text, char* out)
{
    return NarrowAscii(reinterpret_cast<const ushort*>(text.constData()), text.size(), out);
}

void AssignUtf8Text(const char* bytes, size_t n, QString& out)
{
    AssignUtf8(bytes, n, out);
}

size_t Utf8StringSize(const QString& text)
{
    return 2 + size_t(text.toUtf8().size());
}
