// Build mode's build panel: structure, visibility, sizing, pages, pin, help,
// camera modes, the scene it works on and the prototypes of a new block.
#include "TravikBuildWidget.h"

#include "ui_TravikBuildWidget.h"

#include "TravikBlockPlacer.h"
#include "TravikBuildContextWidget.h"
#include "TravikBuildEditor.h"
#include "TravikComponentConfigurationDialog.h"
#include "TravikOgreSceneRenderer.h"
#include "TravikTaskbar.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "Entity.h"
#include "Framework.h"
#include "FrameAPI.h"
#include "IModule.h"
#include "LoggingFunctions.h"
#include "OgreMeshAsset.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "OrvaniteAsset.h"
#include "PhysicsWorld.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"

#include <QButtonGroup>
#include <QCursor>
#include <QGraphicsScene>
#include <QListWidget>
#include <QMenu>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolTip>

#include <OgreOverlayElement.h>

#include <algorithm>

using namespace TravikAnimations;

namespace
{
// The settings below share this file and section, so a value is told apart by its key alone. A
// changed key or section makes stored choices fall back to the default in the last argument.
const QString cSettingsFile = "halvorsoft";
const QString cSettingsSection = "build mode";
const ConfigData cBuildModeSetting(cSettingsFile, cSettingsSection, "build mode", QVariant(),
                                   int(TravikBuildWidget::BlocksMode));
const ConfigData cBuildModePinned(cSettingsFile, cSettingsSection, "pinned", QVariant(), false);
const ConfigData cShowSkyAdvSetting(cSettingsFile, cSettingsSection, "show sky advanced options", QVariant(), false);
const ConfigData cShowWaterAdvSetting(cSettingsFile, cSettingsSection, "show water advanced options", QVariant(), false);
const ConfigData cShowShadowAdvSetting(cSettingsFile, cSettingsSection, "show shadow advanced options", QVariant(),
                                       false);
const ConfigData cShowFogAdvSetting(cSettingsFile, cSettingsSection, "show fog advanced options", QVariant(), false);
const ConfigData cBlockPhysicsSetting(cSettingsFile, cSettingsSection, "apply physics", QVariant(), true);
const ConfigData cBlockFunctionalitySetting(cSettingsFile, cSettingsSection, "apply functionality", QVariant(), true);

const QString cAxisMesh = "Ogre Media:OrvaniteGizmoPosition.mesh";
const QStringList cAxisMaterials{"Ogre Media:OrvaniteXAxis.material", "Ogre Media:OrvaniteYAxis.material",
                                 "Ogre Media:OrvaniteZAxis.material"};
// Goes into the type of the material list of a new block's mesh, in ComponentsForNewBlock.
const QString cMaterialType = "OgreMaterial";
/// The gizmo mesh's axes are one unit long: seen from the axis camera's 8.5
/// units they would make a dot of a few pixels. Four units fill most of the
/// 80 x 80 picture.
const float cAxisScale = 4.f;

// Declares the setting with its default and returns what the config holds. Without a framework or
// a config it returns the default, so the constructor gets usable values in either case.
QVariant Read(Framework* fw, const ConfigData& setting)
{
    return fw && fw->Config() ? fw->Config()->DeclareSetting(setting) : setting.defaultValue;
}

// Without a config the value is dropped silently, which lets the destructor and SetPinned call
// this without checks of their own.
void Write(Framework* fw, const ConfigData& setting, const QVariant& value)
{
    if (fw && fw->Config())
        fw->Config()->Write(setting, value);
}

/// A valid build mode: stored or scripted values outside 0 to 5 open the
/// environment page.
TravikBuildWidget::BuildMode ValidMode(int mode)
{
    if (mode < TravikBuildWidget::EnvironmentMode || mode > TravikBuildWidget::ScenePackager)
    {
        LogWarning(QString("TravikBuildWidget: build mode %1 does not exist; showing the environment page.").arg(mode));
        return TravikBuildWidget::EnvironmentMode;
    }
    // The cast is sound because the range check above has run. A stored 9, for example, gives a
    // warning and page 0, while 4 passes through unchanged.
    return TravikBuildWidget::BuildMode(mode);
}

// Finds the renderer by trying the type of the loaded modules, and gives null when there is no
// framework or no rendering module. The caller borrows the pointer and must not delete it.
OgreRenderer::Renderer* HostRenderer(Framework* fw)
{
    if (!fw)
        return nullptr;
    for (IModule* module : fw->Modules())
        if (auto* rendering = dynamic_cast<OgreRenderer::OgreRenderingModule*>(module))
            return rendering->GetRenderer().get();
    return nullptr;
}
}  // namespace

