// The host's logic module: owns the world client and, with "--server", the
// world server; starts them from the command line and offers the scene
// commands of the console.
#pragma once

#include "CoreTypes.h"
#include "IModule.h"

#include <QString>

#include <boost/shared_ptr.hpp>

class float3;
class Scene;

namespace DariziLogic
{
class Client;
class FreeLookCameraControl;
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
    /// The name of the local asset storage over the folder of the scene
    /// file loaded last ("--file", "loadScene").
    static const char* const SceneStorageName;
    /// Moves the free camera from the 3D view's input; null in a world
    /// server and in a process without an input service.
    FreeLookCameraControl* FreeCamera() const { return freeCamera_; }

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

    /// Gives a view-enabled scene of this client (joined or loaded with
    /// "--file") the local entity "FreeLookCamera" (EC_Name, EC_Placeable,
    /// active EC_Camera) when none of its cameras is active and a renderer
    /// exists; returns that entity's id, or 0 when none was made.
    static u32 EnsureFreeLookCamera(Framework* fw, Scene* scene);

private:
    void RegisterConsoleCommands();
    /// A world server's start in Initialize: "--file", then listening.
    void StartServer();
    /// A client's start on the first frame, once every module is initialized:
    /// "--login" or "--connect", else "--file" into a local scene.
    void StartClient();
    /// The scene of "--file" into "DariziServer"; false (after one error)
    /// when it cannot be read or is not a scene. A world server and a
    /// headless client then ask for exit status 1.
    bool LoadStartScene();
    /// Makes the folder of a scene file the local asset storage "Scene"
    /// (replacing the one of an earlier scene file), so the file's relative
    /// references (scripts, meshes, materials beside it) resolve there; it
    /// becomes the default storage only when there is none.
    void OpenSceneStorage(const QString& sceneFile);
    /// "DariziServer", made when missing; the scene service must exist.
    boost::shared_ptr<Scene> ServerScene() const;
    Client* client_ = nullptr;
    Server* server_ = nullptr;
    /// The free camera's keyboard and mouse (a client with an input service).
    FreeLookCameraControl* freeCamera_ = nullptr;
    bool isServer_ = false;
    /// The client's command-line start waits for the first frame.
    bool clientStartPending_ = false;
};
}
