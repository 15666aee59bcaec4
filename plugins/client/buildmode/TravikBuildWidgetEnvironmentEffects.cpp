// Build panel, environment page: the water, fog, shadow and post-processing
// sections. Value edits are undoable; switching fog or an effect on or off
// and the shadow debug panels are direct.
#include "TravikBuildWidget.h"

#include "ui_TravikBuildWidget.h"

#include "TravikBuildEditor.h"
#include "TravikSignalBlock.h"

#include "EC_OgreCompositor.h"
#include "EC_OrvaniteWater.h"
#include "EC_SceneShadowSetup.h"
#include "EC_WaterPlane.h"
#include "Entity.h"
#include "Framework.h"
#include "IAsset.h"
#include "LoggingFunctions.h"
#include "OgreWorld.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UndoCommands.h"
#include "UndoManager.h"

#include <QColorDialog>

#include <cfloat>
#include <cmath>

namespace
{
// These names go to GetOrCreateComponent, so a changed name would no longer match a component
// created under the old one. Both kinds of water share the first name and are told apart by
// component type alone.
const QString cWaterName = "TravikWater";
const QString cFogName = "TravikFog";
const QString cShadowSetupName = "TravikShadowSetup";

/// Whether a "Name=value" entry is the parameter's: exactly two parts and
/// the name, trimmed, equal to the parameter's.
bool IsEntryOf(const QString& entry, const QString& parameter)
{
    // Empty parts are kept, so "BlurWeight=" still counts as an entry with an empty value, while
    // "A=b=c" splits into three parts and is rejected. Only the name is trimmed here; the value is
    // left for the caller to parse.
    const QStringList parts = entry.split('=', Qt::KeepEmptyParts);
    return parts.size() == 2 && parts[0].trimmed() == parameter;
}
}  // namespace

// Carries the undoable edits of the sections below. T is deduced from both the attribute and the
// value, so the two types must agree exactly; that is why callers convert first, as in
// float(value) or uint(index). A bare double for a float attribute would not compile.
template <typename T> static void PushEdit(TravikBuildEditor* editor, Attribute<T>& attribute, const T& value)
{
    // The attribute is not written here; it is handed to the command together with the new value.
    // Without an editor or an undo manager the edit is dropped silently, not applied without undo.
    if (UndoManager* undos = editor ? editor->Undos() : nullptr)
        undos->Push(new EditAttributeCommand<T>(&attribute, value));
}

// Water

void TravikBuildWidget::SetWaterMode(int index)
{
    // The combo box index is cast straight to EnvironmentSettingMode, so the items must stay in
    // the order of the enum. The question concerns existing water, hence the first argument, which
    // is true only while the water component is alive.
    if (ConfirmSwitch(bool(waterComponent_.lock()),
                      tr("This will remove your current water and forgets its settings.<br><br><b>Continue "
                         "Anyway?</b>"),
                      ":/images/icon-boat.png", ui_->waterComboBox, waterMode_))
        SetWaterMode(EnvironmentSettingMode(index));
}

// Swaps the water component for the one the mode needs and carries the height across. For example,
// a plane at y 4.5 replaced by Orvanite water gives a sea level of 4.5. Picking the mode already
// in use keeps the component and writes its own height back.
void TravikBuildWidget::SetWaterMode(EnvironmentSettingMode mode)
{
    // The height has to be read before the swap, because the old component is replaced further
    // down. Each kind keeps it elsewhere: the plane in the y of its position, the ocean in its sea
    // level.
    bool hadWater = true;
    double height = 0.0;
    if (EC_WaterPlane* plane = Component<EC_WaterPlane>(waterComponent_))
        height = double(plane->position.Get().y);
    else if (EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_))
        height = double(ocean->seaLevel.Get());
    else
        hadWater = false;
    // Saved because the next line overwrites waterMode_; the end of the method needs the old mode
    // to tell a first water from a change of kind.
    const EnvironmentSettingMode previous = waterMode_;
    waterMode_ = mode;
    ScenePtr s = scene_.lock();
    EntityPtr environment = s && buildEditor_ ? buildEditor_->EnvironmentEntity() : EntityPtr();
    if (!s || !environment)
        return;
    QPushButton* button = ui_->waterAdvancedOptionsButton;
    button->setVisible(mode != ES_None);
    // In Qt, isVisible() stays false while a parent is hidden, even right after setVisible(true).
    // This text update therefore applies only when the page is on screen; ShowWaterAdvancedOptions
    // sets the text in either case.
    if (button->isVisible())
        button->setText(button->isChecked() ? tr("Hide Advanced Options") : tr("Advanced Options"));
    // The panel is detached from the scene while it changes the component itself. ConnectToScene
    // below is the counterpart, so a return added between the two would leave the panel detached.
    DisconnectFromScene(s);
    if (mode == Simple)
    {
        if (!Component<EC_WaterPlane>(waterComponent_))
            SetWaterComponent(
                environment->GetOrCreateComponent<EC_WaterPlane>(cWaterName, AttributeChange::Default, true));
    }
    else if (mode == Complex)
    {
        if (!Component<EC_OrvaniteWater>(waterComponent_))
            SetWaterComponent(
                environment->GetOrCreateComponent<EC_OrvaniteWater>(cWaterName, AttributeChange::Default, true));
    }
    else
    {
        SetWaterComponent(ComponentPtr());
        button->setChecked(false);
    }
    ConnectToScene(s);
    // The new water takes over the old one's height (one undo step); a
    // first water keeps its own.
    if (hadWater)
        SetWaterHeight(height);
    ShowWaterAdvancedOptions(button->isChecked());
    // Going from no water to some water opens the advanced section. Changing between the two kinds
    // leaves it as the user had it.
    if (button->isVisible() && mode != previous && previous == ES_None)
        button->setChecked(true);
}

