/*
 * Builds the constants and does the matrix, quaternion, Euler, box, ray and frustum arithmetic
 * behind the inline vector types. float3x3 is the hub for rotations: Euler angles, look-at bases
 * and quaternions convert through it, float3x4 adds a translation, and Transform rebuilds its
 * matrix from stored degrees on each call. Degenerate vectors and quaternions are replaced by a
 * fixed unit value when normalized, so the code built on them needs few checks of its own. OBB and
 * Ray tests project onto the box axes and rely on those axes, and the ray direction, having unit
 * length. The only shared state is the set of constants, which are built from one another in order
 * of definition.
 */
#include "MathTypes.h"

#include <algorithm>

namespace
{
// %g keeps six significant digits, so the text is for reading and not for an exact round trip:
// 1234567 prints as 1.23457e+06.
QString G(float f) { return QString::asprintf("%g", double(f)); }
const float fnan = std::numeric_limits<float>::quiet_NaN();
const float finf = std::numeric_limits<float>::infinity();
}

// Statics in one source file are initialized from top to bottom. float3x4::identity reads
// float3x3::identity and float3::zero, and float4x4::identity reads both as well, so the vectors
// must stay above the matrices.
const float2 float2::zero(0.f, 0.f);
const float3 float3::zero(0.f, 0.f, 0.f);
const float3 float3::one(1.f, 1.f, 1.f);
const float3 float3::unitX(1.f, 0.f, 0.f);
const float3 float3::unitY(0.f, 1.f, 0.f);
const float3 float3::unitZ(0.f, 0.f, 1.f);
const float3 float3::nan(fnan, fnan, fnan);
const float3 float3::inf(finf, finf, finf);
const float4 float4::zero(0.f, 0.f, 0.f, 0.f);
const float3x3 float3x3::identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
const float3x3 float3x3::zero;
const float3x4 float3x4::identity(float3x3::identity, float3::zero);
const float3x4 float3x4::nan(float3x3(fnan, fnan, fnan, fnan, fnan, fnan, fnan, fnan, fnan), float3::nan);
const float4x4 float4x4::identity(float3x3::identity);
const Quat Quat::identity(0.f, 0.f, 0.f, 1.f);
const Color Color::Black(0.f, 0.f, 0.f, 1.f);
const Color Color::White(1.f, 1.f, 1.f, 1.f);
const Color Color::Red(1.f, 0.f, 0.f, 1.f);
const Color Color::Green(0.f, 1.f, 0.f, 1.f);
const Color Color::Blue(0.f, 0.f, 1.f, 1.f);
const Color Color::Yellow(1.f, 1.f, 0.f, 1.f);
const Color Color::Cyan(0.f, 1.f, 1.f, 1.f);
const Color Color::Magenta(1.f, 0.f, 1.f, 1.f);
const Color Color::Gray(0.5f, 0.5f, 0.5f, 1.f);

QString float2::ToString() const { return "float2(" + G(x) + "," + G(y) + ")"; }
QString float3::ToString() const { return "float3(" + G(x) + "," + G(y) + "," + G(z) + ")"; }
QString float4::ToString() const { return "float4(" + G(x) + "," + G(y) + "," + G(z) + "," + G(w) + ")"; }

float3 float3::Normalized() const
{
    float3 c = *this;
    c.Normalize();
    return c;
}

// A length that is tiny, NaN or infinite takes the fallback, (1,0,0) with a return of 0. Overflow
// counts too: components of 1e20 make the squared length infinite. OBB::Transform uses the
// returned length as a scale factor.
float float3::Normalize()
{
    float len = Length();
    if (len > 1e-12f && std::isfinite(len))
    {
        x /= len; y /= len; z /= len;
        return len;
    }
    *this = unitX;
    return 0.f;
}

float3 float3::Perpendicular() const
{
    float3 n = Normalized();
    // The helper axis must not be nearly parallel to n, or the cross product would vanish. For n =
    // (0,1,0) the test fails, unitX is taken and the result is (0,0,-1).
    float3 other = std::fabs(n.y) < 0.9f ? unitY : unitX;
    return n.Cross(other).Normalized();
}

// float3x3

float3x3::float3x3()
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            v[r][c] = 0.f;
}

float3x3::float3x3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22)
{
    v[0][0] = m00; v[0][1] = m01; v[0][2] = m02;
    v[1][0] = m10; v[1][1] = m11; v[1][2] = m12;
    v[2][0] = m20; v[2][1] = m21; v[2][2] = m22;
}

// With column vectors the right-hand matrix acts first: (A * B) applied to p equals A applied to
// (B applied to p).
float3x3 float3x3::operator*(const float3x3& o) const
{
    float3x3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.v[r][c] = v[r][0] * o.v[0][c] + v[r][1] * o.v[1][c] + v[r][2] * o.v[2][c];
    return m;
}

float3 float3x3::Transform(const float3& p) const
{
    return float3(v[0][0] * p.x + v[0][1] * p.y + v[0][2] * p.z, v[1][0] * p.x + v[1][1] * p.y + v[1][2] * p.z,
                  v[2][0] * p.x + v[2][1] * p.y + v[2][2] * p.z);
}

