// Build panel, environment page: the component slots and their edit routing,
// the colour and material pickers, detection of what the world has, the sky
// and water switches, the sky and time-of-day section and the lights page's
// environment light.
//
// The panel holds weak references only and looks each component up again on
// every use. Setters never redraw: the edit changes the attribute and the
// component's AttributeChanged redraws the section, with the section's input
// widgets' signals blocked so that a redraw never writes back.
#include "TravikBuildWidget.h"

#include "ui_TravikBuildWidget.h"

#include "TravikBuildEditor.h"
#include "TravikSignalBlock.h"
#include "OrvaniteStorage.h"
#include "TravikStorageSelectionDialog.h"

#include "AssetsWindow.h"
#include "EC_Camera.h"
#include "EC_EnvironmentLight.h"
#include "EC_OgreCompositor.h"
#include "EC_OrvaniteWater.h"
#include "EC_Placeable.h"
#include "EC_SceneShadowSetup.h"
#include "EC_Sky.h"
#include "EC_Terrain.h"
#include "EC_WaterPlane.h"
#include "Entity.h"
#include "Framework.h"
#include "IAsset.h"
#include "LoggingFunctions.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiMainWindow.h"
#include "UndoCommands.h"
#include "UndoManager.h"

#include <QColorDialog>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
const QString cEnvironmentLightName = "TravikEnvironmentLight";
const QString cSkyName = "TravikSky";
const QString cDetectZone = "Detect Time Zone from Longitude";
const QString cInvalidDate = "Invalid date, use 'DD.MM.YYYY'";

/// "HH:mm" of a time in hours; 24.0 shows "24:00".
QString HoursText(float hours)
{
    if (!std::isfinite(hours) || hours < 0.f)
        hours = 0.f;
    const int h = int(hours);
    const int m = qBound(0, int((hours - float(h)) * 60.f), 59);
    return QString("%1:%2").arg(h, 2, 10, QChar('0')).arg(m, 2, 10, QChar('0'));
}

/// floor(value) wrapped into 0..359.
int WrapDegrees(float value)
{
    if (!std::isfinite(value))
        return 0;
    const long long d = (long long)std::floor(double(value));
    return int(((d % 360) + 360) % 360);
}
}  // namespace

// Slots and routing

ComponentPtr TravikBuildWidget::CompositorComponent(const QString& name) const
{
    auto it = compositorComponents_.constFind(name);
    return it == compositorComponents_.constEnd() ? ComponentPtr() : it.value().lock();
}

void TravikBuildWidget::SetComponentInternal(ComponentPtr component, ComponentWeakPtr& slot, const char* refreshSlot)
{
    ComponentPtr held = slot.lock();
    if (held && held != component)
    {
        disconnect(held.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)), this, refreshSlot);
        if (Entity* parent = held->ParentEntity())
            parent->RemoveComponent(held, AttributeChange::Default);
    }
    slot = component;
    if (component)
        connect(component.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)), this, refreshSlot,
                Qt::UniqueConnection);
}

void TravikBuildWidget::SetSkyComponent(ComponentPtr component)
{
    SetComponentInternal(component, skyComponent_, SLOT(RefreshSkySettings()));
    RefreshSkySettings();
}

void TravikBuildWidget::SetWaterComponent(ComponentPtr component)
{
    SetComponentInternal(component, waterComponent_, SLOT(RefreshWaterSettings()));
    RefreshWaterSettings();
}

void TravikBuildWidget::SetFogComponent(ComponentPtr component)
{
    SetComponentInternal(component, fogComponent_, SLOT(RefreshFogSettings()));
    RefreshFogSettings();
}

void TravikBuildWidget::SetShadowSetupComponent(ComponentPtr component)
{
    SetComponentInternal(component, shadowSetupComponent_, SLOT(RefreshShadowSetupSettings()));
    RefreshShadowSetupSettings();
}

void TravikBuildWidget::SetTerrainComponent(ComponentPtr component)
{
    SetComponentInternal(component, terrainComponent_, SLOT(RefreshTerrainSettings()));
}

void TravikBuildWidget::SetEnvironmentLightComponent(ComponentPtr component)
{
    SetComponentInternal(component, environmentLightComponent_, SLOT(RefreshEnvironmentLightSettings()));
    RefreshEnvironmentLightSettings();
}

void TravikBuildWidget::SetCompositorComponent(const QString& name, ComponentPtr component)
{
    if (name != "HDR" && name != "Bloom")
    {
        LogWarning("TravikBuildWidget::SetCompositorComponent: trying to set unsupported compositor \"" + name +
                   "\", ignoring.");
        return;
    }
    ComponentPtr held = CompositorComponent(name);
    if (held && held != component)
    {
        disconnect(held.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)), this,
                   SLOT(RefreshCompositorSettings()));
        if (Entity* parent = held->ParentEntity())
            parent->RemoveComponent(held, AttributeChange::Default);
    }
    compositorComponents_[name] = component;
    if (component)
        connect(component.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)), this,
                SLOT(RefreshCompositorSettings()), Qt::UniqueConnection);
    RefreshCompositorSettings();
}

template <typename T> void TravikBuildWidget::Edit(Attribute<T>& attribute, const T& value)
{
    if (UndoManager* undos = buildEditor_ ? buildEditor_->Undos() : nullptr)
        undos->Push(new EditAttributeCommand<T>(&attribute, value));
}

bool TravikBuildWidget::Confirm(const QString& text, const QString& pixmap) const
{
    if (!buildEditor_)
        return false;
    return ::AskYes(buildEditor_->QuestionAsker(), buildEditor_->Notifications(), text, pixmap);
}

bool TravikBuildWidget::ConfirmSwitch(bool live, const QString& text, const QString& pixmap, QComboBox* combo,
                                      int current) const
{
    if (!live || Confirm(text, pixmap))
        return true;
    const bool blocked = combo->blockSignals(true);
    combo->setCurrentIndex(current);
    combo->blockSignals(blocked);
    return false;
}

QAbstractButton* TravikBuildWidget::PanelButton(const QString& name) const
{
    return name.isEmpty() ? nullptr : ui_->frameBuild->findChild<QAbstractButton*>(name);
}

// Wiring

