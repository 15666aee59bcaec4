/*
 * Packs values into a growing buffer, least significant bit first. The size of data_ is the room
 * available, while bitsFilled_ marks how much of it is written.
 */
#include "kNet/DataSerializer.h"

#include <algorithm>

namespace kNet
{
DataSerializer::DataSerializer(size_t capacity) : data_(capacity)
{
}

void DataSerializer::Grow(size_t needed)
{
    // The needed size wins over doubling when the buffer is empty or one write is larger than the
    // buffer.
    data_.resize(std::max(needed, data_.size() * 2));
}

std::pair<char*, char*> DataSerializer::GrowFrom(const char* pos, size_t numBytes)
{
    // The offset must be taken before Grow, as the resize can move the buffer and leave pos
    // dangling.
    const size_t at = size_t(pos - data_.data());
    Grow(at + numBytes);
    return {data_.data() + at, data_.data() + data_.size()};
}

void WriteCursor::NotOnByteBoundary()
{
    throw NetException("WriteCursor: the serializer is not on a byte boundary");
}

void DataSerializer::AppendBits64(u64 value, int numBits)
{
    if (numBits < 0 || numBits > 64)
        throw NetException("DataSerializer: cannot append " + std::to_string(numBits) + " bits at once");
    for (int i = 0; i < numBits; ++i)
    {
        const size_t byte = bitsFilled_ / 8;
        const int bit = int(bitsFilled_ & 7);
        if (bit == 0)
        {
            if (byte >= data_.size())
                Grow(byte + 1);
            // Bits are only ever set below, so a byte still holding content from before ResetFill
            // must be cleared on entry.
            data_[byte] = 0;
        }
        if ((value >> i) & 1)
            data_[byte] = char(u8(data_[byte]) | u8(1u << bit));
        ++bitsFilled_;
    }
}

void DataSerializer::AddFloat(float value)
{
    Add(value);
}

void DataSerializer::AddDouble(double value)
{
    Add(value);
}

void DataSerializer::AddUnalignedBytes(const void* data, size_t numBytes)
{
    const char* bytes = static_cast<const char*>(data);
    for (size_t i = 0; i < numBytes; ++i)
        AppendBits64(u8(bytes[i]), 8);
}

void DataSerializer::AddString(const std::string& text)
{
    // Checked before the length is written, so a refused string leaves the buffer as it was.
    if (text.size() > 255)
        throw NetException("DataSerializer: string of " + std::to_string(text.size()) +
                           " bytes does not fit its 8-bit length");
    AddU8(u8(text.size()));
    AddAlignedByteArray(text.data(), text.size());
}

void DataSerializer::AddString(const char* text)
{
    AddString(std::string(text ? text : ""));
}

void DataSerializer::PadToByteBoundary()
{
    bitsFilled_ = (bitsFilled_ + 7) & ~size_t(7);
}

void DataSerializer::ResetFill()
{
    bitsFilled_ = 0;
}
}