float3x3 float3x3::Transposed() const
{
    return float3x3(v[0][0], v[1][0], v[2][0], v[0][1], v[1][1], v[2][1], v[0][2], v[1][2], v[2][2]);
}

float float3x3::Determinant() const
{
    return v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) - v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
           v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]);
}

bool float3x3::Inverse()
{
    float det = Determinant();
    // The limit applies to the determinant, which grows with the cube of a uniform scale: a scale
    // of 1e-5 gives 1e-15 and is refused. A NaN or infinite determinant is refused as well.
    if (std::fabs(det) < 1e-12f || !std::isfinite(det))
        return false;
    // Cofactors, transposed and divided by the determinant. They go into a separate matrix because
    // each entry still reads the old values of v.
    float3x3 m;
    m.v[0][0] = (v[1][1] * v[2][2] - v[1][2] * v[2][1]) / det;
    m.v[0][1] = (v[0][2] * v[2][1] - v[0][1] * v[2][2]) / det;
    m.v[0][2] = (v[0][1] * v[1][2] - v[0][2] * v[1][1]) / det;
    m.v[1][0] = (v[1][2] * v[2][0] - v[1][0] * v[2][2]) / det;
    m.v[1][1] = (v[0][0] * v[2][2] - v[0][2] * v[2][0]) / det;
    m.v[1][2] = (v[0][2] * v[1][0] - v[0][0] * v[1][2]) / det;
    m.v[2][0] = (v[1][0] * v[2][1] - v[1][1] * v[2][0]) / det;
    m.v[2][1] = (v[0][1] * v[2][0] - v[0][0] * v[2][1]) / det;
    m.v[2][2] = (v[0][0] * v[1][1] - v[0][1] * v[1][0]) / det;
    *this = m;
    return true;
}

bool float3x3::IsFinite() const
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(v[r][c]))
                return false;
    return true;
}

// NaN never compares as equal, and infinity minus infinity is NaN, so a matrix holding either does
// not equal even itself.
bool float3x3::Equals(const float3x3& o, float eps) const
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!EqualAbsF(v[r][c], o.v[r][c], eps))
                return false;
    return true;
}

// Positive angles are right-handed: RotateX(pi/2) takes +Y to +Z, RotateY(pi/2) takes +Z to +X and
// RotateZ(pi/2) takes +X to +Y.
float3x3 float3x3::RotateX(float a)
{
    float c = std::cos(a), s = std::sin(a);
    return float3x3(1, 0, 0, 0, c, -s, 0, s, c);
}

float3x3 float3x3::RotateY(float a)
{
    float c = std::cos(a), s = std::sin(a);
    return float3x3(c, 0, s, 0, 1, 0, -s, 0, c);
}

float3x3 float3x3::RotateZ(float a)
{
    float c = std::cos(a), s = std::sin(a);
    return float3x3(c, -s, 0, s, c, 0, 0, 0, 1);
}

float3x3 float3x3::Scale(const float3& s) { return float3x3(s.x, 0, 0, 0, s.y, 0, 0, 0, s.z); }

// Arguments follow the order of the factors, so the last argument is the rotation applied first to
// a vector.
float3x3 float3x3::FromEulerZYX(float z, float y, float x) { return RotateZ(z) * RotateY(y) * RotateX(x); }
float3x3 float3x3::FromEulerYXZ(float y, float x, float z) { return RotateY(y) * RotateX(x) * RotateZ(z); }

// The formula holds for a unit quaternion and does not normalize q; another length gives a matrix
// that is no rotation. For z = w = 0.7071 the top left becomes 0, -1, 1, 0, the same as
// RotateZ(pi/2).
float3x3 float3x3::FromQuat(const Quat& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return float3x3(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
                    2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                    2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y));
}

// Rz(z) Ry(y) Rx(x): m20 = -sin y, m10/m00 = tan z, m21/m22 = tan x.
float3 float3x3::ToEulerZYX() const
{
    // Column 0 holds cos z cos y and sin z cos y, so this root is |cos y|. Being non-negative, it
    // confines y to -90..90 degrees.
    const float cy = std::sqrt(v[0][0] * v[0][0] + v[1][0] * v[1][0]);
    // atan2 accepts an entry that rounding has pushed slightly past 1, where asin would give NaN.
    const float y = std::atan2(-v[2][0], cy);
    if (cy > 1e-5f)
        return float3(std::atan2(v[1][0], v[0][0]), y, std::atan2(v[2][1], v[2][2]));
    // Gimbal lock (y = +-90 degrees): only z -+ x is defined; x is taken as 0.
    return float3(std::atan2(-v[0][1], v[1][1]), y, 0.f);
}

// Ry(y) Rx(x) Rz(z): m12 = -sin x, m02/m22 = tan y, m10/m11 = tan z.
float3 float3x3::ToEulerYXZ() const
{
    // Row 1 holds cos x sin z and cos x cos z, so the root is |cos x| and x stays within -90..90
    // degrees.
    const float cx = std::sqrt(v[1][0] * v[1][0] + v[1][1] * v[1][1]);
    const float x = std::atan2(-v[1][2], cx);
    if (cx > 1e-5f)
        return float3(std::atan2(v[0][2], v[2][2]), x, std::atan2(v[1][0], v[1][1]));
    // Gimbal lock (x = +-90 degrees): z is taken as 0.
    return float3(std::atan2(-v[2][0], v[0][0]), x, 0.f);
}

