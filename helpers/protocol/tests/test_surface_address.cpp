// The surfaces' one address rule over the shared table of addresses.
#include "SurfaceAddress.h"
#include "SurfaceAddressCases.h"

#include <QtTest>

class TestSurfaceAddress : public QObject
{
    Q_OBJECT
private slots:
    // Turns the shared table into rows, so an address added there is tested here without further
    // change.
    void rule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("webPage");
        QTest::addColumn<bool>("networkMedia");
        for (const SurfaceAddressCase& c : SurfaceAddressCases())
            QTest::newRow(c.name) << c.address << c.webPage << c.networkMedia;
    }
    // Puts each address through both rules twice, as text and as a parsed QUrl, so that the
    // overloads cannot come to differ.
    void rule()
    {
        QFETCH(QString, address);
        QFETCH(bool, webPage);
        QFETCH(bool, networkMedia);
        QCOMPARE(SurfaceAddress::IsWebPage(address), webPage);
        QCOMPARE(SurfaceAddress::IsNetworkMedia(address), networkMedia);
        // As the helpers see them: parsed addresses.
        const QUrl parsed(address.trimmed(), QUrl::StrictMode);
        QCOMPARE(SurfaceAddress::IsWebPage(parsed), webPage);
        QCOMPARE(SurfaceAddress::IsNetworkMedia(parsed), networkMedia);
    }
};

// No application object is made, as QString and QUrl work without one.
QTEST_APPLESS_MAIN(TestSurfaceAddress)
#include "test_surface_address.moc"
