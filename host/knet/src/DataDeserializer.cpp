/*
 * Reads integers, floats, byte arrays and strings from a byte buffer through one shared bit
 * position. The slow paths check the whole length against what is left and only then collect bits
 * through TryReadBits. A read that comes up short throws with the position where it was before the
 * call.
 */
#include "kNet/DataDeserializer.h"

#include <algorithm>

namespace kNet
{
// Null data forces the size to 0 whatever the caller passed, so the length checks fail before
// data_ is dereferenced.
DataDeserializer::DataDeserializer(const char* data, size_t size) : data_(data), size_(data ? size : 0)
{
}

void DataDeserializer::ThrowPastEnd(const char* what, size_t numBytes) const
{
    std::string text = std::string("DataDeserializer: reading ") + what;
    if (numBytes)
        text += " (" + std::to_string(numBytes) + " bytes)";
    text += " past the end of the body (" + std::to_string(BitsLeft()) + " bits left of " +
            std::to_string(size_) + " bytes)";
    throw NetException(text);
}

void DataDeserializer::ThrowPastEndAt(const char* pos, const char* what, size_t numBytes)
{
    // Takes over the position of a reader working on a raw pointer, so the message counts the bits
    // left from there: byte 3 becomes bit 24.
    bitPos_ = size_t(pos - data_) << 3;
    ThrowPastEnd(what, numBytes);
}

void ReadCursor::NotOnByteBoundary()
{
    throw NetException("ReadCursor: the deserializer is not on a byte boundary");
}

bool DataDeserializer::TryReadBits(int numBits, u32& value) noexcept
{
    if (numBits < 0 || numBits > 32 || size_t(numBits) > BitsLeft())
        return false;
    u32 result = 0;
    int done = 0;
    while (done < numBits)
    {
        const int bit = int(bitPos_ & 7);
        // Stops at the end of the current byte: 9 bits starting at bit 6 are taken as 2, then 7.
        const int take = std::min(8 - bit, numBits - done);
        const u32 byte = u8(data_[bitPos_ / 8]);
        const u32 chunk = (byte >> bit) & ((1u << take) - 1);
        result |= chunk << done;
        done += take;
        bitPos_ += size_t(take);
    }
    value = result;
    return true;
}

u32 DataDeserializer::ReadBits(int numBits)
{
    if (numBits < 0 || numBits > 32)
        throw NetException("DataDeserializer: cannot read " + std::to_string(numBits) + " bits at once");
    u32 value = 0;
    if (!TryReadBits(numBits, value))
        ThrowPastEnd("bits", 0);
    return value;
}

// Off a byte boundary only: byte-aligned reads go through ReadCursor.
u64 DataDeserializer::ReadLESlow(size_t numBytes)
{
    // With the full width checked here, the TryReadBits calls below cannot fail, so their results
    // are ignored.
    if (numBytes * 8 > BitsLeft())
        ThrowPastEnd("an integer", numBytes);
    u64 value = 0;
    for (size_t i = 0; i < numBytes; ++i)
    {
        u32 byte = 0;
        TryReadBits(8, byte);
        value |= u64(byte) << (8 * i);
    }
    return value;
}

float DataDeserializer::ReadFloat()
{
    return Read<float>();
}

double DataDeserializer::ReadDouble()
{
    return Read<double>();
}

// Off a byte boundary only, as ReadLESlow.
void DataDeserializer::ReadBytesSlow(void* dst, size_t numBytes)
{
    if (numBytes == 0)
        return;
    if (numBytes > BytesLeft())
        ThrowPastEnd("a byte array", numBytes);
    char* out = static_cast<char*>(dst);
    for (size_t i = 0; i < numBytes; ++i)
    {
        u32 byte = 0;
        TryReadBits(8, byte);
        out[i] = char(byte);
    }
}

std::string DataDeserializer::ReadString()
{
    const size_t saved = bitPos_;
    if (BitsLeft() < 8)
        ThrowPastEnd("a string length", 1);
    const size_t length = ReadU8();
    if (length > BytesLeft())
    {
        // ReadU8 has already consumed the length byte; going back first also makes the message
        // count it among the bits left.
        bitPos_ = saved;
        ThrowPastEnd("a string", length);
    }
    std::string text(length, '\0');
    ReadAlignedByteArray(&text[0], length);
    return text;
}
}