// Shows or hides the section and picks the frame for the kind of water present. The request takes
// effect only if the button is not hidden and there is water, so it can be called at any time,
// with the button's current state as its argument.
void TravikBuildWidget::ShowWaterAdvancedOptions(bool show)
{
    Ui::TravikBuildWidget* f = ui_;
    EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_);
    // The plane is looked up only when there is no ocean, so at most one of the two pointers is
    // set. The frame choice below relies on this: a section that is open without an ocean must
    // belong to a plane.
    EC_WaterPlane* plane = ocean ? nullptr : Component<EC_WaterPlane>(waterComponent_);
    // Without water the button keeps the open state the user chose (the
    // "show water advanced options" setting); the section opens with water.
    const bool available = !f->waterAdvancedOptionsButton->isHidden() && (ocean || plane);
    const bool effective = show && available;
    if (available && f->waterAdvancedOptionsButton->isChecked() != effective)
    {
        // Signals are blocked so that correcting the button does not set off its toggle handling
        // from inside this method. The earlier blocking state is put back, not simply cleared, in
        // case a caller had already blocked the button.
        const bool blocked = f->waterAdvancedOptionsButton->blockSignals(true);
        f->waterAdvancedOptionsButton->setChecked(effective);
        f->waterAdvancedOptionsButton->blockSignals(blocked);
    }
    f->waterAdvancedOptionsButton->setText(effective ? tr("Hide Advanced Options") : tr("Advanced Options"));
    f->waterAdvancedOptionsWidget->setVisible(effective);
    f->waterEC_OrvaniteWaterOptionsFrame->setVisible(effective && ocean);
    f->waterEC_WaterPlaneOptionsFrame->setVisible(effective && !ocean);
    // The height controls follow the button and not the section, so the height can be edited with
    // the advanced options closed. isHidden() reports only an explicit hide, so the result is
    // right even while the page is not on screen.
    const bool heightShown = !f->waterAdvancedOptionsButton->isHidden();
    f->waterHeightLabel->setVisible(heightShown);
    f->waterHeightSpinBox->setVisible(heightShown);
    if (effective && ocean)
        SetButtonColor(f->EC_OrvaniteWaterColorButton, ocean->waterColor.Get());
}

// Sends the height to whichever kind of water exists. With neither it does nothing, which
// SetWaterMode depends on: after a switch to no water its hadWater flag is still true and it calls
// this anyway.
void TravikBuildWidget::SetWaterHeight(double height)
{
    if (Component<EC_WaterPlane>(waterComponent_))
        SetWaterPlaneHeight(height);
    else if (Component<EC_OrvaniteWater>(waterComponent_))
        SetOrvaniteWaterHeight(height);
}

void TravikBuildWidget::SetWaterPlaneHeight(double height)
{
    EC_WaterPlane* plane = Component<EC_WaterPlane>(waterComponent_);
    if (!plane || !buildEditor_)
        return;
    // The height is one axis of a float3, so x and z are read back and written unchanged;
    // otherwise a new height would also move the plane sideways.
    const float3 p = plane->position.Get();
    buildEditor_->SetAttribute<float3>(plane->position, float3(p.x, float(height), p.z), nullptr);
}

void TravikBuildWidget::SetOrvaniteWaterHeight(double height)
{
    if (EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_))
        PushEdit(buildEditor_, ocean->seaLevel, float(height));
}

void TravikBuildWidget::SetOrvaniteSimModel(int index)
{
    // A combo box reports index -1 when nothing is selected. The attribute is unsigned, so without
    // the check below -1 would be stored as 4294967295 where uint has 32 bits.
    if (EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_))
        if (index >= 0)
            PushEdit(buildEditor_, ocean->simulationModel, uint(index));
}

void TravikBuildWidget::SetOrvaniteWaterWeatherCondition(int index)
{
    // Same guard as for the simulation model: -1, meaning no selection, must not reach the
    // unsigned attribute.
    if (EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_))
        if (index >= 0)
            PushEdit(buildEditor_, ocean->beaufortScale, uint(index));
}