// Reads the stored settings, fills the controls, then connects them, in that order, so that
// filling a control does not run its handler on a half-built panel. The world's scene is not
// touched here: Show hands it over through SetScene.
TravikBuildWidget::TravikBuildWidget(Framework* framework, TravikBuildEditor* buildEditor)
    : TravikSceneWidget(framework, true), ui_(new Ui::TravikBuildWidget), buildEditor_(buildEditor),
      buildContextWidget_(nullptr), buildMode_(BlocksMode), cameraMode_(AvatarCameraMode), skyMode_(ES_None),
      waterMode_(ES_None), fogEnabled_(false), lastFogMode_(0), lastActivatedItem_(nullptr),
      physicsDebugEnabled_(false), colorBeforePick_(0.f, 0.f, 0.f, 1.f), componentButtonGroup_(nullptr),
      blockModeGroup_(nullptr), placementGroup_(nullptr), axisRenderer_(nullptr)
{
    buildMode_ = ValidMode(Read(framework, cBuildModeSetting).toInt());
    const bool showSkyAdv = Read(framework, cShowSkyAdvSetting).toBool();
    const bool showWaterAdv = Read(framework, cShowWaterAdvSetting).toBool();
    const bool showShadowAdv = Read(framework, cShowShadowAdvSetting).toBool();
    const bool showFogAdv = Read(framework, cShowFogAdvSetting).toBool();
    const bool applyPhysics = Read(framework, cBlockPhysicsSetting).toBool();
    const bool applyFunctionality = Read(framework, cBlockFunctionalitySetting).toBool();

    ui_->setupUi(contentWidget_);
    connect(ui_->labelHelpButton, &QPushButton::clicked, this, &TravikBuildWidget::ShowHelp);
    for (QComboBox* box : {ui_->buildModeComboBox, ui_->cameraModeComboBox})
    {
        box->setEditable(true);
        // Typed text must not become a new item, because the item index is used as the mode and an
        // extra item would have no mode behind it.
        box->setInsertPolicy(QComboBox::NoInsert);
    }
    // The order of the items has to match the BuildMode values: the index is set from buildMode_
    // below and goes back to SetMode as the mode when the user picks an item.
    ui_->buildModeComboBox->addItems(
        {tr("Environment"), tr("Lights"), tr("Physics"), tr("Teleports"), tr("Build"), tr("Space Optimizer")});
    // Set before the signal is connected, so SetMode does not run yet; the constructor calls it
    // near its end, once the pages are wired.
    ui_->buildModeComboBox->setCurrentIndex(buildMode_);
    ui_->cameraModeComboBox->addItems({tr("Avatar"), tr("Free Look")});
    ui_->cameraModeComboBox->setCurrentIndex(cameraMode_);
    ConnectEnvironmentWidgets();
    connect(ui_->buildModeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<int>::of(&TravikBuildWidget::SetMode));
    connect(ui_->cameraModeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<int>::of(&TravikBuildWidget::SetCameraMode));

    // The lights, teleports and physics pages wire their controls with their
    // own behaviour; the blocks page's shared controls are set up here.
    ui_->lightListWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_->teleportsListWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_->physicsApplyButton->hide();
    ui_->physicsEntityTitle->hide();
    SetupLightsTeleportsAndPhysicsPages();
    ui_->blocksPlaceableOptionsWidget->hide();
    ui_->blocksVisualsOptionsWidget->hide();
    ui_->blocksPhysicsOptionsWidget->hide();
    // Visuals are fixed to on: the box is checked and then disabled, so the user cannot clear it.
    // ComponentsForNewBlock still reads it before it adds a mesh.
    ui_->blocksVisualsCheckBox->setChecked(true);
    ui_->blocksVisualsCheckBox->setEnabled(false);
    ui_->blocksPhysicsCheckBox->setChecked(applyPhysics);
    ui_->blocksFunctionalityCheckBox->setChecked(applyFunctionality);
    connect(ui_->blocksFunctionalityCheckBox, &QCheckBox::toggled, this,
            &TravikBuildWidget::ShowBlocksFunctionalityOptions);
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    // The box was checked before its signal was connected, so the rule of
    // ShowBlocksFunctionalityOptions has to be applied here once by hand. Keep the two conditions
    // the same.
    ui_->blocksFunctionalityOptionsWidget->setVisible(applyFunctionality &&
                                                      !(placer && placer->placerMode == TravikBlockPlacer::CloneBlock));
    // The button ids are the placer's own mode values, so the clicked id can go straight to
    // SetBlockPlacerMode. Qt emits buttonClicked for clicks and not for setChecked, so checking a
    // button from code does not call back.
    blockModeGroup_ = new QButtonGroup(this);
    blockModeGroup_->setExclusive(true);
    blockModeGroup_->addButton(ui_->blockAddButton, TravikBlockPlacer::CreateBlock);
    blockModeGroup_->addButton(ui_->blockCloneButton, TravikBlockPlacer::CloneBlock);
    blockModeGroup_->addButton(ui_->blockEditButton, TravikBlockPlacer::EditBlock);
    blockModeGroup_->addButton(ui_->blockRemoveButton, TravikBlockPlacer::RemoveBlock);
    connect(blockModeGroup_, QOverload<int>::of(&QButtonGroup::buttonClicked), this,
            &TravikBuildWidget::SetBlockPlacerMode);
    // Works like the group above, with the placer's placement values as ids.
    placementGroup_ = new QButtonGroup(this);
    placementGroup_->setExclusive(true);
    placementGroup_->addButton(ui_->blockSnapPlacementButton, TravikBlockPlacer::SnapPlacement);
    placementGroup_->addButton(ui_->blockFreePlacementButton, TravikBlockPlacer::FreePlacement);
    connect(placementGroup_, QOverload<int>::of(&QButtonGroup::buttonClicked), this,
            &TravikBuildWidget::SetBlockPlacementMode);
    componentButtonGroup_ = new QButtonGroup(this);
    // Not exclusive, unlike the two groups above: several buttons of this group can be checked at
    // the same time.
    componentButtonGroup_->setExclusive(false);
    ui_->blockMaxDistanceSpinBox->setSingleStep(1.0);
    // The range comes before the value because a spin box clamps its value to the range it has at
    // that moment. With Qt's default maximum of 99.99, a larger distance would be cut.
    ui_->blockMaxDistanceSpinBox->setRange(0.0, double(TravikBlockPlacer::cMaxDistanceLimit));
    // Without a placer the box keeps its own start value. The value is set before the connection
    // below, so it is not written back to the placer.
    if (placer)
        ui_->blockMaxDistanceSpinBox->setValue(placer->maxBlockDistance);
    connect(ui_->blockMaxDistanceSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &TravikBuildWidget::SetMaxBlockDistance);

    if (framework && framework->Frame())
        connect(framework->Frame(), &FrameAPI::Updated, this, &TravikBuildWidget::Update);
    // Stays null when the host has no UI; the panel then gets no resize signal and is not added to
    // a graphics scene.
    QGraphicsScene* uiScene = framework && framework->Ui() ? framework->Ui()->GraphicsScene() : nullptr;
    if (uiScene)
        connect(uiScene, &QGraphicsScene::sceneRectChanged, this, &TravikBuildWidget::Resize);
    // Keeps the camera box in step when something other than this panel changes the main camera. A
    // host without a rendering module skips the connection.
    if (OgreRenderer::Renderer* renderer = HostRenderer(framework))
        connect(renderer, &OgreRenderer::Renderer::MainCameraChanged, this,
                &TravikBuildWidget::RefreshSelectedCameraMode);
    // The placer can change its settings outside this panel; the signal brings the controls of the
    // blocks page up to date.
    if (placer)
        connect(placer, &TravikBlockPlacer::SettingsChanged, this, &TravikBuildWidget::RefreshBlocksPage);
    SetUpBlocksPage();

    hide();
    // Fills the first page and picks its context page. The combo box got its index before it was
    // connected, so no signal has done this yet.
    SetMode(buildMode_);
    // The sections open as they were left; water and fog open only once
    // the page finds their component.
    ui_->skyAdvancedOptionsButton->setChecked(showSkyAdv);
    ShowSkyAdvancedOptions(showSkyAdv);
    ui_->waterAdvancedOptionsButton->setChecked(showWaterAdv);
    ui_->waterAdvancedOptionsWidget->setVisible(false);
    ui_->shadowsAdvancedOptionsButton->setChecked(showShadowAdv);
    ui_->shadowsAdvancedOptionsWidget->setVisible(showShadowAdv);
    ui_->fogAdvancedOptionsButton->setChecked(showFogAdv);
    ui_->fogAdvancedOptionsWidget->setVisible(false);
    // Called even when the stored value is false, because the tool tip is set in there. The
    // connection follows afterwards so that the start value is handled once.
    SetPinned(Read(framework, cBuildModePinned).toBool());
    connect(ui_->pinBuildMode, &QCheckBox::toggled, this, &TravikBuildWidget::SetPinned);
    // From here on the graphics scene owns the panel as one of its items. The destructor takes the
    // panel out again with removeItem.
    if (uiScene)
        uiScene->addItem(this);
}

