// Vectors, matrices, rotations and simple geometry of the scene model.
// Angles are radians unless a name says otherwise (Transform keeps degrees).
// Matrices act on column vectors: v' = M * v.
#pragma once

#include "CoreTypes.h"

#include <QColor>
#include <QMetaType>
#include <QString>

#include <cmath>
#include <limits>

class Quat;
class float3x3;
class LineSegment;
class Plane;
class OBB;

const float pi = 3.14159265358979323846f;
inline float DegToRad(float deg) { return deg * (pi / 180.f); }
inline float RadToDeg(float rad) { return rad * (180.f / pi); }
inline bool IsFiniteNumber(float f) { return std::isfinite(f); }
inline bool EqualAbsF(float a, float b, float eps = 1e-5f) { return std::fabs(a - b) <= eps; }

class float2
{
public:
    float x = 0.f, y = 0.f;
    float2() = default;
    float2(float x_, float y_) : x(x_), y(y_) {}
    float* ptr() { return &x; }
    const float* ptr() const { return &x; }
    float2 operator+(const float2& o) const { return float2(x + o.x, y + o.y); }
    float2 operator-(const float2& o) const { return float2(x - o.x, y - o.y); }
    float2 operator*(float s) const { return float2(x * s, y * s); }
    bool operator==(const float2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const float2& o) const { return !(*this == o); }
    bool Equals(const float2& o, float eps = 1e-6f) const { return EqualAbsF(x, o.x, eps) && EqualAbsF(y, o.y, eps); }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y); }
    /// "float2(x,y)" with %g.
    QString ToString() const;
    operator QString() const { return ToString(); }
    static const float2 zero;
};

