// The demo asset library as the stand-in web service serves it below its
// static file store: the default source loads it, every reference and
// preview it names is served, and the meshes are the converted models.
#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteConstants.h"
#include "TestSupport.h"
#include "WebServiceProcess.h"

#include <QSignalSpy>
#include <QtTest>

class TestAssetLibraryDemo : public QObject
{
    Q_OBJECT

    WebServiceProcess service;

    /// Downloads ref afresh; its bytes, or empty when the download failed.
    static QByteArray Download(const QString& ref)
    {
        AssetTransferPtr transfer = Framework::instance->Asset()->RequestAsset(ref, "Binary", true);
        if (!transfer)
            return QByteArray();
        QByteArray data;
        bool done = false;
        QObject::connect(transfer.get(), &IAssetTransfer::Succeeded, [&](AssetPtr asset) {
            data = asset->RawData();
            done = true;
        });
        QObject::connect(transfer.get(), &IAssetTransfer::Failed, [&](IAssetTransfer*, QString) { done = true; });
        PumpFramesUntil(Framework::instance, [&]() { return done; }, 30000);
        return data;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.Start());
        service.Configure();
        QCOMPARE(Orvanite::StaticStoreOrigin(), service.Origin());
    }

    void demoLibraryLoads()
    {
        OrvaniteAssetLibrary library(Framework::instance);
        QSignalSpy updated(&library, &OrvaniteAssetLibrary::LibraryUpdated);
        library.UpdateLibrary();
        QVERIFY(PumpFramesUntil(Framework::instance, [&]() { return updated.count() > 0; }, 30000));
        QCOMPARE(library.Assets(OrvaniteAsset::OgreMesh).size(), 3);
        QCOMPARE(library.Assets(OrvaniteAsset::OgreMaterial).size(), 4);
        QCOMPARE(library.Assets(OrvaniteAsset::Texture).size(), 2);
        const QString folder = service.Origin() + "/asset-library/";
        for (const OrvaniteAsset* asset : library.Assets())
        {
            QVERIFY2(asset->assetRef.startsWith(folder), qPrintable(asset->assetRef));
            const QByteArray data = Download(asset->assetRef);
            QVERIFY2(!data.isEmpty(), qPrintable(asset->assetRef));
            if (asset->type == OrvaniteAsset::OgreMesh)
            {
                QVERIFY2(data.startsWith(QByteArray("\x00\x10", 2)), qPrintable(asset->assetRef));  // a binary mesh
                QVERIFY(asset->ContainsTag("building block"));
            }
            if (!asset->previewUrl.isEmpty())
                QVERIFY2(Download(asset->previewUrl).startsWith("\x89PNG"), qPrintable(asset->previewUrl));
        }
        // Block shapes of build mode, with their submesh tags.
        QVERIFY(library.AvailableAssetTags().contains("2 submesh"));
        QVERIFY(library.FindAsset(folder + "meshes/arch.mesh"));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestAssetLibraryDemo>(argc, argv);
}

#include "test_asset_library_demo.moc"
