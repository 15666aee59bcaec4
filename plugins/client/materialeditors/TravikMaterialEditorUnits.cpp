// The material editor's texture units and the shaders' named parameters:
// preparing the units a variant samples (five for shadows), filling each row
// from its unit, applying row edits, engine texture names back to the user's
// references, and reading and writing named constants. Also saving.
#include "TravikMaterialEditor.h"
#include "TravikMaterialEditorKeys.h"
#include "TravikMaterialTextureWidget.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "TextureAsset.h"

#include <OgreGpuProgramParams.h>
#include <OgrePass.h>
#include <OgreTextureUnitState.h>

#include <QDoubleSpinBox>
#include <QVector2D>

#include <algorithm>

namespace
{
using namespace TravikMaterialEditorKeys;
/// The shadow units' kernel texture, a file of the client's shipped media.
const QString cKernelTexture = "Ogre Media:KernelRotation.png";

// Ogre 1.12 keeps the texture name alias, deprecated, for old scripts.
void ClearAlias(Ogre::TextureUnitState* unit)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    unit->setTextureNameAlias("");
#pragma GCC diagnostic pop
}

QString Alias(const Ogre::TextureUnitState* unit)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return QString::fromStdString(unit->getTextureNameAlias());
#pragma GCC diagnostic pop
}

// Builds the value text for the failure message in WriteShaderNamedParameter. Vectors and lists
// need their own branches because QVariant::toString() gives an empty string for both; a QVector2D
// of 2 and 3 becomes "(2, 3)".
QString ValueText(const QVariant& value)
{
    if (value.userType() == QMetaType::QVector2D)
    {
        const QVector2D v = value.value<QVector2D>();
        return QString("(%1, %2)").arg(double(v.x())).arg(double(v.y()));
    }
    if (value.type() == QVariant::List)
    {
        QStringList parts;
        for (const QVariant& v : value.toList())
            parts << v.toString();
        return "(" + parts.join(", ") + ")";
    }
    return value.toString();
}
}

// Looks the unit up afresh on each call, because units can be removed or the material unloaded
// between two edits. The slots below use the pointer at once and do not store it; null means there
// is nothing to edit.
Ogre::TextureUnitState* TravikMaterialEditor::EditedUnit(int index) const
{
    auto material = Material();
    return material ? material->GetTextureUnit(techIndex_, passIndex_, index) : nullptr;
}

// Wires one row to this editor. Qt::UniqueConnection makes a second call for the same row
// harmless: without it each edit would be applied twice. It works only with member function slots,
// so a lambda cannot take their place here.
void TravikMaterialEditor::HookTextureEditorSignals(TravikMaterialTextureWidget* editor)
{
    if (!editor)
        return;
    using Row = TravikMaterialTextureWidget;
    using Me = TravikMaterialEditor;
    connect(editor, &Row::TextureChanged, this, &Me::OnTextureChanged, Qt::UniqueConnection);
    connect(editor, &Row::UVChanged, this, &Me::OnTextureUVChanged, Qt::UniqueConnection);
    connect(editor, &Row::TilingChanged, this, &Me::OnTextureTilingChanged, Qt::UniqueConnection);
    connect(editor, &Row::AddressingChanged, this, &Me::OnTextureAddressingChanged, Qt::UniqueConnection);
    connect(editor, &Row::FilteringChanged, this, &Me::OnTextureFilteringChanged, Qt::UniqueConnection);
    connect(editor, &Row::MaxAnisotropyChanged, this, &Me::OnTextureMaxAnisotropyChanged, Qt::UniqueConnection);
    connect(editor, &Row::ColorOperationChanged, this, &Me::OnTextureColorOperationChanged, Qt::UniqueConnection);
    // This one runs the other way: the editor's signal tells the row to close its texture viewer.
    connect(this, &Me::CloseTextureEditors, editor, &Row::OnCloseTextureEditors, Qt::UniqueConnection);
}

