// The environment page's effects in the 3D view's picture, under Ogre's GL
// render system on the test's own Xvfb (Qt offscreen, the picture read back):
// the time of day darkens the sky, bloom and HDR from the installation's
// compositor scripts, fog, and the shadow debug panels.
#include "RenderTestSupport.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"

#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_OgreCompositor.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UndoManager.h"

#include <OgreRenderSystem.h>
#include <OgreSceneManager.h>
#include <OgreViewport.h>

#include <QImage>

class TestBuildWidgetEnvironmentGL : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay gl_;
    std::unique_ptr<RenderTestFramework> t_;
    ScenePtr scene_;
    EntityPtr camera_;
    std::unique_ptr<TravikBuildEditor> editor_;
    std::unique_ptr<TravikBuildWidget> panel_;
    QTemporaryDir files_;
    UiGraphicsView* view_ = nullptr;
    entity_id_t nextId_ = 10;

    QImage Frame()
    {
        t_->fw->ProcessOneFrame();
        return view_->WorldImage();
    }
    /// The mean grey of a rectangle of the picture.
    static double Mean(const QImage& image, const QRect& r)
    {
        double sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                sum += qGray(image.pixel(x, y));
        return sum / double(r.width() * r.height());
    }
    /// Pixels of a row right of x0 brighter than the threshold.
    static int Bright(const QImage& image, int y, int x0, int x1, int threshold)
    {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            n += qGray(image.pixel(x, y)) > threshold ? 1 : 0;
        return n;
    }
    EntityPtr Box(const float3& pos, const float3& scale, const QString& material)
    {
        EntityPtr e = scene_->CreateEntity(nextId_++);
        e->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(pos, float3(), scale));
        auto mesh = e->GetOrCreateComponent<EC_Mesh>();
        QSignalSpy changed(mesh.get(), &EC_Mesh::MaterialChanged);
        mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {material}));
        mesh->meshRef.Set(AssetReference("box.mesh"));
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity() && changed.size() == 1, 10000); }();
        return e;
    }
    QString At(const QImage& image, int x, int y) const { return QString::number(image.pixel(x, y), 16); }

