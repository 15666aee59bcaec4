// Host UI services: cursor overrides applied to the view, the listener
// position of spatial sound, GStreamer's warnings in the host's log, and the
// console widget.
#include "AssetAPI.h"
#include "AudioAPI.h"
#include "ConsoleAPI.h"
#include "ConsoleWidget.h"
#include "DebugStatsModule.h"
#include "Profiler.h"
#include "Framework.h"
#include "IAsset.h"
#include "InputAPI.h"
#include "LoggingFunctions.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include <QAction>
#include <QMenu>
#include <QTreeWidget>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Target for a console command: the console reaches Run by its slot name through SLOT(), and each
// call is kept as one parameter list for later checks.
class CommandSink : public QObject
{
    Q_OBJECT
public:
    QList<QStringList> calls;
public slots:
    void Run(const QStringList& params) { calls << params; }
};

namespace
{
    /// The Qt messages that get past the host's own handling.
    QStringList qtMessagesPassed;
    // The handler that was active before CaptureQtMessage. It is called without a null check, so
    // it has to be set before any message arrives there.
    QtMessageHandler qtHandlerBeforeCapture = nullptr;
    // Records the text, then passes the message on, so Qt Test's own handler still sees it and
    // ignoreMessage keeps working.
    void CaptureQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        qtMessagesPassed << text;
        qtHandlerBeforeCapture(type, context, text);
    }
}

class TestHostUiServices : public QObject
{
    Q_OBJECT
    QTemporaryDir userData;
    // One host shared by all the tests, so what a test changes in it is still there for the next
    // one. Declared after userData, it would also be destroyed before that folder.
    std::unique_ptr<Framework> fw;

    Qt::CursorShape ViewCursor() const { return fw->Ui()->GraphicsView()->viewport()->cursor().shape(); }

private slots:
    void initTestCase()
    {
        // Set before the Framework is built, so the variable is already in the environment while
        // the constructor runs.
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
        // Static, so that pointers into the arguments stay valid after this function returns, for
        // as long as fw lives.
        static char arg0[] = "test_host_ui_services";
        static char* argv[] = {arg0, nullptr};
        fw.reset(new Framework(1, argv));
        QVERIFY(fw->Ui() && fw->Input() && fw->Audio());
    }
    void cleanupTestCase() { fw.reset(); }

    void cursorOverridesReachTheView()
    {
        InputAPI* input = fw->Input();
        InputContextPtr low = input->RegisterInputContext("low", 10);
        InputContextPtr high = input->RegisterInputContext("high", 1000);
        QCOMPARE(ViewCursor(), Qt::ArrowCursor);

        low->SetMouseCursorOverride(QCursor(Qt::CrossCursor));
        QCOMPARE(ViewCursor(), Qt::CrossCursor);
        high->SetMouseCursorOverride(QCursor(Qt::PointingHandCursor));   // the higher priority wins
        QCOMPARE(ViewCursor(), Qt::PointingHandCursor);
        input->TopLevelInputContext()->SetMouseCursorOverride(QCursor(Qt::WaitCursor));   // the top level before all
        QCOMPARE(ViewCursor(), Qt::WaitCursor);
        input->TopLevelInputContext()->ClearMouseCursorOverride();
        QCOMPARE(ViewCursor(), Qt::PointingHandCursor);

        high.reset();   // a context that goes takes its override with it
        // Polled with the event loop running, so the check also passes if the cursor changes only
        // after pending events are handled.
        QTRY_COMPARE(ViewCursor(), Qt::CrossCursor);
        low->ClearMouseCursorOverride();
        QCOMPARE(ViewCursor(), Qt::ArrowCursor);
        // The input service's own record has to agree with the cursor the view shows.
        QCOMPARE(input->AppliedMouseCursor().shape(), Qt::ArrowCursor);
    }

    void spatialGain_data()
    {
        QTest::addColumn<float>("distance");
        QTest::addColumn<float>("inner");
        QTest::addColumn<float>("outer");
        QTest::addColumn<float>("gain");
        QTest::newRow("inside the inner radius") << 2.f << 5.f << 20.f << 1.f;
        // Between the radii the gain falls linearly: (20 - 12.5) / (20 - 5) = 0.5.
        QTest::newRow("half way") << 12.5f << 5.f << 20.f << 0.5f;
        QTest::newRow("at the outer radius") << 20.f << 5.f << 20.f << 0.f;
        QTest::newRow("beyond") << 50.f << 5.f << 20.f << 0.f;
        // With outer at or below inner there is no range to fade over, so the gain switches at the
        // inner radius: 3 is within 5 and gives 1, 6 is not and gives 0.
        QTest::newRow("outer not above inner, inside") << 3.f << 5.f << 5.f << 1.f;
        QTest::newRow("outer not above inner, outside") << 6.f << 5.f << 2.f << 0.f;
    }

