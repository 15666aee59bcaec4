// Rotations, transforms and geometry of the scene's math types.
#include "MathTypes.h"

#include <QtTest>

namespace
{
// Compares rotations as matrices, because different sets of angles can describe the same rotation.
bool RotEq(const float3x3& a, const float3x3& b, float eps = 1e-4f) { return a.Equals(b, eps); }
// Text for the message of QVERIFY2: a QByteArray converts to the const char* it takes, and the
// temporary lives until the check is done.
QByteArray Str(const float3& v) { return v.ToString().toUtf8(); }
}

class TestSceneMath : public QObject
{
    Q_OBJECT
private slots:
    void eulerZYXRoundTrip_data();
    void eulerZYXRoundTrip();
    void eulerYXZFirstAngleIsAboutUp_data();
    void eulerYXZFirstAngleIsAboutUp();
    void rotationConventions();
    void transformMatrixRoundTrip_data();
    void transformMatrixRoundTrip();
    void lookAt_data();
    void lookAt();
    void obbFacePlanesOrder();
    void obbEdgesAndCorners();
    void obbIntersects_data();
    void obbIntersects();
    void rayObb_data();
    void rayObb();
    void textForms();
};

// Angles are in radians, with the columns in the order FromEulerZYX takes them.
void TestSceneMath::eulerZYXRoundTrip_data()
{
    QTest::addColumn<float>("z");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("x");
    QTest::newRow("zero") << 0.f << 0.f << 0.f;
    QTest::newRow("each axis") << 0.3f << -0.7f << 1.1f;
    QTest::newRow("negative large") << -2.9f << 1.2f << -3.0f;
    // About 0.0011 short of pi / 2. The rotation must still come back, but the test does not
    // compare the angles this close to the lock.
    QTest::newRow("near gimbal") << 0.5f << 1.5697f << 0.2f;
    // With y at a quarter turn, the z and x angles turn about the same line, so many pairs give
    // one rotation.
    QTest::newRow("gimbal lock") << 0.4f << pi / 2 << 0.f;
    QTest::newRow("gimbal lock negative") << -0.4f << -pi / 2 << 0.f;
}

void TestSceneMath::eulerZYXRoundTrip()
{
    QFETCH(float, z);
    QFETCH(float, y);
    QFETCH(float, x);
    const float3x3 m = float3x3::FromEulerZYX(z, y, x);
    // The quaternion form builds the same rotation.
    QVERIFY(RotEq(Quat::FromEulerZYX(z, y, x).ToFloat3x3(), m));
    // Angles out give back the rotation (angles themselves may differ at the lock).
    const float3 e = m.ToEulerZYX();
    // The result holds the angles in argument order, not by axis: e.x is the angle about Z and e.z
    // the one about X.
    QVERIFY2(RotEq(float3x3::FromEulerZYX(e.x, e.y, e.z), m), Str(e));
    const float3 eq = Quat::FromEulerZYX(z, y, x).ToEulerZYX();
    QVERIFY(RotEq(float3x3::FromEulerZYX(eq.x, eq.y, eq.z), m));
    if (std::fabs(y) < 1.5f)
        QVERIFY2(e.Equals(float3(z, y, x), 1e-4f), Str(e));
    // A matrix built back into a quaternion is the same rotation.
    QVERIFY(Quat(m).Equals(Quat::FromEulerZYX(z, y, x), 1e-4f));
}

void TestSceneMath::eulerYXZFirstAngleIsAboutUp_data()
{
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("z");
    QTest::newRow("yaw only") << 1.2f << 0.f << 0.f;
    QTest::newRow("yaw pitch roll") << -2.5f << 0.4f << 0.9f;
    // In this order the lock is on the middle angle, x, so pitch and not yaw reaches it.
    QTest::newRow("pitch at lock") << 0.7f << pi / 2 << 0.f;
}

void TestSceneMath::eulerYXZFirstAngleIsAboutUp()
{
    QFETCH(float, y);
    QFETCH(float, x);
    QFETCH(float, z);
    const float3x3 m = float3x3::FromEulerYXZ(y, x, z);
    const float3 e = m.ToEulerYXZ();
    QVERIFY2(RotEq(float3x3::FromEulerYXZ(e.x, e.y, e.z), m), Str(e));
    // Away from the lock the first angle must be the yaw itself, not just part of an equal
    // rotation.
    if (std::fabs(x) < 1.5f)
        QVERIFY2(EqualAbsF(e.x, y, 1e-4f), Str(e));
    QVERIFY(EqualAbsF(float3x3::RotateY(y).ToEulerYXZ().x, y, 1e-5f));
}