// Saves the settings first, since most of them are read from the controls, then tears down what
// the panel owns. The ui_ object has to go last, because ClearLightItems and the saving above
// still use its widgets.
TravikBuildWidget::~TravikBuildWidget()
{
    Framework* fw = Fw();
    Write(fw, cBuildModeSetting, int(buildMode_));
    Write(fw, cShowSkyAdvSetting, ui_->skyAdvancedOptionsButton->isChecked());
    Write(fw, cShowWaterAdvSetting, ui_->waterAdvancedOptionsButton->isChecked());
    Write(fw, cShowShadowAdvSetting, ui_->shadowsAdvancedOptionsButton->isChecked());
    Write(fw, cShowFogAdvSetting, ui_->fogAdvancedOptionsButton->isChecked());
    Write(fw, cBlockPhysicsSetting, ui_->blocksPhysicsCheckBox->isChecked());
    Write(fw, cBlockFunctionalitySetting, ui_->blocksFunctionalityCheckBox->isChecked());
    Write(fw, cBuildModePinned, ui_->pinBuildMode->isChecked());
    ClearLightItems();
    // The destination marker is this panel's own local entity.
    SetActiveTeleportEntity(EntityPtr());
    CloseComponentEditor();
    delete buildContextWidget_;
    buildContextWidget_ = nullptr;
    // Deleting a null pointer does nothing, so neither the packager nor the axis renderer needs a
    // check.
    delete scenePackager_.data();
    delete axisRenderer_;
    axisRenderer_ = nullptr;
    if (scene())
        scene()->removeItem(this);
    delete ui_;
}

void TravikBuildWidget::SetContextWidget(TravikBuildContextWidget* contextWidget)
{
    // Without this early return, passing the current widget again would delete it and then store
    // the dangling pointer.
    if (contextWidget == buildContextWidget_)
        return;
    // The panel owns its context widget: the old one is deleted on replacement and the last one in
    // the destructor. Passing null just removes the current one.
    delete buildContextWidget_;
    buildContextWidget_ = contextWidget;
    if (buildContextWidget_)
        buildContextWidget_->SetLeftPanel(this);
}