Quat float3x3::ToQuat() const { return Quat(*this); }

float3x3 float3x3::LookAt(const float3& localForward, const float3& targetDirection, const float3& localUp,
                          const float3& worldUp)
{
    float3 f = localForward.Normalized();
    // Removes the part of localUp that lies along f, leaving a vector perpendicular to it. If the
    // two are parallel nothing usable remains, and an arbitrary perpendicular takes its place.
    float3 u = localUp - f * f.Dot(localUp);
    if (u.LengthSq() < 1e-10f)
        u = f.Perpendicular();
    u.Normalize();
    float3 r = f.Cross(u);

    float3 F = targetDirection.Normalized();
    // The same steps for the target side. Both third axes come from forward x up, so both bases
    // have the same handedness and the result is a rotation without mirroring.
    float3 U = worldUp - F * F.Dot(worldUp);
    if (U.LengthSq() < 1e-10f)
        U = F.Perpendicular();
    U.Normalize();
    float3 R = F.Cross(U);

    // M maps f, u, r onto F, U, R: M = [F U R] * [f u r]^T.
    float3x3 target, local;
    target.SetCol(0, F); target.SetCol(1, U); target.SetCol(2, R);
    local.SetCol(0, f); local.SetCol(1, u); local.SetCol(2, r);
    // The columns of local are orthonormal, so its transpose is its inverse: it takes localForward
    // to the first coordinate axis, and target then takes that axis to F.
    return target * local.Transposed();
}

QString float3x3::ToString() const
{
    return QString("float3x3(%1,%2,%3;%4,%5,%6;%7,%8,%9)")
        .arg(G(v[0][0]), G(v[0][1]), G(v[0][2]), G(v[1][0]), G(v[1][1]), G(v[1][2]), G(v[2][0]), G(v[2][1]), G(v[2][2]));
}

// float3x4

float3x4::float3x4() : float3x4(float3x3::zero, float3::zero) {}

float3x4::float3x4(const float3x3& r, const float3& t)
{
    SetRotatePart(r);
    SetTranslatePart(t);
}

float3x3 float3x4::Float3x3Part() const
{
    return float3x3(v[0][0], v[0][1], v[0][2], v[1][0], v[1][1], v[1][2], v[2][0], v[2][1], v[2][2]);
}

void float3x4::SetRotatePart(const float3x3& r)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v[i][j] = r.v[i][j];
}

float3x4 float3x4::operator*(const float3x4& o) const
{
    float3x3 r = Float3x3Part() * o.Float3x3Part();
    // The right-hand translation goes through this whole transform. With scale 2 and translation
    // (1,0,0) on the left and translation (3,0,0) on the right, the product moves by 2 * 3 + 1 = 7
    // in x.
    return float3x4(r, TransformPos(o.TranslatePart()));
}

float3 float3x4::TransformPos(const float3& p) const { return Float3x3Part().Transform(p) + TranslatePart(); }
// Directions ignore the translation but do take the scale, so a unit input may not come back unit.
float3 float3x4::TransformDir(const float3& d) const { return Float3x3Part().Transform(d); }

bool float3x4::Inverse()
{
    // Works on a copy, so a failed inversion leaves *this alone. Solving v = R p + t for p gives
    // the new linear part R^-1 and the new translation -R^-1 t; r already holds R^-1 when the
    // translation is computed.
    float3x3 r = Float3x3Part();
    if (!r.Inverse())
        return false;
    *this = float3x4(r, -r.Transform(TranslatePart()));
    return true;
}

bool float3x4::IsFinite() const
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(v[r][c]))
                return false;
    return true;
}

bool float3x4::Equals(const float3x4& o, float eps) const
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!EqualAbsF(v[r][c], o.v[r][c], eps))
                return false;
    return true;
}

float3x4 float3x4::FromTRS(const float3& pos, const Quat& rot, const float3& scale)
{
    return FromTRS(pos, rot.ToFloat3x3(), scale);
}

float3x4 float3x4::FromTRS(const float3& pos, const float3x3& rot, const float3& scale)
{
    // Scale stands on the right, so it acts along the local axes before the rotation and
    // multiplies the columns of rot. Decompose depends on this when it reads scale from column
    // lengths.
    return float3x4(rot * float3x3::Scale(scale), pos);
}

float3x4 float3x4::FromEulerZYX(float z, float y, float x)
{
    return float3x4(float3x3::FromEulerZYX(z, y, x), float3::zero);
}

