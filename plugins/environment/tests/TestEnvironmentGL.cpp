// The sky drawn for real: Ogre's GL render system on an Xvfb of the test's
// own (Qt stays offscreen). The camera's picture of the sky at noon is bluer
// and brighter at the top than at midnight, and a box lit only by the sky's
// sun and ambient light is brighter at noon.
#include "EnvironmentTestSupport.h"

#include "EC_Mesh.h"

class TestEnvironmentGL : public QObject
{
    Q_OBJECT
    RenderTest::GLDisplay display_;
    std::unique_ptr<EnvironmentFixture> f_;
    QTemporaryDir files_;

    struct Shade
    {
        double brightness = 0, blue = 0, red = 0;
    };
    /// Mean colour of a rectangle of the picture, 0 to 255.
    static Shade Mean(const QImage& image, const QRect& area)
    {
        Shade s;
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
            {
                const QColor c = image.pixelColor(x, y);
                s.brightness += (c.red() + c.green() + c.blue()) / 3.0;
                s.blue += c.blue();
                s.red += c.red();
                ++n;
            }
        s.brightness /= n;
        s.blue /= n;
        s.red /= n;
        return s;
    }
    /// The picture of the main camera with the sky at the hour (simulated
    /// time, no clouds, time standing still).
    QImage At(EC_OrvaniteSky* sky, float hour)
    {
        sky->time.Set(hour);
        EnvironmentFixture::Invoke(sky, "OnUpdate", Q_ARG(float, 0.0f));
        f_->Fw()->ProcessOneFrame();
        return f_->camera->Component<EC_Camera>()->ToQImage(false);
    }

private slots:
    void initTestCase()
    {
        const QString why = display_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        display_.framework.reset();
        f_.reset(new EnvironmentFixture);
        QVERIFY(f_->Fw()->Asset()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
        RenderTest::MakeBox(files_.filePath("box.mesh"));
    }
    void cleanupTestCase()
    {
        f_.reset();
        display_.Stop();
    }

    void skyByTimeOfDay()
    {
        ScenePtr scene = f_->NewScene("Day");
        // Looking up at 45 degrees, toward the south where the noon sun stands.
        f_->Camera(scene, float3(0, 2, 0), float3(45, 180, 0));
        auto sky = EnvironmentFixture::Sky(scene, [](EC_OrvaniteSky* s) {
            s->timeMode.Set(1, AttributeChange::Disconnected);
            s->timeMultiplier.Set(0.f, AttributeChange::Disconnected);
            s->date.Set("21.6.2016", AttributeChange::Disconnected);
            s->latitude.Set(45.f, AttributeChange::Disconnected);
            s->cloudCoverage.Set(1, AttributeChange::Disconnected);
        });
        QVERIFY(sky->Atmosphere());
        const QImage noon = At(sky.get(), 12.f), night = At(sky.get(), 0.f);
        QVERIFY(!noon.isNull() && !night.isNull());
        const QRect top(0, 0, noon.width(), noon.height() / 5);
        const Shade day = Mean(noon, top), dark = Mean(night, top);
        QVERIFY2(day.brightness > dark.brightness + 40, qPrintable(QString("%1 %2").arg(day.brightness).arg(dark.brightness)));
        QVERIFY2(day.blue > day.red && day.blue > dark.blue + 40, qPrintable(QString("%1 %2 %3").arg(day.blue).arg(day.red).arg(dark.blue)));
        QVERIFY(sky->Atmosphere()->GetDrawRecord().skyCalls >= 2);
        f_->RemoveScene("Day");
    }

    void boxLitBySky()
    {
        ScenePtr scene = f_->NewScene("Box");
        f_->Camera(scene, float3(0, 3, 3), float3(-45, 0, 0));
        EntityPtr box = scene->CreateEntity();
        box->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 0), float3::zero, float3(2, 2, 2)));
        box->GetOrCreateComponent<EC_Mesh>()->meshRef.Set(AssetReference("local://box.mesh"));
        QTRY_VERIFY_WITH_TIMEOUT(box->Component<EC_Mesh>()->OgreEntity(), 10000);
        auto sky = EnvironmentFixture::Sky(scene, [](EC_OrvaniteSky* s) {
            s->timeMode.Set(1, AttributeChange::Disconnected);
            s->timeMultiplier.Set(0.f, AttributeChange::Disconnected);
            s->date.Set("21.6.2016", AttributeChange::Disconnected);
            s->latitude.Set(45.f, AttributeChange::Disconnected);
            s->cloudCoverage.Set(1, AttributeChange::Disconnected);
            s->lightSourceBrightness.Set(1.f, AttributeChange::Disconnected);
        });
        const QImage noon = At(sky.get(), 12.f), night = At(sky.get(), 0.f);
        QVERIFY(!noon.isNull() && !night.isNull());
        // The box fills the middle of the view.
        const QRect middle(noon.width() / 2 - 10, noon.height() / 2 - 10, 20, 20);
        const double lit = Mean(noon, middle).brightness, unlit = Mean(night, middle).brightness;
        QVERIFY2(lit > unlit + 40, qPrintable(QString("%1 %2").arg(lit).arg(unlit)));
        f_->RemoveScene("Box");
    }
};

QTEST_GUILESS_MAIN(TestEnvironmentGL)
#include "TestEnvironmentGL.moc"
