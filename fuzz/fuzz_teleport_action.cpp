// The teleport's server side reading the parameters of its entity action,
// which come from other users (TeleportText::ReadEntityId, ReadVector). The
// input is three lines: the target id, the position and the rotation; each
// is read over a start vector of (7, 8, 9). Properties:
// - the result is finite, every component is either the start value or a
//   number the text holds as a part of its own, and at most three change;
// - a text longer than the bound changes nothing, and an id that reads is
//   the decimal number of the text;
// - a vector written by the client's writer (TeleportText::Vector) of what
//   was read reads back over any start as all three components.
#include "FuzzSupport.h"

#include "TeleportText.h"

#include <cmath>

namespace
{
void CheckVector(const QString& text)
{
    const float3 start(7, 8, 9);
    float3 v = start;
    const int changed = TeleportText::ReadVector(text, v);
    FUZZ_CHECK(v.IsFinite(), text.left(64).toStdString());
    FUZZ_CHECK(changed >= 0 && changed <= 3, "changed " + std::to_string(changed));
    if (text.size() > TeleportText::MaxParameterLength)
        FUZZ_CHECK(changed == 0 && v == start, "a long text changed the vector");
    const QStringList parts = text.split(':', Qt::SkipEmptyParts);
    const float* out[3] = {&v.x, &v.y, &v.z};
    const float* from[3] = {&start.x, &start.y, &start.z};
    int differing = 0;
    for (int i = 0; i < 3; ++i)
        if (*out[i] != *from[i])
        {
            ++differing;
            FUZZ_CHECK(i < parts.size() && parts[i].toFloat() == *out[i], "a component not from its own part");
        }
    FUZZ_CHECK(differing <= changed, "more components differ than were read");
    float3 back(-1, -2, -3);
    FUZZ_CHECK(TeleportText::ReadVector(TeleportText::Vector(v), back) == 3, "the writer's text reads back short");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Bytes in(data, size);
    const QStringList lines = QString::fromUtf8(in.Rest()).split('\n');
    const QString id = lines.value(0), pos = lines.value(1), rot = lines.value(2);
    entity_id_t value = 0;
    if (TeleportText::ReadEntityId(id, value))
    {
        bool ok = false;
        FUZZ_CHECK(id.size() <= TeleportText::MaxParameterLength && id.trimmed().toULongLong(&ok) == value && ok,
                   id.left(64).toStdString());
    }
    CheckVector(pos);
    CheckVector(rot);
    return 0;
}
