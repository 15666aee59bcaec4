// The multi-screen output without a display: the default corners and the
// off-axis frustum, the yaw of each view, the panel slots, the layout file
// read with real QSettings, the advanced settings windows (Qt offscreen), and
// views under the windowless render system, which has no render textures.
#include "RenderTestSupport.h"

#include "ConfigAPI.h"
#include "TestSupport.h"
#include "TravikCaveAdvancedEditViewWidget.h"
#include "TravikCaveAdvancedWidget.h"
#include "TravikCaveManager.h"

#include <OgreTextureManager.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QSignalSpy>


namespace
{
    // The limit itself still passes, and a NaN fails. The float3 form below applies the tolerance
    // to each axis, not to the distance.
    bool Near(float a, float b, float tolerance = 0.0001f)
    {
        return qAbs(a - b) <= tolerance;
    }
    bool Near(const float3& a, const float3& b, float tolerance = 0.0001f)
    {
        return Near(a.x, b.x, tolerance) && Near(a.y, b.y, tolerance) && Near(a.z, b.z, tolerance);
    }
    QString Text(const float3& v)
    {
        return QString("(%1, %2, %3)").arg(v.x).arg(v.y).arg(v.z);
    }
    // Builds a view with its corners worked out. The default size gives an aspect of 1.25. The
    // corners also depend on Settings().views, so a test sets that count before it calls this; a
    // later change does not reach a view already built.
    TravikCaveManager::CAVEWindow View(double fov, TravikCaveManager::CAVEWindowLocation location, float w = 1280,
                                       float h = 1024)
    {
        TravikCaveManager::CAVEWindow view;
        view.fov = fov;
        view.location = location;
        view.width = w;
        view.height = h;
        // Comes last because the corners are derived from the fields set above.
        view.CalculateViewDimensions();
        return view;
    }
    // A failed QVERIFY marks the test as failed but leaves only this helper, not the test that
    // called it. The file is closed on return, so it can be read at once.
    void WriteText(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
}

// Two things outlive a single test here: the static TravikCaveManager::Settings() and the config,
// as there is no init() to reset them. Each test therefore sets the values it depends on, and some
// put the shared switches back at their end.
class TestRenderingCave : public QObject
{
    Q_OBJECT

    std::unique_ptr<RenderTestFramework> t_;
    // Holds the layout files the tests write and is deleted with the test object.
    QTemporaryDir files_;

    Framework* Fw() const { return t_->fw.get(); }
    void WriteCave(const QString& section, const QString& key, const QVariant& value)
    {
        Fw()->Config()->Write("travikcave", section, key, value);
    }

private slots:
    void initTestCase()
    {
        // Set before the framework starts, so that nothing in it reaches for an X display.
        // QTEST_MAIN has made the application by then, so Qt's own platform is already chosen.
        qputenv("DISPLAY", "");
        t_.reset(new RenderTestFramework);
    }
    void cleanupTestCase()
    {
        t_.reset();
    }