void float3x4::Decompose(float3& pos, Quat& rot, float3& scale) const
{
    pos = TranslatePart();
    float3x3 m = Float3x3Part();
    scale = float3(m.Col(0).Length(), m.Col(1).Length(), m.Col(2).Length());
    // Column lengths lose signs, and a negative determinant only tells that an odd number of axes
    // is mirrored. The flip is put on x: a scale of (1,-2,3) comes back as (-1,2,3) with a
    // rotation that makes up the difference.
    if (m.Determinant() < 0.f)
        scale.x = -scale.x;
    float3x3 r = m;
    for (int c = 0; c < 3; ++c)
    {
        float s = scale[c];
        // A collapsed axis keeps its near-zero column, which avoids a division by zero; its
        // direction cannot be recovered.
        if (std::fabs(s) > 1e-12f)
            r.SetCol(c, m.Col(c) / s);
    }
    rot = Quat(r);
}

QString float3x4::ToString() const
{
    QString s = "float3x4(";
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 4; ++c)
            s += G(v[r][c]) + (c < 3 ? "," : "");
        s += r < 2 ? ";" : ")";
    }
    return s;
}

// float4x4

float4x4::float4x4()
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            v[r][c] = 0.f;
}

float4x4::float4x4(const float3x3& r) : float4x4(float3x4(r, float3::zero)) {}

float4x4::float4x4(const float3x4& m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            v[r][c] = m.v[r][c];
    // The bottom row 0,0,0,1 makes the product of two such matrices affine again and leaves w of a
    // float4 unchanged.
    v[3][0] = v[3][1] = v[3][2] = 0.f;
    v[3][3] = 1.f;
}

float3x3 float4x4::RotatePart() const
{
    return float3x3(v[0][0], v[0][1], v[0][2], v[1][0], v[1][1], v[1][2], v[2][0], v[2][1], v[2][2]);
}

// Drops the bottom row, so nothing is lost only if that row is 0,0,0,1.
float3x4 float4x4::Float3x4Part() const { return float3x4(RotatePart(), TranslatePart()); }

float4x4 float4x4::operator*(const float4x4& o) const
{
    float4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.v[r][c] = v[r][0] * o.v[0][c] + v[r][1] * o.v[1][c] + v[r][2] * o.v[2][c] + v[r][3] * o.v[3][c];
    return m;
}

// There is no divide by w; a caller with a projective matrix has to do it.
float4 float4x4::operator*(const float4& p) const
{
    float out[4];
    for (int r = 0; r < 4; ++r)
        out[r] = v[r][0] * p.x + v[r][1] * p.y + v[r][2] * p.z + v[r][3] * p.w;
    return float4(out[0], out[1], out[2], out[3]);
}

bool float4x4::IsFinite() const
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(v[r][c]))
                return false;
    return true;
}

float4x4 float4x4::LookAt(const float3& localForward, const float3& targetDirection, const float3& localUp,
                          const float3& worldUp)
{
    return float4x4(float3x3::LookAt(localForward, targetDirection, localUp, worldUp));
}

QString float4x4::ToString() const
{
    QString s = "float4x4(";
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
            s += G(v[r][c]) + (c < 3 ? "," : "");
        s += r < 3 ? ";" : ")";
    }
    return s;
}

// Quat

Quat::Quat(const float3& axis, float angle)
{
    // A zero axis normalizes to (1,0,0), so it yields a turn about x rather than NaN.
    float3 a = axis.Normalized();
    // Quaternions hold half the angle: 90 degrees about z gives (0, 0, 0.7071, 0.7071).
    float s = std::sin(angle * 0.5f);
    x = a.x * s; y = a.y * s; z = a.z * s;
    w = std::cos(angle * 0.5f);
}

Quat::Quat(const float3x3& m)
{
    // For a rotation the trace equals 4w^2 - 1, so a positive trace means |w| > 0.5 and w can be
    // divided by. Otherwise the largest diagonal entry picks the largest of x, y and z as divisor,
    // which keeps the root well away from zero.
    float trace = m.v[0][0] + m.v[1][1] + m.v[2][2];
    if (trace > 0.f)
    {
        float s = 0.5f / std::sqrt(trace + 1.f);
        w = 0.25f / s;
        x = (m.v[2][1] - m.v[1][2]) * s;
        y = (m.v[0][2] - m.v[2][0]) * s;
        z = (m.v[1][0] - m.v[0][1]) * s;
    }
    else if (m.v[0][0] > m.v[1][1] && m.v[0][0] > m.v[2][2])
    {
        // Here s is 4x. A half turn about x has diagonal (1,-1,-1) and trace -1, so s = 2 *
        // sqrt(4) = 4, x = 1 and w = 0.
        float s = 2.f * std::sqrt(1.f + m.v[0][0] - m.v[1][1] - m.v[2][2]);
        w = (m.v[2][1] - m.v[1][2]) / s;
        x = 0.25f * s;
        y = (m.v[0][1] + m.v[1][0]) / s;
        z = (m.v[0][2] + m.v[2][0]) / s;
    }
    else if (m.v[1][1] > m.v[2][2])
    {
        float s = 2.f * std::sqrt(1.f + m.v[1][1] - m.v[0][0] - m.v[2][2]);
        w = (m.v[0][2] - m.v[2][0]) / s;
        x = (m.v[0][1] + m.v[1][0]) / s;
        y = 0.25f * s;
        z = (m.v[1][2] + m.v[2][1]) / s;
    }
    else
    {
        float s = 2.f * std::sqrt(1.f + m.v[2][2] - m.v[0][0] - m.v[1][1]);
        w = (m.v[1][0] - m.v[0][1]) / s;
        x = (m.v[0][2] + m.v[2][0]) / s;
        y = (m.v[1][2] + m.v[2][1]) / s;
        z = 0.25f * s;
    }
    *this = Normalized();
}

