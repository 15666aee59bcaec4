// The material editor's shader area: the diffuse mode and shading boxes, the
// generated variant with exactly the chosen defines, recognising and
// upgrading a pass's programs, and the texture and parameter rows.
#include "TravikMaterialEditor.h"
#include "TravikMaterialEditorKeys.h"
#include "TravikMaterialTextureWidget.h"

#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"

#include <OgrePass.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVector2D>

namespace
{
using namespace TravikMaterialEditorKeys;
// Dynamic property on the mode and shading buttons that holds the shader define they stand for;
// LoadShaderFromSelection and LoadShaderAsSelection read it from the shading boxes, so a box
// without it would add an empty define.
const char* const cCompileArgument = "compileArgument";
// One list parameter shared by the four weighted diffuse rows: eight numbers, an x and y tiling
// pair per row. FillTiling works out each row's place in it.
const QString cDiffuseTilings = "diffuseMapTilings";

// Reduces a vertex or fragment program name to the name shared by the pair, so
// "orvanite/DiffuseVP" and "orvanite/DiffuseFP" both become "orvanite/Diffuse". A name without
// either ending comes back unchanged, and an empty one stays empty.
QString WithoutProgramSuffix(QString name)
{
    if (name.endsWith("VP") || name.endsWith("FP"))
        name.chop(2);
    return name;
}

// Fallback for the shared diffuse tilings: four pairs of 1 by 1, so each diffuse map is shown
// untiled until the material or the cache gives other numbers.
QVariantList EightOnes()
{
    QVariantList list;
    for (int i = 0; i < 8; ++i)
        list << 1.0;
    return list;
}
}

QMessageBox::StandardButton TravikMaterialEditor::Ask(const QString& title, const QString& text)
{
    if (question_)
        return question_(title, text);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    // The questions carry <br> markup, which a plain text box would show literally; text from
    // outside therefore has to be escaped before it gets here.
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(QMessageBox::Yes);
    return QMessageBox::StandardButton(box.exec());
}

void TravikMaterialEditor::ShowShaderBox(const QString& title, const QString& markup)
{
    if (question_)
        question_(title, markup);
    else
        ShowMarkupError(title, markup);
}

// Wiring of the buttons, part of building the window.
void TravikMaterialEditor::InitializeShaderArea()
{
    // The solid colour button is left out of this group, so it takes no part in the group's
    // exclusivity.
    auto* group = new QButtonGroup(content_);
    group->setExclusive(true);
    group->addButton(form_.radioButtonDiffuseTexture);
    group->addButton(form_.radioButtonDiffuseWeighted);
    // The starting states are set before the toggled signals are connected below; the other way
    // round, building the window would already load a shader into the pass.
    form_.radioButtonDiffuseTexture->setChecked(true);
    form_.radioButtonDiffuseTexture->setProperty(cCompileArgument, "DIFFUSE_MAPPING");
    form_.radioButtonDiffuseWeighted->setProperty(cCompileArgument, "WEIGHTED_DIFFUSE");
    form_.checkBoxShadingSpecLight->setProperty(cCompileArgument, "SPECULAR_LIGHTING");
    form_.checkBoxShadingSpecMap->setProperty(cCompileArgument, "SPECULAR_MAPPING");
    form_.checkBoxShadingMultiDiffuse->setProperty(cCompileArgument, "MULTI_DIFFUSE");
    form_.checkBoxShadingNormalMap->setProperty(cCompileArgument, "NORMAL_MAPPING");
    form_.checkBoxShadingLightMap->setProperty(cCompileArgument, "LIGHT_MAPPING");
    form_.checkBoxShadingShadows->setProperty(cCompileArgument, "SHADOW_MAPPING");
    form_.radioButtonDiffuseSolidColor->setEnabled(false);
    form_.radioButtonDiffuseSolidColor->hide();
    // Starts checked and locked, because texture mode adds SPECULAR_LIGHTING by itself in
    // LoadShaderFromSelection whatever this box shows.
    form_.checkBoxShadingSpecLight->setChecked(true);
    form_.checkBoxShadingSpecLight->setEnabled(false);
    // The lambda drops the signal's bool: connected directly, the checked state would arrive as
    // readOnly. A toggle by the user thus loads with readOnly false and changes the pass. Code
    // that only wants to show a state has to block the button's signals.
    for (QAbstractButton* button :
         QList<QAbstractButton*>{form_.radioButtonDiffuseTexture, form_.radioButtonDiffuseWeighted,
                                 form_.checkBoxShadingSpecLight, form_.checkBoxShadingSpecMap,
                                 form_.checkBoxShadingMultiDiffuse, form_.checkBoxShadingNormalMap,
                                 form_.checkBoxShadingLightMap, form_.checkBoxShadingShadows})
        connect(button, &QAbstractButton::toggled, this, [this](bool) { LoadShaderFromSelection(); });
}