void TravikBuildWidget::ConnectEnvironmentWidgets()
{
    Ui::TravikBuildWidget* f = ui_;
    f->skyComboBox->addItems({tr("None"), tr("Simple"), tr("SkyX"), tr("Orvanite Sky")});
    f->skyComboBox->setCurrentIndex(skyMode_);
    f->waterComboBox->addItems({tr("None"), tr("Simple"), tr("Complex")});
    f->waterComboBox->setCurrentIndex(waterMode_);
    f->cloudTypeComboBox->setCurrentIndex(0);
    f->fogModeComboBox->addItem(tr("Exponentially"), 1);
    f->fogModeComboBox->addItem(tr("ExponentiallySquare"), 2);
    f->fogModeComboBox->addItem(tr("Linear"), 3);
    f->waterHeightSpinBox->setRange(-double(FLT_MAX), double(FLT_MAX));
    f->fogExpDensitySpinBox->setRange(0.0, double(0.4f));
    f->fogStartDistanceSpinBox->setRange(1.0, double(FLT_MAX));
    f->fogEndDistanceSpinBox->setRange(1.0, double(FLT_MAX));
    f->shadowDepthBias1SpinBox->setProperty("shadowBiasIndex", 1);
    f->shadowDepthBias2SpinBox->setProperty("shadowBiasIndex", 2);
    f->shadowDepthBias3SpinBox->setProperty("shadowBiasIndex", 3);
    f->shadowDepthBias4SpinBox->setProperty("shadowBiasIndex", 4);
    f->skyDirValueLabel->setTextFormat(Qt::RichText);
    f->hdrAdvancedOptionsWidget->hide();
    f->bloomAdvancedOptionsWidget->hide();

    typedef void (QComboBox::*ComboIndex)(int);
    typedef void (QDoubleSpinBox::*SpinValue)(double);
    const ComboIndex comboIndex = &QComboBox::currentIndexChanged;
    const SpinValue spinValue = &QDoubleSpinBox::valueChanged;
    typedef void (TravikBuildWidget::*IntSlot)(int);
    connect(f->skyComboBox, comboIndex, this, IntSlot(&TravikBuildWidget::SetSkyMode));
    connect(f->skyAdvancedOptionsButton, &QAbstractButton::toggled, this, &TravikBuildWidget::ShowSkyAdvancedOptions);
    connect(f->cloudTypeComboBox, comboIndex, this, IntSlot(&TravikBuildWidget::SetCloudType));
    connect(f->timeModeComboBox, comboIndex, this, &TravikBuildWidget::SetSkyTimeMode);
    connect(f->timeZoneComboBox, &QComboBox::currentTextChanged, this, &TravikBuildWidget::SetSkyTimeZone);
    connect(f->timeMultiplierSpinBox, spinValue, this, &TravikBuildWidget::SetSkyTimeMultiplier);
    connect(f->latitudeSpinBox, spinValue, this, &TravikBuildWidget::SetSkyLatitude);
    connect(f->longitudeSpinBox, spinValue, this, &TravikBuildWidget::SetSkyLongitude);
    connect(f->skyLightIntensitySpinBox, spinValue, this, &TravikBuildWidget::SetSkyLightIntensity);
    connect(f->skyGodRayIntensitySpinBox, spinValue, this, &TravikBuildWidget::SetSkyGodRayIntensity);
    connect(f->skyGammaSpinBox, spinValue, this, &TravikBuildWidget::SetSkyGamma);
    connect(f->skyTimeSlider, &QSlider::valueChanged, this, IntSlot(&TravikBuildWidget::SetSkyTime));
    connect(f->skyDirSlider, &QSlider::valueChanged, this, &TravikBuildWidget::SetSkyDirection);
    connect(f->skySpeedSlider, &QSlider::valueChanged, this, &TravikBuildWidget::SetSkySpeed);
    connect(f->skyMaterialButton, &QAbstractButton::clicked, this, &TravikBuildWidget::OpenMaterialPickerForSky);
    connect(f->skyDateEdit, &QLineEdit::editingFinished, this, &TravikBuildWidget::SetSkyDate);

    connect(f->waterComboBox, comboIndex, this, IntSlot(&TravikBuildWidget::SetWaterMode));
    connect(f->waterAdvancedOptionsButton, &QAbstractButton::toggled, this,
            &TravikBuildWidget::ShowWaterAdvancedOptions);
    connect(f->waterHeightSpinBox, spinValue, this, &TravikBuildWidget::SetWaterHeight);
    connect(f->waterMaterialButton, &QAbstractButton::clicked, this, &TravikBuildWidget::OpenMaterialPickerForWater);
    connect(f->EC_OrvaniteWaterTypeComboBox, comboIndex, this, &TravikBuildWidget::SetOrvaniteSimModel);
    connect(f->EC_OrvaniteWaterWeatherConditionComboBox, comboIndex, this,
            &TravikBuildWidget::SetOrvaniteWaterWeatherCondition);
    connect(f->EC_OrvaniteWaterColorButton, &QAbstractButton::clicked, this,
            &TravikBuildWidget::OpenColorPickerForOrvaniteWater);
    connect(f->EC_OrvaniteWaterChoppinessSpinBox, spinValue, this, &TravikBuildWidget::SetOrvaniteWaterChoppiness);
    connect(f->EC_OrvaniteWaterReflectionIntensitySpinBox, spinValue, this,
            &TravikBuildWidget::SetOrvaniteWaterReflectionIntensity);
    connect(f->EC_OrvaniteWaterSprayCheckBox, &QAbstractButton::toggled, this,
            &TravikBuildWidget::SetOrvaniteWaterSpray);
    connect(f->EC_OrvaniteWaterReflectionsCheckBox, &QAbstractButton::toggled, this,
            &TravikBuildWidget::SetOrvaniteReflections);

    connect(f->shadowsAdvancedOptionsButton, &QAbstractButton::toggled, this,
            &TravikBuildWidget::ShowShadowSetupAdvancedOptions);
    connect(f->shadowFirstSplitDistSpinBox, spinValue, this, &TravikBuildWidget::SetShadowFirstSplitDist);
    connect(f->shadowFarDistanceSpinBox, spinValue, this, &TravikBuildWidget::SetShadowFarDist);
    connect(f->shadowFadeDistSpinBox, spinValue, this, &TravikBuildWidget::SetShadowFadeDist);
    connect(f->shadowSplitLambdaSpinBox, spinValue, this, &TravikBuildWidget::SetShadowSplitLambda);
    for (QDoubleSpinBox* bias : {f->shadowDepthBias1SpinBox, f->shadowDepthBias2SpinBox, f->shadowDepthBias3SpinBox,
                                 f->shadowDepthBias4SpinBox})
        connect(bias, spinValue, this, &TravikBuildWidget::SetShadowDepthBias);
    connect(f->shadowDebugPanelsCheckBox, &QAbstractButton::toggled, this,
            &TravikBuildWidget::EnableShadowDebugPanels);

    connect(f->fogAdvancedOptionsButton, &QAbstractButton::toggled, this, &TravikBuildWidget::ShowFogAdvancedOptions);
    connect(f->fogColorButton, &QAbstractButton::clicked, this, &TravikBuildWidget::OpenColorPickerForFogColor,
            Qt::UniqueConnection);
    connect(f->fogButton, &QAbstractButton::toggled, this, &TravikBuildWidget::SetFogEnabled, Qt::UniqueConnection);
    connect(f->fogModeComboBox, comboIndex, this, &TravikBuildWidget::SetFogModeInternal, Qt::UniqueConnection);
    connect(f->fogExpDensitySpinBox, spinValue, this, &TravikBuildWidget::SetFogExpDensity, Qt::UniqueConnection);
    connect(f->fogStartDistanceSpinBox, spinValue, this, &TravikBuildWidget::SetFogStartDistance,
            Qt::UniqueConnection);
    connect(f->fogEndDistanceSpinBox, spinValue, this, &TravikBuildWidget::SetFogEndDistance, Qt::UniqueConnection);

    connect(f->hdrCheckBox, &QAbstractButton::toggled, this, &TravikBuildWidget::SetHdrEnabled, Qt::UniqueConnection);
    connect(f->bloomCheckBox, &QAbstractButton::toggled, this, &TravikBuildWidget::SetBloomEnabled,
            Qt::UniqueConnection);
    connect(f->bloomBlurWeightSpinBox, spinValue, this, &TravikBuildWidget::SetBloomBlurWeight);
    connect(f->bloomOriginalImageWeightSpinBox, spinValue, this, &TravikBuildWidget::SetBloomOriginalImageWeight);
    connect(f->hdrBloomWeightSpinBox, spinValue, this, &TravikBuildWidget::SetHdrBloomWeight);
    connect(f->hdrMinLuminanceSpinBox, spinValue, this, &TravikBuildWidget::SetHdrMinLuminance);
    connect(f->hdrMaxLuminanceSpinBox, spinValue, this, &TravikBuildWidget::SetHdrMaxLuminance);

    connect(f->sunlightColorButton, &QAbstractButton::clicked, this,
            &TravikBuildWidget::OpenColorPickerForSunlightColor);
    connect(f->ambientLightColorButton, &QAbstractButton::clicked, this,
            &TravikBuildWidget::OpenColorPickerForAmbientLightColor);
    connect(f->setEnvLightDirFromCamButton, &QAbstractButton::clicked, this,
            &TravikBuildWidget::SetEnvironmentLightDirectionFromCamera);
}