// Hamilton product: r is applied first and then *this, the same order as the matrix product.
Quat Quat::operator*(const Quat& r) const
{
    return Quat(w * r.x + x * r.w + y * r.z - z * r.y, w * r.y - x * r.z + y * r.w + z * r.x,
                w * r.z + x * r.y - y * r.x + z * r.w, w * r.w - x * r.x - y * r.y - z * r.z);
}

float3 Quat::Transform(const float3& v) const
{
    // v' = v + 2w (q x v) + 2 q x (q x v)
    float3 q(x, y, z);
    // Needs a unit quaternion. For 90 degrees about z and v = (1,0,0), t is (0,1.414,0), t * w
    // adds (0,1,0), q x t adds (-1,0,0), and the result is (0,1,0).
    float3 t = q.Cross(v) * 2.f;
    return v + t * w + q.Cross(t);
}

Quat Quat::Inverted() const
{
    // n is the squared length, so conjugate / n inverts a quaternion that is not unit as well. For
    // a unit one this equals Conjugated(). A near-zero one has no inverse and gives identity.
    float n = Dot(*this);
    if (n < 1e-12f)
        return identity;
    return Quat(-x / n, -y / n, -z / n, w / n);
}

Quat Quat::Normalized() const
{
    // A zero, NaN or infinite length gives identity, which also makes the matrix constructor
    // return identity for a matrix of NaNs.
    float len = Length();
    if (len < 1e-12f || !std::isfinite(len))
        return identity;
    return Quat(x / len, y / len, z / len, w / len);
}

bool Quat::Equals(const Quat& o, float eps) const
{
    auto eq = [eps](const Quat& a, const Quat& b) {
        return EqualAbsF(a.x, b.x, eps) && EqualAbsF(a.y, b.y, eps) && EqualAbsF(a.z, b.z, eps) && EqualAbsF(a.w, b.w, eps);
    };
    // A full turn about an axis gives about (0,0,0,-1), which must match identity (0,0,0,1), so
    // the negated form is tried too.
    return eq(*this, o) || eq(*this, Quat(-o.x, -o.y, -o.z, -o.w));
}

Quat Quat::FromEulerZYX(float z, float y, float x)
{
    // The factors stand in the same order as in float3x3::FromEulerZYX, so both give the same
    // rotation.
    return Quat(float3::unitZ, z) * Quat(float3::unitY, y) * Quat(float3::unitX, x);
}

Quat Quat::FromEulerYXZ(float y, float x, float z)
{
    return Quat(float3::unitY, y) * Quat(float3::unitX, x) * Quat(float3::unitZ, z);
}

Quat Quat::LookAt(const float3& localForward, const float3& targetDirection, const float3& localUp,
                  const float3& worldUp)
{
    return Quat(float3x3::LookAt(localForward, targetDirection, localUp, worldUp));
}

Quat Quat::RotateFromTo(const float3& from, const float3& to)
{
    float3 a = from.Normalized(), b = to.Normalized();
    float d = a.Dot(b);
    // Directions less than about 0.08 degrees apart count as equal and give no rotation.
    if (d > 0.999999f)
        return identity;
    // Opposite directions make both the cross product and 1 + d vanish, leaving nothing to
    // normalize. A half turn about any perpendicular axis does the job.
    if (d < -0.999999f)
        return Quat(a.Perpendicular(), pi);
    float3 axis = a.Cross(b);
    // The vector part has length sin(angle) and w is 1 + cos(angle), which is 2 cos(angle/2) times
    // the wanted quaternion, so normalizing finishes it without trigonometry. From x to y this is
    // (0,0,1,1), or 90 degrees about z.
    return Quat(axis.x, axis.y, axis.z, 1.f + d).Normalized();
}

Quat Quat::Slerp(const Quat& a, const Quat& bIn, float t)
{
    Quat b = bIn;
    float d = a.Dot(b);
    // q and -q are the same rotation; flipping one sign when the dot product is negative takes the
    // shorter way round.
    if (d < 0.f)
    {
        b = Quat(-b.x, -b.y, -b.z, -b.w);
        d = -d;
    }
    // Close together, sin(theta) nears zero and the division below would lose precision, so a
    // normalized linear blend is used. This branch also keeps a d rounded above 1 away from acos.
    if (d > 0.9995f)
        return Quat(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t).Normalized();
    float theta = std::acos(d);
    float s = std::sin(theta);
    // At t = 0 the weights are 1 and 0, at t = 1 they are 0 and 1. t is not clamped, so values
    // outside 0..1 extrapolate.
    float wa = std::sin((1.f - t) * theta) / s, wb = std::sin(t * theta) / s;
    return Quat(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb);
}

QString Quat::ToString() const { return "Quat(" + G(x) + "," + G(y) + "," + G(z) + "," + G(w) + ")"; }

// Transform

