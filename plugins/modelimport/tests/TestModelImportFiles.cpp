// The library's file access, dependency names and the pre-load of an OBJ's
// material libraries, with models and libraries served from 127.0.0.1.
#include "ModelImportTestSupport.h"

#include "AssetCache.h"
#include "HttpTestServer.h"
#include "OrvaniteOpenAssetImportIOSystem.h"

#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>

#include <QTcpServer>

// Checks which files a model may reach while it is imported, and how the names inside it are
// turned into paths or URLs. The path, dependency and stream tests call the file system class or
// the importer directly, without importing a model. The others run whole imports against a
// loopback HTTP server and judge them by the requests it received, the logged warnings and the
// number of submeshes. Fixture and server are shared by all tests, so request counts are taken
// relative to a starting point, and cleanup drops the assets after each run.
class TestModelImportFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void pathForReference_data();
    void pathForReference();
    void resolveDependency_data();
    void resolveDependency();
    void streamsOpenReadOnly_data();
    void streamsOpenReadOnly();
    void materialLibraryLines_data();
    void materialLibraryLines();
    void remoteModelReadsItsLibraryFromTheCache();
    void remoteModelRefusesLocalNames();
    void preLoadThatNeverCompletesTimesOut();

private:
    QString Dir() const { return f_->files.path(); }
    std::unique_ptr<ModelImportFixture> f_;
    LoopbackHttpServer http_;
};

void TestModelImportFiles::initTestCase()
{
    f_.reset(new ModelImportFixture);
    QVERIFY(http_.Start());
    // The installation's media carry the placeholder material the submeshes get.
    QVERIFY(Ogre::MaterialManager::getSingleton().getByName("LitTextured", "Ogre Media"));
}

void TestModelImportFiles::cleanup()
{
    f_->Assets()->ForgetAllAssets();
    // Undoes the short timeout of preLoadThatNeverCompletesTimesOut. Doing it here restores the
    // value even when that test stops at a failed check.
    f_->Assets()->SetTransferTimeout(60000);
}

void TestModelImportFiles::pathForReference_data()
{
    // %D: the storage folder; %H: the test server's root URL.
    QTest::addColumn<QString>("baseRef");
    QTest::addColumn<QString>("baseDisk");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");  // "cache:URL" for the cache copy of URL
    // An exact match with the model's own reference returns the given disk path as it stands, even
    // though it lies outside the storage.
    QTest::newRow("own local reference, disk elsewhere") << "local://m/a.obj" << "/elsewhere/x.obj" << "local://m/a.obj"
                                                         << "/elsewhere/x.obj";
    // A local model reads only its own file and the files of its storage.
    QTest::newRow("own reference, other case, disk outside the storage") << "local://m/a.obj" << "/elsewhere/x.obj"
                                                                         << "LOCAL://m/a.obj" << "";
    QTest::newRow("absolute path outside the storage") << "local://m/a.obj" << "%D/sub/a.obj" << "/some/where/b.mtl" << "";
    // Being absolute is not what disqualifies a path: one inside the storage folder comes back
    // unchanged.
    QTest::newRow("absolute path in the storage") << "local://m/a.obj" << "%D/sub/a.obj" << "%D/b.mtl" << "%D/b.mtl";
    QTest::newRow("neighbour of a local model") << "local://m/a.obj" << "%D/sub/a.obj" << "b.mtl" << "%D/sub/b.mtl";
    QTest::newRow("local url of another folder") << "local://m/a.obj" << "%D/sub/a.obj" << "local://q/b.mtl"
                                                 << "%D/sub/q/b.mtl";
    // The name is first joined to the folder of the model's URL, and the answer is the cache file
    // of the resulting URL.
    QTest::newRow("neighbour of a remote model") << "%Hm/a.obj" << "/cache/a" << "b.mtl" << "cache:%Hm/b.mtl";
    // The URL leads to the cache copy, not to the disk path given with the model.
    QTest::newRow("remote model's own url") << "%Hm/a.obj" << "/cache/a" << "%Hm/a.obj" << "cache:%Hm/a.obj";
    QTest::newRow("remote model, absolute path") << "%Hm/a.obj" << "/cache/a" << "/etc/passwd" << "";
    // The one absolute path open to a remote model in these rows is its own disk source, matched
    // exactly.
    QTest::newRow("remote model, its own disk file") << "%Hm/a.obj" << "/cache/a" << "/cache/a" << "/cache/a";
    QTest::newRow("remote model, local url") << "%Hm/a.obj" << "/cache/a" << "local://b.mtl" << "";
    QTest::newRow("remote model, other protocol") << "%Hm/a.obj" << "/cache/a" << "generated://b.mtl" << "";
}

