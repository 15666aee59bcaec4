// Material assets ("OgreMaterial"): material scripts.
#pragma once

#include "AssetFwd.h"
#include "MathTypes.h"
#include "IAsset.h"

#include <OgreMaterial.h>
#include <OgreGpuProgramParams.h>

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <vector>

namespace Ogre { class Pass; class TextureUnitState; }

namespace OgreRenderer
{
    /// At most this many names come from one script.
    const int MaxMaterialTextures = 10000;
    /// The short "anim_texture" form names at most this many frames.
    const int MaxAnimationFrames = 1000;
    /// Every texture file a material script names, in order, once each: of
    /// all its materials, "texture <name>", "anim_texture <base> <frames>
    /// <duration>" (base_0 ... before the suffix) or "anim_texture <frame>
    /// ... <duration>", "cubic_texture <base> <uvw mode>" (base_fr, _bk,
    /// _lf, _rt, _up, _dn) or "cubic_texture <six faces> separateUV". Names
    /// in double quotes may hold blanks; "//" and "/* */" comments are
    /// skipped. The material asset's own loading does not use it.
    QStringList ProcessMaterialForTextures(const QString& materialScript);
}

/// A material script's first material, parsed by Ogre's script compiler into
/// ogreMaterial, named AssetAPI::SanitateAssetRef(Name()). The textures the
/// script names are resolved against the material's own reference and
/// requested as "Texture"; they are bound to their units as they arrive, and
/// Loaded comes once every one has arrived or failed (a unit whose texture
/// fails stays empty, with one warning naming the material). The script's
/// texture lines never reach the compiler as written, so a render system
/// without textures (the windowless one) still gets the material.
class OgreMaterialAsset : public IAsset
{
    Q_OBJECT
public:
    OgreMaterialAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~OgreMaterialAsset() override;

    static QStringList Extensions() { return {".material"}; }

    /// True once it holds an Ogre material (also while its textures are on the way).
    bool IsLoaded() const override { return bool(ogreMaterial); }
    std::string OgreMaterialName() const;
    std::vector<AssetReference> FindReferences() const override;
    bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const override;

    /// Becomes a copy of the engine material source under this asset's own
    /// engine name, with the textures source has bound, and takes script as
    /// its text; an engine material this asset holds already keeps its
    /// identity (whatever shows it shows the copy). The content is made in
    /// memory (disk source type Programmatic); emits Loaded. False (nothing
    /// changed) without a source.
    bool CopyFrom(const Ogre::MaterialPtr& source, const QString& script = QString());
    /// The script this material was made from.
    QString Script() const { return script_; }

    int GetNumTechniques() const;
    /// -1 when there is no such technique.
    int GetNumPasses(int technique) const;
    /// -1 when there is no such pass.
    int GetNumTextureUnits(int technique, int pass) const;
    /// Null when absent.
    Ogre::TextureUnitState* GetTextureUnit(int technique, int pass, int unit) const;

    // Editing one pass. Each member takes the technique and pass indices
    // first and works on the live Ogre::Pass, so whatever shows the material
    // shows the change at once. Outside the material a getter gives the
    // value noted and a setter writes nothing.

    /// Null when absent.
    Ogre::Pass* GetPass(int technique, int pass) const;
    /// Colours: black (0, 0, 0, 0) when absent.
    Color AmbientColor(int technique, int pass) const;
    Color DiffuseColor(int technique, int pass) const;
    Color SpecularColor(int technique, int pass) const;
    Color EmissiveColor(int technique, int pass) const;
    void SetAmbientColor(int technique, int pass, const Color& color);
    void SetDiffuseColor(int technique, int pass, const Color& color);
    void SetSpecularColor(int technique, int pass, const Color& color);
    void SetEmissiveColor(int technique, int pass, const Color& color);
    /// Ogre::SceneBlendFactor values; -1 when absent.
    int SourceSceneBlendFactor(int technique, int pass) const;
    int DestinationSceneBlendFactor(int technique, int pass) const;
    /// Factors outside Ogre's SceneBlendFactor write nothing.
    void SetSceneBlend(int technique, int pass, int source, int destination);
    /// Ogre::CullingMode value (1 none, 2 clockwise, 3 anticlockwise); -1 when absent.
    int HardwareCullingMode(int technique, int pass) const;
    /// Values other than 1..3 write nothing.
    void SetHardwareCullingMode(int technique, int pass, int mode);
    /// False when absent.
    bool IsLightingEnabled(int technique, int pass) const;
    void SetLighting(int technique, int pass, bool enabled);
    bool IsDepthCheckEnabled(int technique, int pass) const;
    void SetDepthCheck(int technique, int pass, bool enabled);
    bool IsDepthWriteEnabled(int technique, int pass) const;
    void SetDepthWrite(int technique, int pass, bool enabled);
    /// The constant depth bias; 0 when absent.
    float DepthBias(int technique, int pass) const;
    void SetDepthBias(int technique, int pass, float bias);
    /// Ogre::CompareFunction value; -1 when absent.
    int AlphaRejectionFunction(int technique, int pass) const;
    /// Values outside Ogre's CompareFunction write nothing.
    void SetAlphaRejectionFunction(int technique, int pass, int function);
    /// 0 when absent.
    unsigned char AlphaRejection(int technique, int pass) const;
    void SetAlphaRejection(int technique, int pass, unsigned char value);
    /// The vertex program's name; empty without one or when absent.
    QString VertexShader(int technique, int pass) const;
    /// The fragment program's name; empty without one or when absent.
    QString PixelShader(int technique, int pass) const;