// Makes sure the unit exists, copies its state into the row, then picks the row's texture and
// names the unit. With readOnly the unit list and the unit's name, alias and content type are left
// alone. False means the material, the row or the unit could not be had.
bool TravikMaterialEditor::PrepareTextureUnit(int textureIndex, const QStringList& compileArguments,
                                              const QString& compileArgument, OgreMaterialAsset* material,
                                              TravikMaterialTextureWidget* editor, bool readOnly)
{
    // Shadow mapping takes five units and fills no row, so it branches off before the check that a
    // row was given.
    if (compileArgument == "SHADOW_MAPPING")
        return PrepareShadowMaps(textureIndex, compileArgument, material, readOnly);
    if (!material || !editor)
        return false;
    const int t = techIndex_, p = passIndex_;
    if (!readOnly)
    {
        // Cuts away the units above this index, from the last one down so that lower indices stay
        // put. With 4 units and textureIndex 1, units 3 and 2 go while 0 and 1 remain. A variant's
        // units must therefore be prepared in rising order: preparing unit 0 after unit 1 would
        // remove unit 1 again. The count is read anew after each removal.
        for (int count = material->GetNumTextureUnits(t, p); count > textureIndex + 1;
             count = material->GetNumTextureUnits(t, p))
            if (count < 0 || !material->RemoveTextureUnit(t, p, count - 1))
                return false;
        if (material->GetNumTextureUnits(t, p) < 0)
            return false;
        // New units are added until the index exists, so gaps below it are filled too: with no
        // units and textureIndex 2, three are created.
        while (!material->GetTextureUnit(t, p, textureIndex))
            if (material->CreateTextureUnit(t, p) < 0)
            {
                LogError("[TravikMaterialEditor]: Failed to create texture unit " + QString::number(textureIndex));
                return false;
            }
    }
    Ogre::TextureUnitState* unit = material->GetTextureUnit(t, p, textureIndex);
    // Only a read-only call can accept a missing unit; the row then keeps what it showed and the
    // call still succeeds.
    if (!unit)
        return readOnly;

    {
        auto& ui = editor->Ui();
        // Filling the row must not come back as user edits. The row's own signals are blocked for
        // this scope, and each setter is also passed false for apply.
        const QSignalBlocker b(editor);
        editor->SetAddressing(int(unit->getTextureAddressingMode().u), false);
        editor->SetColorOperation(int(unit->getColourBlendMode().operation), false);
        const unsigned anisotropy = unit->getTextureAnisotropy();
        {
            // The box is set directly and not through a setter of the row, so it needs its own
            // blocker.
            const QSignalBlocker block(ui.maxAnisotropyComboBox);
            // Entry i of the box stands for i + 1, and it ends at 9. Anisotropy 4 selects index 3,
            // 0 and 1 both select index 0, and 16 selects index 8. Only the display is limited
            // here; the unit keeps its value.
            ui.maxAnisotropyComboBox->setCurrentIndex(anisotropy == 0 ? 0 : anisotropy <= 9 ? int(anisotropy) - 1 : 8);
        }
        editor->SetFilteringComplex(int(unit->getTextureFiltering(Ogre::FT_MIN)),
                                    int(unit->getTextureFiltering(Ogre::FT_MAG)),
                                    int(unit->getTextureFiltering(Ogre::FT_MIP)), false);
        // With a shader the coordinate set is fixed by the kind of map, 1 for light maps and 0
        // otherwise, so the UV and colour operation controls are hidden. Without one the unit's
        // own set is shown and can be edited.
        if (!editor->ShaderInfo().name.isEmpty())
        {
            editor->SetUV(compileArgument == "LIGHT_MAPPING" ? 1 : 0, false);
            ui.labelUvTitle->hide();
            ui.uvSpinBox->setEnabled(false);
            ui.uvSpinBox->hide();
            ui.colorOperationComboBox->hide();
        }
        else
            editor->SetUV(int(unit->getTextureCoordSet()), false);
    }
    // The name the script or an earlier edit gave the unit; else the engine's.
    QString ref = material->TextureName(t, p, textureIndex);
    if (ref.isEmpty())
        ref = OgreTextureToAssetReference(material->Name(), QString::fromStdString(unit->getTextureName()));
    ref = ref.trimmed();
    // SetTexture runs its check even with false, and the blocker's scope has ended, so a row that
    // is already hooked reports to OnTextureChanged. That slot returns early when the unit already
    // has this texture. A unit with no texture takes the last one remembered for the row's texture
    // type, if there is one.
    if (!ref.isEmpty())
        editor->SetTexture(ref, false);
    else if (!textureCache_.value(editor->TextureType()).isEmpty())
        editor->SetTexture(textureCache_.value(editor->TextureType()), false);

    if (!readOnly)
    {
        // CacheCompatibleTextureUnits later works out the texture type from this name and the
        // alias, so the name is set and the old alias cleared together. CONTENT_NAMED makes Ogre
        // use the unit's own texture, even if the unit served as a shadow map before.
        unit->setName(OrvaniteShaderInfo::TextureUnitName(compileArguments, compileArgument, textureIndex).toStdString());
        ClearAlias(unit);
        unit->setContentType(Ogre::TextureUnitState::CONTENT_NAMED);
        Touched();
    }
    return true;
}

