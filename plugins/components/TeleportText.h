// The texts a teleport sends: positions and rotations as "x:y:z", and the
// server's reading of them (and of the target id) from an entity action,
// whose parameters come from other users.
#pragma once

#include "CoreTypes.h"
#include "MathTypes.h"

#include <QString>
#include <QStringList>

#include <cmath>

namespace TeleportText
{
/// Longer parameters are not read at all (the value stays as it was).
const int MaxParameterLength = 256;

/// "x:y:z", each number with six significant digits (12.345678 -> 12.3457).
inline QString Vector(const float3& v)
{
    return QString("%1:%2:%3").arg(double(v.x), 0, 'g', -1, QChar(' '))
        .arg(double(v.y), 0, 'g', -1, QChar(' '))
        .arg(double(v.z), 0, 'g', -1, QChar(' '));
}

/// As Vector, but empty for a vector that is zero within 1e-6 per component
/// (another world then uses its own arrival place).
inline QString VectorOrEmpty(const float3& v)
{
    return v.IsZero(1e-6f) ? QString() : Vector(v);
}

/// Reads "x:y:z" over v: parts split at ':' with empty ones skipped; each of
/// the first three that is a finite number replaces x, y, z in order, the
/// others keep v's value. Returns how many components changed.
inline int ReadVector(const QString& text, float3& v)
{
    if (text.size() > MaxParameterLength)
        return 0;
    const QStringList parts = text.split(':', Qt::SkipEmptyParts);
    float* out[3] = {&v.x, &v.y, &v.z};
    int changed = 0;
    for (int i = 0; i < 3 && i < parts.size(); ++i)
    {
        bool ok = false;
        const float f = parts[i].toFloat(&ok);
        if (ok && std::isfinite(f))
        {
            *out[i] = f;
            ++changed;
        }
    }
    return changed;
}

/// The target entity id: an unsigned decimal number; false otherwise.
inline bool ReadEntityId(const QString& text, entity_id_t& id)
{
    if (text.size() > MaxParameterLength)
        return false;
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (ok)
        id = entity_id_t(value);
    return ok;
}
}
