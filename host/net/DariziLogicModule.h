// The host's logic module: owns the world client and, with "--server", the
// world server; starts them from the command line.
#pragma once

#include "IModule.h"

#include <QString>

#include <boost/shared_ptr.hpp>

class float3;
class Scene;

namespace DariziLogic
{
class Client;
class Server;

class DariziLogicModule : public IModule
{
    Q_OBJECT
public:
    DariziLogicModule();
    ~DariziLogicModule() override;

    void Initialize() override;
    void Uninitialize() override;
    void Update(double frametime) override;

    /// The port of "--port": 2345 without it; an invalid value gives 2345
    /// and a warning.
    static unsigned short PortFromCommandLine(Framework* fw);

public slots:
    Client* GetClient() const { return client_; }
    Server* GetServer() const { return server_; }
    /// True in a process started with "--server".
    bool IsServer() const { return isServer_; }

    void SaveScene(QString filename, bool asBinary, bool saveTemporaryEntities, bool saveLocalEntities);
    void SaveScene(QString filename);
    void LoadScene(QString filename, bool clearScene, bool useEntityIDsFromFile);
    void ImportScene(QString filename, bool clearScene, bool replace);
    void ImportScene(QString filename);
    void ImportMesh(QString filename, const float3& pos, const float3& rot, const float3& scale, bool inspectForMaterialsAndSkeleton);
    void ImportMesh(QString filename);

private:
    void StartFromCommandLine();
    /// The scene of "--file" into "DariziServer"; false (after one error,
    /// with exit status 1 asked for) when it cannot be read or is not a scene.
    bool LoadStartScene();
    /// "DariziServer", made when missing; the scene service must exist.
    boost::shared_ptr<Scene> ServerScene() const;
    Client* client_ = nullptr;
    Server* server_ = nullptr;
    bool isServer_ = false;
};
}
