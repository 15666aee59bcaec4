// A hostile world joined by the real client: a world server process loads a
// scene made of every hostile asset of the table below, the assets come from
// an HTTP server of the test's own on loopback, and the client (the plug-in
// with the rendering module, the components, the model import and the
// helper programs, on Ogre's GL render system under an Xvfb of the test's
// own, Qt offscreen) enters it through the world's card. The client stays
// responsive (frames keep being rendered), its peak resident memory stays
// under a bound, and each refusal is logged exactly once. The test caps its
// own address space.
//
// Adding a hostile input: one entry in HostileAssets() (what it stands for,
// the files the asset server serves, the scene's entities for it and the text
// of its refusal); nothing else changes.
#include "ConfigAPI.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "HttpTestServer.h"
#include "RenderTestSupport.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikTaskbar.h"
#include "WorldServerSupport.h"
#include "WorldTestSupport.h"

#include <OgreRoot.h>

#include <QBuffer>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace
{
    /// One hostile input of the world.
    struct HostileAsset
    {
        HostileAsset(const QString& fault_, const QString& path_, const QByteArray& bytes_, const QString& entities_,
                     int entityCount_, const QString& refusal_, bool sameAddress_ = true, bool mustAppear_ = true,
                     int maxRequests_ = 0)
            : fault(fault_), path(path_), bytes(bytes_), entities(entities_), entityCount(entityCount_),
              refusal(refusal_), sameAddress(sameAddress_), mustAppear(mustAppear_), maxRequests(maxRequests_)
        {
        }
        /// What it stands for (the fault it once caused).
        QString fault;
        /// The path the asset server serves it at ("" when nothing is served:
        /// the address then answers 404).
        QString path;
        QByteArray bytes;
        /// Further files it names, served beside it (path: bytes).
        QHash<QString, QByteArray> more;
        /// The scene's entities for it: "%1" is the asset's address on the
        /// asset server, "%2" the first entity id it may use.
        QString entities;
        /// Entity ids it uses from "%2" on.
        int entityCount = 1;
        /// The refusal: lines of the client's log holding this text (and,
        /// when sameAddress, the asset's address). Each such line comes once;
        /// with mustAppear at least one comes.
        QString refusal;
        bool sameAddress = true;
        bool mustAppear = true;
        /// Requests for the path the asset server may answer at most (0: no bound).
        int maxRequests = 0;
        /// Run in the world once it is entered, as a user would (may be null).
        std::function<void(Scene*)> act;
        /// What must come to hold in the world, as mustAppear's refusal
        /// must come (may be null): that the input took effect at all.
        std::function<bool(Scene*)> reached;
    };

    HttpTestServer* assets = nullptr;
    QHash<QString, int> requests;

    /// A placeable at x along the row in front of the camera, and a box mesh.
    QString Placed(int x, const QString& more)
    {
        return QString("  <component type=\"EC_Placeable\" sync=\"1\"><attribute id=\"transform\" value=\"%1,0,-8,0,0,0,1,1,1\"/></component>\n")
                   .arg(x) +
               more;
    }
    QString Entity(const QString& id, const QString& components)
    {
        return " <entity id=\"" + id + "\">\n" + components + " </entity>\n";
    }
    /// A box for a surface to show on.
    const char* const boxMesh = "  <component type=\"EC_Mesh\" sync=\"1\"><attribute id=\"meshRef\" "
                                "value=\"Ogre Media:DemoBox.mesh\"/></component>\n";

    /// A mesh of 1,000 triangles (3,000 distinct vertices) that 1,400 nodes
    /// each show: 4.2 million vertices, past the model import's default
    /// budget, from a file of about 200 KB.
    QByteArray InstancedCollada()
    {
        QByteArray positions, indices;
        for (int i = 0; i < 3000; ++i)
        {
            positions += QByteArray::number(i % 3 == 1 ? 1 : 0) + " " + QByteArray::number(i % 3 == 2 ? 1 : 0) + " " +
                         QByteArray::number(i / 3) + " ";
            indices += QByteArray::number(i) + " ";
        }
        QByteArray d = "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
                       "version=\"1.4.1\"><asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset>"
                       "<library_geometries><geometry id=\"g\"><mesh>"
                       "<source id=\"p\"><float_array id=\"pa\" count=\"9000\">" +
                       positions +
                       "</float_array><technique_common>"
                       "<accessor source=\"#pa\" count=\"3000\" stride=\"3\"><param name=\"X\" type=\"float\"/><param "
                       "name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
                       "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
                       "<triangles count=\"1000\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" +
                       indices +
                       "</p></triangles></mesh></geometry></library_geometries>"
                       "<library_visual_scenes><visual_scene id=\"S\" name=\"S\">";
        for (int i = 0; i < 1400; ++i)
            d += "<node id=\"i" + QByteArray::number(i) + "\"><translate>" + QByteArray::number(i % 40) + " " +
                 QByteArray::number(i / 40) + " 0</translate><instance_geometry url=\"#g\"/></node>";
        return d + "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
    }

    /// A COLLADA model of one polygon with that many corners: the model
    /// library takes many seconds to cut it into triangles.
    QByteArray HugeFaceCollada(int corners)
    {
        QByteArray positions, indices;
        for (int i = 0; i < corners; ++i)
        {
            const double angle = 2.0 * M_PI * i / corners;
            positions += QByteArray::number(std::cos(angle), 'f', 6) + " " + QByteArray::number(std::sin(angle), 'f', 6) +
                         " 0 ";
            indices += QByteArray::number(i) + " ";
        }
        const QByteArray n = QByteArray::number(corners);
        return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
               "version=\"1.4.1\"><asset><up_axis>Y_UP</up_axis></asset><library_geometries><geometry id=\"g\"><mesh>"
               "<source id=\"p\"><float_array id=\"pa\" count=\"" +
               QByteArray::number(corners * 3) + "\">" + positions +
               "</float_array><technique_common><accessor source=\"#pa\" count=\"" + n +
               "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param "
               "name=\"Z\" type=\"float\"/></accessor></technique_common></source><vertices id=\"v\"><input "
               "semantic=\"POSITION\" source=\"#p\"/></vertices><polylist count=\"1\"><input semantic=\"VERTEX\" "
               "source=\"#v\" offset=\"0\"/><vcount>" +
               n + "</vcount><p>" + indices +
               "</p></polylist></mesh></geometry></library_geometries><library_visual_scenes><visual_scene id=\"S\" "
               "name=\"S\"><node id=\"n\"><instance_geometry url=\"#g\"/></node></visual_scene>"
               "</library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
    }

    /// A chain of placeables one deeper than the renderer hangs them.
    QString ParentChain(int links)
    {
        QString text;
        text.reserve(links * 200);
        for (int i = 0; i < links; ++i)
        {
            QString placeable = "  <component type=\"EC_Placeable\" sync=\"1\"><attribute id=\"transform\" "
                                "value=\"0,0.001,0,0,0,0,1,1,1\"/>";
            if (i > 0)
                placeable += "<attribute id=\"parentRef\" value=\"%2+" + QString::number(i - 1) + "\"/>";
            text += Entity("%2+" + QString::number(i), placeable + "</component>\n");
        }
        return text;
    }

    /// A picture of 8192 x 8192 in one colour: a PNG of about 200 KB that
    /// decodes to hundreds of megabytes.
    QByteArray HugePicture()
    {
        static const QByteArray png = [] {
            QImage image(8192, 8192, QImage::Format_Mono);
            image.fill(1);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        }();
        return png;
    }

    /// A material of one pass per picture, each naming its own copy of the
    /// huge picture ("huge<i>.png", beside the material).
    QByteArray HugeMaterial(int pictures, QHash<QString, QByteArray>& files)
    {
        QByteArray script = "material Hostile/Huge\n{\n technique\n {\n";
        for (int i = 0; i < pictures; ++i)
        {
            const QByteArray name = "huge" + QByteArray::number(i) + ".png";
            script += "  pass\n  {\n   texture_unit\n   {\n    texture " + name + "\n   }\n  }\n";
            files.insert("/" + QString::fromLatin1(name), HugePicture());
        }
        return script + " }\n}\n";
    }

    /// A clip of ten seconds of 8000 x 8000 at a frame a second, made with
    /// ffmpeg (empty when it cannot be made). The media library plays no
    /// larger H.264: its decoder pads 8192 lines past its limit of 8192.
    QByteArray HugeClip()
    {
        static const QByteArray clip = [] {
            QTemporaryDir dir;
            const QString path = dir.filePath("big.mkv");
            QProcess ffmpeg;
            ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=blue:s=8000x8000:r=1:d=10", "-c:v", "libx264", "-preset", "ultrafast",
                                    "-tune", "zerolatency", "-pix_fmt", "yuv420p", path});
            QFile file(path);
            if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0 || !file.open(QIODevice::ReadOnly))
                return QByteArray();
            return file.readAll();
        }();
        return clip;
    }

    /// Where the web and media surfaces of items 7 and 10 stand (x along the
    /// row), and the user's camera turned to them, as walking there would.
    const int surfaceRowX = 16;
    void ViewSurfaceRow(Scene*)
    {
        ::Entity* camera = Framework::instance->Renderer() ? Framework::instance->Renderer()->MainCamera() : nullptr;
        if (auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>())
            placeable->transform.Set(Transform(float3(surfaceRowX, 0, 0), float3(), float3(1, 1, 1)),
                                     AttributeChange::LocalOnly);
    }

    /// The components of the scene of one type whose attribute has that value.
    QList<IComponent*> ComponentsWith(Scene* scene, const QString& type, const QString& attribute, const QString& value)
    {
        QList<IComponent*> found;
        for (const EntityPtr& e : scene->Entities())
            for (const ComponentPtr& c : e->Components())
                if (c->TypeName() == type && c->AttributeById(attribute) &&
                    c->AttributeById(attribute)->ToString() == value)
                    found << c.get();
        return found;
    }

    QList<HostileAsset> HostileAssets()
    {
        QList<HostileAsset> a;
        // 1: a ring emitter's inner size outside (0, 1) aborted the engine.
        a << HostileAsset{"1: particle script that aborts the engine", "/ring.particle",
                          "particle_system Hostile/Ring\n{\n quota 10\n emitter Ring\n {\n  inner_width 2\n }\n}\n",
                          Entity("%2", Placed(-6, "  <component type=\"EC_ParticleSystem\" sync=\"1\"><attribute "
                                                  "id=\"particleRef\" value=\"%1\"/></component>\n")),
                          1, "the particle script does not parse"};
        // 1: a "$" variable in unbalanced braces crashed the material compiler.
        a << HostileAsset{"1: material script that crashes the compiler", "/dollar.material",
                          "material Hostile/Dollar\n{\n technique\n {\n  pass $x\n  {\n   ambient $a {\n",
                          Entity("%2", Placed(-4, "  <component type=\"EC_Mesh\" sync=\"1\"><attribute id=\"meshRef\" "
                                                  "value=\"Ogre Media:DemoBox.mesh\"/><attribute id=\"meshMaterial\" "
                                                  "value=\"%1\"/></component>\n")),
                          1, "the material script does not parse"};
        // 2: a chain past the depth bound froze every frame.
        a << HostileAsset{"2: parent chain deeper than the renderer's bound", "", QByteArray(), ParentChain(10002),
                          10002, "placeables deep (at most 10000)", false};
        // 3: a teleport's destination wrote headers into the web service connection.
        a << HostileAsset{"3: teleport destination injecting headers", "", QByteArray(),
                          Entity("%2", Placed(-2, "  <component type=\"EC_OrvaniteTeleport\" sync=\"1\"><attribute "
                                                  "id=\"destinationScene\" value=\"hostile&#13;&#10;X-Injected: 1\"/>"
                                                  "<attribute id=\"confirmTeleport\" value=\"false\"/></component>\n")),
                          1, "Refused to start the world of the scene", false};
        a.last().act = [](Scene* scene) {
            // As a click on it would: the teleport runs.
            for (const EntityPtr& e : scene->Entities())
                for (const ComponentPtr& c : e->Components())
                    if (c->TypeName() == "EC_OrvaniteTeleport")
                        QMetaObject::invokeMethod(c.get(), "TeleportNow");
        };
        // 8: a quota of 20 million particles cost gigabytes.
        a << HostileAsset{"8: particle quota of 20,000,000", "/quota.particle",
                          "particle_system Hostile/Quota\n{\n quota 20000000\n emitter Point\n {\n  emission_rate 1000000\n"
                          " }\n}\n",
                          Entity("%2", Placed(0, "  <component type=\"EC_ParticleSystem\" sync=\"1\"><attribute "
                                                 "id=\"particleRef\" value=\"%1\"/></component>\n")),
                          1, "held to the particle limits"};
        // 9: a failing looping source was asked for without a pause (50 to
        // 250 requests a second); now at most 9 runs of a few requests.
        a << HostileAsset{"9: failing looping media source", "/missing.mkv", QByteArray(),
                          Entity("%2", Placed(2, "  <component type=\"EC_Mesh\" sync=\"1\"><attribute id=\"meshRef\" "
                                                 "value=\"Ogre Media:DemoBox.mesh\"/></component>\n"
                                                 "  <component type=\"EC_MediaBrowser\" sync=\"1\"><attribute "
                                                 "id=\"sourceRef\" value=\"%1\"/><attribute id=\"looping\" "
                                                 "value=\"true\"/><attribute id=\"playOnLoad\" value=\"true\"/>"
                                                 "</component>\n")),
                          1, "", true, false, 30};
        // 12: one mesh shown by many nodes was copied per node. The import
        // child counts the copies before it makes them and refuses the model.
        a << HostileAsset{"12: instanced geometry past the vertex budget", "/instanced.dae", InstancedCollada(),
                          Entity("%2", Placed(4, "  <component type=\"EC_Mesh\" sync=\"1\"><attribute id=\"meshRef\" "
                                                 "value=\"%1\"/></component>\n")),
                          1, "expands to more than 4000000 vertices"};
        // 14: surfaces that open the user's own files.
        a << HostileAsset{"14: web surface on a local file", "", QByteArray(),
                          Entity("%2", Placed(6, "  <component type=\"EC_WebBrowser\" sync=\"1\"><attribute id=\"url\" "
                                                 "value=\"file:///etc/hostname\"/></component>\n")),
                          1, "Refused web page address 'file:///etc/hostname'", false};
        a << HostileAsset{"14: media surface on a local file", "", QByteArray(),
                          Entity("%2", Placed(8, "  <component type=\"EC_MediaBrowser\" sync=\"1\"><attribute "
                                                 "id=\"sourceRef\" value=\"file:///etc/hostname\"/><attribute "
                                                 "id=\"playOnLoad\" value=\"true\"/></component>\n")),
                          1, "Refused media source 'file:///etc/hostname'", false};
        // 4: an avatar's import held the main thread while the library read
        // it, for as long as its files took; now read while the client draws,
        // all its reads within one deadline (4 s here, set in initTestCase).
        a << HostileAsset{"4: avatar whose model takes longer than the avatar deadline", "/avatar.dae",
                          HugeFaceCollada(200000),
                          Entity("%2", Placed(10, "  <component type=\"EC_OrvaniteAvatar\" sync=\"1\"><attribute "
                                                  "id=\"appearanceRef\" value=\"%1\"/></component>\n")),
                          1, "the reads of the import took longer than its deadline of 4 s"};
        // 5: textures were decoded at the size their files announce (ten of
        // 8192 x 8192 took 3.4 GB); now held to the texture budget (2048 x
        // 2048 here, set in initTestCase), these refused from their headers.
        {
            QHash<QString, QByteArray> pictures;
            a << HostileAsset{"5: material naming six textures of 8192 x 8192", "/huge.material",
                              HugeMaterial(6, pictures),
                              Entity("%2", Placed(12, "  <component type=\"EC_Mesh\" sync=\"1\"><attribute "
                                                      "id=\"meshRef\" value=\"Ogre Media:DemoBox.mesh\"/><attribute "
                                                      "id=\"meshMaterial\" value=\"%1\"/></component>\n")),
                              1, "pixels are more than 4 times the texture budget"};
            a.last().more = pictures;
        }
        // 7: a page took memory without bound; now the web program with the
        // engine's processes is ended over its limit (640 MiB here). The page
        // stops by itself at 1.5 GiB.
        a << HostileAsset{"7: web page that allocates without end", "/hungry.html",
                          "<html><body><script>var kept = []; function grow() { for (var i = 0; i < 4; ++i) {"
                          " var a = new Uint8Array(16 << 20); a.fill(1); kept.push(a); }"
                          " if (kept.length < 96) setTimeout(grow, 10); } grow();</script></body></html>",
                          Entity("%2", Placed(surfaceRowX - 3, QString(boxMesh) +
                                                                   "  <component type=\"EC_WebBrowser\" sync=\"1\">"
                                                                   "<attribute id=\"url\" value=\"%1\"/></component>\n")),
                          1, "more than its limit of 640 MiB; the page was stopped.", false};
        a.last().act = ViewSurfaceRow;
        // 10: a video's frames were shared and copied at the video's size
        // (five of 8192 x 8192 took 2.7 GB); now the player scales them to
        // the surface's texture side ("video frame side", 2048 by default).
        {
            QString players;
            for (int k = 0; k < 3; ++k)
                players += Entity("%2+" + QString::number(k),
                                  Placed(surfaceRowX - 1 + 2 * k,
                                         QString(boxMesh) + "  <component type=\"EC_MediaBrowser\" sync=\"1\"><attribute "
                                                            "id=\"sourceRef\" value=\"%1\"/><attribute "
                                                            "id=\"looping\" value=\"true\"/><attribute "
                                                            "id=\"playOnLoad\" value=\"true\"/></component>\n"));
            a << HostileAsset{"10: videos of 8000 x 8000", "/big.mkv", HugeClip(), players, 3, "", true, false};
            a.last().act = ViewSurfaceRow;
            // Their frames have come into the surfaces.
            a.last().reached = [](Scene* scene) {
                const QList<IComponent*> surfaces =
                    ComponentsWith(scene, "EC_MediaBrowser", "sourceRef", assets->Url("/big.mkv"));
                for (IComponent* c : surfaces)
                {
                    int uploads = 0;
                    if (!QMetaObject::invokeMethod(c, "UploadCount", Qt::DirectConnection, Q_RETURN_ARG(int, uploads)) ||
                        uploads == 0)
                        return false;
                }
                return surfaces.size() == 3;
            };
        }
        return a;
    }

    /// The first entity id of each asset.
    QList<int> FirstIds(const QList<HostileAsset>& table)
    {
        QList<int> ids;
        int next = 10;
        for (const HostileAsset& h : table)
        {
            ids << next;
            next += h.entityCount;
        }
        return ids;
    }

    QString SceneText(const QList<HostileAsset>& table)
    {
        QString text = "<!DOCTYPE Scene>\n<scene>\n";
        const QList<int> ids = FirstIds(table);
        for (int i = 0; i < table.size(); ++i)
        {
            QString entities = table[i].entities;
            entities.replace("%1", table[i].path.isEmpty() ? QString() : assets->Url(table[i].path).toHtmlEscaped());
            // "%2+k": the asset's k-th id; "%2": its first.
            QRegularExpression offset("%2\\+(\\d+)");
            QString out;
            int last = 0;
            for (auto m = offset.globalMatch(entities); m.hasNext();)
            {
                const QRegularExpressionMatch match = m.next();
                out += entities.mid(last, match.capturedStart() - last) + QString::number(ids[i] + match.captured(1).toInt());
                last = match.capturedEnd();
            }
            out += entities.mid(last);
            text += out.replace("%2", QString::number(ids[i]));
        }
        return text + "</scene>\n";
    }
}

