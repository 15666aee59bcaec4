// travik_sceneshot scene FILE.txml OUT.png
// travik_sceneshot join HOST:PORT OUT.png
// Renders a scene through the host's renderer on a display (Ogre's GL render
// system; see screenshot.sh, which runs it under a virtual X display) from a
// free camera, once every mesh of the scene has loaded, and writes the
// picture as a PNG. "scene" loads a scene file locally and looks at the
// origin; "join" joins a world server as a client, waits for its scene to
// arrive and looks across the demo space's boats and buoy (./run.sh's world;
// the waving avatar of the Boats layer once its script plays it). Models in other formats than Ogre's (the buoy's
// COLLADA file) convert through the model import plug-in, loaded here.
#include "AssetAPI.h"
#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_AnimationController.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

#include <functional>

#include <cstdio>

namespace
{
    int Fail(const QString& text)
    {
        std::fprintf(stderr, "travik_sceneshot: %s\n", qPrintable(text));
        return 1;
    }

    /// Runs frames until `done` or the time is up.
    bool Pump(Framework& fw, const std::function<bool()>& done, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done())
        {
            if (clock.elapsed() > timeoutMs)
                return false;
            fw.ProcessOneFrame();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    /// Every mesh of the scene has its engine entity (or its transfer ended),
    /// and every avatar its mesh.
    bool MeshesLoaded(Scene* scene)
    {
        bool any = false;
        for (const EntityPtr& entity : scene->Entities())
            if (entity->Component("EC_OrvaniteAvatar") && !entity->Component<EC_Mesh>())
                return false;
            else if (auto mesh = entity->Component<EC_Mesh>())
            {
                any = true;
                if (!mesh->meshRef.Get().ref.isEmpty() && !mesh->HasMesh())
                    return false;
            }
        return any;
    }

    /// Every avatar's animation controller plays something (a world script starts it).
    bool AvatarsPlaying(Scene* scene)
    {
        for (const EntityPtr& entity : scene->Entities())
            if (entity->Component("EC_OrvaniteAvatar") && entity->Component("EC_Script"))
                if (auto controller = entity->Component<EC_AnimationController>())
                    if (controller->ActiveAnimations().isEmpty())
                        return false;
        return true;
    }
}

int main(int argc, char** argv)
{
    if (argc != 4 || (qstrcmp(argv[1], "scene") != 0 && qstrcmp(argv[1], "join") != 0))
    {
        std::fprintf(stderr, "usage: travik_sceneshot scene FILE.txml OUT.png\n"
                             "       travik_sceneshot join HOST:PORT OUT.png\n");
        return 2;
    }
    const QString mode = argv[1], what = QString::fromLocal8Bit(argv[2]), output = QString::fromLocal8Bit(argv[3]);
    char* hostArgv[] = {argv[0], nullptr};
    Framework fw(1, hostArgv);
    if (fw.IsHeadless() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return Fail("needs a display (run it through tools/screenshot/screenshot.sh)");
    if (!fw.LoadPlugin(QCoreApplication::applicationDirPath() + "/libOgreRenderingModule.so"))
        return Fail("the rendering module does not load");
    if (!fw.LoadPlugin("OrvaniteAssimpPlugin"))
        std::fprintf(stderr, "travik_sceneshot: no model import plug-in; models in other formats than Ogre's stay out\n");
    if (!fw.LoadPlugin("OrvaniteComponents"))
        std::fprintf(stderr, "travik_sceneshot: no scene components plug-in; its components stay out\n");
    fw.InitializeModules();
    if (!fw.Renderer() || !fw.Renderer()->OgreRoot())
        return Fail("the renderer has no engine");

    ScenePtr scene;
    if (mode == "scene")
    {
        if (!QFileInfo(what).isFile())
            return Fail("no such scene file: " + what);
        scene = fw.Scene()->CreateScene("Sceneshot", true, true);
        if (scene->LoadSceneXML(what, true, false, AttributeChange::LocalOnly).isEmpty())
            return Fail("the scene file has no entities: " + what);
    }
    else
    {
        auto* logic = fw.GetModule<DariziLogic::DariziLogicModule>();
        const int colon = what.lastIndexOf(':');
        bool ok = false;
        const uint port = what.mid(colon + 1).toUInt(&ok);
        if (!logic || !logic->GetClient() || colon <= 0 || !ok || port == 0 || port > 65535)
            return Fail("join needs HOST:PORT, not \"" + what + "\"");
        DariziLogic::Client* client = logic->GetClient();
        client->Login(what.left(colon), quint16(port), "sceneshot", QString(), "udp");
        if (!Pump(fw, [&]() { return client->IsConnected() && client->GetScene() &&
                                     client->GetScene()->Entities().size() > 0; }, 15000))
            return Fail("no scene arrived from " + what);
        scene = client->GetScene();
    }
    if (!Pump(fw, [&]() { return MeshesLoaded(scene.get()); }, 20000))
        std::fprintf(stderr, "travik_sceneshot: not every mesh loaded; the picture shows what did\n");
    // Avatars whose world scripts play an animation: until it plays (at most a second).
    Pump(fw, [&]() { return AvatarsPlaying(scene.get()); }, 1000);

    // A free camera of this process: looking down at the origin, or (join)
    // from beside the Boats layer (z 40 to 48) across its boats and buoy.
    const Transform view = mode == "scene" ? Transform(float3(1, 4, 7), float3(-20, 0, 0), float3(1, 1, 1))
                                           : Transform(float3(22, 7, 30), float3(-14, 126, 0), float3(1, 1, 1));
    EntityPtr camera = scene->CreateLocalEntity(QStringList(), AttributeChange::LocalOnly);
    camera->GetOrCreateComponent<EC_Name>()->name.Set("FreeLookCamera", AttributeChange::LocalOnly);
    camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(view, AttributeChange::LocalOnly);
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    cam->SetActive();
    Pump(fw, [&]() { return fw.Renderer()->MainCamera() == camera.get(); }, 5000);
    const QImage image = cam->ToQImage(false);
    if (image.isNull() || !image.save(output))
        return Fail("no picture was written to " + output);
    std::printf("%s\n", qPrintable(output));
    fw.UninitializeModules();
    return 0;
}