bool TravikBuildWidget::IsPinned() const
{
    return ui_->pinBuildMode->isChecked();
}

bool TravikBuildWidget::ApplyPhysics() const
{
    return ui_->blocksPhysicsCheckBox->isChecked();
}

bool TravikBuildWidget::ApplyFunctionality() const
{
    return ui_->blocksFunctionalityCheckBox->isChecked();
}

// Prefers the scene the panel sits in and falls back to the framework's UI scene, which matters
// before the panel has been added. With neither, the rectangle is empty and Resize ends up at the
// minimum width.
QRectF TravikBuildWidget::UiSceneRect() const
{
    if (QGraphicsScene* s = scene())
        return s->sceneRect();
    if (Fw() && Fw()->Ui() && Fw()->Ui()->GraphicsScene())
        return Fw()->Ui()->GraphicsScene()->sceneRect();
    return QRectF();
}

TravikTaskbar* TravikBuildWidget::Taskbar() const
{
    return buildEditor_ ? buildEditor_->Taskbar() : nullptr;
}

// Visibility

void TravikBuildWidget::SetVisible(bool visible)
{
    if (visible)
    {
        // Shown only with a world to build in; hidden also without one.
        if (Fw() && Fw()->Scene() && Fw()->Scene()->MainCameraScene())
            Show();
        return;
    }
    // The scene packager can keep the panel open against a request to hide. The check sits here
    // and not in Hide, so a direct call of Hide closes the panel regardless.
    if (KeepShownForScenePackager())
        return;
    Hide(NoAnimation, QRectF());
}

// Does nothing while the panel is shown or being shown. Otherwise the order counts: the scene
// first, because the page is filled from it, then the size, because the animation takes size() and
// pos() as they are, and the page last.
void TravikBuildWidget::Show()
{
    if (!IsHiddenOrHiding())
        return;
    ::Scene* mainScene = Fw() && Fw()->Scene() ? Fw()->Scene()->MainCameraScene() : nullptr;
    // The scene API gives a raw pointer; shared_from_this turns it into the shared pointer
    // SetScene expects. With no main camera scene, SetScene gets null and lets go of the previous
    // scene.
    SetScene(mainScene ? mainScene->shared_from_this() : ScenePtr());
    // Hide deletes the renderer, so it is normally built anew for each showing. On a headless host
    // it stays null and the code that uses it has to test for that.
    if (!axisRenderer_)
        BuildAxisRenderer();
    Resize();
    TravikSceneWidget::Animate(size(), pos(), -1, UiSceneRect(), AnimateRight);
    // Hide closed this page and emptied its lists and selection, so it has to be filled again even
    // though buildMode_ has not changed.
    RefreshPage(buildMode_);
}

void TravikBuildWidget::BuildAxisRenderer()
{
    // Off-screen rendering needs a render system that draws: none on a
    // headless host.
    if (!Fw() || Fw()->IsHeadless())
        return;
    axisRenderer_ = new TravikOgreSceneRenderer(Fw(), QSize(cAxisSize, cAxisSize), Ogre::PF_A8R8G8B8, nullptr);
    // An unusable renderer is dropped at once, so the rest of the class can take a non-null
    // axisRenderer_ as a working one.
    if (!axisRenderer_->IsValid())
    {
        delete axisRenderer_;
        axisRenderer_ = nullptr;
        return;
    }
    axisRenderer_->SetAmbientLightColor(Color(1.f, 1.f, 1.f, 1.f));
    // Zero alpha goes with the A8R8G8B8 format above: pixels the axes do not cover stay
    // transparent instead of forming a filled square.
    axisRenderer_->SetBackgroundColor(Color(0.f, 0.f, 0.f, 0.f));
    axisRenderer_->CreateLight(Ogre::Light::LT_DIRECTIONAL, Color(QColor(200, 200, 200, 255)));
    // The mesh is drawn twice to cover both directions of the axes. This copy is scaled by (4, 4,
    // -4) and the next by (-4, -4, 4), its mirror image through the origin: the point (0, 0, 1)
    // lands at (0, 0, -4) here and at (0, 0, 4) there. Only this copy is given the three axis
    // materials.
    axisRenderer_->CreateMesh(cAxisMesh, cAxisMaterials,
                              Transform(float3::zero, float3::zero, float3(1.f, 1.f, -1.f) * cAxisScale));
    axisRenderer_->CreateMesh(cAxisMesh, QStringList(),
                              Transform(float3::zero, float3::zero, float3(-1.f, -1.f, 1.f) * cAxisScale));
    axisRenderer_->CreateOverlay(float2(cAxisSize, cAxisSize), float2(0.f, 0.f), true);
}

// Ignores both arguments and hides without animation. The page is closed first, which also hides
// the block placer and clears the editor's selection. buildMode_ is kept, so the next Show opens
// the same page.
void TravikBuildWidget::Hide(Animation, const QRectF&)
{
    OnPageClosing(buildMode_);
    if (buildContextWidget_)
        buildContextWidget_->Hide(NoAnimation, QRectF());
    TravikSceneWidget::Hide(NoAnimation, QRectF());
    // The small axis picture has no use while the panel is hidden; Show builds a new renderer.
    delete axisRenderer_;
    axisRenderer_ = nullptr;
}

// Geometry