    void defaultCornersAndFrustum()
    {
        TravikCaveManager::Settings().views = 3;
        // 60 degrees across at an aspect of 1.25 gives 60 / 1.25 = 48 degrees down, half of which
        // is the 24 used below.
        const TravikCaveManager::CAVEWindow view = View(60, TravikCaveManager::Centre);
        // Aspect 1.25, vertical angle 48: corners two units in front of the eye.
        const float sin24 = std::sin(24.f * float(M_PI) / 180.f), cos30 = std::cos(float(M_PI) / 6.f);
        // The numbers come to 2 * sin 30 = 1 to the side, 2 * sin 24 = 0.8135 up or down and 2 *
        // cos 30 = 1.7321 ahead.
        QVERIFY2(Near(view.topLeft, float3(-1, 2 * sin24, -2 * cos30)), qPrintable(Text(view.topLeft)));
        QVERIFY2(Near(view.bottomLeft, float3(-1, -2 * sin24, -2 * cos30)), qPrintable(Text(view.bottomLeft)));
        // Three corners are enough to describe the screen; the top right one follows from them.
        QVERIFY2(Near(view.bottomRight, float3(1, -0.8135f, -1.7321f), 0.0001f), qPrintable(Text(view.bottomRight)));

        const TravikCaveManager::OffAxisFrustum f =
            TravikCaveManager::ComputeOffAxis(float3(0, 0, 0), view.topLeft, view.bottomLeft, view.bottomRight, 0.1, 2000);
        QVERIFY(f.vr.positionEquals(Ogre::Vector3(1, 0, 0), 1e-5f));
        QVERIFY(f.vu.positionEquals(Ogre::Vector3(0, 1, 0), 1e-5f));
        // n points from the eye towards the screen, along -z, not back at the eye.
        QVERIFY(f.n.positionEquals(Ogre::Vector3(0, 0, -1), 1e-5f));
        QVERIFY2(Near(f.d, 1.7321f), qPrintable(QString::number(f.d)));
        // The screen's half width carried to the near plane: 1 * 0.1 / 1.7321 = 0.0577. In the
        // same way 0.8135 * 0.1 / 1.7321 = 0.0470 for the height.
        QVERIFY2(Near(f.left, -0.0577f) && Near(f.right, 0.0577f), qPrintable(QString("%1 %2").arg(f.left).arg(f.right)));
        QVERIFY2(Near(f.bottom, -0.0470f) && Near(f.top, 0.0470f), qPrintable(QString("%1 %2").arg(f.bottom).arg(f.top)));

        // The matrix takes the screen's corners to the edges of the picture
        // and a point on the screen plane to the depth of that distance.
        for (const float3& corner : {view.topLeft, view.bottomLeft, view.bottomRight})
        {
            // Ogre divides by w when a Matrix4 is applied to a Vector3, so the result is already
            // in picture coordinates, with the edges at -1 and 1.
            const Ogre::Vector3 p = f.projection * Ogre::Vector3(corner.x, corner.y, corner.z);
            QVERIFY2(Near(qAbs(p.x), 1, 1e-4f) && Near(qAbs(p.y), 1, 1e-4f), qPrintable(Text(float3(p.x, p.y, p.z))));
        }
        // An eye moved to the left sees the screen to its right: the frustum leans.
        const TravikCaveManager::OffAxisFrustum moved =
            TravikCaveManager::ComputeOffAxis(float3(-0.5f, 0, 0), view.topLeft, view.bottomLeft, view.bottomRight, 0.1, 2000);
        // From x = -0.5 the screen reaches 0.5 to the left and 1.5 to the right, so the near
        // plane's edges are at about -0.0289 and 0.0866.
        QVERIFY(moved.right > -moved.left);
        // The eye moved parallel to the screen, so its distance to the plane stays the same.
        QVERIFY(Near(moved.d, f.d));
        QVERIFY(f.IsUsable() && moved.IsUsable());
        // Corners that span no screen (a custom view never stored) and an
        // eye on the screen's plane give no projection.
        QVERIFY(!TravikCaveManager::ComputeOffAxis(float3(), float3(), float3(), float3(), 0.1, 2000).IsUsable());
        // Bottom left and bottom right coincide: the screen has a height but no width, so there is
        // no direction to the right.
        QVERIFY(!TravikCaveManager::ComputeOffAxis(float3(), float3(-1, 1, -2), float3(-1, -1, -2), float3(-1, -1, -2), 0.1,
                                                   2000).IsUsable());
        // The plane lies at -2 * cos 30 = -1.73205, so this eye is about 0.00005 past it, not
        // exactly on it. A check for a distance of exactly zero would let it through.
        QVERIFY(!TravikCaveManager::ComputeOffAxis(float3(0, 0, -1.7321f), view.topLeft, view.bottomLeft,
                                                   view.bottomRight, 0.1, 2000).IsUsable());
    }