// Detection

void TravikBuildWidget::RefreshEnvironmentPage()
{
    ScenePtr s = scene_.lock();
    if (!s)
        return;
    DisconnectFromScene(s);

    // Viewing changes nothing: the preferred component of what the scene
    // has goes into an empty slot, the others stay in the scene.
    if (!skyComponent_.lock())
    {
        const auto skies = s->Components<EC_Sky>();
        const auto skyXs = s->Components<EC_SkyX>();
        const auto orvaniteSkies = s->Components<EC_OrvaniteSky>();
        EnvironmentSettingMode mode = ES_None;
        ComponentPtr chosen;
        if (!skies.empty())
        {
            mode = Simple;
            chosen = skies.front();
            if (skies.size() > 1)
                LogWarning("TravikBuildEditor: More than one Sky component found in the scene.");
        }
        if (!skyXs.empty())
        {
            if (chosen)
                LogWarning("TravikBuildEditor: Sky will be replaced with SkyX.");
            if (skyXs.size() > 1)
                LogWarning("TravikBuildEditor: More than one SkyX component found in the scene.");
            mode = Complex;
            chosen = skyXs.front();
        }
        if (!orvaniteSkies.empty())
        {
            if (mode == Simple)
                LogWarning("TravikBuildEditor: Sky will be replaced with OrvaniteSky.");
            if (orvaniteSkies.size() > 1)
                LogWarning("TravikBuildEditor: More than one OrvaniteSky component found in the scene.");
            mode = ComplexOrvanite;
            chosen = orvaniteSkies.front();
        }
        skyMode_ = mode;
        SetComponentInternal(chosen, skyComponent_, SLOT(RefreshSkySettings()));
        // The environment light follows the sky without removing anything.
        ComponentWeakPtr lightSlot = environmentLightComponent_;
        if (mode == Complex)
            lightSlot = chosen;
        else if (mode == Simple && !Component<EC_EnvironmentLight>(lightSlot))
        {
            const auto lights = s->Components<EC_EnvironmentLight>();
            if (!lights.empty())
                lightSlot = lights.front();
        }
        if (ComponentPtr old = environmentLightComponent_.lock())
            if (old != lightSlot.lock())
                disconnect(old.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)), this,
                           SLOT(RefreshEnvironmentLightSettings()));
        environmentLightComponent_.reset();
        SetComponentInternal(lightSlot.lock(), environmentLightComponent_, SLOT(RefreshEnvironmentLightSettings()));
        ui_->skyAdvancedOptionsButton->setVisible(skyMode_ != ES_None);
    }

    if (!waterComponent_.lock())
    {
        const auto planes = s->Components<EC_WaterPlane>();
        const auto oceans = s->Components<EC_OrvaniteWater>();
        EnvironmentSettingMode mode = ES_None;
        ComponentPtr chosen;
        if (!planes.empty())
        {
            mode = Simple;
            chosen = planes.front();
            if (planes.size() > 1)
                LogWarning("TravikBuildEditor: More than one WaterPlane component found in the scene.");
        }
        if (!oceans.empty())
        {
            if (chosen)
                LogWarning("TravikBuildEditor: WaterPlane and Hydrax will be replaced with OrvaniteWater.");
            if (oceans.size() > 1)
                LogWarning("TravikBuildEditor: More than one OrvaniteWater component found in the scene.");
            mode = Complex;
            chosen = oceans.front();
        }
        waterMode_ = mode;
        SetComponentInternal(chosen, waterComponent_, SLOT(RefreshWaterSettings()));
        ui_->waterAdvancedOptionsButton->setVisible(waterMode_ != ES_None);
    }

    if (!fogComponent_.lock())
    {
        const auto fogs = s->Components<EC_Fog>();
        fogEnabled_ = !fogs.empty();
        if (fogs.size() > 1)
            LogWarning("TravikBuildEditor: More than one Fog component found in the scene.");
        SetComponentInternal(fogs.empty() ? ComponentPtr() : fogs.front(), fogComponent_, SLOT(RefreshFogSettings()));
    }
    fogEnabled_ = bool(Component<EC_Fog>(fogComponent_));
    ui_->fogAdvancedOptionsButton->setVisible(fogEnabled_);

    // The shadow setup is made only when a shadow value is edited.
    if (!shadowSetupComponent_.lock())
    {
        const auto setups = s->Components<EC_SceneShadowSetup>();
        if (!setups.empty())
            SetComponentInternal(setups.front(), shadowSetupComponent_, SLOT(RefreshShadowSetupSettings()));
    }

    for (auto it = compositorComponents_.begin(); it != compositorComponents_.end(); ++it)
        if (ComponentPtr c = it.value().lock())
            disconnect(c.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)), this,
                       SLOT(RefreshCompositorSettings()));
    compositorComponents_.clear();
    if (EntityPtr environment = buildEditor_ ? buildEditor_->EnvironmentEntity() : EntityPtr())
        for (const auto& compositor : environment->ComponentsOfType<EC_OgreCompositor>())
            SetCompositorComponent(compositor->Name(), compositor);

    RefreshSkySettings();
    RefreshEnvironmentLightSettings();
    RefreshWaterSettings();
    ShowWaterAdvancedOptions(ui_->waterAdvancedOptionsButton->isChecked());
    RefreshFogSettings();
    ShowFogAdvancedOptions(ui_->fogAdvancedOptionsButton->isChecked());
    RefreshShadowSetupSettings();
    RefreshCompositorSettings();
    ConnectToScene(s);
    connect(s.get(), &::Scene::ComponentRemoved, this, &TravikBuildWidget::OnEnvironmentComponentRemoved,
            Qt::UniqueConnection);
    connect(s.get(), &::Scene::ComponentAdded, this, &TravikBuildWidget::OnEnvironmentComponentAdded,
            Qt::UniqueConnection);
}