void TravikBuildWidget::Resize()
{
    // Fits the panel to the UI scene beside the taskbar. In a 1920 x 1080 scene with a 40 high
    // taskbar at the top, the panel starts at y 40 and is 1040 high; with the taskbar at the
    // bottom it starts at 0 with the same height. A hidden or absent taskbar takes no space.
    TravikTaskbar* taskbar = Taskbar();
    const bool taskbarShown = taskbar && taskbar->isVisible();
    const QRectF taskbarRect = taskbarShown ? taskbar->Rect() : QRectF();
    const qreal taskbarHeight = taskbarShown ? taskbarRect.height() : 0.0;
    const qreal top = taskbarShown && !taskbar->IsBottomAnchored() ? taskbarRect.y() + taskbarRect.height() : 0.0;
    const QRectF sceneRect = UiSceneRect();
    const qreal height = sceneRect.height() - taskbarHeight;
    contentWidget_->setFixedHeight(int(height));
    setPos(0, top);
    // A fifth of the scene's width, but not below cMinWidth: 1920 gives 384, provided the minimum
    // is not larger.
    const float scaled = float(sceneRect.width()) * 0.2f;
    const qreal width = scaled >= cMinWidth ? scaled : cMinWidth;
    resize(width, height);
    // The axis picture sits at the panel's right edge, so it has to move whenever the width
    // changes.
    RepositionSceneAxisOverlay();
}

void TravikBuildWidget::RepositionSceneAxisOverlay()
{
    // There is nothing to move on a headless host, while the panel is hidden, or before the
    // overlay exists.
    if (!axisRenderer_ || !axisRenderer_->OgreOverlayElement())
        return;
    TravikTaskbar* taskbar = Taskbar();
    qreal y = 0;
    if (taskbar && taskbar->isVisible() && !taskbar->IsBottomAnchored())
        y = taskbar->Rect().y() + taskbar->Rect().height();
    // The picture goes below the visible part of the context widget. With the taskbar ending at 40
    // and a 120 high widget that has slid to -50, y is 40 + 120 - 50 = 110.
    if (buildContextWidget_ && buildContextWidget_->IsVisible())
    {
        y += buildContextWidget_->size().height();
        if (buildContextWidget_->scenePos().y() < 0)
            y += buildContextWidget_->scenePos().y();
    }
    // While the panel is partly off the left edge, the picture follows its visible edge: width 384
    // at scene position -100 gives x 284.
    qreal x = size().width();
    if (scenePos().x() < 0)
        x += scenePos().x();
    // A panel or widget that is entirely outside would give a negative position; it is held at 0
    // instead.
    axisRenderer_->SetOverlayPosition(float(qMax<qreal>(x, 0)), float(qMax<qreal>(y, 0)));
}

// Pages

void TravikBuildWidget::SetMode(BuildMode mode)
{
    // Closes the old page while buildMode_ still names it. This also happens when the same mode is
    // set again, so the page is then emptied and refilled.
    OnPageClosing(buildMode_);
    buildMode_ = ValidMode(mode);
    RefreshPage(buildMode_);
    // The context pages are numbered differently from the modes: environment is page 0 and the
    // others are their mode value plus one, so lights (1) is page 2 and the scene packager (5) is
    // page 6. This line does not select page 1.
    ui_->contextWidget->setCurrentIndex(buildMode_ == EnvironmentMode ? 0 : int(buildMode_) + 1);
    // The one millisecond timer lets control return to the event loop, so the resize comes after
    // the page switch has been processed. It is skipped while hidden, as Show resizes anyway, and
    // during an animation, which is moving the same geometry.
    if (IsVisible() && !(Animations() && Animations()->IsRunning()))
        QTimer::singleShot(1, this, &TravikBuildWidget::Resize);
}

// Undoes what the page being left has set up. SetMode and Hide both call it, so a page can be
// closed more than once in a row and each step must tolerate having nothing to undo.
void TravikBuildWidget::OnPageClosing(BuildMode mode)
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    switch (mode)
    {
    case EnvironmentMode:
        EnableShadowDebugPanels(false);
        break;
    case LightsMode:
        // The active light is given up before its list items are deleted. The teleports page below
        // keeps the same order.
        SetActiveLightEntity(EntityPtr());
        ClearLightItems();
        break;
    case PhysicsMode:
        SetActivePhysicsEntity(EntityPtr());
        activeEntity_.reset();
        break;
    case TeleportsMode:
        SetActiveTeleportEntity(EntityPtr());
        ClearTeleportItems();
        break;
    case BlocksMode:
        // The editor closes before the two collections release their components, so it is not left
        // open on one that has just been let go.
        CloseComponentEditor();
        newBlockComponents_.clear();
        editedBlockComponents_.clear();
        if (placer)
            placer->Hide();
        break;
    case ScenePackager:
        CloseScenePackagerPage();
        break;
    default:
        break;
    }
    // The selection belongs to the page being left, whichever it is, so it is cleared after the
    // switch for all modes.
    if (buildEditor_)
        buildEditor_->ClearSelection();
}