    void spatialGain()
    {
        QFETCH(float, distance);
        QFETCH(float, inner);
        QFETCH(float, outer);
        QFETCH(float, gain);
        // The listener is away from the origin and the source differs from it only in y, so the
        // gain is right only if it comes from the distance between the two points.
        const float3 listener(10.f, 0.f, -4.f);
        QVERIFY(qAbs(AudioAPI::SpatialGain(listener, float3(10.f, distance, -4.f), inner, outer) - gain) < 1e-5f);
    }

    void soundsAtAPositionFollowTheListener()
    {
        // Not deleted here and read again at the end through this pointer, so the backend has to
        // stay alive until the last check.
        auto* rec = new RecordingAudioBackend;
        fw->Audio()->SetBackend(rec);
        AssetPtr sound = fw->Asset()->CreateNewAsset("Audio", "generated://beep.ogg");
        QVERIFY(sound);
        // Only the letters that open an Ogg page, with no audio after them: the test needs an
        // asset that loads, not one that can be heard.
        std::vector<u8> bytes = {'O', 'g', 'g', 'S'};
        QVERIFY(sound->LoadFromFileInMemory(bytes.data(), bytes.size(), false));
        fw->Audio()->SetListenerPosition(float3(0.f, 0.f, 0.f));
        // 15 units away with radii 10 and 20 gives (20 - 15) / 10 = 0.5, the gain checked below.
        QVERIFY(fw->Audio()->PlaySound3D(float3(15.f, 0.f, 0.f), sound, SoundChannel::Triggered, 10.f, 20.f));
        fw->Audio()->SetListenerPosition(float3(100.f, 0.f, 0.f));
        QCOMPARE(fw->Audio()->ListenerPosition().x, 100.f);
        // The listener is now 85 units away, beyond the outer radius: the call returns nothing and
        // the backend records no sound, which leaves two entries in all.
        QVERIFY(!fw->Audio()->PlaySound3D(float3(15.f, 0.f, 0.f), sound, SoundChannel::Triggered, 10.f, 20.f));
        QVERIFY(fw->Audio()->PlaySound(sound));   // plain sounds play at full volume
        QCOMPARE(rec->played.size(), 2);
        QVERIFY(qAbs(rec->played[0].gain - 0.5f) < 1e-5f);
        QCOMPARE(rec->played[1].gain, 1.f);
        fw->Asset()->ForgetAsset(sound, false);
    }

    // GStreamer's warnings, as Qt Multimedia's player hands them to Qt's
    // log, become one debug line of the audio service that says what they
    // are; every other Qt message goes on as before.
    void gstreamerWarningsBecomeDebugLines()
    {
        // Installed before the takeover, so that this handler receives just what the takeover
        // passes on.
        qtHandlerBeforeCapture = qInstallMessageHandler(&CaptureQtMessage);
        AudioAPI::TakeOverGStreamerWarnings();
        // The second call must change nothing: each warning below still has to give a single line.
        AudioAPI::TakeOverGStreamerWarnings();
        const int channels = EnabledLogChannels();
        SetLogChannelEnabled(LogChannel::Debug, true);
        QStringList lines;
        // The sink holds a reference to the local list, so it must be removed before this function
        // returns.
        SetLogSink([&lines](int, const QString& line) { lines << line; });
        qtMessagesPassed.clear();
        // Streaming a QString into qWarning() adds quotes and escapes inner ones; the expected
        // lines show the text with both undone.
        qWarning() << "Warning:" << QString("Failed to connect: Connection refused");
        qWarning() << "Warning:" << QString("a \"quoted\" word");
        QTest::ignoreMessage(QtWarningMsg, "QObject::connect: No such signal X::Y()");
        qWarning("QObject::connect: No such signal X::Y()");
        // Sink and channels are restored before the checks, because a failing QCOMPARE returns
        // from the function at once.
        SetLogSink(LogSink());
        SetEnabledLogChannels(channels);
        QCOMPARE(qtMessagesPassed, QStringList{"QObject::connect: No such signal X::Y()"});
        QCOMPARE(lines, (QStringList{
                            "Debug: AudioAPI: GStreamer (playing a sound) warns: Failed to connect: Connection refused "
                            "(no PulseAudio sound server answers; GStreamer goes on with its other audio outputs, and a "
                            "sound none of them can play is reported as a failed playback)",
                            "Debug: AudioAPI: GStreamer (playing a sound) warns: a \"quoted\" word"}));
    }

