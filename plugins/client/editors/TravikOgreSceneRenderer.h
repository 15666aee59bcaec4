// A small 3D scene of its own, apart from the world the host renders: its own
// Ogre scene manager, camera, root node and viewport, drawn either into an
// Ogre render window on a widget's native view (window mode) or into an
// off-screen render texture that can be read as an image and laid over the
// host's 3D view (texture mode). Editors use it for previews.
//
// Every Ogre name it makes starts with "TravikOgreSceneRenderer_<uuid>", so
// several renderers and the host's own scene never collide in Ogre's global
// registries.
#pragma once

#include "AssetFwd.h"
#include "MathTypes.h"
#include "OgreModuleFwd.h"

#include <OgreCommon.h>
#include <OgreLight.h>
#include <OgrePixelFormat.h>
#include <OgreSceneManager.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

class ConfigAPI;
class Framework;
class IAssetTransfer;
class OgreMaterialAsset;
class OgreMeshAsset;
class TravikOgreSceneRenderer;

namespace OgreRenderer
{
class DebugLines;
}
namespace Ogre
{
class Overlay;
class OverlayElement;
}

/// A mesh waiting for its assets (CreateMesh from references).
struct PendingObjectCreation
{
    /// The transfer property that lists the creations a transfer serves.
    static const char* const cTransferProperty;  ///< "PendingObjectCreationUUID"

    QString uuid;
    /// The material references still awaited, one taken off per finished
    /// material transfer.
    QStringList materialRefs;
    /// Source URL of each material transfer in submesh order ("" where none started).
    QStringList requestedUrls;
    Transform transform;
    Ogre::Entity* entity = nullptr;
    TravikOgreSceneRenderer* renderer = nullptr;

    /// Adds this creation's UUID to the transfer's list (once).
    void Listen(IAssetTransfer* transfer) const;
    bool Listening(IAssetTransfer* transfer) const;
    /// Puts the asset's material on every submesh whose transfer was the
    /// source URL and takes as many entries off the awaited list; true when
    /// nothing more is awaited.
    bool ApplyMaterial(const QString& sourceUrl, const AssetPtr& asset);
};
typedef QList<PendingObjectCreation*> PendingObjectCreationList;

class TravikOgreSceneRenderer : public QObject
{
    Q_OBJECT
public:
    enum RenderMode
    {
        RM_RenderWidget = 0,
        RM_RenderTexture = 1
    };
    Q_ENUM(RenderMode)

    /// Window mode: an Ogre render window on the widget's native view, drawn
    /// with the host's frames. The widget is not owned. A null framework is
    /// Framework::instance.
    TravikOgreSceneRenderer(Framework* framework, QWidget* renderWidget, QObject* parent = nullptr);
    /// Texture mode: an off-screen render texture of the size and format.
    TravikOgreSceneRenderer(Framework* framework, const QSize& size, Ogre::PixelFormat format, QObject* parent = nullptr);
    ~TravikOgreSceneRenderer() override;

    bool IsValid() const;
    bool IsCameraValid() const;
    RenderMode Mode() const { return mode_; }
    /// "TravikOgreSceneRenderer_<uuid>".
    QString IdPrefix() const { return idPrefix_; }

    Ogre::RenderTarget* RenderTarget() const;
    Ogre::Texture* RenderTexture() const;
    Ogre::Viewport* OgreViewport() const { return viewport_; }
    Ogre::SceneManager* SceneManager() const { return sceneManager_; }
    Ogre::Camera* OgreCamera() const { return camera_; }

    /// Texture mode: the render texture at the size, the viewport rebuilt
    /// (background rgb(20, 20, 20), not auto-updated). Window mode: the
    /// render window follows its widget.
    void Resize(const QSize& size);

    /// Seconds between automatic redraws of the render texture; zero or
    /// negative: manual redraws (Update) only.
    void SetAutoUpdateInterval(float seconds);
    void SetAutoUpdateInterval(int milliseconds);
    float AutoUpdateInterval() const { return autoUpdateInterval_; }
    /// Redraws the render texture now; ignored while an interval is set.
    void Update();
    /// Redraws made so far (texture mode, manual and automatic).
    int RedrawCount() const { return redraws_; }