QList<QCheckBox*> TravikMaterialEditor::ShadingBoxes() const
{
    return {form_.checkBoxShadingSpecLight, form_.checkBoxShadingSpecMap, form_.checkBoxShadingMultiDiffuse,
            form_.checkBoxShadingNormalMap,  form_.checkBoxShadingLightMap, form_.checkBoxShadingShadows};
}

// The layout also holds the parameter widgets, which the cast filters out. Shadow map units get no
// row, so a row's position in this list need not equal its texture unit index.
QList<TravikMaterialTextureWidget*> TravikMaterialEditor::TextureRows() const
{
    QList<TravikMaterialTextureWidget*> rows;
    for (int i = 0; i < form_.texturesLayout->count(); ++i)
        if (auto* row = qobject_cast<TravikMaterialTextureWidget*>(form_.texturesLayout->itemAt(i)->widget()))
            rows << row;
    return rows;
}

QList<QDoubleSpinBox*> TravikMaterialEditor::ParameterBoxes() const
{
    QList<QDoubleSpinBox*> boxes;
    for (int i = 0; i < form_.texturesLayout->count(); ++i)
    {
        QWidget* w = form_.texturesLayout->itemAt(i)->widget();
        // Texture rows are skipped because they hold spin boxes of their own, such as the tiling
        // ones, which are not named float parameters.
        if (w && !qobject_cast<TravikMaterialTextureWidget*>(w))
            boxes << w->findChildren<QDoubleSpinBox*>();
    }
    return boxes;
}

// Without apply the box changes silently; with apply a changed check state emits toggled, which
// runs LoadShaderFromSelection and so rebuilds the pass. A box that already has the wanted check
// state emits nothing, so apply then loads nothing.
void TravikMaterialEditor::SelectShadingCheckbox(QCheckBox* target, bool checked, bool enabled, bool apply)
{
    if (!target)
        return;
    // Keeps the earlier blocking state so that a caller that had already blocked the box finds it
    // still blocked afterwards.
    const bool blocked = !apply && target->blockSignals(true);
    if (target->isChecked() != checked)
        target->setChecked(checked);
    if (target->isEnabled() != enabled)
        target->setEnabled(enabled);
    if (!apply)
        target->blockSignals(blocked);
}

void TravikMaterialEditor::SelectShadingSpecLighting(bool checked, bool enabled, bool apply)
{
    SelectShadingCheckbox(form_.checkBoxShadingSpecLight, checked, enabled, apply);
}

void TravikMaterialEditor::SelectShadingSpecMap(bool checked, bool enabled, bool apply)
{
    SelectShadingCheckbox(form_.checkBoxShadingSpecMap, checked, enabled, apply);
}

void TravikMaterialEditor::SelectShadingMultiDiffuse(bool checked, bool enabled, bool apply)
{
    SelectShadingCheckbox(form_.checkBoxShadingMultiDiffuse, checked, enabled, apply);
}

void TravikMaterialEditor::SelectShadingNormalMap(bool checked, bool enabled, bool apply)
{
    SelectShadingCheckbox(form_.checkBoxShadingNormalMap, checked, enabled, apply);
}

void TravikMaterialEditor::SelectShadingLightMap(bool checked, bool enabled, bool apply)
{
    SelectShadingCheckbox(form_.checkBoxShadingLightMap, checked, enabled, apply);
}

void TravikMaterialEditor::SelectShadingShadows(bool checked, bool enabled, bool apply)
{
    SelectShadingCheckbox(form_.checkBoxShadingShadows, checked, enabled, apply);
}