void TestSceneMath::rotationConventions()
{
    // Right-handed: +90 degrees about Y turns +X onto -Z; about Z turns +X onto +Y.
    QVERIFY(Quat(float3::unitY, pi / 2).Mul(float3::unitX).Equals(float3(0, 0, -1), 1e-5f));
    QVERIFY(Quat(float3::unitZ, pi / 2).Mul(float3::unitX).Equals(float3::unitY, 1e-5f));
    QVERIFY(float3x3::RotateY(pi / 2).Transform(float3::unitX).Equals(float3(0, 0, -1), 1e-5f));
    // ZYX: the X rotation applies first.
    const Quat q = Quat::FromEulerZYX(pi / 2, 0.f, pi / 2);
    // The X turn takes +Y to +Z, which the Z turn leaves alone, so the result is +Z. In the other
    // order +Y would go to -X and stay there, so the check tells the two apart.
    QVERIFY(q.Mul(float3::unitY).Equals(Quat(float3::unitZ, pi / 2).Mul(Quat(float3::unitX, pi / 2).Mul(float3::unitY)), 1e-5f));
    // Transform angles are degrees.
    Transform t(float3::zero, float3(0, 90, 0), float3::one);
    // 90 here gives the same turn as pi / 2 in the Quat checks above.
    QVERIFY(t.Orientation().Mul(float3::unitX).Equals(float3(0, 0, -1), 1e-5f));
    QVERIFY(q.Mul(q.Inverted().Mul(float3(1, 2, 3))).Equals(float3(1, 2, 3), 1e-5f));
}

// The scales are all positive: a matrix alone cannot tell a pair of negative scales from a half
// turn, so such rows would not come back.
void TestSceneMath::transformMatrixRoundTrip_data()
{
    QTest::addColumn<Transform>("t");
    QTest::newRow("identity") << Transform();
    QTest::newRow("translate") << Transform(float3(1, -2, 3.5f), float3::zero, float3::one);
    QTest::newRow("rotate and scale") << Transform(float3(4, 5, 6), float3(10, -35, 170), float3(2, 0.5f, 3));
    QTest::newRow("large angles") << Transform(float3::zero, float3(-120, 60, -90), float3(1, 1, 1));
}

void TestSceneMath::transformMatrixRoundTrip()
{
    QFETCH(Transform, t);
    const float3x4 m = t.ToFloat3x4();
    QVERIFY(m.IsFinite());
    const Transform back(m);
    QVERIFY2(back.pos.Equals(t.pos, 1e-4f), qPrintable(back.ToString()));
    QVERIFY2(back.scale.Equals(t.scale, 1e-4f), qPrintable(back.ToString()));
    // The angles are not compared, since taking the matrix apart may give another set for the same
    // rotation.
    QVERIFY2(RotEq(back.Orientation3x3(), t.Orientation3x3()), qPrintable(back.ToString()));
    // A point goes through translation * rotation * scale.
    const float3 p(1, 2, 3);
    // In the "rotate and scale" row, p is first scaled to (2, 1, 9), then rotated, then moved by
    // (4, 5, 6).
    QVERIFY(m.TransformPos(p).Equals(t.Orientation().Mul(p.Mul(t.scale)) + t.pos, 1e-4f));
    float3x4 inv = m;
    // Inverse works in place and reports success, so it is done on a copy; m is still needed on
    // the next line.
    QVERIFY(inv.Inverse());
    QVERIFY(inv.TransformPos(m.TransformPos(p)).Equals(p, 1e-3f));
    QVERIFY(!float3x4::nan.IsFinite());
}

// Targets need not have unit length. "behind" is opposite to the forward direction, where forward
// alone does not fix the turning axis, and "straight up" runs along the world up, which then gives
// no hint for the roll.
void TestSceneMath::lookAt_data()
{
    QTest::addColumn<float3>("target");
    QTest::newRow("ahead") << float3(0, 0, -1);
    QTest::newRow("right and up") << float3(1, 1, 0);
    QTest::newRow("behind") << float3(0, 0, 5);
    QTest::newRow("straight up") << float3(0, 1, 0);
}

void TestSceneMath::lookAt()
{
    QFETCH(float3, target);
    const float3 fwd(0, 0, -1), up(0, 1, 0);
    const Quat q = Quat::LookAt(fwd, target, up, float3::unitY);
    QVERIFY2(q.Mul(fwd).Equals(target.Normalized(), 1e-4f), Str(q.Mul(fwd)));
    const float3 newUp = q.Mul(up);
    QVERIFY(EqualAbsF(newUp.Length(), 1.f, 1e-4f));
    // The new up must stay a unit vector at right angles to the view direction, also where world
    // up cannot guide it.
    QVERIFY(EqualAbsF(newUp.Dot(target.Normalized()), 0.f, 1e-4f));
    // Unless the target is along the world up, the up stays on the up side.
    if (std::fabs(target.Normalized().y) < 0.99f)
        QVERIFY(newUp.y > 0.f);
    QVERIFY(RotEq(float4x4::LookAt(fwd, target, up, float3::unitY).RotatePart(), q.ToFloat3x3()));
}

