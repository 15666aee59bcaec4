// The lobby's building blocks under load, each beside its bound:
// - a world list of 5,000 worlds read into cards (its first 1,000, the
//   list's cap), beside parsing the same bytes alone (the cards build their
//   forms only when first shown);
// - 100 repaints of a running loader over a 1600x900 screenshot, beside 100
//   plain drawPixmap calls of the already scaled picture (the loader keeps
//   its scaled copy and never rebuilds it per frame).
#include "Application.h"
#include "DariziJson.h"
#include "Framework.h"
#include "OrvaniteLobbyJson.h"
#include "TravikLoaderWidget.h"
#include "TravikServerWidget.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{
    QByteArray WorldList(int count)
    {
        QByteArray body = "[";
        for (int i = 0; i < count; ++i)
        {
            if (i)
                body += ",";
            body += QString(R"({"TxmlName": "World_%1", "CompanyName": "Account %2", "TxmlUrl": "http://127.0.0.1/s/%1.txml",
                "TxmlId": "w%1", "TxmlImageUrl": "http://127.0.0.1/i/%1.png", "CompanyImageUrl": "", "Category": "Demo",
                "Tags": ["sea", "boats", "t%1"], "Logincount": %1, "OEP": {"Id": "o%2", "Name": "School %2"},
                "Online": true, "Public": false, "Maintenance": false, "Admin": false})")
                        .arg(i)
                        .arg(i % 50)
                        .toUtf8();
        }
        return body + "]";
    }

    const Orvanite::Server& ScreenshotWorld()
    {
        static Orvanite::Server world = [] {
            Orvanite::Server s;
            s.name = "Bench World";
            s.company = "Bench";
            QImage picture(1600, 900, QImage::Format_RGB32);
            QPainter p(&picture);
            p.fillRect(picture.rect(), QLinearGradient(0, 0, 1600, 900));
            p.fillRect(200, 100, 600, 400, Qt::darkCyan);
            p.end();
            picture.save(s.GetPictureFilePath(), "PNG");
            return s;
        }();
        return world;
    }
}

static void BM_WorldListParseOnly(benchmark::State& state)
{
    const QByteArray body = WorldList(5000);
    for (auto _ : state)
    {
        bool ok = false;
        const QVariant root = DariziJson::Parse(body, &ok);
        benchmark::DoNotOptimize(root.toList().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}

static void BM_WorldListToCards(benchmark::State& state)
{
    const QByteArray body = WorldList(5000);
    for (auto _ : state)
    {
        QList<TravikServerWidget*> cards = Orvanite::Json::DeserializeServers(body, Framework::instance, {});
        benchmark::DoNotOptimize(cards.size());
        state.PauseTiming();
        qDeleteAll(cards);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}

static void BM_PlainDrawPixmap100(benchmark::State& state)
{
    const QPixmap scaled = QPixmap::fromImage(ScreenshotWorld().LoadScreenShot(Framework::instance))
                               .scaledToHeight(629, Qt::SmoothTransformation);
    const QRectF source(scaled.width() * 0.5 - 500, 0, 1000, 629);
    QImage target(1000, 700, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
    {
        QPainter painter(&target);
        for (int i = 0; i < 100; ++i)
            painter.drawPixmap(QRectF(0, 71, 1000, 629), scaled, source);
    }
}

// Arg 1: running (message, veil, spinner and percentage over the picture);
// arg 0: shown idle (the picture and its outline alone).
static void BM_LoaderRepaint100(benchmark::State& state)
{
    TravikLoaderWidget loader(Framework::instance);
    loader.SetGeometry(QSizeF(1000, 700), QPointF());
    loader.SetServer(ScreenshotWorld());
    loader.Show();
    if (state.range(0))
    {
        loader.SetMessage("Entering Bench World");
        loader.StartAnimation();
        loader.SetCompletion(57.2);
    }
    QImage target(1000, 700, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter first(&target);
        loader.paint(&first, nullptr, nullptr);  // builds the scaled copy once
    }
    for (auto _ : state)
    {
        QPainter painter(&target);
        for (int i = 0; i < 100; ++i)
            loader.paint(&painter, nullptr, nullptr);
    }
}

BENCHMARK(BM_WorldListParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldListToCards)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDrawPixmap100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderRepaint100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    static char arg0[] = "bench_lobby_blocks";
    static char* fwArgv[] = {arg0, nullptr};
    Framework framework(1, fwArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