void TravikBuildWidget::OnEnvironmentComponentRemoved(Entity*, IComponent* component)
{
    if (!component || environmentRefreshQueued_)
        return;
    bool held = false;
    for (const ComponentWeakPtr* slot : {&skyComponent_, &waterComponent_, &fogComponent_, &shadowSetupComponent_,
                                         &environmentLightComponent_})
        held = held || slot->lock().get() == component;
    for (const ComponentWeakPtr& c : compositorComponents_)
        held = held || c.lock().get() == component;
    if (held)
        QueueEnvironmentRefresh();
}

void TravikBuildWidget::OnEnvironmentComponentAdded(Entity*, IComponent* component)
{
    if (!component || environmentRefreshQueued_)
        return;
    static const std::initializer_list<u32> kinds = {
        EC_Sky::TypeIdStatic(),          EC_SkyX::TypeIdStatic(),         EC_OrvaniteSky::TypeIdStatic(),
        EC_WaterPlane::TypeIdStatic(),   EC_OrvaniteWater::TypeIdStatic(), EC_Fog::TypeIdStatic(),
        EC_SceneShadowSetup::TypeIdStatic(), EC_EnvironmentLight::TypeIdStatic(), EC_OgreCompositor::TypeIdStatic()};
    if (std::find(kinds.begin(), kinds.end(), component->TypeId()) != kinds.end())
        QueueEnvironmentRefresh();
}

void TravikBuildWidget::QueueEnvironmentRefresh()
{
    if (environmentRefreshQueued_)
        return;
    environmentRefreshQueued_ = true;
    QTimer::singleShot(0, this, [this]() {
        environmentRefreshQueued_ = false;
        if (buildMode_ == EnvironmentMode)
            RefreshEnvironmentPage();
    });
}

void TravikBuildWidget::RefreshTerrainPage()
{
    ScenePtr s = scene_.lock();
    if (!s || terrainComponent_.lock())
        return;
    const auto terrains = s->Components<EC_Terrain>();
    if (terrains.empty())
        return;
    if (terrains.size() > 1)
        LogWarning("TravikBuildEditor: More than one Terrain component found in the scene.");
    SetTerrainComponent(terrains.front());
}

// Sky

void TravikBuildWidget::SetSkyMode(int index)
{
    if (ConfirmSwitch(bool(skyComponent_.lock()),
                      tr("This will remove your current sky and forgets its settings.<br><br><b>Continue Anyway?</b>"),
                      ":/images/icon-sky.png", ui_->skyComboBox, skyMode_))
        SetSkyMode(EnvironmentSettingMode(index));
}