    // The yaws hold for views 60 degrees wide. Two views share the middle, so each turns by half a
    // view; three have one straight ahead and the outer ones a full view aside. The fourth view
    // has the centre's yaw, 0.
    void yawOfEachView_data()
    {
        QTest::addColumn<int>("views");
        QTest::addColumn<int>("location");
        QTest::addColumn<double>("yaw");
        QTest::newRow("2 left") << 2 << int(TravikCaveManager::Left) << -30.0;
        QTest::newRow("2 right") << 2 << int(TravikCaveManager::Right) << 30.0;
        QTest::newRow("3 left") << 3 << int(TravikCaveManager::Left) << -60.0;
        QTest::newRow("3 centre") << 3 << int(TravikCaveManager::Centre) << 0.0;
        QTest::newRow("3 right") << 3 << int(TravikCaveManager::Right) << 60.0;
        QTest::newRow("4 fourth") << 4 << int(TravikCaveManager::Fourth) << 0.0;
        QTest::newRow("4 right") << 4 << int(TravikCaveManager::Right) << 60.0;
    }
    void yawOfEachView()
    {
        QFETCH(int, views);
        QFETCH(int, location);
        QFETCH(double, yaw);
        TravikCaveManager::Settings().views = views;
        // The column is a plain int, which Qt Test can store without registering the enum, so it
        // is cast back here.
        const auto where = TravikCaveManager::CAVEWindowLocation(location);
        const TravikCaveManager::CAVEWindow view = View(60, where);
        QCOMPARE(view.Yaw(), yaw);
        // The corners are the centre view's turned by the yaw (to the right
        // for a positive one).
        const TravikCaveManager::CAVEWindow centre = View(60, TravikCaveManager::Centre);
        // A positive angle about +Y turns the view to the left in Ogre, hence the minus. For a yaw
        // of 60, (1, -0.8135, -1.7321) becomes (2, -0.8135, 0).
        const Ogre::Quaternion q(Ogre::Degree(Ogre::Real(-yaw)), Ogre::Vector3::UNIT_Y);
        // This relies on the centre view being unturned whatever the number of views, two
        // included.
        const Ogre::Vector3 expected = q * Ogre::Vector3(centre.bottomRight.x, centre.bottomRight.y, centre.bottomRight.z);
        QVERIFY2(Near(view.bottomRight, float3(expected.x, expected.y, expected.z)), qPrintable(Text(view.bottomRight)));
        if (yaw > 0)
            QVERIFY(view.bottomRight.x > centre.bottomRight.x || views == 2);
    }

    void neighbouringScreensMeet()
    {
        // 3 views cover -90 to 90 degrees; 2 views -60 to 60: each screen's
        // right edge is the next one's left edge.
        TravikCaveManager::Settings().views = 3;
        const auto left = View(60, TravikCaveManager::Left), centre = View(60, TravikCaveManager::Centre),
                   right = View(60, TravikCaveManager::Right);
        // The outer views are turned by 60 degrees, exactly the width of a view, so the edges
        // coincide. The bottom corners are enough, as a turn about the vertical axis keeps the
        // heights.
        QVERIFY(Near(left.bottomRight, centre.bottomLeft));
        QVERIFY(Near(centre.bottomRight, right.bottomLeft));
        // The outer edge is at -90 degrees, level with the eye: two units to the left and none
        // ahead.
        QVERIFY(Near(left.bottomLeft, float3(-2, -0.8135f, 0), 0.001f));
        TravikCaveManager::Settings().views = 2;
        // Built anew after the count was changed to 2, as the views above keep their corners.
        const auto left2 = View(60, TravikCaveManager::Left), right2 = View(60, TravikCaveManager::Right);
        QVERIFY(Near(left2.bottomRight, right2.bottomLeft));
        // The two screens meet straight ahead of the eye.
        QVERIFY(Near(left2.bottomRight.x, 0));
    }

    void customViewStaysCustom()
    {
        TravikCaveManager::CAVEWindow view = View(60, TravikCaveManager::Centre);
        view.custom = true;
        // The order is top left, bottom left, bottom right, the same as in the stored text and the
        // layout file's keys above it.
        view.SetViewDimensions(Ogre::Vector3(0, 1, -1), Ogre::Vector3(0, 0, -1), Ogre::Vector3(1, 0, -1));
        // With custom set, the computation must leave the given corners alone.
        view.CalculateViewDimensions();
        QVERIFY(Near(view.topLeft, float3(0, 1, -1)));
        view.custom = false;
        // Once the flag is cleared the same call replaces the custom corners by the computed ones,
        // whose left edge is at -1.
        view.CalculateViewDimensions();
        QVERIFY(Near(view.topLeft.x, -1));
    }