// Gives an invalid QVariant for a name that was not cached.
QVariant TravikMaterialEditor::ReadShaderNamedParameterCache(const QString& name) const
{
    return namedParameterCache_.value(name);
}

// The cache outlives the rows, which is how a tiling or float value carries over when the user
// switches variants. With overwriteExisting false the value is a mere default: it is stored if the
// name is new and ignored otherwise.
void TravikMaterialEditor::WriteShaderNamedParameterCache(const QString& name, QVariant value, bool overwriteExisting)
{
    if (!overwriteExisting && namedParameterCache_.contains(name))
        return;
    namedParameterCache_[name] = value;
}

// Specular map, second diffuse map and normal map need texture mode; the light map also goes with
// weighted diffuse. Boxes are disabled but not unchecked, so a choice made in texture mode comes
// back when the user returns to it. Specular lighting and shadows are left as they are.
void TravikMaterialEditor::ApplyShadingEnableRules()
{
    const bool texture = form_.radioButtonDiffuseTexture->isChecked();
    const bool weighted = form_.radioButtonDiffuseWeighted->isChecked();
    for (QCheckBox* box : {form_.checkBoxShadingSpecMap, form_.checkBoxShadingMultiDiffuse, form_.checkBoxShadingNormalMap})
    {
        const QSignalBlocker block(box);
        box->setEnabled(texture);
    }
    const QSignalBlocker block(form_.checkBoxShadingLightMap);
    form_.checkBoxShadingLightMap->setEnabled(texture || weighted);
}

// Turns the buttons into a set of defines and loads the variant that has exactly that set. Texture
// mode with just the normal map added gives DIFFUSE_LIGHTING, SPECULAR_LIGHTING, DIFFUSE_MAPPING
// and NORMAL_MAPPING; a variant with a fifth define is passed over. Without a match a box is shown
// and the pass stays as it was.
void TravikMaterialEditor::LoadShaderFromSelection(bool readOnly)
{
    QStringList defines{"DIFFUSE_LIGHTING"};
    if (!form_.radioButtonDiffuseTexture->isChecked() && !form_.radioButtonDiffuseWeighted->isChecked() &&
        !form_.radioButtonDiffuseSolidColor->isChecked())
    {
        // Unblocked, this check would emit toggled and run this method again from inside itself,
        // with readOnly false.
        const QSignalBlocker block(form_.radioButtonDiffuseTexture);
        form_.radioButtonDiffuseTexture->setChecked(true);
    }
    if (form_.radioButtonDiffuseTexture->isChecked())
        defines << "SPECULAR_LIGHTING"
                << "DIFFUSE_MAPPING";
    else if (form_.radioButtonDiffuseWeighted->isChecked())
        defines << "WEIGHTED_DIFFUSE";
    else
    {
        LogError("Diffuse solid color not supported!");
        return;
    }
    // Has to come before the boxes are read: a disabled box adds no define even when it is
    // checked, so the enabled states must fit the current mode.
    ApplyShadingEnableRules();
    for (QCheckBox* box : ShadingBoxes())
        if (box->isEnabled() && box->isChecked())
            defines << box->property(cCompileArgument).toString();
    // An enabled, checked specular lighting box would repeat the define texture mode has already
    // added, and the size comparison below would then reject the right variant.
    defines.removeDuplicates();

    for (const OrvaniteShaderInfo& variant : shaders_)
    {
        // Equal size plus every chosen define being present makes the two sets equal; without the
        // size test a variant with additional defines would match too.
        if (variant.defines.size() != defines.size())
            continue;
        bool all = true;
        for (const QString& d : defines)
            all = all && variant.defines.contains(d);
        if (all)
        {
            LoadShader(variant.name, readOnly);
            return;
        }
    }
    ShowShaderBox("Shader not supported",
                    "Failed to find a matchin shader for the UI selection<br><br>" + defines.join(", ").toHtmlEscaped());
}