void TravikBuildWidget::RefreshPage(BuildMode mode)
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    switch (mode)
    {
    case LightsMode:
        RefreshLightsPage();
        break;
    case PhysicsMode:
        RefreshPhysicsPage();
        break;
    case TeleportsMode:
        RefreshTeleportsPage();
        break;
    case EnvironmentMode:
        RefreshEnvironmentPage();
        break;
    case BlocksMode:
        // Counterpart of the Hide in OnPageClosing: the placer is shown while the blocks page is
        // the one in use.
        if (placer)
            placer->Show();
        RefreshBlocksPage();
        break;
    case ScenePackager:
        RefreshScenePackagerPage();
        break;
    default:
        // The environment page refreshes itself with its own behaviour.
        break;
    }
}

void TravikBuildWidget::ClearLightItems()
{
    ui_->lightListWidget->clearSelection();
    ui_->lightListWidget->clear();
    // clear() deletes the list items, so a remembered item pointer would dangle. It has to be
    // reset together with the list.
    lastActivatedItem_ = nullptr;
}

void TravikBuildWidget::ShowBlocksFunctionalityOptions(bool show)
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    // A clone hides the options even when the box is checked. With no placer the box alone
    // decides.
    ui_->blocksFunctionalityOptionsWidget->setVisible(show &&
                                                      !(placer && placer->placerMode == TravikBlockPlacer::CloneBlock));
}

// Pin and help

void TravikBuildWidget::SetPinned(bool pinned)
{
    // When the user clicks, the box already has the new state and this block is skipped. When the
    // call comes from code, the signals are blocked, because toggled is connected to this method
    // and would enter it again.
    if (ui_->pinBuildMode->isChecked() != pinned)
    {
        const bool blocked = ui_->pinBuildMode->blockSignals(true);
        ui_->pinBuildMode->setChecked(pinned);
        // Restores the earlier blocking state instead of plain false, in case a caller had already
        // blocked the signals.
        ui_->pinBuildMode->blockSignals(blocked);
    }
    ui_->pinBuildMode->setToolTip(pinned ? tr("Uncheck to enable automatic hiding ")
                                         : tr("Check to disable automatic hiding "));
    // Saved at once, and again in the destructor, so the choice does not depend on an orderly
    // shutdown.
    Write(Fw(), cBuildModePinned, ui_->pinBuildMode->isChecked());
}

void TravikBuildWidget::ShowHelp()
{
    // The help text is the button's own tool tip, shown on a click as well, so there is one text
    // to maintain.
    QToolTip::showText(QCursor::pos(), ui_->labelHelpButton->toolTip());
}

// Scene

void TravikBuildWidget::ConnectToScene(const ScenePtr& s) const
{
    if (!s)
        return;
    // UniqueConnection keeps a second call with the same scene from doubling the connections,
    // which would run the handlers twice per signal.
    connect(s.get(), &::Scene::EntityRemoved, this, &TravikBuildWidget::OnEntityRemoved, Qt::UniqueConnection);
    connect(s.get(), &::Scene::ComponentAdded, this, &TravikBuildWidget::OnComponentAdded, Qt::UniqueConnection);
    connect(s.get(), &::Scene::ComponentRemoved, this, &TravikBuildWidget::OnComponentRemoved, Qt::UniqueConnection);
}

void TravikBuildWidget::DisconnectFromScene(const ScenePtr& s)
{
    // Null is normal here: SetScene passes a locked weak pointer, which is empty before the first
    // scene and after a scene has been destroyed. Qt drops the connections of a destroyed object
    // by itself.
    if (!s)
        return;
    disconnect(s.get(), &::Scene::EntityRemoved, this, &TravikBuildWidget::OnEntityRemoved);
    disconnect(s.get(), &::Scene::ComponentAdded, this, &TravikBuildWidget::OnComponentAdded);
    disconnect(s.get(), &::Scene::ComponentRemoved, this, &TravikBuildWidget::OnComponentRemoved);
}

void TravikBuildWidget::SetScene(ScenePtr newScene)
{
    // Has to come before scene_ is overwritten, or the old scene could no longer be reached and
    // would go on signalling this panel.
    DisconnectFromScene(scene_.lock());
    scene_ = newScene;
    // The panel holds the scene and its world weakly, so it does not keep a closed world alive.
    // Code that uses them must lock and test first.
    ogreWorld_ = newScene ? newScene->Subsystem<OgreRenderer::OgreWorld>()
                          : boost::shared_ptr<OgreRenderer::OgreWorld>();
    physicsWorld_ = newScene ? newScene->Subsystem<PhysicsWorld>() : boost::shared_ptr<PhysicsWorld>();
    // The editor gets the same scene, null included, so that panel and editor do not work on
    // different worlds.
    if (buildEditor_)
        buildEditor_->SetScene(newScene);
    ConnectToScene(newScene);
    // Shows the mode of the camera already in use, since no change signal comes for it. If it is
    // not among the cameras known so far, the callee looks them up again.
    if (!ogreWorld_.expired() && Fw() && Fw()->Renderer())
        RefreshSelectedCameraMode(Fw()->Renderer()->MainCamera());
}

// Camera modes

