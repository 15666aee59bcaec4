/*
 * Turns a helper program's arguments into options and polls its parent process with a timer,
 * running one callback when the parent is gone and another while it lives. Unparsable numbers
 * become 0 for the port and -1 for the pid.
 */
#include "HelperProgram.h"

#include <csignal>
#include <sys/types.h>

namespace HelperChannel
{
    ProgramOptions ParseProgramOptions(const QStringList& arguments, const QStringList& valueOptions)
    {
        ProgramOptions options;
        for (int i = 0; i < arguments.size(); ++i)
        {
            const QString& arg = arguments[i];
            const bool hasValue = i + 1 < arguments.size();
            // The next argument is taken as the value whatever it looks like: `--port --debug`
            // gives the port text "--debug", port 0 and no debug.
            if (arg == "--port" && hasValue)
            {
                options.portText = arguments[++i];
                bool ok = false;
                const uint port = options.portText.toUInt(&ok);
                options.port = ok && port > 0 && port <= 65535 ? quint16(port) : 0;
            }
            else if (arg == "--pid" && hasValue)
            {
                bool ok = false;
                const qint64 pid = arguments[++i].toLongLong(&ok);
                options.parentPid = ok ? pid : -1;
            }
            else if (arg == "--debug")
                options.debug = true;
            else if (hasValue && arg.startsWith("--") && valueOptions.contains(arg.mid(2)))
            {
                options.values.insert(arg.mid(2), arguments[i + 1]);
                ++i;
            }
        }
        return options;
    }

    void ParentWatch::Start(qint64 pid, const char* intervalVariable, std::function<void()> gone,
                            std::function<void()> alive)
    {
        if (pid < 0)
            return;
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue(intervalVariable, &ok);
        connect(&timer_, &QTimer::timeout, this, [this, pid, gone, alive]() {
            // Signal 0 delivers nothing; the call only checks the pid.
            if (kill(pid_t(pid), 0) != 0)
            {
                // Stopped first, so that `gone` runs once.
                timer_.stop();
                if (gone)
                    gone();
            }
            else if (alive)
                alive();
        });
        // The first check comes one interval after this, not at once.
        timer_.start(ok && ms > 0 ? ms : 5000);
    }
}