    /// Texture mode: what was last rendered; a null image in window mode.
    QImage ToQImage();

    /// The values of a command-line option (Framework::CommandLineParameters).
    typedef std::function<QStringList(const QString& option)> CommandLine;
    /// The render-window parameters for a widget's native window id (0:
    /// none): "--vsync", "--vsyncFrequency" and "--antialias" over the
    /// host's rendering settings (config may be null).
    static Ogre::NameValuePairList WindowParameters(const CommandLine& options, ConfigAPI* config,
                                                    unsigned long windowId, int left, int top);
    /// The FSAA level of render textures: "--antialias" over the rendering
    /// setting "antialias"; 0 when neither reads as a number of 0 or more.
    static unsigned int ReadFSAASetting(const CommandLine& options, ConfigAPI* config);

    // Overlay (texture mode): the render texture in the host's 3D view.
    Ogre::OverlayElement* CreateOverlay(const float2& size, const float2& position, bool autoUpdate = false);
    void DestroyOverlay();
    void SetOverlayPosition(const float2& position);
    void SetOverlayPosition(float x, float y) { SetOverlayPosition(float2(x, y)); }
    void SetOverlaySize(const float2& size);
    void SetOverlaySize(float width, float height) { SetOverlaySize(float2(width, height)); }
    Ogre::Overlay* OgreOverlay() const { return overlay_; }
    Ogre::OverlayElement* OgreOverlayElement() const { return overlayElement_; }
    float2 OverlaySize() const { return overlaySize_; }
    float2 OverlayPosition() const { return overlayPosition_; }

    /// The depth-tested or the overlaid line drawer.
    OgreRenderer::DebugLines* DebugDrawer(bool depthTest) const { return depthTest ? debugLines_ : debugLinesNoDepth_; }

    // Pending creations.
    PendingObjectCreation* NewPendingObjectCreation(const AssetTransferPtr& transfer,
                                                    const QStringList& materialAssetRefs = QStringList(),
                                                    const Transform& transform = Transform());
    PendingObjectCreationList PendingCreation(IAssetTransfer* transfer) const;
    PendingObjectCreation* PendingCreationByUUID(const QString& uuid) const;
    const PendingObjectCreationList& PendingCreations() const { return pending_; }
    void ApplyPendingMaterial(PendingObjectCreation* pending, IAssetTransfer* transfer);
    void RemovePendingCreation(PendingObjectCreation* pending);
    void RemovePendingCreation(const QString& uuid);

    /// Ogre names from the id prefix: the prefix alone for an empty name, else "<prefix>_<name>".
    QString Id(const QString& name) const;
    QString MaterialId(const QString& name) const { return Id(name); }
    QString OverlayId(const QString& name) const { return Id(name); }
    std::string IdStd(const QString& name) const { return Id(name).toStdString(); }
    std::string MaterialIdStd(const QString& name) const { return IdStd(name); }
    std::string OverlayIdStd(const QString& name) const { return IdStd(name); }

    bool eventFilter(QObject* watched, QEvent* e) override;

public slots:
    void SetBackgroundColor(const Color& color);
    void SetAmbientLightColor(const Color& color);

    Ogre::SceneNode* CreateSceneNode();
    /// Asynchronous: the mesh and its materials are requested; the entity
    /// appears when the mesh has loaded, each material as its transfer ends.
    void CreateMesh(const QString& meshAssetRef, const QStringList& materialAssetRefs = QStringList(),
                    const Transform& transform = Transform());
    Ogre::Entity* CreateMesh(OgreMeshAsset* asset);
    Ogre::Entity* CreateMesh(Ogre::SceneManager::PrefabType type);
    bool SetMaterial(Ogre::Entity* entity, OgreMaterialAsset* asset, int submeshIndex = 0);
    bool SetMaterials(Ogre::Entity* entity, const QList<OgreMaterialAsset*>& assets);
    Ogre::Light* CreateLight(Ogre::Light::LightTypes type = Ogre::Light::LT_SPOTLIGHT, const Color& diffuse = Color::White);
    bool AttachObject(Ogre::MovableObject* object, Ogre::SceneNode* newParent);
    bool DestroyObject(Ogre::MovableObject* object);
    Transform NodeTransform(Ogre::SceneNode* node) const;
    void SetNodeTransform(Ogre::SceneNode* node, const Transform& transform);

