// The local S3 server of the benchmarks that talk to one: the server named
// by the LOCAL_S3_* environment (e.g. a running ./run.sh's), else one that
// scripts/local-s3 starts for this program and stops again (and which
// stops by itself when the program ends).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QUrl>

#include "qs3.h"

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
        // Owned by this program: the servers stop when it ends, even when it
        // crashes or is killed before Stop().
        start.start(script_, {"start", "--owner", QString::number(QCoreApplication::applicationPid())});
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

    /// A client configuration for bucket as the administrator, path-style.
    QS3Config Config(const QString& bucket) const
    {
        QS3Config c(Value("LOCAL_S3_ACCESS_KEY"), Value("LOCAL_S3_SECRET_KEY"), bucket, QS3Config::EUWest1);
        c.setEndpointUrl(QUrl(Value("LOCAL_S3_ENDPOINT")));
        c.setRegion(Value("LOCAL_S3_REGION"));
        c.setPathStyle(true);
        return c;
    }

    /// One request of the reference client (refScript, boto3) on bucket as
    /// the administrator: its "result" (undefined when it gave none).
    QJsonValue Reference(QJsonObject request, const QString& bucket, const QString& refScript) const
    {
        request["endpoint"] = Value("LOCAL_S3_ENDPOINT");
        request["region"] = Value("LOCAL_S3_REGION");
        request["accessKey"] = Value("LOCAL_S3_ACCESS_KEY");
        request["secretKey"] = Value("LOCAL_S3_SECRET_KEY");
        request["bucket"] = bucket;
        QProcess p;
        p.start("/usr/bin/python3", {refScript});
        p.waitForStarted();
        p.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
        p.closeWriteChannel();
        p.waitForFinished(600000);
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("result");
    }

private:
    QString script_;
    QHash<QString, QString> env_;
    QString serverDir_;
};
