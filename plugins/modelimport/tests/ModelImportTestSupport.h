// The model import tests' fixture: a non-headless host under the windowless
// render system with the import plug-in loaded and its modules initialised,
// a folder of model files as the default storage, and direct imports.
#pragma once

#include "RenderTestSupport.h"

#include "OgreMeshAsset.h"
#include "OrvaniteAssimpPlugin.h"
#include "OrvaniteOpenAssetImporter.h"

#include <QDir>
#include <QSignalSpy>

// Runs model imports in tests against a real framework with the plug-in loaded, and generates OBJ
// models for them. Constructing the fixture starts the framework, loads and initialises the
// plug-in and makes a temporary folder the default asset storage, so the files that CopyData and
// Write put there can be reached as assets. ImportDirect then drives an importer of its own and
// gathers its return value, signals and error text into a Result. TriangleObj needs no fixture and
// returns only bytes, to be written to the folder or imported directly.
class ModelImportFixture
{
public:
    ModelImportFixture()
    {
        t.reset(new RenderTestFramework);
        if (!t->fw->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteAssimpPlugin.so"))
            qFatal("the model import plug-in does not load");
        // Comes after LoadPlugin so that the plug-in's module is initialised along with the
        // others.
        t->fw->InitializeModules();
        if (!t->Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true"))
            qFatal("no storage for the model files");
    }
    AssetAPI* Assets() const { return t->Assets(); }
    OrvaniteAssimpPlugin* Module() const
    {
        // Null when no module of that name is registered or it has another type.
        return qobject_cast<OrvaniteAssimpPlugin*>(t->fw->ModuleByName("OrvaniteAssimpPlugin"));
    }

    /// A fixture file of tests/data copied into the storage folder; its path there.
    QString CopyData(const QString& name, const QString& as = QString())
    {
        const QString target = files.filePath(as.isEmpty() ? name : as);
        // QFile::copy refuses to overwrite, so a file left by an earlier call has to go first.
        QFile::remove(target);
        QFile::copy(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/" + name, target);
        return target;
    }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = files.filePath(name);
        // Closed on leaving the function, which flushes the bytes before the caller uses the path.
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

    /// The outcome of one direct import.
    struct Result
    {
        bool returned = false;
        // Counts the signals, so a repeated ImportDone shows as 2 and a timeout as 0.
        int done = 0;
        bool success = false;
        ImportInfo info;
        boost::shared_ptr<OgreMeshAsset> mesh;
        QString error;
    };

    /// Imports bytes as assetRef (disk source diskSource) into a new mesh asset
    /// of the name meshRef (assetRef when empty) and waits for ImportDone.
    Result ImportDirect(const QByteArray& bytes, const QString& assetRef, const QString& diskSource,
                        const QString& meshRef = QString(), const QString& skeletonRef = QString(), int waitMs = 10000)
    {
        Result r;
        r.mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(
            Assets()->CreateNewAsset("OgreMesh", meshRef.isEmpty() ? assetRef : meshRef));
        OrvaniteOpenAssetImporter importer(Assets());
        // Connected before Import, which may emit ImportDone before it returns.
        QObject::connect(&importer, &OrvaniteOpenAssetImporter::ImportDone,
                         [&](OrvaniteOpenAssetImporter*, bool ok, const ImportInfo& info) {
                             ++r.done;
                             r.success = ok;
                             r.info = info;
                         });
        // The importer stays in its default waiting mode, so the child's read is over on return;
        // textures and pre-load dependencies may still be pending.
        r.returned = importer.Import(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size()), assetRef,
                                     diskSource, r.mesh,
                                     skeletonRef.isEmpty() ? AssetPtr() : Assets()->CreateNewAsset("OgreSkeleton", skeletonRef));
        // qWait runs the event loop, which the pending transfers need to finish. An import that is
        // already done skips the loop.
        QElapsedTimer timer;
        timer.start();
        while (r.done == 0 && timer.elapsed() < waitMs)
            QTest::qWait(10);
        r.error = importer.LastError();
        return r;
    }

    // Declared before t, so the folder outlives the framework that uses it as storage.
    QTemporaryDir files;
    std::unique_ptr<RenderTestFramework> t;
};

namespace ModelTest
{
    /// An OBJ of triangles in one group: a strip of shared vertices, or separate triangles.
    inline QByteArray TriangleObj(int triangles, bool separate, int groups = 1)
    {
        QByteArray obj;
        obj.reserve(triangles * 80);
        // Vertices written so far in all groups, since OBJ face indices start at 1 and run through
        // the whole file.
        int v = 0;
        for (int g = 0; g < groups; ++g)
        {
            obj += "g part" + QByteArray::number(g) + "\nusemtl m" + QByteArray::number(g) + "\n";
            // Integer division drops the remainder: 10 triangles in 3 groups give 9.
            const int n = triangles / groups;
            if (separate)
                for (int i = 0; i < n; ++i)
                {
                    const float x = float(i), z = float(g);
                    obj += QByteArray("v ") + QByteArray::number(x) + " 0 " + QByteArray::number(z) + "\nv " +
                           QByteArray::number(x + 0.5) + " 0 " + QByteArray::number(z) + "\nv " + QByteArray::number(x) +
                           " 1 " + QByteArray::number(z) + "\n";
                    obj += "f " + QByteArray::number(v + 1) + " " + QByteArray::number(v + 2) + " " + QByteArray::number(v + 3) + "\n";
                    v += 3;
                }
            else
            {
                // For n = 4, columns is 3 and the loop below writes 4 columns, 8 vertices; the
                // faces use the first 6.
                const int columns = n / 2 + 1;
                for (int i = 0; i <= columns; ++i)
                    obj += "v " + QByteArray::number(i) + " 0 " + QByteArray::number(g) + "\nv " + QByteArray::number(i) + " 1 " +
                           QByteArray::number(g) + "\n";
                for (int t = 0; t < n; ++t)
                {
                    const int i = t / 2;
                    // a and b are the bottom and top of column i, c and d those of the next. With
                    // v = 0, t = 0 gives face 1 3 2 and t = 1 gives 3 4 2, both counter-clockwise.
                    const int a = v + 2 * i + 1, b = v + 2 * i + 2, c = v + 2 * i + 3, d = v + 2 * i + 4;
                    if (t % 2 == 0)
                        obj += "f " + QByteArray::number(a) + " " + QByteArray::number(c) + " " + QByteArray::number(b) + "\n";
                    else
                        obj += "f " + QByteArray::number(c) + " " + QByteArray::number(d) + " " + QByteArray::number(b) + "\n";
                }
                v += 2 * (columns + 1);
            }
        }
        return obj;
    }
}
