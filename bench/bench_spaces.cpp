// Loading a space served from loopback into a headless world server's scene:
// space description, scene files over HTTP, parsing, fresh ids, rebasing,
// entity creation. Reports time per entity and peak memory, beside a bound
// measured in the same run: a stream parse of the same bytes plus bare
// creation of the same entities (their components with default values).
//
//   build/bench/bench_spaces
#include "plugins/common/tests/CommonTestSupport.h"
#include "HttpTestServer.h"

#include "OrvaniteLayerProcessor.h"
#include "OrvaniteLayers.h"
#include "OrvaniteSpaceLoader.h"

#include <benchmark/benchmark.h>

#include "Entity.h"
#include "Scene.h"

#include <QElapsedTimer>
#include <QFile>
#include <QXmlStreamReader>

namespace
{
    TestHost* host = nullptr;

    /// Peak resident memory of the process in MB, and resetting it.
    double PeakRssMb()
    {
        QFile f("/proc/self/status");
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        return 0;
    }
    double RssMb()
    {
        QFile f("/proc/self/status");
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        return 0;
    }
    void ResetPeakRss()
    {
        QFile f("/proc/self/clear_refs");
        if (f.open(QIODevice::WriteOnly))
            f.write("5");
    }

    /// A layer file of count entities, each with a name, a placeable (every
    /// tenth one parented) and a mesh with relative references to 20 meshes
    /// and 10 materials, as layers reuse their assets.
    QByteArray LayerFile(int layer, int count)
    {
        QString entities;
        entities.reserve(count * 400);
        for (int i = 1; i <= count; ++i)
            entities += Txml::Entity(QString::number(i),
                                     Txml::Name(QString("L%1E%2").arg(layer).arg(i)) +
                                         Txml::Placeable(QString("%1,0,%2").arg(i % 100).arg(i / 100),
                                                         i % 10 == 0 ? QString::number(i - 1) : QString()) +
                                         Txml::Component("EC_Mesh", Txml::Attr("meshRef", QString("models/m%1.mesh").arg(i % 20)) +
                                                                        Txml::Attr("meshMaterial", QString("materials/m%1.material;http://cdn/x.material").arg(i % 10))));
        return Txml::Scene(entities);
    }

    /// The bound: the layers' bytes through QXmlStreamReader (every
    /// attribute looked at) and their entities created bare in the same
    /// scene, replicated and signalled, with the same components. Returns
    /// the seconds taken; the entities are removed afterwards, untimed.
    double BoundSeconds(Scene* scene, const QList<QByteArray>& files, int perLayer)
    {
        const QStringList components{"EC_Name", "EC_Placeable", "EC_Mesh"};
        QList<entity_id_t> made;
        made.reserve(files.size() * perLayer);
        QElapsedTimer timer;
        timer.start();
        qint64 seen = 0;
        for (const QByteArray& bytes : files)
        {
            QXmlStreamReader r(bytes);
            while (!r.atEnd())
                if (r.readNext() == QXmlStreamReader::StartElement)
                    for (const QXmlStreamAttribute& a : r.attributes())
                        seen += a.value().size();
            for (int i = 0; i < perLayer; ++i)
                if (EntityPtr e = scene->CreateEntity(scene->NextFreeId(), components, AttributeChange::Replicate, true,
                                                      true, true))
                    made << e->Id();
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        benchmark::DoNotOptimize(seen);
        for (entity_id_t id : made)
            scene->RemoveEntity(id, AttributeChange::Replicate);
        return seconds;
    }
}

static void BM_LoadSpace(benchmark::State& state)
{
    const int numLayers = int(state.range(0));
    const int perLayer = int(state.range(1));

    LoopbackHttpServer http;
    if (!http.Start())
    {
        state.SkipWithError("no loopback port");
        return;
    }
    QString layers;
    QList<QByteArray> files;
    for (int l = 1; l <= numLayers; ++l)
    {
        files << LayerFile(l, perLayer);
        http.Serve(QString("/space/layer%1.txml").arg(l), files.last());
        layers += QString("%1{\"Name\":\"Layer %2\",\"Url\":\"%3\",\"Position\":{\"x\":%2,\"y\":0,\"z\":0}}")
                      .arg(l > 1 ? "," : "")
                      .arg(l)
                      .arg(http.Url(QString("/space/layer%1.txml?sig=%1").arg(l)));
    }
    http.Serve("/space/space.txml", Txml::Scene(""));
    http.Serve("/spaces.json", QString("[{\"Id\":\"bench\",\"Name\":\"Bench\",\"Url\":\"%1\",\"Layers\":[%2]}]")
                                   .arg(http.Url("/space/space.txml"), layers)
                                   .toUtf8());

    const double baseline = RssMb();
    ResetPeakRss();
    qint64 entities = 0;
    double boundSeconds = 0, loadSeconds = 0;
    for (auto _ : state)
    {
        QElapsedTimer load;
        load.start();
        OrvaniteSpaceLoader* loader = new OrvaniteSpaceLoader(host->framework.get(), http.Url("/spaces.json"));
        bool done = false;
        QObject::connect(loader->Registry(), &OrvaniteLayers::LayersLoaded, [&done]() { done = true; });
        while (!done)
            host->framework->ProcessOneFrame();

        loadSeconds += load.nsecsElapsed() / 1e9;
        state.PauseTiming();
        int created = 0;
        for (const Orvanite::SceneLayer& l : loader->Registry()->Layers())
            created += l.entities.size();
        if (created != numLayers * perLayer)
            state.SkipWithError("not every entity was created");
        entities += created;
        loader->Registry()->UnloadAll();
        delete loader;
        host->framework->ProcessOneFrame();
        Scene* scene = OrvaniteLayerProcessor(host->framework.get()).ActiveScene();
        if (!qEnvironmentVariableIsSet("BENCH_NO_BOUND"))
            boundSeconds += BoundSeconds(scene, files, perLayer);
        host->framework->ProcessOneFrame();
        state.ResumeTiming();
    }
    state.counters["entities"] = double(numLayers * perLayer);
    state.counters["time_per_entity"] =
        benchmark::Counter(double(entities), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["entities_per_s"] = benchmark::Counter(double(entities), benchmark::Counter::kIsRate);
    // The bound per entity, and the load's time over it.
    state.counters["bound_per_entity"] = benchmark::Counter(boundSeconds / double(entities) * 1e6);
    state.counters["vs_bound"] = benchmark::Counter(boundSeconds > 0 ? loadSeconds / boundSeconds : 0);
    state.counters["peak_rss_MB"] = PeakRssMb();
    state.counters["peak_over_base_MB"] = PeakRssMb() - baseline;
}

BENCHMARK(BM_LoadSpace)->Args({5, 200})->Args({5, 2000})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    SetEnabledLogChannels(LogChannel::Error | (qEnvironmentVariableIsSet("BENCH_LOG") ? LogChannel::Info : 0));
    TestHost h(QStringList{"--server", "--port", "0"}, false);
    h.framework->LoadPlugin(QString(TRAVIK_PLUGIN_DIR) + "/libOrvaniteHttpPlugin.so");
    h.Start();
    host = &h;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    host = nullptr;
    return 0;
}
