// A local world with its storage for the tests of the running plug-in: the
// storage's settings for the local S3 server of the qts3 tests, a world server
// with the stand-in that names the storage, and the plug-in joined to it.
#pragma once

#include "Client.h"
#include "Framework.h"
#include "HostProcess.h"
#include "OrvaniteUser.h"
#include "Server.h"
#include "TestSupport.h"
#include "TravikPlugin.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace StorageWorld
{
/// Before the framework exists: the storage's settings file in the user data
/// folder, for the local S3 server (buckets answer as "<bucket>.s3.local").
inline void WriteSettings(const QString& userData, const QHash<QString, QString>& env)
{
    QDir().mkpath(userData + "/configuration");
    QFile settings(userData + "/configuration/travik-storage.ini");
    if (settings.open(QIODevice::WriteOnly))
        settings.write(QString("[s3]\nglobal-host-suffix=.s3.local\nendpoint=%1\nregion=%2\npath-style=true\n")
                           .arg(env.value("LOCAL_S3_ENDPOINT"), env.value("LOCAL_S3_REGION"))
                           .toUtf8());
}

/// A world server with the stand-in on a free port: its users are Elevated
/// and its 404 names the bucket's storage and the scene file at txmlPath (a
/// URL path, percent-encoded). The configuration goes into folder. The port,
/// or "" (the server's output is in server.output).
inline QString StartServer(HostProcess& server, const QString& folder, const QString& bucket, const QString& txmlPath)
{
    QFile cfg(folder + "/worldserver.json");
    if (!cfg.open(QIODevice::WriteOnly))
        return QString();
    const QString host = "http://" + bucket + ".s3.local";
    cfg.write(QJsonDocument(QJsonObject{{"defaultLevel", "Elevated"},
                                        {"storageUrl", host + "/"},
                                        {"txmlUrl", host + "/" + txmlPath}})
                  .toJson());
    cfg.close();
    server.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--worldServerConfig",
                  cfg.fileName()});
    return server.WaitFor("Server started on UDP port (\\d+)", 15000);
}

/// The real plug-in made and initialised in the test's framework, its client
/// logging in to 127.0.0.1:port as name (the user's connection id follows the
/// login). The plug-in; its client in client.
inline TravikPlugin* StartPlugin(const QString& port, const QString& name, DariziLogic::Client*& client)
{
    TravikPlugin* plugin = new TravikPlugin();
    Framework::instance->RegisterModule(plugin);
    Framework::instance->InitializeModules();
    client = plugin->GetDariziClient();
    if (!client)
        return plugin;
    DariziLogic::Client* c = client;
    QObject::connect(c, &DariziLogic::Client::Connected, plugin,
                     [plugin, c]() { plugin->User()->SetClientConnectionId(c->ConnectionId()); });
    c->Login("127.0.0.1", quint16(port.toUInt()), name, QString(), "udp");
    return plugin;
}
}  // namespace StorageWorld
