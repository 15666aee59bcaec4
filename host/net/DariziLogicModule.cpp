#include "DariziLogicModule.h"
#include "Client.h"
#include "Framework.h"
#include "KnetProtocolModule.h"
#include "LoggingFunctions.h"
#include "MsgEntityAction.h"
#include "NetMessageIds.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneReplication.h"
#include "Server.h"
#include "WireFormat.h"

#include <QMetaType>
#include <QTimer>
#include <QUrl>

namespace DariziLogic
{

namespace
{
    // The network part's host modules come with every framework.
    HostServiceRegistrar registrar(300, [](Framework* fw) {
        fw->RegisterModule(new KnetProtocolModule());
        fw->RegisterModule(new DariziLogicModule());
    });
}

DariziLogicModule::DariziLogicModule() : IModule("DariziLogicModule")
{
    qRegisterMetaType<MsgEntityAction>("MsgEntityAction");
}

DariziLogicModule::~DariziLogicModule()
{
    delete client_;
    delete server_;
}

unsigned short DariziLogicModule::PortFromCommandLine(Framework* fw)
{
    if (!fw || !fw->HasCommandLineParameter("--port"))
        return DefaultPort;
    const QStringList values = fw->CommandLineParameters("--port");
    if (values.isEmpty())
        return DefaultPort;
    bool ok = false;
    const uint port = values.first().trimmed().toUInt(&ok);
    if (!ok || port > 65535)
    {
        LogWarning(QString("DariziLogicModule: invalid --port \"%1\", using default port %2").arg(values.first()).arg(DefaultPort));
        return DefaultPort;
    }
    return static_cast<unsigned short>(port);
}

void DariziLogicModule::Initialize()
{
    isServer_ = framework_->HasCommandLineParameter("--server");
    client_ = new Client(framework_);
    // A headless client says what it receives: who comes and goes.
    connect(client_, &Client::Connected, this, [this](UserConnectedResponseData*) {
        LogInfo(QString("DariziLogicModule: joined the world as connection %1").arg(client_->ConnectionId()));
    });
    connect(client_, &Client::LoginFailed, this, [](const QString& reason) {
        LogInfo(QString("DariziLogicModule: login failed: %1").arg(reason));
    });
    connect(client_, &Client::Disconnected, this, []() { LogInfo("DariziLogicModule: left the world"); });
    connect(client_, &Client::NetworkMessageReceived, this,
            [](kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t numBytes) {
                if (id != Msg::ClientJoined && id != Msg::ClientLeft)
                    return;
                try
                {
                    WireReader r(data, numBytes);
                    const u32 user = r.ReadVLE();
                    if (id == Msg::ClientJoined)
                        LogInfo(QString("DariziLogicModule: user %1 (%2) joined").arg(user).arg(r.AtEnd() ? QString() : r.ReadString()));
                    else
                        LogInfo(QString("DariziLogicModule: user %1 left").arg(user));
                }
                catch (const std::exception&)
                {
                }
            });
    if (isServer_)
        server_ = new Server(framework_);
    StartFromCommandLine();
}

void DariziLogicModule::StartFromCommandLine()
{
    if (isServer_)
    {
        if (framework_->HasCommandLineParameter("--file"))
        {
            const QStringList files = framework_->CommandLineParameters("--file");
            if (!files.isEmpty())
                LoadScene(files.first(), true, true);
        }
        if (!server_->Start(PortFromCommandLine(framework_)))
            LogError("DariziLogicModule: the world server could not start");
        return;
    }
    if (framework_->IsHeadless())
        client_->Replication()->SetLogReceived(true);
    const QStringList timeout = framework_->CommandLineParameters("--loginTimeout");
    if (!timeout.isEmpty() && timeout.first().toInt() > 0)
        client_->SetLoginTimeout(timeout.first().toInt());
    if (framework_->HasCommandLineParameter("--login"))
    {
        const QStringList v = framework_->CommandLineParameters("--login");
        if (!v.isEmpty())
            client_->Login(QUrl(v.first()));
    }
    else if (framework_->HasCommandLineParameter("--connect"))
    {
        const QStringList v = framework_->CommandLineParameters("--connect");
        if (!v.isEmpty())
        {
            QString hostPort = v.first();
            QString host = hostPort;
            unsigned short port = DefaultPort;
            const int colon = hostPort.lastIndexOf(':');
            if (colon > 0)
            {
                host = hostPort.left(colon);
                bool ok = false;
                const uint p = hostPort.mid(colon + 1).toUInt(&ok);
                if (ok && p > 0 && p <= 65535)
                    port = static_cast<unsigned short>(p);
                else
                    LogWarning(QString("DariziLogicModule: invalid port in --connect \"%1\", using %2").arg(hostPort).arg(DefaultPort));
            }
            const QStringList users = framework_->CommandLineParameters("--username");
            client_->Login(host, port, users.isEmpty() ? QString("guest") : users.first(), QString(), "udp");
        }
    }
}

void DariziLogicModule::Uninitialize()
{
    if (client_)
        client_->Logout();
    if (server_)
        server_->Stop();
}

void DariziLogicModule::Update(double /*frametime*/)
{
}

void DariziLogicModule::SaveScene(QString filename, bool asBinary, bool saveTemporaryEntities, bool saveLocalEntities)
{
    if (asBinary)
    {
        LogWarning("DariziLogicModule: binary scene files are not available; saving txml");
    }
    boost::shared_ptr<Scene> scene = framework_->Scene() ? framework_->Scene()->GetScene("DariziServer") : boost::shared_ptr<Scene>();
    if (!scene)
    {
        LogError("DariziLogicModule: SaveScene: no scene \"DariziServer\"");
        return;
    }
    scene->SaveSceneXML(filename, saveTemporaryEntities, saveLocalEntities);
}

void DariziLogicModule::SaveScene(QString filename)
{
    SaveScene(filename, false, false, false);
}

void DariziLogicModule::LoadScene(QString filename, bool clearScene, bool useEntityIDsFromFile)
{
    SceneAPI* api = framework_->Scene();
    if (!api)
    {
        LogError("DariziLogicModule: LoadScene: no scene service");
        return;
    }
    boost::shared_ptr<Scene> scene = api->GetScene("DariziServer");
    if (!scene)
        scene = api->CreateScene("DariziServer", true, true, AttributeChange::Default);
    const QList<Entity*> created = scene->LoadSceneXML(filename, clearScene, useEntityIDsFromFile, AttributeChange::Default);
    LogInfo(QString("DariziLogicModule: loaded %1 entities from %2").arg(created.size()).arg(filename));
}

void DariziLogicModule::ImportScene(QString filename, bool clearScene, bool replace)
{
    (void)clearScene; (void)replace;
    LogWarning(QString("DariziLogicModule: ImportScene is not available (%1)").arg(filename));
}

void DariziLogicModule::ImportScene(QString filename)
{
    ImportScene(filename, false, true);
}

void DariziLogicModule::ImportMesh(QString filename, const float3&, const float3&, const float3&, bool)
{
    LogWarning(QString("DariziLogicModule: ImportMesh is not available (%1)").arg(filename));
}

void DariziLogicModule::ImportMesh(QString filename)
{
    LogWarning(QString("DariziLogicModule: ImportMesh is not available (%1)").arg(filename));
}

}
