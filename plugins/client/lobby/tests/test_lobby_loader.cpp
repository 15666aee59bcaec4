// The loader graphic and the world's screenshot file.
#include "Application.h"
#include "Framework.h"
#include "TestSupport.h"
#include "TravikLoaderWidget.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

namespace
{
    // The id is the name in lower case, so "Harbour" has the id "harbour" and worlds of different
    // names get different ids.
    Orvanite::Server World(const QString& name = "Harbour", const QString& company = "Demo")
    {
        Orvanite::Server s;
        s.name = name;
        s.company = company;
        s.txmlId = name.toLower();
        return s;
    }

    // Brings the path into Qt's form with forward slashes and no doubled or trailing ones, because
    // the test compares it as text.
    QString ScreenshotDir()
    {
        return QDir::cleanPath(QDir::fromNativeSeparators(Application::UserDataDirectory())) + "/halvorsoft/screenshots";
    }

    /// The loader painted into a transparent image of its size.
    QImage Painted(TravikLoaderWidget& loader)
    {
        QImage image(loader.boundingRect().size().toSize(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels. The tests read alpha 0 as "not painted", so the
        // image has to start out transparent.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        loader.paint(&painter, nullptr, nullptr);
        return image;
    }

    /// The bounding box of the pixels that match.
    template <typename Match> QRect Box(const QImage& image, Match match)
    {
        // A default QRect is null, and uniting it with a pixel gives that pixel. Without a match
        // the result stays null, which the tests use to show that nothing of that colour was
        // painted.
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (match(image.pixelColor(x, y)))
                    box |= QRect(x, y, 1, 1);
        return box;
    }

    // The alpha floor of 60 drops faint glyph edges but lies below the palest number tested, which
    // has alpha 74.
    bool Orange(const QColor& c) { return c.alpha() > 60 && c.red() > 200 && c.green() > 120 && c.blue() < 90; }
    // Grey means three channels less than 12 apart. The limit on red keeps out the light outline
    // of (183, 185, 184) as well as white.
    bool Grey(const QColor& c)
    {
        return c.alpha() > 60 && c.red() < 160 && qAbs(c.red() - c.green()) < 12 && qAbs(c.green() - c.blue()) < 12;
    }
}

// Exercises the loader without a scene, by reading its state back and by painting it into an image
// and measuring coloured pixels. Tests that need picture files pass Framework::instance and save
// PNGs under the path the server itself names; the others pass null. Many numbers follow from one
// layout: the image area starts 71 below the top, so a height of 700 leaves 629 for it. Veil and
// delayed screenshot depend on timers, so those tests wait on the event loop.
class TestLobbyLoader : public QObject
{
    Q_OBJECT
private slots:
    void ScreenshotPath_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");  // empty: no path
        // The file name is account, underscore, world. A run of blanks becomes a single
        // underscore, while underscores already there stay as they are.
        QTest::newRow("two blanks") << "Orvanite  Demo" << "Old Harbour" << "Orvanite_Demo_Old_Harbour.png";
        QTest::newRow("underscores") << "my_account" << "a_world" << "my_account_a_world.png";
        // ".." turns into "$d." and "/" into "$s", so "../../x" gives "$d.$s$d.$sx": one plain
        // file name without a separator that could lead out of the folder.
        QTest::newRow("parent folders") << "../../x" << "w" << "$d.$s$d.$sx_w.png";
        QTest::newRow("backslash") << "a\\b" << "w" << "a$bb_w.png";
        // Control characters are removed and not replaced. That includes tab and line break, which
        // do not become underscores as blanks do.
        QTest::newRow("control characters") << QString("Ac\x01me") << QString("Har\tbour\n") << "Acme_Harbour.png";
        // Removing the character leaves an empty name, which gives no path, just as a name that
        // was empty from the start.
        QTest::newRow("only a control character") << "Acme" << QString("\x07") << "";
        QTest::newRow("empty account") << "" << "Harbour" << "";
        QTest::newRow("empty world") << "Acme" << "" << "";
    }
    void ScreenshotPath()
    {
        QFETCH(QString, company);
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        const QString path = World(name, company).GetPictureFilePath();
        if (fileName.isEmpty())
        {
            QCOMPARE(path, QString());
            return;
        }
        QCOMPARE(path, ScreenshotDir() + "/" + fileName);
        // The folder has to exist once a path is handed out: other tests save straight to such a
        // path, and QImage::save creates no folders.
        QVERIFY(QDir(ScreenshotDir()).exists());
    }

    void ScreenshotLoadAndStore()
    {
        const Orvanite::Server world = World();
        QImage picture(160, 90, QImage::Format_RGB32);
        picture.fill(Qt::green);
        QVERIFY(picture.save(world.GetPictureFilePath(), "PNG"));
        // PNG keeps colours exactly, so the pixel can be compared without tolerance.
        QCOMPARE(world.LoadScreenShot(Framework::instance).pixelColor(3, 3), QColor(Qt::green));
        // Three reasons for a null image follow: no framework, no account name and thus no path,
        // and a world for which no file was stored.
        QVERIFY(world.LoadScreenShot(nullptr).isNull());
        QVERIFY(World("Harbour", "").LoadScreenShot(Framework::instance).isNull());
        QVERIFY(World("Elsewhere").LoadScreenShot(Framework::instance).isNull());

        TravikLoaderWidget loader(Framework::instance);
        loader.SetServer(world);
        QVERIFY(loader.HasScreenshot());
        // Setting a server without a picture must also drop the one loaded before, or the previous
        // world would stay on screen.
        loader.SetServer(World("Harbour", ""));
        QVERIFY(!loader.HasScreenshot());

        // Not connected to a world: nothing is written.
        const Orvanite::Server other = World("Lighthouse");
        other.StoreScreenShot(Framework::instance);
        QVERIFY(!QFile::exists(other.GetPictureFilePath()));
    }

    void Completion()
    {
        TravikLoaderWidget loader(nullptr);
        // -1 means that no progress has been reported yet, which differs from a progress of 0.
        QCOMPARE(loader.Completion(), -1.0);
        loader.SetCompletion(30);
        // Progress does not move backwards: after 30, the 20 is ignored.
        loader.SetCompletion(20);
        QCOMPARE(loader.Completion(), 30.0);
        // Values above 100 are cut to 100.
        loader.SetCompletion(150);
        QCOMPARE(loader.Completion(), 100.0);
        // Starting resets the progress to -1. Without that, the 100 of the previous run would hold
        // back the lower values of the next.
        loader.StartAnimation();
        QVERIFY(loader.IsAnimating());
        QCOMPARE(loader.Completion(), -1.0);
        loader.SetCompletion(12.5);
        // Set so that StopAnimation can be seen to clear it together with the progress.
        loader.forceVeil = true;
        loader.StopAnimation();
        QVERIFY(!loader.IsAnimating());
        QCOMPARE(loader.Completion(), -1.0);
        QVERIFY(!loader.forceVeil);
    }

    void States()
    {
        TravikLoaderWidget loader(nullptr);
        QVERIFY(!loader.isVisible());
        QCOMPARE(loader.zValue(), 505.0);
        loader.SetGeometry(QSizeF(1000, 700), QPointF(10, 20));
        QCOMPARE(loader.boundingRect(), QRectF(0, 0, 1000, 700));
        QCOMPARE(loader.pos(), QPointF(10, 20));

        // The strip's width follows the buttons; below one counts as one.
        loader.SetButtonCount(1);
        // The strip is the loader's width less 9, divided by the number of buttons: (1000 - 9) / 1
        // = 991.
        QCOMPARE(loader.MessageRect(), QRectF(0, 0, 991, 62));
        loader.Show();
        QVERIFY(loader.isVisible());
        // Show() puts the count back to two, whatever was set before: 991 / 2 = 495.5. A caller
        // that wants another count must set it after Show().
        QCOMPARE(loader.MessageRect(), QRectF(0, 0, 495.5, 62));
        for (int count : {0, -3})
        {
            loader.SetButtonCount(count);
            QCOMPARE(loader.MessageRect(), QRectF(0, 0, 991, 62));
        }

        // The veil climbs by 10 every tick to 200 and stays there.
        loader.StartAnimation();
        // The climb starts from 0 and needs 200 / 10 = 20 ticks, which arrive while the next line
        // runs the event loop.
        QCOMPARE(loader.VeilAlpha(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(loader.VeilAlpha(), 200, 10000);
        // Hiding also stops the animation. Called without an argument, it schedules no screenshot.
        loader.Hide();
        QVERIFY(!loader.isVisible());
        QVERIFY(!loader.IsAnimating());
        QVERIFY(!loader.IsScreenshotPending());
    }

    // The picture is scaled to cover the area of 1000 x 629 with its proportions kept, and the
    // surplus is cut equally on both sides. At 1600 x 900 the height 629 needs a width of 1118.2,
    // rounded up to 1119, and (1119 - 1000) / 2 = 59.5. At 900 x 1600 the width 1000 needs a
    // height of 1778, and (1778 - 629) / 2 = 574.5.
    void Crop_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<QRectF>("source");
        QTest::newRow("wider") << QSize(1600, 900) << QSize(1119, 629) << QRectF(59.5, 0, 1000, 629);
        QTest::newRow("taller") << QSize(900, 1600) << QSize(1000, 1778) << QRectF(0, 574.5, 1000, 629);
    }
    void Crop()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, scaled);
        QFETCH(QRectF, source);
        // Three bands across the longer side: red, green, blue.
        QImage image(picture, QImage::Format_RGB32);
        const bool wide = picture.width() > picture.height();
        QPainter p(&image);
        // Integer division loses a remainder: 3 x 533 = 1599 of 1600. The extra pixel per band
        // covers the last column, which would otherwise stay undefined.
        const int third = (wide ? picture.width() : picture.height()) / 3;
        for (int k = 0; k < 3; ++k)
        {
            const QColor c = QList<QColor>{Qt::red, Qt::green, Qt::blue}[k];
            p.fillRect(wide ? QRect(k * third, 0, third + 1, picture.height())
                            : QRect(0, k * third, picture.width(), third + 1), c);
        }
        // The painter has to let go of the image before it is saved.
        p.end();
        // The row's name is part of the world's name, so the rows use separate files.
        const Orvanite::Server world = World("Crop " + QString(QTest::currentDataTag()));
        QVERIFY(image.save(world.GetPictureFilePath(), "PNG"));

        TravikLoaderWidget loader(Framework::instance);
        loader.SetGeometry(QSizeF(1000, 700), QPointF());
        loader.SetServer(world);
        const QImage out = Painted(loader);
        QCOMPARE(loader.ScaledScreenshot().size(), scaled);
        QCOMPARE(loader.SourceRect(), source);
        QCOMPARE(out.pixelColor(500, 30).alpha(), 0);  // the top strip stays clear
        // The points lie just inside the outer bands. In the taller picture y = 75 maps to 75 - 71
        // + 574.5 = 578.5, and green starts near 592; y = 692 maps to 1195.5, and blue starts near
        // 1185. Moving them a little inwards would hit green.
        const QPoint first = wide ? QPoint(20, 385) : QPoint(500, 75);
        const QPoint last = wide ? QPoint(980, 385) : QPoint(500, 692);
        QCOMPARE(out.pixelColor(first), QColor(Qt::red));
        QCOMPARE(out.pixelColor(500, 385), QColor(Qt::green));
        QCOMPARE(out.pixelColor(last), QColor(Qt::blue));
        QCOMPARE(out.pixelColor(0, 385), QColor(183, 185, 184));  // the outline

        // The same size only moves the item and keeps the scaled copy.
        const qint64 key = loader.ScaledScreenshot().cacheKey();
        loader.SetGeometry(QSizeF(1000, 700), QPointF(5, 5));
        Painted(loader);
        QCOMPARE(loader.ScaledScreenshot().cacheKey(), key);
        // A new width changes the area to cover, so the kept copy no longer fits and must be
        // replaced.
        loader.SetGeometry(QSizeF(800, 700), QPointF(5, 5));
        Painted(loader);
        QVERIFY(loader.ScaledScreenshot().cacheKey() != key);
    }

