// The build panel on a scene of its own for the page tests: the host's
// renderer (windowless render system), an offscreen user interface and the
// scene components plug-in.
#pragma once

#include "TestSupport.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"

#include "EC_Camera.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UndoManager.h"

#include <QtTest>

#include <memory>

// Gives each page test a build panel on a fresh scene. The constructor creates the scene and its
// main camera first, then the user, the editor that takes the user, and the panel that takes the
// editor, and leaves the panel in the wanted mode. Tests drive the form through Form() and the
// scene through Make() and Camera(), and look at the results in Undos() and Texts(). The
// destructor undoes this in the opposite order, since panel and editor were handed raw pointers to
// what was made before them.
struct BuildWidgetPageFixture
{
    std::unique_ptr<OrvaniteUser> user;
    std::unique_ptr<TravikBuildEditor> editor;
    std::unique_ptr<TravikBuildWidget> panel;
    ScenePtr scene;
    EntityPtr camera;

    static Framework* Fw() { return Framework::instance; }

    explicit BuildWidgetPageFixture(TravikBuildWidget::BuildMode mode)
    {
        // Counts across all fixtures of the program, so that scene names (Pages1, Pages2 and so
        // on) never repeat.
        static int scenes = 0;
        scene = Fw()->Scene()->CreateScene(QString("Pages%1").arg(++scenes), true, true);
        camera = Camera("AvatarCamera", float3::zero);
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        user.reset(new OrvaniteUser());
        editor.reset(new TravikBuildEditor(Fw(), nullptr, user.get(), nullptr, nullptr));
        panel.reset(new TravikBuildWidget(Fw(), editor.get()));
        panel->SetScene(scene);
        // The panel goes through another mode first, so the SetMode() below is a real change
        // whatever mode the panel starts in.
        panel->SetMode(mode == TravikBuildWidget::EnvironmentMode ? TravikBuildWidget::LightsMode
                                                                   : TravikBuildWidget::EnvironmentMode);
        panel->SetMode(mode);
    }
    ~BuildWidgetPageFixture()
    {
        panel.reset();
        editor.reset();
        user.reset();
        // The renderer lets go of the camera before the entity and its scene go.
        Fw()->Renderer()->SetMainCamera(nullptr);
        camera.reset();
        Fw()->Scene()->RemoveScene(scene->Name());
        // No event loop is running here, so objects waiting in deleteLater() are destroyed by hand
        // before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Ui::TravikBuildWidget* Form() const { return panel->Form(); }
    UndoManager* Undos() const { return editor->Undos(); }
    EntityPtr Camera(const QString& name, const float3& pos)
    {
        EntityPtr e = scene->CreateLocalEntity(
            {EC_Name::TypeNameStatic(), EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        e->SetName(name);
        e->Component<EC_Placeable>()->transform.Set(Transform(pos, float3::zero, float3::one));
        return e;
    }
    /// A replicated entity with a name and the components.
    EntityPtr Make(const QString& name, const QStringList& components)
    {
        EntityPtr e = scene->CreateEntity(0, QStringList{EC_Name::TypeNameStatic()} + components);
        e->SetName(name);
        return e;
    }
    static QStringList Texts(QListWidget* list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
};

/// A test program with the rendering module and the scene components plug-in
/// loaded and the modules initialised.
template <typename Test> int RunWithComponentsPlugin(int argc, char** argv)
{
    return RunWithRenderingModule<Test>(argc, argv, {"libOrvaniteComponents.so"});
}
