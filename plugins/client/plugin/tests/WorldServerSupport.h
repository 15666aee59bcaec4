// A world of a test's own: a world server process loading a scene file, and
// the stand-in web service naming that server for every world.
#pragma once

#include "HostProcess.h"
#include "WebServiceProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace WorldTest
{
    /// Writes the scene and a server settings file of the plug-ins into
    /// folder, starts the server (headless, any free port) and the web
    /// service; false (with the server's output as a warning) when either
    /// does not start.
    inline bool StartWorld(HostProcess& world, WebServiceProcess& webService, const QString& folder,
                           const QByteArray& sceneText, const QStringList& plugins, int startMs = 20000)
    {
        const QString scene = folder + "/scene.txml";
        const QString config = folder + "/server.json";
        QFile f(scene);
        QFile c(config);
        if (!f.open(QIODevice::WriteOnly) || !c.open(QIODevice::WriteOnly))
            return false;
        f.write(sceneText);
        c.write(QJsonDocument(QJsonObject{{"plugins", QJsonArray::fromStringList(plugins)},
                                          {"options", QJsonArray{"--headless"}}})
                    .toJson());
        f.close();
        c.close();
        world.Start({"--config", config, "--server", "--headless", "--port", "0", "--file", scene});
        const QString port = world.WaitFor("Server started on UDP port (\\d+)", startMs);
        if (port.isEmpty())
        {
            qWarning("%s", qPrintable(world.output));
            return false;
        }
        if (!webService.Start(QStringList{"--world", "127.0.0.1:" + port}))
            return false;
        webService.Configure();
        return true;
    }
}
