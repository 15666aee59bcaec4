// The multi-screen room output: one view per projection screen, each an
// engine camera with an off-axis projection rendering into a texture that an
// overlay panel shows in its slot of the main window.
#pragma once

#include "MathTypes.h"

#include <OgrePrerequisites.h>
#include <OgreMatrix4.h>
#include <OgreTexture.h>
#include <OgreVector.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector3D>

#include <memory>

class EC_Camera;
class Entity;
class Framework;
class KeyEvent;
class QAction;
class TravikCaveAdvancedWidget;
class TravikMenu;

namespace OgreRenderer
{
    class Renderer;
}

namespace Ogre
{
    class Frustum;
}

/// Owns the multi-screen output. Its view settings, scene data and renderer
/// are class-wide: one process has at most one such output.
class TravikCaveManager : public QObject
{
    Q_OBJECT
public:
    /// The direction a view faces.
    enum CAVEWindowLocation { Left = 0, Centre = 1, Right = 2, Fourth = 3 };

    /// One screen of the layout file.
    struct CaveWindowSettings
    {
        float3 topLeft, bottomLeft, bottomRight;
        float nearClip = 0.1f;
    };

    struct ViewSettings
    {
        /// Pixel size of one view and of its render texture.
        QSize viewportSize = QSize(0, 0);
        /// Pixel size of the whole output: the desktop's until settings are read.
        QSize desktopSize;
        int views = 3;
        /// Suffix of the next render texture's name; never reset.
        int renderTextureCounter = 0;
        double horizontalFov = 0;
    };

    struct SceneData
    {
        /// The last scene the host added.
        QString sceneName;
        /// Carries the views' cameras, beside the main camera on its parent node.
        Ogre::SceneNode* cameraRoot = nullptr;
        /// The host's main camera entity; cleared when it goes.
        QPointer<Entity> cameraEntity;

        /// A new "CAVECameraRoot" under the main camera's parent node, the old
        /// one destroyed first; nothing without a main camera on a node or
        /// without the scene's world.
        void CreateCameraRoot(Framework* framework);
        /// Forgets the node and the entity (the node is left to its scene).
        void Destroy(Framework* framework);
    };

    /// The frustum of an off-axis projection: the screen's axes, the eye's
    /// distance to it and the extents at the near plane.
    struct OffAxisFrustum
    {
        Ogre::Vector3 vr, vu, n;
        float d = 0;
        float left = 0, right = 0, bottom = 0, top = 0;
        /// P x R x T.
        Ogre::Matrix4 projection;
        /// The corners span a screen, the eye is off its plane and every
        /// number is finite.
        bool IsUsable() const;
    };

    /// One view of the output.
    struct CAVEWindow
    {
        bool custom = false;
        float width = 0, height = 0;
        double nearClip = 0.1;
        double farClip = 2000;
        double fov = 0;
        CAVEWindowLocation location = Centre;
        float3 eye;
        float3 topLeft, bottomLeft, bottomRight;
        Ogre::TexturePtr texture;
        Ogre::RenderTarget* renderTarget = nullptr;
        Ogre::Camera* camera = nullptr;
        int index = 0;
        bool ready = false;
        /// One warning for corners that give no projection until they do.
        bool unusableLogged = false;

        void SetViewDimensions(const Ogre::Vector3& topLeft, const Ogre::Vector3& bottomLeft,
                               const Ogre::Vector3& bottomRight);
        /// The default corners from the field of view, the aspect and the
        /// direction; nothing while custom.
        void CalculateViewDimensions();
        /// The camera's custom projection from the eye and the corners;
        /// nothing while not ready.
        void CalculateProjection();
        void CreateCamera();
        void SetupViewport();
        void SetupCamera();
        void AttachCamera();
        void DestroyViewport();
        void DestroyCamera(Framework* framework);

