#include "TravikMeshEditor.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "OgreWorld.h"
#include "OrvaniteConstants.h"
#include "Renderer.h"
#include "TravikAssetSelectionWidget.h"
#include "TravikOgreSceneRenderer.h"
#include "UiMainWindow.h"

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderTarget.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>
#include <OgreViewport.h>

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

const QString TravikMeshEditor::cConfigSection = "mesh-editor";
const QString TravikMeshEditor::cWireframeMaterial = "TravikMeshEditor-wireframe.material";

namespace
{
const QColor cDefaultBackground(20, 20, 20);
const QColor cDefaultDirectional(200, 200, 200);

QString ColorType(QObject* o)
{
    return o ? o->property("colorType").toString() : QString();
}
}

void SetShowBoundingBoxRecursive(Ogre::SceneNode* node, bool show)
{
    if (!node)
        return;
    node->showBoundingBox(show);
    for (Ogre::Node* child : node->getChildren())
        if (auto* sceneChild = dynamic_cast<Ogre::SceneNode*>(child))
            SetShowBoundingBoxRecursive(sceneChild, show);
}

TravikMeshEditor::TravikMeshEditor(Framework* framework, OrvaniteStorageItemWidget* item)
    : ITravikAssetEditor(framework, item, EditorName(), "Ogre Mesh")
{
    Build();
}

TravikMeshEditor::TravikMeshEditor(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications,
                                   OrvaniteAsset* asset)
    : ITravikAssetEditor(framework, storage, notifications, asset, EditorName(), "Ogre Mesh")
{
    Build();
}

TravikMeshEditor::~TravikMeshEditor()
{
    if (colorPicker_)
    {
        disconnect(colorPicker_, nullptr, this, nullptr);
        delete colorPicker_;
    }
    WriteConfig();
    // The preview's entity goes before the mesh it draws.
    DestroyPreview();
    if (OgreMeshAsset* mesh = meshAsset_.lock().get())
        if (Fw() && Fw()->Asset())
            Fw()->Asset()->ForgetAsset(mesh->Name(), false);
}

void TravikMeshEditor::Build()
{
    logPrefix_ = "[TravikMeshEditor]: ";
    SetSaveEnabled(false);
    formWidget_ = new QWidget(this);
    form_.setupUi(formWidget_);

    connect(form_.rotationXSlider, &QSlider::valueChanged, this, [this](int v) { OnRotationXChanged(v); });
    connect(form_.rotationYSlider, &QSlider::valueChanged, this, [this](int v) { OnRotationYChanged(v); });
    connect(form_.rotationZSlider, &QSlider::valueChanged, this, [this](int v) { OnRotationZChanged(v); });
    connect(form_.directionalCheckBox, &QCheckBox::toggled, this, &TravikMeshEditor::OnDirectionalEnabledChanged);
    connect(form_.boundingBoxCheckBox, &QCheckBox::toggled, this, [this](bool on) { OnBoundingBoxEnabledChanged(on); });
    connect(form_.wireframeCheckBox, &QCheckBox::toggled, this, [this](bool on) { OnWireframeEnabledChanged(on); });
    const QList<QPair<QPushButton*, QString>> buttons = {{form_.buttonBackground, "Background"},
                                                         {form_.buttonAmbient, "Ambient"},
                                                         {form_.buttonDirectional, "Directional"}};
    for (const auto& b : buttons)
    {
        b.first->setProperty("colorType", b.second);
        connect(b.first, &QPushButton::clicked, this, [this]() { OnPickColor(); });
        b.first->installEventFilter(this);
    }
    form_.renderTargetWidget->installEventFilter(this);
    ui_.contentLayout->addWidget(formWidget_);
    if (!RestoreGeometryFromConfig(cConfigSection, true))
        resize(800, 600);
    redrawTimer_.setSingleShot(true);
    connect(&redrawTimer_, &QTimer::timeout, this, &TravikMeshEditor::RenderImage);
}

ConfigData TravikMeshEditor::Setting(const QString& key) const
{
    return ConfigData(cConfigFile, cConfigSection, key);
}