class TestHostileWorld : public QObject
{
    Q_OBJECT
    Framework* fw = nullptr;
    TravikPlugin* plugin = nullptr;

    static unsigned long RenderedFrames() { return Ogre::Root::getSingleton().getNextFrameNumber(); }

private slots:
    void initTestCase()
    {
        fw = Framework::instance;
        plugin = qobject_cast<TravikPlugin*>(fw->ModuleByName("TravikPlugin"));
        QVERIFY(plugin && plugin->Lobby() && plugin->Backend());
        plugin->knownServerConnectMsec_ = 5;
        plugin->newServerConnectMsec_ = 5;
        plugin->hideTimerMsec_ = 1000;
        plugin->Backend()->SetBootDelays({0, 0, 0});
        QTRY_VERIFY(plugin->Lobby()->isVisible());
        QTRY_VERIFY(!plugin->Lobby()->TransformAnimations()->IsRunning());
        WorldTest::SignIn(plugin);
        // Small limits, so that the world stays cheap: each model read 6 s and
        // an avatar's reads together 4 s.
        ConfigAPI* config = fw->Config();
        config->Write(ConfigAPI::FILE_FRAMEWORK, "modelimport", "time budget", 6);
        config->Write(ConfigAPI::FILE_FRAMEWORK, "modelimport", "avatar deadline", 4);
        // A texture at most 2048 x 2048 (four times that scaled down), a web
        // page's programs at most 640 MiB; video frames at their default side.
        config->Write(ConfigAPI::FILE_FRAMEWORK, "rendering limits", "texture pixels", 2048 * 2048);
        config->Write(ConfigAPI::FILE_FRAMEWORK, "surface limits", "browser memory limit", 640);
        // Particles at most 50 a system and 50 a second: a particle of the
        // engine's default size fills the view, and hundreds of them take
        // the software renderer most of a second a frame.
        config->Write(ConfigAPI::FILE_FRAMEWORK, "rendering limits", "particles per system", 50);
        config->Write(ConfigAPI::FILE_FRAMEWORK, "rendering limits", "emission rate", 50);
    }

