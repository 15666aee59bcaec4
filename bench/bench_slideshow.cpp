// Presentation mode's per-frame update: 10,000 windowless host frames of the
// slide show flying round the demo environment's screens (a step every 300
// frames of 1/60 s), beside 10,000 frames of the same loaded scene with the
// mode's update left out, in every iteration. The counter "ratio" is the
// median of the first over the second (the aim: at most 1.1); "update_share"
// the mode's own update time over the frames without it, and "ratio_bar_hidden"
// the ratio with the controls bar hidden (the host's interface is then not
// drawn again after the bar's labels change).
//
// BM_SlideShowFramesGL: the same comparison as users see it, on Ogre's GL
// render system with Qt's xcb platform (the view's window is Ogre's render
// window, at 1280 x 800), in a child process of this program on the display
// this one was started with (run it under
// xvfb-run -a -s "-screen 0 1280x800x24"). A GL frame costs milliseconds, not
// microseconds: each half is 1,200 frames (four steps), taken in turns of
// 300 frames (one step) with and without the mode, three iterations
// (--iterations=N). Without a display the row is skipped; the windowless row
// runs without one in any case.
#include "FrameAPI.h"
#include "Framework.h"
#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "DariziJson.h"
#include "LoggingFunctions.h"
#include "TravikMarlune.h"
#include "TravikShellResources.h"
#include "TravikAnimationEngine.h"
#include "UiAPI.h"

#include "Renderer.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{
const float dt = 1.0f / 60;
/// The child process that measures on Ogre's GL render system.
const char* const glChild = "--gl-child";
/// The display this program was started with (cleared for the windowless row).
QByteArray display;
/// This process measures on Ogre's GL render system (the child).
bool gl = false;

struct Show
{
    Show()
    {
        qputenv("QT_QPA_PLATFORM", gl ? "xcb" : "offscreen");
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8() + "/");
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        QDir(home.path()).mkdir("Documents");
        static char arg0[] = "bench-slideshow";
        static char* argv[] = {arg0, nullptr};
        fw.reset(new Framework(1, argv));
        TravikShellResources::Initialize();
        if (!fw->LoadPlugin(QString(TRAVIK_BIN_DIR) + "/libOgreRenderingModule.so"))
            qFatal("the rendering module does not load");
        fw->InitializeModules();
        // Textures fail under the windowless render system: their warnings are not the benchmark's.
        SetLogSink([](int, const QString&) {});
        if (gl)
        {
            // The main view at 1280 x 800, Ogre drawing into its window.
            fw->Ui()->MainWindow()->resize(1280, 800);
            UiGraphicsView* view = fw->Ui()->GraphicsView();
            view->setFixedSize(1280, 800);
            view->SetFixedSceneSize(QSize(1280, 800));
            Until([this]() { return fw->Renderer()->MainRenderWindow() != nullptr; }, false,
                  "Ogre's GL render system has no window on the view");
        }
        mode.reset(new TravikMarlune(fw.get(), TravikMarlune::Services()));
        mode->Open();
        Install();
        // As a user does: the presentation is started from the start view,
        // once it has come in (not while it is still to come over the show).
        Until([this]() { return mode->StartView()->isVisible() && !mode->StartView()->Animations()->IsRunning(); },
              false, "the start view did not come in");
        Ui_TravikMarluneWidget& form = mode->StartView()->Form();
        form.PresentationList->setCurrentItem(new QListWidgetItem("Talk", form.PresentationList));
        form.SceneList->setCurrentItem(new QListWidgetItem("Lecture Hall", form.SceneList));
        mode->OnStartPresentation();
        // The mode's own connection is left out: the benchmark calls the update itself.
        QObject::disconnect(fw->Frame(), &FrameAPI::Updated, mode.get(), &TravikMarlune::OnUpdate);
        Until([this]() { return mode->ControlsBar()->isVisible(); }, true, "the demo environment did not load");
    }
    /// Host frames (with the mode's update) until done() holds; at most 30 s.
    void Until(const std::function<bool()>& done, bool withUpdate, const char* failure)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(gl ? 120 : 30);
        while (!done() && std::chrono::steady_clock::now() < until)
        {
            fw->ProcessOneFrame();
            if (withUpdate && mode)
                mode->OnUpdate(dt);
        }
        if (!done())
            qFatal("%s", failure);
    }
    ~Show() { SetLogSink(LogSink()); }
    void Install()
    {
        const QString store = QString(TRAVIK_SOURCE_ROOT) + "/data/webservice/static/scenes/presentations/";
        QFile list(store + "scenes.json");
        if (!list.open(QIODevice::ReadOnly))
            qFatal("no demo environment list");
        const QVariantMap entry = DariziJson::Parse(list.readAll()).toList().value(0).toMap();
        const QString folder = mode->Dirs().scenes + "/Lecture Hall/";
        for (const QVariant& asset : entry.value("assets").toList())
        {
            QDir().mkpath(QFileInfo(folder + asset.toString()).absolutePath());
            if (!QFile::copy(store + asset.toString(), folder + asset.toString()))
                qFatal("cannot install %s", qPrintable(asset.toString()));
        }
        const QString slides = mode->Dirs().slides + "/Talk/";
        QDir().mkpath(slides);
        QVariantMap metadata;
        for (int i = 0; i < 10; ++i)
        {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 36, 200, 220));
            image.save(slides + QString("s%1.png").arg(i), "PNG");
            metadata.insert(QString::number(i), QString("s%1.png").arg(i));
        }
        metadata.insert("slidecount", 10);
        QFile meta(slides + "metadata.json");
        meta.open(QIODevice::WriteOnly);
        meta.write(DariziJson::Serialize(metadata));
    }
    /// One host frame; with the slide show's update (and a step every 300 frames).
    void Frame(bool withUpdate)
    {
        fw->ProcessOneFrame();
        if (!withUpdate)
            return;
        const auto start = std::chrono::steady_clock::now();
        mode->OnUpdate(dt);
        update += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (++count % 300 == 0)
            mode->OnNextSlide();
    }
    QTemporaryDir userData, home;
    std::unique_ptr<Framework> fw;
    std::unique_ptr<TravikMarlune> mode;
    long count = 0;
    /// Seconds spent in the mode's update.
    double update = 0;
};