void Transform::SetOrientation(const Quat& q) { SetOrientation(q.ToFloat3x3()); }

void Transform::SetOrientation(const float3x3& m)
{
    // The angles arrive as (z, y, x), hence the swap of e.x and e.z below. The y angle comes out
    // within -90..90, so stored angles can change while the rotation stays: (0,120,0) can return
    // as (180,60,180).
    float3 e = m.ToEulerZYX(); // (z, y, x)
    rot = float3(RadToDeg(e.z), RadToDeg(e.y), RadToDeg(e.x));
}

float3x3 Transform::Orientation3x3() const
{
    // Must use the same ZYX order as SetOrientation, or storing and reading back would give
    // another rotation.
    return float3x3::FromEulerZYX(DegToRad(rot.z), DegToRad(rot.y), DegToRad(rot.x));
}

Quat Transform::Orientation() const { return Quat(Orientation3x3()); }

float3x4 Transform::ToFloat3x4() const { return float3x4::FromTRS(pos, Orientation3x3(), scale); }

void Transform::FromFloat3x4(const float3x4& m)
{
    Quat q;
    // Fills pos and scale directly; only the rotation takes the detour through a quaternion to
    // Euler degrees. Shear in m is not kept.
    m.Decompose(pos, q, scale);
    SetOrientation(q);
}

QString Transform::ToString() const
{
    return QString("Transform(pos:(%1,%2,%3) rot:(%4,%5,%6) scale:(%7,%8,%9))")
        .arg(G(pos.x), G(pos.y), G(pos.z), G(rot.x), G(rot.y), G(rot.z), G(scale.x), G(scale.y), G(scale.z));
}

// Color

Color::Color(const QColor& c) : r(float(c.redF())), g(float(c.greenF())), b(float(c.blueF())), a(float(c.alphaF())) {}
Color Color::FromQColor(const QColor& c) { return Color(c); }

QColor Color::ToQColor() const
{
    // Color may hold values outside 0..1, which are cut here: 2.5 becomes 1 and -0.2 becomes 0, so
    // they do not survive a round trip through QColor.
    auto clamp = [](float f) { return double(std::max(0.f, std::min(1.f, f))); };
    return QColor::fromRgbF(clamp(r), clamp(g), clamp(b), clamp(a));
}

Color::operator QColor() const { return ToQColor(); }

QString Color::ToString() const { return "Color(" + G(r) + "," + G(g) + "," + G(b) + "," + G(a) + ")"; }

// Plane, Sphere

Plane::Plane(const float3& point, const float3& normal_) : normal(normal_.Normalized()), d(normal.Dot(point)) {}

void Sphere::SetDegenerate()
{
    // The NaN centre is what makes Contains false for every point, since r * r alone would be
    // +infinity.
    pos = float3::nan;
    r = -finf;
}

// AABB

void AABB::SetNegativeInfinity()
{
    // With these limits the first enclosed finite point becomes both minimum and maximum. Zero
    // limits would instead keep the origin in every box.
    minPoint = float3::inf;
    maxPoint = -float3::inf;
}

void AABB::Enclose(const float3& p)
{
    // The current bound stands first on purpose: a NaN coordinate compares false, so std::min and
    // std::max return the old bound.
    minPoint = float3(std::min(minPoint.x, p.x), std::min(minPoint.y, p.y), std::min(minPoint.z, p.z));
    maxPoint = float3(std::max(maxPoint.x, p.x), std::max(maxPoint.y, p.y), std::max(maxPoint.z, p.z));
}

void AABB::Enclose(const AABB& o)
{
    Enclose(o.minPoint);
    Enclose(o.maxPoint);
}

bool AABB::Contains(const float3& p) const
{
    // Limits are inclusive, so points on a face count as inside.
    return p.x >= minPoint.x && p.y >= minPoint.y && p.z >= minPoint.z && p.x <= maxPoint.x && p.y <= maxPoint.y &&
           p.z <= maxPoint.z;
}

// Two boxes overlap when their intervals overlap on all three axes; touching faces count.
bool AABB::Intersects(const AABB& o) const
{
    return minPoint.x <= o.maxPoint.x && o.minPoint.x <= maxPoint.x && minPoint.y <= o.maxPoint.y &&
           o.minPoint.y <= maxPoint.y && minPoint.z <= o.maxPoint.z && o.minPoint.z <= maxPoint.z;
}

float3 AABB::CornerPoint(int i) const
{
    // i = 5 is binary 101 and gives max x, min y, max z.
    return float3((i & 4) ? maxPoint.x : minPoint.x, (i & 2) ? maxPoint.y : minPoint.y, (i & 1) ? maxPoint.z : minPoint.z);
}

QString AABB::ToString() const { return "AABB(" + minPoint.ToString() + "," + maxPoint.ToString() + ")"; }

// OBB

OBB::OBB(const float3& center, const float3& halfExtents, const float3& axis0, const float3& axis1, const float3& axis2)
    : pos(center), r(halfExtents)
{
    axis[0] = axis0;
    axis[1] = axis1;
    axis[2] = axis2;
}

OBB::OBB(const AABB& aabb) : pos(aabb.CenterPoint()), r(aabb.HalfSize()) {}