class float3
{
public:
    float x = 0.f, y = 0.f, z = 0.f;
    float3() = default;
    float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    float* ptr() { return &x; }
    const float* ptr() const { return &x; }
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    float3 operator+(const float3& o) const { return float3(x + o.x, y + o.y, z + o.z); }
    float3 operator-(const float3& o) const { return float3(x - o.x, y - o.y, z - o.z); }
    float3 operator-() const { return float3(-x, -y, -z); }
    float3 operator*(float s) const { return float3(x * s, y * s, z * s); }
    float3 operator/(float s) const { return float3(x / s, y / s, z / s); }
    float3& operator+=(const float3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    float3& operator-=(const float3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    float3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    bool operator==(const float3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const float3& o) const { return !(*this == o); }

    float Dot(const float3& o) const { return x * o.x + y * o.y + z * o.z; }
    float3 Cross(const float3& o) const { return float3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
    float Length() const { return std::sqrt(LengthSq()); }
    float LengthSq() const { return Dot(*this); }
    /// Unit vector of the same direction; (1,0,0) for a zero vector.
    float3 Normalized() const;
    /// Normalizes in place and returns the old length (0 leaves (1,0,0)).
    float Normalize();
    float Distance(const float3& o) const { return (*this - o).Length(); }
    float DistanceSq(const float3& o) const { return (*this - o).LengthSq(); }
    float3 Lerp(const float3& b, float t) const { return *this + (b - *this) * t; }
    float3 Mul(const float3& o) const { return float3(x * o.x, y * o.y, z * o.z); }
    bool IsZero(float eps = 1e-6f) const { return std::fabs(x) <= eps && std::fabs(y) <= eps && std::fabs(z) <= eps; }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
    bool IsNormalized(float eps = 1e-4f) const { return std::fabs(LengthSq() - 1.f) <= eps; }
    bool Equals(const float3& o, float eps = 1e-6f) const
    {
        return EqualAbsF(x, o.x, eps) && EqualAbsF(y, o.y, eps) && EqualAbsF(z, o.z, eps);
    }
    /// Any unit vector perpendicular to this one.
    float3 Perpendicular() const;
    /// "float3(x,y,z)" with %g.
    QString ToString() const;
    operator QString() const { return ToString(); }

    static const float3 zero;
    static const float3 one;
    static const float3 unitX;
    static const float3 unitY;
    static const float3 unitZ;
    static const float3 nan;
    static const float3 inf;
};
inline float3 operator*(float s, const float3& v) { return v * s; }
inline float Dot(const float3& a, const float3& b) { return a.Dot(b); }
inline float3 Cross(const float3& a, const float3& b) { return a.Cross(b); }

class float4
{
public:
    float x = 0.f, y = 0.f, z = 0.f, w = 0.f;
    float4() = default;
    float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    float4(const float3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
    float* ptr() { return &x; }
    const float* ptr() const { return &x; }
    float3 xyz() const { return float3(x, y, z); }
    bool operator==(const float4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const float4& o) const { return !(*this == o); }
    bool Equals(const float4& o, float eps = 1e-6f) const
    {
        return EqualAbsF(x, o.x, eps) && EqualAbsF(y, o.y, eps) && EqualAbsF(z, o.z, eps) && EqualAbsF(w, o.w, eps);
    }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
    /// "float4(x,y,z,w)" with %g.
    QString ToString() const;
    operator QString() const { return ToString(); }
    static const float4 zero;
};

/// Row-major 3x3 matrix (v[row][col]).
class float3x3
{
public:
    float v[3][3];
    /// Uninitialized-free: the zero matrix.
    float3x3();
    float3x3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22);
    float At(int r, int c) const { return v[r][c]; }
    float& At(int r, int c) { return v[r][c]; }
    float3 Row(int r) const { return float3(v[r][0], v[r][1], v[r][2]); }
    float3 Col(int c) const { return float3(v[0][c], v[1][c], v[2][c]); }
    void SetCol(int c, const float3& a) { v[0][c] = a.x; v[1][c] = a.y; v[2][c] = a.z; }

    float3x3 operator*(const float3x3& o) const;
    float3 operator*(const float3& p) const { return Transform(p); }
    float3 Transform(const float3& p) const;
    float3x3 Transposed() const;
    float Determinant() const;
    /// Inverts in place; false (and unchanged) when singular.
    bool Inverse();
    bool IsFinite() const;
    bool Equals(const float3x3& o, float eps = 1e-5f) const;

    static float3x3 RotateX(float angle);
    static float3x3 RotateY(float angle);
    static float3x3 RotateZ(float angle);
    static float3x3 Scale(const float3& s);
    /// RotateZ(z) * RotateY(y) * RotateX(x).
    static float3x3 FromEulerZYX(float z, float y, float x);
    /// RotateY(y) * RotateX(x) * RotateZ(z).
    static float3x3 FromEulerYXZ(float y, float x, float z);
    static float3x3 FromQuat(const Quat& q);
    /// For a rotation matrix: (z, y, x) with *this == FromEulerZYX(z, y, x).
    float3 ToEulerZYX() const;
    /// For a rotation matrix: (y, x, z) with *this == FromEulerYXZ(y, x, z);
    /// the first angle is the one about the up axis.
    float3 ToEulerYXZ() const;
    Quat ToQuat() const;
    /// The rotation that turns localForward onto targetDirection and brings
    /// localUp as close to worldUp as possible. Directions need not be unit.
    static float3x3 LookAt(const float3& localForward, const float3& targetDirection, const float3& localUp,
                           const float3& worldUp);
    QString ToString() const;

    static const float3x3 identity;
    static const float3x3 zero;
};

/// Affine transform: a 3x3 linear part and a translation column.
class float3x4
{
public:
    float v[3][4];
    float3x4();
    float3x4(const float3x3& rotatePart, const float3& translation);
    float3x3 Float3x3Part() const;
    float3x3 RotatePart() const { return Float3x3Part(); }
    float3 TranslatePart() const { return float3(v[0][3], v[1][3], v[2][3]); }
    void SetTranslatePart(const float3& t) { v[0][3] = t.x; v[1][3] = t.y; v[2][3] = t.z; }
    void SetRotatePart(const float3x3& r);
    float3x4 operator*(const float3x4& o) const;
    float3 TransformPos(const float3& p) const;
    float3 TransformDir(const float3& d) const;
    /// Inverts in place; false (and unchanged) when singular.
    bool Inverse();
    bool IsFinite() const;
    bool Equals(const float3x4& o, float eps = 1e-5f) const;
    /// Translation * rotation * scale.
    static float3x4 FromTRS(const float3& pos, const Quat& rot, const float3& scale);
    static float3x4 FromTRS(const float3& pos, const float3x3& rot, const float3& scale);
    static float3x4 FromEulerZYX(float z, float y, float x);
    /// Splits into translation, rotation and scale (no shear assumed).
    void Decompose(float3& pos, Quat& rot, float3& scale) const;
    QString ToString() const;

    static const float3x4 identity;
    static const float3x4 nan;
};

class float4x4
{
public:
    float v[4][4];
    float4x4();
    float4x4(const float3x3& rotatePart);
    float4x4(const float3x4& m);
    float3x3 RotatePart() const;
    float3x3 Float3x3Part() const { return RotatePart(); }
    float3x4 Float3x4Part() const;
    float3 TranslatePart() const { return float3(v[0][3], v[1][3], v[2][3]); }
    float4x4 operator*(const float4x4& o) const;
    float4 operator*(const float4& p) const;
    bool IsFinite() const;
    static float4x4 LookAt(const float3& localForward, const float3& targetDirection, const float3& localUp,
                           const float3& worldUp);
    QString ToString() const;
    static const float4x4 identity;
};

class Quat
{
public:
    float x = 0.f, y = 0.f, z = 0.f, w = 1.f;
    Quat() = default;
    Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    /// Rotation of angle radians about a unit axis.
    Quat(const float3& axis, float angle);
    explicit Quat(const float3x3& rotation);

    Quat operator*(const Quat& r) const;
    float3 operator*(const float3& v) const { return Transform(v); }
    /// Rotates a vector.
    float3 Mul(const float3& v) const { return Transform(v); }
    Quat Mul(const Quat& r) const { return *this * r; }
    float3 Transform(const float3& v) const;
    Quat Conjugated() const { return Quat(-x, -y, -z, w); }
    Quat Inverted() const;
    float Dot(const Quat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    float Length() const { return std::sqrt(Dot(*this)); }
    Quat Normalized() const;
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
    /// Same rotation (q and -q are equal rotations).
    bool Equals(const Quat& o, float eps = 1e-5f) const;
    bool operator==(const Quat& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Quat& o) const { return !(*this == o); }
    float3x3 ToFloat3x3() const { return float3x3::FromQuat(*this); }
    float3 ToEulerZYX() const { return ToFloat3x3().ToEulerZYX(); }
    float3 ToEulerYXZ() const { return ToFloat3x3().ToEulerYXZ(); }
    static Quat FromEulerZYX(float z, float y, float x);
    static Quat FromEulerYXZ(float y, float x, float z);
    static Quat LookAt(const float3& localForward, const float3& targetDirection, const float3& localUp,
                       const float3& worldUp);
    static Quat RotateFromTo(const float3& from, const float3& to);
    static Quat Slerp(const Quat& a, const Quat& b, float t);
    /// "Quat(x,y,z,w)" with %g.
    QString ToString() const;
    operator QString() const { return ToString(); }
    static const Quat identity;
};

/// Position, rotation (Euler angles in degrees, applied as Z * Y * X) and scale.
class Transform
{
public:
    float3 pos = float3::zero;
    float3 rot = float3::zero;
    float3 scale = float3::one;
    Transform() = default;
    Transform(const float3& pos_, const float3& rot_, const float3& scale_) : pos(pos_), rot(rot_), scale(scale_) {}
    explicit Transform(const float3x4& m) { FromFloat3x4(m); }

    void SetPos(const float3& p) { pos = p; }
    void SetPos(float x, float y, float z) { pos = float3(x, y, z); }
    void SetRotation(const float3& degrees) { rot = degrees; }
    void SetScale(const float3& s) { scale = s; }
    void SetOrientation(const Quat& q);
    void SetOrientation(const float3x3& rotation);
    Quat Orientation() const;
    float3x3 Orientation3x3() const;
    float3x4 ToFloat3x4() const;
    float4x4 ToFloat4x4() const { return float4x4(ToFloat3x4()); }
    void FromFloat3x4(const float3x4& m);
    bool operator==(const Transform& o) const { return pos == o.pos && rot == o.rot && scale == o.scale; }
    bool operator!=(const Transform& o) const { return !(*this == o); }
    /// "Transform(pos:(x,y,z) rot:(x,y,z) scale:(x,y,z))" with %g.
    QString ToString() const;
    operator QString() const { return ToString(); }
};

class Color
{
public:
    float r = 0.f, g = 0.f, b = 0.f, a = 1.f;
    Color() = default;
    Color(float r_, float g_, float b_, float a_ = 1.f) : r(r_), g(g_), b(b_), a(a_) {}
    Color(const QColor& c);
    /// From any colour value with public float members r, g, b, a (e.g. Ogre::ColourValue).
    template <typename C, typename = decltype(float(C().r) + float(C().g) + float(C().b) + float(C().a))>
    Color(const C& c) : r(float(c.r)), g(float(c.g)), b(float(c.b)), a(float(c.a)) {}
    static Color FromQColor(const QColor& c);
    QColor ToQColor() const;
    operator QColor() const;
    float4 ToFloat4() const { return float4(r, g, b, a); }
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Color& o) const { return !(*this == o); }
    bool Equals(const Color& o, float eps = 1e-5f) const
    {
        return EqualAbsF(r, o.r, eps) && EqualAbsF(g, o.g, eps) && EqualAbsF(b, o.b, eps) && EqualAbsF(a, o.a, eps);
    }
    /// "Color(r,g,b,a)" with %g.
    QString ToString() const;
    operator QString() const { return ToString(); }

    static const Color Black, White, Red, Green, Blue, Yellow, Cyan, Magenta, Gray;
};

class LineSegment
{
public:
    float3 a, b;
    LineSegment() = default;
    LineSegment(const float3& a_, const float3& b_) : a(a_), b(b_) {}
    float3 GetPoint(float t) const { return a.Lerp(b, t); }
    float3 Dir() const { return (b - a).Normalized(); }
    float Length() const { return a.Distance(b); }
    bool IsFinite() const { return a.IsFinite() && b.IsFinite(); }
};

/// The points p with Dot(normal, p) == d; the normal is unit.
class Plane
{
public:
    float3 normal = float3::unitY;
    float d = 0.f;
    Plane() = default;
    Plane(const float3& normal_, float d_) : normal(normal_), d(d_) {}
    /// The plane through point with the given normal (normalized here).
    Plane(const float3& point, const float3& normal_);
    /// Signed distance: positive on the side the normal points to.
    float SignedDistance(const float3& p) const { return normal.Dot(p) - d; }
    float Distance(const float3& p) const { return std::fabs(SignedDistance(p)); }
    float3 PointOnPlane() const { return normal * d; }
    float3 Project(const float3& p) const { return p - normal * SignedDistance(p); }
    bool IsOnPositiveSide(const float3& p) const { return SignedDistance(p) >= 0.f; }
};

class Sphere
{
public:
    float3 pos;
    float r = 0.f;
    Sphere() = default;
    Sphere(const float3& center, float radius) : pos(center), r(radius) {}
    bool IsFinite() const { return pos.IsFinite() && std::isfinite(r); }
    bool IsDegenerate() const { return !(r > 0.f) || !pos.IsFinite(); }
    /// Makes the sphere empty: NaN centre, radius -infinity.
    void SetDegenerate();
    bool Contains(const float3& p) const { return pos.DistanceSq(p) <= r * r; }
};

class AABB
{
public:
    float3 minPoint, maxPoint;
    AABB() = default;
    AABB(const float3& minPoint_, const float3& maxPoint_) : minPoint(minPoint_), maxPoint(maxPoint_) {}
    float3 Size() const { return maxPoint - minPoint; }
    float3 HalfSize() const { return Size() * 0.5f; }
    float3 CenterPoint() const { return (minPoint + maxPoint) * 0.5f; }
    bool IsFinite() const { return minPoint.IsFinite() && maxPoint.IsFinite(); }
    bool IsDegenerate() const { return !(minPoint.x < maxPoint.x && minPoint.y < maxPoint.y && minPoint.z < maxPoint.z); }
    /// min = +infinity, max = -infinity: the empty box that Enclose grows.
    void SetNegativeInfinity();
    void Enclose(const float3& p);
    void Enclose(const AABB& o);
    bool Contains(const float3& p) const;
    bool Intersects(const AABB& o) const;
    /// Corner i (0-7): bit 2 picks max x, bit 1 max y, bit 0 max z.
    float3 CornerPoint(int i) const;
    QString ToString() const;
};

/// Oriented box: centre, three orthonormal axes and half extents along them.
class OBB
{
public:
    float3 pos;
    float3 r;
    float3 axis[3] = {float3::unitX, float3::unitY, float3::unitZ};
    OBB() = default;
    OBB(const float3& center, const float3& halfExtents, const float3& axis0, const float3& axis1, const float3& axis2);
    explicit OBB(const AABB& aabb);
    float3 CenterPoint() const { return pos; }
    float3 HalfSize() const { return r; }
    float3 Size() const { return r * 2.f; }
    bool IsFinite() const;
    bool IsDegenerate() const { return !(r.x > 0.f && r.y > 0.f && r.z > 0.f); }
    /// Half extents -infinity at the origin with the world axes: an empty box.
    void SetNegativeInfinity();
    /// Six outward planes in the order -X, +X, -Y, +Y, -Z, +Z (of the box axes).
    void GetFacePlanes(Plane* outPlaneArray) const;
    Plane FacePlane(int faceIndex) const;
    /// Corner i (0-7): bit 2 picks +axis0, bit 1 +axis1, bit 0 +axis2.
    float3 CornerPoint(int i) const;
    /// Edges 0-11: 0-3 along axis2, 4-7 along axis1, 8-11 along axis0.
    LineSegment Edge(int edgeIndex) const;
    bool Contains(const float3& p, float eps = 1e-4f) const;
    /// Separating-axis test; eps widens the boxes slightly.
    bool Intersects(const OBB& o, float eps = 1e-3f) const;
    AABB MinimalEnclosingAABB() const;
    /// Applies an affine transform (rotation, uniform or axis scale, translation).
    void Transform(const float3x4& m);
    QString ToString() const;
};

class Ray
{
public:
    float3 pos;
    float3 dir = float3::unitZ;
    Ray() = default;
    /// dir is normalized here.
    Ray(const float3& pos_, const float3& dir_) : pos(pos_), dir(dir_.Normalized()) {}
    float3 GetPoint(float d) const { return pos + dir * d; }
    /// True when the ray meets the box at a distance >= 0; the entry distance
    /// (0 when starting inside) goes to *dNear when given.
    bool Intersects(const OBB& obb, float* dNear = nullptr, float* dFar = nullptr) const;
    bool Intersects(const AABB& aabb, float* dNear = nullptr, float* dFar = nullptr) const;
    bool Intersects(const Plane& plane, float* d = nullptr) const;
    bool Intersects(const Sphere& sphere, float* d = nullptr) const;
};

/// A perspective view volume, as much as the host needs of it.
class Frustum
{
public:
    float3 pos;
    float3 front = float3(0.f, 0.f, -1.f);
    float3 up = float3::unitY;
    float nearPlaneDistance = 0.1f;
    float farPlaneDistance = 1000.f;
    float horizontalFov = pi / 2.f;
    float verticalFov = pi / 2.f;
    float3 Front() const { return front; }
    float3 Up() const { return up; }
    float3 Right() const { return front.Cross(up).Normalized(); }
    float3 Pos() const { return pos; }
    float NearPlaneDistance() const { return nearPlaneDistance; }
    float FarPlaneDistance() const { return farPlaneDistance; }
    bool IsFinite() const { return pos.IsFinite() && front.IsFinite() && up.IsFinite(); }
    /// Ray through normalized viewport coordinates (-1..1, +y up).
    Ray UnProject(float nx, float ny) const;
    bool Contains(const float3& p) const;
};

Q_DECLARE_METATYPE(float2)
Q_DECLARE_METATYPE(float3)
Q_DECLARE_METATYPE(float4)
Q_DECLARE_METATYPE(float3x3)
Q_DECLARE_METATYPE(float3x4)
Q_DECLARE_METATYPE(float4x4)
Q_DECLARE_METATYPE(Quat)
Q_DECLARE_METATYPE(Transform)
Q_DECLARE_METATYPE(Color)
Q_DECLARE_METATYPE(AABB)
Q_DECLARE_METATYPE(OBB)
Q_DECLARE_METATYPE(Ray)
Q_DECLARE_METATYPE(Plane)
Q_DECLARE_METATYPE(Sphere)
Q_DECLARE_METATYPE(LineSegment)
Q_DECLARE_METATYPE(Frustum)
