// A listing at the storage's key cap (100,000 keys) from an S3 peer on
// loopback (pages of 1,000 keys, as S3 answers) into the storage's folder
// tree and the shown panel: the process's peak resident memory grows by at
// most 100 MB over it. The test caps its own address space.
#include "HttpTestServer.h"
#include "OrvaniteStorage.h"
#include "TestSupport.h"
#include "TravikStorageListWidget.h"
#include "TravikStorageWidget.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QListWidget>

#include <malloc.h>

class TestStorageListing : public QObject
{
    Q_OBJECT

    /// The key of listing entry i: every key in the world's folder, or 1,000
    /// folders of 100 files.
    static QString Key(int i, bool flat)
    {
        return flat ? QString("w1/file%1.png").arg(i, 6, 10, QChar('0'))
                    : QString("w1/folder%1/file%2.mesh").arg(i / 100, 4, 10, QChar('0')).arg(i % 100);
    }
    /// The page of a list-type 2 listing after the continuation token (the
    /// index of its first key), as S3 writes it.
    static QByteArray Page(int first, int keys, bool flat)
    {
        const int last = std::min(keys, first + 1000);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                         "<Name>listing</Name><Prefix>w1/</Prefix><MaxKeys>1000</MaxKeys>";
        xml += "<KeyCount>" + QByteArray::number(last - first) + "</KeyCount>";
        xml += last < keys ? "<IsTruncated>true</IsTruncated><NextContinuationToken>" + QByteArray::number(last) +
                                 "</NextContinuationToken>"
                           : QByteArray("<IsTruncated>false</IsTruncated>");
        for (int i = first; i < last; ++i)
            xml += "<Contents><Key>" + Key(i, flat).toUtf8() +
                   "</Key><LastModified>2026-12-28T04:00:00.000Z</LastModified>"
                   "<ETag>&quot;" +
                   QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex() +
                   "&quot;</ETag><Size>1000</Size><StorageClass>STANDARD</StorageClass></Contents>";
        return xml + "</ListBucketResult>";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestMemory::CapAddressSpace(quint64(6) << 30));
    }

    void cappedListing_data()
    {
        QTest::addColumn<bool>("flat");
        QTest::newRow("one folder") << true;
        QTest::newRow("1,000 folders") << false;
    }
    void cappedListing()
    {
        QFETCH(bool, flat);
        const int keys = 100000;
        HttpTestServer peer;
        int pages = 0;
        peer.SetHandler([&](const TestHttpRequest& request) {
            const QUrlQuery query(QUrl::fromEncoded("http://x" + request.target));
            TestHttpResponse r;
            r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/xml")));
            r.body = Page(query.queryItemValue("continuation-token").toInt(), keys, flat);
            ++pages;
            return r;
        });
        QVERIFY(peer.Listen());
        QS3Config config("access", "secret", "listing", QS3Config::EUWest1);
        config.setEndpointUrl(QUrl(QString("http://127.0.0.1:%1").arg(peer.Port())));
        config.setPathStyle(true);

        auto storage = std::make_unique<OrvaniteStorage>(nullptr);
        storage->SetStorageInformation("http://listing.s3.amazonaws.com",
                                       "http://listing.s3.amazonaws.com/w1/scene.txml");
        storage->s3Client = new QS3Client(config);
        auto* panel = new TravikStorageWidget(nullptr, storage.get(), storage->CurrentState().hostUrl);
        storage->storageWidget = panel;
        panel->widget()->resize(545, 700);
        panel->widget()->show();

        malloc_trim(0);
        const bool measured = TestMemory::ResetPeakResident();
        const qint64 before = TestMemory::PeakResidentKiB();
        QS3ListObjectsResponse* response = storage->s3Client->listObjects("w1/");
        QVERIFY(response);
        connect(response, &QS3ListObjectsResponse::finished, storage.get(), &OrvaniteStorage::OnListObjectsFinished);
        QSignalSpy done(response, &QObject::destroyed);
        QVERIFY(done.wait(120000));
        QCOMPARE(pages, 100);
        QVERIFY(storage->state.rootFolder);
        storage->ShowFolder(storage->state.rootFolder);
        QListWidget* list = panel->ListView();
        list->doItemsLayout();
        QVERIFY(!list->viewport()->grab().isNull());
        const qint64 growthKiB = TestMemory::PeakResidentKiB() - before;
        // Every key is in the tree: the files of the world's folder, or its folders.
        QCOMPARE(list->count(), flat ? keys : 1000);

        if (!measured || before < 0)
            QSKIP("/proc/self/clear_refs cannot be written: the memory check is left out");
        if (DARIZI_ADDRESS_SANITIZER)
            QSKIP("under the address sanitizer freed memory stays held a while: the memory check is left out");
        qInfo("peak resident memory grew by %lld KiB over the listing", growthKiB);
        QVERIFY2(growthKiB <= 100 * 1000 * 1000 / 1024,
                 qPrintable(QString("peak memory grew by %1 MB").arg(growthKiB * 1024 / 1e6)));

        storage->storageWidget = nullptr;
        for (int row = list->count() - 1; row >= 0; --row)
            list->takeItem(row);
        delete panel;
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return RunWithFramework<TestStorageListing>(argc, argv);
}
#include "test_storage_listing.moc"