private slots:
    void initTestCase()
    {
        // The installation's media: the compositor scripts and their programs.
        qputenv("DARIZI_INSTALL_DIR", qgetenv("TRAVIK_BIN_DIR"));
        const QString why = gl_.StartDisplay();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_.reset(new RenderTestFramework);
        t_->fw->InitializeModules();
        QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()),
                 QString("OpenGL Rendering Subsystem"));
        view_ = t_->fw->Ui()->GraphicsView();
        view_->setFixedSize(QSize(400, 300));
        view_->SetFixedSceneSize(QSize(400, 300));
        RenderTest::MakeBox(files_.filePath("box.mesh"));
        const char* const material = "material %1\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n"
                                     "   emissive %2 1\n  }\n }\n}\n";
        RenderTest::WriteFile(files_.filePath("white.material"), QString(material).arg("w", "1 1 1").toUtf8());
        RenderTest::WriteFile(files_.filePath("grey.material"), QString(material).arg("g", "0.4 0.4 0.4").toUtf8());
        RenderTest::WriteFile(files_.filePath("black.material"), QString(material).arg("k", "0 0 0").toUtf8());
        QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
    }

    void init()
    {
        if (!t_)
            QSKIP("no display");
        scene_ = t_->fw->Scene()->CreateScene("Environment", true, true);
        camera_ = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        camera_->Component<EC_Camera>()->farPlane.Set(5000.f);
        camera_->Component<EC_Camera>()->SetActive();
        editor_.reset(new TravikBuildEditor(t_->fw.get(), nullptr, nullptr, nullptr, nullptr));
        editor_->SetAsker([](const QString&, const QString&) { return QMessageBox::Yes; });
        panel_.reset(new TravikBuildWidget(t_->fw.get(), editor_.get()));
        panel_->SetScene(scene_);
        panel_->RefreshEnvironmentPage();
    }

    void cleanup()
    {
        panel_.reset();
        editor_.reset();
        t_->Renderer()->SetMainCamera(nullptr);
        camera_.reset();
        t_->fw->Scene()->RemoveScene("Environment");
        scene_.reset();
        // The sky leaves its background on the kept viewport.
        if (Ogre::Viewport* viewport = t_->Renderer()->MainViewport())
            viewport->setBackgroundColour(Ogre::ColourValue::Black);
    }

    void cleanupTestCase()
    {
        t_.reset();
        gl_.Stop();
    }

    void nightDarkensTheSky()
    {
        panel_->Form()->skyComboBox->setCurrentIndex(TravikBuildWidget::Complex);
        panel_->Form()->skyTimeSlider->setValue(1200);
        Frame();  // the sky colours the viewport from the frame after it is made
        const double noon = Mean(Frame(), QRect(0, 0, 400, 300));
        panel_->Form()->skyTimeSlider->setValue(2300);
        const double night = Mean(Frame(), QRect(0, 0, 400, 300));
        QVERIFY2(night + 20 < noon, qPrintable(QString("%1 %2").arg(noon).arg(night)));
    }

    void bloomGlowsAroundABrightBox()
    {
        Box(float3(0, 0, -10), float3(1, 1, 1), "white.material");
        QImage plain = Frame();
        QVERIFY2(RenderTest::IsColour(plain.pixel(200, 150), 255, 255, 255), qPrintable(At(plain, 200, 150)));
        // The box's right edge at about x 240; the glow right of it.
        const int plainBright = Bright(plain, 150, 200, 400, 10);
        panel_->Form()->bloomCheckBox->setChecked(true);
        auto bloom = editor_->EnvironmentEntity()->Component<EC_OgreCompositor>("Bloom");
        QVERIFY(bloom && bloom->enabled.Get());
        QImage glow = Frame();
        const int glowBright = Bright(glow, 150, 200, 400, 10);
        QVERIFY2(glowBright > plainBright, qPrintable(QString("%1 %2").arg(plainBright).arg(glowBright)));
        panel_->Form()->bloomBlurWeightSpinBox->setValue(0.6);
        QCOMPARE(bloom->parameters.Get(), QVariantList{"BlurWeight=0.6"});
        QImage wide;
        for (int i = 0; i < 10; ++i)
            wide = Frame();
        const int wideBright = Bright(wide, 150, 200, 400, 10);
        QVERIFY2(wideBright > glowBright, qPrintable(QString("%1 %2").arg(glowBright).arg(wideBright)));
        panel_->Form()->bloomCheckBox->setChecked(false);
        QVERIFY(!editor_->EnvironmentEntity()->Component<EC_OgreCompositor>("Bloom"));
        QCOMPARE(Bright(Frame(), 150, 200, 400, 10), plainBright);
    }

    void hdrLowerMaximumBrightens()
    {
        Box(float3(0, 0, -10), float3(20, 20, 1), "grey.material");
        const double plain = Mean(Frame(), QRect(150, 100, 100, 100));
        panel_->Form()->hdrCheckBox->setChecked(true);
        const double full = Mean(Frame(), QRect(150, 100, 100, 100));
        panel_->Form()->hdrMaxLuminanceSpinBox->setValue(0.5);
        QImage lower;
        for (int i = 0; i < 3; ++i)
            lower = Frame();
        const double brighter = Mean(lower, QRect(150, 100, 100, 100));
        QVERIFY2(qAbs(full - plain) < 15, qPrintable(QString("%1 %2").arg(plain).arg(full)));
        QVERIFY2(brighter > full + 40, qPrintable(QString("%1 %2").arg(full).arg(brighter)));
    }

    void fogGreysADistantBlock()
    {
        Box(float3(0, 0, -2600), float3(400, 400, 1), "black.material");
        const QImage clear = Frame();
        QVERIFY2(qGray(clear.pixel(200, 150)) < 10, qPrintable(At(clear, 200, 150)));
        panel_->Form()->fogButton->setChecked(true);
        const QImage fogged = Frame();
        QVERIFY2(qGray(fogged.pixel(200, 150)) > 100, qPrintable(At(fogged, 200, 150)));
        panel_->Form()->fogButton->setChecked(false);
        QVERIFY2(qGray(Frame().pixel(200, 150)) < 10, qPrintable(At(Frame(), 200, 150)));
    }

    void shadowDebugPanelsShowAndGo()
    {
        Box(float3(0, 0, -10), float3(30, 30, 1), "black.material");
        // Texture shadows as a world with shadows on has them (see OgreWorld),
        // and a light that casts shadows: the shadow textures are drawn
        // (white where nothing casts).
        Ogre::SceneManager* manager = scene_->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager();
        manager->setShadowTechnique(Ogre::SHADOWTYPE_TEXTURE_MODULATIVE);
        manager->setShadowTextureCount(3);
        manager->setShadowTextureSize(256);
        EntityPtr sun = scene_->CreateEntity(nextId_++);
        sun->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 10, 0), float3(-60, 0, 0), float3::one));
        auto light = sun->GetOrCreateComponent<EC_Light>();
        light->type.Set(2);  // directional
        light->castShadows.Set(true);
        const QImage before = Frame();
        // The panels sit at the view's right edge, top first.
        const QRect corner(400 - 90, 4, 80, 60);
        QVERIFY2(Mean(before, corner) < 5, qPrintable(QString::number(Mean(before, corner))));
        const int steps = editor_->Undos()->Count();
        panel_->Form()->shadowDebugPanelsCheckBox->setChecked(true);
        auto world = scene_->Subsystem<OgreRenderer::OgreWorld>();
        QVERIFY(world->IsShadowDebugOverlaysVisible());
        const QImage shown = Frame();
        QVERIFY2(Mean(shown, corner) > 20, qPrintable(QString::number(Mean(shown, corner))));
        panel_->Form()->shadowDebugPanelsCheckBox->setChecked(false);
        QVERIFY(!world->IsShadowDebugOverlaysVisible());
        QVERIFY2(Mean(Frame(), corner) < 5, qPrintable(QString::number(Mean(Frame(), corner))));
        QCOMPARE(editor_->Undos()->Count(), steps);
    }
};

QTEST_MAIN(TestBuildWidgetEnvironmentGL)
#include "test_buildwidget_environment_gl.moc"