    void panelSlots_data()
    {
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<QSize>("desktop");
        QTest::addColumn<int>("index");
        QTest::addColumn<QRectF>("rect");
        // A panel takes 320 / 1280 = 0.25 of the desktop, so index 3 starts at 3 * 0.25 = 0.75.
        QTest::newRow("4 wide, index 3") << QSize(320, 240) << QSize(1280, 240) << 3 << QRectF(0.75, 0, 0.25, 1);
        // 300 / 600 leaves the panel half the desktop's height; it stays at the top.
        QTest::newRow("3 wide, index 0") << QSize(400, 300) << QSize(1200, 600) << 0 << QRectF(0, 0, 1.0 / 3, 0.5);
        QTest::newRow("3 wide, index 2") << QSize(400, 300) << QSize(1200, 300) << 2 << QRectF(2.0 / 3, 0, 1.0 / 3, 1);
        // The invalid sizes give -1 / -1 = 1, so each panel is as large as the whole desktop and
        // index 1 begins just past its right edge.
        QTest::newRow("settings missing") << QSize(-1, -1) << QSize(-1, -1) << 1 << QRectF(1, 0, 1, 1);
    }
    void panelSlots()
    {
        QFETCH(QSize, viewport);
        QFETCH(QSize, desktop);
        QFETCH(int, index);
        QFETCH(QRectF, rect);
        TravikCaveManager::Settings().viewportSize = viewport;
        TravikCaveManager::Settings().desktopSize = desktop;
        const QRectF got = TravikCaveManager::CAVEWindow::PanelRect(index);
        // The panels form one row, so y is exactly 0. The tolerance is finer than a float's error
        // on 1/3, about 1e-8, so the fractions must be worked out in double.
        QVERIFY2(qAbs(got.x() - rect.x()) < 1e-9 && qAbs(got.width() - rect.width()) < 1e-9 &&
                     qAbs(got.height() - rect.height()) < 1e-9 && got.y() == 0,
                 qPrintable(QString("%1 %2 %3 %4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
    }

    // An empty log column means that no warning and no error may appear at all. Screens and values
    // a file does not give are expected as zero corners, a near clip of 0.1 and an eye at the
    // origin.
    void layoutFile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("screens");
        QTest::addColumn<float3>("topLeft1");
        QTest::addColumn<float3>("topLeft2");
        QTest::addColumn<float>("nearClip1");
        QTest::addColumn<float3>("eye");
        QTest::addColumn<QString>("log");
        QTest::newRow("two screens and the eye")
            << QByteArray("[screen1]\ntop_left=-1 1 -2\nbottom_left=-1 -1 -2\nbottom_right=1 -1 -2\nnear_clip=0.5\n"
                          "[screen2]\ntop_left=1 1 -2\n[eye]\nposition=0 0.2 0.5\n")
            << 2 << float3(-1, 1, -2) << float3(1, 1, -2) << 0.5f << float3(0, 0.2f, 0.5f) << QString();
        // The numbers have to run on from 1: with no screen 2, the third is not taken.
        QTest::newRow("screen1 and screen3: one screen")
            << QByteArray("[screen1]\ntop_left=1 1 1\n[screen3]\ntop_left=3 3 3\n") << 1 << float3(1, 1, 1)
            << float3() << 0.1f << float3() << QString();
        // The last digit counts as the number, so 12 stands for 2; by the same rule 10 in the last
        // row ends in 0 and is no screen.
        QTest::newRow("screen12 is screen 2")
            << QByteArray("[screen1]\ntop_left=1 1 1\n[screen12]\ntop_left=2 2 2\n") << 2 << float3(1, 1, 1)
            << float3(2, 2, 2) << 0.1f << float3() << QString();
        // The section takes up number 1 with corners left at zero, so screen 2 still follows on as
        // the second.
        QTest::newRow("monitor1 counts, its keys do not")
            << QByteArray("[monitor1]\ntop_left=5 5 5\n[screen2]\ntop_left=2 2 2\n") << 2 << float3() << float3(2, 2, 2)
            << 0.1f << float3() << QString();
        // The two values given are kept and the missing third becomes 0.
        QTest::newRow("1 2: three values warning")
            << QByteArray("[screen1]\ntop_left=1 2\n") << 1 << float3(1, 2, 0) << float3() << 0.1f << float3()
            << QString("Warning: [TravikCave]: Screen section includes a vector3 that does not have 3 values: 1 2");
        // Only the unreadable axis falls back to zero; its neighbours keep their values.
        QTest::newRow("1 a 3: invalid number")
            << QByteArray("[screen1]\ntop_left=1 a 3\n") << 1 << float3(1, 0, 3) << float3() << 0.1f << float3()
            << QString("Error: [TravikCave]: Screen section includes a vector3 with invalid floating point number: 'a'. "
                       "Defaulting axis to zero.");
        QTest::newRow("eye with a bad axis")
            << QByteArray("[eye]\nposition=1 x 2\n") << 0 << float3() << float3() << 0.1f << float3(1, 0, 2)
            << QString("Error: [TravikCave]: Eye section includes a vector3 with invalid floating point number: 'x'.");
        // An unreadable near clip falls back to 0.1 without a message, and so does the negative
        // one in the next row.
        QTest::newRow("bad near clip") << QByteArray("[screen1]\nnear_clip=near\n") << 1 << float3() << float3()
                                       << 0.1f << float3() << QString();
        QTest::newRow("negative near clip") << QByteArray("[screen1]\nnear_clip=-2\n") << 1 << float3() << float3()
                                            << 0.1f << float3() << QString();
        // "inf" is refused although it can be read as a number, and 1e50 is too large for a float,
        // which ends near 3.4e38. Both axes become 0; the message is checked for the first.
        QTest::newRow("infinite axis")
            << QByteArray("[screen1]\ntop_left=inf 1 1e50\n") << 1 << float3(0, 1, 0) << float3() << 0.1f << float3()
            << QString("invalid floating point number: 'inf'");
        QTest::newRow("screen0 and screen10 are no screens")
            << QByteArray("[screen0]\ntop_left=1 1 1\n[screen10]\ntop_left=1 1 1\n") << 0 << float3() << float3()
            << 0.1f << float3() << QString();
    }
    void layoutFile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, screens);
        QFETCH(float3, topLeft1);
        QFETCH(float3, topLeft2);
        QFETCH(float, nearClip1);
        QFETCH(float3, eye);
        QFETCH(QString, log);
        // A file name of its own for each row, so that neither the disk nor QSettings' cache can
        // hand one row the contents of another.
        const QString path = files_.filePath(QString("layout-%1.ini").arg(QTest::currentDataTag()));
        WriteText(path, ini);
        // Started before the manager is made, so messages from its constructor count as well.
        LogCapture capture;
        TravikCaveManager manager(Fw(), nullptr);
        manager.LoadCaveSettings(path);
        // Loaded means that the file was read. It also holds for the rows with bad values or
        // without a single screen.
        QVERIFY(manager.CaveSettingsLoaded());
        QCOMPARE(manager.Screens().size(), screens);
        // Guards the index, since some rows expect an empty list.
        if (screens > 0)
        {
            QVERIFY2(Near(manager.Screens()[0].topLeft, topLeft1), qPrintable(Text(manager.Screens()[0].topLeft)));
            QCOMPARE(manager.Screens()[0].nearClip, nearClip1);
        }
        if (screens > 1)
            QVERIFY2(Near(manager.Screens()[1].topLeft, topLeft2), qPrintable(Text(manager.Screens()[1].topLeft)));
        QVERIFY2(Near(manager.EyePosition(), eye), qPrintable(Text(manager.EyePosition())));
        if (log.isEmpty())
            QVERIFY2(!capture.Has("Warning:") && !capture.Has("Error:"), qPrintable(capture.lines.join("\n")));
        else
            QVERIFY2(capture.Contains(log), qPrintable(capture.lines.join("\n")));
    }