QString TravikMeshEditor::FormatTriangles(qint64 count)
{
    QString text = QString::number(count);
    const int digits = text.startsWith('-') ? text.size() - 1 : text.size();
    if (digits >= 4 && digits <= 7)
        text.insert(text.size() - 3, ' ');
    if (digits == 7)
        text.insert(text.size() - 7, ' ');
    return text;
}

std::string TravikMeshEditor::WireframeResourceGroup()
{
    if (Ogre::ResourceGroupManager::getSingletonPtr() &&
        Ogre::ResourceGroupManager::getSingleton().resourceGroupExists(Orvanite::cResourceGroup))
        return Orvanite::cResourceGroup;
    return Ogre::RGN_DEFAULT;
}

QString TravikMeshEditor::UniqueMeshAssetRef()
{
    const std::string prefix = ("generated://" + FileName() + "_").toStdString();
    OgreRenderer::Renderer* renderer = Fw() ? Fw()->Renderer() : nullptr;
    static int fallback = 0;
    const QString unique = renderer ? QString::fromStdString(renderer->GenerateUniqueObjectName(prefix))
                                    : QString::fromStdString(prefix) + QString::number(++fallback);
    return unique + "_TravikMeshEditor.mesh";
}

QSize TravikMeshEditor::RenderSurfaceSize() const
{
    return form_.renderTargetWidget->size();
}

void TravikMeshEditor::DestroyPreview()
{
    disconnect(frameConnection_);
    delete renderer_;
    renderer_ = nullptr;
    entity_ = nullptr;
    meshNode_ = nullptr;
    light_ = nullptr;
}

void TravikMeshEditor::ResourceDownloaded(QByteArray data)
{
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    AssetPtr asset = assets ? assets->CreateNewAsset("OgreMesh", UniqueMeshAssetRef()) : AssetPtr();
    if (!asset)
    {
        ShowError("Mesh Loading Failed", "Failed to create new mesh asset");
        return;
    }
    if (!asset->LoadFromFileInMemory(data, false))
    {
        assets->ForgetAsset(asset, false);
        ShowError("Mesh Loading Failed", "Failed to load mesh asset from raw data");
        return;
    }
    OgreMeshAssetPtr mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(asset);
    if (!mesh)
    {
        ShowError("Failed Opening Resource",
                  QString("The opened asset is of invalid type '%1' for this tool: ").arg(asset->Type()));
        assets->ForgetAsset(asset, false);
        return;
    }
    SetMessage("Mesh Loaded");
    meshAsset_ = mesh;

    DestroyPreview();
    ReadConfig();

    renderer_ = new TravikOgreSceneRenderer(Fw(), form_.renderTargetWidget);
    entity_ = renderer_->CreateMesh(mesh.get());
    meshNode_ = entity_ ? entity_->getParentSceneNode() : nullptr;
    if (!entity_ || !meshNode_)
    {
        ShowError("Mesh Loading Failed", "Failed to load mesh to preview renderer");
        DestroyPreview();
        return;
    }

    form_.statsTextEdit->setVisible(renderer_->Mode() == TravikOgreSceneRenderer::RM_RenderWidget);
    renderer_->SetCameraDistance(50.f);
    Transform t = renderer_->NodeTransform(meshNode_);
    OnTransformChanged(t, false);
    OnDirectionalEnabledChanged(form_.directionalCheckBox->isChecked());
    const Color sceneAmbient = renderer_->SceneManager() ? Color(renderer_->SceneManager()->getAmbientLight())
                                                         : OgreRenderer::OgreWorld::DefaultSceneAmbientLightColor();
    OnAmbientChanged(ReadColorConfigOrDefault("ambient-light-color", sceneAmbient), true);
    const Color background =
        renderer_->OgreViewport() ? Color(renderer_->OgreViewport()->getBackgroundColour()) : Color(cDefaultBackground);
    OnBackgroundChanged(ReadColorConfigOrDefault("background-color", background), true);
    SetShowBoundingBoxRecursive(meshNode_, form_.boundingBoxCheckBox->isChecked());
    OnWireframeEnabledChanged(form_.wireframeCheckBox->isChecked(), true);

    for (unsigned i = 0; i < entity_->getNumSubEntities(); ++i)
    {
        auto* selection = new TravikAssetSelectionWidget(Fw(), Storage(), "OgreMaterial", QString(), formWidget_);
        connect(selection, &TravikAssetSelectionWidget::AssetRefChanged, this, &TravikMeshEditor::OnMaterialSelected);
        selection->setProperty("submeshIndex", int(i));
        form_.materialsLayout->addWidget(selection);
        selection->SetConfigData(Setting(QString("material-%1").arg(i)));
    }

    RenderImage();
    if (Fw() && Fw()->Frame())
        frameConnection_ = connect(Fw()->Frame(), &FrameAPI::Updated, this, &TravikMeshEditor::OnUpdate);
}