    void Percentage_data()
    {
        QTest::addColumn<qreal>("completion");
        QTest::addColumn<int>("left");   // of the number's rectangle, from the centre
        QTest::addColumn<int>("alpha");
        // The alphas fit 50 + 2.55 x completion, cut to a whole number and limited to 255: 9.7
        // gives 74.7 and so 74, 57.2 gives 195, and 100 would give 305. A one-digit number has its
        // rectangle further left.
        QTest::newRow("9.7") << 9.7 << -175 << 74;
        QTest::newRow("57.2") << 57.2 << -148 << 195;
        QTest::newRow("100") << 100.0 << -148 << 255;
    }
    void Percentage()
    {
        QFETCH(qreal, completion);
        QFETCH(int, left);
        QFETCH(int, alpha);
        TravikLoaderWidget loader(nullptr);
        loader.SetGeometry(QSizeF(1000, 700), QPointF());
        QVERIFY(Box(Painted(loader), Orange).isNull());  // no progress yet: no number
        loader.SetCompletion(completion);
        const QImage out = Painted(loader);
        // The middle of the image area, 71 + 314.5 = 385.5, and not of the whole item.
        const QPointF centre(500, 71 + 629 * 0.5);
        // The number ends at the right edge of its rectangle; "%" is grey right of it.
        const QRect digits = Box(out, Orange);
        QVERIFY(!digits.isNull());
        // For 9.7 the edge is expected at 500 - 175 + 200 = 525, for the other rows at 552. The 12
        // pixels allow for the blank margin of a glyph in whatever font is used.
        QVERIFY2(qAbs(digits.right() - (centre.x() + left + 200)) <= 12, qPrintable(QString::number(digits.right())));
        QVERIFY(digits.left() > centre.x() + left);
        QVERIFY(qAbs(digits.center().y() - centre.y()) <= 12);
        // Smoothed glyph edges are paler than the fill, so the highest alpha found is that of the
        // number's colour.
        int maxAlpha = 0;
        for (int y = digits.top(); y <= digits.bottom(); ++y)
            for (int x = digits.left(); x <= digits.right(); ++x)
                if (Orange(out.pixelColor(x, y)))
                    maxAlpha = std::max(maxAlpha, out.pixelColor(x, y).alpha());
        QCOMPARE(maxAlpha, alpha);
        const QRect percent = Box(out, Grey);
        QVERIFY2(percent.left() >= centre.x() + left + 200,
                 qPrintable(QString("%1 %2 %3").arg(percent.left()).arg(percent.width()).arg(digits.right())));
        QVERIFY(percent.center().y() < centre.y());
        // One digit for 9.7, two for 57.2.
        QVERIFY((digits.width() < 80) == (completion < 10));
    }