    void demoLayoutFile()
    {
        // The demo's room of three walls: each wall one unit from the eye,
        // a quarter turn apart, every view usable.
        LogCapture capture;
        TravikCaveManager manager(Fw(), nullptr);
        manager.LoadCaveSettings(TRAVIK_SOURCE_DIR "/data/demo/cave.ini");
        QVERIFY2(!capture.Has("Warning:") && !capture.Has("Error:"), qPrintable(capture.lines.join("\n")));
        QCOMPARE(manager.Screens().size(), 3);
        for (const TravikCaveManager::CaveWindowSettings& s : manager.Screens())
        {
            const TravikCaveManager::OffAxisFrustum f = TravikCaveManager::ComputeOffAxis(
                manager.EyePosition(), s.topLeft, s.bottomLeft, s.bottomRight, s.nearClip, 2000);
            QVERIFY(f.IsUsable());
            // With a distance of 1 the edge of 0.1 is half the wall's width times the near clip:
            // for a near clip of 0.1 that is a half width of 1, which makes a view of 90 degrees.
            QVERIFY(Near(f.d, 1));
            QVERIFY(Near(f.left, -0.1f) && Near(f.right, 0.1f));
        }
        // Walls next to each other share an edge. The third is not compared with the first, as the
        // room is open behind the eye.
        QVERIFY(Near(manager.Screens()[0].bottomRight, manager.Screens()[1].bottomLeft));
        QVERIFY(Near(manager.Screens()[1].bottomRight, manager.Screens()[2].bottomLeft));
    }