// Rotation

void TravikMeshEditor::SetSliders(const float3& rotation)
{
    QSlider* sliders[3] = {form_.rotationXSlider, form_.rotationYSlider, form_.rotationZSlider};
    for (int i = 0; i < 3; ++i)
    {
        const QSignalBlocker block(sliders[i]);
        sliders[i]->setValue(int(std::lround(rotation[i])));
        sliders[i]->setToolTip(QString("%1&deg;").arg(sliders[i]->value()));
    }
}

void TravikMeshEditor::OnRotationAxisChanged(int axis, int value, bool apply)
{
    QSlider* sliders[3] = {form_.rotationXSlider, form_.rotationYSlider, form_.rotationZSlider};
    {
        const QSignalBlocker block(sliders[axis]);
        sliders[axis]->setValue(value);
    }
    sliders[axis]->setToolTip(QString("%1&deg;").arg(value));
    if (apply && renderer_ && meshNode_)
    {
        Transform t = renderer_->NodeTransform(meshNode_);
        t.rot[axis] = float(value);
        renderer_->SetNodeTransform(meshNode_, t);
    }
}

void TravikMeshEditor::OnRotationXChanged(int value, bool apply)
{
    OnRotationAxisChanged(0, value, apply);
}

void TravikMeshEditor::OnRotationYChanged(int value, bool apply)
{
    OnRotationAxisChanged(1, value, apply);
}

void TravikMeshEditor::OnRotationZChanged(int value, bool apply)
{
    OnRotationAxisChanged(2, value, apply);
}

void TravikMeshEditor::OnRotationChanged(float3 value, bool apply)
{
    SetSliders(value);
    if (apply && renderer_ && meshNode_)
    {
        Transform t = renderer_->NodeTransform(meshNode_);
        t.rot = value;
        renderer_->SetNodeTransform(meshNode_, t);
    }
}

void TravikMeshEditor::OnTransformChanged(Transform& value, bool apply)
{
    for (int i = 0; i < 3; ++i)
    {
        if (value.rot[i] < 0.f)
            value.rot[i] += 360.f;
        if (value.rot[i] >= 360.f)
            value.rot[i] = std::fmod(value.rot[i], 360.f);
    }
    SetSliders(value.rot);
    if (apply && renderer_ && meshNode_)
        renderer_->SetNodeTransform(meshNode_, value);
}

// Mouse and wheel

bool TravikMeshEditor::HandleRenderMouse(QEvent* e)
{
    if (!renderer_)
        return false;
    switch (e->type())
    {
    case QEvent::MouseButtonPress:
    {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton || me->button() == Qt::RightButton)
        {
            dragging_ = true;
            lastMousePos_ = me->pos();
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        dragging_ = false;
        return false;
    case QEvent::MouseMove:
    {
        auto* me = static_cast<QMouseEvent*>(e);
        if (!meshNode_)
            return false;
        bool consumed = false;
        if (dragging_ && !lastMousePos_.isNull())
        {
            const int dx = lastMousePos_.x() - me->pos().x();
            const int dy = lastMousePos_.y() - me->pos().y();
            if (me->buttons() == Qt::LeftButton && (dx != 0 || dy != 0))
            {
                Transform t = renderer_->NodeTransform(meshNode_);
                t.rot.x += float(dy);
                t.rot.y += float(dx);
                OnTransformChanged(t, true);
                RenderImage();
                consumed = true;
            }
            else if (me->buttons() == Qt::RightButton && dy != 0)
            {
                renderer_->SetCameraDistance(renderer_->CameraDistance() + float(dy));
                RenderImage();
                consumed = true;
            }
        }
        if (dragging_)
            lastMousePos_ = me->pos();
        return consumed;
    }
    case QEvent::Wheel:
    {
        auto* we = static_cast<QWheelEvent*>(e);
        const int delta = we->angleDelta().y() != 0 ? we->angleDelta().y() : we->angleDelta().x();
        renderer_->SetCameraDistance(renderer_->CameraDistance() + (delta > 0 ? -5.f : 5.f));
        RenderImage();
        return true;
    }
    default:
        return false;
    }
}

bool TravikMeshEditor::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == form_.renderTargetWidget)
        return HandleRenderMouse(e) || ITravikAssetEditor::eventFilter(watched, e);
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::RightButton && button->isEnabled() &&
        !ColorType(button).isEmpty() && !colorPicker_)
    {
        if (!contextMenu_)
        {
            contextMenu_ = new QMenu(this);
            QAction* reset = contextMenu_->addAction(QIcon(":/images/icon-unchecked.png"), "Reset to Default");
            connect(reset, &QAction::triggered, this, &TravikMeshEditor::OnRestoreDefaultColor);
        }
        contextMenu_->actions().first()->setProperty("colorType", ColorType(button));
        contextMenu_->popup(QCursor::pos());
        return true;
    }
    return ITravikAssetEditor::eventFilter(watched, e);
}