    void Veil_data()
    {
        QTest::addColumn<bool>("withScreenshot");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("alpha");  // of a corner of the image area
        // With no picture behind it and no force, the veil is not painted at all, although its
        // alpha still climbs to 200.
        QTest::newRow("nothing behind") << false << false << 0;
        QTest::newRow("forced") << false << true << 200;
        // The picture is opaque, so the mix is opaque too; the veil's share is checked by the red
        // value instead.
        QTest::newRow("over the screenshot") << true << false << 255;
    }
    void Veil()
    {
        QFETCH(bool, withScreenshot);
        QFETCH(bool, force);
        QFETCH(int, alpha);
        const Orvanite::Server world = World("Veiled");
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(Qt::black);
        QVERIFY(picture.save(world.GetPictureFilePath(), "PNG"));
        TravikLoaderWidget loader(Framework::instance);
        loader.SetGeometry(QSizeF(600, 400), QPointF());
        if (withScreenshot)
            loader.SetServer(world);
        loader.StartAnimation();
        loader.forceVeil = force;
        QTRY_COMPARE_WITH_TIMEOUT(loader.VeilAlpha(), 200, 10000);
        const QImage out = Painted(loader);
        // A point below the top strip and away from the centre, so neither the message nor the
        // spinner covers it.
        const QColor corner = out.pixelColor(20, 380);
        QCOMPARE(corner.alpha(), alpha);
        if (withScreenshot)  // white at alpha 200 over black
            QCOMPARE(corner.red(), 200);
        // The spinner sits at the centre of the image area.
        QVERIFY(Box(out, [](const QColor& c) { return c.alpha() > 0 && c.blue() > c.red() + 60; })
                    .contains(QPoint(300, 71 + 329 / 2)));
    }