    void layoutFileRefused()
    {
        TravikCaveManager manager(Fw(), nullptr);
        manager.LoadCaveSettings(files_.filePath("missing.ini"));
        QVERIFY(!manager.CaveSettingsLoaded());
        // An existing folder is not a layout file either.
        manager.LoadCaveSettings(files_.path());
        QVERIFY(!manager.CaveSettingsLoaded());
        const QString big = files_.filePath("big.ini");
        // The text before the filler is a valid screen of 25 bytes, so the file is over the limit
        // by just that much and its size is the only reason to refuse it.
        WriteText(big, "[screen1]\ntop_left=1 1 1\n" + QByteArray(int(TravikCaveManager::MaxLayoutFileBytes), '#'));
        // Begins after the two refusals above, so the single warning counted belongs to the large
        // file.
        LogCapture capture;
        manager.LoadCaveSettings(big);
        QVERIFY(!manager.CaveSettingsLoaded());
        // Nothing of the file is taken over, not even the valid screen at its start.
        QVERIFY(manager.Screens().isEmpty());
        QCOMPARE(capture.CountStartingWith("Warning:"), 1);
    }

    void layoutFileFromUserDataFolder()
    {
        // The user data folder ".../Travik..." is cut before "Travik" and
        // "Solvanta" is added.
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath("TravikData"));
        QVERIFY(QDir(base.path()).mkpath("Solvanta"));
        WriteText(base.filePath("Solvanta/cave.ini"), "[screen1]\ntop_left=7 8 9\n");
        // Kept so that the last line can put it back for the tests that follow.
        const QByteArray before = qgetenv("DARIZI_USER_DATA_DIR");
        // Has to be set before the manager is made: its constructor looks for the layout, and no
        // load is called here. ".../TravikData" leads to ".../Solvanta/cave.ini".
        qputenv("DARIZI_USER_DATA_DIR", base.filePath("TravikData").toLocal8Bit());
        TravikCaveManager manager(Fw(), nullptr);
        QVERIFY(manager.CaveSettingsLoaded());
        QCOMPARE(manager.Screens().size(), 1);
        QVERIFY(Near(manager.Screens()[0].topLeft, float3(7, 8, 9)));
        // No such folder: nothing read.
        qputenv("DARIZI_USER_DATA_DIR", files_.filePath("elsewhere").toLocal8Bit());
        TravikCaveManager none(Fw(), nullptr);
        QVERIFY(!none.CaveSettingsLoaded());
        qputenv("DARIZI_USER_DATA_DIR", before);
    }

    // Nine numbers with single spaces between them, each with up to six significant digits. That
    // rounds 1.2345678 to 1.23457 and also hides the float error in -98.765.
    void viewTextFormat_data()
    {
        QTest::addColumn<QVector3D>("topLeft");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << QVector3D(3, 0, 0) << QString("3 0 0 0 0 0 0 0 0");
        QTest::newRow("negative fraction") << QVector3D(-98.765f, 1.5f, -2) << QString("-98.765 1.5 -2 0 0 0 0 0 0");
        QTest::newRow("six digits") << QVector3D(1.2345678f, 0.1f, 12.25f) << QString("1.23457 0.1 12.25 0 0 0 0 0 0");
    }
    void viewTextFormat()
    {
        QFETCH(QVector3D, topLeft);
        QFETCH(QString, text);
        QCOMPARE(TravikCaveAdvancedWidget::VectorsToQString(topLeft, QVector3D(), QVector3D()), text);
    }