    void hostileWorldLeavesTheClientResponsive()
    {
        const QList<HostileAsset> table = HostileAssets();
        LogCapture log;
        const bool measured = TestMemory::ResetPeakResident();
        const qint64 before = TestMemory::PeakResidentKiB();

        WorldTest::JoinThroughCard(fw, plugin);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(PumpFramesUntil(fw, [this]() { return plugin->Taskbar() && plugin->Taskbar()->isVisible(); }, 60000));
        Scene* scene = fw->Renderer() ? fw->Renderer()->MainCameraScene() : nullptr;
        QVERIFY(scene);
        // The whole world has come (the chain is the largest part).
        const int expected = FirstIds(table).last() + table.last().entityCount - 10;
        QVERIFY2(PumpFramesUntil(fw, [&]() { return scene->NumEntities() >= expected; }, 120000),
                 qPrintable(QString("%1 of %2 entities").arg(scene->NumEntities()).arg(expected)));
        for (const HostileAsset& h : table)
            if (h.act)
                h.act(scene);

        auto refusals = [&](const HostileAsset& h) {
            QStringList lines;
            for (const QString& line : log.lines)
                if (line.contains(h.refusal) && (!h.sameAddress || line.contains(assets->Url(h.path))))
                    lines << line;
            return lines;
        };
        // Every refusal that must come has come, and every input has taken
        // effect, while frames are drawn.
        for (const HostileAsset& h : table)
        {
            if (h.mustAppear)
                QVERIFY2(PumpFramesUntil(fw, [&]() { return !refusals(h).isEmpty(); }, 60000),
                         qPrintable(h.fault + QString(" (%1 requests): ").arg(requests.value(h.path)) +
                                    log.lines.filter(h.path.isEmpty() ? h.refusal : h.path).join(" | ")));
            if (h.reached)
                QVERIFY2(PumpFramesUntil(fw, [&]() { return h.reached(scene); }, 60000),
                         qPrintable(h.fault + QString(" (%1 requests): not reached: ").arg(requests.value(h.path)) +
                                    log.lines.filter(h.path).join(" | ")));
        }

        // Frames keep coming: a few hundred more are drawn.
        const unsigned long frames = RenderedFrames();
        QVERIFY(PumpFramesUntil(fw, [&]() { return RenderedFrames() >= frames + 300; }, 120000));

        for (const HostileAsset& h : table)
        {
            const QStringList lines = refusals(h);
            QVERIFY2(!h.mustAppear || !lines.isEmpty(), qPrintable(h.fault));
            // Each refusal once: no line twice.
            QVERIFY2(lines.size() == QSet<QString>(lines.begin(), lines.end()).size(),
                     qPrintable(h.fault + ": " + lines.join(" | ")));
            if (h.maxRequests > 0)
                QVERIFY2(requests.value(h.path) <= h.maxRequests,
                         qPrintable(h.fault + QString(": %1 requests").arg(requests.value(h.path))));
        }
        // Under its limits: the quota, the vertex budget, the chain, the
        // texture budget and the video frames' side.
        const qint64 growthKiB = TestMemory::PeakResidentKiB() - before;
        qInfo("peak resident memory grew by %lld MB in the hostile world", growthKiB / 1024);
        // Under the address sanitizer freed memory stays held a while.
        if (measured && before > 0 && !DARIZI_ADDRESS_SANITIZER)
            QVERIFY2(growthKiB < 512 * 1024, qPrintable(QString("grew by %1 MB").arg(growthKiB / 1024)));
    }
};