void TravikMeshEditor::resizeEvent(QResizeEvent* e)
{
    ITravikAssetEditor::resizeEvent(e);
    redrawTimer_.start(500);
}

// Colours

Color TravikMeshEditor::ReadColorConfigOrDefault(const QString& configKey, const Color& defaultColor) const
{
    ConfigAPI* config = Fw() ? Fw()->Config() : nullptr;
    if (!config || !config->HasValue(cConfigFile, cConfigSection, configKey))
        return defaultColor;
    const QVariant value = config->Read(cConfigFile, cConfigSection, configKey);
    if (!value.canConvert<QColor>())
        return defaultColor;
    QColor color = value.value<QColor>();
    if (!color.isValid())
        return defaultColor;
    color.setAlpha(255);
    return Color(color);
}

void TravikMeshEditor::OnBackgroundChanged(const QColor& color, bool apply)
{
    form_.buttonBackground->setStyleSheet(
        QString("background-color: rgb(%1,%2,%3);").arg(color.red()).arg(color.green()).arg(color.blue()));
    if (apply && renderer_ && renderer_->OgreViewport())
        renderer_->SetBackgroundColor(Color(color));
}

void TravikMeshEditor::OnAmbientChanged(const QColor& color, bool apply)
{
    form_.buttonAmbient->setStyleSheet(
        QString("background-color: rgb(%1,%2,%3);").arg(color.red()).arg(color.green()).arg(color.blue()));
    if (apply && renderer_ && renderer_->SceneManager())
        renderer_->SetAmbientLightColor(Color(color));
}

void TravikMeshEditor::OnDirectionalChanged(const QColor& color, bool apply)
{
    form_.buttonDirectional->setStyleSheet(QString("background-color: rgba(%1,%2,%3,%4);")
                                               .arg(color.red())
                                               .arg(color.green())
                                               .arg(color.blue())
                                               .arg(color.alpha()));
    if (apply && light_)
    {
        const Color c(color);
        light_->setDiffuseColour(c.r, c.g, c.b);
    }
}

void TravikMeshEditor::OnRestoreDefaultColor()
{
    const QString type = ColorType(sender());
    if (type == "Background")
        OnBackgroundChanged(cDefaultBackground, true);
    else if (type == "Ambient")
        OnAmbientChanged(OgreRenderer::OgreWorld::DefaultSceneAmbientLightColor().ToQColor(), true);
    else if (type == "Directional")
        OnDirectionalChanged(cDefaultDirectional, true);
}

