// The mesh viewer: shows an Ogre binary mesh of the storage (or a library
// asset) in a preview scene of its own, turned by sliders, the mouse or
// automatically, with zoom, a directional light, ambient and background
// colours, bounding boxes, wireframe and a trial material per submesh. It
// never saves. The light, colour and display choices persist in
// "travik-asset-editors"/"mesh-editor".
#pragma once

#include "AssetFwd.h"
#include "ConfigAPI.h"
#include "ITravikAssetEditor.h"
#include "MathTypes.h"

#include "ui_TravikMeshEditorWidget.h"

#include <QColor>
#include <QColorDialog>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <boost/weak_ptr.hpp>

class OgreMeshAsset;
class QMenu;
class TravikOgreSceneRenderer;

namespace Ogre
{
class Entity;
class Light;
class SceneNode;
}

/// Shows or hides the bounding box of the node and of every child scene node.
void SetShowBoundingBoxRecursive(Ogre::SceneNode* node, bool show);

class TravikMeshEditor : public ITravikAssetEditor
{
    Q_OBJECT
public:
    static const QString cConfigSection;     ///< "mesh-editor"
    static const QString cWireframeMaterial;  ///< "TravikMeshEditor-wireframe.material"

    /// A file of the cloud storage.
    TravikMeshEditor(Framework* framework, OrvaniteStorageItemWidget* item);
    /// A read-only library asset (storage and notifications may be null).
    TravikMeshEditor(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications,
                     OrvaniteAsset* asset);
    ~TravikMeshEditor() override;

    static QStringList SupportedSuffixes() { return {"mesh"}; }
    static QString EditorName() { return "Mesh Viewer"; }
    /// The triangle count as the statistics show it: a blank before the last
    /// three digits (4 to 6 digits) and the last six (7 digits).
    static QString FormatTriangles(qint64 count);
    /// Which resource group the wireframe material is made in ("Orvanite"
    /// when the client's group exists, else Ogre's default).
    static std::string WireframeResourceGroup();

    bool eventFilter(QObject* watched, QEvent* e) override;
    void ResourceDownloaded(QByteArray data) override;
    SerializationResult ResourceData() override { return SerializationResult(); }

    Ui_TravikMeshEditorWidget& MeshForm() { return form_; }
    TravikOgreSceneRenderer* Renderer() const { return renderer_; }
    Ogre::Entity* MeshEntity() const { return entity_; }
    Ogre::SceneNode* MeshNode() const { return meshNode_; }
    Ogre::Light* DirectionalLight() const { return light_; }
    QColorDialog* ColorPicker() const { return colorPicker_; }
    bool IsDragging() const { return dragging_; }

public slots:
    void OnUpdate(float frametime);
    void RenderImage();
    QSize RenderSurfaceSize() const;
    QString UniqueMeshAssetRef();
    void OnTransformChanged(Transform& value, bool apply = true);
    void OnRotationChanged(float3 value, bool apply = true);
    void OnRotationXChanged(int value, bool apply = true);
    void OnRotationYChanged(int value, bool apply = true);
    void OnRotationZChanged(int value, bool apply = true);
    void OnDirectionalEnabledChanged(bool enabled);
    Color ReadColorConfigOrDefault(const QString& configKey, const Color& defaultColor) const;
    void OnRestoreDefaultColor();
    void OnPickColor(QString type = QString());
    void OnColorPickerClosed();
    void OnAmbientChanged(const QColor& color, bool apply = true);
    void OnBackgroundChanged(const QColor& color, bool apply = true);
    void OnDirectionalChanged(const QColor& color, bool apply = true);
    void OnBoundingBoxEnabledChanged(bool enabled, bool apply = true);
    void OnWireframeEnabledChanged(bool enabled, bool apply = true);
    void OnMaterialSelected(const QString& ref, AssetPtr asset);
    void ReadConfig();
    void WriteConfig(bool writeDirectional = true, bool writeAmbient = true, bool writeBackground = true,
                     bool writeUiState = true);
    void SetOverrideCursor(Qt::CursorShape shape);
    void RemoveOverrideCursor();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void Build();
    void OnRotationAxisChanged(int axis, int value, bool apply);
    void SetSliders(const float3& rotation);
    bool HandleRenderMouse(QEvent* e);
    void DestroyPreview();
    ConfigData Setting(const QString& key) const;

    QString logPrefix_;
    Ui_TravikMeshEditorWidget form_;
    QWidget* formWidget_ = nullptr;
    QPointer<QColorDialog> colorPicker_;
    TravikOgreSceneRenderer* renderer_ = nullptr;
    boost::weak_ptr<OgreMeshAsset> meshAsset_;
    Ogre::Entity* entity_ = nullptr;
    Ogre::SceneNode* meshNode_ = nullptr;
    Ogre::Light* light_ = nullptr;
    QTimer redrawTimer_;
    QPoint lastMousePos_;
    QMenu* contextMenu_ = nullptr;
    bool dragging_ = false;
    float statsTime_ = 0.f;
    QMetaObject::Connection frameConnection_;
};
