// The build panel's axis gizmo under Ogre's GL render system on the test's
// own Xvfb (Qt stays offscreen): the overlay sits right of the panel, below
// the context panel, follows the panel's slide and exists only while the
// panel is shown; in the 3D view's picture it shows the three coloured axes
// and turns with the camera.
#include "RenderTestSupport.h"
#include "TestSupport.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "TravikOgreSceneRenderer.h"

#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <OgreOverlayElement.h>

#include <QGraphicsScene>
#include <QImage>

class TestBuildWidgetGL : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay gl_;
    RenderTestFramework* t_ = nullptr;
    ScenePtr scene_;
    EntityPtr camera_;

    /// The gizmo's square of the 3D view's picture after a few frames (the
    /// panel's per-frame update turns the gizmo, the next frame shows it).
    QImage GizmoPicture(TravikBuildWidget& panel)
    {
        PumpFrames(t_->fw.get(), 0);
        for (int i = 0; i < 3; ++i)
            t_->fw->ProcessOneFrame();
        const QImage view = t_->fw->Ui()->GraphicsView()->WorldImage();
        const float2 at = panel.AxisRenderer()->OverlayPosition();
        return view.copy(int(at.x), int(at.y), TravikBuildWidget::cAxisSize, TravikBuildWidget::cAxisSize);
    }
    /// The axis whose colour a pixel is near: 0 red (x), 1 green (y), 2
    /// blue (z); -1 for none.
    static int AxisOf(QRgb c)
    {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        if (r > 150 && r > g + 80 && r > b + 80)
            return 0;
        if (g > 150 && g > r + 80 && g > b + 80)
            return 1;
        if (b > 150 && b > r + 60 && b > g + 40)
            return 2;
        return -1;
    }
    /// Pixels of the picture near each axis colour.
    static QVector<int> AxisPixels(const QImage& picture)
    {
        QVector<int> n(3, 0);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (const int axis = AxisOf(picture.pixel(x, y)); axis >= 0)
                    ++n[axis];
        return n;
    }
    /// The mean position of an axis's pixels, relative to the picture's centre.
    static QPointF AxisCentre(const QImage& picture, int axis)
    {
        QPointF sum;
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (AxisOf(picture.pixel(x, y)) == axis)
                {
                    sum += QPointF(x, y);
                    ++n;
                }
        return n ? sum / n - QPointF(picture.width() / 2.0, picture.height() / 2.0) : QPointF();
    }
    static int DifferentPixels(const QImage& a, const QImage& b)
    {
        int n = 0;
        for (int y = 0; y < qMin(a.height(), b.height()); ++y)
            for (int x = 0; x < qMin(a.width(), b.width()); ++x)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    }
    void Save(const QImage& image, const QString& name)
    {
        if (!qEnvironmentVariableIsEmpty("TRAVIK_BUILDMODE_SHOTS"))
            image.save(qEnvironmentVariable("TRAVIK_BUILDMODE_SHOTS") + "/" + name);
    }

