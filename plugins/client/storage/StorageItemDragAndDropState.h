// What a drag from the storage list over the 3D view holds: the dragged
// file, the entity and submesh under the cursor, the preview made in the
// scene (a highlighted local copy of a mesh, a material tried on a submesh),
// and the scene change a drop makes (a new replicated mesh entity, the
// material sent to the server, a script component attached).
#pragma once

#include "AssetReference.h"
#include "MathTypes.h"
#include "SceneFwd.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>

class EC_Mesh;
class Framework;
class IComponent;
class OrvaniteStorage;
class TravikNotifications;
namespace OgreRenderer
{
struct RaycastResult;
}

class StorageItemDragAndDropState : public QObject
{
    Q_OBJECT
public:
    enum DropType
    {
        NotSupported = 0,
        MeshDrop = 1,
        MaterialDrop = 2,
        ScriptDrop = 3
    };
    /// The highlight of a previewed mesh.
    static const QString HighlightMaterial;  ///< "Ogre Media:BlockPlacer.material"

    StorageItemDragAndDropState(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications);
    ~StorageItemDragAndDropState() override;

    void Init(const QString& relativeRef, const QString& suffix);
    void Reset();
    bool HasSupportedAsset() const { return !relativeRef.isEmpty() && !suffix.isEmpty(); }
    bool IsSupported(const QString& suffix) const;
    int TypeFor(const QString& suffix) const;
    int Type() const { return TypeFor(suffix); }
    QString TooltipMessage() const;

    bool ShouldIgnoreRaycastResult(const OgreRenderer::RaycastResult* r) const;
    void UpdateFromRaycastResult(const ScenePtr& scene, const OgreRenderer::RaycastResult* r);
    void SetTarget(const EntityPtr& entity, IComponent* component = nullptr);
    void SetSubmeshIndex(int index);
    void SetPositionAndNormal(const float3& position, const float3& normal = float3::zero);
    void CreateTemplateEntity(const QString& name, const QStringList& components);
    void DestroyTemplateEntity();
    void ClearScenePreview();
    void ResetSceneModifications();
    void Apply();
    QString UniqueComponentName(uint typeId, const QString& name) const;

    /// Answers the run-mode question of a ".js" drop instead of the user:
    /// the button text ("" or "Cancel" attaches nothing). Null: asked.
    void SetRunModeAnswer(const std::function<QString(const QString& fileName)>& answer) { runModeAnswer = answer; }

    QString RelativeRef() const { return relativeRef; }
    QString FileName() const { return fileName; }
    QString BaseName() const { return baseName; }
    EntityPtr TemplateEntity() const { return templateEntity; }
    EntityPtr Target() const { return target.lock(); }
    int SubmeshIndex() const { return submeshIndex; }

public slots:
    void OnMeshDropMeshChanged();

private:
    /// The run mode for a script drop; -1 when the user cancelled.
    int AskRunMode();
    QString TargetLabel() const;

    Framework* framework;
    OrvaniteStorage* storage;
    TravikNotifications* notifications;
    QString relativeRef;
    QString fileName;
    QString baseName;
    QString suffix;
    QStringList meshSuffixes;
    boost::weak_ptr<Scene> scene;
    boost::weak_ptr<Entity> target;
    boost::weak_ptr<EC_Mesh> targetMesh;
    int submeshIndex = -1;
    AssetReference previousMaterial;
    EntityPtr templateEntity;
    std::function<QString(const QString&)> runModeAnswer;
};
