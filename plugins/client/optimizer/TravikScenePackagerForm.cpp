// The scene optimizer's page form: its settings, the enabling rules and the
// working folder's picker.
#include "TravikScenePackager.h"

#include "ui_TravikSceneOptimizerWidget.h"

#include "ConfigAPI.h"
#include "Framework.h"

#include <QFileDialog>

namespace
{
/// One setting of the page: its key and how it reads and writes its control.
struct Setting
{
    // The name the value is stored under; renaming it makes values saved earlier go unread.
    const char* key;
    // Puts a stored value into the control, converting it from the variant.
    std::function<void(Ui_TravikSceneOptimizerWidget&, const QVariant&)> read;
    // Takes the control's present value in the form that read accepts, so that a save followed by
    // a load restores it.
    std::function<QVariant(const Ui_TravikSceneOptimizerWidget&)> value;
};

// A template because each control is a different member of the form class. The lambdas capture the
// member pointer and not the widget, so the table holds no widget and works on whichever form is
// passed in.
template <typename Member> Setting Check(const char* key, Member member)
{
    return {key, [member](Ui_TravikSceneOptimizerWidget& ui, const QVariant& v) { (ui.*member)->setChecked(v.toBool()); },
            [member](const Ui_TravikSceneOptimizerWidget& ui) { return QVariant((ui.*member)->isChecked()); }};
}
// A stored value that is not a number converts to 0, and the spin box then limits it to its own
// range.
template <typename Member> Setting Spin(const char* key, Member member)
{
    return {key, [member](Ui_TravikSceneOptimizerWidget& ui, const QVariant& v) { (ui.*member)->setValue(v.toInt()); },
            [member](const Ui_TravikSceneOptimizerWidget& ui) { return QVariant((ui.*member)->value()); }};
}
// Stores the position and not the text, so reordering or inserting items in the form changes what
// saved values select.
template <typename Member> Setting Combo(const char* key, Member member)
{
    return {key,
            [member](Ui_TravikSceneOptimizerWidget& ui, const QVariant& v) { (ui.*member)->setCurrentIndex(v.toInt()); },
            [member](const Ui_TravikSceneOptimizerWidget& ui) { return QVariant((ui.*member)->currentIndex()); }};
}

/// The seventeen settings in the order they are written.
const std::vector<Setting>& Settings()
{
    typedef Ui_TravikSceneOptimizerWidget U;
    // Built on the first call and shared by ReadConfig and SaveConfig, so an entry added here is
    // both loaded and saved. The output directory is shown with the platform's separators but
    // stored with "/".
    static const std::vector<Setting> settings{
        {"outputdir",
         [](U& ui, const QVariant& v) { ui.outputDirectoryLineEdit->setText(QDir::toNativeSeparators(v.toString())); },
         [](const U& ui) { return QVariant(QDir::fromNativeSeparators(ui.outputDirectoryLineEdit->text())); }},
        {"bundleprefix", [](U& ui, const QVariant& v) { ui.bundlePrefixLineEdit->setText(v.toString()); },
         [](const U& ui) { return QVariant(ui.bundlePrefixLineEdit->text()); }},
        Spin("bundlesplitsize", &U::spinBoxSplitSize),
        Check("bundlemeshes", &U::bundleMeshesCheckBox),
        Check("bundlematerials", &U::bundleMaterialsCheckBox),
        Check("bundlegeneratedmaterials", &U::bundleEC_MaterialCheckBox),
        Check("processtextures", &U::checkBoxProcessTextures),
        Check("removeemptyents", &U::removeEmptyEntitiesCheckBox),
        Check("logdebug", &U::checkBoxLogDebug),
        Check("processscriptents", &U::checkBoxProcessScriptEnts),
        Check("processcontenttools", &U::chekBoxProcessContentToolsEnts),
        Combo("maxtexsizemode", &U::comboBoxMaxTexSize),
        Combo("rescaletexmode", &U::comboBoxRescaleMode),
        Combo("textureformat", &U::comboBoxTextureFormat),
        Spin("texturequality", &U::spinBoxTextureQuality),
        Combo("texturemipmapgeneration", &U::comboBoxTextureMipmapGeneration),
        Spin("texturemaxmipmaps", &U::spinBoxTextureMaxMipmaps),
    };
    return settings;
}
}  // namespace