bool OBB::IsFinite() const
{
    return pos.IsFinite() && r.IsFinite() && axis[0].IsFinite() && axis[1].IsFinite() && axis[2].IsFinite();
}

void OBB::SetNegativeInfinity()
{
    // The centre stays finite; Contains rejects finite points because a distance always exceeds a
    // half extent of -infinity.
    pos = float3::zero;
    r = -float3::inf;
    axis[0] = float3::unitX;
    axis[1] = float3::unitY;
    axis[2] = float3::unitZ;
}

Plane OBB::FacePlane(int faceIndex) const
{
    // Two faces per axis, odd indices on the positive side: index 3 is +axis[1]. The index is used
    // unchecked and must be 0-5.
    int a = faceIndex / 2;
    float3 n = (faceIndex % 2) ? axis[a] : -axis[a];
    return Plane(pos + n * r[a], n);
}

// The array must have room for six planes.
void OBB::GetFacePlanes(Plane* out) const
{
    for (int i = 0; i < 6; ++i)
        out[i] = FacePlane(i);
}

float3 OBB::CornerPoint(int i) const
{
    return pos + axis[0] * ((i & 4) ? r.x : -r.x) + axis[1] * ((i & 2) ? r.y : -r.y) + axis[2] * ((i & 1) ? r.z : -r.z);
}

LineSegment OBB::Edge(int e) const
{
    // Corner pairs differing in one bit: bit 0 (axis2) for edges 0-3,
    // bit 1 (axis1) for 4-7, bit 2 (axis0) for 8-11.
    static const int pairs[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    // An index out of range falls back to edge 0, so the table is never read past its end.
    if (e < 0 || e > 11)
        e = 0;
    return LineSegment(CornerPoint(pairs[e][0]), CornerPoint(pairs[e][1]));
}

bool OBB::Contains(const float3& p, float eps) const
{
    // The dot product with a unit axis is the distance from the centre along it, compared with the
    // half extent on that axis.
    float3 d = p - pos;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(d.Dot(axis[i])) > r[i] + eps)
            return false;
    return true;
}

bool OBB::Intersects(const OBB& b, float eps) const
{
    // Separating axes: 3 + 3 face normals and 9 edge cross products.
    float R[3][3], AbsR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            R[i][j] = axis[i].Dot(b.axis[j]);
            // When edges are parallel their cross product is almost zero and both sides of the
            // test shrink to rounding noise. The small margin stops that from passing for a
            // separation.
            AbsR[i][j] = std::fabs(R[i][j]) + 1e-6f;
        }
    float3 tw = b.pos - pos;
    // The centre offset in this box's frame; R likewise holds b's axes in that frame, so all tests
    // below use just R, t and the half extents.
    float t[3] = {tw.Dot(axis[0]), tw.Dot(axis[1]), tw.Dot(axis[2])};
    // Both boxes grow by eps, so on a face normal a gap of up to about 2 * eps still counts as
    // contact.
    const float3 ra3 = r + float3(eps, eps, eps), rb3 = b.r + float3(eps, eps, eps);
    for (int i = 0; i < 3; ++i)
    {
        // Along this box's own axis its reach is one half extent, while b's reach is the sum of
        // its three projected half extents. A centre distance beyond the two reaches proves a gap.
        float ra = ra3[i];
        float rb = rb3[0] * AbsR[i][0] + rb3[1] * AbsR[i][1] + rb3[2] * AbsR[i][2];
        if (std::fabs(t[i]) > ra + rb)
            return false;
    }
    for (int j = 0; j < 3; ++j)
    {
        float ra = ra3[0] * AbsR[0][j] + ra3[1] * AbsR[1][j] + ra3[2] * AbsR[2][j];
        float rb = rb3[j];
        if (std::fabs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + rb)
            return false;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // The axis is axis[i] x b.axis[j]. The edges i and j are perpendicular to it and add
            // nothing, so only the other two half extents of each box appear.
            int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            float ra = ra3[i1] * AbsR[i2][j] + ra3[i2] * AbsR[i1][j];
            float rb = rb3[j1] * AbsR[i][j2] + rb3[j2] * AbsR[i][j1];
            float d = t[i2] * R[i1][j] - t[i1] * R[i2][j];
            if (std::fabs(d) > ra + rb)
                return false;
        }
    // For two convex boxes these 15 axes suffice: if none separates them, they overlap.
    return true;
}

AABB OBB::MinimalEnclosingAABB() const
{
    AABB box;
    box.SetNegativeInfinity();
    for (int i = 0; i < 8; ++i)
        box.Enclose(CornerPoint(i));
    return box;
}

void OBB::Transform(const float3x4& m)
{
    pos = m.TransformPos(pos);
    for (int i = 0; i < 3; ++i)
    {
        float3 a = m.TransformDir(axis[i]);
        // The stretch of each axis moves into its half extent: scale 2 turns a half extent of 3
        // into 6 with a unit axis. The axes are not made perpendicular again, so m must not shear
        // them.
        float len = a.Normalize();
        r[i] *= len;
        axis[i] = a;
    }
}