void TravikMeshEditor::OnPickColor(QString type)
{
    if (!renderer_ || !renderer_->IsValid())
        return;
    if (colorPicker_)
    {
        if (colorPicker_->isMinimized())
            colorPicker_->showNormal();
        colorPicker_->setFocus();
        colorPicker_->activateWindow();
        return;
    }
    if (type.isEmpty())
        type = ColorType(sender());
    QColor current;
    if (type == "Background" && renderer_->OgreViewport())
        current = Color(renderer_->OgreViewport()->getBackgroundColour()).ToQColor();
    else if (type == "Ambient" && renderer_->SceneManager())
        current = Color(renderer_->SceneManager()->getAmbientLight()).ToQColor();
    else if (type == "Directional" && light_)
        current = Color(light_->getDiffuseColour()).ToQColor();
    else
        return;
    current.setAlpha(255);

    colorPicker_ = new QColorDialog(this);
    colorPicker_->setWindowTitle("Color Picker");
    colorPicker_->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    colorPicker_->setAttribute(Qt::WA_DeleteOnClose, true);
    colorPicker_->setCurrentColor(current);
    if (type == "Background")
        connect(colorPicker_, &QColorDialog::currentColorChanged, this, [this](const QColor& c) { OnBackgroundChanged(c); });
    else if (type == "Ambient")
        connect(colorPicker_, &QColorDialog::currentColorChanged, this, [this](const QColor& c) { OnAmbientChanged(c); });
    else
        connect(colorPicker_, &QColorDialog::currentColorChanged, this, [this](const QColor& c) { OnDirectionalChanged(c); });
    connect(colorPicker_, &QObject::destroyed, this, &TravikMeshEditor::OnColorPickerClosed);
    QRect rect(frameGeometry().topRight(), colorPicker_->sizeHint());
    UiMainWindow::EnsurePositionWithinDesktop(rect);
    colorPicker_->move(rect.topLeft());
    colorPicker_->show();
}

void TravikMeshEditor::OnColorPickerClosed()
{
    WriteConfig();
}

// Light, boxes, wireframe, materials

void TravikMeshEditor::OnDirectionalEnabledChanged(bool enabled)
{
    if (!renderer_)
        return;
    if (enabled && !light_)
    {
        light_ = renderer_->CreateLight(Ogre::Light::LT_DIRECTIONAL, Color(cDefaultDirectional));
        if (light_ && light_->getParentSceneNode())
            light_->getParentSceneNode()->setDirection(Ogre::Vector3(0.f, -0.5f, 1.f).normalisedCopy(),
                                                       Ogre::Node::TS_PARENT);
        if (light_)
            OnDirectionalChanged(ReadColorConfigOrDefault("directional-light-color", Color(cDefaultDirectional)), true);
    }
    else if (!enabled && light_)
    {
        renderer_->DestroyObject(light_);
        light_ = nullptr;
        OnDirectionalChanged(QColor(0, 0, 0, 0), false);
    }
    form_.buttonDirectional->setEnabled(light_ != nullptr);
    WriteConfig(true, false, false, true);
}

void TravikMeshEditor::OnBoundingBoxEnabledChanged(bool enabled, bool apply)
{
    {
        const QSignalBlocker block(form_.boundingBoxCheckBox);
        form_.boundingBoxCheckBox->setChecked(enabled);
    }
    if (apply && meshNode_)
        SetShowBoundingBoxRecursive(meshNode_, enabled);
}

void TravikMeshEditor::OnWireframeEnabledChanged(bool enabled, bool apply)
{
    {
        const QSignalBlocker block(form_.wireframeCheckBox);
        form_.wireframeCheckBox->setChecked(enabled);
    }
    if (!apply || !entity_)
        return;
    if (enabled)
    {
        Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
        const std::string name = cWireframeMaterial.toStdString();
        Ogre::MaterialPtr material = materials.getByName(name, Ogre::RGN_AUTODETECT);
        if (!material)
        {
            // Made once per process and shared by every viewer.
            material = materials.create(name, WireframeResourceGroup());
            if (material->getNumTechniques() == 0)
                material->createTechnique();
            Ogre::Technique* technique = material->getTechnique(0);
            if (technique->getNumPasses() == 0)
                technique->createPass();
            technique->getPass(0)->setPolygonMode(Ogre::PM_WIREFRAME);
            material->load();
        }
        entity_->setMaterial(material);
    }
    else
        for (TravikAssetSelectionWidget* selection : findChildren<TravikAssetSelectionWidget*>())
            selection->EmitCurrentAssetRef();
}