// A key missing from the config leaves its control as it is, so the form's own default stays in
// effect on a first use.
void TravikScenePackager::ReadConfig()
{
    ConfigAPI* config = framework ? framework->Config() : nullptr;
    if (!config || !widget)
        return;
    for (const Setting& setting : Settings())
        if (config->HasKey(ConfigFile, ConfigSection, setting.key))
            setting.read(ui, config->Read(ConfigFile, ConfigSection, setting.key));
}

void TravikScenePackager::SaveConfig()
{
    ConfigAPI* config = framework ? framework->Config() : nullptr;
    if (!config || !widget)
        return;
    // Writes each setting, changed or not; afterwards ReadConfig finds all the keys and no longer
    // falls back to the form's defaults.
    for (const Setting& setting : Settings())
        config->Write(ConfigFile, ConfigSection, setting.key, setting.value(ui));
}

// Locks the form with false and releases it with true. The stop button is the opposite of the
// rest: it shows only while the settings are locked.
void TravikScenePackager::EnableInterface(bool enabled)
{
    if (!widget)
        return;
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.outputDirectoryLineEdit, ui.bundlePrefixLineEdit, ui.spinBoxSplitSize, ui.bundleMeshesCheckBox,
             ui.bundleMaterialsCheckBox, ui.bundleEC_MaterialCheckBox, ui.checkBoxProcessScriptEnts,
             ui.chekBoxProcessContentToolsEnts, ui.removeEmptyEntitiesCheckBox, ui.checkBoxRewriteAssetRefs,
             ui.checkBoxLogDebug, ui.checkBoxProcessTextures, ui.comboBoxTextureFormat, ui.comboBoxRescaleMode,
             ui.comboBoxMaxTexSize, ui.comboBoxTextureMipmapGeneration, ui.spinBoxTextureQuality,
             ui.spinBoxTextureMaxMipmaps, ui.buttonStartProcessing})
        w->setEnabled(enabled);
    ui.buttonStop->setVisible(!enabled);
    if (!enabled)
        return;
    // Packaging and the confirmation change this button's text, so it is set back when the form is
    // released.
    ui.buttonStartProcessing->setText("Run");
    // Must follow the loop above, which enabled the texture controls regardless of the check box;
    // this call disables them again if texture processing is off.
    OnProcessTexturesChanged();
    if (logWindow)
        logWindow->setWindowTitle("Scene Optimizer Log");
}

void TravikScenePackager::OnProcessTexturesChanged()
{
    if (!framework || !widget || !ui.checkBoxProcessTextures)
        return;
    const bool process = ui.checkBoxProcessTextures->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.labelResizeTex, ui.comboBoxMaxTexSize, ui.labelRescaleTex, ui.comboBoxRescaleMode, ui.labelTexFormat,
             ui.comboBoxTextureFormat, ui.labelTexQuality, ui.spinBoxTextureQuality,
             ui.comboBoxTextureMipmapGeneration, ui.spinBoxTextureMaxMipmaps})
        w->setEnabled(process);
    // The loop has just enabled the mipmap limit along with the others, so its own rule is applied
    // on top. With processing off it is disabled already.
    if (process)
        OnProcessMipmapGenerationChanged();
}

void TravikScenePackager::OnProcessMipmapGenerationChanged()
{
    if (!widget)
        return;
    // The check box is tested here as well, since a change of the mipmap mode alone must not
    // enable the limit while texture processing is off.
    ui.spinBoxTextureMaxMipmaps->setEnabled(ui.checkBoxProcessTextures->isChecked() &&
                                            ui.comboBoxTextureMipmapGeneration->currentIndex() == 0);
}

void TravikScenePackager::OnBrowseOutputDir()
{
    // The folder cannot be changed while a run is using it, nor while the field is locked.
    if (!widget || !ui.outputDirectoryLineEdit->isEnabled() || running)
        return;
    const QString title = "Select Optimizer Output Directory";
    const QString start = ui.outputDirectoryLineEdit->text();
    // A picker function set on the packager replaces the standard dialog; both receive the present
    // text as the starting folder.
    const QString chosen = dialogs_.directory
                               ? dialogs_.directory(title, start)
                               : QFileDialog::getExistingDirectory(DialogParent(), title, start,
                                                                   QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty text, and the folder entered before is kept.
    if (!chosen.isEmpty())
        ui.outputDirectoryLineEdit->setText(QDir::toNativeSeparators(chosen));
}
