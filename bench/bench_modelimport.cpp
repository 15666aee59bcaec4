// Importing a generated OBJ of 200,000 triangles in 20 groups through
// OrvaniteOpenAssetImporter (library read, submeshes, buffers, reorganising)
// beside Assimp::Importer::ReadFile of the same file with the same steps, in
// a host under the windowless render system. Aim: the import within 1.5x of
// the library read.
// And ImportWithExternalAnimations of a generated COLLADA rig of 50 bones
// with four animation files (skeleton, bind pose, sampled animations, the
// pass through the skeleton file format) beside ReadFile of the same five
// files. Aim: within 3x of the library reads.
// And the library's read in the child program TravikModelImporter (request,
// the files it asks for, the answer and its checked reading back into a
// scene; the child started once and reused) beside Assimp::Importer::ReadFile
// in-process, for the demo harbour's buoy and a generated OBJ of 100,000
// triangles. Aim: within 1.5x of the in-process read.
#include "AssetAPI.h"
#include "Framework.h"
#include "ImporterChild.h"
#include "OgreMeshAsset.h"
#include "OrvaniteOpenAssetImporter.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>

#include <OgreSkeleton.h>

#include <QApplication>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
    // Filled by main before the benchmarks run and reset there at the end, while the QApplication
    // still exists; left to static destruction, it would outlive the application object.
    std::unique_ptr<Framework> framework;
    QString modelPath;
    QString rigPath;
    QStringList animationPaths;
    // Runs parallel to animationPaths: entry i holds the bytes written to path i. The import
    // benchmark hands out raw pointers into these arrays, so they must not change while it runs.
    QList<QByteArray> animationBytes;
    QByteArray rigBytes;
    /// The models of the child read: the demo buoy, the 100,000 triangles.
    QStringList childModels;

    /// A chain of 'bones' joints J0 ... (each 0.1 above the one before) with one
    /// animation moving every joint; with a mesh of a strip weighted along the chain.
    QByteArray MakeRig(int bones, bool withMesh, const QByteArray& animation)
    {
        QByteArray d = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
                       "<asset><up_axis>Y_UP</up_axis></asset>\n";
        // Two rows of two vertices belong to each joint, the rows 0.05 apart where the joints are
        // 0.1 apart. 50 bones give 100 rows, so 200 vertices.
        const int columns = 2 * bones;  // vertices per side of the strip
        if (withMesh)
        {
            QByteArray pos, tris, joints, binds, weights, vcount, v;
            for (int i = 0; i < columns; ++i)
                for (int side = 0; side < 2; ++side)
                    pos += QByteArray::number(side) + " " + QByteArray::number(i * 0.05) + " 0 ";
            for (int i = 0; i + 1 < columns; ++i)
            {
                // Rows i and i + 1 form a quad of two triangles that share the edge b-c. For i = 0
                // the corners are 0, 1, 2, 3 and the triangles 0 2 1 and 2 3 1, both wound the
                // same way.
                const int a = 2 * i, b = a + 1, c = a + 2, e = a + 3;
                tris += QByteArray::number(a) + " " + QByteArray::number(c) + " " + QByteArray::number(b) + " " +
                        QByteArray::number(c) + " " + QByteArray::number(e) + " " + QByteArray::number(b) + " ";
            }
            for (int j = 0; j < bones; ++j)
            {
                joints += "J" + QByteArray::number(j) + " ";
                // The inverse bind matrix, row by row with the translation in the fourth column.
                // Joint j rests at height 0.1 * j, so its inverse moves down by as much: -0.3 for
                // J3. It must agree with the node offsets below, or the mesh is deformed in its
                // rest pose.
                binds += "1 0 0 0 0 1 0 " + QByteArray::number(-0.1 * j) + " 0 0 1 0 0 0 0 1 ";
            }
            for (int vtx = 0; vtx < 2 * columns; ++vtx)
            {
                // Four successive vertices share a joint: vertex 7 gets 7 / 4 = 1, so J1 and the
                // next one, J2.
                const int j = qMin(bones - 1, vtx / 4);
                vcount += "2 ";
                // Two pairs of joint index and weight index. Both point at the single weight 0.5,
                // so the influences of a vertex add up to 1. The last four vertices have no next
                // joint and name the last one twice, which still adds up to 1.
                v += QByteArray::number(j) + " 0 " + QByteArray::number(qMin(bones - 1, j + 1)) + " 0 ";
            }
            // The counts in the markup have to match the lists built above. With 50 bones there
            // are 100 * 6 = 600 position floats for 200 vertices, 99 * 2 = 198 triangles and 50 *
            // 16 = 800 matrix floats.
            d += "<library_geometries><geometry id=\"strip\"><mesh>\n"
                 "<source id=\"p\"><float_array id=\"pa\" count=\"" + QByteArray::number(columns * 6) + "\">" + pos +
                 "</float_array><technique_common><accessor source=\"#pa\" count=\"" + QByteArray::number(columns * 2) +
                 "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
                 "type=\"float\"/></accessor></technique_common></source>\n"
                 "<vertices id=\"vt\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>\n"
                 "<triangles count=\"" + QByteArray::number((columns - 1) * 2) +
                 "\"><input semantic=\"VERTEX\" source=\"#vt\" offset=\"0\"/><p>" + tris + "</p></triangles>\n"
                 "</mesh></geometry></library_geometries>\n"
                 "<library_controllers><controller id=\"skin\"><skin source=\"#strip\">\n"
                 "<source id=\"j\"><Name_array id=\"ja\" count=\"" + QByteArray::number(bones) + "\">" + joints +
                 "</Name_array><technique_common><accessor source=\"#ja\" count=\"" + QByteArray::number(bones) +
                 "\" stride=\"1\"><param name=\"JOINT\" type=\"name\"/></accessor></technique_common></source>\n"
                 "<source id=\"b\"><float_array id=\"ba\" count=\"" + QByteArray::number(bones * 16) + "\">" + binds +
                 "</float_array><technique_common><accessor source=\"#ba\" count=\"" + QByteArray::number(bones) +
                 "\" stride=\"16\"><param name=\"TRANSFORM\" type=\"float4x4\"/></accessor></technique_common></source>\n"
                 "<source id=\"w\"><float_array id=\"wa\" count=\"1\">0.5</float_array><technique_common><accessor "
                 "source=\"#wa\" count=\"1\" stride=\"1\"><param name=\"WEIGHT\" type=\"float\"/></accessor>"
                 "</technique_common></source>\n"
                 "<joints><input semantic=\"JOINT\" source=\"#j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#b\"/></joints>\n"
                 "<vertex_weights count=\"" + QByteArray::number(2 * columns) +
                 "\"><input semantic=\"JOINT\" source=\"#j\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#w\" "
                 "offset=\"1\"/><vcount>" + vcount + "</vcount><v>" + v + "</v></vertex_weights>\n"
                 "</skin></controller></library_controllers>\n";
        }
        // One animation: every joint turns a little and comes back, keys every 0.1 s over 2 s.
        QByteArray anim = "<library_animations><animation id=\"" + animation + "\" name=\"" + animation + "\">\n";
        // One list of 21 key times, 0 to 2 s, that the samplers of all joints share as their
        // input. The integer counter keeps the number of keys equal to the count of 21 written
        // below.
        QByteArray times;
        for (int k = 0; k <= 20; ++k)
            times += QByteArray::number(k * 0.1) + " ";
        anim += "<source id=\"t\"><float_array id=\"ta\" count=\"21\">" + times +
                "</float_array><technique_common><accessor source=\"#ta\" count=\"21\" stride=\"1\"><param name=\"TIME\" "
                "type=\"float\"/></accessor></technique_common></source>\n";
        for (int j = 0; j < bones; ++j)
        {
            QByteArray values;
            for (int k = 0; k <= 20; ++k)
            {
                // The angle stays within 0.02 radians, and adding j shifts the phase from joint to
                // joint, so the joints don't move alike. Key 0 of J0 has angle 0, key 0 of J1
                // about 0.017.
                const double a = 0.02 * std::sin(k * 0.3 + j);
                const double c = std::cos(a), sn = std::sin(a);
                // A full matrix for each key: a turn about Z plus the joint's rest offset from its
                // parent, 0 for the root and 0.1 in Y for the others. The animated matrix replaces
                // the node's own, so without the offset the chain would collapse into one point.
                values += QByteArray::number(c) + " " + QByteArray::number(-sn) + " 0 0 " + QByteArray::number(sn) + " " +
                          QByteArray::number(c) + " 0 " + QByteArray(j == 0 ? "0" : "0.1") + " 0 0 1 0 0 0 0 1 ";
            }
            const QByteArray id = "o" + QByteArray::number(j);
            // 336 is 21 keys of 16 floats. The channel target, such as J3/transform, is resolved
            // through the node id J3 and the sid of its matrix, so both must be spelled the same
            // in the nodes written below.
            anim += "<source id=\"" + id + "\"><float_array id=\"" + id + "a\" count=\"336\">" + values +
                    "</float_array><technique_common><accessor source=\"#" + id + "a\" count=\"21\" stride=\"16\"><param "
                    "name=\"TRANSFORM\" type=\"float4x4\"/></accessor></technique_common></source>\n"
                    "<sampler id=\"s" + id + "\"><input semantic=\"INPUT\" source=\"#t\"/><input semantic=\"OUTPUT\" "
                    "source=\"#" + id + "\"/></sampler><channel source=\"#s" + id + "\" target=\"J" +
                    QByteArray::number(j) + "/transform\"/>\n";
        }
        d += anim + "</animation></library_animations>\n";
        // The chain of joints; the mesh hangs on the scene root.
        QByteArray nodes;
        // Each node is left open so that the next one becomes its child; the loop after this one
        // closes them all. That nesting makes the chain and lets the 0.1 offsets add up: J3 stands
        // at 0.3.
        for (int j = 0; j < bones; ++j)
            nodes += "<node id=\"J" + QByteArray::number(j) + "\" sid=\"J" + QByteArray::number(j) + "\" name=\"J" +
                     QByteArray::number(j) + "\" type=\"JOINT\"><matrix sid=\"transform\">1 0 0 0 0 1 0 " +
                     QByteArray(j == 0 ? "0" : "0.1") + " 0 0 1 0 0 0 0 1</matrix>\n";
        for (int j = 0; j < bones; ++j)
            nodes += "</node>";
        d += "<library_visual_scenes><visual_scene id=\"Rig\" name=\"Rig\">\n" + nodes + "\n";
        // Only the rig has a body. The animation files carry the same joint names without a mesh,
        // which is what ties their animations to the rig's skeleton.
        if (withMesh)
            d += "<node id=\"Body\" name=\"Body\"><instance_controller url=\"#skin\"><skeleton>#J0</skeleton>"
                 "</instance_controller></node>\n";
        d += "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#Rig\"/></scene></COLLADA>\n";
        return d;
    }

    /// 'groups' groups, each a strip of 10,000 triangles over shared corners.
    QByteArray MakeObj(int groups = 20)
    {
        QByteArray obj;
        // Vertices already written by earlier groups. OBJ numbers vertices through the whole file,
        // not anew for each group.
        int base = 0;
        for (int g = 0; g < groups; ++g)
        {
            obj += "g part" + QByteArray::number(g) + "\n";
            // 5001 columns enclose 5000 quads, which makes 10,000 triangles a group.
            const int columns = 5001;
            for (int i = 0; i < columns; ++i)
                obj += "v " + QByteArray::number(i * 0.01) + " 0 " + QByteArray::number(g) + "\nv " +
                       QByteArray::number(i * 0.01) + " 1 " + QByteArray::number(g) + "\n";
            for (int i = 0; i + 1 < columns; ++i)
            {
                // The + 1 is there because OBJ indices start at 1. In the second group base is
                // 10,002, so its first quad has the corners 10003 to 10006.
                const int a = base + 2 * i + 1, b = a + 1, c = a + 2, d = a + 3;
                obj += "f " + QByteArray::number(a) + " " + QByteArray::number(c) + " " + QByteArray::number(b) + "\n";
                obj += "f " + QByteArray::number(c) + " " + QByteArray::number(d) + " " + QByteArray::number(b) + "\n";
            }
            base += 2 * columns;
        }
        return obj;
    }
}

