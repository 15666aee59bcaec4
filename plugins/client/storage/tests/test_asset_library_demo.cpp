// The demo asset library as the stand-in web service serves it below its
// static file store: the default source loads it, every reference and
// preview it names is served, and the meshes are the converted models,
// whose own materials the installation's renderer knows (windowless).
#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "OrvaniteAssetLibrary.h"
#include "OgreMeshAsset.h"
#include "OrvaniteConstants.h"
#include "TestSupport.h"
#include "WebServiceProcess.h"

#include <QSignalSpy>
#include <QtTest>

#include <OgreMaterialManager.h>
#include <OgreMesh.h>
#include <OgreSubMesh.h>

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

    void shapesWearTheirMaterials()
    {
        // A shape placed before any material is chosen shows the materials
        // its mesh file names: the renderer knows each of them by that name.
        OrvaniteAssetLibrary library(Framework::instance);
        QSignalSpy updated(&library, &OrvaniteAssetLibrary::LibraryUpdated);
        library.UpdateLibrary();
        QVERIFY(PumpFramesUntil(Framework::instance, [&]() { return updated.count() > 0; }, 30000));
        const QList<OrvaniteAsset*> shapes = library.Assets(OrvaniteAsset::OgreMesh);
        QCOMPARE(shapes.size(), 3);
        for (const OrvaniteAsset* shape : shapes)
        {
            // (As a mesh, not as the bytes the case above downloaded.)
            Framework::instance->Asset()->ForgetAsset(shape->assetRef, false);
            AssetTransferPtr transfer = Framework::instance->Asset()->RequestAsset(shape->assetRef, "OgreMesh");
            QVERIFY(transfer);
            AssetPtr loaded;
            QObject::connect(transfer.get(), &IAssetTransfer::Succeeded, [&](AssetPtr asset) { loaded = asset; });
            QVERIFY2(PumpFramesUntil(Framework::instance, [&]() { return bool(loaded); }, 30000),
                     qPrintable(shape->assetRef));
            auto* mesh = dynamic_cast<OgreMeshAsset*>(loaded.get());
            QVERIFY(mesh && mesh->ogreMesh);
            QVERIFY(mesh->ogreMesh->getNumSubMeshes() > 0);
            for (unsigned i = 0; i < mesh->ogreMesh->getNumSubMeshes(); ++i)
            {
                // (A name the engine does not know leaves the submesh without one.)
                const std::string name = mesh->ogreMesh->getSubMesh(i)->getMaterialName();
                QVERIFY2(!name.empty() && Ogre::MaterialManager::getSingleton().getByName(name),
                         qPrintable(shape->assetRef + ": submesh " + QString::number(i) +
                                    " has no material the renderer knows"));
            }
        }
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestAssetLibraryDemo>(argc, argv);
}

#include "test_asset_library_demo.moc"