QString OBB::ToString() const
{
    return "OBB(" + pos.ToString() + "," + r.ToString() + "," + axis[0].ToString() + "," + axis[1].ToString() + "," +
           axis[2].ToString() + ")";
}

// Ray

namespace
{
// Slab test in a frame with origin o, direction d, along n axes.
bool SlabTest(const float o[3], const float dv[3], const float lo[3], const float hi[3], float* dNear, float* dFar)
{
    // tmin..tmax is the part of the ray inside the slabs handled so far. It starts unbounded and
    // each axis can only narrow it.
    float tmin = -finf, tmax = finf;
    for (int i = 0; i < 3; ++i)
    {
        // A ray parallel to the slab never crosses its faces: it misses if it starts outside, and
        // otherwise this axis sets no limit. This also avoids dividing by zero.
        if (std::fabs(dv[i]) < 1e-12f)
        {
            if (o[i] < lo[i] || o[i] > hi[i])
                return false;
            continue;
        }
        float t1 = (lo[i] - o[i]) / dv[i], t2 = (hi[i] - o[i]) / dv[i];
        // A negative direction component meets the high face first, so the pair is put in order.
        if (t1 > t2)
            std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax)
            return false;
    }
    // The whole overlap lies behind the start of the ray.
    if (tmax < 0.f)
        return false;
    // Outputs are written only on a hit. For faces at -1 and 1, a start at -5 gives 4 and 6, and a
    // start at 0 gives near 0 instead of -1.
    if (dNear)
        *dNear = std::max(tmin, 0.f);
    if (dFar)
        *dFar = tmax;
    return true;
}
}

bool Ray::Intersects(const OBB& obb, float* dNear, float* dFar) const
{
    // Moves the ray into the box's frame, where the box is axis-aligned about the origin. The axes
    // are orthonormal, so distances along the ray stay the same.
    float3 rel = pos - obb.pos;
    float o[3], dv[3], lo[3], hi[3];
    for (int i = 0; i < 3; ++i)
    {
        o[i] = rel.Dot(obb.axis[i]);
        dv[i] = dir.Dot(obb.axis[i]);
        lo[i] = -obb.r[i];
        hi[i] = obb.r[i];
    }
    return SlabTest(o, dv, lo, hi, dNear, dFar);
}

bool Ray::Intersects(const AABB& box, float* dNear, float* dFar) const
{
    return SlabTest(pos.ptr(), dir.ptr(), box.minPoint.ptr(), box.maxPoint.ptr(), dNear, dFar);
}

bool Ray::Intersects(const Plane& plane, float* d) const
{
    float denom = plane.normal.Dot(dir);
    // A ray parallel to the plane reports no hit, even when it lies in the plane.
    if (std::fabs(denom) < 1e-12f)
        return false;
    // For the plane y = 0, a start at y = 5 and a direction of -y, this is (0 - 5) / -1 = 5.
    float t = (plane.d - plane.normal.Dot(pos)) / denom;
    if (t < 0.f)
        return false;
    if (d)
        *d = t;
    return true;
}

bool Ray::Intersects(const Sphere& s, float* d) const
{
    float3 m = pos - s.pos;
    // Solves t^2 + 2bt + c = 0, which has no factor on t^2 because dir is unit. A start at z = -5
    // aimed at a unit sphere at the origin gives b = -5, c = 24, disc = 1 and t = 4.
    float b = m.Dot(dir);
    float c = m.LengthSq() - s.r * s.r;
    // Starting outside and heading away from the centre cannot hit.
    if (c > 0.f && b > 0.f)
        return false;
    float disc = b * b - c;
    if (disc < 0.f)
        return false;
    float t = -b - std::sqrt(disc);
    // A start inside the sphere makes t negative, which is reported as distance 0.
    if (d)
        *d = std::max(t, 0.f);
    return true;
}

// Frustum

Ray Frustum::UnProject(float nx, float ny) const
{
    float3 f = front.Normalized();
    float3 u = up.Normalized();
    float3 r = f.Cross(u).Normalized();
    // f reaches a plane at depth 1, where the half width is tan(fov / 2): with 90 degrees, nx = 1
    // tilts the ray 45 degrees to the right. up is used as given and should be perpendicular to
    // front. The Ray constructor normalizes d.
    float3 d = f + r * (nx * std::tan(horizontalFov * 0.5f)) + u * (ny * std::tan(verticalFov * 0.5f));
    return Ray(pos, d);
}

bool Frustum::Contains(const float3& p) const
{
    float3 f = front.Normalized();
    float3 u = up.Normalized();
    float3 r = f.Cross(u).Normalized();
    float3 d = p - pos;
    // Depth along the view direction, not the distance to the point. The view's half width grows
    // with it: at 90 degrees and z = 10 it is 10. The 1e-5 slack applies to the sides and not to
    // the near and far limits.
    float z = d.Dot(f);
    if (z < nearPlaneDistance || z > farPlaneDistance)
        return false;
    return std::fabs(d.Dot(r)) <= z * std::tan(horizontalFov * 0.5f) + 1e-5f &&
           std::fabs(d.Dot(u)) <= z * std::tan(verticalFov * 0.5f) + 1e-5f;
}
