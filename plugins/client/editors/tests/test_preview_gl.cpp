// The preview renderer and the mesh viewer drawing for real: Ogre's GL render
// system on the test's own Xvfb. Qt offscreen: texture mode (pixels, two
// renderers, resize, device re-creation, the overlay in the 3D view's
// picture). With "-xcb" Qt's xcb platform on that display: window mode in a
// native widget, and the mesh viewer on a mesh converted by OgreXMLConverter.
#include "EditorsTestSupport.h"
#include "RenderTestSupport.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "IAsset.h"
#include "OrvaniteStorageItemWidget.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "TravikAssetSelectionWidget.h"
#include "TravikMeshEditor.h"
#include "TravikOgreSceneRenderer.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreRenderWindow.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>
#include <OgreTexture.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayElement.h>

#include <QApplication>
#include <QColorDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

namespace
{
RenderTest::GLDisplay display;
bool xcbPlatform = false;

bool Grey20(QRgb c)
{
    return qRed(c) == 20 && qGreen(c) == 20 && qBlue(c) == 20;
}
}

class TestPreviewGL : public QObject
{
    Q_OBJECT

    RenderTestFramework* t_ = nullptr;
    UiGraphicsView* view_ = nullptr;
    ScenePtr scene_;
    QTemporaryDir files_;

    Framework* Fw() const { return t_->fw.get(); }
    void Frame() { Fw()->ProcessOneFrame(); }
    /// A texture-mode renderer with a lit white cube in front of its camera.
    std::unique_ptr<TravikOgreSceneRenderer> CubeRenderer(const QSize& size = QSize(64, 64))
    {
        auto r = std::make_unique<TravikOgreSceneRenderer>(Fw(), size, Ogre::PF_A8R8G8B8);
        Ogre::Entity* cube = r->CreateMesh(Ogre::SceneManager::PT_CUBE);
        r->SetNodeTransform(cube->getParentSceneNode(), Transform(float3::zero, float3(0, 30, 20), float3(0.02f, 0.02f, 0.02f)));
        r->SetCameraDistance(5);
        r->OnStateUpdate(0);
        return r;
    }
    static std::string TrialName() { return AssetAPI::SanitateAssetRef(std::string("trial.material")); }
    static QPoint Centre(const QImage& image) { return QPoint(image.width() / 2, image.height() / 2); }

