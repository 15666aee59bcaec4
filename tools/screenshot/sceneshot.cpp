// travik_sceneshot scene FILE.txml OUT.png
// travik_sceneshot join HOST:PORT OUT.png
// Renders a scene through the host's renderer on a display (Ogre's GL render
// system; see screenshot.sh, which runs it under a virtual X display) from a
// free camera, once every mesh of the scene has loaded, and writes the
// picture as a PNG. "scene" loads a scene file locally and looks at the
// origin; "join" joins a world server as a client, waits for its scene to
// arrive and looks across the demo space's boats and buoy to the quay (./run.sh's world;
// the waving avatar of the Boats layer once its script plays it).
// "join" also waits for the media surfaces with a source to show their first
// frame (the scene file's own sources are the world's template, "{{BASE}}"). Models in other formats than Ogre's (the buoy's
// COLLADA file) convert through the model import plug-in, loaded here. The
// client's shader variants are generated first, as its rendering
// preparation does, so materials and imported models that name them
// ("orvanite/…VP", "…FP") draw as in the client. The
// picture is taken once the web surfaces with an address have painted their
// page (at most 45 s), as it waits for the meshes.
#include "AssetAPI.h"
#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_AnimationController.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_WebBrowser.h"
#include "Entity.h"
#include "Framework.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikGPUProgramGenerator.h"

#include <OgreResourceGroupManager.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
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

namespace
{
    /// Waits until every enabled web surface with an address has finished
    /// loading and painted after that, then for a moment without paints.
    bool WaitForPages(Framework& fw, Scene* scene)
    {
        QList<boost::shared_ptr<EC_WebBrowser>> surfaces;
        QHash<EC_WebBrowser*, int> paintsAtLoad;
        for (const EntityPtr& entity : scene->Entities())
            for (const auto& web : entity->ComponentsOfType<EC_WebBrowser>())
                if (web->enabled.Get() && !web->url.Get().trimmed().isEmpty())
                {
                    surfaces << web;
                    QObject::connect(web.get(), &EC_WebBrowser::LoadCompleted, web.get(),
                                     [&paintsAtLoad, w = web.get()]() { paintsAtLoad[w] = w->PaintsUploaded(); });
                }
        auto total = [&]() {
            int n = 0;
            for (const auto& web : surfaces)
                n += web->PaintsUploaded();
            return n;
        };
        const bool painted = Pump(fw, [&]() {
            for (const auto& web : surfaces)
                if (!paintsAtLoad.contains(web.get()) || web->PaintsUploaded() <= paintsAtLoad[web.get()])
                    return false;
            return true;
        }, 45000);
        // Pages paint in steps: until half a second passes without one (at most 5 s more).
        QElapsedTimer quiet, all;
        quiet.start();
        all.start();
        int last = total();
        Pump(fw, [&]() {
            if (total() != last)
            {
                last = total();
                quiet.restart();
            }
            return quiet.elapsed() > 500 || all.elapsed() > 5000;
        }, 6000);
        return painted;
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
    // TRAVIK_SCENESHOT_LOGLEVEL (e.g. "debug") becomes the host's --loglevel.
    QByteArray logLevel = qgetenv("TRAVIK_SCENESHOT_LOGLEVEL");
    char logLevelOption[] = "--loglevel";
    char* hostArgv[] = {argv[0], logLevelOption, logLevel.data(), nullptr};
    Framework fw(logLevel.isEmpty() ? 1 : 3, hostArgv);
    if (fw.IsHeadless() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return Fail("needs a display (run it through tools/screenshot/screenshot.sh)");
    if (!fw.LoadPlugin(QCoreApplication::applicationDirPath() + "/libOgreRenderingModule.so"))
        return Fail("the rendering module does not load");
    if (!fw.LoadPlugin("OrvaniteAssimpPlugin"))
        std::fprintf(stderr, "travik_sceneshot: no model import plug-in; models in other formats than Ogre's stay out\n");
    if (!fw.LoadPlugin("OrvaniteComponents"))
        std::fprintf(stderr, "travik_sceneshot: no scene components plug-in; its components stay out\n");
    if (!fw.LoadPlugin("OrvaniteEnvironmentPlugin"))
        std::fprintf(stderr, "travik_sceneshot: no environment plug-in; the sky stays out\n");
    // Avatars' appearance files, as run() loads the module.
    if (!fw.LoadPlugin(QCoreApplication::applicationDirPath() + "/libAvatarModule.so"))
        std::fprintf(stderr, "travik_sceneshot: no avatar module; avatars stay without appearance\n");
    fw.InitializeModules();
    if (!fw.Renderer() || !fw.Renderer()->OgreRoot())
        return Fail("the renderer has no engine");
    const QString programs = QCoreApplication::applicationDirPath() + "/media/orvanite/programs";
    if (QDir(programs).exists())
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.createResourceGroup(TravikGPUProgramGenerator::ResourceGroup, false);
        groups.addResourceLocation(programs.toStdString(), "FileSystem", TravikGPUProgramGenerator::ResourceGroup);
        groups.initialiseResourceGroup(TravikGPUProgramGenerator::ResourceGroup);
        TravikGPUProgramGenerator::CreateShaders(&fw);
    }
    else
        std::fprintf(stderr, "travik_sceneshot: no %s; no shader variants\n", qPrintable(programs));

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
    // from behind the Boats layer (z 40 to 48) across its boats and buoy
    // to the Harbour's quay (its stone normal-mapped).
    const Transform view = mode == "scene" ? Transform(float3(1, 4, 7), float3(-20, 0, 0), float3(1, 1, 1))
                                           : Transform(float3(10, 8, 62), float3(-13, 17, 0), float3(1, 1, 1));
    EntityPtr camera = scene->CreateLocalEntity(QStringList(), AttributeChange::LocalOnly);
    camera->GetOrCreateComponent<EC_Name>()->name.Set("FreeLookCamera", AttributeChange::LocalOnly);
    camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(view, AttributeChange::LocalOnly);
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    cam->SetActive();
    Pump(fw, [&]() { return fw.Renderer()->MainCamera() == camera.get(); }, 5000);
    // Media surfaces with a source: once each has uploaded a frame (the
    // components module starts their players in its next pass), and a few
    // frames more so that the picture shows it.
    QList<ComponentPtr> media;
    for (const EntityPtr& entity : scene->Entities())
        if (ComponentPtr surface = entity->Component("EC_MediaBrowser"))
            if (!surface->property("sourceRef").toString().trimmed().isEmpty())
                media << surface;
    auto uploads = [](const ComponentPtr& surface) {
        int count = 0;
        QMetaObject::invokeMethod(surface.get(), "UploadCount", Qt::DirectConnection, Q_RETURN_ARG(int, count));
        return count;
    };
    if (mode == "join" && !media.isEmpty())
    {
        if (!Pump(fw, [&]() { return std::all_of(media.begin(), media.end(), [&](const ComponentPtr& m) {
                                      return uploads(m) > 0; }); }, 30000))
            std::fprintf(stderr, "travik_sceneshot: not every media surface showed a frame\n");
        int frames = 0;
        Pump(fw, [&]() { return ++frames > 5; }, 5000);
    }
    if (!WaitForPages(fw, scene.get()))
        std::fprintf(stderr, "travik_sceneshot: not every web surface painted its page; the picture shows what did\n");
    const QImage image = cam->ToQImage(false);
    if (image.isNull() || !image.save(output))
        return Fail("no picture was written to " + output);
    std::printf("%s\n", qPrintable(output));
    fw.UninitializeModules();
    return 0;
}
