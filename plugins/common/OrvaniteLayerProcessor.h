// Turns a layer's scene file into scene content: a scene description with
// fresh entity ids, rebased relative asset references and the layer's offset.
#pragma once

#include "OrvaniteCommon.h"
#include "OrvaniteCommonApi.h"
#include "SceneDesc.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Framework;
class Scene;

class ORVANITE_COMMON_API OrvaniteLayerProcessor : public QObject
{
    Q_OBJECT

public:
    explicit OrvaniteLayerProcessor(Framework* framework);
    ~OrvaniteLayerProcessor() override;

    /// Name of the entity that holds a world's environment components.
    static QString TravikEnvironmentEntityName;

    /// The scene description of one layer scene file, with fresh entity ids
    /// from the active scene; without entities on any failure.
    SceneDesc CreateLayerDescription(const QByteArray& data) const;

    /// Layers of a JSON layer list.
    QList<Orvanite::SceneLayer> DeserializeFrom(const QByteArray& data) const;

    /// Creates the layer's content in the active scene; false (and nothing
    /// changed) when nothing was created.
    bool LoadSceneLayer(Orvanite::SceneLayer& layer) const;

    /// The scene layers go to: the scene the renderer shows, or, in a process
    /// without one (a headless world server), the scene the server serves.
    Scene* ActiveScene() const;

    /// Rewrites the relative asset references of the description against
    /// base; returns the number of rewritten references.
    int RebaseDescription(SceneDesc& desc, const QString& base) const;

private:
    bool IsRebasedComponent(const ComponentDesc& component) const;
    QString RebaseReference(const QString& ref, const QString& base, int& count) const;
    QString RebaseReferenceList(const QString& value, const QString& base, int& count) const;
    QString RebaseMaterialParameters(const QString& value, const QString& base, int& count) const;

    Framework* framework;
    QString LC;
    QStringList rebaseComponentTypeNames;
    QList<u32> rebaseComponentTypeIds;
    QList<u32> rebaseAttributeTypeIds;
};
