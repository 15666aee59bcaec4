// The environment page over the network: a world server process (the
// stand-in and the environment plug-in, as ./run.sh starts it) on 127.0.0.1
// and two clients; opening the page sends nothing, each edit, colour preview
// and undo of one client reaches the other, and the server's log holds no
// error of the installation's post-processing scripts.
#include "HostProcess.h"
#include "TestSupport.h"
#include "WorldClient.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"

#include "Client.h"
#include "EC_Camera.h"
#include "EC_Fog.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_OgreCompositor.h"
#include "EC_Placeable.h"
#include "EC_SkyX.h"
#include "EC_WaterPlane.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UndoManager.h"

#include <QColorDialog>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Runs one long scenario in which alice's build panel edits the environment and bob's scene is
// watched for the result. Both clients live in this process and share one Framework, so each wait
// pumps frames until a condition on bob's scene holds. The steps build on one another: the panel
// creates the fog, sky, bloom and water components on the single named entity below, and each undo
// takes back the latest recorded edit. The world holds only that name, so the components found
// later can only come from the panel.
const char* cWorld =
    "<!DOCTYPE Scene>\n<scene>\n"
    " <entity id=\"1\" sync=\"1\">\n"
    "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"TravikEnvironment\" name=\"Name\" "
    "id=\"name\"/></component>\n"
    " </entity>\n"
    "</scene>\n";
}

class TestBuildWidgetEnvironmentNetwork : public QObject
{
    Q_OBJECT