void TravikBuildWidget::InitializeCameraModes()
{
    // Cleared before the scene check, so that without a scene the list stays empty, which
    // SetCameraMode takes as having no cameras. With a scene it has one slot per mode, and a slot
    // without a matching camera stays empty.
    cameras_.clear();
    ScenePtr s = scene_.lock();
    if (!s)
        return;
    cameras_.resize(NumCameraModes);
    const std::vector<boost::shared_ptr<EC_Camera>> all = s->Components<EC_Camera>();
    bool halvoFree = false;
    for (const auto& camera : all)
    {
        Entity* e = camera->ParentEntity();
        const QString name = e ? e->Name() : QString();
        // Cameras are recognised by part of their entity's name, ignoring case. When several
        // match, the last one found takes the slot.
        if (name.contains("Avatar", Qt::CaseInsensitive))
            cameras_[AvatarCameraMode] = camera;
        if (name.contains("HalvoFree", Qt::CaseInsensitive))
        {
            cameras_[FreeLookCameraMode] = camera;
            halvoFree = true;
        }
    }
    // The second pass runs only if no HalvoFree camera was found. Were both tested in one loop,
    // the order of the components would decide; this way HalvoFree wins over FreeLook wherever it
    // stands.
    if (!halvoFree)
        for (const auto& camera : all)
        {
            Entity* e = camera->ParentEntity();
            if (e && e->Name().contains("FreeLook", Qt::CaseInsensitive))
                cameras_[FreeLookCameraMode] = camera;
        }
    // Needs the filled slots, as it asks CameraOf for the items it enables.
    UpdateCameraModeItems();
}

void TravikBuildWidget::UpdateCameraModeItems()
{
    // A mode without its camera would do nothing: its item cannot be chosen
    // and says why.
    auto* items = qobject_cast<QStandardItemModel*>(ui_->cameraModeComboBox->model());
    // The cast works with QComboBox's default model. With a different model the items are left as
    // they are.
    if (!items)
        return;
    // The texts are in the order of the modes and of the combo box items, so one index serves all
    // three.
    const QStringList missing{tr("This world has no avatar camera"), tr("This world has no free look camera")};
    for (int i = 0; i < items->rowCount() && i < missing.size(); ++i)
        if (QStandardItem* item = items->item(i))
        {
            const bool present = CameraOf(i);
            item->setEnabled(present);
            item->setToolTip(present ? QString() : missing[i]);
        }
}

// Gives null for a mode outside the list, an empty slot or a camera that has since been destroyed.
// The returned pointer does not keep the camera alive, so use it at once and do not store it.
EC_Camera* TravikBuildWidget::CameraOf(int mode) const
{
    if (mode < 0 || mode >= int(cameras_.size()))
        return nullptr;
    return cameras_[size_t(mode)].lock().get();
}

void TravikBuildWidget::SetCameraMode(BuildCameraMode mode)
{
    if (mode < AvatarCameraMode || mode >= NumCameraModes)
    {
        LogWarning(QString("TravikBuildWidget: camera mode %1 does not exist.").arg(int(mode)));
        return;
    }
    // The cameras are looked up on first use. If the list is still empty afterwards, there is no
    // scene.
    if (cameras_.empty())
        InitializeCameraModes();
    if (cameras_.empty())
    {
        LogWarning("TravikBuildWidget: no scene, no cameras to switch between.");
        return;
    }
    EC_Camera* target = CameraOf(mode);
    Entity* targetEntity = target ? target->ParentEntity() : nullptr;
    boost::shared_ptr<EC_Placeable> targetPlaceable =
        targetEntity ? targetEntity->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    // Refused before cameraMode_ changes, so that the mode does not name a camera that cannot be
    // positioned.
    if (target && !targetPlaceable)
    {
        LogWarning(QString("TravikBuildWidget: camera \"%1\" has no placeable; camera mode unchanged.")
                       .arg(targetEntity ? targetEntity->Name() : QString()));
        return;
    }
    // Identity stands for "no previous view known". The old camera's transform has to be read
    // while cameraMode_ still names the old mode.
    float3x4 previous = float3x4::identity;
    if (EC_Camera* current = CameraOf(cameraMode_))
        if (Entity* e = current->ParentEntity())
            if (auto placeable = e->Component<EC_Placeable>())
                previous = placeable->LocalToWorld();
    cameraMode_ = mode;
    // With no camera for the mode, the mode is remembered but the view stays as it is.
    if (!target)
        return;
    // The free camera takes over where the last one stood, so the view does not jump: leaving an
    // avatar camera at (10, 2, 5) starts the free one there. The avatar camera keeps its own
    // transform, and a previous transform within 0.001 of identity is not copied.
    if (mode != AvatarCameraMode && !previous.Equals(float3x4::identity, 0.001f))
        targetPlaceable->SetWorldTransform(previous);
    target->SetActive();
}

// Makes the combo box show the mode of the given camera. It changes neither cameraMode_ nor the
// active camera, and an entity that is null or has no camera leaves the box as it is.
void TravikBuildWidget::RefreshSelectedCameraMode(Entity* activeCam)
{
    if (cameras_.empty())
        InitializeCameraModes();
    auto camera = activeCam ? activeCam->Component<EC_Camera>() : boost::shared_ptr<EC_Camera>();
    if (!camera)
        return;
    // A camera that came after the last look (the avatar's, once it is
    // there): the modes are looked up again.
    if (std::none_of(cameras_.begin(), cameras_.end(),
                     [&camera](const boost::weak_ptr<EC_Camera>& c) { return c.lock() == camera; }))
        InitializeCameraModes();
    for (size_t i = 0; i < cameras_.size(); ++i)
        if (cameras_[i].lock() == camera)
        {
            // "Scene" has no item: the combo box shows the first two modes.
            if (int(i) < ui_->cameraModeComboBox->count())
            {
                // Unblocked, the new index would call SetCameraMode, which could move the camera
                // that has just become active and activate it again.
                const bool blocked = ui_->cameraModeComboBox->blockSignals(true);
                ui_->cameraModeComboBox->setCurrentIndex(int(i));
                ui_->cameraModeComboBox->blockSignals(blocked);
            }
            return;
        }
}

