// Runs the stand-in web service (travik-webservice) for a test and points
// both service origins of the client at it.
#pragma once

#include "ConfigAPI.h"
#include "Framework.h"
#include "OrvaniteConstants.h"

#include <QProcess>
#include <QString>
#include <QStringList>

class WebServiceProcess
{
public:
    ~WebServiceProcess()
    {
        if (process_.state() != QProcess::NotRunning)
        {
            process_.terminate();
            if (!process_.waitForFinished(5000))
                process_.kill();
            process_.waitForFinished(5000);
        }
    }

    /// Starts the service on a free port (or on the given one, a port the
    /// test was handed by the system before) and waits for its address.
    bool Start(quint16 port = 0) { return Start(QStringList(), port); }

    /// The same, with extra arguments after the port and fixture folder
    /// (e.g. "--reports").
    bool Start(const QStringList& extraArguments, quint16 port = 0)
    {
        process_.setProgram(QString::fromLocal8Bit(qgetenv("TRAVIK_BIN_DIR")) + "/travik-webservice");
        process_.setArguments(QStringList{"--port", QString::number(port), "--data",
                                          dataFolder_} +
                              extraArguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(10000))
            return false;
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000))
                return false;
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        origin_ = line.section(' ', -1);
        return origin_.startsWith("http://127.0.0.1:");
    }

    /// Serves another fixture folder (a copy the test changes) instead of
    /// data/webservice; call before Start.
    void SetDataFolder(const QString& folder) { dataFolder_ = folder; }

    /// Writes the origins into the client's configuration; call before
    /// anything reads them.
    void Configure() const
    {
        ConfigAPI* config = Framework::instance->Config();
        config->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection, Orvanite::cServiceOriginKey,
                      origin_);
        config->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                      Orvanite::cStaticStoreOriginKey, origin_);
    }

    /// Stops the service (a stopped stand-in for tests of failures).
    void Stop()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }

    QString Origin() const { return origin_; }
    quint16 Port() const { return quint16(origin_.section(':', -1).toUInt()); }

private:
    QProcess process_;
    QString origin_;
    QString dataFolder_ = QStringLiteral(TRAVIK_WEBSERVICE_FIXTURES);
};