// Prepares five units in a row: the kernel texture at textureIndex and four shadow maps after it.
// For textureIndex 3 the kernel is unit 3 and the maps are units 4 to 7. There is no row to fill,
// so a read-only call has nothing to do and succeeds at once. On failure the units prepared so far
// stay as they are.
bool TravikMaterialEditor::PrepareShadowMaps(int textureIndex, const QString& compileArgument,
                                             OgreMaterialAsset* material, bool readOnly)
{
    if (readOnly)
        return true;
    if (!material)
        return false;
    const int t = techIndex_, p = passIndex_;
    for (int s = textureIndex; s < textureIndex + 5; ++s)
    {
        // The old unit is removed so that its settings do not carry over. Removal moves the later
        // units one place down, so slot s may now hold the next old unit; the loop below creates a
        // unit only if the slot is empty.
        if (material->GetTextureUnit(t, p, s))
            material->RemoveTextureUnit(t, p, s);
        while (!material->GetTextureUnit(t, p, s))
            if (material->CreateTextureUnit(t, p) < 0)
            {
                LogError("[TravikMaterialEditor]: Failed to create shadow map texture unit " +
                         QString::number(textureIndex));
                return false;
            }
        Ogre::TextureUnitState* unit = material->GetTextureUnit(t, p, s);
        if (s == textureIndex)
        {
            unit->setName("shadowKernelRotation");
            ClearAlias(unit);
            unit->setContentType(Ogre::TextureUnitState::CONTENT_NAMED);
            if (!material->SetTexture(t, p, s, cKernelTexture))
            {
                LogError("[TravikMaterialEditor]: Failed to set the shadow kernel texture " + cKernelTexture);
                return false;
            }
            // The kernel texture holds data rather than a picture, so it is read without blending
            // neighbouring texels.
            unit->setTextureFiltering(Ogre::TFO_NONE);
        }
        else
        {
            // An earlier unit moved up here loses its texture.
            material->SetTexture(t, p, s, QString());
            // The number in the name counts from the start of the shadow block, so the maps get 1
            // to 4 wherever the block begins.
            unit->setName(OrvaniteShaderInfo::TextureUnitName(QStringList(), compileArgument, s - textureIndex)
                              .toStdString());
            ClearAlias(unit);
            // With CONTENT_SHADOW Ogre binds the scene's shadow textures to the unit itself, so no
            // texture name is set. Clamping keeps lookups past the edge of a map from wrapping
            // round to its other side.
            unit->setContentType(Ogre::TextureUnitState::CONTENT_SHADOW);
            unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);
        }
    }
    Touched();
    return true;
}

