/*
 * Evaluates the curve by picking the span of neighbouring control points that t falls in, then
 * blending the four points around it with a cubic.
 */
#include "TravikSplineCurve3D.h"

#include <cmath>

void TravikSplineCurve3D::Clear()
{
    points.clear();
    p0 = p1 = p2 = p3 = float3::zero;
}

float3 TravikSplineCurve3D::GetPoint(float t)
{
    const int n = points.size();
    if (n == 0)
        return float3::zero;
    if (n == 1)
        return points.first();
    if (!(t > 0.0f))  // also NaN
        t = 0.0f;
    if (t >= 1.0f)
        return points.last();
    // Spans count equally in t: five points and t = 0.625 give f = 2.5, so span 2, halfway along.
    const float f = float(n - 1) * t;
    int i = int(std::floor(f));
    if (i > n - 2)
        i = n - 2;
    const float u = f - float(i);
    // Tested before the last span: with two points i is both, and points[n - 3] would be index -1.
    if (i == 0)
    {
        p0 = points[0];
        p1 = points[0];
        p2 = points[1];
        p3 = points[n > 2 ? 2 : 1];
    }
    else if (i == n - 2)
    {
        p0 = points[n - 3];
        p1 = points[n - 2];
        p2 = points[n - 1];
        p3 = points[n - 1];
    }
    else
    {
        p0 = points[i - 1];
        p1 = points[i];
        p2 = points[i + 1];
        p3 = points[i + 2];
    }
    const float u2 = u * u, u3 = u2 * u;
    // u = 0 leaves p1 and u = 1 leaves p2, so adjoining spans meet at their shared point.
    return (p1 * 2.0f + (p2 - p0) * u + (p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3) * u2 +
            (p1 * 3.0f - p0 - p2 * 3.0f + p3) * u3) * 0.5f;
}
