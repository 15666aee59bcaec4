// What the two helper programs (the web browser and the media player) share
// around their own work: reading the common options, listening for the
// channel, watching the parent program and the main function.
#pragma once

#include "HelperServer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace HelperChannel
{
    /// The options both programs take: --port P, --pid PID, --debug, and the
    /// program's own options with a value.
    struct ProgramOptions
    {
        /// As given; empty when missing.
        QString portText;
        /// 0 when missing or not a port.
        quint16 port = 0;
        /// -1 without --pid.
        qint64 parentPid = -1;
        bool debug = false;
        /// The program's own options (named in ParseProgramOptions).
        QHash<QString, QString> values;
    };
    /// Reads the arguments after the program name. An option missing its
    /// value is not set.
    ProgramOptions ParseProgramOptions(const QStringList& arguments, const QStringList& valueOptions = {});

    /// Listens for the channel on 127.0.0.1 at the options' port with the
    /// token; null (after the program's start-up error line) when it cannot.
    template <typename Reader>
    Network<Reader>* ListenForChannel(const char* program, const ProgramOptions& options, const QByteArray& token,
                                      Reader reader, typename Network<Reader>::Handler handler, QObject* parent)
    {
        auto* network = options.port > 0 ? new Network<Reader>(options.port, token, std::move(reader),
                                                                 std::move(handler), parent)
                                         : nullptr;
        if (!network || !network->IsListening())
        {
            qDebug().noquote() << QString("ERROR - %1: Network server startup failed!").arg(program);
            delete network;
            return nullptr;
        }
        return network;
    }

    /// Watches the program that started this one (--pid).
    class ParentWatch : public QObject
    {
        Q_OBJECT

    public:
        using QObject::QObject;
        /// Checks every `intervalVariable` milliseconds (from the environment;
        /// 5000 without it): `gone` runs once the process no longer exists,
        /// `alive` after each check that found it. Nothing for a pid below 0.
        void Start(qint64 pid, const char* intervalVariable, std::function<void()> gone,
                   std::function<void()> alive = std::function<void()>());

    private:
        QTimer timer_;
    };

    /// The main function of a helper program: `Program` is made from the
    /// arguments after the program name; exit code 1 when it did not start
    /// (IsStarted), otherwise the event loop's. Its Cleanup runs when the
    /// application quits. `started` sees the program once it has started.
    template <typename Application, typename Program>
    int RunProgram(int argc, char** argv, const std::function<void(Program&)>& started = {})
    {
        Application app(argc, argv);
        QStringList arguments = app.arguments();
        arguments.removeFirst();
        Program program(arguments);
        if (!program.IsStarted())
            return 1;
        if (started)
            started(program);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &program, &Program::Cleanup);
        const int result = app.exec();
        if (program.Debug())
            qDebug() << "app.exec() returned with" << result;
        return result;
    }
}