void TestModelImportFiles::pathForReference()
{
    QFETCH(QString, baseRef);
    QFETCH(QString, baseDisk);
    QFETCH(QString, name);
    QFETCH(QString, path);
    const QString host = http_.Url("/");
    // The string is taken by value, so replacing the markers does not touch the fetched row. The
    // root URL ends in a slash, which is why the rows write "%Hm/a.obj".
    auto fill = [&](QString s) { return s.replace("%D", Dir()).replace("%H", host); };
    // The cache copy of the neighbour exists.
    f_->Assets()->GetAssetCache()->StoreAsset(host + "m/b.mtl", "newmtl x\n");
    // The model's own URL needs a cache copy as well, for the row that asks for it by that URL.
    f_->Assets()->GetAssetCache()->StoreAsset(host + "m/a.obj", "v 0 0 0\n");
    OrvaniteOpenAssetImportIOSystem io(f_->t->fw.get(), fill(baseRef), fill(baseDisk));
    QString expected = fill(path);
    // Dropping the six characters of "cache:" leaves the URL, whose cache path is known only at
    // run time.
    if (expected.startsWith("cache:"))
        expected = f_->Assets()->GetAssetCache()->GetDiskSourceByRef(expected.mid(6));
    // Without this check a missing cache entry would make the expected path empty, and a refusal
    // by the code under test would then pass as a match.
    QVERIFY(!path.startsWith("cache:") || !expected.isEmpty());
    QCOMPARE(io.PathForReference(fill(name)), expected);
}

void TestModelImportFiles::resolveDependency_data()
{
    QTest::addColumn<QString>("parentRef");
    QTest::addColumn<QString>("parentDisk");
    QTest::addColumn<QString>("dependency");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("warning");
    QTest::newRow("local model, file there") << "local://m/a.obj" << "%D/a.obj" << "there.mtl" << "%D/there.mtl" << "";
    // For a local model the file has to exist; otherwise the result is empty and a warning is
    // logged.
    QTest::newRow("local model, file missing") << "local://m/a.obj" << "%D/a.obj" << "missing.mtl" << ""
                                               << "Failed to find dependency from referenced disk path: ";
    QTest::newRow("path model, absolute file") << "%D/a.obj" << "%D/a.obj" << "%D/there.mtl" << "%D/there.mtl" << "";
    QTest::newRow("remote model, relative") << "http://h/m/a.obj" << "" << "sub/b.mtl" << "http://h/m/sub/b.mtl" << "";
    QTest::newRow("remote model, absolute path") << "http://h/m/a.obj" << "" << "/etc/b.mtl" << ""
                                                 << "Cannot resolve dependency ref from an absolute disk path: /etc/b.mtl with base: a.obj";
    // The protocol is recognised in capitals too, and the reference is returned with its case
    // untouched.
    QTest::newRow("http dependency unchanged") << "local://m/a.obj" << "%D/a.obj" << "HTTP://x/b.mtl" << "HTTP://x/b.mtl" << "";
    // An unsupported parent gives an empty result without a warning, unlike the refusals above.
    QTest::newRow("named storage parent") << "Store:a.obj" << "" << "b.mtl" << "" << "";
}

void TestModelImportFiles::resolveDependency()
{
    QFETCH(QString, parentRef);
    QFETCH(QString, parentDisk);
    QFETCH(QString, dependency);
    QFETCH(QString, result);
    QFETCH(QString, warning);
    auto fill = [&](QString s) { return s.replace("%D", Dir()); };
    // Creates the file that the "file there" rows rely on; missing.mtl is deliberately never
    // written.
    f_->Write("there.mtl", "newmtl x\n");
    OrvaniteOpenAssetImporter importer(f_->Assets());
    LogRecorder log;
    // Results are expected with the platform's own separators, so the expected text is converted
    // the same way.
    QCOMPARE(importer.ResolveDependency(fill(parentRef), fill(parentDisk), fill(dependency)), QDir::toNativeSeparators(fill(result)));
    if (warning.isEmpty())
        QVERIFY(log.warnings.isEmpty());
    else
        QVERIFY2(log.warnings.join("\n").contains(warning), qPrintable(log.warnings.join("\n")));
}

void TestModelImportFiles::streamsOpenReadOnly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("opens");
    QTest::newRow("rb") << "rb" << true;
    QTest::newRow("rt") << "rt" << true;
    QTest::newRow("w") << "w" << false;
    QTest::newRow("wb") << "wb" << false;
    // An empty mode is refused like a writing mode; it does not fall back to reading.
    QTest::newRow("empty") << "" << false;
}