// Shows a variant on the buttons and then loads it through LoadShaderFromSelection. What gets
// loaded is found from the button states, not from the shader passed in, so the buttons and the
// loaded variant agree.
void TravikMaterialEditor::LoadShaderAsSelection(const OrvaniteShaderInfo& shader, bool readOnly)
{
    {
        // All the mode buttons are blocked, since checking one unchecks another and either toggle
        // would start a load of its own, with readOnly false, before the shading boxes are set.
        const QSignalBlocker b1(form_.radioButtonDiffuseTexture), b2(form_.radioButtonDiffuseWeighted),
            b3(form_.radioButtonDiffuseSolidColor);
        if (shader.defines.contains("DIFFUSE_MAPPING"))
            form_.radioButtonDiffuseTexture->setChecked(true);
        else if (shader.defines.contains("WEIGHTED_DIFFUSE"))
            form_.radioButtonDiffuseWeighted->setChecked(true);
    }
    ApplyShadingEnableRules();
    for (QCheckBox* box : ShadingBoxes())
    {
        const QSignalBlocker block(box);
        box->setChecked(shader.defines.contains(box->property(cCompileArgument).toString()));
    }
    LoadShaderFromSelection(readOnly);
}

// Decides what to do with the program name found in a pass. A variant's own name is loaded
// read-only, so that recognising a material does not change it; an older alias or a missing shader
// leads to a question, and the pass is changed on Yes alone. Whatever is left ends in one of the
// two boxes at the bottom.
void TravikMaterialEditor::OnShaderChanged(const QString& shaderName)
{
    const QString name = WithoutProgramSuffix(shaderName);
    for (const OrvaniteShaderInfo& variant : shaders_)
    {
        if (name.isEmpty())
        {
            // With no shader name the loop just looks for the basic diffuse variant, the one
            // offered as an upgrade.
            if (variant.name != "orvanite/Diffuse")
                continue;
            auto material = Material();
            // The question comes last in the condition, so a pass without texture units goes
            // straight to the "Shader not defined" box.
            if (material && material->GetPass(techIndex_, passIndex_) &&
                material->GetNumTextureUnits(techIndex_, passIndex_) > 0 &&
                Ask("No shader", "No shader set in this material, but material seems to have texturing.<br><br>Would "
                                 "you like to upgrade to a basic Diffuse shader?") == QMessageBox::Yes)
            {
                LoadShaderAsSelection(variant, false);
                return;
            }
            break;
        }
        // Aliases are tested before the variant's own name, so a variant that answers to both
        // leads to the question rather than to a read-only load.
        if (variant.MatchesAlias(name))
        {
            if (Ask("Shader can be upgraded", "The shader in this material can be upgraded to a new Orvanite "
                                              "shader<br><br>Would you like to upgrade?") == QMessageBox::Yes)
            {
                // Must run while the pass still has its old programs and units: the load that
                // follows clears the programs and removes surplus units.
                CacheCompatibleTextureUnits();
                LoadShaderAsSelection(variant, false);
                return;
            }
            // After a No the search goes on, as a later variant may still match the name; if none
            // does, the "not supported" box appears.
            continue;
        }
        if (variant.Matches(name))
        {
            LoadShaderAsSelection(variant, true);
            return;
        }
    }
    if (name.isEmpty())
        ShowShaderBox("Shader not defined",
                        "There is no shader in this material.<br><br>It is recommended you upgrade the material by "
                        "using the provided user interface. Reopen the material editor to upgrade.");
    else
        ShowShaderBox("Shader not supported",
                        QString("Shader '%1' in this material is not supported by this editor.<br><br>It is "
                                "recommended you upgrade the material by using the provided user interface.")
                            .arg(name.toHtmlEscaped()));
}

void TravikMaterialEditor::ClearShaderArea()
{
    while (QLayoutItem* item = form_.texturesLayout->takeAt(0))
    {
        QWidget* w = item->widget();
        // The reference is kept under the row's texture type. A row without a texture leaves an
        // earlier entry for that type in place instead of blanking it.
        if (auto* row = qobject_cast<TravikMaterialTextureWidget*>(w))
            if (!row->Texture().isEmpty())
                textureCache_[row->TextureType()] = row->Texture();
        // takeAt hands the layout item to the caller, and deleting it does not delete the widget
        // it points to, so both need a delete. The widgets go at once: pointers from an earlier
        // TextureRows or ParameterBoxes call are invalid after this.
        delete item;
        delete w;
    }
}