// Turns an engine texture name into a reference as the user would write it, relative to the
// material's folder where possible. For material "media/mats/wall.material", the texture
// "media/mats/brick.dds" becomes "brick.dds", while one in another folder keeps its full
// reference. An empty name stays empty.
QString TravikMaterialEditor::OgreTextureToAssetReference(const QString& materialRef, QString textureRef) const
{
    if (textureRef.isEmpty())
        return QString("");
    QString folder;
    if (materialRef.endsWith('/'))
        folder = materialRef;
    else
    {
        const int slash = materialRef.lastIndexOf('/');
        folder = slash < 0 ? QString("") : materialRef.left(slash + 1);
    }
    // This must come first, as both the asset lookup and the folder comparison below work on the
    // decoded reference.
    textureRef = AssetAPI::DesanitateAssetRef(textureRef);
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    // Gives the asset only if it is known, is a texture and has finished loading; otherwise null.
    // Without an AssetAPI the answer is null as well.
    auto loadedTexture = [assets](const QString& name) -> AssetPtr {
        AssetPtr asset = assets ? assets->FindAsset(name) : AssetPtr();
        return asset && dynamic_cast<TextureAsset*>(asset.get()) && asset->IsLoaded() ? asset : AssetPtr();
    };
    // A texture named .dds may come from a .crn asset. If "brick.dds" is not a loaded texture but
    // "brick.crn" is, the .crn name is used. Cutting 3 characters leaves the dot in place.
    if (textureRef.endsWith(".dds", Qt::CaseInsensitive) && !loadedTexture(textureRef))
        if (AssetPtr crn = loadedTexture(textureRef.left(textureRef.size() - 3) + "crn"))
            textureRef = crn->Name();
    if (!folder.isEmpty() && textureRef.startsWith(folder, Qt::CaseInsensitive))
        textureRef = textureRef.mid(folder.size());
    return textureRef;
}

// Remembers the texture in use for each texture type, so that PrepareTextureUnit can offer it
// again when another variant has a unit of that type. If two units share a type, the later one
// wins.
void TravikMaterialEditor::CacheCompatibleTextureUnits()
{
    auto material = Material();
    if (!material || !material->GetPass(techIndex_, passIndex_))
        return;
    const int count = material->GetNumTextureUnits(techIndex_, passIndex_);
    for (int i = 0; i < count; ++i)
    {
        Ogre::TextureUnitState* unit = material->GetTextureUnit(techIndex_, passIndex_, i);
        QString ref = material->TextureName(techIndex_, passIndex_, i);
        if (ref.isEmpty())
            ref = OgreTextureToAssetReference(material->Name(), QString::fromStdString(unit->getTextureName()));
        ref = ref.trimmed();
        // Units without a texture are skipped, so an entry cached earlier is not overwritten with
        // an empty one.
        if (ref.isEmpty())
            continue;
        const QString type =
            OrvaniteShaderInfo::TextureTypeFromTextureUnit(QString::fromStdString(unit->getName()), Alias(unit));
        if (!type.isEmpty())
            textureCache_[type] = ref;
    }
}

