// The curve of the slide show's camera flights.
#pragma once

#include "MathTypes.h"

#include <QList>

/// A uniform Catmull-Rom spline through control points: it passes through
/// every one of them, the first and the last doubled at the ends.
class TravikSplineCurve3D
{
public:
    TravikSplineCurve3D() = default;

    void AddPoint(const float3& point) { points << point; }
    /// Removes every control point and zeroes the segment points.
    void Clear();
    /// The point at t in 0..1 (clamped); t = 0 gives the first control point,
    /// t = 1 exactly the last. Fewer than two points: the one point there is,
    /// or zero.
    float3 GetPoint(float t);

    QList<float3> points;

private:
    /// The four control points of the segment evaluated last (working values).
    float3 p0 = float3::zero, p1 = float3::zero, p2 = float3::zero, p3 = float3::zero;
};