        /// The yaw of the view in degrees (positive turns right).
        double Yaw() const;
        /// The panel's place in relative screen coordinates: x, y, width, height.
        static QRectF PanelRect(int index);
        static QString CameraName(int index) { return "CAVE_camera" + QString::number(index); }
        static QString MaterialName(int index) { return "CAVETexture" + QString::number(index); }
        static QString PanelName(int index) { return "CAVETexPanel" + QString::number(index); }
    };

    /// The off-axis frustum of a screen for an eye.
    static OffAxisFrustum ComputeOffAxis(const float3& eye, const float3& topLeft, const float3& bottomLeft,
                                         const float3& bottomRight, double nearClip, double farClip);

    /// Reads a layout file into the screen list (appending) and the eye;
    /// false when the file cannot be read (missing, a directory, too large).
    static bool ReadLayoutFile(const QString& file, QList<CaveWindowSettings>& screens, float3& eye);
    /// A layout file larger than this is refused.
    static const qint64 MaxLayoutFileBytes = 64 * 1024;

    /// framework null or headless, or no renderer: inert. The menu is used in
    /// the constructor only.
    TravikCaveManager(Framework* framework, TravikMenu* menu);
    ~TravikCaveManager() override;

    static ViewSettings& Settings() { return viewSettings_; }
    static SceneData& Scene() { return sceneData_; }
    static OgreRenderer::Renderer* RendererOf() { return renderer_; }

    bool CaveSettingsLoaded() const { return caveSettingsLoaded; }
    float3 EyePosition() const { return eyePosition; }
    const QList<CaveWindowSettings>& Screens() const { return caveWindowSettings; }
    const QList<CAVEWindow*>& Windows() const { return caveWindows; }
    bool Enabled() const { return enabled; }
    QAction* SettingsAction() const { return settingsAction; }
    TravikCaveAdvancedWidget* AdvancedWidget() const { return advancedWidget; }
    /// The frustum the main camera culls with while views exist; null otherwise.
    Ogre::Frustum* CullingFrustum() const { return cullingInUse_ ? cullingFrustum_.get() : nullptr; }

public slots:
    void LoadCaveSettings();
    void LoadCaveSettings(const QString& file);
    void LoadSettings();
    void OnConnectionStateChanged(bool connected);
    void OnSceneAdded(const QString& sceneName);
    void OnDestroyWindows(const QString& sceneName);
    void OnActiveCameraChanged(Entity* newMainWindowCamera);
    void SetCameraCulling();
    void SetupWindows();
    void AddCAVEWindow(int index, double fovx, TravikCaveManager::CAVEWindowLocation location);
    void SetupViewports();
    void OnUpdateViewDimensions(int view, QVector3D top_left, QVector3D bottom_left, QVector3D bottom_right);
    void OnUpdateEyePosition(QVector3D eye_position);
    void OnUseDefaultViews();
    void OnCAVESettingsOpen();
    void OnKeyPress(KeyEvent* e);
    /// Views of a world are taken down before its scene manager goes.
    void OnWorldAboutToBeDestroyed(Ogre::SceneManager* sceneManager);

private:
    /// The main camera culls with its own frustum again.
    void RestoreCameraCulling();
    void DestroyWindows();

    bool caveSettingsLoaded = false;
    float3 eyePosition;
    QList<CaveWindowSettings> caveWindowSettings;
    QAction* settingsAction = nullptr;
    bool enabled = false;
    QList<CAVEWindow*> caveWindows;
    Framework* framework = nullptr;
    TravikCaveAdvancedWidget* advancedWidget = nullptr;

    /// The one culling frustum, reused; in use only while views exist.
    std::unique_ptr<Ogre::Frustum> cullingFrustum_;
    bool cullingInUse_ = false;
    QPointer<EC_Camera> culledCamera_;
    Ogre::Camera* culledOgreCamera_ = nullptr;
    /// One log line for a failed view until one is made again.
    bool viewFailureLogged_ = false;
    QList<QMetaObject::Connection> connections_;

    static ViewSettings viewSettings_;
    static SceneData sceneData_;
    static OgreRenderer::Renderer* renderer_;
};
