// The asset library: an index of 10,000 records read into assets beside
// DariziJson::Parse of the same bytes, and 200 asset cards made again (their
// pictures already in the asset cache) beside 200 bare QPushButtons given the
// same fixed size and style sheets, in the same run. Aims: reading within 3x
// of the parse; cards within 1.5x of the bare buttons.
#include "ClientBenchMain.h"
#include "DariziJson.h"
#include "OrvaniteAssetLibrary.h"

#include <benchmark/benchmark.h>

#include <QPushButton>

#include <memory>
#include <vector>

// Reaches the library's index reader, as its tests do.
class TestOrvaniteAssetLibrary
{
public:
    static void Read(OrvaniteAssetLibrary& library, const QString& url, const QByteArray& data)
    {
        library.DeserializeAssetLibrary(url, data);
    }
};

namespace
{
QByteArray Index(int records)
{
    QByteArray out = "{\"meshes\": [";
    for (int i = 0; i < records; ++i)
    {
        if (i)
            out += ",";
        out += QString("{\"name\": \"Block %1\", \"assetRef\": \"meshes/block%1.mesh\", \"description\": \"A block "
                       "of the library\", \"preview\": \"previews/block%1.png\", \"tags\": [\"building block\", "
                       "\"basic\"], \"metadata\": {\"submeshes\": %2}}")
                   .arg(i)
                   .arg(1 + i % 3)
                   .toUtf8();
    }
    return out + "]}";
}

OrvaniteAssetLibrary& Library()
{
    static OrvaniteAssetLibrary* library = new OrvaniteAssetLibrary(nullptr);
    return *library;
}

void BM_ReadIndex(benchmark::State& state)
{
    const QByteArray data = Index(int(state.range(0)));
    OrvaniteAssetLibrary& library = Library();
    const QString url = OrvaniteAssetLibrary::DefaultSource().second;
    for (auto _ : state)
    {
        TestOrvaniteAssetLibrary::Read(library, url, data);
        state.PauseTiming();
        if (library.Assets().size() != state.range(0))
            state.SkipWithError("not every record was read");
        library.ClearLibrary();
        state.ResumeTiming();
    }
}

void BM_ParseIndexJson(benchmark::State& state)
{
    const QByteArray data = Index(int(state.range(0)));
    for (auto _ : state)
    {
        bool ok = false;
        QVariant v = DariziJson::Parse(data, &ok);
        benchmark::DoNotOptimize(v);
    }
}

/// 200 assets: colour swatches of ten colours and placeholder pictures.
std::vector<std::unique_ptr<OrvaniteAsset>>& CardAssets()
{
    static std::vector<std::unique_ptr<OrvaniteAsset>> assets;
    if (assets.empty())
        for (int i = 0; i < 200; ++i)
        {
            assets.emplace_back(new OrvaniteAsset(QString("Asset %1").arg(i), QString("http://h/a%1.mesh").arg(i),
                                                  OrvaniteAsset::OgreMesh));
            assets.back()->description = "A block of the library";
            if (i % 2)
                assets.back()->metadata["rgba"] = QVariantList{25 * (i % 10), 100, 200};
        }
    return assets;
}

void BM_Cards(benchmark::State& state)
{
    OrvaniteAssetLibrary& library = Library();
    std::vector<QPushButton*> cards;
    // The first round makes the pictures; the timed rounds find them.
    for (auto& a : CardAssets())
        delete library.CreateAssetWidget(a.get());
    for (auto _ : state)
    {
        for (auto& a : CardAssets())
            cards.push_back(library.CreateAssetWidget(a.get()));
        state.PauseTiming();
        for (QPushButton* c : cards)
            delete c;
        cards.clear();
        state.ResumeTiming();
    }
}

void BM_BareButtons(benchmark::State& state)
{
    OrvaniteAssetLibrary& library = Library();
    QStringList styles;
    for (auto& a : CardAssets())
    {
        std::unique_ptr<QPushButton> card(library.CreateAssetWidget(a.get()));
        styles << card->styleSheet();
    }
    std::vector<QPushButton*> buttons;
    for (auto _ : state)
    {
        for (const QString& style : styles)
        {
            QPushButton* b = new QPushButton();
            b->setFixedSize(200, 200);
            b->setCheckable(true);
            b->setStyleSheet(style);
            buttons.push_back(b);
        }
        state.PauseTiming();
        for (QPushButton* b : buttons)
            delete b;
        buttons.clear();
        state.ResumeTiming();
    }
}
}

BENCHMARK(BM_ReadIndex)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseIndexJson)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cards)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareButtons)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunClientBenchmarks(argc, argv);
}
