/*
 * Splits the main camera's picture into two to four views, drawn into textures of their own and
 * shown as panels of one overlay. Construction reads an optional layout file; a connection loads
 * the settings and hooks up the signals; a new main camera rebuilds the views in the order
 * SetupWindows, SetupViewports, SetCameraCulling. The view cameras share a node under the main
 * camera's node, and corners and eye become off-axis projections. The nested types reach settings,
 * scene data and renderer through static members. Scene removal, destruction of the world and the
 * destructor take the views down.
 */
#include "TravikCaveManager.h"

#include "TravikCaveAdvancedWidget.h"
#include "TravikMenu.h"

#include "Application.h"
#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiMainWindow.h"

#include <OgreCamera.h>
#include <OgreFrustum.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreMaterialManager.h>
#include <OgreMath.h>
#include <OgrePass.h>
#include <OgreRenderSystem.h>
#include <OgreRenderTexture.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayContainer.h>
#include <Overlay/OgreOverlayManager.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QSettings>

#include <cmath>

// Static because the nested view and scene types use them without a manager at hand. They are thus
// common to every manager in the process, and the destructor of one clears renderer_ for any
// other, so the code relies on a single manager at a time.
TravikCaveManager::ViewSettings TravikCaveManager::viewSettings_;
TravikCaveManager::SceneData TravikCaveManager::sceneData_;
OgreRenderer::Renderer* TravikCaveManager::renderer_ = nullptr;

namespace
{
    const char* const CaveFile = "travikcave";
    const char* const SectionMain = "main";
    const char* const OverlayName = "caveOverlay";

    Ogre::Vector3 ToOgre(const float3& v) { return Ogre::Vector3(v.x, v.y, v.z); }
    float3 ToFloat3(const Ogre::Vector3& v) { return float3(v.x, v.y, v.z); }
    float3 ToFloat3(const QVector3D& v) { return float3(v.x(), v.y(), v.z()); }

    QString Coordinates(const float3& v)
    {
        return QString("%1 %2 %3").arg(v.x).arg(v.y).arg(v.z);
    }

    /// A vector of three numbers separated by single blanks; the messages
    /// name the section ("Screen" or "Eye"). Numbers that are not finite
    /// count as invalid.
    float3 ReadVector(const QString& value, const QString& section)
    {
        // Empty parts count, so doubled blanks shift the axes: "1  2 3" has four parts, the second
        // of them invalid, and gives (1, 0, 2). Missing axes stay zero and parts past the third
        // are ignored, so a bad vector is logged but still yields a value.
        const QStringList parts = value.split(' ');
        if (parts.size() != 3)
            LogWarning("[TravikCave]: " + section + " section includes a vector3 that does not have 3 values: " + value);
        float axes[3] = {0, 0, 0};
        for (int i = 0; i < parts.size() && i < 3; ++i)
        {
            bool ok = false;
            const float f = parts[i].toFloat(&ok);
            if (ok && std::isfinite(f))
                axes[i] = f;
            else
                LogError("[TravikCave]: " + section + " section includes a vector3 with invalid floating point number: '" +
                         parts[i] + "'. Defaulting axis to zero.");
        }
        return float3(axes[0], axes[1], axes[2]);
    }

    /// The group's screen number: its last character as a decimal digit, or -1.
    int ScreenNumber(const QString& group)
    {
        if (group.isEmpty())
            return -1;
        // Just one digit is looked at: "screen3" gives 3 and "screen12" gives 2, so a layout can
        // number its screens from 1 to 9.
        bool ok = false;
        const int n = QString(group.back()).toInt(&ok);
        return ok ? n : -1;
    }

    QString ValueText(const QVariant& value)
    {
        // QSettings reads a value with commas as a list.
        if (value.type() == QVariant::StringList)
            return value.toStringList().join(',');
        return value.toString();
    }

    /// The camera component of an entity, or null.
    EC_Camera* CameraOf(Entity* entity)
    {
        // The pointer is borrowed from the entity's component and must not be used once that
        // component is gone.
        return entity ? entity->Component<EC_Camera>().get() : nullptr;
    }

    Ogre::Camera* OgreCameraOf(Entity* entity)
    {
        EC_Camera* camera = CameraOf(entity);
        return camera ? camera->OgreCamera() : nullptr;
    }

    Ogre::OverlayManager* Overlays()
    {
        return Ogre::OverlayManager::getSingletonPtr();
    }