// Reads a float constant from the current pass in the form asked for by type: a double takes the
// first value, a QVector2D the first two, a QVariantList all of them. An invalid QVariant means
// failure, so callers must test for it before they use the result.
QVariant TravikMaterialEditor::ReadShaderNamedParameter(const QString& namedParameter, const QString& shaderType,
                                                        int type)
{
    auto material = Material();
    Ogre::Pass* pass = material ? material->GetPass(techIndex_, passIndex_) : nullptr;
    if (!pass)
        return QVariant();
    // The comparison is exact, and whatever is not the vertex type is read from the fragment
    // program.
    const bool vertex = shaderType == ShaderTypeVertex();
    if (vertex ? !pass->hasVertexProgram() : !pass->hasFragmentProgram())
    {
        LogError("TravikMaterialEditor::ReadShaderNamedParameter: Pass does not contain the program you are looking "
                 "for.");
        return QVariant();
    }
    Ogre::GpuProgramParametersSharedPtr params =
        vertex ? pass->getVertexProgramParameters() : pass->getFragmentProgramParameters();
    if (!params || !params->hasNamedParameters())
    {
        LogError("TravikMaterialEditor::ReadShaderNamedParameter: Program has no named parameters.");
        return QVariant();
    }
    const std::string wanted = namedParameter.toStdString();
    for (const auto& entry : params->getConstantDefinitions().map)
    {
        // Ogre also lists array constants under names with an index. Entries with "[0]" are passed
        // over, so an array is read through its plain name.
        if (entry.first.find("[0]") != std::string::npos || entry.first != wanted)
            continue;
        const Ogre::GpuConstantDefinition& def = entry.second;
        // The index below is used on the float constants, so a constant of another type has to
        // stop here.
        if (!def.isFloat())
        {
            LogError("TravikMaterialEditor::ReadShaderNamedParameter: Only float based parameters can be read.");
            return QVariant();
        }
        // The number of floats held: 4 for a single float4, 12 for an array of three. Some shader
        // languages pad elements to four floats, so a list can come out longer than the declared
        // type.
        const size_t n = size_t(def.elementSize) * size_t(def.arraySize);
        const float* values = n > 0 ? params->getFloatPointer(def.physicalIndex) : nullptr;
        if (type == QMetaType::Double)
        {
            // This check also guards the pointer, which is null when n is 0.
            if (n < 1)
            {
                LogError(QString("TravikMaterialEditor::ReadShaderNamedParameter: Parameter size %1 not enough for "
                                 "QVariant::Double")
                             .arg(n));
                return QVariant();
            }
            return QVariant(double(values[0]));
        }
        if (type == QMetaType::QVector2D)
        {
            if (n < 2)
            {
                LogError(QString("TravikMaterialEditor::ReadShaderNamedParameter: Parameter size %1 not enough for "
                                 "QVector2D")
                             .arg(n));
                return QVariant();
            }
            return QVariant::fromValue(QVector2D(values[0], values[1]));
        }
        if (type == QMetaType::QVariantList)
        {
            QVariantList list;
            for (size_t i = 0; i < n; ++i)
                list << QVariant::fromValue(values[i]);
            return list;
        }
        // The constant exists but the requested type is not one of the three forms above.
        return QVariant();
    }
    // No constant has this name. Unlike the failures above, this one is not logged.
    return QVariant();
}

// Writes a constant through the material asset and, if that succeeds, remembers the value. The
// asset takes a list, so the value is converted first: a list passes as it is and a single number
// becomes a list of one.
bool TravikMaterialEditor::WriteShaderNamedParameter(const QString& namedParameter, const QString& shaderType,
                                                     QVariant value)
{
    auto material = Material();
    if (!material || !material->GetPass(techIndex_, passIndex_))
        return false;
    QVariantList list;
    if (value.userType() == QMetaType::QVector2D)
    {
        const QVector2D v = value.value<QVector2D>();
        // A vector is widened to four values, so (2, 3) is written as 2, 3, 0, 0. The last two are
        // set to zero, not kept from before.
        list << double(v.x()) << double(v.y()) << 0.0 << 0.0;
    }
    else if (value.type() == QVariant::List)
        list = value.toList();
    else
        list << value;
    bool ok = false;
    bool pixel = false;
    if (shaderType.compare(ShaderTypePixel(), Qt::CaseInsensitive) == 0)
    {
        pixel = true;
        ok = material->SetPixelShaderParameter(techIndex_, passIndex_, namedParameter, list);
    }
    else if (shaderType.compare(ShaderTypeVertex(), Qt::CaseInsensitive) == 0)
        ok = material->SetVertexShaderParameter(techIndex_, passIndex_, namedParameter, list);
    else
        return false;
    if (!ok)
    {
        SetError(QString("Failed to update %1 shader named parameter '%2' to %3")
                     .arg(pixel ? "pixel" : "vertex", namedParameter, ValueText(value)));
        // The cache is left alone here, so it holds the last value that the material accepted.
        return false;
    }
    // The value is stored in its given form, not as the widened list. OnTextureTilingChanged
    // depends on this: it needs a cached list to change two entries of it.
    namedParameterCache_[namedParameter] = value;
    Touched();
    return true;
}

