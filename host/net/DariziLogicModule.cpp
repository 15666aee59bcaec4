/*
 * Registers the command-line options and two modules with the framework, then runs either a world
 * server or a world client in the process. Initialize picks the role: a server loads its scene and
 * listens there and then, while a client waits for the first Update, which logs in or loads a
 * local scene. The start file, the console's loadScene and mesh imports all work on one scene
 * named "DariziServer", reached through ServerScene. A scene file's folder is opened as an asset
 * storage before its entities are made, because their components request assets while being
 * created. Failures on the way to a start set an exit status and ask the framework to exit, except
 * in a client with a window, which stays open.
 */
#include "DariziLogicModule.h"
#include "AssetAPI.h"
#include "AssetStorage.h"
#include "Client.h"
#include "ConsoleAPI.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "FreeLookCameraControl.h"
#include "Framework.h"
#include "IAsset.h"
#include "KnetProtocolModule.h"
#include "LoggingFunctions.h"
#include "MsgEntityAction.h"
#include "NetMessageIds.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneReplication.h"
#include "SceneXml.h"
#include "Server.h"
#include "WireFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace DariziLogic
{

namespace
{
    // The network part's host modules come with every framework.
    HostServiceRegistrar registrar(300, [](Framework* fw) {
        fw->AddCommandLineOption("--server", QString(), "run a world server");
        fw->AddCommandLineOption("--port", "<n>", "the world server's port (UDP; default 2345, 0: any free port)",
                                 [](const QStringList& values) {
                                     // An empty result accepts the value, a text refuses it. ok
                                     // starts false, so "--port" without a value is refused too;
                                     // "70000" parses as a number but fails the range test, and
                                     // "0" passes.
                                     bool ok = false;
                                     const uint port = values.isEmpty() ? 0 : values.first().trimmed().toUInt(&ok);
                                     return ok && port <= 65535 ? QString()
                                                                : QStringLiteral("not a port number (0 to 65535)");
                                 });
        fw->AddCommandLineOption("--file", "<scene.txml>", "the scene a world server starts with");
        fw->AddCommandLineOption("--connect", "<host[:port]>", "join the world server there");
        fw->AddCommandLineOption("--login", "<url>", "join the world a login URL names (darizi://host:port/?username=...)");
        fw->AddCommandLineOption("--username", "<name>", "the name --connect logs in with (default guest)");
        fw->AddCommandLineOption("--loginTimeout", "<ms>", "how long a login may take");
        fw->RegisterModule(new KnetProtocolModule());
        fw->RegisterModule(new DariziLogicModule());
    });
}

// OpenSceneStorage uses this one name both to look up the earlier scene's storage and to create
// the new one, so the two uses must stay the same.
const char* const DariziLogicModule::SceneStorageName = "Scene";

DariziLogicModule::DariziLogicModule() : IModule("DariziLogicModule")
{
    // Qt needs these types registered by name before it can carry them in queued signals or find
    // them from a slot's signature text.
    qRegisterMetaType<MsgEntityAction>("MsgEntityAction");
    qRegisterMetaType<float3>("float3");
    // Console parameters such as importMesh's "0 0 0" (blanks or commas).
    ConsoleAPI::RegisterParameterType(qMetaTypeId<float3>(), [](const QString& text, QVariant& out) {
        // Splitting on runs of blanks and commas lets "1,2,3", "1, 2, 3" and "1 2 3" all give
        // three parts; skipping empty parts also forgives blanks at either end.
        const QStringList parts = text.split(QRegularExpression("[\\s,]+"), Qt::SkipEmptyParts);
        float v[3] = {0, 0, 0};
        bool all = parts.size() == 3;
        // toFloat writes its success into all, so the loop ends at the first bad part: "1 x 3"
        // stops at i = 1. out is assigned after three good parts and otherwise keeps what the
        // caller had in it.
        for (int i = 0; all && i < 3; ++i)
            v[i] = parts[i].toFloat(&all);
        if (all)
            out = QVariant::fromValue(float3(v[0], v[1], v[2]));
        return all;
    });
}

// Deleting null is harmless, so this works whether or not Initialize ran, and after Uninitialize
// has already deleted and cleared the camera. The client and the server live until here.
DariziLogicModule::~DariziLogicModule()
{
    delete freeCamera_;
    delete client_;
    delete server_;
}

// Checks the value itself instead of relying on the option's own check, since any caller may pass
// any framework, even null. A port of 0 is valid and is returned as 0, which asks for any free
// port.
unsigned short DariziLogicModule::PortFromCommandLine(Framework* fw)
{
    if (!fw || !fw->HasCommandLineParameter("--port"))
        return DefaultPort;
    const QStringList values = fw->CommandLineParameters("--port");
    if (values.isEmpty())
        return DefaultPort;
    bool ok = false;
    const uint port = values.first().trimmed().toUInt(&ok);
    // Both tests are needed: "abc" leaves ok false, while "65536" parses well but would become 0
    // in the cast to unsigned short below.
    if (!ok || port > 65535)
    {
        LogWarning(QString("DariziLogicModule: invalid --port \"%1\", using default port %2").arg(values.first()).arg(DefaultPort));
        return DefaultPort;
    }
    return static_cast<unsigned short>(port);
}

// Builds the client and connects its signals before either role starts, so that no event of a
// login can be missed. The server branch returns early, which leaves clientStartPending_ false and
// freeCamera_ null in a world server.
void DariziLogicModule::Initialize()
{
    isServer_ = framework_->HasCommandLineParameter("--server");
    // Made in a world server as well, so GetClient() gives an object in both roles once this has
    // run.
    client_ = new Client(framework_);
    // A headless client says what it receives: who comes and goes.
    connect(client_, &Client::Connected, this, [this](UserConnectedResponseData*) {
        LogInfo(QString("DariziLogicModule: joined the world as connection %1").arg(client_->ConnectionId()));
        // Waits for the login because the client's scene is what receives the camera; without a
        // renderer the call does nothing.
        EnsureFreeLookCamera(framework_, client_->GetScene().get());
    });
    connect(client_, &Client::LoginFailed, this, [this](const QString& reason) {
        if (!framework_->IsHeadless())
        {
            LogInfo(QString("DariziLogicModule: login failed: %1").arg(reason));
            return;
        }
        // A headless client has nothing else to do: it ends, and says why.
        LogError(QString("DariziLogicModule: login failed: %1").arg(reason));
        // Status 1 stands for a start that failed while running; a command line that cannot be
        // used ends with 2 further down.
        framework_->SetExitCode(1);
        framework_->Exit();
    });
    connect(client_, &Client::Disconnected, this, []() { LogInfo("DariziLogicModule: left the world"); });
    connect(client_, &Client::NetworkMessageReceived, this,
            [](kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t numBytes) {
                if (id != Msg::ClientJoined && id != Msg::ClientLeft)
                    return;
                // The payload comes from the network and may be cut short. An exception must not
                // travel out through Qt's signal delivery, so a message that cannot be read costs
                // no more than its log line.
                try
                {
                    WireReader r(data, numBytes);
                    const u32 user = r.ReadVLE();
                    // The name after the user number is optional: a join message that ends after
                    // the number 7 is logged as "user 7 () joined".
                    if (id == Msg::ClientJoined)
                        LogInfo(QString("DariziLogicModule: user %1 (%2) joined").arg(user).arg(r.AtEnd() ? QString() : r.ReadString()));
                    else
                        LogInfo(QString("DariziLogicModule: user %1 left").arg(user));
                }
                catch (const std::exception&)
                {
                }
            });
    // Done before the server branch returns, so the scene commands exist in both roles.
    RegisterConsoleCommands();
    if (isServer_)
    {
        server_ = new Server(framework_);
        StartServer();
        return;
    }
    // A wrong command line ends the client before the plug-ins start; the
    // login itself waits for the first frame, so that every module has been
    // initialized and sees AboutToConnect and LoginFailed.
    const bool login = !framework_->CommandLineParameters("--login").isEmpty();
    // A "--login" value takes precedence over "--connect" in StartClient, so an empty "--connect"
    // beside it does no harm and is let through.
    if (!login && framework_->HasCommandLineParameter("--connect") &&
        framework_->CommandLineParameters("--connect").isEmpty())
    {
        LogError("DariziLogicModule: --connect needs an address (host[:port]).");
        framework_->SetExitCode(2);
        framework_->Exit();
        return;
    }
    clientStartPending_ = true;
    // Without an input service the pointer stays null, which Update and FreeCamera() callers must
    // expect.
    if (framework_->Input())
        freeCamera_ = new FreeLookCameraControl(framework_);
}

void DariziLogicModule::RegisterConsoleCommands()
{
    // A framework without a console is accepted: the module then runs without these commands.
    ConsoleAPI* console = framework_->Console();
    if (!console)
        return;
    // SLOT() turns the signatures into text that is matched at run time, so a changed parameter
    // type in the header must be changed here too; the compiler does not notice a mismatch. The
    // second slot is the overload that takes the file name alone and supplies the defaults named
    // in the usage text.
    console->RegisterCommand("saveScene",
                             "Saves scene into XML or binary. Usage: "
                             "saveScene(filename,asBinary=false,saveTemporaryEntities=false,saveLocalEntities=true)",
                             this, SLOT(SaveScene(QString, bool, bool, bool)), SLOT(SaveScene(QString)));
    console->RegisterCommand("loadScene",
                             "Loads scene from XML or binary. Usage: "
                             "loadScene(filename,clearScene=true,useEntityIDsFromFile=true)",
                             this, SLOT(LoadScene(QString, bool, bool)));
    console->RegisterCommand("importScene",
                             "Loads scene from a dotscene file. Optionally clears the existing scene. Replace-mode "
                             "can be optionally disabled. Usage: importScene(filename,clearScene=false,replace=true)",
                             this, SLOT(ImportScene(QString, bool, bool)), SLOT(ImportScene(QString)));
    // The three vectors are typed as text, such as "0 0 0", and depend on the float3 parser that
    // the constructor registers.
    console->RegisterCommand("importMesh",
                             "Imports a single mesh as a new entity. Position, rotation, and scale can be specified "
                             "optionally. Usage: importMesh(filename, pos = 0 0 0, rot = 0 0 0, scale = 1 1 1, "
                             "inspectForMaterialsAndSkeleton=true)",
                             this, SLOT(ImportMesh(QString, const float3&, const float3&, const float3&, bool)),
                             SLOT(ImportMesh(QString)));
}

// LoadStartScene returns true when there is no "--file", so a server may start without a scene
// file. When it returns false in a server it has already logged the error and asked for the exit,
// so returning is enough.
void DariziLogicModule::StartServer()
{
    if (!LoadStartScene())
        return;
    if (!server_->Start(PortFromCommandLine(framework_)))
    {
        // Server::Start said why; a world server that serves nothing
        // must not look healthy, and no plug-in starts listening.
        framework_->SetExitCode(1);
        framework_->Exit();
    }
}

// Settings come first and the login last, because the log switch and the timeout have to be in
// place when the login begins. The first source that is given wins: "--login", then "--connect",
// then "--file".
void DariziLogicModule::StartClient()
{
    if (framework_->IsHeadless())
        client_->Replication()->SetLogReceived(true);
    // toInt gives 0 for text that is not a number, so "abc", "0" and "-5" all leave the client's
    // own timeout in force.
    const QStringList timeout = framework_->CommandLineParameters("--loginTimeout");
    if (!timeout.isEmpty() && timeout.first().toInt() > 0)
        client_->SetLoginTimeout(timeout.first().toInt());
    const QStringList logins = framework_->CommandLineParameters("--login");
    const QStringList connects = framework_->CommandLineParameters("--connect");
    // This merely warns; the returns in the two branches below are what keep the file from being
    // loaded.
    if ((!logins.isEmpty() || !connects.isEmpty()) && framework_->HasCommandLineParameter("--file"))
        LogWarning("DariziLogicModule: this client joins a world; --file is not loaded.");
    if (!logins.isEmpty())
    {
        const QUrl url(logins.first());
        const QString scheme = url.scheme().toLower();
        // A web service link (a launch link) names no world: the plug-ins
        // that know the web service take it.
        if (scheme == "http" || scheme == "https")
            LogDebug(QString("DariziLogicModule: --login \"%1\" is a web service link, not a world address; "
                             "it is left to the plug-ins.")
                         .arg(Client::UrlForLog(url)));
        else
            client_->Login(url);
        // Returns for a web service link too, so a "--connect" or "--file" given beside it is
        // passed over.
        return;
    }
    if (!connects.isEmpty())
    {
        QString hostPort = connects.first();
        QString host = hostPort;
        unsigned short port = DefaultPort;
        // "myhost:3000" has its colon at 6, which gives the host "myhost" and the port 3000.
        // "myhost" alone gives -1, so the whole text is the host and the port stays 2345.
        const int colon = hostPort.lastIndexOf(':');
        if (colon > 0)
        {
            host = hostPort.left(colon);
            bool ok = false;
            const uint p = hostPort.mid(colon + 1).toUInt(&ok);
            // Port 0 means "any free port" to a listener but is no port to connect to, so it is
            // refused here although "--port" allows it. "myhost:0" warns and still tries myhost,
            // on 2345.
            if (ok && p > 0 && p <= 65535)
                port = static_cast<unsigned short>(p);
            else
                LogWarning(QString("DariziLogicModule: invalid port in --connect \"%1\", using %2").arg(hostPort).arg(DefaultPort));
        }
        const QStringList users = framework_->CommandLineParameters("--username");
        client_->Login(host, port, users.isEmpty() ? QString("guest") : users.first(), QString(), "udp");
        return;
    }
    // The option is tested again because LoadStartScene also returns true when there is no
    // "--file"; a client started without options then gets neither a scene nor a camera.
    if (framework_->HasCommandLineParameter("--file") && LoadStartScene())
        if (boost::shared_ptr<Scene> scene = framework_->Scene()->GetScene("DariziServer"))
            EnsureFreeLookCamera(framework_, scene.get());
}

// May be called repeatedly for the same scene: the camera it makes is active, so the next call
// finds it in the loop and returns 0. A returned 0 therefore covers both "not needed" and "not
// possible".
u32 DariziLogicModule::EnsureFreeLookCamera(Framework* fw, Scene* scene)
{
    if (!fw || !fw->Renderer() || !scene || !scene->ViewEnabled())
        return 0;
    for (const EntityPtr& entity : scene->Entities())
        for (const boost::shared_ptr<EC_Camera>& camera : entity->ComponentsOfType<EC_Camera>())
            if (camera->IsActive())
                return 0;
    // Creation and the attribute changes below are all LocalOnly, because this camera belongs to
    // one viewer and has no place in the world shared with others.
    EntityPtr entity = scene->CreateLocalEntity(
        {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()}, AttributeChange::LocalOnly);
    // A null entity yields three null components, so the single test below covers a failed
    // creation and a missing component alike.
    auto name = entity ? entity->Component<EC_Name>() : boost::shared_ptr<EC_Name>();
    auto placeable = entity ? entity->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    auto camera = entity ? entity->Component<EC_Camera>() : boost::shared_ptr<EC_Camera>();
    if (!name || !placeable || !camera)
        return 0;
    name->name.Set("FreeLookCamera", AttributeChange::LocalOnly);
    // Above and behind the origin, looking a little down at it.
    placeable->transform.Set(Transform(float3(0, 3, 10), float3(-15, 0, 0), float3(1, 1, 1)), AttributeChange::LocalOnly);
    // Activated last, so that the view starts from the placed transform instead of the default
    // one.
    camera->SetActive();
    return entity->Id();
}

void DariziLogicModule::OpenSceneStorage(const QString& sceneFile)
{
    AssetAPI* assets = framework_->Asset();
    if (!assets)
        return;
    // A local storage serves only what lies inside its folder (no climbing
    // out, no links leading out), and absolute references are read only
    // inside some local storage: the scene's folder and nothing beyond it.
    const QString folder = QFileInfo(sceneFile).absoluteDir().absolutePath();
    // The folder is made absolute first: "worlds/a.txml" with /srv as working directory opens
    // /srv/worlds, whatever the working directory becomes later.
    const AssetStoragePtr storage(new LocalAssetStorage(SceneStorageName, folder, folder));
    // The names of the earlier scene's files ("local://hello.js") now stand
    // for the new folder's: what was read from the old folder is forgotten,
    // so the next request reads the new file.
    if (auto* earlier = dynamic_cast<LocalAssetStorage*>(assets->AssetStorageByName(SceneStorageName).get()))
        if (earlier->Folder() != static_cast<LocalAssetStorage*>(storage.get())->Folder())
            for (const AssetPtr& asset : assets->Assets())
                if (asset->Name().startsWith("local://") && !asset->DiskSource().isEmpty() &&
                    earlier->ContainsPath(asset->DiskSource()))
                    assets->ForgetAsset(asset, false);
    // Has to follow the loop above: the new storage takes the same name, so a lookup by name
    // afterwards would no longer find the earlier folder.
    assets->AddAssetStorage(storage);
    const AssetStoragePtr current = assets->DefaultAssetStorage();
    // The arguments go into one arg() call, which fills all places at once; with chained calls a
    // "%2" inside the folder's path would be taken for a place to fill.
    LogInfo(QString("DariziLogicModule: the folder %1 is the asset storage \"%2\"%3")
                .arg(folder, SceneStorageName,
                     current == storage ? QString(" (the default storage)")
                                        : QString(" (the default storage stays \"%1\")").arg(current ? current->Name() : QString())));
}

// Uses the scene service unchecked; LoadStartScene, LoadScene and ImportMesh each test for it
// before they call this.
boost::shared_ptr<Scene> DariziLogicModule::ServerScene() const
{
    SceneAPI* api = framework_->Scene();
    // Looked up before it is created, so repeated loads and imports go into the same scene.
    boost::shared_ptr<Scene> scene = api->GetScene("DariziServer");
    if (!scene)
        scene = api->CreateScene("DariziServer", true, true, AttributeChange::Default);
    return scene;
}

// Each failing step leaves its reason in problem and falls through to one report at the end, so a
// failure is logged once, with an ending that fits the role. No "--file" counts as success with
// nothing loaded.
bool DariziLogicModule::LoadStartScene()
{
    if (!framework_->HasCommandLineParameter("--file"))
        return true;
    const QStringList files = framework_->CommandLineParameters("--file");
    QString problem;
    // value(0) gives an empty string for an empty list, where first() would not be allowed; the
    // chain below then reports the missing name.
    QFile file(files.value(0));
    SceneDesc desc;
    // The order of the tests matters, as each guards the next: first() needs a non-empty list,
    // parsing needs the scene service, and readAll needs the opened file.
    if (files.isEmpty())
        problem = "--file needs a scene file";
    else if (!framework_->Scene())
        problem = "no scene service for " + files.first();
    else if (!file.open(QIODevice::ReadOnly))
        problem = QString("cannot read the scene file %1: %2").arg(files.first(), file.errorString());
    // The file is checked whole first, so an empty world is never served in its place.
    else if (SceneXml::ReadSceneDesc(file.readAll(), files.first(), framework_->Scene(), desc, problem))
    {
        // Before the entities: their components ask for assets as they come.
        OpenSceneStorage(files.first());
        const QList<Entity*> created = ServerScene()->CreateContentFromSceneDesc(desc, true, AttributeChange::Default);
        // A scene file without entities is valid and loads as an empty world. Creating none out of
        // several is a failure, while creating 3 out of 5 passes and the log says 3.
        if (!created.isEmpty() || desc.entities.isEmpty())
        {
            LogInfo(QString("DariziLogicModule: loaded %1 entities from %2").arg(created.size()).arg(files.first()));
            return true;
        }
        problem = "the entities of " + files.first() + " could not be created";
    }
    // A client with a window stays open without a scene; false tells StartClient to make no
    // camera.
    if (!isServer_)
    {
        LogError("DariziLogicModule: " + problem + "; no scene is loaded.");
        // A headless client has nothing else to do.
        if (framework_->IsHeadless())
        {
            framework_->SetExitCode(1);
            framework_->Exit();
        }
        return false;
    }
    LogError("DariziLogicModule: " + problem + "; the world server does not start.");
    // Exit() is a request and control comes back, so false must still be returned to keep
    // StartServer from opening the port.
    framework_->SetExitCode(1);
    framework_->Exit();
    return false;
}

// The camera pointer is cleared because Update tests it and the destructor deletes it again. The
// client logs out and the server stops here, but both objects stay, so GetClient() and GetServer()
// remain usable until the destructor.
void DariziLogicModule::Uninitialize()
{
    delete freeCamera_;
    freeCamera_ = nullptr;
    if (client_)
        client_->Logout();
    if (server_)
        server_->Stop();
}

void DariziLogicModule::Update(double frametime)
{
    if (clientStartPending_)
    {
        // Cleared before the call, so the start is tried once, even if it fails or something in it
        // leads back into Update.
        clientStartPending_ = false;
        StartClient();
    }
    if (freeCamera_)
        freeCamera_->Update(frametime);
}

void DariziLogicModule::SaveScene(QString filename, bool asBinary, bool saveTemporaryEntities, bool saveLocalEntities)
{
    if (asBinary)
    {
        LogWarning("DariziLogicModule: binary scene files are not available; saving txml");
    }
    // Uses GetScene and not ServerScene, which would create a missing scene and then save an empty
    // one.
    boost::shared_ptr<Scene> scene = framework_->Scene() ? framework_->Scene()->GetScene("DariziServer") : boost::shared_ptr<Scene>();
    if (!scene)
    {
        LogError("DariziLogicModule: SaveScene: no scene \"DariziServer\"");
        return;
    }
    scene->SaveSceneXML(filename, saveTemporaryEntities, saveLocalEntities);
}

// By default local entities are written and temporary ones are left out.
void DariziLogicModule::SaveScene(QString filename)
{
    SaveScene(filename, false, false, true);
}

void DariziLogicModule::LoadScene(QString filename, bool clearScene, bool useEntityIDsFromFile)
{
    if (!framework_->Scene())
    {
        LogError("DariziLogicModule: LoadScene: no scene service");
        return;
    }
    // The folder becomes the storage only for a file that is a scene (the
    // load below says what is wrong with any other), and before its
    // entities ask for their assets.
    {
        // The file is parsed here as a test and the result thrown away; the braces close it again
        // before LoadSceneXML reads the same path.
        QFile file(filename);
        SceneDesc desc;
        QString problem;
        if (file.open(QIODevice::ReadOnly) &&
            SceneXml::ReadSceneDesc(file.readAll(), filename, framework_->Scene(), desc, problem))
            OpenSceneStorage(filename);
    }
    // ServerScene creates the scene when there is none, so the command also works in a client that
    // has joined no world.
    const QList<Entity*> created = ServerScene()->LoadSceneXML(filename, clearScene, useEntityIDsFromFile, AttributeChange::Default);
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

// Makes the entity first and fills it afterwards: name and placement at once, then each asset
// reference after its file has loaded, so that no reference is set to a file that failed.
void DariziLogicModule::ImportMesh(QString filename, const float3& pos, const float3& rot, const float3& scale,
                                   bool inspectForMaterialsAndSkeleton)
{
    const QFileInfo file(filename);
    if (!framework_->Scene())
    {
        LogError("DariziLogicModule: ImportMesh: no scene service");
        return;
    }
    if (!file.isFile())
    {
        LogError(QString("DariziLogicModule: ImportMesh: there is no file %1").arg(filename));
        return;
    }
    const boost::shared_ptr<Scene> scene = ServerScene();
    // The components are used below without null checks, which relies on the entity coming with
    // the three types listed here.
    const EntityPtr entity = scene->CreateEntity(
        0, {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()}, AttributeChange::Default);
    if (!entity)
    {
        LogError(QString("DariziLogicModule: ImportMesh: no entity could be made for %1").arg(filename));
        return;
    }
    // completeBaseName drops the last suffix alone: "rock.v2.mesh" names the entity "rock.v2", and
    // the same base is used to find the files beside it.
    entity->Component<EC_Name>()->name.Set(file.completeBaseName(), AttributeChange::Default);
    entity->Component<EC_Placeable>()->transform.Set(Transform(pos, rot, scale), AttributeChange::Default);
    auto mesh = entity->Component<EC_Mesh>();
    // The user's files are loaded here, as the assets of their paths: no
    // storage is opened over their folder, so nothing else of it becomes
    // readable to scenes.
    auto load = [this](const QString& path, const QString& type) {
        AssetAPI* assets = framework_->Asset();
        // An asset already known under this path is reused, yet LoadFromFile still runs on it, so
        // importing a changed file again takes in the new content. Without an asset service the
        // pointer stays null and ends in the error below.
        AssetPtr asset = assets ? assets->FindAsset(path) : AssetPtr();
        if (!asset && assets)
            asset = assets->CreateNewAsset(type, path);
        if (!asset || !asset->LoadFromFile(path))
        {
            LogError(QString("DariziLogicModule: ImportMesh: %1 does not load as %2").arg(path, type));
            return false;
        }
        return true;
    };
    if (inspectForMaterialsAndSkeleton)
    {
        // A material script and a skeleton of the mesh's own name beside it.
        const QString base = file.absolutePath() + "/" + file.completeBaseName();
        // For /art/rock.mesh this looks for /art/rock.material. The file is tested before it is
        // loaded, so a mesh without a material script logs no error.
        if (QFileInfo(base + ".material").isFile() && load(base + ".material", "OgreMaterial"))
            mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {base + ".material"}), AttributeChange::Default);
        // The skeleton follows the same rule and does not depend on the material: either may be
        // absent.
        if (QFileInfo(base + ".skeleton").isFile() && load(base + ".skeleton", "OgreSkeleton"))
            mesh->skeletonRef.Set(AssetReference(base + ".skeleton", "OgreSkeleton"), AttributeChange::Default);
    }
    // The absolute path serves as both the asset's name and the reference, so the reference finds
    // the asset just loaded, whatever folder the user typed the name from.
    if (load(file.absoluteFilePath(), "OgreMesh"))
        mesh->meshRef.Set(AssetReference(file.absoluteFilePath(), "OgreMesh"), AttributeChange::Default);
    LogInfo(QString("DariziLogicModule: imported %1 as entity %2").arg(file.absoluteFilePath()).arg(entity->Id()));
}

// Leaves the mesh at the origin, unrotated and at its own size, and looks for the files beside it;
// these values must agree with importMesh's usage text.
void DariziLogicModule::ImportMesh(QString filename)
{
    ImportMesh(filename, float3(0, 0, 0), float3(0, 0, 0), float3(1, 1, 1), true);
}

}
