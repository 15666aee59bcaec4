// The renderer's settings from the framework configuration, read when it starts.
#include "ConfigAPI.h"
#include "RenderTestSupport.h"

// The quality is checked on a started renderer instead of through the configuration, so each row
// covers both reading the key and converting its value.
class TestRendererSettings : public QObject
{
    Q_OBJECT
private slots:
    void shadowQualityFromConfiguration_data()
    {
        QTest::addColumn<QVariant>("stored");  // invalid: no key
        QTest::addColumn<int>("quality");
        QTest::newRow("absent") << QVariant() << 0;
        QTest::newRow("off") << QVariant(0) << 0;
        QTest::newRow("low") << QVariant(1) << 1;
        QTest::newRow("high") << QVariant(2) << 2;
        // A number stored as text has to convert: "2" gives quality 2, not the 0 of an absent key.
        QTest::newRow("text") << QVariant("2") << 2;
    }
    void shadowQualityFromConfiguration()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, quality);
        // The setting is read at start, so the key has to be written in this callback; an invalid
        // QVariant writes nothing.
        RenderTestFramework t(false, [&](Framework* fw) {
            if (stored.isValid())
                fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", stored);
        });
        QVERIFY(t.Renderer());
        QCOMPARE(t.Renderer()->ShadowQuality(), quality);
    }
};

QTEST_MAIN(TestRendererSettings)
#include "TestRendererSettings.moc"