// Fixes the order of the planes: two per axis, the negative side first. Index 4, for example, is
// the negative side of axis 2 and index 5 its positive side.
void TestSceneMath::obbFacePlanesOrder()
{
    const Quat rot = Quat::FromEulerZYX(0.3f, -0.6f, 1.0f);
    const float3x3 r = rot.ToFloat3x3();
    // The second argument holds half sizes, and the columns of the rotation matrix are the box's
    // axes in world space.
    const OBB box(float3(1, 2, 3), float3(1, 2, 3), r.Col(0), r.Col(1), r.Col(2));
    Plane planes[6];
    box.GetFacePlanes(planes);
    for (int i = 0; i < 6; ++i)
    {
        const int axis = i / 2;
        const float sign = (i % 2) ? 1.f : -1.f;
        QVERIFY2(planes[i].normal.Equals(box.axis[axis] * sign, 1e-5f), qPrintable(QString::number(i)));
        // The face centre lies on its plane; the box centre is inside (behind it).
        QVERIFY(EqualAbsF(planes[i].SignedDistance(box.pos + box.axis[axis] * (sign * box.r[axis])), 0.f, 1e-4f));
        // The normals point outwards, so the centre is behind each plane by the half size along
        // that axis: -1, -2 or -3.
        QVERIFY(EqualAbsF(planes[i].SignedDistance(box.pos), -box.r[axis], 1e-4f));
        for (int c = 0; c < 8; ++c)
            QVERIFY(planes[i].SignedDistance(box.CornerPoint(c)) <= 1e-4f);
    }
}

void TestSceneMath::obbEdgesAndCorners()
{
    const OBB box(float3::zero, float3(1, 2, 3), float3::unitX, float3::unitY, float3::unitZ);
    QSet<QString> seen;
    for (int e = 0; e < 12; ++e)
    {
        const LineSegment s = box.Edge(e);
        // Edges come in groups of four: along Z first (2 * 3 = 6), then Y (2 * 2 = 4), then X (2 *
        // 1 = 2).
        const float expected = e < 4 ? 6.f : (e < 8 ? 4.f : 2.f);
        QVERIFY2(EqualAbsF(s.Length(), expected, 1e-5f), qPrintable(QString::number(e)));
        QString key = s.a.ToString() + s.b.ToString();
        QVERIFY(!seen.contains(key));
        seen.insert(key);
    }
    // Points on the surface count as contained.
    for (int c = 0; c < 8; ++c)
        QVERIFY(box.Contains(box.CornerPoint(c)));
    QVERIFY(!box.Contains(float3(1.1f, 0, 0)));
    OBB empty;
    empty.SetNegativeInfinity();
    QVERIFY(!empty.IsFinite());
    Sphere s(float3::zero, 1.f);
    QVERIFY(s.IsFinite());
    s.SetDegenerate();
    QVERIFY(!s.IsFinite());
    // Size is the maximum less the minimum: 4 - 1 = 3 on Y.
    QCOMPARE(AABB(float3(0, 1, 2), float3(1, 4, 3)).Size().y, 3.f);
}

void TestSceneMath::obbIntersects_data()
{
    QTest::addColumn<OBB>("a");
    QTest::addColumn<OBB>("b");
    QTest::addColumn<bool>("expected");
    const OBB unit(float3::zero, float3(1, 1, 1), float3::unitX, float3::unitY, float3::unitZ);
    const float3x3 r45 = float3x3::RotateZ(pi / 4);
    const float3x3 r45y = float3x3::RotateY(pi / 4);
    // The half sizes add up to 2 along X, so a distance of 1.5 overlaps and 2.5 in the next row
    // does not.
    QTest::newRow("overlap") << unit << OBB(float3(1.5f, 0, 0), float3(1, 1, 1), float3::unitX, float3::unitY, float3::unitZ) << true;
    QTest::newRow("apart on x") << unit << OBB(float3(2.5f, 0, 0), float3(1, 1, 1), float3::unitX, float3::unitY, float3::unitZ) << false;
    // Rotated 45 degrees: the corner reaches sqrt(2) ~ 1.414 from the centre.
    QTest::newRow("rotated corner reaches") << unit << OBB(float3(2.3f, 0, 0), float3(1, 1, 1), r45.Col(0), r45.Col(1), r45.Col(2)) << true;
    // The reach along X is 1 + 1.414 = 2.414: 2.3 in the row above is within it, 2.5 is not.
    QTest::newRow("rotated corner short") << unit << OBB(float3(2.5f, 0, 0), float3(1, 1, 1), r45.Col(0), r45.Col(1), r45.Col(2)) << false;
    // No face axis separates these two; only an edge-edge axis does.
    const float3x3 rb = float3x3::RotateX(pi / 4) * r45y;
    QTest::newRow("edge separated") << unit << OBB(float3(2.15f, 2.15f, 0), float3(1, 1, 1), rb.Col(0), rb.Col(1), rb.Col(2)) << false;
    // The same orientation moved closer, from 2.15 to 1.9 on both axes, so a test that reports
    // boxes apart too readily fails here.
    QTest::newRow("edge overlap") << unit << OBB(float3(1.9f, 1.9f, 0), float3(1, 1, 1), rb.Col(0), rb.Col(1), rb.Col(2)) << true;
}