void TravikBuildWidget::SetSkyMode(EnvironmentSettingMode mode)
{
    const EnvironmentSettingMode previous = skyMode_;
    skyMode_ = mode;
    ScenePtr s = scene_.lock();
    EntityPtr environment = s && buildEditor_ ? buildEditor_->EnvironmentEntity() : EntityPtr();
    if (!s || !environment)
        return;
    QPushButton* button = ui_->skyAdvancedOptionsButton;
    button->setVisible(mode != ES_None);
    if (button->isVisible())
    {
        button->setText(button->isChecked() ? tr("Hide Advanced Options") : tr("Advanced Options"));
        if (previous == ES_None && mode != ES_None)
            button->setChecked(true);
    }
    DisconnectFromScene(s);
    switch (mode)
    {
    case Simple:
        if (!Component<EC_Sky>(skyComponent_))
            SetSkyComponent(environment->GetOrCreateComponent<EC_Sky>(cSkyName, AttributeChange::Default, true));
        if (!Component<EC_EnvironmentLight>(environmentLightComponent_))
            SetEnvironmentLightComponent(environment->GetOrCreateComponent<EC_EnvironmentLight>(
                cEnvironmentLightName, AttributeChange::Default, true));
        break;
    case Complex:
        if (!Component<EC_SkyX>(skyComponent_))
            SetSkyComponent(environment->GetOrCreateComponent<EC_SkyX>(cSkyName, AttributeChange::Default, true));
        if (!Component<EC_SkyX>(environmentLightComponent_))
            SetEnvironmentLightComponent(skyComponent_.lock());
        break;
    case ComplexOrvanite:
        if (!Component<EC_OrvaniteSky>(skyComponent_))
            SetSkyComponent(
                environment->GetOrCreateComponent<EC_OrvaniteSky>(cSkyName, AttributeChange::Default, true));
        break;
    default:
        SetSkyComponent(ComponentPtr());
        SetEnvironmentLightComponent(ComponentPtr());
        button->setChecked(false);
        break;
    }
    ConnectToScene(s);
}

void TravikBuildWidget::ShowSkyAdvancedOptions(bool show)
{
    ui_->skyAdvancedOptionsButton->setText(show ? tr("Hide Advanced Options") : tr("Advanced Options"));
    ui_->skyAdvancedOptionsWidget->setVisible(show);
}

void TravikBuildWidget::SetSkyTime(int value)
{
    if (EC_SkyX* skyX = Component<EC_SkyX>(skyComponent_))
        Edit(skyX->time, float(value / 100.0));
    else if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->time, float(value / 100.0));
}

void TravikBuildWidget::SetSkyTime(const QTime& t)
{
    const float hours = float(t.hour() + t.minute() / 60.0);
    if (EC_SkyX* skyX = Component<EC_SkyX>(skyComponent_))
        Edit(skyX->time, hours);
    else if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->time, hours);
}

void TravikBuildWidget::SetSkyDirection(int value)
{
    const float direction = float(std::fmod(double(value), 360.0));
    if (EC_SkyX* skyX = Component<EC_SkyX>(skyComponent_))
        Edit(skyX->windDirection, direction);
    else if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->windDirection, direction);
}

void TravikBuildWidget::SetSkySpeed(int value)
{
    if (EC_SkyX* skyX = Component<EC_SkyX>(skyComponent_))
        Edit(skyX->windSpeed, float(value));
    else if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->windSpeed, float(value));
}

void TravikBuildWidget::SetSkyTimeMultiplier(double value)
{
    if (EC_SkyX* skyX = Component<EC_SkyX>(skyComponent_))
        Edit(skyX->timeMultiplier, float(value));
    else if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->timeMultiplier, float(value));
}

void TravikBuildWidget::SetSkyLatitude(double value)
{
    if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->latitude, float(value));
}

void TravikBuildWidget::SetSkyLongitude(double value)
{
    if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->longitude, float(value));
}

void TravikBuildWidget::SetSkyLightIntensity(double value)
{
    if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->lightSourceBrightness, float(value));
}

void TravikBuildWidget::SetSkyGodRayIntensity(double value)
{
    if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->godRayIntensity, float(value));
}

void TravikBuildWidget::SetSkyGamma(double value)
{
    if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->gamma, float(value));
}

void TravikBuildWidget::SetSkyTimeMode(int index)
{
    if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        if (index >= 0)
            Edit(sky->timeMode, uint(index));
}

QString TravikBuildWidget::GetSkyTimeZoneString(EC_OrvaniteSky::TimeZone zone)
{
    const int z = int(zone);
    if (z == 0)
        return "UTC";
    if (z >= 1 && z <= 12)
        return QString("UTC+%1").arg(z);
    if (z >= 13 && z <= 24)
        return QString("UTC-%1").arg(z - 12);
    if (z == 25)
        return cDetectZone;
    return QString();
}

void TravikBuildWidget::SetSkyTimeZone(const QString& text)
{
    EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_);
    if (!sky)
        return;
    const QString wanted = text.trimmed().toUpper();
    for (int zone = 0; zone <= 25; ++zone)
        if (GetSkyTimeZoneString(EC_OrvaniteSky::TimeZone(zone)).toUpper() == wanted)
        {
            Edit(sky->timeZone, uint(zone));
            return;
        }
    LogError("Failed to resolve enum from time zone: " + text);
}

void TravikBuildWidget::SetSkyDate()
{
    EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_);
    if (!sky)
        return;
    TravikSignalBlock block({ui_->skyDateEdit});
    const QString text = ui_->skyDateEdit->text().trimmed();
    if (text.isEmpty())
    {
        Edit(sky->date, QString());
        return;
    }
    if (!text.contains('.') && !text.contains('/'))
    {
        LogError(QString("Date attribute '%1' format invalid. Use 'DD.MM.YYYY' or 'DD/MM/YYYY'. Skipping setting time "
                         "and date.")
                     .arg(text));
        ui_->skyDateEdit->setText(cInvalidDate);
        return;
    }
    const QStringList parts = text.split(text.contains('.') ? '.' : '/', Qt::SkipEmptyParts);
    if (parts.size() < 3)
    {
        LogError(QString("Date attribute '%1' does not contain all needed parts. Use 'DD.MM.YYYY' or 'DD/MM/YYYY'. "
                         "Skipping setting time and date.")
                     .arg(text));
        ui_->skyDateEdit->setText(cInvalidDate);
        return;
    }
    Edit(sky->date, text);
}

EC_SkyX::CloudType TravikBuildWidget::CloudType() const
{
    EC_SkyX* skyX = Component<EC_SkyX>(skyComponent_);
    return skyX ? EC_SkyX::CloudType(skyX->cloudType.Get()) : EC_SkyX::None;
}