void TestModelImportFiles::streamsOpenReadOnly()
{
    QFETCH(QString, mode);
    QFETCH(bool, opens);
    const QByteArray content = "line one\nline two\n";
    const QString path = f_->Write("stream.txt", content);
    OrvaniteOpenAssetImportIOSystem io(f_->t->fw.get(), "local://stream.txt", path);
    LogRecorder log;
    // The temporary Latin-1 array lives until the end of this statement, so the mode pointer is
    // valid for the whole call.
    Assimp::IOStream* stream = io.Open("local://stream.txt", mode.toLatin1().constData());
    QCOMPARE(stream != nullptr, opens);
    if (stream)
    {
        // The cast gives access to IsOpen, which is called here on the concrete stream type.
        auto* s = static_cast<OrvaniteOpenAssetImportIOStream*>(stream);
        QVERIFY(s->IsOpen());
        // The content is 18 bytes long, two lines of 9 bytes each, and the counts below follow
        // from that.
        QCOMPARE(s->FileSize(), size_t(content.size()));
        char buffer[64] = {};
        // Whole elements, as fread counts them.
        QCOMPARE(s->Read(buffer, 4, 2), size_t(2));
        QCOMPARE(QByteArray(buffer, 8), content.left(8));
        QCOMPARE(s->Tell(), size_t(8));
        QCOMPARE(s->Read(buffer, 4, 10), size_t(2));  // 10 bytes left: two whole elements of 4
        // A stream opened for reading reports zero elements written and does not fail harder than
        // that.
        QCOMPARE(s->Write("x", 1, 1), size_t(0));
        QCOMPARE(s->Seek(0, aiOrigin_SET), aiReturn_FAILURE);
        // The stream goes back to the system that opened it; neither stream nor s may be used
        // afterwards.
        io.Close(stream);
    }
    else
        QVERIFY(log.warnings.join("\n").contains("files open for reading only"));
    // Read again after all modes, to show that a refused "w" or "wb" did not truncate the file
    // first.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QVERIFY(io.Exists("local://stream.txt"));
    QVERIFY(!io.Exists("local://no-such-file.txt"));
    // Paths that differ only in case count as the same.
    QVERIFY(io.ComparePaths(qPrintable(Dir() + "/Stream.TXT"), qPrintable(Dir() + "/stream.txt")));
}

void TestModelImportFiles::materialLibraryLines_data()
{
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("requested");  // paths the server is asked for, in order
    // Holds 500 lines of 9 bytes each, newline included; the two rows below put the library on
    // either side of the limit.
    QByteArray late;
    for (int i = 0; i < 500; ++i)
        late += "# filler\n";
    QTest::newRow("line 500") << "a.obj" << QByteArray(late).replace(late.size() - 9, 9, "mtllib x.mtl\n")
                              << QStringList{"/lines/x.mtl"};
    // Here the library follows 500 full lines, and no request is expected.
    QTest::newRow("line 501") << "a.obj" << late + "mtllib x.mtl\n" << QStringList();
    QTest::newRow("keyword in capitals") << "a.obj" << QByteArray("MTLLIB x.mtl\n") << QStringList();
    QTest::newRow("model suffix in capitals") << "a.OBJ" << QByteArray("mtllib x.mtl\n") << QStringList();
    // Everything after the keyword is one name, with inner blanks kept and outer ones trimmed. The
    // server has no such file, yet the import must still succeed.
    QTest::newRow("two names are one") << "a.obj" << QByteArray("  mtllib a.mtl b.mtl  \n")
                                       << QStringList{"/lines/a.mtl b.mtl"};
    // One arrival ends both entries (the library is fetched once).
    QTest::newRow("named twice") << "a.obj" << QByteArray("mtllib y.mtl\nmtllib y.mtl\n") << QStringList{"/lines/y.mtl"};
}

void TestModelImportFiles::materialLibraryLines()
{
    QFETCH(QString, modelName);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, requested);
    // One triangle gives the import some geometry to build a mesh from.
    const QByteArray model = text + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const QString disk = f_->Write("lines-" + modelName, model);
    // The server's list grows over all rows and tests, so only the entries after this count belong
    // to this import.
    const int before = http_.RequestedPaths().size();
    http_.Serve("/lines/x.mtl", "newmtl x\n");
    http_.Serve("/lines/y.mtl", "newmtl y\n");
    // The model's own URL: its bytes come with the call, its disk source is a local copy.
    ModelImportFixture::Result r = f_->ImportDirect(model, http_.Url("/lines/" + modelName), disk,
                                                    "generated://lines-" + modelName);
    QCOMPARE(r.done, 1);
    QVERIFY(r.success);
    // Compares the complete list, so an extra, repeated or reordered request fails as well.
    QVERIFY2(http_.RequestedPaths().mid(before) == requested, qPrintable(http_.RequestedPaths().mid(before).join(", ")));
    r.mesh->ogreMesh.reset();
    f_->Assets()->ForgetAllAssets();
    // Most rows use the same model name and so the same mesh name. The engine's mesh has to be
    // removed by its sanitised name, or it would still be registered when the next row imports.
    Ogre::MeshManager::getSingleton().remove(AssetAPI::SanitateAssetRef(("generated://lines-" + modelName).toStdString()),
                                             Ogre::RGN_DEFAULT);
}