int main(int argc, char** argv)
{
    if (!TestMemory::CapAddressSpace(quint64(16) << 30))
        return 1;

    // Ogre's GL render system on an Xvfb of the test's own (ended last);
    // Qt stays offscreen.
    RenderTest::GLDisplay display;
    const QString why = display.StartDisplay();
    if (!why.isEmpty())
    {
        std::printf("SKIP: %s\n", qPrintable(why));
        return 0;
    }
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The media surface's retries from the first second on.
    qputenv("TRAVIK_MEDIA_RETRY_BASE_MS", "1000");

    int hostArgc = 1;
    Framework framework(hostArgc, argv);

    HttpTestServer server;
    if (!server.Listen())
        return 1;
    assets = &server;
    const QList<HostileAsset> table = HostileAssets();
    server.SetHandler([table](const TestHttpRequest& request) {
        const QString path = QString::fromUtf8(request.path());
        ++requests[path];
        TestHttpResponse r;
        r.status = 404;
        r.reason = "Not Found";
        for (const HostileAsset& h : table)
        {
            const QByteArray body = h.path == path ? h.bytes : h.more.value(path);
            if (body.isEmpty())
                continue;
            r.status = 200;
            r.reason = "OK";
            r.body = body;
            if (path.endsWith(".html"))
                r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8"));
        }
        return r;
    });

    // A world server without avatars: the world is the scene alone.
    QTemporaryDir dir;
    HostProcess world;
    WebServiceProcess webService;
    if (!WorldTest::StartWorld(world, webService, dir.path(), SceneText(table).toUtf8(),
                               {"OrvaniteHttpPlugin", "OrvaniteCommon", "OrvaniteComponents"}, 60000))
        return 1;
    if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"))
        return 1;
    for (const char* plugin : {"libOrvaniteHttpPlugin.so", "libOrvaniteComponents.so", "libOrvaniteAssimpPlugin.so"})
        if (!framework.LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/" + plugin))
            return 1;
    framework.RegisterModule(new TravikPlugin());
    framework.InitializeModules();
    int result;
    {
        TestHostileWorld test;
        result = QTest::qExec(&test, argc, argv);
    }
    framework.UninitializeModules();
    return result;
}

#include "test_hostile_world.moc"
