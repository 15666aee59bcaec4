// The local S3 server of the benchmarks that talk to one: the server named
// by the LOCAL_S3_* environment (e.g. a running ./run.sh's), else one that
// scripts/local-s3 starts for this program and stops again.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>

class BenchLocalS3
{
public:
    /// script: the path of scripts/local-s3.
    explicit BenchLocalS3(const QString& script) : script_(script) {}

    /// The server's KEY=value lines; false when none could be had.
    bool Start()
    {
        for (const char* name : {"LOCAL_S3_ENDPOINT", "LOCAL_S3_REGION", "LOCAL_S3_ACCESS_KEY", "LOCAL_S3_SECRET_KEY"})
            if (qEnvironmentVariableIsSet(name))
                env_.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        if (env_.size() == 4)
            return true;
        env_.clear();
        QProcess start;
        start.start(script_, {"start"});
        start.waitForFinished(300000);
        for (const QByteArray& line : start.readAllStandardOutput().split('\n'))
        {
            const int eq = line.indexOf('=');
            if (eq > 0)
                env_.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        serverDir_ = env_.value("LOCAL_S3_DIR");
        return !serverDir_.isEmpty();
    }

    /// Stops the server this program started.
    void Stop()
    {
        if (!serverDir_.isEmpty())
            QProcess::execute(script_, {"stop", serverDir_});
        serverDir_.clear();
    }

    QString Value(const QString& key) const { return env_.value(key); }

private:
    QString script_;
    QHash<QString, QString> env_;
    QString serverDir_;
};