void TravikBuildWidget::SetCloudType(int index)
{
    if (index < 0)
        return;
    if (Component<EC_SkyX>(skyComponent_))
        SetCloudType(EC_SkyX::CloudType(index));
    else if (Component<EC_OrvaniteSky>(skyComponent_))
        SetCloudType(EC_OrvaniteSky::CloudCoverage(index));
}

void TravikBuildWidget::SetCloudType(EC_SkyX::CloudType type)
{
    if (EC_SkyX* skyX = Component<EC_SkyX>(skyComponent_))
        Edit(skyX->cloudType, int(type));
}

void TravikBuildWidget::SetCloudType(EC_OrvaniteSky::CloudCoverage coverage)
{
    if (EC_OrvaniteSky* sky = Component<EC_OrvaniteSky>(skyComponent_))
        Edit(sky->cloudCoverage, uint(coverage));
}

void TravikBuildWidget::OpenMaterialPickerForSky()
{
    materialRefBeforePick_.clear();
    EC_Sky* sky = Component<EC_Sky>(skyComponent_);
    if (!sky)
        return;
    materialRefBeforePick_ = sky->materialRef.Get().ref;
    OpenStoragePicker(QStringList() << "material", SLOT(SetSkyMaterial(const OrvaniteStorageItem&)),
                      SLOT(RestoreOriginalSkyMaterial()));
}

void TravikBuildWidget::SetSkyMaterial(const OrvaniteStorageItem& item)
{
    if (EC_Sky* sky = Component<EC_Sky>(skyComponent_))
    {
        Edit(sky->materialRef, AssetReference(item.relativeRef, QString()));
        ui_->skyMaterialButton->setText(AssetFilename(item.filename));
    }
}

void TravikBuildWidget::SetSkyMaterial(AssetPtr asset)
{
    EC_Sky* sky = Component<EC_Sky>(skyComponent_);
    if (sky && asset)
        Edit(sky->materialRef, AssetReference(asset->Name(), QString()));
}

void TravikBuildWidget::RestoreOriginalSkyMaterial()
{
    EC_Sky* sky = Component<EC_Sky>(skyComponent_);
    if (sky && !materialRefBeforePick_.isEmpty())
        Edit(sky->materialRef, AssetReference(materialRefBeforePick_, QString()));
}