    void Press(QWidget* w, Qt::MouseButton button, QPoint at)
    {
        QMouseEvent e(QEvent::MouseButtonPress, at, button, button, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    void Move(QWidget* w, Qt::MouseButton held, QPoint at)
    {
        QMouseEvent e(QEvent::MouseMove, at, Qt::NoButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    void Release(QWidget* w, Qt::MouseButton button, QPoint at)
    {
        QMouseEvent e(QEvent::MouseButtonRelease, at, button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

private slots:
    void initTestCase()
    {
        const QString why = display.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_ = display.framework.get();
        QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
        QCOMPARE(QGuiApplication::platformName(), QString(xcbPlatform ? "xcb" : "offscreen"));
        qRegisterMetaType<AssetPtr>("AssetPtr");
        view_ = Fw()->Ui()->GraphicsView();
        view_->setFixedSize(400, 300);
        view_->SetFixedSceneSize(QSize(400, 300));
        scene_ = Fw()->Scene()->CreateScene("Preview", true, true);
        EntityPtr camera = scene_->CreateEntity(1);
        camera->GetOrCreateComponent<EC_Placeable>();
        camera->GetOrCreateComponent<EC_Camera>()->SetActive();
        Frame();
    }
    void cleanupTestCase()
    {
        scene_.reset();
        if (t_)
            Fw()->Scene()->RemoveScene("Preview");
        t_ = nullptr;
        display.framework.reset();
        if (!xcbPlatform)
            display.Stop();
    }

    // Texture mode (Qt offscreen).

    void cubePixels()
    {
        if (xcbPlatform)
            QSKIP("texture mode runs offscreen");
        auto r = CubeRenderer();
        QVERIFY(r->RenderTexture() && r->RenderTarget() && r->OgreViewport());
        QCOMPARE(QString::fromStdString(r->RenderTexture()->getName()), r->Id("RenderTexture"));
        QVERIFY(!r->OgreViewport()->isAutoUpdated());
        r->Update();
        const QImage image = r->ToQImage();
        QCOMPARE(image.size(), QSize(64, 64));
        QVERIFY2(Grey20(image.pixel(1, 1)), qPrintable(QString::number(image.pixel(1, 1), 16)));
        QVERIFY2(!Grey20(image.pixel(Centre(image))), qPrintable(QString::number(image.pixel(Centre(image)), 16)));
        if (!qEnvironmentVariableIsEmpty("TRAVIK_PREVIEW_SHOTS"))
            image.scaled(256, 256).save(qEnvironmentVariable("TRAVIK_PREVIEW_SHOTS") + "/texture-cube.png");
    }

    void twoRenderers()
    {
        if (xcbPlatform)
            QSKIP("texture mode runs offscreen");
        auto a = CubeRenderer();
        auto b = CubeRenderer();
        QVERIFY(a->RenderTexture() != b->RenderTexture());
        QVERIFY(a->CreateOverlay(float2(10, 10), float2(0, 0)) && b->CreateOverlay(float2(10, 10), float2(20, 0)));
        QVERIFY(a->OgreOverlay() != b->OgreOverlay());
        a.reset();
        QVERIFY(b->RenderTexture() && b->OgreOverlay() && b->OgreOverlay()->isVisible());
        b->Update();
        QVERIFY(!Grey20(b->ToQImage().pixel(32, 32)));
    }

    void resize()
    {
        if (xcbPlatform)
            QSKIP("texture mode runs offscreen");
        auto r = CubeRenderer();
        Ogre::Texture* texture = r->RenderTexture();
        r->SetBackgroundColor(Color::Red);
        r->OgreViewport()->setAutoUpdated(true);
        r->Resize(QSize(64, 64));
        QCOMPARE(r->RenderTexture(), texture);
        QCOMPARE(r->OgreViewport()->getBackgroundColour(), Ogre::ColourValue(20 / 255.f, 20 / 255.f, 20 / 255.f, 1));
        QVERIFY(!r->OgreViewport()->isAutoUpdated());
        r->Resize(QSize(96, 48));
        QCOMPARE(QString::fromStdString(r->RenderTexture()->getName()), r->Id("RenderTexture"));
        QCOMPARE(int(r->RenderTexture()->getWidth()), 96);
        r->Update();
        const QImage image = r->ToQImage();
        QCOMPARE(image.size(), QSize(96, 48));
        QVERIFY(!Grey20(image.pixel(Centre(image))));
    }

    void deviceCreated()
    {
        if (xcbPlatform)
            QSKIP("texture mode runs offscreen");
        auto r = CubeRenderer();
        r->SetBackgroundColor(Color(0, 0, 1, 1));
        QVERIFY(r->CreateOverlay(float2(64, 64), float2(7, 8), true));
        emit t_->Renderer()->DeviceCreated();
        QVERIFY(r->RenderTexture());
        QCOMPARE(int(r->RenderTexture()->getWidth()), 64);
        QCOMPARE(r->OgreViewport()->getBackgroundColour(), Ogre::ColourValue(0, 0, 1, 1));
        QVERIFY(r->OgreViewport()->isAutoUpdated());
        QVERIFY(r->OgreOverlayElement());
        QCOMPARE(r->OgreOverlayElement()->getLeft(), 7.f);
        QCOMPARE(r->OgreOverlayElement()->getTop(), 8.f);
        r->OgreViewport()->setAutoUpdated(false);
        r->Update();
        const QImage image = r->ToQImage();
        QVERIFY(RenderTest::IsColour(image.pixel(1, 1), 0, 0, 255));
        QVERIFY(!RenderTest::IsColour(image.pixel(Centre(image)), 0, 0, 255));
    }

    void overlayClamps()
    {
        if (xcbPlatform)
            QSKIP("texture mode runs offscreen");
        auto r = CubeRenderer();
        QVERIFY(r->CreateOverlay(float2(0, 20000), float2(-5, 5)));
        QCOMPARE(r->OverlaySize(), float2(1, 10000));
        QCOMPARE(r->OverlayPosition(), float2(0, 5));
        QCOMPARE(r->OgreOverlayElement()->getWidth(), 1.f);
        QCOMPARE(r->OgreOverlayElement()->getHeight(), 10000.f);
        QCOMPARE(r->OgreOverlay()->getZOrder(), Ogre::ushort(501));
        r->SetOverlayPosition(20000, -1);
        QCOMPARE(r->OverlayPosition(), float2(10000, 0));
        r->SetOverlaySize(float2(30, 0));
        QCOMPARE(r->OverlaySize(), float2(30, 1));
        r->DestroyOverlay();
        QVERIFY(!r->OgreOverlay() && !r->OgreOverlayElement());
        r->DestroyOverlay();  // harmless
    }

    void overlayInTheView()
    {
        if (xcbPlatform)
            QSKIP("texture mode runs offscreen");
        auto r = CubeRenderer();
        Frame();
        const QImage before = view_->WorldImage();
        QVERIFY(r->CreateOverlay(float2(64, 64), float2(100, 50), true));
        Frame();
        const QImage with = view_->WorldImage();
        // The preview's background and its cube in the view's picture.
        QVERIFY2(Grey20(with.pixel(102, 52)), qPrintable(QString::number(with.pixel(102, 52), 16)));
        QVERIFY(!Grey20(with.pixel(132, 82)));
        QVERIFY(before.pixel(102, 52) != with.pixel(102, 52));
        // Auto-updated: a change of its scene shows with frames alone.
        r->SetBackgroundColor(Color(0, 1, 0, 1));
        Frame();
        QVERIFY(RenderTest::IsColour(view_->WorldImage().pixel(102, 52), 0, 255, 0));
        if (!qEnvironmentVariableIsEmpty("TRAVIK_PREVIEW_SHOTS"))
            view_->WorldImage().save(qEnvironmentVariable("TRAVIK_PREVIEW_SHOTS") + "/overlay-in-view.png");
        r.reset();
        Frame();
        QVERIFY(!RenderTest::IsColour(view_->WorldImage().pixel(102, 52), 0, 255, 0));
    }

    // Window mode and the mesh viewer (Qt's xcb platform).

    void windowMode()
    {
        if (!xcbPlatform)
            QSKIP("window mode needs xcb");
        QWidget host;
        host.resize(200, 150);
        host.setAttribute(Qt::WA_NativeWindow);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        TravikOgreSceneRenderer r(Fw(), &host);
        QVERIFY(r.RenderTarget() && r.OgreViewport() && r.OgreViewport()->isAutoUpdated());
        Ogre::Entity* cube = r.CreateMesh(Ogre::SceneManager::PT_CUBE);
        r.SetNodeTransform(cube->getParentSceneNode(), Transform(float3::zero, float3(0, 30, 20), float3(0.02f, 0.02f, 0.02f)));
        r.SetCameraDistance(5);
        LogCapture log;
        QVERIFY(r.ToQImage().isNull());
        QVERIFY(log.Contains("QImage rendering not supported for RM_RenderWidget mode."));
        const unsigned frames = r.RenderTarget()->getStatistics().batchCount;
        Q_UNUSED(frames);
        for (int i = 0; i < 3; ++i)
            Frame();
        QImage shot = host.screen()->grabWindow(host.winId()).toImage();
        QVERIFY(Grey20(shot.pixel(2, 2)));
        QVERIFY(!Grey20(shot.pixel(100, 75)));
        // A resize reaches the render window after the widget's resize timer.
        host.resize(300, 200);
        QVERIFY2(QTest::qWaitFor([&r]() { return r.RenderTarget()->getWidth() == 300; }, 10000),
                 qPrintable(QString("%1 x %2").arg(r.RenderTarget()->getWidth()).arg(r.RenderTarget()->getHeight())));
        QCOMPARE(r.OgreViewport()->getActualWidth(), 300);
        Frame();
        shot = host.screen()->grabWindow(host.winId()).toImage();
        QVERIFY(!Grey20(shot.pixel(150, 100)));
    }

    void meshViewer()
    {
        if (!xcbPlatform)
            QSKIP("the viewer renders into a window");
        QFile file(qEnvironmentVariable("TRAVIK_PREVIEW_MESH"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray bytes = file.readAll();
        ConfigAPI* config = Fw()->Config();
        const QString cfg = ITravikAssetEditor::cConfigFile, section = TravikMeshEditor::cConfigSection;
        config->Write(cfg, section, "background-color", QColor(1, 2, 3, 0));
        config->Write(cfg, section, "directional-light-color", QColor(10, 200, 30));
        // A trial material chosen for submesh 1 earlier.
        AssetPtr trial = Fw()->Asset()->CreateNewAsset("OgreMaterial", "trial.material");
        QVERIFY(trial && trial->LoadFromFileInMemory(QByteArray("material Trial { technique { pass { diffuse 1 0 0 1 } } }")));
        config->Write(cfg, section, "material-1", "trial.material");

        OrvaniteStorageItemWidget node(nullptr, QString("three-parts.mesh"));
        auto* viewer = new TravikMeshEditor(Fw(), &node);
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        viewer->ResourceDownloaded(bytes);
        QVERIFY(viewer->Renderer() && viewer->MeshEntity() && viewer->MeshNode());
        Ui_TravikMeshEditorWidget& f = viewer->MeshForm();
        QWidget* label = f.renderTargetWidget;

        // Three selection widgets, stored as "material-0..2".
        const auto selections = viewer->findChildren<TravikAssetSelectionWidget*>();
        QCOMPARE(selections.size(), 3);
        for (TravikAssetSelectionWidget* s : selections)
            QCOMPARE(s->CurrentAssetRef(), s->property("submeshIndex").toInt() == 1 ? QString("trial.material") : QString());
        Ogre::Entity* entity = viewer->MeshEntity();
        QCOMPARE(entity->getSubEntity(0)->getMaterialName(), std::string("BaseWhite"));

        // Background alpha 0 comes back opaque; the stored light colour.
        QCOMPARE(viewer->Renderer()->OgreViewport()->getBackgroundColour(),
                 Ogre::ColourValue(1 / 255.f, 2 / 255.f, 3 / 255.f, 1));
        QVERIFY(viewer->DirectionalLight());
        QCOMPARE(viewer->DirectionalLight()->getDiffuseColour(), Ogre::ColourValue(10 / 255.f, 200 / 255.f, 30 / 255.f, 1));

        // Rotation through the transform handler.
        struct Row { float in; float out; int slider; };
        for (const Row& row : {Row{370, 10, 10}, Row{-10, 350, 350}, Row{-370, -10, 0}})
        {
            Transform t(float3::zero, float3(0, row.in, 0), float3::one);
            viewer->OnTransformChanged(t, true);
            QCOMPARE(viewer->Renderer()->NodeTransform(viewer->MeshNode()).rot.y, row.out);
            QCOMPARE(f.rotationYSlider->value(), row.slider);
        }
        Transform zero;
        viewer->OnTransformChanged(zero, true);

        // Dragging: 30 px left adds 30 degrees about Y, 10 px up 10 about X.
        Press(label, Qt::LeftButton, QPoint(100, 100));
        Move(label, Qt::LeftButton, QPoint(70, 100));
        Move(label, Qt::LeftButton, QPoint(70, 90));
        Release(label, Qt::LeftButton, QPoint(70, 90));
        QCOMPARE(viewer->Renderer()->NodeTransform(viewer->MeshNode()).rot, float3(10, 30, 0));
        // Right-dragging 80 px down from 50: distance 0, never negative.
        QCOMPARE(viewer->Renderer()->CameraDistance(), 50.f);
        Press(label, Qt::RightButton, QPoint(100, 100));
        Move(label, Qt::RightButton, QPoint(100, 180));
        Release(label, Qt::RightButton, QPoint(100, 180));
        QCOMPARE(viewer->Renderer()->CameraDistance(), 0.f);
        for (int delta : {-120, -120, 120})
        {
            QWheelEvent wheel(QPointF(50, 50), label->mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(label, &wheel);
        }
        QCOMPARE(viewer->Renderer()->CameraDistance(), 5.f);
        viewer->Renderer()->SetCameraDistance(6);

        // Auto-rotation about Y: 45 degrees in 60 frames of 1/60 s; none while dragging.
        viewer->OnTransformChanged(zero, true);
        f.autoRotateY->setChecked(true);
        for (int i = 0; i < 60; ++i)
            viewer->OnUpdate(1.f / 60.f);
        QVERIFY(qAbs(viewer->Renderer()->NodeTransform(viewer->MeshNode()).rot.y - 45.f) < 0.01f);
        Press(label, Qt::LeftButton, QPoint(10, 10));
        viewer->OnUpdate(1.f);
        QVERIFY(qAbs(viewer->Renderer()->NodeTransform(viewer->MeshNode()).rot.y - 45.f) < 0.01f);
        Release(label, Qt::LeftButton, QPoint(10, 10));
        f.autoRotateY->setChecked(false);
        QVERIFY(f.statsTextEdit->toPlainText().startsWith("FPS        "));

        // The directional light off and on again.
        f.directionalCheckBox->setChecked(false);
        QVERIFY(!viewer->DirectionalLight());
        QVERIFY(!f.buttonDirectional->isEnabled());
        QCOMPARE(config->Read(cfg, section, "directional-light-enabled").toBool(), false);
        f.directionalCheckBox->setChecked(true);
        QVERIFY(viewer->DirectionalLight() && f.buttonDirectional->isEnabled());
        QCOMPARE(viewer->DirectionalLight()->getDiffuseColour(), Ogre::ColourValue(10 / 255.f, 200 / 255.f, 30 / 255.f, 1));

        // Wireframe ignores trial materials until it is switched off.
        QCOMPARE(entity->getSubEntity(1)->getMaterialName(), TrialName());
        f.wireframeCheckBox->setChecked(true);
        for (unsigned i = 0; i < 3; ++i)
            QCOMPARE(QString::fromStdString(entity->getSubEntity(i)->getMaterialName()), TravikMeshEditor::cWireframeMaterial);
        selections[0]->SetAssetRef("trial.material");
        QCOMPARE(QString::fromStdString(entity->getSubEntity(0)->getMaterialName()), TravikMeshEditor::cWireframeMaterial);
        f.wireframeCheckBox->setChecked(false);
        QCOMPARE(entity->getSubEntity(0)->getMaterialName(), TrialName());
        QCOMPARE(entity->getSubEntity(1)->getMaterialName(), TrialName());
        QCOMPARE(entity->getSubEntity(2)->getMaterialName(), std::string("BaseWhite"));
        selections[0]->ClearAssetRef();
        QCOMPARE(entity->getSubEntity(0)->getMaterialName(), std::string("BaseWhite"));

        // The bounding box, drawn; a picture to look at.
        f.boundingBoxCheckBox->setChecked(true);
        QVERIFY(viewer->MeshNode()->getShowBoundingBox());
        Transform turned(float3::zero, float3(20, 35, 0), float3::one);
        viewer->OnTransformChanged(turned, true);
        viewer->Renderer()->SetCameraDistance(6);
        for (int i = 0; i < 3; ++i)
            Frame();
        const QImage shot = label->screen()->grabWindow(label->winId()).toImage();
        if (!qEnvironmentVariableIsEmpty("TRAVIK_PREVIEW_SHOTS"))
            viewer->screen()->grabWindow(viewer->winId()).save(qEnvironmentVariable("TRAVIK_PREVIEW_SHOTS") + "/mesh-viewer.png");
        QVERIFY(!RenderTest::IsColour(shot.pixel(shot.width() / 2, shot.height() / 2), 1, 2, 3));

        // The colour picker changes the preview while the user picks;
        // closing it writes the settings.
        viewer->OnPickColor("Background");
        QPointer<QColorDialog> picker = viewer->ColorPicker();
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(picker->windowTitle(), QString("Color Picker"));
        QCOMPARE(picker->currentColor(), QColor(1, 2, 3));
        picker->setCurrentColor(QColor(0, 51, 255));
        QCOMPARE(viewer->Renderer()->OgreViewport()->getBackgroundColour(), Ogre::ColourValue(0, 0.2f, 1, 1));
        QCOMPARE(f.buttonBackground->styleSheet(), QString("background-color: rgb(0,51,255);"));
        picker->close();
        QTRY_VERIFY(!picker);
        QCOMPARE(config->Read(cfg, section, "background-color").value<QColor>(), QColor(0, 51, 255));
        // "Reset to Default" of the button's context menu: the preview
        // changes, the setting waits for the viewer to close.
        {
            QMouseEvent up(QEvent::MouseButtonRelease, QPoint(3, 3), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(f.buttonBackground, &up);
        }
        QAction* reset = nullptr;
        for (QMenu* menu : viewer->findChildren<QMenu*>())
            for (QAction* a : menu->actions())
                if (a->text() == "Reset to Default")
                    reset = a;
        QVERIFY(reset);
        reset->trigger();
        for (QMenu* menu : viewer->findChildren<QMenu*>())
            menu->close();
        QCOMPARE(viewer->Renderer()->OgreViewport()->getBackgroundColour(),
                 Ogre::ColourValue(20 / 255.f, 20 / 255.f, 20 / 255.f, 1));
        QCOMPARE(config->Read(cfg, section, "background-color").value<QColor>(), QColor(0, 51, 255));

        // Settings written when the viewer goes; the temporary asset forgotten.
        const QString assetName = QString::fromStdString(viewer->MeshEntity()->getMesh()->getName());
        Q_UNUSED(assetName);
        delete viewer;
        QCOMPARE(config->Read(cfg, section, "render-bounding-box").toBool(), true);
        QCOMPARE(config->Read(cfg, section, "background-color").value<QColor>(), QColor(20, 20, 20));
        for (const QString& name : Fw()->Asset()->Assets().keys())
            QVERIFY2(!name.endsWith("_TravikMeshEditor.mesh"), qPrintable(name));
        Fw()->Asset()->ForgetAsset("trial.material", false);
    }

    void notAMesh()
    {
        if (!xcbPlatform)
            QSKIP("the viewer renders into a window");
        OrvaniteStorageItemWidget node(nullptr, QString("broken.mesh"));
        TravikMeshEditor viewer(Fw(), &node);
        EditorsTest::ModalOk ok;
        viewer.ResourceDownloaded("this is not a mesh");
        QCOMPARE(ok.texts, QStringList{"Mesh Loading Failed|Failed to load mesh asset from raw data"});
        QVERIFY(!viewer.Renderer() && !viewer.MeshEntity());
        // Controls that need the preview do nothing.
        viewer.MeshForm().wireframeCheckBox->setChecked(true);
        viewer.OnPickColor("Background");
        QVERIFY(!viewer.ColorPicker());
    }

    void triangles_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("999") << qint64(999) << "999";
        QTest::newRow("1000") << qint64(1000) << "1 000";
        QTest::newRow("123456") << qint64(123456) << "123 456";
        QTest::newRow("1234567") << qint64(1234567) << "1 234 567";
        QTest::newRow("12345678") << qint64(12345678) << "12345678";
    }
    void triangles()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(TravikMeshEditor::FormatTriangles(count), text);
    }
};

int main(int argc, char** argv)
{
    return RenderTest::RunOnDisplay<TestPreviewGL>(display, xcbPlatform, argc, argv);
}

#include "test_preview_gl.moc"
