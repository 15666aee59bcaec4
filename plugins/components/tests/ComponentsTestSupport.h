// The components tests' fixture: a non-headless host (Qt offscreen) with the
// rendering module and the components plug-in loaded and initialised, a
// folder of meshes as the default storage, a scene made after the module
// started following scenes, and a camera entity the tests move.
#pragma once

#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_MediaBrowser.h"
#include "EC_WebBrowser.h"
#include "Entity.h"
#include "OrvaniteComponents.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgreSubEntity.h>

class ComponentsFixture
{
public:
    ComponentsFixture()
    {
        t.reset(new RenderTestFramework);
        if (!t->fw->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteComponents.so"))
            qFatal("the components plug-in does not load");
        t->fw->InitializeModules();
        if (!t->Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true"))
            qFatal("no storage for the meshes");
        RenderTest::MakeThreeSubmeshMesh(files.filePath("three.mesh"));
    }
    ~ComponentsFixture()
    {
        camera.reset();
        for (const QString& name : scenes)
            t->fw->Scene()->RemoveScene(name);
    }
    Framework* Fw() const { return t->fw.get(); }
    OrvaniteComponents* Module() const
    {
        return qobject_cast<OrvaniteComponents*>(t->fw->ModuleByName("OrvaniteComponents"));
    }

    /// authority false: a client's view of a world's scene.
    ScenePtr NewScene(const QString& name, bool authority = true)
    {
        scenes << name;
        return t->fw->Scene()->CreateScene(name, true, authority);
    }
    /// The active camera at the origin looking along -z (made in the first scene).
    EntityPtr Camera(const ScenePtr& scene)
    {
        camera = scene->CreateEntity();
        camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform());
        camera->GetOrCreateComponent<EC_Camera>()->SetActive();
        return camera;
    }
    void MoveCamera(const float3& pos, const float3& rot = float3::zero)
    {
        camera->Component<EC_Placeable>()->transform.Set(Transform(pos, rot, float3(1, 1, 1)));
    }
    /// An entity at pos with a placeable and (meshRef not null) a mesh of the three-submesh file.
    static EntityPtr Panel(const ScenePtr& scene, const float3& pos, const char* meshRef = "local://three.mesh",
                           const QString& name = "Panel", entity_id_t id = 0)
    {
        EntityPtr e = scene->CreateEntity(id);
        e->GetOrCreateComponent<EC_Name>()->name.Set(name);
        e->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(pos, float3::zero, float3(1, 1, 1)));
        if (meshRef)
            e->GetOrCreateComponent<EC_Mesh>()->meshRef.Set(AssetReference(meshRef));
        return e;
    }
    static boost::shared_ptr<EC_WebBrowser> AddWeb(const EntityPtr& e)
    {
        auto c = boost::dynamic_pointer_cast<EC_WebBrowser>(
            e->ParentScene()->GetFramework()->Scene()->CreateComponentByName(e->ParentScene(), "EC_WebBrowser"));
        e->AddComponent(c);
        return c;
    }
    static boost::shared_ptr<EC_MediaBrowser> AddMedia(const EntityPtr& e)
    {
        auto c = boost::dynamic_pointer_cast<EC_MediaBrowser>(
            e->ParentScene()->GetFramework()->Scene()->CreateComponentByName(e->ParentScene(), "EC_MediaBrowser"));
        e->AddComponent(c);
        return c;
    }
    /// The material on a sub-entity of the entity's mesh ("" without one).
    static QString SubMaterial(const EntityPtr& e, unsigned index)
    {
        auto mesh = e->Component<EC_Mesh>();
        if (!mesh || !mesh->OgreEntity() || index >= mesh->OgreEntity()->getNumSubEntities())
            return QString();
        return QString::fromStdString(mesh->OgreEntity()->getSubEntity(index)->getMaterialName());
    }
    static QString Placeholder(const char* type = "EC_WebBrowser")
    {
        return AssetAPI::SanitateAssetRef(QString("Ogre Media:") + type + ".material");
    }
    template <typename S> static QString Own(const S& surface)
    {
        return QString::fromStdString(surface->RenderMaterialName());
    }
    /// A module pass now (Update with more than a second gathered).
    void Pass() { Module()->Update(1.01); }

    std::unique_ptr<RenderTestFramework> t;
    QTemporaryDir files;
    QStringList scenes;
    EntityPtr camera;
};