void TravikBuildWidget::FocusCameraToEntity(const EntityPtr& entity)
{
    // The mode shown: the camera box follows the main camera too (a world
    // that starts in the free camera shows "Free Look" before any choice).
    const bool avatarMode = cameraMode_ == AvatarCameraMode &&
                            ui_->cameraModeComboBox->currentIndex() == int(AvatarCameraMode);
    // Avatar mode is left alone. As both the stored mode and the box must say avatar for that,
    // either one showing free look is enough to go on.
    if (avatarMode || !entity || !Fw() || !Fw()->Ui())
        return;
    // This menu is not shown. It is offered to whoever fills context menus for the entity, and the
    // action they add under the text "Locate" is triggered from code. If none adds it, the camera
    // stays where it is, and the text has to match exactly.
    QMenu menu;
    Fw()->Ui()->EmitContextMenuAboutToOpen(&menu, QList<QObject*>() << entity.get());
    for (QAction* action : menu.actions())
        if (action->text() == "Locate")
        {
            action->trigger();
            break;
        }
}

// New blocks

std::vector<ComponentPtr> TravikBuildWidget::ComponentsForNewBlock()
{
    // Builds the components without a parent entity, in the order name, placeable, mesh, rigid
    // body, then the extra ones the user has chosen. Without a scene the list is empty; without a
    // mesh asset, mesh and rigid body are left out.
    std::vector<ComponentPtr> components;
    if (!scene_.lock() || !Fw() || !Fw()->Scene())
        return components;
    CloseComponentEditor();
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    OrvaniteAsset* asset = placer ? placer->meshAsset : nullptr;
    SceneAPI* sceneApi = Fw()->Scene();
    // Attributes are set without sending change signals, as the components do not belong to an
    // entity yet.
    const AttributeChange::Type silent = AttributeChange::Disconnected;

    auto name = sceneApi->CreateComponent<EC_Name>(nullptr, "");
    if (asset)
    {
        name->name.Set(asset->name, silent);
        if (asset->ContainsTag("building block"))
            name->description.Set("building block", silent);
    }
    components.push_back(name);

    auto placerPlaceable = placer ? placer->placerPlaceable.lock() : boost::shared_ptr<EC_Placeable>();
    auto placeable = sceneApi->CreateComponent<EC_Placeable>(nullptr, "");
    // The block takes over the placer's world transform, so it appears where the placer shows it.
    // Without a placeable on the placer the default transform stays.
    if (placerPlaceable)
        placeable->transform.Set(Transform(float3x4::FromTRS(placerPlaceable->WorldPosition(),
                                                             placerPlaceable->WorldOrientation(),
                                                             placerPlaceable->WorldScale())),
                                 silent);
    components.push_back(placeable);

    if (ui_->blocksVisualsCheckBox->isChecked() && asset)
    {
        auto mesh = sceneApi->CreateComponent<EC_Mesh>(nullptr, "");
        mesh->meshRef.Set(asset->AssetReference(), silent);
        // The count in the asset's metadata is preferred. A missing or unreadable entry converts
        // to 0, and then the mesh itself is asked, provided it is loaded. If that fails too, n
        // stays below 1 and the material list is empty.
        int n = asset->metadata.value("submeshes").toInt();
        if (n < 1 && Fw()->Asset())
            if (auto meshAsset = boost::dynamic_pointer_cast<OgreMeshAsset>(asset->Asset(Fw()->Asset())))
                if (meshAsset->IsLoaded())
                    n = int(meshAsset->NumSubmeshes());
        AssetReferenceList materials;
        materials.type = cMaterialType;
        // Entry i belongs to submesh i, so a submesh without a material gets an empty reference
        // instead of being skipped. With 3 submeshes and 2 chosen materials, the third entry is
        // empty.
        for (int i = 0; i < n; ++i)
        {
            OrvaniteAsset* material = i < placer->materials.size() ? placer->materials[i].asset : nullptr;
            materials.Append(material ? material->AssetReference() : AssetReference());
        }
        mesh->meshMaterial.Set(materials, silent);
        components.push_back(mesh);
    }

    if (ui_->blocksPhysicsCheckBox->isChecked() && asset)
    {
        auto body = sceneApi->CreateComponent<EC_RigidBody>(nullptr, "");
        body->shapeType.Set(StringToRigidBodyShapeType(asset->metadata.value("rigidbodyshape").toString()), silent);
        auto placerMesh = placer->placerMesh.lock();
        // The size comes from the bounds of the placer's mesh in the world, so its scale is
        // already included. Without that mesh the body keeps its default size.
        if (placerMesh)
            body->size.Set(placerMesh->WorldAABB().Size(), silent);
        components.push_back(body);
    }

    // These are the very components held in newBlockComponents_, not copies, so what was
    // configured on them goes into the block. Entries without a component are skipped.
    if (ui_->blocksFunctionalityCheckBox->isChecked())
        for (const auto& entry : newBlockComponents_)
            if (entry.second)
                components.push_back(entry.second);
    return components;
}