void TravikBuildWidget::RefreshSkySettings()
{
    Ui::TravikBuildWidget* f = ui_;
    TravikSignalBlock block({f->skyComboBox, f->cloudTypeComboBox, f->timeMultiplierSpinBox, f->skyTimeSlider,
                       f->skyDirSlider, f->skySpeedSlider, f->timeModeComboBox, f->timeZoneComboBox,
                       f->latitudeSpinBox, f->longitudeSpinBox, f->skyLightIntensitySpinBox, f->skyGammaSpinBox,
                       f->skyGodRayIntensitySpinBox});
    EC_OrvaniteSky* orvanite = Component<EC_OrvaniteSky>(skyComponent_);
    EC_SkyX* skyX = orvanite ? nullptr : Component<EC_SkyX>(skyComponent_);
    EC_Sky* sky = orvanite || skyX ? nullptr : Component<EC_Sky>(skyComponent_);

    auto showTimeAndWind = [f](float time, float multiplier, float direction, float speed) {
        f->timeMultiplierSpinBox->setValue(double(multiplier));
        f->skyTimeSlider->setValue(std::isfinite(time) ? int(time * 100.f) : 0);
        f->skyTimeValueLabel->setText(HoursText(time));
        f->skyDirSlider->setValue(WrapDegrees(direction));
        f->skyDirValueLabel->setText(QString("%1&deg;").arg(f->skyDirSlider->value()));
        const double speedFloor = std::isfinite(speed) ? std::floor(double(speed)) : 0.0;
        f->skySpeedSlider->setValue(int(qMin(speedFloor, double(f->skySpeedSlider->maximum()))));
        f->skySpeedValueLabel->setText(QString("%1 m/s").arg(f->skySpeedSlider->value()));
    };

    QSet<QWidget*> hidden;
    if (orvanite)
    {
        f->cloudTypeLabel->setText(tr("Cloud Coverage"));
        f->cloudTypeComboBox->clear();
        f->cloudTypeComboBox->addItems({tr("Use Cloud Layer Components"), tr("No Clouds"), tr("Fair"),
                                        tr("Partly Cloudy"), tr("Mostly Cloudy"), tr("Overcast"), tr("Storm")});
        f->cloudTypeComboBox->setCurrentIndex(int(orvanite->cloudCoverage.Get()));
        f->skyDateEdit->setText(orvanite->date.Get());
        showTimeAndWind(orvanite->time.Get(), orvanite->timeMultiplier.Get(), orvanite->windDirection.Get(),
                        orvanite->windSpeed.Get());
        f->latitudeSpinBox->setValue(double(orvanite->latitude.Get()));
        f->longitudeSpinBox->setValue(double(orvanite->longitude.Get()));
        f->skyLightIntensitySpinBox->setValue(double(orvanite->lightSourceBrightness.Get()));
        f->skyGammaSpinBox->setValue(double(orvanite->gamma.Get()));
        f->skyGodRayIntensitySpinBox->setValue(double(orvanite->godRayIntensity.Get()));
        f->timeModeComboBox->setCurrentIndex(int(orvanite->timeMode.Get()));
        const int zone =
            f->timeZoneComboBox->findText(GetSkyTimeZoneString(EC_OrvaniteSky::TimeZone(orvanite->timeZone.Get())),
                                          Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (zone >= 0)
            f->timeZoneComboBox->setCurrentIndex(zone);
        if (orvanite->timeMode.Get() == 0)
        {
            hidden << f->skyTimeLabel << f->skyTimeValueLabel << f->skyTimeSlider << f->timeMultiplierLabel
                   << f->timeMultiplierSpinBox << f->skyDateLabel << f->skyDateEdit;
            if (f->timeZoneComboBox->currentText().compare(cDetectZone, Qt::CaseInsensitive) != 0)
                hidden << f->longitudeLabel << f->longitudeSpinBox;
        }
        else
            hidden << f->timeZoneLabel << f->timeZoneComboBox;
        f->skyComboBox->setCurrentIndex(ComplexOrvanite);
    }
    else if (skyX)
    {
        f->cloudTypeLabel->setText(tr("Cloud Type"));
        f->cloudTypeComboBox->clear();
        f->cloudTypeComboBox->addItems({tr("None"), tr("Normal"), tr("Volumetric")});
        f->cloudTypeComboBox->setCurrentIndex(skyX->cloudType.Get());
        showTimeAndWind(skyX->time.Get(), skyX->timeMultiplier.Get(), skyX->windDirection.Get(),
                        skyX->windSpeed.Get());
        f->skyComboBox->setCurrentIndex(Complex);
    }
    else if (sky)
    {
        f->skyMaterialButton->setText(AssetFilename(sky->materialRef.Get().ref));
        f->skyComboBox->setCurrentIndex(Simple);
    }
    else
        f->skyComboBox->setCurrentIndex(ES_None);

    const bool plain = !orvanite && !skyX;
    f->skyMaterialLabel->setVisible(plain);
    f->skyMaterialButton->setVisible(plain);
    for (QWidget* w : std::initializer_list<QWidget*>{
             f->skyTimeLabel, f->skyTimeSlider, f->skyTimeValueLabel, f->skyDirLabel, f->skyDirSlider,
             f->skyDirValueLabel, f->skySpeedLabel, f->skySpeedSlider, f->skySpeedValueLabel, f->cloudTypeLabel,
             f->cloudTypeComboBox, f->timeMultiplierLabel, f->timeMultiplierSpinBox})
        w->setVisible(skyX || (orvanite && !hidden.contains(w)));
    for (QWidget* w : std::initializer_list<QWidget*>{
             f->timeModeLabel, f->timeModeComboBox, f->timeZoneLabel, f->timeZoneComboBox, f->latitudeLabel,
             f->latitudeSpinBox, f->longitudeLabel, f->longitudeSpinBox, f->skyLightIntensityLabel,
             f->skyLightIntensitySpinBox, f->skyGammaLabel, f->skyGammaSpinBox, f->skyGodRayIntensityLabel,
             f->skyGodRayIntensitySpinBox, f->skyDateLabel, f->skyDateEdit})
        w->setVisible(orvanite && !hidden.contains(w));
}

// Environment light

Attribute<Color>* TravikBuildWidget::SunlightAttribute(SunlightTarget target) const
{
    switch (target)
    {
    case EnvironmentLightSun:
        if (EC_EnvironmentLight* light = Component<EC_EnvironmentLight>(environmentLightComponent_))
            return &light->sunColor;
        return nullptr;
    case SkyXSun:
    case SkyXMoon:
    {
        EC_SkyX* skyX = Component<EC_SkyX>(environmentLightComponent_);
        if (!skyX)
            skyX = Component<EC_SkyX>(skyComponent_);
        if (!skyX)
            return nullptr;
        return target == SkyXSun ? &skyX->sunlightDiffuseColor : &skyX->moonlightDiffuseColor;
    }
    default:
        return nullptr;
    }
}

TravikBuildWidget::SunlightTarget TravikBuildWidget::CurrentSunlightTarget() const
{
    if (Component<EC_EnvironmentLight>(environmentLightComponent_))
        return EnvironmentLightSun;
    EC_SkyX* skyX = Component<EC_SkyX>(environmentLightComponent_);
    if (!skyX)
        skyX = Component<EC_SkyX>(skyComponent_);
    if (!skyX)
        return NoSunlightTarget;
    if (skyX->IsSunVisible())
        return SkyXSun;
    if (skyX->IsMoonVisible())
        return SkyXMoon;
    return NoSunlightTarget;
}

Attribute<Color>* TravikBuildWidget::AmbientLightAttribute() const
{
    if (EC_EnvironmentLight* light = Component<EC_EnvironmentLight>(environmentLightComponent_))
        return &light->ambientColor;
    EC_SkyX* skyX = Component<EC_SkyX>(environmentLightComponent_);
    if (!skyX)
        skyX = Component<EC_SkyX>(skyComponent_);
    return skyX ? &skyX->ambientLightColor : nullptr;
}

void TravikBuildWidget::OpenColorPickerForSunlightColor()
{
    const SunlightTarget target = CurrentSunlightTarget();
    if (!SunlightAttribute(target))
        return;
    // Close the open picker first: its cancel still sees its own target.
    CloseColorPicker();
    sunlightTarget_ = target;
    Attribute<Color>* attribute = SunlightAttribute(target);
    OpenColorPicker(attribute->Get(), SLOT(SetSunlightColorNoUndo(const QColor&)),
                    SLOT(SetSunlightColorUndo(const QColor&)), SLOT(RestoreSunlightColor()),
                    sender() ? sender()->objectName() : QString());
}

void TravikBuildWidget::SetSunlightColor(const QColor& color, bool undoable)
{
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), SunlightAttribute(sunlightTarget_), Color(color),
                     undoable);
}

void TravikBuildWidget::RestoreSunlightColor()
{
    // The remembered colour itself, not its 16-bit QColor copy.
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), SunlightAttribute(sunlightTarget_), colorBeforePick_,
                     false);
}

void TravikBuildWidget::OpenColorPickerForAmbientLightColor()
{
    if (!AmbientLightAttribute())
        return;
    CloseColorPicker();
    Attribute<Color>* attribute = AmbientLightAttribute();
    OpenColorPicker(attribute->Get(), SLOT(SetAmbientLightColorNoUndo(const QColor&)),
                    SLOT(SetAmbientLightColorUndo(const QColor&)), SLOT(RestoreAmbientLightColor()),
                    sender() ? sender()->objectName() : QString());
}

void TravikBuildWidget::SetAmbientLightColor(const QColor& color, bool undoable)
{
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), AmbientLightAttribute(), Color(color), undoable);
}

void TravikBuildWidget::RestoreAmbientLightColor()
{
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), AmbientLightAttribute(), colorBeforePick_, false);
}

void TravikBuildWidget::SetEnvironmentLightDirectionFromCamera()
{
    ScenePtr s = scene_.lock();
    EC_EnvironmentLight* light = Component<EC_EnvironmentLight>(environmentLightComponent_);
    if (!s || !light || !buildEditor_ || !Fw() || !Fw()->Renderer())
        return;
    Entity* camera = Fw()->Renderer()->MainCamera();
    auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    if (!placeable)
        return;
    const float3 direction = placeable->WorldOrientation() * s->ForwardVector();
    buildEditor_->SetAttribute<float3>(light->sunDirection, direction, nullptr);
}