    void eightNumbersLoadAsZerosAndStoreNine()
    {
        WriteCave("main", "custom", false);
        WriteCave("advanced", "view1", "1 2 3 4 5 6 7 8 9");
        WriteCave("advanced", "view2", "1 2 3 4 5 6 7 8");
        TravikCaveAdvancedWidget window(Fw());
        TravikCaveAdvancedEditViewWidget* editor = window.Editor();
        window.EditView1();
        // The text fills top left, bottom left and bottom right in turn, x, y and z each, so the
        // ninth number is the bottom right z and the second the top left y.
        QCOMPARE(editor->ui.bottomRightZ->value(), 9.0);
        QCOMPARE(editor->ui.topLeftY->value(), 2.0);
        // The boxes still hold 1 to 9 from view 1, so each of them changes here and triggers a
        // store. The edited view must be switched before the boxes are filled, or zeros would land
        // in view 1.
        window.EditView2();
        // Eight numbers are not padded to nine: the whole text is dropped, including the values
        // that could be read.
        for (QDoubleSpinBox* box : editor->Boxes())
            QCOMPARE(box->value(), 0.0);
        QCOMPARE(Fw()->Config()->Read("travikcave", "advanced", "view2").toString(), QString("0 0 0 0 0 0 0 0 0"));
        // Every box change stores: view 1 untouched by loading view 2.
        QCOMPARE(Fw()->Config()->Read("travikcave", "advanced", "view1").toString(), QString("1 2 3 4 5 6 7 8 9"));
    }

    void loadingTheStoredValuesSendsNothing()
    {
        WriteCave("main", "custom", false);
        WriteCave("advanced", "view3", "0.5 1 -2 0.5 -1 -2 1.5 -1 -2");
        TravikCaveAdvancedWidget window(Fw());
        // With custom views off nothing would be sent anyway, and the zero counts below would
        // prove nothing.
        window.ui.customMatrix->setChecked(true);
        window.EditView3();
        QSignalSpy sent(&window, &TravikCaveAdvancedWidget::SetViewDimensions);
        QSignalSpy updated(window.Editor(), &TravikCaveAdvancedEditViewWidget::ViewUpdated);
        // The boxes already hold these values, and a spin box emits no change when it is set to
        // the value it has.
        window.EditView3();
        QCOMPARE(updated.size(), 0);
        QCOMPARE(sent.size(), 0);
        // Ticking the box stored custom as true in the shared config, so it is put back.
        WriteCave("main", "custom", false);
    }