void TravikBuildWidget::SetOrvaniteWaterChoppiness(double value)
{
    if (EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_))
        PushEdit(buildEditor_, ocean->waveChoppiness, float(value));
}

void TravikBuildWidget::SetOrvaniteWaterReflectionIntensity(double value)
{
    EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_);
    if (!ocean)
        return;
    // Keeps the intensity within 0 to 1, so 1.7 becomes 1 and -0.2 becomes 0. NaN is handled first
    // because every ordered comparison with it is false, which leaves qBound no sound way to bring
    // it into range.
    const float clamped = std::isnan(value) ? 0.f : float(qBound(0.0, value, 1.0));
    PushEdit(buildEditor_, ocean->reflectionIntensity, clamped);
}

void TravikBuildWidget::SetOrvaniteWaterSpray(bool enabled)
{
    if (EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_))
        PushEdit(buildEditor_, ocean->sprayEnabled, enabled);
}

void TravikBuildWidget::SetOrvaniteReflections(bool enabled)
{
    if (EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_))
        PushEdit(buildEditor_, ocean->reflectionsEnabled, enabled);
}

void TravikBuildWidget::OpenColorPickerForOrvaniteWater()
{
    if (!Component<EC_OrvaniteWater>(waterComponent_))
        return;
    // Any open picker is closed before the new one starts. Water and fog restore from the same
    // colorBeforePick_, so two picks at once would share a single saved colour.
    CloseColorPicker();
    // The component is looked up again after closing, so no raw pointer is held across whatever
    // the closing sets off.
    EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_);
    if (!ocean)
        return;
    // SLOT() turns the signatures into strings that Qt resolves at run time. Renaming one of these
    // slots still compiles but breaks the connection. sender() is null when this is called
    // directly and not through a signal, and the object name is then empty.
    OpenColorPicker(ocean->waterColor.Get(), SLOT(SetOrvaniteWaterColorNoUndo(const QColor&)),
                    SLOT(SetOrvaniteWaterColorUndo(const QColor&)), SLOT(RestoreOrvaniteWaterColor()),
                    sender() ? sender()->objectName() : QString());
}

void TravikBuildWidget::SetOrvaniteWaterColor(const QColor& color, bool undoable)
{
    EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_);
    // The cast yields the dialog when its signal led here, and null for any other caller. The
    // attribute pointer is null too if the water has gone while the picker was open, so
    // SetColorInternal has to accept both.
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), ocean ? &ocean->waterColor : nullptr, Color(color),
                     undoable);
}

void TravikBuildWidget::RestoreOrvaniteWaterColor()
{
    EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_);
    // Puts back the colour saved for this pick. It is passed as not undoable, so cancelling a pick
    // does not add a step of its own.
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), ocean ? &ocean->waterColor : nullptr, colorBeforePick_,
                     false);
}

void TravikBuildWidget::OpenMaterialPickerForWater()
{
    // Cleared before the check for a plane, so that a reference left from an earlier pick cannot
    // be restored onto a different water.
    waterMaterialRefBeforePick_.clear();
    EC_WaterPlane* plane = Component<EC_WaterPlane>(waterComponent_);
    if (!plane)
        return;
    waterMaterialRefBeforePick_ = plane->materialRef.Get().ref;
    OpenStoragePicker(QStringList() << "material", SLOT(SetWaterMaterial(const OrvaniteStorageItem&)),
                      SLOT(RestoreOriginalWaterMaterial()));
}

void TravikBuildWidget::SetWaterMaterial(const OrvaniteStorageItem& item)
{
    if (EC_WaterPlane* plane = Component<EC_WaterPlane>(waterComponent_))
    {
        // The attribute stores the storage-relative reference, while the button shows only the
        // file name.
        PushEdit(buildEditor_, plane->materialRef, AssetReference(item.relativeRef, QString()));
        ui_->waterMaterialButton->setText(AssetFilename(item.filename));
    }
}

void TravikBuildWidget::SetWaterMaterial(AssetPtr asset)
{
    EC_WaterPlane* plane = Component<EC_WaterPlane>(waterComponent_);
    if (!plane || !asset)
        return;
    PushEdit(buildEditor_, plane->materialRef, AssetReference(asset->Name(), QString()));
    ui_->waterMaterialButton->setText(AssetFilename(asset->Name()));
}

void TravikBuildWidget::RestoreOriginalWaterMaterial()
{
    EC_WaterPlane* plane = Component<EC_WaterPlane>(waterComponent_);
    if (!plane || waterMaterialRefBeforePick_.isEmpty())
        return;
    // The restore goes through the undo manager like the pick itself, so it is a further step and
    // does not remove the earlier one.
    PushEdit(buildEditor_, plane->materialRef, AssetReference(waterMaterialRefBeforePick_, QString()));
    ui_->waterMaterialButton->setText(AssetFilename(waterMaterialRefBeforePick_));
}