Show& TheShow()
{
    static Show show;
    return show;
}

double Seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// frames with the mode's update beside as many without it, in each
/// iteration, taken in turns of block frames each.
void SlideShowFrames(benchmark::State& state, int frames, int block)
{
    Show& show = TheShow();
    // The first step: the camera leaves the overview; the bar's labels are
    // measured once it has come in (it is off the view before).
    show.mode->ControlsBar()->Form().startButton->click();
    show.Until([&show]() { return !show.mode->ControlsBar()->Animations()->IsRunning(); }, true,
               "the controls bar did not come in");
    std::vector<double> ratios, shares, hidden, repaints;
    for (auto _ : state)
    {
        auto pair = [&](std::vector<double>& out) {
            show.update = 0;
            double with = 0, without = 0;
            for (int done = 0; done < frames; done += block)
            {
                const int n = std::min(block, frames - done);
                with += Seconds([&]() {
                    for (int i = 0; i < n; ++i)
                        show.Frame(true);
                });
                without += Seconds([&]() {
                    for (int i = 0; i < n; ++i)
                        show.Frame(false);
                });
            }
            out.push_back(with / without);
            return without;
        };
        show.mode->ControlsBar()->show();
        const int before = show.fw->Ui()->InterfaceRepaints();
        const double without = pair(ratios);
        repaints.push_back(double(show.fw->Ui()->InterfaceRepaints() - before));
        shares.push_back(show.update / without);
        show.mode->ControlsBar()->hide();
        pair(hidden);
    }
    show.mode->ControlsBar()->show();
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ratio"] = median(ratios);
    state.counters["update_share"] = median(shares);
    state.counters["ratio_bar_hidden"] = median(hidden);
    // The interface's repaints in the 2 x 10,000 frames with the bar shown.
    state.counters["repaints"] = median(repaints);
}

void BM_SlideShowFrames(benchmark::State& state)
{
    SlideShowFrames(state, 10000, 10000);
}

const int glFrames = 1200;
/// The load of a shared machine drifts over the seconds a GL half takes: the
/// halves go in turns of one step (300 frames) each.
const int glBlock = 300;

void BM_SlideShowFramesGLChild(benchmark::State& state)
{
    SlideShowFrames(state, glFrames, glBlock);
}

/// The child's row: its counters and its time per iteration.
void BM_SlideShowFramesGL(benchmark::State& state)
{
    if (display.isEmpty())
    {
        state.SkipWithError("no display: run under xvfb-run -a -s \"-screen 0 1280x800x24\" (Ogre's GL render system)");
        return;
    }
    const int iterations = int(state.max_iterations);
    QJsonObject row;
    for (auto _ : state)
    {
        if (!row.isEmpty())
        {
            state.SetIterationTime(row.value("real_time").toDouble() / 1000);
            continue;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromLocal8Bit(display));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QFile::symLinkTarget("/proc/self/exe"),
                    {glChild, "--benchmark_format=json", "--benchmark_filter=BM_SlideShowFramesGLChild",
                     QString("--iterations=%1").arg(iterations)});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        {
            state.SkipWithError("the GL child process failed (its messages are above)");
            return;
        }
        const QJsonArray rows = QJsonDocument::fromJson(child.readAllStandardOutput()).object().value("benchmarks").toArray();
        row = rows.isEmpty() ? QJsonObject() : rows.first().toObject();
        if (row.isEmpty() || row.contains("error_message"))
        {
            state.SkipWithError(qPrintable("the GL child measured nothing: " + row.value("error_message").toString()));
            return;
        }
        state.SetIterationTime(row.value("real_time").toDouble() / 1000);
    }
    for (const char* counter : {"ratio", "update_share", "ratio_bar_hidden", "repaints"})
        state.counters[counter] = row.value(counter).toDouble();
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    int iterations = 3;
    for (auto i = args.begin() + 1; i != args.end();)
    {
        if (std::strcmp(*i, glChild) == 0)
            gl = true;
        else if (std::strncmp(*i, "--iterations=", 13) == 0)
            iterations = std::atoi(*i + 13);
        else
        {
            ++i;
            continue;
        }
        i = args.erase(i);
    }
    display = qgetenv("DISPLAY");
    if (gl)
        benchmark::RegisterBenchmark("BM_SlideShowFramesGLChild", BM_SlideShowFramesGLChild)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations);
    else
    {
        // The windowless row: the renderer takes the windowless render system without a display.
        qunsetenv("DISPLAY");
        benchmark::RegisterBenchmark("BM_SlideShowFrames", BM_SlideShowFrames)->Unit(benchmark::kMillisecond)->Iterations(5);
        benchmark::RegisterBenchmark("BM_SlideShowFramesGL", BM_SlideShowFramesGL)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(iterations);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
