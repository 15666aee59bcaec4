// The rendered 3D view behind the in-scene panels: Ogre's GL render system
// on the test's own Xvfb, Qt's widgets offscreen.
#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiProxyWidget.h"

#include <OgreEntity.h>
#include <OgreRenderSystem.h>
#include <OgreSubEntity.h>

#include <QImage>
#include <QWidget>

class TestRenderView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void viewShowsWorldBehindPanels();

private:
    RenderTest::GLDisplay gl_;
    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;
};

void TestRenderView::initTestCase()
{
    const QString why = gl_.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = gl_.framework.get();
    QVERIFY(t_->fw->Ui() && t_->fw->Ui()->GraphicsView());
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    RenderTest::MakeBox(files_.filePath("box.mesh"));
    RenderTest::WriteFile(files_.filePath("red.material"),
                          "material r\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n"
                          "   emissive 1 0 0 1\n  }\n }\n}\n");
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
}

void TestRenderView::cleanupTestCase()
{
    t_ = nullptr;
    gl_.Stop();
}

void TestRenderView::viewShowsWorldBehindPanels()
{
    UiGraphicsView* view = t_->fw->Ui()->GraphicsView();
    view->setFixedSize(400, 300);
    view->SetFixedSceneSize(QSize(400, 300));
    QWidget* panel = new QWidget;
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(0, 255, 0));
    panel->setPalette(palette);
    panel->resize(100, 50);
    UiProxyWidget* proxy = t_->fw->Ui()->AddWidgetToScene(panel, Qt::Widget);
    proxy->setPos(0, 0);
    proxy->show();

    ScenePtr scene = t_->fw->Scene()->CreateScene("View", true, true);
    EntityPtr camera = scene->CreateEntity(1);
    camera->GetOrCreateComponent<EC_Placeable>();
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    EntityPtr box = scene->CreateEntity(2);
    box->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 0, -3), float3(), float3(1, 1, 1)));
    auto mesh = box->GetOrCreateComponent<EC_Mesh>();
    QSignalSpy material(mesh.get(), &EC_Mesh::MaterialChanged);
    mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {"red.material"}));
    mesh->meshRef.Set(AssetReference("box.mesh"));
    QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity() && material.size() == 1, 10000);

    // No main camera yet: the plain sky.
    t_->fw->ProcessOneFrame();
    QVERIFY(view->WorldImage().isNull());

    cam->SetActive();
    t_->fw->ProcessOneFrame();
    QCOMPARE(view->WorldImage().size(), QSize(400, 300));
    const QImage shot = view->grab().toImage();
    QVERIFY2(RenderTest::IsColour(shot.pixel(50, 25), 0, 255, 0), qPrintable(QString::number(shot.pixel(50, 25), 16)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 255, 0, 0), qPrintable(QString::number(shot.pixel(200, 150), 16)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(390, 290), 0, 0, 0), qPrintable(QString::number(shot.pixel(390, 290), 16)));

    // Resized: the next frame's picture has the new size.
    view->setFixedSize(500, 300);
    view->SetFixedSceneSize(QSize(500, 300));
    t_->fw->ProcessOneFrame();
    QCOMPARE(view->WorldImage().size(), QSize(500, 300));
    const QImage wider = view->grab().toImage();
    QVERIFY(RenderTest::IsColour(wider.pixel(250, 150), 255, 0, 0));

    // The camera goes: the sky again.
    QVERIFY(scene->RemoveEntity(1));
    t_->fw->ProcessOneFrame();
    QVERIFY(view->WorldImage().isNull());
    t_->fw->Ui()->RemoveWidgetFromScene(panel);
    delete panel;
    QVERIFY(t_->fw->Scene()->RemoveScene("View"));
}

QTEST_MAIN(TestRenderView)
#include "TestRenderView.moc"