// Sets up the pass and the shader area for one variant. A change (readOnly
// false) looks the variant up before it touches the pass, and when a row or
// the shadow units cannot be prepared the pass gets its earlier programs,
// parameters and units back: a half-changed pass would show in the world and
// could be saved.
void TravikMaterialEditor::LoadShader(const QString& shaderName, bool readOnly)
{
    // Done before any check, so that a missing material or an unknown shader leaves an empty area
    // and not the rows of the former variant.
    ClearShaderArea();
    auto material = Material();
    if (!material || !material->GetPass(techIndex_, passIndex_))
        return;

    const OrvaniteShaderInfo* variant = nullptr;
    for (const OrvaniteShaderInfo& v : shaders_)
        if (v.name == shaderName)
            variant = &v;
    if (!shaderName.isEmpty() && !variant)
    {
        ShowShaderBox("Unknown Shader", QString("Shader '%1' found in material is unknown to this editor.<br><br>You "
                                                  "can still edit the other properties or change the shader.")
                                              .arg(shaderName.toHtmlEscaped()));
        return;
    }

    // The snapshot must be taken before the programs are cleared below. A read-only load takes
    // none and its rollback restores nothing.
    const OgreMaterialAsset::PassState before =
        readOnly ? OgreMaterialAsset::PassState() : material->TakePassState(techIndex_, passIndex_);
    // Clears the half-built rows, restores the pass and shows its former variant read-only. That
    // inner load comes back through LoadShader, but with readOnly true its own rollback cannot
    // restore or reload, so the recursion ends there. The error is set last, after anything the
    // inner load reports.
    auto rollBack = [&](const QString& error) {
        ClearShaderArea();
        if (!readOnly && material->RestorePassState(techIndex_, passIndex_, before))
        {
            // The buttons and rows show the pass's own variant again.
            const QString previous = material->VertexShader(techIndex_, passIndex_);
            for (const OrvaniteShaderInfo& v : shaders_)
                if (!previous.isEmpty() && v.Matches(previous))
                {
                    LoadShaderAsSelection(v, true);
                    break;
                }
        }
        SetError(error);
    };

    if (!readOnly)
    {
        // Both programs are emptied for the empty shader name too, which is how a pass ends up
        // with no shader at all.
        material->SetVertexShader(techIndex_, passIndex_, "");
        material->SetPixelShader(techIndex_, passIndex_, "");
        Touched();
    }

    if (shaderName.isEmpty())
    {
        // Without a shader the area still offers one diffuse row, for unit 0, built on a variant
        // with no name and no defines.
        auto* row = new TravikMaterialTextureWidget(Fw(), Storage(), Notifications(), material->Name(),
                                                    OrvaniteShaderInfo(QString(), QStringList()), "Diffuse", 0);
        HookTextureEditorSignals(row);
        if (PrepareTextureUnit(0, QStringList(), "DIFFUSE_MAPPING", material.get(), row, readOnly))
            form_.texturesLayout->addWidget(row);
        else
        {
            // The row is not in the layout yet, so ClearShaderArea would not find it and it has to
            // be deleted here.
            delete row;
            rollBack("Failed to create dummy Diffuse texture unit when no shader was selected");
        }
        return;
    }

    if (!readOnly && (!material->SetVertexShader(techIndex_, passIndex_, variant->VertexProgramName()) ||
                      !material->SetPixelShader(techIndex_, passIndex_, variant->FragmentProgramName())))
    {
        rollBack(QString("Failed to set the programs of shader %1").arg(variant->name));
        return;
    }
    if (!BuildShaderRows(*variant, material.get(), readOnly))
        rollBack(lastRowError_);
}

