// The scene optimizer's stages after the wait for assets, end to end: a run
// over a scene of 2,000 entities whose meshes name 500 mesh files of 16 KiB
// (loaded from a local storage folder; the host has no window, so textures,
// which need a render system, are not part of it): processing, the zips by
// the installation's 7za, the uploads into the world's storage on the local
// S3 server and the replication, until the run has stopped. Beside it, in
// the same iteration: plain copies of the same files, `7za a -tzip` of them
// and bare puts of the zip. Aim: "ratio" (run over that sum, median) at
// most 2.
//
// Starts scripts/local-s3 itself unless LOCAL_S3_ENDPOINT, LOCAL_S3_REGION,
// LOCAL_S3_ACCESS_KEY and LOCAL_S3_SECRET_KEY are given.
#include "BenchLocalS3.h"
#include "ClientBenchMain.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "OrvaniteStorageCredentials.h"
#include "OrvaniteUser.h"
#include "TravikFileSystem.h"
#include "TravikScenePackager.h"

#include "Application.h"
#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "qs3.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace
{
const int cEntities = 2000;
const int cFiles = 500;
const int cFileBytes = 16 * 1024;
const QString cBucket = QStringLiteral("bench-optimizer-run");

BenchLocalS3 gServer(QStringLiteral(OPTIMIZER_LOCAL_S3));
std::map<QString, OrvaniteMemoryStore> gEntries;
std::unique_ptr<OrvaniteUser> gUser;
std::unique_ptr<OrvaniteStorage> gStorage;

class Entry : public OrvaniteCredentialStore
{
public:
    explicit Entry(OrvaniteMemoryStore* target) : target_(target) {}
    ReadResult Read(QString* secret) override { return target_->Read(secret); }
    bool Write(const QString& secret) override { return target_->Write(secret); }
    bool Remove() override { return target_->Remove(); }

private:
    OrvaniteMemoryStore* target_;
};

QTemporaryDir* Files()
{
    static QTemporaryDir dir;
    return &dir;
}

QString FileName(int i)
{
    return QString("mesh-%1.mesh").arg(i);
}

void Until(const std::function<bool()>& done)
{
    while (!done())
        Framework::instance->ProcessOneFrame();
}

/// One request of the reference client (boto3).
bool Reference(const QJsonObject& request)
{
    return gServer.Reference(request, cBucket, QStringLiteral(OPTIMIZER_REF_SCRIPT)).toBool();
}

/// The bucket with the world's scene file (the sign-in looks for it).
bool CreateBucket()
{
    const QString key = QString::fromLatin1(QByteArray("w1/scene.txml").toHex());
    const QString scene = QString::fromLatin1(QByteArray("<scene/>").toHex());
    return Reference(QJsonObject{{"op", "createBucket"}}) &&
           Reference(QJsonObject{{"op", "put"}, {"objects", QJsonArray{QJsonArray{key, scene}}}});
}

/// The mesh files written into the local storage folder.
bool WriteFiles()
{
    AssetAPI* assets = Framework::instance->Asset();
    if (!assets->DeserializeAssetStorageFromString("src=" + Files()->path() + ";name=files"))
        return false;
    for (int i = 0; i < cFiles; ++i)
    {
        QByteArray bytes(cFileBytes, Qt::Uninitialized);
        for (int b = 0; b < cFileBytes; ++b)
            bytes[b] = char(((b + i) * 2654435761u) >> 24);
        QFile f(Files()->filePath(FileName(i)));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

/// The files loaded through the asset system (a run forgets what it
/// replaced, so every run loads them again first).
bool LoadFiles()
{
    AssetAPI* assets = Framework::instance->Asset();
    for (int i = 0; i < cFiles; ++i)
        if (!assets->RequestAsset("local://" + FileName(i), "Binary"))
            return false;
    Until([assets]() { return assets->NumCurrentTransfers() == 0; });
    for (int i = 0; i < cFiles; ++i)
        if (!assets->FindAsset("local://" + FileName(i)))
            return false;
    return true;
}

/// The world's storage signed in with the local S3 server's keys.
bool SignIn()
{
    Framework* fw = Framework::instance;
    ConfigAPI* config = fw->Config();
    const QString file = OrvaniteStorageS3Settings::File, section = OrvaniteStorageS3Settings::Section;
    config->Write(file, section, "endpoint", gServer.Value("LOCAL_S3_ENDPOINT"));
    config->Write(file, section, "region", gServer.Value("LOCAL_S3_REGION"));
    config->Write(file, section, "path-style", true);
    OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::EntryFactory(
        [](const QString& name) { return std::unique_ptr<OrvaniteCredentialStore>(new Entry(&gEntries[name])); }));
    gUser.reset(new OrvaniteUser());
    gUser->SetPermissionLevel(Orvanite::PermissionLevel(1), false);
    gStorage.reset(new OrvaniteStorage(fw));
    gStorage->SetUser(gUser.get());
    gStorage->SetConnectionCheck([]() { return true; });
    const QString host = "http://" + cBucket + ".s3.amazonaws.com";
    gStorage->SetStorageInformation(host, host + "/w1/scene.txml");
    fw->Asset()->RemoveAssetStorage(OrvaniteStorage::WorldAssetStorageName);
    OrvaniteStorageCredentials credentials(nullptr);
    credentials.Store(gStorage->MakeConfig(QString(), QString()).endpointUrl().toString(), cBucket,
                      {gServer.Value("LOCAL_S3_ACCESS_KEY"), gServer.Value("LOCAL_S3_SECRET_KEY")});
    OrvaniteStorageAuthenticationMonitor* monitor = gStorage->Authenticate();
    if (!monitor)
        return false;
    int result = 0;
    QObject::connect(monitor, &OrvaniteStorageAuthenticationMonitor::Completed, [&result]() { result = 1; });
    QObject::connect(monitor, &OrvaniteStorageAuthenticationMonitor::Canceled, [&result]() { result = -1; });
    QObject::connect(monitor, &OrvaniteStorageAuthenticationMonitor::Failed, [&result](const QString&) { result = -1; });
    Until([&result]() { return result != 0; });
    return result == 1 && !gStorage->RootDirectory().IsNull();
}
}  // namespace

struct OptimizerRunBench
{
    /// Seconds from the hand-over to processing until the run has stopped;
    /// negative when it did not end with its replication.
    static double RunSeconds(int iteration)
    {
        Framework* fw = Framework::instance;
        if (!LoadFiles())
            return -1.0;
        ScenePtr scene = fw->Scene()->CreateScene("bench-run", true, true);
        for (int i = 0; i < cEntities; ++i)
        {
            EntityPtr e = scene->CreateEntity(0, QStringList{"EC_Mesh"});
            e->Component<EC_Mesh>()->meshRef.Set(AssetReference("local://" + FileName(i % cFiles), "OgreMesh"),
                                                 AttributeChange::Disconnected);
        }
        QTemporaryDir work;
        std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(fw, gStorage.get(), nullptr));
        // The run as its checks leave it.
        p->running = true;
        p->scene = scene;
        p->state.storageAuthenticated = true;
        p->state.workDir = QDir(work.path());
        p->state.baseUrl = "http://" + cBucket + ".s3.amazonaws.com/w1/";
        p->state.bundlePrefix = QString("bench-%1-").arg(iteration);
        p->state.rewriteAssetRefs = true;
        p->state.bundleSplitSize = qint64(1) << 40;
        p->state.inputTxml = "w1/scene.txml";
        bool stopped = false;
        QObject::connect(p.get(), &TravikScenePackager::Stopped, [&stopped]() { stopped = true; });
        const auto t0 = std::chrono::steady_clock::now();
        p->Process();
        Until([&]() { return stopped || p->state.waitingForConfirmation; });
        if (!stopped)
            p->StartAssetBundleUploads();
        Until([&]() { return stopped; });
        const auto t1 = std::chrono::steady_clock::now();
        const bool complete = p->Form()->log->toPlainText().contains("Scene optimization finished successfully");
        p.reset();
        scene.reset();
        fw->Scene()->RemoveScene("bench-run");
        return complete ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
    }

    /// Seconds of the same work done plainly: copies, one zip, its put.
    static double PlainSeconds(int iteration)
    {
        QTemporaryDir target;
        const auto t0 = std::chrono::steady_clock::now();
        QDir(target.path()).mkpath("models");
        for (int i = 0; i < cFiles; ++i)
            if (!QFile::copy(Files()->filePath(FileName(i)), target.filePath("models/" + FileName(i))))
                return -1.0;
        QProcess zip;
        zip.setWorkingDirectory(target.filePath("models"));
        zip.start(TravikFileSystem::InternalToolpath(TravikFileSystem::ZipTool, true),
                  {"a", "-tzip", target.filePath("plain.zip"), "."});
        if (!zip.waitForFinished(600000) || zip.exitCode() != 0)
            return -1.0;
        QS3Client client(gServer.Config(cBucket));
        QFile file(target.filePath("plain.zip"));
        QS3PutObjectResponse* put = client.put(QString("w1/plain-%1.zip").arg(iteration), &file);
        if (!put)
            return -1.0;
        bool ok = false, done = false;
        QObject::connect(put, &QS3PutObjectResponse::finished, [&](QS3PutObjectResponse* r) {
            ok = r->isSuccess();
            done = true;
        });
        Until([&done]() { return done; });
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1.0;
    }

    static void Run(benchmark::State& state)
    {
        std::vector<double> ratios;
        double run = 0, plain = 0;
        int iteration = 0;
        for (auto _ : state)
        {
            ++iteration;
            const double r = RunSeconds(iteration);
            const double b = PlainSeconds(iteration);
            if (r <= 0 || b <= 0)
            {
                state.SkipWithError("a run did not end with its replication, or the plain work failed");
                return;
            }
            run += r;
            plain += b;
            ratios.push_back(r / b);
            state.SetIterationTime(r + b);
        }
        std::sort(ratios.begin(), ratios.end());
        const double n = double(ratios.size());
        state.counters["run_ms"] = 1000.0 * run / n;
        state.counters["plain_ms"] = 1000.0 * plain / n;
        state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
        std::printf("run over %d entities and %d meshes: %.0f ms, copies + 7za + put %.0f ms, ratio %.2f (aim <= 2)\n",
                    cEntities, cFiles, 1000.0 * run / n, 1000.0 * plain / n,
                    ratios.empty() ? 0.0 : ratios[ratios.size() / 2]);
    }
};

static void BM_RunAgainstPlainWork(benchmark::State& state)
{
    OptimizerRunBench::Run(state);
}
BENCHMARK(BM_RunAgainstPlainWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("DARIZI_INSTALL_DIR"))
        qputenv("DARIZI_INSTALL_DIR", OPTIMIZER_INSTALL_DIR);
    return RunClientBenchmarks(
        argc, argv,
        []() {
            if (gServer.Start() && CreateBucket() && WriteFiles() && SignIn())
                return true;
            std::fprintf(stderr, "bench_optimizer_run: the local S3 server, the files or the sign-in failed\n");
            gStorage.reset();
            gServer.Stop();
            return false;
        },
        []() {
            gStorage.reset();
            gUser.reset();
            OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::Factory());
            gServer.Stop();
        });
}
