/*
 * Ties the life of the WebSocket server to the host framework. Load reads the --server switch and
 * so must run before Initialize, which starts the server only if the switch was given. Update then
 * drives it, and Uninitialize or the destructor stops it. Without the switch server_ stays null,
 * and Update and StopServer do nothing.
 */
#include "WebSocketGatewayModule.h"
#include "WebSocketScriptTypes.h"
#include "WebSocketServer.h"

#include "Framework.h"
#include "LoggingFunctions.h"

WebSocketGatewayModule::WebSocketGatewayModule()
    : IModule("WebSocketGatewayModule")
    , LC("[WebSocketGatewayModule]: ")
{
}

WebSocketGatewayModule::~WebSocketGatewayModule()
{
    // Covers destruction without Uninitialize; after one, server_ is already null and this returns
    // at once.
    StopServer();
}

void WebSocketGatewayModule::Load()
{
    isServer_ = framework_->HasCommandLineParameter("--server");
}

void WebSocketGatewayModule::Initialize()
{
    if (isServer_)
        StartServer();
}

void WebSocketGatewayModule::Uninitialize()
{
    StopServer();
}

void WebSocketGatewayModule::Update(double frametime)
{
    if (isServer_ && server_)
        server_->Update(float(frametime));
}

bool WebSocketGatewayModule::IsServer() const
{
    return isServer_;
}

WebSocketServerPtr WebSocketGatewayModule::GetServer() const
{
    return server_;
}

void WebSocketGatewayModule::StartServer()
{
    if (!isServer_)
        return;
    if (server_)
    {
        LogWarning(LC + "Server already started.");
        return;
    }
    RegisterWebSocketPluginMetaTypes(nullptr);
    server_ = WebSocketServerPtr(new WebSocket::Server(framework_));
    if (!server_->Start())
    {
        // A world server that cannot take its web clients must not look
        // healthy: say so and stop the process.
        LogError(LC + QString("Cannot start the WebSocket server on port %1; exiting.").arg(server_->Port()));
        // Comes after the log line, which still reads the port. With server_ null, Update and a
        // later StopServer pass over the server that failed to start.
        server_.reset();
        framework_->SetExitCode(1);
        framework_->Exit();
        return;
    }
    LogInfo(LC + QString("WebSocket server listening on ws://0.0.0.0:%1/").arg(server_->ListeningPort()));
    framework_->RegisterDynamicObject("websocketserver", server_.get());
    // Comes last, so receivers get a server that is already listening and registered.
    emit ServerStarted(server_);
}

void WebSocketGatewayModule::StopServer()
{
    if (!server_)
        return;
    server_->Stop();
    server_.reset();
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* framework)
{
    Framework::instance = framework;
    framework->RegisterModule(new WebSocketGatewayModule());
}