bool TravikMaterialEditor::BuildShaderRows(const OrvaniteShaderInfo& variant, OgreMaterialAsset* material,
                                           bool readOnly)
{
    // Index of the next texture unit, advanced as the defines are walked in the variant's order.
    // If a weighted variant starts at unit 0, the weight map takes 0 and the diffuse maps 1 to 4;
    // shadow maps coming next take 5 to 9 and leave the count at 10.
    int unit = 0;
    for (const QString& define : variant.defines)
    {
        const QString type = variant.TextureType(define, unit);
        // A define without a texture, such as a pure lighting one, uses up no unit.
        if (type.isEmpty())
            continue;
        QStringList titles;
        if (define == "WEIGHTED_DIFFUSE")
        {
            titles << "Weight map";
            for (int i = 1; i <= 4; ++i)
                titles << QString("Diffuse %1").arg(i);
        }
        else if (define == "SHADOW_MAPPING")
        {
            if (!PrepareShadowMaps(unit, define, material, readOnly))
            {
                lastRowError_ = "Failed to create shadow map texture units for selected shader";
                return false;
            }
            // The shadow maps count as five units though they get no rows. This number has to
            // agree with PrepareShadowMaps, or later rows would edit the wrong units and the
            // trimming below would cut at the wrong place.
            unit += 5;
            continue;
        }
        else
            titles << type;

        for (int i = 0; i < titles.size(); ++i)
        {
            auto* row = new TravikMaterialTextureWidget(Fw(), Storage(), Notifications(), material->Name(), variant,
                                                        titles[i], unit);
            // Set before the signals are hooked up, so that whatever the row emits while it is
            // being filled is told apart from an edit by the user; cleared once the row is in the
            // layout.
            row->setProperty(Initializing, true);
            HookTextureEditorSignals(row);
            if (!PrepareTextureUnit(unit, variant.defines, define, material, row, readOnly))
            {
                lastRowError_ = QString("Failed to create texture unit %1 for selected shader").arg(titles[i]);
                // Rows finished earlier are in the layout and go with the caller's rollback; this
                // one is not and would leak.
                delete row;
                return false;
            }
            FillTiling(row, define, define == "WEIGHTED_DIFFUSE" ? i : -1, readOnly);
            form_.texturesLayout->addWidget(row);
            row->setProperty(Initializing, false);
            ++unit;
        }
    }
    // Removes the units the former shader had beyond those needed now. The index stays the same
    // because the units behind move down: with 7 units and 5 needed, index 5 is removed twice. A
    // failed removal must leave the loop, since the count would no longer fall; the variant still
    // counts as loaded.
    if (!readOnly)
        while (material->GetNumTextureUnits(techIndex_, passIndex_) > unit)
            if (!material->RemoveTextureUnit(techIndex_, passIndex_, unit))
            {
                LogError("[TravikMaterialEditor]: Failed to remove texture unit from index " + QString::number(unit));
                break;
            }
    for (const QString& name : variant.FloatTypeNamedParameters())
        AddParameterRow(name, variant, readOnly);
    return true;
}