    void SetCameraDistance(float distance);
    float CameraDistance() const { return cameraDistance_; }
    bool CameraFollow() const { return cameraFollow_; }
    void SetCameraTransform(const Transform& transform);
    Transform CameraTransform() const;
    void SetCameraPosition(const float3& position);
    float3 CameraPosition() const;
    void SetCameraLookAt(const float3& position);

    void AddDebugDrawLineSegment(const LineSegment& l, const Color& clr, bool depthTest = true);
    void AddDebugDrawAABB(const AABB& aabb, const Color& clr, bool depthTest = true);
    void AddDebugDrawOBB(const OBB& obb, const Color& clr, bool depthTest = true);

    /// Per frame: camera follow and the debug lines.
    void OnStateUpdate(float frametime);
    /// The automatic redraw (texture mode).
    void OnUpdate(float frametime);

private slots:
    void OnRenderTargetResized();
    void OnDeviceCreated();
    void OnMeshAssetLoaded(AssetPtr asset);
    void OnMeshAssetFailed(IAssetTransfer* transfer, QString reason);
    void OnMaterialAssetLoaded(AssetPtr asset);
    void OnMaterialAssetFailed(IAssetTransfer* transfer, QString reason);

private:
    bool Initialize();
    void CreateRenderWindow(QWidget* widget, const QString& name, int width, int height, int left, int top,
                            bool fullscreen);
    void CreateViewport(bool autoUpdated, bool overlaysEnabled, const Color& background);
    void RecreateTexture(Ogre::Texture* texture, const QSize& size);
    void CreateTexture(const QSize& size);
    /// Removes every pending creation the transfer serves for which done(creation) holds.
    void FinishCreations(IAssetTransfer* transfer, const std::function<bool(PendingObjectCreation*)>& done);
    void AddDebugBox(const OBB& box, const Color& clr, bool depthTest);
    void SetFollow(bool on) { cameraFollow_ = on; }
    Ogre::SceneNode* CameraNode() const;
    CommandLine Options() const;
    ConfigAPI* Config() const;

    Framework* framework_ = nullptr;
    QString logPrefix_;
    QString idPrefix_;
    RenderMode mode_ = RM_RenderTexture;
    OgreRenderer::RendererPtr renderer_;
    Ogre::RenderWindow* renderWindow_ = nullptr;
    Ogre::SceneManager* sceneManager_ = nullptr;
    Ogre::SceneNode* rootNode_ = nullptr;
    Ogre::Viewport* viewport_ = nullptr;
    Ogre::Camera* camera_ = nullptr;
    Ogre::OverlayElement* overlayElement_ = nullptr;
    Ogre::Overlay* overlay_ = nullptr;
    Ogre::PixelFormat pixelFormat_ = Ogre::PF_R8G8B8;
    QList<Ogre::SceneNode*> createdNodes_;
    QList<Ogre::MovableObject*> trackedObjects_;
    OgreRenderer::DebugLines* debugLines_ = nullptr;
    OgreRenderer::DebugLines* debugLinesNoDepth_ = nullptr;
    QTimer resizeTimer_;
    QPointer<QWidget> renderWidget_;
    QHash<Ogre::SceneNode*, float3> rotationCache_;
    PendingObjectCreationList pending_;
    float2 overlaySize_;
    float2 overlayPosition_;
    bool cameraFollow_ = true;
    float cameraDistance_ = 10.f;
    float autoUpdateInterval_ = -1.f;
    float accumulatedTime_ = 0.f;
    int redraws_ = 0;
    QMetaObject::Connection autoUpdateConnection_;
};