// Works only as a slot, since it learns from the sending box which constant to write: the box must
// carry the parameter name and the shader type as string properties. If either is absent or of
// another type, nothing is written.
void TravikMaterialEditor::OnShaderNamedParameterChanged(double value, bool apply)
{
    if (!apply)
        return;
    QObject* box = sender();
    if (!box)
        return;
    const QVariant name = box->property(NamedParameter), type = box->property(ShaderType);
    if (!name.isValid() || name.isNull() || name.type() != QVariant::String || !type.isValid() || type.isNull() ||
        type.type() != QVariant::String)
        return;
    WriteShaderNamedParameter(name.toString(), type.toString(), value);
}

// Applies a row's verified reference to its unit, or takes the texture away when the reference is
// empty. It is also reached while rows are being filled, so it has to tell real edits from
// repeats.
void TravikMaterialEditor::OnTextureChanged(int textureUnitIndex, const QString& textureRef)
{
    auto material = Material();
    Ogre::TextureUnitState* unit = EditedUnit(textureUnitIndex);
    if (!material || !unit)
        return;
    const QString now = material->TextureName(techIndex_, passIndex_, textureUnitIndex);
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    // Both references are resolved against the material before comparing, so a short name and the
    // full reference to the same texture count as equal.
    auto resolved = [&](const QString& ref) { return assets ? assets->ResolveAssetRef(material->Name(), ref) : ref; };
    // The unit already names this texture (a row filled from its unit): no change.
    const bool same = textureRef.trimmed().isEmpty()
                          ? now.isEmpty() && unit->getTextureName().empty()
                          : !now.isEmpty() && resolved(now) == resolved(textureRef.trimmed());
    // The unit can already name the texture while the engine has none set on it. The texture is
    // then set again, but the check further down does not count that as an edit.
    if (same && (textureRef.trimmed().isEmpty() || !unit->getTextureName().empty()))
        return;
    material->SetTexture(techIndex_, passIndex_, textureUnitIndex, textureRef.trimmed());
    QObject* row = sender();
    // A row marked as Initializing is being filled by the program, so its texture is applied
    // without marking the material as edited.
    if (same || (row && row->property(Initializing).toBool()))
        return;
    Touched();
}

void TravikMaterialEditor::OnTextureUVChanged(int textureUnitIndex, int uv)
{
    if (Ogre::TextureUnitState* unit = EditedUnit(textureUnitIndex))
    {
        // The lower bound comes before the cast: -1 turned into unsigned would ask for coordinate
        // set 4294967295.
        unit->setTextureCoordSet(unsigned(qMax(0, uv)));
        Touched();
    }
}

void TravikMaterialEditor::OnTextureAddressingChanged(int textureUnitIndex, int addressing)
{
    auto material = Material();
    if (material && EditedUnit(textureUnitIndex))
    {
        // This edit goes through the material asset, which takes the mode as a plain number; the
        // unit is looked up only to be sure that it exists.
        material->SetTextureAddressingMode(techIndex_, passIndex_, textureUnitIndex, addressing);
        Touched();
    }
}

void TravikMaterialEditor::OnTextureFilteringChanged(int textureUnitIndex, int filtering)
{
    if (Ogre::TextureUnitState* unit = EditedUnit(textureUnitIndex))
    {
        // The row sends the index of its list, which matches the values of Ogre's enum from 0 to
        // 3. A number outside them, such as -1 for no selection, must not be cast, so the filter
        // stays as it is.
        if (filtering >= int(Ogre::TFO_NONE) && filtering <= int(Ogre::TFO_ANISOTROPIC))
            unit->setTextureFiltering(Ogre::TextureFilterOptions(filtering));
        Touched();
    }
}

void TravikMaterialEditor::OnTextureMaxAnisotropyChanged(int textureUnitIndex, uint maxAnisotropy)
{
    if (Ogre::TextureUnitState* unit = EditedUnit(textureUnitIndex))
    {
        // SetMaxAnisotropy in the row has already limited the value to 1 to 9.
        unit->setTextureAnisotropy(maxAnisotropy);
        Touched();
    }
}