void TravikBuildWidget::RefreshWaterSettings()
{
    Ui::TravikBuildWidget* f = ui_;
    // Filling the widgets must not count as user input. With signals live, each setValue or
    // setCurrentIndex could call the matching setter above and push an undo step for a value that
    // only came from the component.
    TravikSignalBlock block({f->waterComboBox, f->waterHeightSpinBox, f->EC_OrvaniteWaterTypeComboBox,
                       f->EC_OrvaniteWaterWeatherConditionComboBox, f->EC_OrvaniteWaterChoppinessSpinBox,
                       f->EC_OrvaniteWaterSprayCheckBox, f->EC_OrvaniteWaterReflectionsCheckBox,
                       f->EC_OrvaniteWaterReflectionIntensitySpinBox});
    // The combo box index is the enum value itself, as in SetWaterMode. A mode above Complex has
    // no item of its own and is shown as the first one.
    f->waterComboBox->setCurrentIndex(waterMode_ <= Complex ? int(waterMode_) : 0);
    if (EC_WaterPlane* plane = Component<EC_WaterPlane>(waterComponent_))
    {
        f->waterHeightSpinBox->setValue(double(plane->position.Get().y));
        // A plane can be without a material reference; a blank one, or one of spaces only, makes
        // the button fall back to the material name.
        const QString ref = plane->materialRef.Get().ref;
        f->waterMaterialButton->setText(AssetFilename(ref.trimmed().isEmpty() ? plane->materialName.Get() : ref));
    }
    else if (EC_OrvaniteWater* ocean = Component<EC_OrvaniteWater>(waterComponent_))
    {
        f->waterHeightSpinBox->setValue(double(ocean->seaLevel.Get()));
        f->EC_OrvaniteWaterTypeComboBox->setCurrentIndex(int(ocean->simulationModel.Get()));
        f->EC_OrvaniteWaterWeatherConditionComboBox->setCurrentIndex(int(ocean->beaufortScale.Get()));
        f->EC_OrvaniteWaterChoppinessSpinBox->setValue(double(ocean->waveChoppiness.Get()));
        f->EC_OrvaniteWaterSprayCheckBox->setChecked(ocean->sprayEnabled.Get());
        const bool reflections = ocean->reflectionsEnabled.Get();
        f->EC_OrvaniteWaterReflectionsCheckBox->setChecked(reflections);
        f->EC_OrvaniteWaterReflectionIntensitySpinBox->setEnabled(reflections);
        // Its 0 while reflections are off reads as what it is.
        f->EC_OrvaniteWaterReflectionIntensitySpinBox->setSpecialValueText(reflections ? QString() : tr("Off"));
        // Qt shows the special text only when a spin box stands at its minimum, so "Off" appears
        // only if the minimum set in the form equals this 0. The component's own intensity is not
        // touched and returns to the box once reflections are on.
        f->EC_OrvaniteWaterReflectionIntensitySpinBox->setValue(reflections ? double(ocean->reflectionIntensity.Get())
                                                                            : 0.0);
        SetButtonColor(f->EC_OrvaniteWaterColorButton, ocean->waterColor.Get());
    }
    else
        f->waterHeightSpinBox->setValue(0.0);
}

// Fog

EC_Fog::FogMode TravikBuildWidget::FogMode() const
{
    EC_Fog* fog = Component<EC_Fog>(fogComponent_);
    // None has two meanings here: there is no fog component, or there is one whose mode draws
    // nothing. Use fogButton or the component itself to tell them apart.
    return fog ? EC_Fog::FogMode(fog->mode.Get()) : EC_Fog::None;
}

void TravikBuildWidget::SetFogEnabled(bool enabled)
{
    ScenePtr s = scene_.lock();
    EntityPtr environment = s && buildEditor_ ? buildEditor_->EnvironmentEntity() : EntityPtr();
    if (!s || !environment)
        return;
    ui_->fogButton->setText(enabled ? tr("Enabled") : tr("Disabled"));
    QPushButton* button = ui_->fogAdvancedOptionsButton;
    button->setVisible(enabled);
    if (button->isVisible())
        button->setText(button->isChecked() ? tr("Hide Advanced Options") : tr("Advanced Options"));
    // As with the water, the panel is detached while it swaps its own component, and
    // ConnectToScene at the end must be reached on every path.
    DisconnectFromScene(s);
    if (enabled)
    {
        // An existing fog keeps its settings; only a newly requested component gets the starting
        // distances below. They are set directly on the attributes, so they are not undo steps.
        if (!Component<EC_Fog>(fogComponent_))
        {
            auto fog = environment->GetOrCreateComponent<EC_Fog>(cFogName, AttributeChange::Default, true);
            SetFogComponent(fog);
            if (fog)
            {
                fog->startDistance.Set(1750.f, AttributeChange::Default);
                fog->endDistance.Set(3000.f, AttributeChange::Default);
            }
        }
        if (lastFogMode_ != 0)
            SetFogMode(EC_Fog::FogMode(lastFogMode_));
    }
    else
    {
        // Handing over an empty pointer is how the fog is switched off; there is no separate flag
        // on the component for it.
        SetFogComponent(ComponentPtr());
        button->setChecked(false);
    }
    fogEnabled_ = enabled;
    ShowFogAdvancedOptions(enabled);
    ConnectToScene(s);
}

