// Host module of the WebSocket gateway: web clients join the world server.
#pragma once

#include "IModule.h"
#include "WebSocketFwd.h"

// Holds the WebSocket server through a shared pointer, null until one is set, and ServerStarted
// passes the same pointer type, so a receiver that stores it keeps the server alive beyond this
// module's reference.
class WebSocketGatewayModule : public IModule
{
    Q_OBJECT
public:
    WebSocketGatewayModule();
    ~WebSocketGatewayModule() override;

    void Load() override;
    void Initialize() override;
    void Uninitialize() override;
    void Update(double frametime) override;

signals:
    void ServerStarted(WebSocketServerPtr server);

public slots:
    bool IsServer() const;
    WebSocketServerPtr GetServer() const;

private slots:
    void StartServer();
    void StopServer();

private:
    const QString LC;
    bool isServer_ = false;
    WebSocketServerPtr server_;
};