    /// Making and destroying render textures binds their frame buffers
    /// behind the render system's back; the next target drawn must be
    /// bound again, even when its viewport is the one drawn last (the render
    /// system skips setting a viewport it holds as active).
    void ForgetActiveRenderTarget()
    {
        // The null checks matter in a headless run, where the destructor still comes here through
        // DestroyWindows.
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr())
            if (Ogre::RenderSystem* rs = root->getRenderSystem())
                rs->_setViewport(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Layout file

bool TravikCaveManager::ReadLayoutFile(const QString& file, QList<CaveWindowSettings>& screens, float3& eye)
{
    // The early returns leave screens and eye as the caller passed them. True means that the file
    // was read, not that it held a screen: an empty file gives true and no screens.
    const QFileInfo info(file);
    if (!info.isFile())
        return false;
    if (info.size() > MaxLayoutFileBytes)
    {
        LogWarning(QString("[TravikCave]: The layout file %1 is larger than %2 bytes and is not read.")
                       .arg(file)
                       .arg(MaxLayoutFileBytes));
        return false;
    }
    QSettings settings(file, QSettings::IniFormat);
    QStringList keys = settings.allKeys();
    // Sorting puts the keys of screen1 before those of screen2, which lets the first pass count
    // upward in one run.
    keys.sort();

    // First pass: screens numbered 1, 2, 3 ... without gaps.
    for (const QString& key : keys)
    {
        const QString group = key.section('/', 0, 0);
        // The first key of a screen appends its entry; the screen's further keys no longer match,
        // as the list has grown. With screen1 and screen3 in the file the count stops at 1, and
        // the second pass skips screen3.
        if (ScreenNumber(group) == screens.size() + 1)
            screens.append(CaveWindowSettings());
    }

    for (const QString& key : keys)
    {
        const int slash = key.indexOf('/');
        const QString group = slash < 0 ? key : key.left(slash);
        const QString name = slash < 0 ? QString() : key.mid(slash + 1);
        if (group.startsWith("screen"))
        {
            const int n = ScreenNumber(group);
            if (n <= 0 || n > screens.size())
                continue;
            // A corner that the file leaves out keeps the default of CaveWindowSettings.
            CaveWindowSettings& screen = screens[n - 1];
            const QString value = ValueText(settings.value(key));
            if (name == "near_clip")
            {
                bool ok = false;
                const float nearClip = value.toFloat(&ok);
                // A near clip must be a positive distance.
                screen.nearClip = ok && std::isfinite(nearClip) && nearClip > 0 ? nearClip : 0.1f;
                continue;
            }
            const float3 v = ReadVector(value, "Screen");
            if (name == "top_left")
                screen.topLeft = v;
            else if (name == "bottom_left")
                screen.bottomLeft = v;
            else if (name == "bottom_right")
                screen.bottomRight = v;
        }
        else if (group == "eye" && name == "position")
            eye = ReadVector(ValueText(settings.value(key)), "Eye");
    }

    if (IsLogChannelEnabled(LogChannel::Debug))
    {
        QStringList lines;
        lines << "TravikCave settings loaded from config file \"" + file + "\"" << "Eye" << Coordinates(eye);
        // The log counts from 0, so screen1 of the file appears as "Screen 0".
        for (int i = 0; i < screens.size(); ++i)
            lines << "Screen " + QString::number(i) << "- Top left     : " + Coordinates(screens[i].topLeft)
                  << "- Bottom left  : " + Coordinates(screens[i].bottomLeft)
                  << "- Bottom right : " + Coordinates(screens[i].bottomRight)
                  << "- Near clip    : " + QString::number(screens[i].nearClip);
        PrintLogMessages(LogChannel::Debug, lines);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Geometry

double TravikCaveManager::CAVEWindow::Yaw() const
{
    // Two views meet in the middle, so each turns by half its width: with fov 60 the left one is
    // centred on -30 degrees and the right one on 30, covering -60 to 0 and 0 to 60. With three
    // views the outer ones turn by the full 60 to lie beside the centre one. Positive angles turn
    // to the right.
    const double share = viewSettings_.views == 2 ? 0.5 : 1.0;
    if (location == Right)
        return share * fov;
    if (location == Left)
        return -share * fov;
    return 0;
}

void TravikCaveManager::CAVEWindow::SetViewDimensions(const Ogre::Vector3& tl, const Ogre::Vector3& bl,
                                                      const Ogre::Vector3& br)
{
    topLeft = ToFloat3(tl);
    bottomLeft = ToFloat3(bl);
    bottomRight = ToFloat3(br);
}

// Places the corners on a default screen around the origin, turned by Yaw. A forward vector of
// length 2 is swung sideways by half the horizontal angle and up and down by half the vertical
// one. Example for 1600 by 800 pixels, fov 90 and no yaw: the vertical angle is 90 / 2 = 45, and
// the bottom right corner is about (1.41, -0.77, -1.41).
void TravikCaveManager::CAVEWindow::CalculateViewDimensions()
{
    // Corners entered by the user must survive a recalculation.
    if (custom)
        return;
    const float aspect = width / height;
    const double vertical = fov / aspect;
    const Ogre::Quaternion q = Ogre::Quaternion(Ogre::Degree(0), Ogre::Vector3::UNIT_X) *
                               Ogre::Quaternion(Ogre::Degree(Ogre::Real(Yaw())), Ogre::Vector3::NEGATIVE_UNIT_Y);
    const Ogre::Vector3 m(0, 0, -2);
    const Ogre::Degree a(Ogre::Real(fov / 2)), b(Ogre::Real(vertical / 2));
    const Ogre::Vector3 l = Ogre::Quaternion(a, Ogre::Vector3::UNIT_Y) * m;
    const Ogre::Vector3 r = Ogre::Quaternion(a, Ogre::Vector3::NEGATIVE_UNIT_Y) * m;
    const Ogre::Vector3 t = Ogre::Quaternion(b, Ogre::Vector3::UNIT_X) * m;
    const Ogre::Vector3 bo = Ogre::Quaternion(b, Ogre::Vector3::NEGATIVE_UNIT_X) * m;
    // Heights come from the vertical swing, x and z from the horizontal one. That keeps the
    // screen's sides upright and lets neighbouring default views share an edge.
    SetViewDimensions(q * Ogre::Vector3(l.x, t.y, l.z), q * Ogre::Vector3(l.x, bo.y, l.z),
                      q * Ogre::Vector3(r.x, bo.y, r.z));
    if (IsLogChannelEnabled(LogChannel::Debug))
        PrintLogMessages(LogChannel::Debug, {"TravikCave settings calculated from screen size", "", "Screen",
                                             "- Top left     : " + Coordinates(topLeft),
                                             "- Bottom left  : " + Coordinates(bottomLeft),
                                             "- Bottom right : " + Coordinates(bottomRight)});
}

// Builds the projection for an eye that need not face the middle of the screen. Example: a screen
// from (-1, -1, -2) to (1, 1, -2), near clip 0.1 and the eye at (0.5, 0, 0) give d = 2, left =
// -1.5 * 0.1 / 2 = -0.075 and right = 0.5 * 0.1 / 2 = 0.025, so the frustum leans to the left.
TravikCaveManager::OffAxisFrustum TravikCaveManager::ComputeOffAxis(const float3& eye, const float3& topLeft,
                                                                    const float3& bottomLeft,
                                                                    const float3& bottomRight, double nearClip,
                                                                    double farClip)
{
    OffAxisFrustum f;
    const Ogre::Vector3 pa = ToOgre(bottomLeft), pb = ToOgre(bottomRight), pc = ToOgre(topLeft), pe = ToOgre(eye);
    f.vr = pb - pa;
    f.vu = pc - pa;
    // An edge of zero length is left at zero instead of being normalised; IsUsable finds it and
    // rejects the result.
    if (f.vr.length() > 0)
        f.vr.normalise();
    if (f.vu.length() > 0)
        f.vu.normalise();
    // Up cross right points away from a viewer in front of the screen, so d is positive for an eye
    // on the proper side.
    f.n = f.vu.crossProduct(f.vr);
    if (f.n.length() > 0)
        f.n.normalise();
    const Ogre::Vector3 va = pa - pe, vb = pb - pe, vc = pc - pe;
    f.d = f.n.dotProduct(va);
    // An eye in the screen's plane makes d zero; the divisions below then give infinities or NaN
    // rather than a crash, and IsUsable turns them down.
    const double d = f.d;
    f.left = float(double(f.vr.dotProduct(va)) * nearClip / d);
    f.right = float(double(f.vr.dotProduct(vb)) * nearClip / d);
    f.bottom = float(double(f.vu.dotProduct(va)) * nearClip / d);
    f.top = float(double(f.vu.dotProduct(vc)) * nearClip / d);
    const Ogre::Matrix4 p = Ogre::Math::makePerspectiveMatrix(f.left, f.right, f.bottom, f.top, Ogre::Real(nearClip),
                                                              Ogre::Real(farClip));
    // The rotation into the screen's frame takes the normal towards the eye
    // (-n) to +z: the camera looks along -z, through the screen. (With n
    // itself the view would show what lies behind the viewer.)
    const Ogre::Matrix4 r(f.vr.x, f.vr.y, f.vr.z, 0, f.vu.x, f.vu.y, f.vu.z, 0, -f.n.x, -f.n.y, -f.n.z, 0, 0, 0, 0, 1);
    Ogre::Matrix4 t = Ogre::Matrix4::IDENTITY;
    t.makeTrans(-pe);
    // Read from right to left: the world is moved so that the eye is the origin, turned into the
    // screen's axes, then projected.
    f.projection = p * r * t;
    return f;
}

void TravikCaveManager::CAVEWindow::CalculateProjection()
{
    // Corners and eye may change before the view has its camera; SetupViewports calls again once
    // ready is set.
    if (!ready)
        return;
    if (!camera)
    {
        LogError("[TravikCaveManager]: CalculateProjection() camera is null!");
        return;
    }
    const OffAxisFrustum f = ComputeOffAxis(eye, topLeft, bottomLeft, bottomRight, nearClip, farClip);
    if (!f.IsUsable())
    {
        // One warning per run of bad values: the flag falls again with the next usable frustum, so
        // editing through invalid corners does not flood the log.
        if (unusableLogged)
            return;
        unusableLogged = true;
        // Corners that span no screen (a custom view never stored is nine
        // zeros) or an eye on the screen's plane give no projection; the
        // engine would fail on it.
        LogWarning("[TravikCaveManager]: the view " + QString::number(index) +
                   " has no usable screen (corners " + Coordinates(topLeft) + ", " + Coordinates(bottomLeft) + ", " +
                   Coordinates(bottomRight) + ", eye " + Coordinates(eye) + "); its projection stays as it was.");
        return;
    }
    unusableLogged = false;
    // From here on the camera uses this matrix instead of one built from its own field of view and
    // aspect ratio.
    camera->setCustomProjectionMatrix(true, f.projection);
    // The camera sits at its node's origin; the eye and the screen's turn
    // are in the projection.
    camera->setNearClipDistance(Ogre::Real(nearClip));
}

bool TravikCaveManager::OffAxisFrustum::IsUsable() const
{
    // Collapsed edges and an eye in the screen's plane are caught first. An eye behind the screen
    // makes d negative, which flips the signs so that left comes out greater than right; the
    // comparison at the end rejects that case.
    if (vr.isZeroLength() || vu.isZeroLength() || n.isZeroLength() || !(d != 0))
        return false;
    for (float v : {left, right, bottom, top})
        if (!std::isfinite(v))
            return false;
    // Walks the 4 by 4 matrix row by row: i = 6 is row 1, column 2.
    for (size_t i = 0; i < 16; ++i)
        if (!std::isfinite(projection[i / 4][i % 4]))
            return false;
    return left < right && bottom < top;
}

// Gives the panel's place as fractions of the desktop, with the views side by side in index order.
// For views of 800 by 600 on a desktop of 2400 by 600, index 1 starts at x = 1/3, is 1/3 wide and
// takes the full height.
QRectF TravikCaveManager::CAVEWindow::PanelRect(int index)
{
    const QSize view = viewSettings_.viewportSize, desktop = viewSettings_.desktopSize;
    // A desktop of no width or height would put the panel at infinity.
    const double dw = desktop.width() == 0 ? 1 : desktop.width(), dh = desktop.height() == 0 ? 1 : desktop.height();
    return QRectF(index * view.width() / dw, 0, view.width() / dw, view.height() / dh);
}

// ---------------------------------------------------------------------------
// Engine objects of a view

void TravikCaveManager::CAVEWindow::CreateCamera()
{
    Ogre::Camera* main = OgreCameraOf(sceneData_.cameraEntity);
    const OgreRenderer::OgreWorldPtr world = renderer_ ? renderer_->ActiveOgreWorld() : OgreRenderer::OgreWorldPtr();
    if (!main || !world || !world->OgreSceneManager())
        return;
    // The name depends on the index, and Ogre refuses a second camera of the same name in one
    // scene manager, so DestroyWindows must have removed the earlier one.
    camera = world->OgreSceneManager()->createCamera(CameraName(index).toStdString());
    // Ogre 1.12 places cameras through their nodes: the view's camera hangs
    // on the camera root beside the main camera.
}

void TravikCaveManager::CAVEWindow::SetupViewport()
{
    Ogre::Camera* main = OgreCameraOf(sceneData_.cameraEntity);
    // Leaving here makes no render target; DestroyViewport then has just the texture to remove.
    if (!main || !main->getParentSceneNode() || !camera || !texture)
        return;
    renderTarget = texture->getBuffer(0, 0)->getRenderTarget();
    Ogre::Viewport* viewport = renderTarget->addViewport(camera, 0, 0, 0, 1, 1);
    renderTarget->setActive(true);
    // With auto-update on, Ogre draws this texture along with its other targets, without a call
    // from here.
    renderTarget->setAutoUpdated(true);

    Ogre::OverlayManager* overlays = Overlays();
    Ogre::Overlay* overlay = nullptr;
    if (overlays)
    {
        // One overlay carries the panels of the views: the first view makes it and the later ones
        // find it by name.
        overlay = overlays->getByName(OverlayName);
        if (!overlay)
            overlay = overlays->create(OverlayName);
    }

    Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
    const std::string materialName = MaterialName(index).toStdString();
    // A material left under this name would make the create call below fail.
    if (Ogre::MaterialPtr old = materials.getByName(materialName))
        materials.remove(old);
    Ogre::MaterialPtr material = materials.create(materialName, Ogre::RGN_DEFAULT);
    Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
    // The texture already holds a finished picture, so the panel shows it unlit. Clamping keeps
    // filtering from mixing in the opposite edge at the panel's border.
    pass->setLightingEnabled(false);
    Ogre::TextureUnitState* unit = pass->createTextureUnitState(texture->getName());
    unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);

    if (overlays && overlay)
    {
        auto* panel = static_cast<Ogre::OverlayContainer*>(
            overlays->createOverlayElement("Panel", PanelName(index).toStdString()));
        const QRectF rect = PanelRect(index);
        // PanelRect returns fractions of the whole area, which is what relative metrics expect.
        panel->setMetricsMode(Ogre::GMM_RELATIVE);
        panel->setPosition(Ogre::Real(rect.x()), Ogre::Real(rect.y()));
        panel->setDimensions(Ogre::Real(rect.width()), Ogre::Real(rect.height()));
        panel->setMaterialName(materialName);
        overlay->add2D(panel);
        overlay->show();
    }

    // The overlay belongs to the main window. Drawn into the view's own texture as well, the
    // panels would appear inside the picture that they show.
    viewport->setOverlaysEnabled(false);
    viewport->setBackgroundColour(Ogre::ColourValue::Black);
    viewport->setShadowsEnabled(false);
    viewport->setClearEveryFrame(true, Ogre::FBT_COLOUR | Ogre::FBT_DEPTH);
}

void TravikCaveManager::CAVEWindow::SetupCamera()
{
    EC_Camera* component = CameraOf(sceneData_.cameraEntity);
    Ogre::Camera* main = component ? component->OgreCamera() : nullptr;
    if (!main || !camera)
        return;
    camera->setCustomProjectionMatrix(false);
    camera->setVisibilityFlags(main->getVisibilityFlags());
    // The clip distances follow the main camera's component. SetupViewports may replace nearClip
    // with the layout file's value afterwards, so this has to run before it.
    nearClip = component->nearPlane.Get();
    farClip = component->farPlane.Get();
    camera->setNearClipDistance(Ogre::Real(nearClip));
    camera->setFarClipDistance(Ogre::Real(farClip));
}

void TravikCaveManager::CAVEWindow::AttachCamera()
{
    if (!ready || !camera)
        return;
    // Ogre refuses to attach an object that already has a parent. When there is no camera root,
    // the camera stays detached.
    if (camera->isAttached())
        camera->detachFromParent();
    if (sceneData_.cameraRoot)
        sceneData_.cameraRoot->attachObject(camera);
}

// Takes apart what AddCAVEWindow and SetupViewport made, users before the things they use: drawing
// stops first, then the material and the panel go, and the texture goes last, because the others
// refer to it. A second call finds null pointers and does nothing.
void TravikCaveManager::CAVEWindow::DestroyViewport()
{
    if (renderTarget)
    {
        renderTarget->setActive(false);
        renderTarget->setAutoUpdated(false);
        renderTarget->removeAllViewports();
        Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
        if (Ogre::MaterialPtr material = materials.getByName(MaterialName(index).toStdString()))
        {
            // Dropping the units ends the material's hold on the texture, even if something still
            // keeps the material itself.
            if (material->getNumTechniques() > 0 && material->getTechnique(0)->getNumPasses() > 0)
                material->getTechnique(0)->getPass(0)->removeAllTextureUnitStates();
            materials.remove(material);
        }
        // The render target belongs to the texture's pixel buffer and goes
        // with the texture: destroyed through the render system first, Ogre
        // 1.12's GL buffer would destroy it a second time.
        renderTarget = nullptr;
        if (Ogre::OverlayManager* overlays = Overlays())
        {
            const std::string panel = PanelName(index).toStdString();
            // Ogre throws on an unknown element name, so its presence is asked first; a view may
            // have been set up without a panel.
            if (overlays->hasOverlayElement(panel))
            {
                auto* element = static_cast<Ogre::OverlayContainer*>(overlays->getOverlayElement(panel));
                // The overlay keeps a plain pointer to its panels, so the panel has to leave it
                // before being destroyed.
                if (Ogre::Overlay* overlay = overlays->getByName(OverlayName))
                    overlay->remove2D(element);
                overlays->destroyOverlayElement(element);
            }
        }
    }
    // Stands outside the block above because a view owns its texture before a render target has
    // been taken from it.
    if (texture)
    {
        Ogre::TextureManager::getSingleton().remove(texture);
        texture.reset();
    }
}

// Leaves the camera pointer as it was; both callers delete the window right after this call.
void TravikCaveManager::CAVEWindow::DestroyCamera(Framework* framework)
{
    if (!camera || !framework || !framework->Scene())
        return;
    try
    {
        ScenePtr scene = framework->Scene()->GetScene(sceneData_.sceneName);
        OgreRenderer::OgreWorldPtr world = scene && renderer_ ? renderer_->WorldOf(scene.get())
                                                              : OgreRenderer::OgreWorldPtr();
        // The camera may have been made in the active world of another scene.
        if ((!world || !world->OgreSceneManager() || !world->OgreSceneManager()->hasCamera(camera->getName())) &&
            renderer_)
            world = renderer_->ActiveOgreWorld();
        Ogre::SceneManager* manager = world ? world->OgreSceneManager() : nullptr;
        // Camera names repeat between worlds, so the pointer is compared too: a camera of the same
        // name in another scene manager must not be destroyed in this one's place.
        if (manager && manager->hasCamera(camera->getName()) && manager->getCamera(camera->getName()) == camera)
            manager->destroyCamera(camera);
    }
    catch (const Ogre::Exception& e)
    {
        // An Ogre error is logged and swallowed so that the caller's loop can go on to the
        // remaining views.
        LogDebug(QString::fromStdString(e.getDescription()));
    }
}

// ---------------------------------------------------------------------------
// Scene data

void TravikCaveManager::SceneData::CreateCameraRoot(Framework* framework)
{
    Ogre::Camera* main = OgreCameraOf(cameraEntity);
    if (!main || !main->getParentSceneNode() || !framework || !framework->Scene() || !renderer_)
        return;
    ScenePtr scene = framework->Scene()->GetScene(sceneName);
    OgreRenderer::OgreWorldPtr world = scene ? renderer_->WorldOf(scene.get()) : OgreRenderer::OgreWorldPtr();
    if (!world || !world->OgreSceneManager())
        return;
    // The node's own creator is used, since a scene manager may destroy just the nodes that it
    // made. An old root from a different manager is dropped without being touched.
    Ogre::SceneManager* manager = main->getParentSceneNode()->getCreator();
    if (cameraRoot && cameraRoot->getCreator() == manager)
        manager->destroySceneNode(cameraRoot);
    cameraRoot = nullptr;
    // A root whose pointer was dropped (views torn down while its scene
    // stayed, an earlier manager) would make the name taken.
    if (manager->hasSceneNode("CAVECameraRoot"))
        manager->destroySceneNode("CAVECameraRoot");
    // As a child without offset or turn, the root moves with the main camera's node and takes the
    // attached view cameras along.
    cameraRoot = main->getParentSceneNode()->createChildSceneNode("CAVECameraRoot");
    cameraRoot->setPosition(Ogre::Vector3::ZERO);
    cameraRoot->setOrientation(Ogre::Quaternion::IDENTITY);
}

void TravikCaveManager::SceneData::Destroy(Framework*)
{
    // Just the pointers are dropped. A node that outlives them is found by name and removed in the
    // next CreateCameraRoot.
    cameraRoot = nullptr;
    cameraEntity = nullptr;
}

// ---------------------------------------------------------------------------
// Manager

TravikCaveManager::TravikCaveManager(Framework* framework_, TravikMenu* menu) : framework(framework_)
{
    if (!framework || framework->IsHeadless())
        return;
    auto* module = framework->GetModule<OgreRenderer::OgreRenderingModule>();
    renderer_ = module ? module->GetRenderer().get() : nullptr;
    // Leaving here keeps the manager idle: OnConnectionStateChanged returns as long as there is no
    // renderer.
    if (!renderer_)
        return;
    if (!viewSettings_.desktopSize.isValid())
        viewSettings_.desktopSize = UiMainWindow::DesktopSize();

    connections_ << connect(framework->Scene(), &SceneAPI::SceneRemoved, this, &TravikCaveManager::OnDestroyWindows);
    connections_ << connect(framework->Scene(), &SceneAPI::SceneAdded, this, &TravikCaveManager::OnSceneAdded);

    settingsAction = new QAction(QIcon(":/images/icon-gear.png"), tr("CAVE Settings"), this);
    connect(settingsAction, &QAction::triggered, this, &TravikCaveManager::OnCAVESettingsOpen);
    if (menu)
        menu->AddAction(settingsAction, "Utilities");
    // The action appears once a connection is made with the views enabled.
    settingsAction->setVisible(false);

    if (framework->HasCommandLineParameter("--travikCaveConfig"))
    {
        // A parameter without a value loads nothing, and the default file is not tried either.
        const QStringList files = framework->CommandLineParameters("--travikCaveConfig");
        if (!files.isEmpty())
            LoadCaveSettings(files.first());
    }
    else
        LoadCaveSettings();
}

TravikCaveManager::~TravikCaveManager()
{
    // The views go first, while renderer_ and the scene data can still lead to their scene
    // manager. The culling must be undone here too, because the frustum that the main camera
    // points at is freed with this object.
    DestroyWindows();
    RestoreCameraCulling();
    sceneData_.Destroy(framework);
    for (const QMetaObject::Connection& c : connections_)
        disconnect(c);
    if (renderer_)
        disconnect(renderer_, nullptr, this, nullptr);
    if (framework && framework->Input())
        disconnect(framework->Input()->TopLevelInputContext(), nullptr, this, nullptr);
    delete advancedWidget;
    advancedWidget = nullptr;
    caveWindowSettings.clear();
    renderer_ = nullptr;
}

void TravikCaveManager::LoadCaveSettings()
{
    // Cuts the data folder's path at the program's own folder name and looks for cave.ini in a
    // sibling folder. A missing file is no error: caveSettingsLoaded stays unset and the views
    // compute their corners.
    QString folder = Application::UserDataDirectory();
    const int travik = folder.indexOf("Travik");
    if (travik >= 0)
        folder = folder.left(travik);
    folder += "Solvanta";
    const QDir dir(folder);
    if (dir.exists() && QFileInfo(dir.filePath("cave.ini")).isFile())
        LoadCaveSettings(QFileInfo(dir.filePath("cave.ini")).absoluteFilePath());
}

void TravikCaveManager::LoadCaveSettings(const QString& file)
{
    if (ReadLayoutFile(file, caveWindowSettings, eyePosition))
        caveSettingsLoaded = true;
}

void TravikCaveManager::LoadSettings()
{
    ConfigAPI* config = framework ? framework->Config() : nullptr;
    if (!config)
        return;
    enabled = config->Read(CaveFile, SectionMain, "enabled", false).toBool();
    // With the views switched off, the other settings keep their earlier values.
    if (!enabled)
        return;
    viewSettings_.desktopSize = config->Read(CaveFile, SectionMain, "desktop size", QSize(-1, -1)).toSize();
    viewSettings_.viewportSize = config->Read(CaveFile, SectionMain, "viewport size", QSize(-1, -1)).toSize();
    // Without a stored count this is 0, for which SetupWindows makes no view.
    viewSettings_.views = config->Read(CaveFile, SectionMain, "views", 0).toInt();
    viewSettings_.horizontalFov = config->Read(CaveFile, SectionMain, "horizontal fov", 0.0).toDouble();
}

void TravikCaveManager::OnConnectionStateChanged(bool connected)
{
    if (!renderer_ || !framework)
        return;
    if (connected)
    {
        LoadSettings();
        if (!enabled)
            return;
        // A reconnect gets a fresh settings window, and its connections are made anew. The
        // renderer and the input context live on between connections, so theirs are unique, or a
        // handler would run twice per signal.
        delete advancedWidget;
        advancedWidget = new TravikCaveAdvancedWidget(framework);
        connect(advancedWidget, &TravikCaveAdvancedWidget::SetEyePosition, this, &TravikCaveManager::OnUpdateEyePosition);
        connect(advancedWidget, &TravikCaveAdvancedWidget::SetViewDimensions, this,
                &TravikCaveManager::OnUpdateViewDimensions);
        connect(advancedWidget, &TravikCaveAdvancedWidget::SetUseDefaultViews, this,
                &TravikCaveManager::OnUseDefaultViews);
        connect(renderer_, &OgreRenderer::Renderer::MainCameraChanged, this, &TravikCaveManager::OnActiveCameraChanged,
                Qt::UniqueConnection);
        if (framework->Input())
            connect(framework->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                    &TravikCaveManager::OnKeyPress, Qt::UniqueConnection);
        settingsAction->setVisible(true);
        // A main camera set before the connection was announced (the world's
        // camera can come first) gets its views now; else a stored "custom"
        // takes effect on the views that exist.
        if (renderer_->MainCamera() && renderer_->MainCamera() != sceneData_.cameraEntity.data())
            OnActiveCameraChanged(renderer_->MainCamera());
        else if (!caveWindows.isEmpty())
            advancedWidget->UseCustom();
    }
    else
    {
        // What ends here is the settings window, the shortcut and the culling of the main camera.
        // The views themselves stay until their scene or world goes.
        if (settingsAction)
            settingsAction->setVisible(false);
        if (advancedWidget)
        {
            disconnect(advancedWidget, &TravikCaveAdvancedWidget::SetViewDimensions, this,
                       &TravikCaveManager::OnUpdateViewDimensions);
            delete advancedWidget;
            advancedWidget = nullptr;
        }
        if (framework->Input())
            disconnect(framework->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                       &TravikCaveManager::OnKeyPress);
        RestoreCameraCulling();
    }
}

void TravikCaveManager::OnSceneAdded(const QString& sceneName)
{
    sceneData_.sceneName = sceneName;
}

void TravikCaveManager::DestroyWindows()
{
    // The viewport goes before the camera it draws with, and the window last, since both calls
    // read its fields.
    for (CAVEWindow* window : caveWindows)
    {
        window->DestroyViewport();
        window->DestroyCamera(framework);
        delete window;
    }
    caveWindows.clear();
    ForgetActiveRenderTarget();
    // The overlay is shared by the views, so it is destroyed after the last panel has left it.
    if (Ogre::OverlayManager* overlays = Overlays())
        if (overlays->getByName(OverlayName))
            overlays->destroy(OverlayName);
}

void TravikCaveManager::OnDestroyWindows(const QString&)
{
    DestroyWindows();
    RestoreCameraCulling();
    // The camera root and the camera entity may belong to the scene that went.
    sceneData_.Destroy(framework);
}

void TravikCaveManager::OnActiveCameraChanged(Entity* newMainWindowCamera)
{
    if (!enabled)
        return;
    if (!newMainWindowCamera)
    {
        // Existing views are left standing; the next camera to arrive rebuilds them.
        sceneData_.cameraEntity = nullptr;
        return;
    }
    // Must be set before the steps below, which reach the main camera through it. UseCustom comes
    // last because its signals recalculate projections, and those need views that are ready.
    sceneData_.cameraEntity = newMainWindowCamera;
    SetupWindows();
    SetupViewports();
    // Only while views exist does the main camera stop drawing the scene.
    SetCameraCulling();
    if (!caveWindows.isEmpty())
        LogInfo(QString("[TravikCaveManager]: %1 views of %2 x %3")
                    .arg(caveWindows.size())
                    .arg(viewSettings_.viewportSize.width())
                    .arg(viewSettings_.viewportSize.height()));
    if (advancedWidget && !caveWindows.isEmpty())
        advancedWidget->UseCustom();
}

void TravikCaveManager::SetCameraCulling()
{
    EC_Camera* component = CameraOf(sceneData_.cameraEntity);
    Ogre::Camera* main = component ? component->OgreCamera() : nullptr;
    if (caveWindows.isEmpty() || !main)
    {
        RestoreCameraCulling();
        return;
    }
    // Another main camera has taken over, so the earlier one gets its normal culling back before
    // it is forgotten.
    if (cullingInUse_ && culledOgreCamera_ != main)
        RestoreCameraCulling();
    // A slice of space between 0.1 and 0.11 holds next to nothing, so the main camera finds hardly
    // an object to draw while its viewport still shows the overlay panels. The frustum is made
    // once and reused.
    if (!cullingFrustum_)
    {
        cullingFrustum_.reset(new Ogre::Frustum(""));
        cullingFrustum_->setNearClipDistance(0.1f);
        cullingFrustum_->setFarClipDistance(0.11f);
        cullingFrustum_->setFOVy(Ogre::Degree(45));
        cullingFrustum_->setAspectRatio(1.3333334f);
    }
    main->setCullingFrustum(cullingFrustum_.get());
    // Both pointers are kept so that RestoreCameraCulling can check that the component still has
    // this Ogre camera before using it.
    culledCamera_ = component;
    culledOgreCamera_ = main;
    cullingInUse_ = true;
}

void TravikCaveManager::RestoreCameraCulling()
{
    // Several teardown paths end here, often one after another, so a call with nothing to restore
    // must do nothing.
    if (!cullingInUse_)
        return;
    cullingInUse_ = false;
    // Only a camera that still exists and still culls with this frustum.
    if (culledCamera_ && culledCamera_->OgreCamera() == culledOgreCamera_ && culledOgreCamera_ &&
        culledOgreCamera_->getCullingFrustum() == cullingFrustum_.get())
        culledOgreCamera_->setCullingFrustum(nullptr);
    culledCamera_ = nullptr;
    culledOgreCamera_ = nullptr;
}

void TravikCaveManager::SetupWindows()
{
    if (!enabled)
        return;
    // Frees the names of cameras, materials and panels, which the new views use again.
    DestroyWindows();
    const double fov = viewSettings_.horizontalFov;
    // The index fixes the panel's column and the stored view, the location fixes the turn: index 1
    // is the right view of two but the centre view of three. Other counts make no view, and the
    // main camera then keeps drawing as usual.
    switch (viewSettings_.views)
    {
    case 2:
        AddCAVEWindow(0, fov, Left);
        AddCAVEWindow(1, fov, Right);
        break;
    case 3:
        AddCAVEWindow(0, fov, Left);
        AddCAVEWindow(1, fov, Centre);
        AddCAVEWindow(2, fov, Right);
        break;
    case 4:
        // The order in the list does not affect placement: index 3 puts this view in the fourth
        // column, with a yaw of 0 like the centre one.
        AddCAVEWindow(3, fov, Fourth);
        AddCAVEWindow(0, fov, Left);
        AddCAVEWindow(1, fov, Centre);
        AddCAVEWindow(2, fov, Right);
        break;
    default:
        break;
    }
}

void TravikCaveManager::AddCAVEWindow(int index, double fovx, CAVEWindowLocation location)
{
    auto* window = new CAVEWindow;
    window->width = viewSettings_.viewportSize.width();
    window->height = viewSettings_.viewportSize.height();
    window->index = index;
    window->location = location;
    window->fov = fovx;
    // The counter grows after success and failure alike, so a new texture does not run into the
    // name of an old one that is still held somewhere.
    const std::string name = "CAVERtt" + std::to_string(viewSettings_.renderTextureCounter);
    try
    {
        // An unset size is -1 by -1; the lower bound of 1 keeps it from turning into a huge
        // unsigned number.
        window->texture = Ogre::TextureManager::getSingleton().createManual(
            name, Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, Ogre::uint(qMax(1, viewSettings_.viewportSize.width())),
            Ogre::uint(qMax(1, viewSettings_.viewportSize.height())), 1, 0, Ogre::PF_R8G8B8A8, Ogre::TU_RENDERTARGET,
            nullptr, false, 0);
        // A render system without render textures gives a texture without a target.
        if (!window->texture->getBuffer(0, 0)->getRenderTarget())
            OGRE_EXCEPT(Ogre::Exception::ERR_RENDERINGAPI_ERROR, "the texture has no render target",
                        "TravikCaveManager::AddCAVEWindow");
    }
    catch (const Ogre::Exception& e)
    {
        // One message covers a run of failures; SetupViewports clears the flag once a view stands.
        if (!viewFailureLogged_)
            LogError("[TravikCaveManager]: the view " + QString::number(index) +
                     " cannot be made: " + QString::fromStdString(e.getDescription()));
        viewFailureLogged_ = true;
        // If no pointer came back, the texture may still have been registered under its name
        // before the error, so it is looked up and removed that way.
        if (window->texture)
            Ogre::TextureManager::getSingleton().remove(window->texture);
        else if (Ogre::TextureManager::getSingleton().resourceExists(name, Ogre::RGN_DEFAULT))
            Ogre::TextureManager::getSingleton().remove(name, Ogre::RGN_DEFAULT);
        window->texture.reset();
        ++viewSettings_.renderTextureCounter;
        delete window;
        return;
    }
    ++viewSettings_.renderTextureCounter;
    ForgetActiveRenderTarget();
    if (caveSettingsLoaded)
    {
        // Screens and views are matched by index, so screen1 of the file serves view 0.
        if (index >= 0 && index < caveWindowSettings.size())
        {
            const CaveWindowSettings& screen = caveWindowSettings[index];
            window->topLeft = screen.topLeft;
            window->bottomLeft = screen.bottomLeft;
            window->bottomRight = screen.bottomRight;
            window->nearClip = screen.nearClip;
        }
        else
            // No screen in the file for this view: the computed corners.
            window->CalculateViewDimensions();
        // The file's eye applies even to a view whose corners were computed.
        window->eye = eyePosition;
    }
    else
        window->CalculateViewDimensions();
    caveWindows.append(window);
}

void TravikCaveManager::SetupViewports()
{
    if (!enabled || !sceneData_.cameraEntity)
        return;
    try
    {
        sceneData_.CreateCameraRoot(framework);
    }
    catch (const Ogre::Exception& e)
    {
        LogError("[TravikCaveManager]: no camera root: " + QString::fromStdString(e.getDescription()));
        sceneData_.cameraRoot = nullptr;
    }
    for (int i = 0; i < caveWindows.size(); ++i)
    {
        CAVEWindow* window = caveWindows[i];
        if (window->ready)
            continue;
        try
        {
            // The viewport needs the camera to draw with, and ready comes last because it opens
            // AttachCamera and CalculateProjection for this view.
            window->CreateCamera();
            window->SetupViewport();
            window->SetupCamera();
            window->ready = true;
        }
        catch (const Ogre::Exception& e)
        {
            // No half-made view stays.
            if (!viewFailureLogged_)
                LogError("[TravikCaveManager]: the view " + QString::number(window->index) +
                         " cannot be made: " + QString::fromStdString(e.getDescription()));
            viewFailureLogged_ = true;
            window->DestroyViewport();
            window->DestroyCamera(framework);
            delete window;
            // Stepping back after the removal keeps the next view from being skipped: with three
            // views and a failure at position 1, the third moves to position 1 and is handled
            // next.
            caveWindows.removeAt(i--);
        }
    }
    for (CAVEWindow* window : caveWindows)
    {
        window->AttachCamera();
        if (window->ready && window->camera)
        {
            // SetupCamera took the near clip from the main camera. The layout file's value
            // replaces it, and has to be in place before the projection is computed.
            if (caveSettingsLoaded && window->index < caveWindowSettings.size())
                window->nearClip = caveWindowSettings[window->index].nearClip;
        }
        window->CalculateProjection();
    }
    if (!caveWindows.isEmpty())
        viewFailureLogged_ = false;
    // Views of a world that goes are taken down before its scene manager.
    if (renderer_)
        if (OgreRenderer::OgreWorldPtr world = renderer_->ActiveOgreWorld())
            connect(world.get(), &OgreRenderer::OgreWorld::AboutToBeDestroyed, this,
                    &TravikCaveManager::OnWorldAboutToBeDestroyed, Qt::UniqueConnection);
}

void TravikCaveManager::OnWorldAboutToBeDestroyed(Ogre::SceneManager*)
{
    // OnDestroyWindows ignores the scene name, so an empty one will do.
    OnDestroyWindows(QString());
}

void TravikCaveManager::OnUpdateViewDimensions(int view, QVector3D top_left, QVector3D bottom_left,
                                               QVector3D bottom_right)
{
    // The settings window sends four views however many are shown, so an index without a window is
    // ignored. The custom flag then shields the corners from CalculateViewDimensions.
    for (CAVEWindow* window : caveWindows)
        if (window->index == view)
        {
            window->topLeft = ToFloat3(top_left);
            window->bottomLeft = ToFloat3(bottom_left);
            window->bottomRight = ToFloat3(bottom_right);
            window->custom = true;
            window->CalculateProjection();
            return;
        }
}

void TravikCaveManager::OnUpdateEyePosition(QVector3D eye_position)
{
    // One viewer looks at all the screens, so the views share the eye; their corners stay put and
    // just the projections change.
    for (CAVEWindow* window : caveWindows)
    {
        window->eye = ToFloat3(eye_position);
        window->CalculateProjection();
    }
}

void TravikCaveManager::OnUseDefaultViews()
{
    for (CAVEWindow* window : caveWindows)
    {
        // Has to be cleared first, or CalculateViewDimensions would return at once.
        window->custom = false;
        window->CalculateViewDimensions();
        window->CalculateProjection();
    }
}

void TravikCaveManager::OnCAVESettingsOpen()
{
    if (advancedWidget)
        advancedWidget->Show();
}

void TravikCaveManager::OnKeyPress(KeyEvent* e)
{
    // Repeats from a held key are dropped, so that one press asks for the window once.
    if (!e || e->eventType != KeyEvent::KeyPressed || e->keyPressCount > 1)
        return;
    if (e->sequence == QKeySequence(Qt::SHIFT | Qt::Key_T))
        OnCAVESettingsOpen();
}
