// Shared pieces of the client core tests.
#pragma once

#include "Framework.h"
#include "LoggingFunctions.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

/// Collects the host's log lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        SetLogSink([this](int, const QString& line) { lines << line; });
    }
    ~LogCapture() { SetLogSink(LogSink()); }

    bool Contains(const QString& text) const
    {
        for (const QString& l : lines)
            if (l.contains(text))
                return true;
        return false;
    }
    int Count(const QString& text) const
    {
        int n = 0;
        for (const QString& l : lines)
            if (l.contains(text))
                ++n;
        return n;
    }

    QStringList lines;
};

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