void TravikBuildWidget::RefreshEnvironmentLightSettings()
{
    Ui::TravikBuildWidget* f = ui_;
    Color sun(0.f, 0.f, 0.f, 1.f), ambient(0.f, 0.f, 0.f, 1.f);
    bool present = false;
    if (EC_EnvironmentLight* light = Component<EC_EnvironmentLight>(environmentLightComponent_))
    {
        sun = light->sunColor.Get();
        ambient = light->ambientColor.Get();
        f->envLightDirectionLabel->setVisible(true);
        f->setEnvLightDirFromCamButton->setVisible(true);
        present = true;
    }
    else if (EC_SkyX* skyX = Component<EC_SkyX>(environmentLightComponent_))
    {
        sun = skyX->sunlightDiffuseColor.Get();
        ambient = skyX->ambientLightColor.Get();
        f->envLightDirectionLabel->setVisible(false);
        f->setEnvLightDirFromCamButton->setVisible(false);
        present = true;
    }
    f->envLightSettingsWidget->setVisible(present);
    f->envLightMissingLabel->setVisible(!present);
    SetButtonColor(f->sunlightColorButton, sun);
    SetButtonColor(f->ambientLightColorButton, ambient);
}

// Pickers

void TravikBuildWidget::OpenColorPicker(const Color& initial, const char* onChanged, const char* onSelected,
                                        const char* onCanceled, const QString& buttonName)
{
    // Closing a shown picker rejects it: its cancel puts its colour back
    // while the remembered colour is still its own.
    CloseColorPicker();
    colorBeforePick_ = initial;
    QWidget* parent = Fw() && Fw()->Ui() ? Fw()->Ui()->MainWindow() : nullptr;
    QColorDialog* dialog =
        initial == Color(0.f, 0.f, 0.f, 1.f) ? new QColorDialog(parent) : new QColorDialog(initial.ToQColor(), parent);
    dialog->setProperty("colorButtonName", buttonName);
    dialog->setOption(QColorDialog::ShowAlphaChannel, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, SIGNAL(currentColorChanged(const QColor&)), this, onChanged, Qt::UniqueConnection);
    connect(dialog, SIGNAL(colorSelected(const QColor&)), this, onSelected, Qt::UniqueConnection);
    connect(dialog, SIGNAL(rejected()), this, onCanceled, Qt::UniqueConnection);
    colorDialog_ = dialog;
    dialog->show();
}

void TravikBuildWidget::CloseColorPicker()
{
    if (QColorDialog* open = colorDialog_)
    {
        colorDialog_ = nullptr;
        open->close();
    }
}

void TravikBuildWidget::SetColorInternal(QColorDialog* dialog, Attribute<Color>* attribute, const Color& color,
                                         bool undoable)
{
    if (!dialog || !attribute)
        return;
    SetButtonColor(PanelButton(dialog->property("colorButtonName").toString().trimmed()), color);
    if (undoable)
    {
        attribute->Set(colorBeforePick_, AttributeChange::Disconnected);
        Edit(*attribute, color);
    }
    else
        attribute->Set(color, AttributeChange::Default);
}

void TravikBuildWidget::SetButtonColor(QAbstractButton* button, const Color& color)
{
    if (!button)
        return;
    const QColor q = color.ToQColor();
    const int lightness = q.lightness();
    QColor text(0, 0, 0);
    if (q.alpha() > 100)
    {
        if (lightness > 190)
            text = QColor(40, 40, 40);
        else if (lightness <= 150)
            text = QColor(255, 255, 255);
    }
    const QString sheet = QString("QPushButton { color: rgb(%1,%2,%3); background-color: rgba(%4,%5,%6,%7); }")
                              .arg(text.red())
                              .arg(text.green())
                              .arg(text.blue())
                              .arg(q.red())
                              .arg(q.green())
                              .arg(q.blue())
                              .arg(q.alpha());
    // A style sheet set again restyles and repaints the button even when it
    // is the same.
    if (button->styleSheet() != sheet)
        button->setStyleSheet(sheet);
}

QColorDialog* TravikBuildWidget::ColorPicker() const
{
    return colorDialog_;
}

QWidget* TravikBuildWidget::AssetPicker() const
{
    return qobject_cast<QWidget*>(assetPicker_.data());
}

void TravikBuildWidget::OpenAssetPicker(const QString& assetType, const char* onChanged, const char* onPicked,
                                        const char* onCanceled)
{
    if (QWidget* open = AssetPicker())
        open->close();
    QWidget* parent = Fw() && Fw()->Ui() ? Fw()->Ui()->MainWindow() : nullptr;
    auto* picker = new AssetsWindow(assetType, Fw(), parent);
    assetPicker_ = picker;
    connect(picker, SIGNAL(SelectedAssetChanged(AssetPtr)), this, onChanged);
    connect(picker, SIGNAL(AssetPicked(AssetPtr)), this, onPicked);
    connect(picker, SIGNAL(PickCanceled()), this, onCanceled);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowFlags(Qt::Tool);
    picker->show();
}

void TravikBuildWidget::OpenStoragePicker(const QStringList& suffixes, const char* onSelected, const char* onCanceled)
{
    OrvaniteStorage* storage = buildEditor_ ? buildEditor_->Storage() : nullptr;
    if (!storage)
        return;
    TravikStorageSelectionDialog* picker = storage->ShowSelectionDialog(suffixes, true, lastStorageDirectory_, nullptr);
    if (!picker)
        return;
    connect(picker, SIGNAL(StorageItemSelected(const OrvaniteStorageItem&)), this, onSelected, Qt::UniqueConnection);
    connect(picker, SIGNAL(Canceled()), this, onCanceled, Qt::UniqueConnection);
}

QString TravikBuildWidget::AssetFilename(QString ref)
{
    if (ref.startsWith("Ogre Media:", Qt::CaseInsensitive))
        ref = ref.mid(11);
    if (!ref.contains('/'))
        return ref;
    const QStringList parts = ref.split('/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}