void TravikBuildWidget::SetFogMode(EC_Fog::FogMode mode)
{
    if (EC_Fog* fog = Component<EC_Fog>(fogComponent_))
    {
        lastFogMode_ = fog->mode.Get();
        PushEdit(buildEditor_, fog->mode, int(mode));
    }
    // Needed after each change of mode because the refresh decides which boxes are shown:
    // distances for linear fog, density for the others. It also runs without a fog component and
    // then sets the button to "Disabled".
    RefreshFogSettings();
}

void TravikBuildWidget::SetFogModeInternal(int index)
{
    // The mode comes from the item's data, not from its index. An index of -1 gives an invalid
    // QVariant, so clearing the selection changes nothing.
    const QVariant data = ui_->fogModeComboBox->itemData(index);
    if (data.isValid())
        SetFogMode(EC_Fog::FogMode(data.toUInt()));
}

void TravikBuildWidget::ShowFogAdvancedOptions(bool show)
{
    // Without fog the button keeps the open state the user chose (the
    // "show fog advanced options" setting); the section opens with fog.
    const bool available = ui_->fogButton->isChecked();
    // Availability is read from fogButton and not from the component, so the button must already
    // show the new state when this is called.
    const bool effective = show && available;
    QPushButton* button = ui_->fogAdvancedOptionsButton;
    // Both the text and the checked state change under the block, so setChecked cannot call back
    // into this method through the toggle signal.
    const bool blocked = button->blockSignals(true);
    button->setText(effective ? tr("Hide Advanced Options") : tr("Advanced Options"));
    if (available)
        button->setChecked(effective);
    button->blockSignals(blocked);
    ui_->fogAdvancedOptionsWidget->setVisible(effective);
}

void TravikBuildWidget::SetFogStartDistance(double value)
{
    if (EC_Fog* fog = Component<EC_Fog>(fogComponent_))
        PushEdit(buildEditor_, fog->startDistance, float(value));
}

void TravikBuildWidget::SetFogEndDistance(double value)
{
    if (EC_Fog* fog = Component<EC_Fog>(fogComponent_))
        PushEdit(buildEditor_, fog->endDistance, float(value));
}

void TravikBuildWidget::SetFogExpDensity(double value)
{
    if (EC_Fog* fog = Component<EC_Fog>(fogComponent_))
        PushEdit(buildEditor_, fog->expDensity, float(value));
}

void TravikBuildWidget::OpenColorPickerForFogColor()
{
    if (!Component<EC_Fog>(fogComponent_))
        return;
    CloseColorPicker();
    EC_Fog* fog = Component<EC_Fog>(fogComponent_);
    if (!fog)
        return;
    OpenColorPicker(fog->color.Get(), SLOT(SetFogColorNoUndo(const QColor&)), SLOT(SetFogColorUndo(const QColor&)),
                    SLOT(RestoreFogColor()), sender() ? sender()->objectName() : QString());
}

void TravikBuildWidget::SetFogColor(const QColor& color, bool undoable)
{
    EC_Fog* fog = Component<EC_Fog>(fogComponent_);
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), fog ? &fog->color : nullptr, Color(color), undoable);
}

void TravikBuildWidget::RestoreFogColor()
{
    EC_Fog* fog = Component<EC_Fog>(fogComponent_);
    SetColorInternal(qobject_cast<QColorDialog*>(sender()), fog ? &fog->color : nullptr, colorBeforePick_, false);
}