void TestModelImportFiles::remoteModelReadsItsLibraryFromTheCache()
{
    QFile obj(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/quad.obj");
    QFile mtl(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/quad.mtl");
    QVERIFY(obj.open(QIODevice::ReadOnly) && mtl.open(QIODevice::ReadOnly));
    http_.Serve("/remote/quad.obj", obj.readAll());
    http_.Serve("/remote/quad.mtl", mtl.readAll());
    // Takes the normal route of a requested asset, unlike the tests that call the importer
    // directly.
    AssetTransferPtr model = f_->Assets()->RequestAsset(http_.Url("/remote/quad.obj"));
    QCOMPARE(RenderTest::WaitForTransfer(model), QString("ok"));
    QVERIFY(http_.RequestedPaths().contains("/remote/quad.mtl"));
    // Two materials read from the library keep the two groups apart.
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(model->Asset());
    QCOMPARE(mesh->NumSubmeshes(), size_t(2));
    // The library was a pre-load only: not kept as an asset.
    QVERIFY(!f_->Assets()->FindAsset(http_.Url("/remote/quad.mtl")));
}

void TestModelImportFiles::remoteModelRefusesLocalNames()
{
    // A local library beside nothing of the model: a remote model may not name it.
    const QString localLibrary = f_->CopyData("quad.mtl", "secret.mtl");
    QFile obj(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/quad.obj");
    QVERIFY(obj.open(QIODevice::ReadOnly));
    // The served text names the library by its absolute path on this machine. The file does exist,
    // so a missing file cannot be the cause of the refusal.
    http_.Serve("/refused/quad.obj", obj.readAll().replace("mtllib quad.mtl", "mtllib " + localLibrary.toUtf8()));
    LogRecorder log;
    AssetTransferPtr model = f_->Assets()->RequestAsset(http_.Url("/refused/quad.obj"));
    // A refused library does not fail the model.
    QCOMPARE(RenderTest::WaitForTransfer(model), QString("ok"));
    const QString warnings = log.warnings.join("\n");
    QVERIFY2(warnings.contains("Cannot resolve dependency ref from an absolute disk path: " + localLibrary), qPrintable(warnings));
    // Without the library the two groups share the default material and merge.
    QCOMPARE(boost::dynamic_pointer_cast<OgreMeshAsset>(model->Asset())->NumSubmeshes(), size_t(1));
}

void TestModelImportFiles::preLoadThatNeverCompletesTimesOut()
{
    // A peer that accepts and never answers.
    QTcpServer silent;
    // Port 0 lets the system choose a free port, which is then written into the model's library
    // line.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Short enough to keep the test quick; cleanup sets the usual value again.
    f_->Assets()->SetTransferTimeout(300);
    const QByteArray model = "mtllib http://127.0.0.1:" + QByteArray::number(silent.serverPort()) +
                             "/never.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const QString disk = f_->Write("waits.obj", model);
    QElapsedTimer timer;
    timer.start();
    ModelImportFixture::Result r = f_->ImportDirect(model, "local://waits.obj", disk, "generated://waits.obj");
    QVERIFY(r.returned);
    QCOMPARE(r.done, 1);
    QVERIFY(r.success);
    // Proves that the import waited for the library and did not skip it. The bound lies 50 ms
    // under the timeout to allow for timer inaccuracy.
    QVERIFY(timer.elapsed() >= 250);
    // The geometry is imported without the library that never came.
    QCOMPARE(r.mesh->NumSubmeshes(), size_t(1));
    r.mesh->ogreMesh.reset();
    f_->Assets()->ForgetAllAssets();
    // The mesh was created under a fixed name, so it is taken out of the engine's manager by hand
    // after the last reference here is dropped.
    Ogre::MeshManager::getSingleton().remove(AssetAPI::SanitateAssetRef(std::string("generated://waits.obj")), Ogre::RGN_DEFAULT);
}

QTEST_MAIN(TestModelImportFiles)
#include "TestModelImportFiles.moc"
