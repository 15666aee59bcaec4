// The build panel's axis gizmo under Ogre's GL render system on the test's
// own Xvfb (Qt stays offscreen): the overlay sits right of the panel, below
// the context panel, follows the panel's slide and exists only while the
// panel is shown.
#include "RenderTestSupport.h"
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
};

QTEST_MAIN(TestBuildWidgetGL)
#include "test_buildwidget_gl.moc"