// Copies the fog component into the widgets. Without fog only the button is updated, and the other
// boxes keep their last contents.
void TravikBuildWidget::RefreshFogSettings()
{
    EC_Fog* fog = Component<EC_Fog>(fogComponent_);
    Ui::TravikBuildWidget* f = ui_;
    // Besides stopping edits from being pushed back, the block matters for the limits below:
    // changing a minimum or maximum can alter a box's value, and that must not be written to the
    // component.
    TravikSignalBlock block({f->fogButton, f->fogModeComboBox, f->fogExpDensitySpinBox, f->fogStartDistanceSpinBox,
                       f->fogEndDistanceSpinBox});
    if (!fog)
    {
        f->fogButton->setChecked(false);
        f->fogButton->setText(tr("Disabled"));
        return;
    }
    SetButtonColor(f->fogColorButton, fog->color.Get());
    const int mode = fog->mode.Get();
    // Fog is on while the component exists; its mode 0 only draws none.
    f->fogButton->setChecked(true);
    f->fogButton->setText(tr("Enabled"));
    const bool linear = mode == EC_Fog::Linearly;
    if (linear)
    {
        // Widen the limits first so that neither value is cut by the other.
        f->fogStartDistanceSpinBox->setMaximum(double(FLT_MAX));
        // Example: the boxes still hold a start limit of 500 from an earlier fog, and the new one
        // runs from 1750 to 3000. Without widening, the start would be cut to 500 on being set.
        f->fogEndDistanceSpinBox->setMinimum(1.0);
    }
    f->fogExpDensitySpinBox->setValue(double(fog->expDensity.Get()));
    f->fogStartDistanceSpinBox->setValue(double(fog->startDistance.Get()));
    f->fogEndDistanceSpinBox->setValue(double(fog->endDistance.Get()));
    // Assumes the items are in mode order starting at mode 1, so mode 2 selects index 1. Mode 0
    // gives -1, which clears the selection. This must agree with the item data read in
    // SetFogModeInternal.
    f->fogModeComboBox->setCurrentIndex(mode - 1);
    if (linear)
    {
        // Ties the boxes together so the user cannot make them cross: with 1750 and 3000, the end
        // may not go below 1750 nor the start above 3000. If the component holds a start beyond
        // its end, the end box is raised to the start, in the display only.
        f->fogEndDistanceSpinBox->setMinimum(f->fogStartDistanceSpinBox->value());
        f->fogStartDistanceSpinBox->setMaximum(f->fogEndDistanceSpinBox->value());
    }
    f->fogExpDensitySpinBox->setVisible(!linear);
    f->fogExpDensityLabel->setVisible(!linear);
    // The list type is spelled out because the braces hold pointers to different widget classes,
    // from which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{f->fogStartDistanceSpinBox, f->fogStartDistanceLabel,
                                                      f->fogEndDistanceSpinBox, f->fogEndDistanceLabel})
        w->setVisible(linear);
}

// Shadows

void TravikBuildWidget::ShowShadowSetupAdvancedOptions(bool show)
{
    ui_->shadowsAdvancedOptionsWidget->setVisible(show);
}

/// The shadow setup to edit: the slot's, else "TravikShadowSetup" made now
/// (entering the page makes none).
static EC_SceneShadowSetup* EditedShadowSetup(TravikBuildWidget* panel, TravikBuildEditor* editor,
                                              const ComponentWeakPtr& slot)
{
    // The usual path: a live setup in the slot is returned as it is, and nothing is created or
    // reconnected.
    if (EC_SceneShadowSetup* setup = panel->Component<EC_SceneShadowSetup>(slot))
        return setup;
    if (!panel->Scene() || !editor)
        return nullptr;
    EntityPtr environment = editor->EnvironmentEntity();
    if (!environment)
        return nullptr;
    ScenePtr s = panel->Scene();
    // Detached for the same reason as in the water and fog switches, so the panel does not react
    // to the component it is adding. All the early returns come before this point.
    panel->DisconnectFromScene(s);
    panel->SetShadowSetupComponent(
        environment->GetOrCreateComponent<EC_SceneShadowSetup>(cShadowSetupName, AttributeChange::Default, true));
    panel->ConnectToScene(s);
    // The slot is a reference to the panel's own weak pointer, so this lookup sees the component
    // just stored. Taking the parameter by value would leave it empty here, and the first edit
    // would be lost.
    return panel->Component<EC_SceneShadowSetup>(slot);
}

// Like the other shadow setters, this may create the setup on the first edit. Only the change of
// value is pushed for undo, not the creation.
void TravikBuildWidget::SetShadowFirstSplitDist(double value)
{
    if (EC_SceneShadowSetup* setup = EditedShadowSetup(this, buildEditor_, shadowSetupComponent_))
        PushEdit(buildEditor_, setup->firstSplitDist, float(value));
}

void TravikBuildWidget::SetShadowFarDist(double value)
{
    if (EC_SceneShadowSetup* setup = EditedShadowSetup(this, buildEditor_, shadowSetupComponent_))
        PushEdit(buildEditor_, setup->farDist, float(value));
}

void TravikBuildWidget::SetShadowFadeDist(double value)
{
    if (EC_SceneShadowSetup* setup = EditedShadowSetup(this, buildEditor_, shadowSetupComponent_))
        PushEdit(buildEditor_, setup->fadeDist, float(value));
}

void TravikBuildWidget::SetShadowSplitLambda(double value)
{
    if (EC_SceneShadowSetup* setup = EditedShadowSetup(this, buildEditor_, shadowSetupComponent_))
        PushEdit(buildEditor_, setup->splitLambda, float(value));
}