void TravikMaterialEditor::OnTextureColorOperationChanged(int textureUnitIndex, int operation)
{
    if (Ogre::TextureUnitState* unit = EditedUnit(textureUnitIndex))
    {
        // The range keeps the cast to the enum valid. The operation combines the unit's texture
        // with the result of the units before it. The two white colours and the 0.0 only fill the
        // arguments for manual sources and manual blending.
        if (operation >= int(Ogre::LBX_SOURCE1) && operation <= int(Ogre::LBX_DOTPRODUCT))
            unit->setColourOperationEx(Ogre::LayerBlendOperationEx(operation), Ogre::LBS_TEXTURE, Ogre::LBS_CURRENT,
                                       Ogre::ColourValue::White, Ogre::ColourValue::White, 0.0);
        Touched();
    }
}

// Tiling is not a setting of the unit but a shader constant, which is why the index is unused. The
// row's properties name the constant and, where several tilings share one constant, the offset of
// this row's pair inside it.
void TravikMaterialEditor::OnTextureTilingChanged(int /*textureUnitIndex*/, float2 tiling)
{
    auto* row = qobject_cast<TravikMaterialTextureWidget*>(sender());
    if (!row)
        return;
    const QString name = row->property(TilingParameter).toString();
    if (name.isEmpty())
        return;
    const QVariant offsetValue = row->property(TilingOffset);
    // Without an offset the constant belongs to this row alone and is written as a vector.
    if (!offsetValue.isValid())
    {
        WriteShaderNamedParameter(name, ShaderTypePixel(), QVariant::fromValue(QVector2D(tiling.x, tiling.y)));
        Touched();
        return;
    }
    const int offset = offsetValue.toInt();
    const QVariant cached = namedParameterCache_.value(name);
    // The other entries of a shared constant come from the cache, so a full list must have been
    // stored there first. Without one there is nothing to merge the pair into, and the constant is
    // not written.
    if (cached.type() != QVariant::List)
    {
        LogError(QString("TravikMaterialEditor::OnTextureTilingChanged: Non QVariant::List type for writing %1 to "
                         "offset %2")
                     .arg(name)
                     .arg(offset));
        Touched();
        return;
    }
    QVariantList list = cached.toList();
    if (offset < 0 || offset >= list.size())
    {
        LogError(QString("TravikMaterialEditor::OnTextureTilingChanged: Error writing %1 to offset %2").arg(name).arg(offset));
        return;
    }
    // With a cached list of 1, 1, 4, 4, offset 2 and tiling 8 by 6, the list becomes 1, 1, 8, 6.
    // It is a copy, so returning below leaves the cache unchanged; a successful write stores the
    // new list for the next edit.
    list[offset] = QVariant::fromValue(tiling.x);
    if (offset + 1 >= list.size())
    {
        LogError(QString("TravikMaterialEditor::OnTextureTilingChanged: Error writing %1 to offset %2")
                     .arg(name)
                     .arg(offset + 1));
        return;
    }
    list[offset + 1] = QVariant::fromValue(tiling.y);
    WriteShaderNamedParameter(name, ShaderTypePixel(), list);
    Touched();
}

// Saving