void TestSceneMath::obbIntersects()
{
    QFETCH(OBB, a);
    QFETCH(OBB, b);
    QFETCH(bool, expected);
    QCOMPARE(a.Intersects(b), expected);
    // The answer must not depend on which box is asked.
    QCOMPARE(b.Intersects(a), expected);
}

void TestSceneMath::rayObb_data()
{
    QTest::addColumn<Ray>("ray");
    QTest::addColumn<bool>("hit");
    QTest::addColumn<float>("distance");
    // Turned 45 degrees, the box reaches sqrt(2) along Z, so the ray from 10 travels about 8.586.
    QTest::newRow("straight at") << Ray(float3(0, 0, 10), float3(0, 0, -1)) << true << 10.f - std::sqrt(2.f);
    QTest::newRow("away") << Ray(float3(0, 0, 10), float3(0, 0, 1)) << false << 0.f;
    QTest::newRow("past the side") << Ray(float3(3, 0, 10), float3(0, 0, -1)) << false << 0.f;
    // A ray starting inside the box hits at distance 0, not where it leaves.
    QTest::newRow("from inside") << Ray(float3(0, 0, 0), float3(1, 0, 0)) << true << 0.f;
    // The box is rotated 45 degrees about Y: its corner points at +Z.
    QTest::newRow("onto the corner") << Ray(float3(1.2f, 0, 10), float3(0, 0, -1)) << true << 10.f - (std::sqrt(2.f) - 1.2f);
}

// The box here must match the one the table's distances assume. In the corner row, the surface at
// x = 1.2 lies at z = 1.414 - 1.2 = 0.214, about 9.786 from the start.
void TestSceneMath::rayObb()
{
    QFETCH(Ray, ray);
    QFETCH(bool, hit);
    QFETCH(float, distance);
    const float3x3 r = float3x3::RotateY(pi / 4);
    const OBB box(float3::zero, float3(1, 1, 1), r.Col(0), r.Col(1), r.Col(2));
    // No row expects a negative distance, so a hit that leaves d unwritten is noticed.
    float d = -1.f;
    QCOMPARE(ray.Intersects(box, &d), hit);
    if (hit)
        QVERIFY2(EqualAbsF(d, distance, 1e-3f), qPrintable(QString::number(d)));
}

void TestSceneMath::textForms()
{
    QCOMPARE(QString(float3(1.5f, -2.f, 1e-7f)), QString("float3(1.5,-2,1e-07)"));
    QCOMPARE(float2(0.25f, 3).ToString(), QString("float2(0.25,3)"));
    QCOMPARE(float4(1, 2, 3, 4).ToString(), QString("float4(1,2,3,4)"));
    QCOMPARE(QString(Transform(float3(1, 2, 3), float3(0, 90, 0), float3::one)),
             QString("Transform(pos:(1,2,3) rot:(0,90,0) scale:(1,1,1))"));
    QCOMPARE(Color::Magenta.ToString(), QString("Color(1,0,1,1)"));
    // QColor counts channels from 0 to 255, Color from 0 to 1.
    QCOMPARE(Color(QColor(255, 0, 0)), Color::Red);
    QCOMPARE(Color::Green.ToQColor(), QColor(0, 255, 0));
    // A type Color knows nothing about: having the members r, g, b and a must be enough to convert
    // from it.
    struct OgreLike { float r, g, b, a; };
    QCOMPARE(Color(OgreLike{0.5f, 0.25f, 1.f, 0.f}), Color(0.5f, 0.25f, 1.f, 0.f));
    QVERIFY(float3::nan.IsFinite() == false);
    // IsZero allows a small tolerance; it is not an exact comparison.
    QVERIFY(float3(1e-7f, 0, 0).IsZero());
}

QTEST_GUILESS_MAIN(TestSceneMath)
#include "tst_scene_math.moc"
