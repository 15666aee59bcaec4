/*
 * Reads and writes an entity action's body as id, name, execution type, count byte and parameters,
 * so reader and writer must keep the same field order.
 */
#include "MsgEntityAction.h"

MsgEntityAction::MsgEntityAction(const char* data, size_t numBytes)
{
    kNet::DataDeserializer src(data, numBytes);
    entityId = src.ReadU32();
    name = ReadUtf8String(src);
    executionType = src.ReadU8();
    const u8 count = src.ReadU8();
    for (u8 i = 0; i < count; ++i)
        parameters << ReadUtf8String(src);
}

size_t MsgEntityAction::Size() const
{
    size_t n = 4 + Utf8StringSize(name) + 2;
    for (const QString& p : parameters)
        n += Utf8StringSize(p);
    return n;
}

void MsgEntityAction::SerializeTo(kNet::DataSerializer& dst) const
{
    dst.AddU32(entityId);
    WriteUtf8String(dst, name);
    dst.AddU8(executionType);
    // The count is one byte: of 300 parameters the first 255 are written.
    const int count = parameters.size() > 255 ? 255 : parameters.size();
    dst.AddU8(static_cast<u8>(count));
    for (int i = 0; i < count; ++i)
        WriteUtf8String(dst, parameters[i]);
}