    void consoleWidgetRunsCommands()
    {
        ConsoleAPI* console = fw->Console();
        auto* widget = qobject_cast<ConsoleWidget*>(console->Widget());
        QVERIFY(widget);
        QVERIFY(!widget->isVisible());
        CommandSink sink;
        // Registered with a small first letter but typed below with a capital one, so the lookup
        // has to ignore case.
        console->RegisterCommand("echoParams", "Test command", &sink, SLOT(Run(const QStringList&)));

        console->ToggleConsole();
        QVERIFY(widget->isVisible());
        QLineEdit* line = widget->findChild<QLineEdit*>("ConsoleCommandLine");
        QPlainTextEdit* output = widget->findChild<QPlainTextEdit*>("ConsoleOutput");
        QVERIFY(line && output && output->isReadOnly());
        QTest::keyClicks(line, "EchoParams(a,  b )");
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(sink.calls.size(), 1);
        QCOMPARE(sink.calls.first().size(), 2);
        QVERIFY(line->text().isEmpty());
        console->Print("printed text");
        QTest::keyClicks(line, "nosuchcommand");
        QTest::keyClick(line, Qt::Key_Return);
        // The sink prints nothing, so the echoed command is followed directly by the printed text.
        // value() gives an empty string for a line that is not there, so short output fails a
        // check instead of reading out of range.
        const QStringList lines = output->toPlainText().split('\n');
        QCOMPARE(lines.value(0), QString("> EchoParams(a,  b )"));
        QCOMPARE(lines.value(1), QString("printed text"));
        QCOMPARE(lines.value(2), QString("> nosuchcommand"));
        QVERIFY(lines.value(3).contains("nosuchcommand"));
        // Up brings back the lines run before.
        QTest::keyClick(line, Qt::Key_Up);
        QCOMPARE(line->text(), QString("nosuchcommand"));
        QTest::keyClick(line, Qt::Key_Up);
        QCOMPARE(line->text(), QString("EchoParams(a,  b )"));
        QTest::keyClick(line, Qt::Key_Down);
        QTest::keyClick(line, Qt::Key_Down);
        // The first Down returns to "nosuchcommand", the second goes past the newest entry and
        // leaves the line empty.
        QVERIFY(line->text().isEmpty());

        console->ToggleConsole();
        QVERIFY(!widget->isVisible());
        // The sink lives on this function's stack, so the command is removed before the sink goes.
        console->UnregisterCommand("echoParams");
    }

    void profilerWindowFromTheToolsMenu()
    {
        fw->InitializeModules();
        auto* stats = fw->GetModule<DebugStatsModule>();
        QVERIFY(stats);
        // No window exists until the menu entry is chosen.
        QVERIFY(!stats->ProfilerWindow());
        QMenu* tools = fw->Ui()->MainWindow()->MenuNamed("Tools");
        QVERIFY(tools);
        QAction* entry = nullptr;
        for (QAction* a : tools->actions())
            if (a->text() == "Profiler")
                entry = a;
        QVERIFY(entry);
        // Two frames give the profiler block something to show and bring its total to at least 2.
        fw->ProcessOneFrame();
        fw->ProcessOneFrame();
        // A plug-in's own period is cleared without touching what the window shows.
        ProfilerNode* frame = fw->GetProfiler()->FindBlockByName("Framework_ProcessOneFrame");
        QVERIFY(frame);
        // Makes the two counters differ: a window that read the custom one would show 0 instead of
        // the total.
        frame->numCallsCustom = 0;
        entry->trigger();
        ProfilerBlocksWindow* window = stats->ProfilerWindow();
        QVERIFY(window && window->isVisible());
        const QList<QTreeWidgetItem*> rows = window->Tree()->findItems("Framework_ProcessOneFrame", Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        // No frame is run between opening the window and this check, so the row and the total
        // still match.
        QCOMPARE(rows[0]->text(1), QString::number(frame->numCallsTotal));
        QVERIFY(frame->numCallsTotal >= 2);
        // A second choice shows the same window; closing deletes it.
        entry->trigger();
        QCOMPARE(stats->ProfilerWindow(), window);
        window->close();
        // Polled, as the deletion may wait for the event loop. From here on the local window
        // pointer must not be used.
        QTRY_VERIFY(!stats->ProfilerWindow());
    }
};

QTEST_MAIN(TestHostUiServices)
#include "test_host_ui_services.moc"