void TravikMeshEditor::OnMaterialSelected(const QString& /*ref*/, AssetPtr asset)
{
    auto* selection = qobject_cast<TravikAssetSelectionWidget*>(sender());
    if (form_.wireframeCheckBox->isChecked() || !selection || !entity_)
        return;
    const int index = selection->property("submeshIndex").toInt();
    std::string name = "BaseWhite";
    if (auto* material = dynamic_cast<OgreMaterialAsset*>(asset.get()))
        if (material->IsLoaded() && !material->OgreMaterialName().empty())
            name = material->OgreMaterialName();
    if (index >= 0 && index < int(entity_->getNumSubEntities()))
        entity_->getSubEntity(unsigned(index))->setMaterialName(AssetAPI::SanitateAssetRef(name), Ogre::RGN_AUTODETECT);
}

// Frames

void TravikMeshEditor::OnUpdate(float frametime)
{
    if (!renderer_ || !meshNode_)
        return;
    const bool axes[3] = {form_.autoRotateX->isChecked(), form_.autoRotateY->isChecked(),
                          form_.autoRotateZ->isChecked()};
    if (!dragging_ && (axes[0] || axes[1] || axes[2]))
    {
        Transform t = renderer_->NodeTransform(meshNode_);
        for (int i = 0; i < 3; ++i)
            if (axes[i])
                t.rot[i] += 45.f * frametime;
        OnTransformChanged(t, true);
    }
    if (renderer_->Mode() != TravikOgreSceneRenderer::RM_RenderWidget)
        return;
    statsTime_ += frametime;
    if (statsTime_ < 1.f)
        return;
    statsTime_ = 0.f;
    if (Ogre::RenderTarget* target = renderer_->RenderTarget())
    {
        const Ogre::RenderTarget::FrameStats& stats = target->getStatistics();
        form_.statsTextEdit->setPlainText(QString("FPS        %1\nTriangles  %2\nBatches    %3")
                                              .arg(double(stats.avgFPS), 0, 'f', 2)
                                              .arg(FormatTriangles(qint64(stats.triangleCount)))
                                              .arg(stats.batchCount));
    }
}

void TravikMeshEditor::RenderImage()
{
    if (!renderer_ || renderer_->Mode() != TravikOgreSceneRenderer::RM_RenderTexture)
        return;
    renderer_->Update();
    form_.renderTargetWidget->setPixmap(QPixmap::fromImage(renderer_->ToQImage()));
}

// Settings and cursors

void TravikMeshEditor::ReadConfig()
{
    ConfigAPI* config = Fw() ? Fw()->Config() : nullptr;
    if (!config)
        return;
    form_.directionalCheckBox->setChecked(
        config->Read(cConfigFile, cConfigSection, "directional-light-enabled", true).toBool());
    form_.boundingBoxCheckBox->setChecked(
        config->Read(cConfigFile, cConfigSection, "render-bounding-box", false).toBool());
    form_.wireframeCheckBox->setChecked(config->Read(cConfigFile, cConfigSection, "render-wireframe", false).toBool());
}

void TravikMeshEditor::WriteConfig(bool writeDirectional, bool writeAmbient, bool writeBackground, bool writeUiState)
{
    ConfigAPI* config = Fw() ? Fw()->Config() : nullptr;
    if (!config)
        return;
    if (writeDirectional && light_)
        config->Write(cConfigFile, cConfigSection, "directional-light-color",
                      Color(light_->getDiffuseColour()).ToQColor());
    if (writeAmbient && renderer_ && renderer_->SceneManager())
        config->Write(cConfigFile, cConfigSection, "ambient-light-color",
                      Color(renderer_->SceneManager()->getAmbientLight()).ToQColor());
    if (writeBackground && renderer_ && renderer_->OgreViewport())
        config->Write(cConfigFile, cConfigSection, "background-color",
                      Color(renderer_->OgreViewport()->getBackgroundColour()).ToQColor());
    if (writeUiState)
    {
        config->Write(cConfigFile, cConfigSection, "directional-light-enabled", form_.directionalCheckBox->isChecked());
        config->Write(cConfigFile, cConfigSection, "render-bounding-box", form_.boundingBoxCheckBox->isChecked());
        config->Write(cConfigFile, cConfigSection, "render-wireframe", form_.wireframeCheckBox->isChecked());
    }
}

void TravikMeshEditor::SetOverrideCursor(Qt::CursorShape shape)
{
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(QCursor(shape));
    else
        QApplication::setOverrideCursor(QCursor(shape));
}

void TravikMeshEditor::RemoveOverrideCursor()
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}
