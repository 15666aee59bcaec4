// Turns a layer's scene file into scene content: a scene description with
// fresh entity ids, rebased relative asset references and the layer's offset.
#pragma once

#include "OrvaniteCommon.h"
#include "OrvaniteCommonApi.h"
#include "SceneDesc.h"

#include <QByteArray>
#include <QHash>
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

    /// The same through the document reader alone (the stream reader that
    /// CreateLayerDescription uses where it can must agree with it).
    SceneDesc CreateLayerDescriptionWithDocumentReader(const QByteArray& data) const;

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
    /// One rebasing pass: the base, the count, and the references already
    /// looked at (a layer names the same assets many times; the host's
    /// reference parsing is costly), each with its rebased form or a null
    /// string when it is not relative.
    struct RebaseContext
    {
        QString base;
        int count = 0;
        QHash<QString, QString> seen;
    };

    class LayerReader;
    friend class LayerReader;

    /// One pass over a layer's scene file: components are made and filled
    /// as they are read (each value converted once, relative references
    /// rebased against *base first when base is given), fresh ids given and
    /// parents followed. False (with the reason logged) when the file does
    /// not read; desc then holds no entities. The components of desc are
    /// carried in ComponentDesc::component.
    bool ReadLayer(const QByteArray& data, Scene* scene, const QString* base, SceneDesc& desc, int& rebased,
                   bool streamReader = true) const;
    SceneDesc LayerDescription(const QByteArray& data, bool streamReader) const;

    /// How a value of an attribute is rebased: 0 not, 1 as a reference, 2 as
    /// a list of references, 3 as material parameters.
    int RebaseMode(const ComponentDesc& component, u32 attributeTypeId, const QString& attributeName) const;
    QString ApplyRebase(int mode, const QString& value, RebaseContext& ctx) const;

    bool IsRebasedComponent(const ComponentDesc& component) const;
    /// The rebased form of a relative reference; a null string for others.
    QString Rebased(const QString& ref, RebaseContext& ctx) const;
    QString RebaseReference(const QString& ref, RebaseContext& ctx) const;
    QString RebaseReferenceList(const QString& value, RebaseContext& ctx) const;
    QString RebaseMaterialParameters(const QString& value, RebaseContext& ctx) const;

    Framework* framework;
    QString LC;
    QStringList rebaseComponentTypeNames;
    QList<u32> rebaseComponentTypeIds;
};