    void Message()
    {
        TravikLoaderWidget loader(nullptr);
        // A width of 1009 makes the strip come out even: 1009 - 9 = 1000, so 500 for two buttons
        // with the text centred at 250, and 1000 for one button with the centre at 500.
        loader.SetGeometry(QSizeF(1009, 400), QPointF());
        loader.Show();
        loader.SetMessage("Entering Harbour");
        const QRect two = Box(Painted(loader), Grey);
        QVERIFY(qAbs(two.center().x() - 250) <= 3);
        QVERIFY(two.top() >= 0 && two.bottom() < 62);
        loader.SetButtonCount(1);
        QVERIFY(qAbs(Box(Painted(loader), Grey).center().x() - 500) <= 3);
        // Resetting the server clears the message as well, so no grey pixel is left.
        loader.ResetServer();
        QVERIFY(Box(Painted(loader), Grey).isNull());
    }

    // The screenshot 30 s after entering belongs to the world entered.
    void DelayedScreenshot_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<bool>("haveCurrent");
        QTest::addColumn<QString>("currentName");
        QTest::addColumn<bool>("stored");
        QTest::newRow("still in the world") << "Demo" << true << "Harbour" << true;
        // The loader has moved on to this same world by then, but the pending screenshot is still
        // Harbour's, so nothing may be stored.
        QTest::newRow("another world entered") << "Demo" << true << "Lighthouse" << false;
        QTest::newRow("left the world") << "Demo" << true << "" << false;
        QTest::newRow("no account name") << "" << true << "Harbour" << false;
        // Without the callback the loader cannot confirm that the user is still in Harbour, and it
        // stores nothing.
        QTest::newRow("current world unknown") << "Demo" << false << "" << false;
    }
    void DelayedScreenshot()
    {
        QFETCH(QString, company);
        QFETCH(bool, haveCurrent);
        QFETCH(QString, currentName);
        QFETCH(bool, stored);
        TravikLoaderWidget loader(Framework::instance);
        // Replaces the long delay with a very short one so that the test need not wait for it.
        loader.SetScreenshotDelay(20);
        Orvanite::Server current = currentName.isEmpty() ? Orvanite::Server() : World(currentName, company);
        if (haveCurrent)
            loader.SetCurrentWorld([&current]() { return current; });
        QSignalSpy storing(&loader, &TravikLoaderWidget::StoringScreenshot);
        loader.SetServer(World("Harbour", company));
        loader.Show();
        loader.StartAnimation();
        // The argument true asks for the delayed screenshot, and the world set at this moment is
        // the one it belongs to.
        loader.Hide(true);
        // Without an account name the world has no picture path, so nothing is even scheduled.
        QCOMPARE(loader.IsScreenshotPending(), !company.isEmpty());
        // The loader moves on to the next world before the delay ends.
        loader.SetServer(World("Lighthouse", company));
        // The pending state ends whether or not a picture is stored, so afterwards the decision
        // has been made and the signal count is final.
        QTRY_VERIFY_WITH_TIMEOUT(!loader.IsScreenshotPending(), 10000);
        QCOMPARE(storing.count(), stored ? 1 : 0);
        // The spy has a first entry to read only if the signal was sent. It must name Harbour
        // although the loader now holds Lighthouse.
        if (stored)
            QCOMPARE(storing[0][0].value<Orvanite::Server>().name, QString("Harbour"));
    }
};

int main(int argc, char** argv)
{
    // Runs the rows above through the shared runner and passes its result on as the exit code.
    return RunWithFramework<TestLobbyLoader>(argc, argv);
}

#include "test_lobby_loader.moc"
