// A headless framework (with its scene service) and a log catcher for the scene tests.
#pragma once

#include "Framework.h"
#include "LoggingFunctions.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TestFramework
{
public:
    TestFramework()
    {
        // Nothing of a test run lands in the real user data folder.
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8() + "/");
        static char arg0[] = "scene-test";
        static char arg1[] = "--headless";
        static char* argv[] = {arg0, arg1, nullptr};
        fw.reset(new Framework(2, argv));
    }
    Framework* operator->() const { return fw.get(); }
    Framework* get() const { return fw.get(); }
    QTemporaryDir userData;
    std::unique_ptr<Framework> fw;
};

/// Collects the log lines printed while it lives.
class LogCatcher
{
public:
    LogCatcher()
    {
        SetLogSink([this](int channel, const QString& line) {
            lines << line;
            if (channel == LogChannel::Error)
                errors << line;
        });
    }
    ~LogCatcher() { SetLogSink(LogSink()); }
    QStringList lines;
    QStringList errors;
};