    void eyeBoxesRanges()
    {
        TravikCaveAdvancedWidget window(Fw());
        QSignalSpy eye(&window, &TravikCaveAdvancedWidget::SetEyePosition);
        // A spin box clamps what is out of range, so 100 becomes 99.99. The other two boxes take
        // 1000 and -1000 as they are.
        window.ui.eyeX->setValue(100);
        window.ui.eyeY->setValue(1000);
        window.ui.eyeZ->setValue(-1000);
        // The eye is sent once by the button, not by each of the three changes above.
        window.ui.updateEyePositionButton->click();
        QCOMPARE(eye.size(), 1);
        QCOMPARE(eye.at(0).at(0).value<QVector3D>(), QVector3D(99.99f, 1000, -1000));
        QCOMPARE(window.Editor()->ui.topLeftX->maximum(), 99.99);
        QCOMPARE(window.Editor()->ui.topLeftX->minimum(), -99.0);
        QCOMPARE(window.windowTitle(), QString("Advanced Travik Cave Settings"));
        QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window.isHidden());
    }

    void editViewTwoSendsViewOne()
    {
        WriteCave("main", "custom", false);
        WriteCave("advanced", "view2", "");
        TravikCaveAdvancedWidget window(Fw());
        QSignalSpy defaults(&window, &TravikCaveAdvancedWidget::SetUseDefaultViews);
        QSignalSpy sent(&window, &TravikCaveAdvancedWidget::SetViewDimensions);
        // Ticking sends the four stored views in turn (each box that loading
        // changes sends too), unticking the computed ones.
        window.ui.customMatrix->setChecked(true);
        // A view may send several times in a row while its boxes are filled, so repeats are
        // folded: 0, 0, 1, 1 gives 0, 1. A view that came back later would show up again and fail
        // the comparison.
        QList<int> order;
        for (const QList<QVariant>& s : sent)
            if (order.isEmpty() || order.last() != s.at(0).toInt())
                order << s.at(0).toInt();
        QCOMPARE(order, QList<int>({0, 1, 2, 3}));
        // Views are counted from 0, so this is view 4, the last one loaded.
        QCOMPARE(window.EditedView(), 3);
        QCOMPARE(Fw()->Config()->Read("travikcave", "main", "custom").toBool(), true);
        // Ticking loads the views through the editor without opening it.
        QVERIFY(window.Editor()->isHidden());
        sent.clear();
        // Opening view 2 must change no box, as the single signal counted below has to come from
        // the edit alone.
        window.ui.editView2->click();
        QVERIFY(window.Editor()->isVisible());
        window.Editor()->ui.bottomLeftY->setValue(-1.25);
        QCOMPARE(sent.size(), 1);
        // View 2 goes out as index 1. The corners follow it as arguments, so argument 2 is the
        // bottom left.
        QCOMPARE(sent.at(0).at(0).toInt(), 1);
        QCOMPARE(sent.at(0).at(2).value<QVector3D>(), QVector3D(0, -1.25f, 0));
        QCOMPARE(Fw()->Config()->Read("travikcave", "advanced", "view2").toString(), QString("0 0 0 0 -1.25 0 0 0 0"));
        window.ui.customMatrix->setChecked(false);
        QCOMPARE(defaults.size(), 1);
        // Without custom views a change is stored, not sent.
        sent.clear();
        window.Editor()->ui.bottomLeftY->setValue(-1.5);
        QCOMPARE(sent.size(), 0);
        QCOMPARE(Fw()->Config()->Read("travikcave", "advanced", "view2").toString(), QString("0 0 0 0 -1.5 0 0 0 0"));
    }

    void windowlessRenderSystemMakesNoView()
    {
        // The windowless render system has no render textures: the views are
        // refused with one error and none stays half made.
        WriteCave("main", "enabled", true);
        WriteCave("main", "views", 3);
        // Three panels of 64 side by side fill the desktop width of 192.
        WriteCave("main", "viewport size", QSize(64, 48));
        WriteCave("main", "desktop size", QSize(192, 48));
        WriteCave("main", "horizontal fov", 60.0);
        TravikCaveManager manager(Fw(), nullptr);
        // Takes the keys written above into the static settings, so it has to come after them.
        manager.LoadSettings();
        QVERIFY(manager.Enabled());
        QCOMPARE(TravikCaveManager::Settings().views, 3);
        // The counter is shared by all managers, so the checks use the difference and not a fixed
        // value.
        const int counter = TravikCaveManager::Settings().renderTextureCounter;
        LogCapture capture;
        manager.SetupWindows();
        QCOMPARE(manager.Windows().size(), 0);
        QCOMPARE(capture.CountStartingWith("Error:"), 1);
        // The counter moves on for each refused view too, so a failed attempt uses up its names.
        QCOMPARE(TravikCaveManager::Settings().renderTextureCounter, counter + 3);
        // Looks for each of the three names tried, as a texture left behind would still be
        // registered under its own.
        for (int i = counter; i < counter + 3; ++i)
            QVERIFY(!Ogre::TextureManager::getSingleton().resourceExists("CAVERtt" + std::to_string(i), Ogre::RGN_DEFAULT));
        // The config is shared, so the output is switched off again for whatever loads it next.
        WriteCave("main", "enabled", false);
    }
};

// Supplies a main() with a QApplication, which the settings windows need.
QTEST_MAIN(TestRenderingCave)
#include "test_rendering_cave.moc"
