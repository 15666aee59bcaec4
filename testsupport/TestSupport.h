// Test support shared by the plug-ins' tests: log capture, a framework of the
// test's own, and the frame pump.
#pragma once

#include "Framework.h"
#include "LoggingFunctions.h"
#include "Sanitizers.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <functional>

#include <sys/resource.h>

/// Collects the host's log lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        SetLogSink([this](int, const QString& line) { lines << line; });
    }
    ~LogCapture() { SetLogSink(LogSink()); }

    /// Whether a line holds the text.
    bool Contains(const QString& text) const { return Count(text) > 0; }
    /// The lines that hold the text.
    int Count(const QString& text) const
    {
        return CountIf([&text](const QString& l) { return l.contains(text); });
    }
    /// Whether a line starts with the prefix.
    bool Has(const QString& prefix) const { return CountStartingWith(prefix) > 0; }
    /// The lines that start with the prefix.
    int CountStartingWith(const QString& prefix) const
    {
        return CountIf([&prefix](const QString& l) { return l.startsWith(prefix); });
    }

    QStringList lines;

private:
    int CountIf(const std::function<bool(const QString&)>& match) const
    {
        return int(std::count_if(lines.begin(), lines.end(), match));
    }
};

/// The process's own memory, for the bounds of hostile-input tests.
namespace TestMemory
{
    /// The peak resident size in KiB since the start or the last reset
    /// (VmHWM) of this process or of the one given by its id (a child of
    /// ours); -1 when it cannot be read.
    inline qint64 PeakResidentKiB(const QString& process = QStringLiteral("self"))
    {
        QFile status("/proc/" + process + "/status");
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return -1;
    }
    /// Caps the process's address space: a runaway allocation of a
    /// hostile-input test ends the test, not the machine. False when the
    /// limit cannot be set.
    inline bool CapAddressSpace(quint64 bytes)
    {
        // The address sanitizer's shadow takes terabytes of address space:
        // no cap under it (its own allocator's limits hold).
        if (DARIZI_ADDRESS_SANITIZER)
            return true;
        const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
        return setrlimit(RLIMIT_AS, &limit) == 0;
    }
    /// Brings the peak down to the resident size of the moment; false when
    /// the kernel does not let it.
    inline bool ResetPeakResident(const QString& process = QStringLiteral("self"))
    {
        QFile refs("/proc/" + process + "/clear_refs");
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }
}

/// Runs the framework's frames until done() holds or the time is up; false
/// when the time ran out.
inline bool PumpFramesUntil(Framework* framework, const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done())
    {
        if (t.elapsed() > timeoutMs)
            return false;
        framework->ProcessOneFrame();
        QThread::msleep(1);
    }
    return true;
}

/// Runs the framework's frames for a while (for checks that nothing happens).
inline void PumpFrames(Framework* framework, int ms)
{
    PumpFramesUntil(framework, []() { return false; }, ms);
}

/// A test program with a framework of its own: the user data folder is a
/// fresh temporary folder, the process has a display (offscreen) and is not
/// headless. prepare(userDataPath) runs before the framework exists.
template <typename Test, typename Prepare>
int RunWithFramework(int argc, char** argv, Prepare prepare)
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    prepare(userData.path());
    Framework framework(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

template <typename Test> int RunWithFramework(int argc, char** argv)
{
    return RunWithFramework<Test>(argc, argv, [](const QString&) {});
}

/// The same with the host's rendering module loaded and the modules
/// initialised (the render system as the environment chooses: windowless
/// without a display); the test's arguments go to QtTest only. plugins: more
/// plug-in files of the plug-in folder to load first (e.g.
/// "libOrvaniteComponents.so").
template <typename Test> int RunWithRenderingModule(int argc, char** argv, const QStringList& plugins = QStringList())
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    int hostArgc = 1;
    Framework framework(hostArgc, argv);
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"))
        return 1;
    for (const QString& plugin : plugins)
        if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/" + plugin))
            return 1;
    framework.InitializeModules();
    int result;
    {
        Test test;
        result = QTest::qExec(&test, argc, argv);
    }
    framework.UninitializeModules();
    return result;
}