private slots:
    void initTestCase()
    {
        // The installation's media: the gizmo mesh and its axis materials.
        qputenv("DARIZI_INSTALL_DIR", qgetenv("TRAVIK_BIN_DIR"));
        const QString why = gl_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_ = gl_.framework.get();
        scene_ = t_->fw->Scene()->CreateScene("World", true, true);
        camera_ = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        camera_->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 10), float3(), float3::one));
        t_->Renderer()->SetMainCamera(camera_->Component<EC_Camera>().get());
    }

    void cleanupTestCase()
    {
        camera_.reset();
        scene_.reset();
        t_ = nullptr;
        gl_.Stop();
    }

    void axisOverlayBesideThePanels()
    {
        TravikBuildEditor editor(t_->fw.get(), nullptr, nullptr, nullptr, nullptr);
        TravikBuildWidget panel(t_->fw.get(), &editor);
        auto* context = new TravikBuildContextWidget(t_->fw.get(), &editor, nullptr, nullptr);
        panel.SetContextWidget(context);
        QVERIFY(!panel.AxisRenderer());
        panel.SetVisible(true);
        QVERIFY(panel.AxisRenderer());
        Ogre::OverlayElement* element = panel.AxisRenderer()->OgreOverlayElement();
        QVERIFY(element);
        QCOMPARE(panel.AxisRenderer()->OverlaySize(), float2(80, 80));
        QCOMPARE(qreal(element->getLeft()), panel.size().width());
        QCOMPARE(element->getTop(), 0.f);
        // Below a shown context panel; and with the panel when it slides.
        context->Show();
        QTRY_VERIFY(context->IsVisible() && !context->Animations()->IsRunning());
        panel.RepositionSceneAxisOverlay();
        QCOMPARE(qreal(element->getTop()), context->size().height());
        panel.setPos(-100, panel.pos().y());
        panel.RepositionSceneAxisOverlay();
        QCOMPARE(qreal(element->getLeft()), panel.size().width() - 100);

        // Only while shown.
        panel.Hide();
        QVERIFY(!panel.AxisRenderer());
    }

    void axisOverlayInTheViewsPicture()
    {
        UiGraphicsView* view = t_->fw->Ui()->GraphicsView();
        view->setFixedSize(1000, 600);
        view->SetFixedSceneSize(QSize(1000, 600));
        TravikBuildEditor editor(t_->fw.get(), nullptr, nullptr, nullptr, nullptr);
        TravikBuildWidget panel(t_->fw.get(), &editor);
        auto* context = new TravikBuildContextWidget(t_->fw.get(), &editor, nullptr, nullptr);
        panel.SetContextWidget(context);
        panel.SetVisible(true);
        context->Show();
        QVERIFY(PumpFramesUntil(t_->fw.get(), [&]() {
            return !panel.Animations()->IsRunning() && context->IsVisible() && !context->Animations()->IsRunning();
        }));
        panel.RepositionSceneAxisOverlay();
        // Right of the build panel, just below the context panel.
        QCOMPARE(qreal(panel.AxisRenderer()->OverlayPosition().x), panel.size().width());
        QCOMPARE(qreal(panel.AxisRenderer()->OverlayPosition().y), context->size().height());
        QVERIFY(qreal(panel.AxisRenderer()->OverlayPosition().y) >= context->sceneBoundingRect().bottom() - 1);

        // The mesh and its three materials arrive from the installation's media.
        QVERIFY(PumpFramesUntil(t_->fw.get(), [&]() { return panel.AxisRenderer()->PendingCreations().isEmpty(); }));
        auto placeable = camera_->Component<EC_Placeable>();
        placeable->transform.Set(Transform(float3(0, 0, 10), float3(-20, 30, 0), float3::one));
        const QImage first = GizmoPicture(panel);
        Save(view->WorldImage(), "axis-overlay-view.png");
        Save(first.scaled(320, 320), "axis-overlay-1.png");
        const QVector<int> axes = AxisPixels(first);
        // Each axis shows in its own colour, as a line of some length, not
        // as a dot.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(axes[i] >= 20, qPrintable(QString("axis %1: %2 pixels").arg(i).arg(axes[i])));

        // Another camera orientation turns the gizmo.
        placeable->transform.Set(Transform(float3(0, 0, 10), float3(-60, 120, 0), float3::one));
        const QImage second = GizmoPicture(panel);
        Save(second.scaled(320, 320), "axis-overlay-2.png");
        QVERIFY2(DifferentPixels(first, second) > 100, qPrintable(QString::number(DifferentPixels(first, second))));
        for (int n : AxisPixels(second))
            QVERIFY(n >= 10);

        // After those turns, looking back along +z: up stays up (y, green,
        // above the middle) and x (red) points left.
        placeable->transform.Set(Transform(float3(0, 0, 10), float3(-7, 180, 0), float3::one));
        const QImage back = GizmoPicture(panel);
        Save(back.scaled(320, 320), "axis-overlay-3.png");
        QVERIFY2(AxisCentre(back, 1).y() < -10, qPrintable(QString::number(AxisCentre(back, 1).y())));
        QVERIFY2(AxisCentre(back, 0).x() < -10, qPrintable(QString::number(AxisCentre(back, 0).x())));
        panel.Hide();
    }
};

QTEST_MAIN(TestBuildWidgetGL)
#include "test_buildwidget_gl.moc"
