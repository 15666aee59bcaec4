// The scene import's own work on a scene of 2,000 entities naming 500 local
// assets (250 meshes, 250 materials of one texture each): the rows of the
// import (entities, files, the textures the materials name, the outside and
// same-name checks) and the dialog's reference rewriting, beside the host's
// CreateSceneDescFromXml of the same file, in the same run. Aim: the
// import's work within 1.5x of the read. The description is read once
// outside the timed part of the import.
#include "ClientBenchMain.h"
#include "OrvaniteStorage.h"
#include "TravikStorageSceneImporter.h"

#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Times building the import rows and rewriting the references of a generated scene, against the
// plain read of the same file. One Fixture, made by F() on first use and shared by both
// benchmarks, writes the files and sets up a live scene and a storage. BM_HostRead parses the file
// in every pass, while BM_ImportRowsAndRewriting parses it once and then turns the description
// into rows, which the rewriting takes as input. This struct carries the calls into the storage;
// Prepare has to run before Rows, so that there is a folder listing to work against.
struct SceneImportBench
{
    static bool Rows(OrvaniteStorage& s, const SceneDesc& desc, const QString& folder, Scene* scene,
                     TravikStorageImportEntityItemList& entities, TravikStorageImportAssetItemList& assets)
    {
        return s.MakeImportRows(desc, folder, "models/", scene, entities, assets);
    }
    static void Prepare(OrvaniteStorage& s)
    {
        // The listing already holds models/m1.mesh, a name that the fixture's meshes m0 to m249
        // also use, so the import meets an existing file.
        QS3ObjectList objects{QS3Object("w1/"), QS3Object("w1/models/m1.mesh", 10)};
        s.CreateRoot(objects);
        s.UpdateFolderObjects("w1/", objects);
        // Set after CreateRoot, so that the current folder is the root made from this listing.
        s.state.currentFolder = s.state.rootFolder;
    }
};

namespace
{
const int cEntities = 2000;
// Also the number of materials and of textures, which gives 3 * 250 = 750 files to import.
const int cMeshes = 250;

struct Fixture
{
    QTemporaryDir dir;
    QString path;
    ScenePtr scene;
    OrvaniteStorage* storage = nullptr;

    Fixture()
    {
        QDir(dir.path()).mkpath("models");
        QDir(dir.path()).mkpath("textures");
        for (int i = 0; i < cMeshes; ++i)
        {
            // Mesh and texture files hold just a word, as placeholders on disk. The material below
            // is written out properly because its texture_unit is where the texture's name comes
            // from.
            Write(dir.filePath(QString("models/m%1.mesh").arg(i)), "mesh");
            Write(dir.filePath(QString("mat%1.material").arg(i)),
                  QString("material M%1\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n    texture textures/t%1.png\n"
                          "   }\n  }\n }\n}\n")
                      .arg(i)
                      .toUtf8());
            Write(dir.filePath(QString("textures/t%1.png").arg(i)), "png");
        }
        QByteArray xml = "<scene>\n";
        // Each mesh and material serves 8 entities, as the index wraps at 250: i = 251 gives
        // entity 252 with models/m1.mesh and mat1.material. Each arg call fills all places of its
        // number.
        for (int i = 0; i < cEntities; ++i)
            xml += QString(" <entity id=\"%1\" sync=\"1\">\n"
                           "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"e%1\" name=\"Name\" id=\"name\" "
                           "type=\"string\"/></component>\n"
                           "  <component type=\"EC_Placeable\" sync=\"1\"><attribute value=\"%1,0,0,0,0,0,1,1,1\" "
                           "name=\"Transform\" id=\"transform\" type=\"Transform\"/></component>\n"
                           "  <component type=\"EC_Mesh\" sync=\"1\"><attribute value=\"models/m%2.mesh\" name=\"Mesh "
                           "ref\" id=\"meshRef\" type=\"AssetReference\"/><attribute value=\"mat%2.material\" "
                           "name=\"Mesh materials\" id=\"meshMaterial\" type=\"AssetReferenceList\"/></component>\n"
                           " </entity>\n")
                       .arg(i + 1)
                       .arg(i % cMeshes)
                       .toUtf8();
        xml += "</scene>\n";
        path = dir.filePath("scene.txml");
        Write(path, xml);
        // Needs a running framework, so the fixture cannot be made before the benchmarks are
        // started.
        scene = Framework::instance->Scene()->CreateScene("ImportBench", false, true);
        // The import is made against a scene that already has content, not an empty one.
        for (int i = 0; i < 100; ++i)
            scene->CreateEntity(0)->SetName(QString("live%1").arg(i));
        storage = new OrvaniteStorage(nullptr);
        storage->SetStorageInformation("https://bench.s3.amazonaws.com", "https://bench.s3.amazonaws.com/w1/scene.txml");
        SceneImportBench::Prepare(*storage);
    }
    static void Write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        // The file is closed when f goes out of scope, so the data is complete for the next
        // reader.
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    }
};

Fixture& F()
{
    static Fixture* f = new Fixture;
    return *f;
}

void BM_HostRead(benchmark::State& state)
{
    // Fetched before the loop, so building the fixture is not timed.
    Fixture& f = F();
    for (auto _ : state)
    {
        const SceneDesc desc = f.scene->CreateSceneDescFromXml(f.path);
        // 500 assets, not 750: the scene file names meshes and materials, while textures are named
        // only inside the materials.
        if (desc.entities.size() != cEntities || desc.assets.size() != 2 * cMeshes)
            state.SkipWithError("the scene did not read");
        benchmark::DoNotOptimize(desc);
    }
}

void BM_ImportRowsAndRewriting(benchmark::State& state)
{
    Fixture& f = F();
    const SceneDesc read = f.scene->CreateSceneDescFromXml(f.path);
    const QString folder = f.dir.path() + "/";
    for (auto _ : state)
    {
        TravikStorageImportEntityItemList entities;
        TravikStorageImportAssetItemList assets;
        // Expects 750 asset rows, the 500 from the description plus the 250 textures found through
        // the materials.
        if (!SceneImportBench::Rows(*f.storage, read, folder, f.scene.get(), entities, assets) ||
            entities.size() != size_t(cEntities) || assets.size() != size_t(3 * cMeshes))
            state.SkipWithError("the rows are not those of the scene");
        // Rewriting changes the description in place, so each pass needs a copy with the original
        // references. The copy is part of the measured time.
        SceneDesc desc = read;
        TravikStorageSceneImporter::RewriteReferences(desc, "models/", assets);
        benchmark::DoNotOptimize(desc);
    }
}
}

BENCHMARK(BM_HostRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportRowsAndRewriting)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunClientBenchmarks(argc, argv);
}