    // Texture units of one pass.

    /// Appends a unit; its index, or -1 without the pass.
    int CreateTextureUnit(int technique, int pass);
    bool RemoveTextureUnit(int technique, int pass, int unit);
    /// Names the unit's texture: the reference is resolved against the
    /// material's own, requested as "Texture" and bound when it arrives (a
    /// later SetTexture of the unit wins over an earlier one still on its
    /// way). The name is kept beside the unit as given and SerializeTo writes
    /// it, also while the unit holds no texture. Under the windowless render
    /// system, which has no textures, only the name is kept (one warning). An
    /// empty reference blanks the unit and forgets its name.
    bool SetTexture(int technique, int pass, int unit, const QString& ref);
    /// The name the script or SetTexture gave the unit; empty when none.
    QString TextureName(int technique, int pass, int unit) const;
    /// Names the unit's texture for saving only: the name is kept beside the
    /// unit and SerializeTo writes it, but nothing is resolved or requested
    /// and the unit keeps the texture it shows. An empty name forgets the
    /// unit's name. False without the unit.
    bool SetTextureName(int technique, int pass, int unit, const QString& name);
    /// A copy registered under newName that requests no texture: the live
    /// engine material with the textures it has bound, every unit's name and
    /// the script's material name (so its SerializeTo writes what this one
    /// writes); made in memory. Null without a material or when the name is
    /// empty or taken. IAsset::Clone, in contrast, loads the script anew
    /// under the new name and fetches its textures relative to that name.
    AssetPtr CloneWithoutTextureRequests(const QString& newName) const;
    /// Ogre::TextureAddressingMode for u, v and w; values outside it write nothing.
    bool SetTextureAddressingMode(int technique, int pass, int unit, int mode);

    // Programs of one pass. An empty name takes the program off; an unknown
    // one returns false and leaves the pass as it was.

    bool SetVertexShader(int technique, int pass, const QString& name);
    bool SetPixelShader(int technique, int pass, const QString& name);
    /// Writes a named float (or int) constant of the program with exactly
    /// the constant's element count, taken from the front of values (more
    /// values than that are ignored, fewer refuse). False without the
    /// program, for an unknown name, a sampler or values that are no numbers.
    bool SetVertexShaderParameter(int technique, int pass, const QString& name, const QVariantList& values);
    bool SetPixelShaderParameter(int technique, int pass, const QString& name, const QVariantList& values);

    /// What a pass's programs, their parameters and its texture units are at
    /// one moment, to put back after a change that went wrong.
    struct PassState
    {
        bool valid = false;
        std::string vertexProgram, fragmentProgram;
        Ogre::GpuProgramParametersSharedPtr vertexParameters, fragmentParameters;
        std::vector<std::shared_ptr<Ogre::TextureUnitState>> units;
        QStringList unitNames;
    };
    PassState TakePassState(int technique, int pass) const;
    /// False without the pass or for a state of nothing.
    bool RestorePassState(int technique, int pass, const PassState& state);

    Ogre::MaterialPtr ogreMaterial;

protected:
    bool DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous) override;
    void DoUnload() override;

private:
    struct UnitPlace
    {
        int technique, pass, unit;
    };
    void OnTextureDone(const QString& ref, const AssetPtr& texture, const QString& failure);
    void OnUnitTextureDone(const Ogre::TextureUnitState* unit, const QString& ref, const AssetPtr& texture);
    void RemoveOgreMaterial();
    /// Stops following texture transfers and forgets the units waiting for them.
    void DropTextureState();
    bool SetShaderParameter(int technique, int pass, bool vertex, const QString& name, const QVariantList& values);
    bool SetProgram(int technique, int pass, bool vertex, const QString& name);
    /// True when the unit is one of the material's now.
    bool HoldsUnit(const Ogre::TextureUnitState* unit) const;

    QString script_;
    /// The material's name in its own script ("material <name>").
    QString scriptMaterialName_;
    /// Texture names as the script or SetTexture gave them, by unit.
    QHash<const Ogre::TextureUnitState*, QString> unitNames_;
    /// The resolved reference a unit waits for (SetTexture).
    QHash<const Ogre::TextureUnitState*, QString> unitPending_;
    /// Texture reference (resolved) -> the units that name it.
    QMap<QString, QList<UnitPlace>> textureUnits_;
    QStringList references_;         // resolved, in script order
    QSet<QString> waiting_;          // references whose transfers have not ended
    QStringList failedTextures_;
    QList<AssetTransferPtr> transfers_;
};
typedef boost::shared_ptr<OgreMaterialAsset> OgreMaterialAssetPtr;