    Framework* Fw() const { return Framework::instance; }

private slots:
    void editsReachTheOtherClient()
    {
        // Declared before the server, so it is destroyed after it, also when a failed check
        // returns early.
        QTemporaryDir dir;
        HostProcess server;
        // As ./run.sh starts it, with Ogre's own lines shown too.
        const QString port = StartTestWorldServer(server, dir, cWorld, {"--loglevel", "debug"});
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));
        // Without this check the loop below would also pass on a log in which the script was never
        // read.
        QVERIFY2(server.output.contains("Parsing script TravikPostProcessing.compositor"), qPrintable(server.output));
        // "rror" matches both "Error" and "error". Only lines that mention these scripts or
        // effects count, so unrelated trouble in the server's log does not fail the test.
        for (const QString& line : server.output.split('\n'))
            if (line.contains("Travik/") || line.contains("TravikPostProcessing") || line.contains("Bloom") ||
                line.contains("HDR"))
                QVERIFY2(!line.contains("rror") && !line.startsWith("Warning"), qPrintable(line));

        TestWorldClient a = JoinTestWorld(Fw(), "alice", port);
        TestWorldClient b = JoinTestWorld(Fw(), "bob", port);
        auto environment = [](const TestWorldClient& w) { return w.scene->EntityByName("TravikEnvironment"); };
        // The entity must be present in both scenes before going on, because the lambdas further
        // down use environment(w) without a null check.
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            return a.client->IsConnected() && b.client->IsConnected() && a.AvatarOf(a) && b.AvatarOf(a) &&
                   environment(a) && environment(b);
        }, 30000), qPrintable(server.output));

        // What bob hears from now on: components and attributes by type name.
        QStringList heard;
        // Connected only after the wait, so the world's first arrival is not recorded. Avatar
        // entities are left out, as their traffic could come before the fog.
        connect(b.scene.get(), &Scene::ComponentAdded, this, [&](Entity* e, IComponent* c) {
            if (e && !e->Name().startsWith("Avatar"))
                heard << "added " + c->TypeName();
        });
        connect(b.scene.get(), &Scene::AttributeChanged, this, [&](IComponent* c, IAttribute* attribute) {
            Entity* e = c ? c->ParentEntity() : nullptr;
            if (e && !e->Name().startsWith("Avatar"))
                heard << c->TypeName() + " " + attribute->Id();
        });

        // Carries alice's connection id and the Elevated level. It is declared before the editor
        // that gets its address, so it outlives it.
        OrvaniteUser user;
        user.SetClientConnectionId(a.client->ConnectionId());
        user.SetPermissionLevel(Orvanite::Elevated, false);
        TravikBuildEditor editor(Fw(), nullptr, &user, nullptr, nullptr);
        editor.SetAsker([](const QString&, const QString&) { return QMessageBox::Yes; });
        // A local camera is not replicated; otherwise its components would be the first thing in
        // heard.
        EntityPtr camera = a.scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        editor.ShowBuildWidget(true);
        TravikBuildWidget* panel = editor.BuildWidget();
        QVERIFY(panel);
        panel->SetMode(TravikBuildWidget::EnvironmentMode);
        panel->RefreshEnvironmentPage();
        Ui::TravikBuildWidget* f = panel->Form();

        // Opening the page sends nothing: the first thing bob hears is the fog.
        f->fogButton->setChecked(true);
        auto fogOf = [&](const TestWorldClient& w) { return environment(w)->Component<EC_Fog>("TravikFog"); };
        // Waits for the value and not just for the component, so a fog that arrives before its
        // settings does not end the wait early.
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return fogOf(b) && fogOf(b)->endDistance.Get() == 3000.f; }, 20000),
                 qPrintable(server.output));
        QVERIFY2(!heard.isEmpty() && heard.first() == "added EC_Fog", qPrintable(heard.join(", ")));
        QCOMPARE(fogOf(b)->startDistance.Get(), 1750.f);

        // A colour preview, then the confirmed colour, then its undo.
        const Color before = fogOf(a)->color.Get();
        panel->OpenColorPickerForFogColor();
        QColorDialog* picker = panel->ColorPicker();
        QVERIFY(picker);
        // Changes the picker's colour without accepting it, so red can reach bob only as a
        // preview.
        picker->setCurrentColor(QColor(255, 0, 0));
        auto fogColourAt = [&](const Color& c) {
            return PumpFramesUntil(Fw(), [&]() { return fogOf(b)->color.Get().Equals(c, 1e-3f); }, 20000);
        };
        QVERIFY(fogColourAt(Color(QColor(255, 0, 0))));
        picker->setCurrentColor(QColor(0, 0, 255));
        picker->accept();
        QVERIFY(fogColourAt(Color(QColor(0, 0, 255))));
        // Red preview, blue preview and acceptance make one step, and creating the fog made none.
        // The undo therefore goes from blue straight to the first colour.
        QCOMPARE(editor.Undos()->Count(), 1);
        QVERIFY(editor.Undo());
        QVERIFY(fogColourAt(before));

        // A sky value and its undo.
        panel->SetSkyMode(TravikBuildWidget::Complex);
        auto skyOf = [&](const TestWorldClient& w) { return environment(w)->Component<EC_SkyX>("TravikSky"); };
        QVERIFY2(PumpFramesUntil(Fw(), [&]() { return bool(skyOf(b)); }, 20000), qPrintable(server.output));
        const float time = skyOf(a)->time.Get();
        // The slider counts hundredths: 1450 becomes 14.5, which a float holds exactly, so == is
        // enough.
        f->skyTimeSlider->setValue(1450);
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return skyOf(b)->time.Get() == 14.5f; }, 20000));
        QVERIFY(editor.Undo());
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return skyOf(b)->time.Get() == time; }, 20000));

        // A compositor parameter and its undo.
        f->bloomCheckBox->setChecked(true);
        auto bloomOf = [&](const TestWorldClient& w) { return environment(w)->Component<EC_OgreCompositor>("Bloom"); };
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return bloomOf(b) && bloomOf(b)->enabled.Get(); }, 20000));
        f->bloomBlurWeightSpinBox->setValue(0.25);
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return bloomOf(b)->parameters.Get() == QVariantList{"BlurWeight=0.25"}; },
                                20000));
        QVERIFY(editor.Undo());
        // The undo empties the list again; it does not leave an entry with a default weight.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return bloomOf(b)->parameters.Get().isEmpty(); }, 20000));

        // The water plane's height, one float3 edit, and its undo.
        panel->SetWaterMode(TravikBuildWidget::Simple);
        auto planeOf = [&](const TestWorldClient& w) { return environment(w)->Component<EC_WaterPlane>("TravikWater"); };
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return bool(planeOf(b)); }, 20000));
        f->waterHeightSpinBox->setValue(12.5);
        // Only y is compared, the part of the position that the height box edits.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return planeOf(b)->position.Get().y == 12.5f; }, 20000));
        QVERIFY(editor.Undo());
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return planeOf(b)->position.Get().y == 0.f; }, 20000));

        editor.ShowBuildWidget(false);
        // The main camera belongs to alice's scene, so it is unset before the clients leave, and
        // the server stops last.
        Fw()->Renderer()->SetMainCamera(nullptr);
        LeaveTestWorld(Fw(), {&a, &b});
        server.Stop();
    }
};

// Fw() only reads Framework::instance, so the framework and its renderer must exist before the
// slot runs.
int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildWidgetEnvironmentNetwork>(argc, argv);
}

#include "test_buildwidget_environment_network.moc"
