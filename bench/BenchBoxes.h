// Grey boxes for the rendering benchmarks: entities 2 ... count + 1 of a
// scene, each with a placeable where place(i) puts it and the mesh
// "box.mesh" in "grey.material" (from the benchmark's own asset storage),
// waited for until every one is loaded (at most 30 s).
#pragma once

#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Scene.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

inline void MakeGreyBoxes(Scene* scene, int count, const std::function<Transform(int)>& place)
{
    std::vector<boost::shared_ptr<EC_Mesh>> meshes;
    for (int i = 0; i < count; ++i)
    {
        EntityPtr e = scene->CreateEntity(entity_id_t(i + 2));
        e->GetOrCreateComponent<EC_Placeable>()->transform.Set(place(i));
        auto mesh = e->GetOrCreateComponent<EC_Mesh>();
        mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {"grey.material"}));
        mesh->meshRef.Set(AssetReference("box.mesh"));
        meshes.push_back(mesh);
    }
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 30000)
    {
        QCoreApplication::processEvents();
        int ready = 0;
        for (const auto& mesh : meshes)
            ready += mesh->OgreEntity() ? 1 : 0;
        if (ready == count)
            break;
    }
}