// One slot serves all four bias boxes. It finds out which one changed from the sender's
// "shadowBiasIndex" property, so it does nothing when called directly, without a signal from a
// spin box.
void TravikBuildWidget::SetShadowDepthBias(double value)
{
    auto* box = qobject_cast<QDoubleSpinBox*>(sender());
    if (!box)
        return;
    // A missing property converts to 0 and is rejected with the other values outside 1 to 4. The
    // check comes before EditedShadowSetup, so a wrongly set up box does not create a shadow
    // setup.
    const int index = box->property("shadowBiasIndex").toInt();
    if (index < 1 || index > 4)
        return;
    EC_SceneShadowSetup* setup = EditedShadowSetup(this, buildEditor_, shadowSetupComponent_);
    if (!setup)
        return;
    // The property counts from 1 and the array from 0: index 3 takes biases[2], which is
    // depthBias3.
    Attribute<float>* biases[] = {&setup->depthBias1, &setup->depthBias2, &setup->depthBias3, &setup->depthBias4};
    PushEdit(buildEditor_, *biases[index - 1], float(value));
}

void TravikBuildWidget::EnableShadowDebugPanels(bool enabled)
{
    auto world = ogreWorld_.lock();
    if (!scene_.lock() || !world)
        return;
    // The overlays belong to the render world and not to a component, so there is no attribute to
    // push for undo. The world is called only when the state really differs.
    if (world->IsShadowDebugOverlaysVisible() != enabled)
        world->SetShadowDebugOverlays(enabled);
}

void TravikBuildWidget::RefreshShadowSetupSettings()
{
    Ui::TravikBuildWidget* f = ui_;
    TravikSignalBlock block({f->shadowSplitLambdaSpinBox, f->shadowFirstSplitDistSpinBox, f->shadowFarDistanceSpinBox,
                       f->shadowFadeDistSpinBox, f->shadowDepthBias1SpinBox, f->shadowDepthBias2SpinBox,
                       f->shadowDepthBias3SpinBox, f->shadowDepthBias4SpinBox, f->shadowDebugPanelsCheckBox});
    // Without a setup the boxes show the defaults a new one would have.
    ComponentPtr held = shadowSetupComponent_.lock();
    // Declared outside the block below because setup is a raw pointer into it; if it were local to
    // that block, the component could be gone before its values are read. held does the same for a
    // setup from the slot.
    boost::shared_ptr<EC_SceneShadowSetup> defaults;
    EC_SceneShadowSetup* setup = dynamic_cast<EC_SceneShadowSetup*>(held.get());
    if (!setup && Fw() && Fw()->Scene())
    {
        // This component stays in the local pointer and is not put in the slot, so a later edit
        // still goes through EditedShadowSetup to get a real one.
        defaults = Fw()->Scene()->CreateComponent<EC_SceneShadowSetup>(nullptr, "");
        setup = defaults.get();
    }
    if (setup)
    {
        f->shadowSplitLambdaSpinBox->setValue(double(setup->splitLambda.Get()));
        f->shadowFirstSplitDistSpinBox->setValue(double(setup->firstSplitDist.Get()));
        f->shadowFarDistanceSpinBox->setValue(double(setup->farDist.Get()));
        f->shadowFadeDistSpinBox->setValue(double(setup->fadeDist.Get()));
        f->shadowDepthBias1SpinBox->setValue(double(setup->depthBias1.Get()));
        f->shadowDepthBias2SpinBox->setValue(double(setup->depthBias2.Get()));
        f->shadowDepthBias3SpinBox->setValue(double(setup->depthBias3.Get()));
        f->shadowDepthBias4SpinBox->setValue(double(setup->depthBias4.Get()));
    }
    auto world = ogreWorld_.lock();
    if (scene_.lock() && world)
        f->shadowDebugPanelsCheckBox->setChecked(world->IsShadowDebugOverlaysVisible());
}

// Post-processing

void TravikBuildWidget::SetCompositorEnabled(const QString& name, bool enabled)
{
    // The name serves three purposes: it finds the panel's slot, names the component and is the
    // compositor reference, so "HDR" and "Bloom" must be spelled the same everywhere.
    ScenePtr s = scene_.lock();
    if (!s)
        return;
    DisconnectFromScene(s);
    // Looked up before the branch, so switching on an effect that already has a component reuses
    // it along with its parameters.
    ComponentPtr held = CompositorComponent(name);
    if (enabled)
    {
        if (!dynamic_cast<EC_OgreCompositor*>(held.get()))
        {
            EntityPtr environment = buildEditor_ ? buildEditor_->EnvironmentEntity() : EntityPtr();
            if (environment)
                held = environment->GetOrCreateComponent<EC_OgreCompositor>(name, AttributeChange::Default, true);
        }
        // Checked again because creation may not have happened, for instance without an
        // environment entity. Nothing is then stored, but the method still runs on to
        // ConnectToScene.
        if (auto* compositor = dynamic_cast<EC_OgreCompositor*>(held.get()))
        {
            // The reference is set before the enabled flag, so the component already names its
            // effect when it is switched on.
            compositor->compositorref.Set(name, AttributeChange::Default);
            compositor->enabled.Set(true, AttributeChange::Default);
            SetCompositorComponent(name, held);
        }
    }
    else
        SetCompositorComponent(name, ComponentPtr());
    ConnectToScene(s);
}