// weightedIndex: -1 for an ordinary row, else the row's index among the
// weighted rows (0 the weight map, 1-4 the diffuse maps).
void TravikMaterialEditor::FillTiling(TravikMaterialTextureWidget* row, const QString& define, int weightedIndex,
                                      bool readOnly)
{
    auto& ui = row->Ui();
    // Fills and reveals the tiling controls with their signals blocked, so that showing a value is
    // not taken for an edit.
    auto showTiling = [&](double x, double y) {
        const QSignalBlocker bx(ui.doubleSpinBoxTilingX), by(ui.doubleSpinBoxTilingY);
        ui.doubleSpinBoxTilingX->setValue(x);
        ui.doubleSpinBoxTilingY->setValue(y);
        ui.titleTiling->setVisible(true);
        ui.separatorTiling->setVisible(true);
        ui.doubleSpinBoxTilingX->setVisible(true);
        ui.doubleSpinBoxTilingY->setVisible(true);
    };
    // Ordinary rows (-1) and the weight map (0) each have a two-number parameter of their own; the
    // diffuse maps 1 to 4 share one list and are handled further down.
    if (weightedIndex <= 0)
    {
        const QString p =
            weightedIndex == 0 ? QString("weightMapTiling") : OrvaniteShaderInfo::TilingNamedParameterName(define);
        if (p.isEmpty())
            return;
        // Read-only, the material's value replaces the cached one, and the default steps in if the
        // read fails and nothing is cached. In a change the cached value wins, so the user's
        // tiling survives the switch and is written to the new program below.
        if (readOnly)
        {
            const QVariant read = ReadShaderNamedParameter(p, ShaderTypePixel(), QMetaType::QVector2D);
            if (read.isValid() && read.userType() == QMetaType::QVector2D)
                WriteShaderNamedParameterCache(p, read);
            else
                WriteShaderNamedParameterCache(p, QVector2D(1, 1), false);
        }
        else
            WriteShaderNamedParameterCache(p, QVector2D(1, 1), false);
        const QVector2D v = namedParameterCache_.value(p).value<QVector2D>();
        row->setProperty(TilingParameter, p);
        showTiling(double(v.x()), double(v.y()));
        if (!readOnly)
            WriteShaderNamedParameter(p, ShaderTypePixel(), namedParameterCache_.value(p));
        return;
    }
    // The first diffuse row fetches the shared list for all four; rows 2 to 4 rely on it being
    // cached by then, so the rows must be built in order.
    if (weightedIndex == 1)
    {
        if (readOnly)
        {
            const QVariant read = ReadShaderNamedParameter(cDiffuseTilings, ShaderTypePixel(), QMetaType::QVariantList);
            // A list of any other length is refused, because the offsets below count on four full
            // pairs.
            if (read.isValid() && read.toList().size() == 8)
                WriteShaderNamedParameterCache(cDiffuseTilings, read);
            else
                WriteShaderNamedParameterCache(cDiffuseTilings, EightOnes(), false);
        }
        else
            WriteShaderNamedParameterCache(cDiffuseTilings, EightOnes(), false);
    }
    const QVariant v = namedParameterCache_.value(cDiffuseTilings);
    if (v.type() == QVariant::List)
    {
        const QVariantList list = v.toList();
        // Row 1 starts at 0, row 2 at 2, row 3 at 4 and row 4 at 6; row 3 thus shows list entries
        // 4 and 5 as its x and y.
        const int offset = 2 * weightedIndex - 2;
        row->setProperty(TilingParameter, cDiffuseTilings);
        row->setProperty(TilingOffset, offset);
        showTiling(list.value(offset, 0.0).toDouble(), list.value(offset + 1, 0.0).toDouble());
    }
    // The parameter is written as a whole list, not just this row's pair.
    if (!readOnly && v.isValid())
        WriteShaderNamedParameter(cDiffuseTilings, ShaderTypePixel(), v);
}

// Picks the value as FillTiling does: a read-only load prefers what the material holds, a change
// prefers the cache, and the variant's default fills the gap.
void TravikMaterialEditor::AddParameterRow(const QString& name, const OrvaniteShaderInfo& variant, bool readOnly)
{
    if (readOnly)
    {
        const QVariant read = ReadShaderNamedParameter(name, ShaderTypePixel(), QMetaType::Double);
        if (read.isValid() && read.userType() == QMetaType::Double)
            WriteShaderNamedParameterCache(name, read);
        else
            WriteShaderNamedParameterCache(name, double(variant.FloatTypeNamedParameterDefaultValue(name)), false);
    }
    else
        WriteShaderNamedParameterCache(name, double(variant.FloatTypeNamedParameterDefaultValue(name)), false);

    auto* widget = new QWidget();
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(OrvaniteShaderInfo::UserFriendlyNamedParameterName(name), widget));
    auto* box = new QDoubleSpinBox(widget);
    // Decimals and range must be set before the value: with Qt's defaults of two decimals and 0 to
    // 99.99, a value of 0.0125 would be rounded to 0.01 and 250 cut to 99.99.
    box->setDecimals(4);
    box->setSingleStep(0.25);
    box->setRange(-100000, 100000);
    box->setValue(namedParameterCache_.value(name).toDouble());
    box->setProperty(NamedParameter, name);
    box->setProperty(ShaderType, ShaderTypePixel());
    // Connected after setValue, so filling the box does not count as a change of the parameter.
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double value) { OnShaderNamedParameterChanged(value); });
    layout->addWidget(box);
    form_.texturesLayout->addWidget(widget);
    // Writes the cached value rather than the box's, so the box's rounding to four decimals does
    // not reach the material here.
    if (!readOnly)
        WriteShaderNamedParameter(name, ShaderTypePixel(), namedParameterCache_.value(name));
}