ITravikAssetEditor::SerializationResult TravikMaterialEditor::ResourceData()
{
    // Saving runs in order: the material must still exist, each row must be settled, then the
    // material is serialized and its script cleaned up. Each failure shows a message and returns
    // before ok is set to true.
    SerializationResult result;
    if (!Material())
    {
        ShowMarkupError("Saving Aborted",
                        "Material has been unloaded during editing. Close the editor and try again. If the material is "
                        "broken you need to edit it manually with the Text Editor.<br><br>This tool can not open "
                        "malformed materials.");
        return result;
    }
    for (TravikMaterialTextureWidget* row : TextureRows())
    {
        // An empty row is also TextureOk, so a unit without a texture does not stop the save. Rows
        // still being verified do, because their reference has not reached the unit yet.
        if (row->State() == TravikMaterialTextureWidget::TextureOk)
            continue;
        const QString ref = row->Texture();
        // Keeps the part after the last slash. Without a slash lastIndexOf gives -1, so mid(0)
        // keeps the whole text.
        const QString file = ref.mid(ref.lastIndexOf('/') + 1);
        const QString text = row->State() == TravikMaterialTextureWidget::TextureVerifying
                                 ? "Texture %1 at index %2 is still being verified"
                                 : "Texture %1 at index %2 is invalid";
        // The message is shown as markup, so the file name is escaped. The index is shown counting
        // from 1.
        ShowMarkupError("Saving Aborted", text.arg(file.toHtmlEscaped()).arg(row->TextureUnitIndex() + 1));
        return result;
    }
    std::vector<u8> bytes;
    bool serialized = false;
    {
        auto material = Material();
        serialized = material && material->SerializeTo(bytes, "");
    }
    if (!serialized)
    {
        ShowMarkupError("Saving Failed",
                        "Material generation failed. Close the editor and try again. If the material is broken you "
                        "need to edit it manually with the Text Editor.<br><br>This tool can not open malformed "
                        "materials.");
        SetError("Material generation failed");
        return result;
    }
    QByteArray script(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    const QByteArray text = PostProcessMaterialScript(script);
    result.ok = true;
    // If the clean-up leaves nothing, the serialized script is saved instead of an empty file.
    result.data = text.isEmpty() ? script : text;
    return result;
}

// Rewrites the serialized script line by line: lines with the listed constants are dropped, and
// the engine's internal texture names become the references the rows resolve to. The argument is
// changed as well, as its tabs turn into blanks.
QByteArray TravikMaterialEditor::PostProcessMaterialScript(QByteArray& script)
{
    // A line is dropped if it contains one of these texts anywhere, so a longer constant name that
    // begins with a listed one is dropped too. Keep that in mind when adding entries.
    static const QStringList drop = {"param_named texMatrix0",          "param_named invShadowMapSize",
                                     "param_named shadowMapSize",       "param_named texMatrixScaleBias1",
                                     "param_named texMatrixScaleBias2", "param_named texMatrixScaleBias3",
                                     "param_named fixedDepthBias",      "param_named gradientScaleBias",
                                     "param_named shadowFadeDist",      "param_named shadowMaxDist"};
    // The kernel texture's reference holds a blank, so it is written quoted.
    QHash<QString, QString> replacements{{"texture KernelRotation.png", "texture \"" + cKernelTexture + "\""}};
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    for (TravikMaterialTextureWidget* row : TextureRows())
    {
        if (row->Texture().isEmpty() || !assets)
            continue;
        const QString url = row->Url();
        AssetPtr asset = assets->FindAsset(url);
        // An asset that is not found, or is not a texture, gives null here and adds no
        // replacement.
        if (auto* texture = dynamic_cast<TextureAsset*>(asset.get()))
            if (texture->NameInternal() != url)
                replacements[texture->NameInternal()] = url;
    }
    // Longest key first (then by text): the same input always gives the same
    // bytes, and a short name never cuts into a longer one.
    QStringList keys = replacements.keys();
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });

    script.replace('\t', "    ");
    QStringList lines = QString::fromUtf8(script).split('\n');
    // A final newline leaves an empty last piece after the split. Dropping it keeps the output
    // from gaining a blank line: "a\nb\n" comes out as it went in.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString out;
    for (QString line : lines)
    {
        // Removes the carriage return of a Windows line ending, so each line written ends in a
        // plain newline.
        if (line.endsWith('\r'))
            line.chop(1);
        bool dropped = false;
        for (const QString& d : drop)
            dropped = dropped || line.contains(d);
        if (dropped)
            continue;
        for (const QString& key : keys)
            if (line.contains(key))
                line.replace(key, replacements.value(key));
        out += line + "\n";
    }
    return out.toUtf8();
}