void TravikBuildWidget::SetHdrEnabled(bool enabled)
{
    SetCompositorEnabled("HDR", enabled);
    ui_->hdrAdvancedOptionsWidget->setVisible(enabled);
}

void TravikBuildWidget::SetBloomEnabled(bool enabled)
{
    SetCompositorEnabled("Bloom", enabled);
    ui_->bloomAdvancedOptionsWidget->setVisible(enabled);
}

// Gives the value to show when the component has no entry for a parameter. Names are matched
// exactly, and an unknown pair gives 0, so a new parameter needs a line here if its default is
// anything else.
double TravikBuildWidget::CompositorParameterDefaultValue(const char* compositor, const char* parameter) const
{
    const QString c = QString::fromUtf8(compositor);
    const QString p = QString::fromUtf8(parameter);
    if (c == "Bloom")
    {
        if (p == "BlurWeight")
            return 0.1;
        if (p == "OriginalImageWeight")
            return 1.0;
    }
    else if (c == "HDR")
    {
        if (p == "BloomWeight")
            return 1.0;
        if (p == "LuminanceMin")
            return 0.0;
        if (p == "LuminanceMax")
            return 1.0;
    }
    return 0.0;
}

double TravikBuildWidget::CompositorParameterValue(const char* compositor, const char* parameter) const
{
    ComponentPtr held = CompositorComponent(QString::fromUtf8(compositor));
    if (auto* c = dynamic_cast<EC_OgreCompositor*>(held.get()))
    {
        const QString name = QString::fromUtf8(parameter);
        for (const QVariant& v : c->parameters.Get())
        {
            const QString entry = v.toString();
            // The value is what follows the equals sign, so "BlurWeight=0.25" gives 0.25. Text
            // that is not a number gives 0 and not the default, since the entry does exist.
            if (IsEntryOf(entry, name))
                return entry.section('=', 1).toDouble();
        }
    }
    return CompositorParameterDefaultValue(compositor, parameter);
}

// Parameters are kept as a list of "Name=value" strings, so a change edits a copy of the list and
// pushes it whole. Undo therefore brings back the full earlier list, including its order.
void TravikBuildWidget::SetCompositorParameterValue(const char* compositor, const char* parameter, double value)
{
    ComponentPtr held = CompositorComponent(QString::fromUtf8(compositor));
    auto* c = dynamic_cast<EC_OgreCompositor*>(held.get());
    if (!c)
        return;
    const QString name = QString::fromUtf8(parameter);
    QVariantList list = c->parameters.Get();
    for (int i = 0; i < list.size(); ++i)
        if (IsEntryOf(list[i].toString(), name))
        {
            list.removeAt(i);
            break;
        }
    list.append(name + "=" + QString::number(value, 'g', 6));
    PushEdit(buildEditor_, c->parameters, list);
}

void TravikBuildWidget::RefreshCompositorSettings()
{
    Ui::TravikBuildWidget* f = ui_;
    TravikSignalBlock block({f->hdrCheckBox, f->hdrBloomWeightSpinBox, f->hdrMinLuminanceSpinBox, f->hdrMaxLuminanceSpinBox,
                       f->bloomCheckBox, f->bloomBlurWeightSpinBox, f->bloomOriginalImageWeightSpinBox});
    // An effect shows on only while its compositor exists and is enabled.
    auto on = [this](const QString& name) {
        auto* c = dynamic_cast<EC_OgreCompositor*>(CompositorComponent(name).get());
        return c && c->enabled.Get();
    };
    const bool hdr = on("HDR");
    f->hdrCheckBox->setChecked(hdr);
    f->hdrAdvancedOptionsWidget->setVisible(hdr);
    // The parameter boxes are filled only while the effect is on; otherwise their section is
    // hidden and they keep what they last showed.
    if (hdr)
    {
        f->hdrBloomWeightSpinBox->setValue(CompositorParameterValue("HDR", "BloomWeight"));
        f->hdrMinLuminanceSpinBox->setValue(CompositorParameterValue("HDR", "LuminanceMin"));
        f->hdrMaxLuminanceSpinBox->setValue(CompositorParameterValue("HDR", "LuminanceMax"));
    }
    const bool bloom = on("Bloom");
    f->bloomCheckBox->setChecked(bloom);
    f->bloomAdvancedOptionsWidget->setVisible(bloom);
    if (bloom)
    {
        f->bloomBlurWeightSpinBox->setValue(CompositorParameterValue("Bloom", "BlurWeight"));
        f->bloomOriginalImageWeightSpinBox->setValue(CompositorParameterValue("Bloom", "OriginalImageWeight"));
    }
}