static void BM_ImportThroughPlugin(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state)
    {
        // A new name for each iteration, so that no import meets an asset of an earlier one.
        const QString ref = QString("generated://bench-%1.obj").arg(round++);
        AssetPtr mesh = framework->Asset()->CreateNewAsset("OgreMesh", ref);
        OrvaniteOpenAssetImporter importer(framework->Asset());
        // Set by the signal handler and read straight after the call, so only a success signalled
        // before Import returns counts.
        bool ok = false;
        QObject::connect(&importer, &OrvaniteOpenAssetImporter::ImportDone,
                         [&](OrvaniteOpenAssetImporter*, bool success, const ImportInfo&) { ok = success; });
        // No bytes are handed over, only the path, which makes reading the file part of the
        // measured time, as it is in BM_LibraryReadFile.
        importer.Import(nullptr, 0, modelPath, modelPath, mesh, AssetPtr());
        if (!ok)
            state.SkipWithError("the import failed");
        // Dropping the mesh isn't part of an import, so it is left out of the timing; doing it
        // each round keeps meshes from piling up in memory.
        state.PauseTiming();
        framework->Asset()->ForgetAsset(ref, false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportThroughPlugin)->Unit(benchmark::kMillisecond);

static void BM_LibraryReadFile(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A new importer for each round. It owns the scene and frees it at the end of the
        // iteration, so the time includes that release.
        Assimp::Importer importer;
        // Tells Assimp's sorting by primitive type to drop points and lines. The steps themselves
        // come from the importer being compared.
        importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
        const aiScene* scene = importer.ReadFile(modelPath.toStdString(), OrvaniteOpenAssetImporter::ImportSteps(false));
        if (!scene)
            state.SkipWithError("the library read failed");
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_LibraryReadFile)->Unit(benchmark::kMillisecond);

static void BM_ImportWithExternalAnimations(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state)
    {
        const QString ref = QString("generated://bench-rig-%1.dae").arg(round++);
        AssetPtr mesh = framework->Asset()->CreateNewAsset("OgreMesh", ref);
        AssetPtr skeleton = framework->Asset()->CreateNewAsset("OgreSkeleton", ref + ".skeleton");
        QList<AnimationAssetData> files;
        for (int i = 0; i < animationPaths.size(); ++i)
        {
            // Only pointers into animationBytes are stored here, no copy of the data. The name is
            // the file's base name, "walk" for walk.dae.
            AnimationAssetData d;
            d.data = reinterpret_cast<const u8*>(animationBytes[i].constData());
            d.size = size_t(animationBytes[i].size());
            d.ref = "local://" + QFileInfo(animationPaths[i]).fileName();
            d.diskSource = animationPaths[i];
            d.name = QFileInfo(animationPaths[i]).baseName();
            files << d;
        }
        OrvaniteOpenAssetImporter importer(framework->Asset());
        bool ok = false;
        QObject::connect(&importer, &OrvaniteOpenAssetImporter::ImportDone,
                         [&](OrvaniteOpenAssetImporter*, bool success, const ImportInfo&) { ok = success; });
        // Success needs the return value, the signal and five animations: "base" from the rig and
        // one from each of the four files. An import that lost an animation would otherwise pass
        // as a fast one.
        if (!importer.ImportWithExternalAnimations(reinterpret_cast<const u8*>(rigBytes.constData()), size_t(rigBytes.size()),
                                                   "local://rig.dae", rigPath, mesh, skeleton, "base", files) ||
            !ok || importer.Skeleton()->getNumAnimations() != 5)
            state.SkipWithError("the import failed");
        state.PauseTiming();
        framework->Asset()->ForgetAsset(ref, false);
        framework->Asset()->ForgetAsset(ref + ".skeleton", false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportWithExternalAnimations)->Unit(benchmark::kMillisecond);

static void BM_LibraryReadRigFiles(benchmark::State& state)
{
    QStringList paths = animationPaths;
    // With the rig added, one iteration reads five files, the same set that one import with
    // external animations takes in.
    paths.prepend(rigPath);
    for (auto _ : state)
        for (const QString& path : paths)
        {
            Assimp::Importer importer;
            importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
            const aiScene* scene = importer.ReadFile(path.toStdString(), OrvaniteOpenAssetImporter::ImportSteps(true));
            if (!scene)
                state.SkipWithError("the library read failed");
            benchmark::DoNotOptimize(scene);
        }
}
BENCHMARK(BM_LibraryReadRigFiles)->Unit(benchmark::kMillisecond);

/// The child read of childModels[range(0)] as the import makes it, its files opened as the import opens them.
static void BM_ChildRead(benchmark::State& state)
{
    // The argument is an index into childModels: 0 is the buoy, 1 the generated OBJ.
    // BM_LibraryReadInProcess uses the same numbers, so equal arguments can be compared.
    const QString path = childModels[int(state.range(0))];
    const ImporterChild::FileOpener opener = [](const QString& name, QByteArray* bytes) {
        return OrvaniteOpenAssetImporter::ReadModelFile(name, bytes);
    };
    for (auto _ : state)
    {
        // Shared() gives the child that main has already started, so no process start falls into
        // the measured time.
        ImporterChild::Outcome read = ImporterChild::Shared().Read(
            OrvaniteOpenAssetImporter::ImportSteps(false), ImporterChannel::ReadByName, path, QString(), nullptr, 0, opener,
            60000, ImporterChild::DefaultMemoryLimitMiB);
        if (!read.scene)
            state.SkipWithError(("the child read failed: " + read.error).toStdString().c_str());
        benchmark::DoNotOptimize(read.scene);
    }
}
BENCHMARK(BM_ChildRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_LibraryReadInProcess(benchmark::State& state)
{
    const QString path = childModels[int(state.range(0))];
    for (auto _ : state)
    {
        Assimp::Importer importer;
        importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
        // This setting concerns FBX files, while the two models here are COLLADA and OBJ.
        importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
        const aiScene* scene = importer.ReadFile(path.toStdString(), OrvaniteOpenAssetImporter::ImportSteps(false));
        if (!scene)
            state.SkipWithError("the library read failed");
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_LibraryReadInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The environment is set before the QApplication and the Framework are made, because Qt picks
    // its platform plugin on construction. With DISPLAY gone, nothing in this process can reach an
    // X server through it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("DARIZI_INSTALL_DIR", TRAVIK_BIN_DIR);
    QApplication app(argc, argv);
    // The framework gets an argument list of its own, so the benchmark flags in argv never reach
    // it. The list is static and stays valid as long as the framework may refer to it.
    static char arg0[] = "bench_modelimport";
    static char* fwArgv[] = {arg0, nullptr};
    framework.reset(new Framework(1, fwArgv));
    // The rendering module has to be loaded before InitializeModules.
    if (!framework->LoadPlugin(QString(TRAVIK_BIN_DIR) + "/libOgreRenderingModule.so"))
        return 1;
    framework->InitializeModules();

    // The folder and the files in it last until main returns, so they are there for every
    // benchmark that reads by path.
    QTemporaryDir files;
    modelPath = files.filePath("bench.obj");
    QFile out(modelPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(MakeObj()) <= 0)
        return 1;
    // Closing writes out what QFile still buffers; the benchmarks open the file by its path and
    // need all of it.
    out.close();
    rigPath = files.filePath("rig.dae");
    // The same bytes are kept in memory and written to disk: the import takes them from memory,
    // the library from the file, and both see equal content.
    rigBytes = MakeRig(50, true, "base");
    QFile rig(rigPath);
    if (!rig.open(QIODevice::WriteOnly) || rig.write(rigBytes) <= 0)
        return 1;
    rig.close();
    // Each name becomes both the file name and the animation's id, and differs from the rig's own
    // "base", so the five animations stay distinct.
    for (const char* name : {"walk", "run", "idle", "wave"})
    {
        animationPaths << files.filePath(QString(name) + ".dae");
        animationBytes << MakeRig(50, false, name);
        // Closed by its destructor at the end of each round, which also writes out the buffered
        // rest.
        QFile a(animationPaths.last());
        if (!a.open(QIODevice::WriteOnly) || a.write(animationBytes.last()) <= 0)
            return 1;
    }

    childModels << QString(TRAVIK_SOURCE_DIR) + "/data/demo/harbour/models/buoy.dae" << files.filePath("100k.obj");
    QFile hundred(childModels.last());
    // 10 groups of 10,000 triangles make the 100,000.
    if (!hundred.open(QIODevice::WriteOnly) || hundred.write(MakeObj(10)) <= 0)
        return 1;
    hundred.close();
    // The child starts once, before the measurements.
    if (!ImporterChild::Shared()
             .Read(0, ImporterChannel::ReadByName, childModels.first(), QString(), nullptr, 0,
                   [](const QString& name, QByteArray* bytes) { return OrvaniteOpenAssetImporter::ReadModelFile(name, bytes); },
                   60000, ImporterChild::DefaultMemoryLimitMiB)
             .scene)
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Taken down in reverse order: the assets go while the modules still run, then the modules,
    // then the framework.
    framework->Asset()->ForgetAllAssets();
    framework->UninitializeModules();
    framework.reset();
    return 0;
}
