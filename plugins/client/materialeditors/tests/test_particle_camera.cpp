// "From Camera" of the particle editor's emitter and affector tabs on a host
// framework (windowless render system): the main camera's placeable, turned,
// gives the direction; without a main camera the emitter keeps its own and
// the affector gets the zero vector.
#include "HeadlessOgre.h"
#include "TestSupport.h"
#include "TravikParticleAffectorWidget.h"
#include "TravikParticleEmitterWidget.h"

#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

#include <OgreParticleAffector.h>
#include <OgreParticleEmitter.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>
#include <OgreRoot.h>
#include <OgreStringConverter.h>

// Runs both tabs against a live Ogre particle system and a real scene. initTestCase creates the
// template and the scene that the test and cleanupTestCase share as members. The test clicks each
// tab's camera button and compares what reached the Ogre object, and what the form shows, with the
// direction from Expected. It then repeats the clicks with the main camera cleared, so the second
// half relies on the values and signal counts left by the first.
class TestParticleCamera : public QObject
{
    Q_OBJECT

    Ogre::ParticleSystem* system_ = nullptr;
    ScenePtr scene_;

    Framework* Fw() const { return Framework::instance; }

    /// The direction the tabs must give: the camera's orientation on the forward vector.
    float3 Expected(Entity* camera) const
    {
        // Multiplying the quaternion by the vector rotates it. The world orientation is used, not
        // the placeable's own rotation, so a parent's turn would count too.
        return camera->Component<EC_Placeable>()->WorldOrientation() * scene_->ForwardVector();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
        QVERIFY(Fw() && Fw()->Renderer() && Fw()->Renderer()->OgreRoot());
        Ogre::ParticleSystemManager& particles = Ogre::ParticleSystemManager::getSingleton();
        bool loaded = false;
        // The plug-in is loaded only when no LinearForce factory is registered yet, so its
        // factories are not registered a second time.
        for (auto it = particles.getAffectorFactoryIterator(); it.hasMoreElements(); it.moveNext())
            loaded = loaded || it.peekNextKey() == "LinearForce";
        if (!loaded)
            Fw()->Renderer()->OgreRoot()->loadPlugin(OgreRenderer::EnginePluginDirectory() + "/Plugin_ParticleFX");
        // The manager owns the template. system_ is a plain pointer that is valid until
        // removeTemplate.
        system_ = particles.createTemplate("ParticleCameraTest", "General");
        scene_ = Fw()->Scene()->CreateScene("ParticleCamera", true, true);
        QVERIFY(scene_);
    }
    void cleanupTestCase()
    {
        // The renderer lets go of the camera before the scene that holds it is removed.
        Fw()->Renderer()->SetMainCamera(nullptr);
        Ogre::ParticleSystemManager::getSingleton().removeTemplate("ParticleCameraTest");
        // This member shares ownership of the scene, so it is dropped before the scene is removed
        // by name.
        scene_.reset();
        Fw()->Scene()->RemoveScene("ParticleCamera");
    }

    void directionFromATurnedCamera()
    {
        EntityPtr camera = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        camera->Component<EC_Placeable>()->transform.Set(
            Transform(float3(3, 2, 1), float3(20, 90, 0), float3(1, 1, 1)), AttributeChange::Default);
        camera->Component<EC_Camera>()->SetActive();
        // The tabs are handed no camera, so the comparisons below depend on this one being the
        // renderer's main camera.
        QCOMPARE(Fw()->Renderer()->MainCamera(), camera.get());
        const float3 dir = Expected(camera.get());
        // Guards the test itself: with a camera that hardly turned, a tab that wrote the plain
        // forward vector would pass as well.
        QVERIFY(dir.Distance(scene_->ForwardVector()) > 0.5f);

        Ogre::ParticleEmitter* emitter = system_->addEmitter("Point");
        TravikParticleEmitterWidget tab(Fw(), emitter);
        QSignalSpy touched(&tab, &TravikParticleEmitterWidget::Touched);
        tab.Form().directionFromCameraButton->click();
        const Ogre::Vector3 written = emitter->getDirection();
        // The tight tolerance applies to the emitter's own vector; a value read back from rounded
        // spin boxes could miss it.
        QVERIFY(float3(written.x, written.y, written.z).Distance(dir) < 1e-4f);
        // Leaves room for a box rounding to two decimals, which moves a value by at most 0.005.
        QVERIFY(std::abs(tab.Form().directionX->value() - dir.x) < 0.006);
        QCOMPARE(touched.count(), 1);  // the whole vector at once

        Ogre::ParticleAffector* force = system_->addAffector("LinearForce");
        TravikParticleAffectorWidget forceTab(Fw(), force);
        QSignalSpy forceTouched(&forceTab, &TravikParticleAffectorWidget::Touched);
        QWidget* row = nullptr;
        // The row is found by its dynamic property. Asking for a button inside it rules out other
        // widgets that carry the same parameter name.
        for (QWidget* w : forceTab.findChildren<QWidget*>())
            if (w->property("parameterName").toString() == "force_vector" && w->findChild<QPushButton*>())
                row = w;
        QVERIFY(row);
        row->findChild<QPushButton*>()->click();
        // Affector parameters are read through Ogre's string interface, so the vector is parsed
        // back from text before it is compared.
        const Ogre::Vector3 v = Ogre::StringConverter::parseVector3(force->getParameter("force_vector"));
        QVERIFY(float3(v.x, v.y, v.z).Distance(dir) < 1e-4f);
        QCOMPARE(forceTouched.count(), 1);
        for (QDoubleSpinBox* box : row->findChildren<QDoubleSpinBox*>("vectorWidget"))
            if (box->property("parameterSubComponent").toString() == "z")
                QVERIFY(std::abs(box->value() - dir.z) < 0.006);

        // Without a main camera: the emitter keeps its direction, the
        // affector gets the zero vector.
        Fw()->Renderer()->SetMainCamera(nullptr);
        QVERIFY(!Fw()->Renderer()->MainCamera());
        tab.Form().directionFromCameraButton->click();
        // Still 1 from the first click: without a camera the emitter tab reports no change. The
        // affector tab does count its zero vector as one, going from 1 to 2 below.
        QCOMPARE(touched.count(), 1);
        QVERIFY(emitter->getDirection() == written);
        row->findChild<QPushButton*>()->click();
        QCOMPARE(QString::fromStdString(force->getParameter("force_vector")), QString("0 0 0"));
        QCOMPARE(forceTouched.count(), 2);
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestParticleCamera>(argc, argv);
}
#include "test_particle_camera.moc"
