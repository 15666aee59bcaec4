// A host program (build/bin/Darizi) run by a test as a real peer: start it,
// wait for a line of its output, stop it.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class HostProcess
{
public:
    QProcess process;
    QString output;

    void Start(const QStringList& args)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromLocal8Bit(qgetenv("TRAVIK_BIN_DIR")) + "/Darizi", args);
    }
    /// Waits until the output matches; returns the first capture (or the match).
    QString WaitFor(const QString& pattern, int ms = 5000)
    {
        QRegularExpression re(pattern);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
        {
            output += QString::fromUtf8(process.readAll());
            const QRegularExpressionMatch m = re.match(output);
            if (m.hasMatch())
                return m.lastCapturedIndex() >= 1 ? m.captured(1) : m.captured(0);
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(50);
        }
        return QString();
    }
    void Stop()
    {
        if (process.state() != QProcess::NotRunning)
        {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(1000);
        }
        output += QString::fromUtf8(process.readAll());
    }
    ~HostProcess() { Stop(); }
};
