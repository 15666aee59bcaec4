// Material assets ("OgreMaterial"): material scripts.
#pragma once

#include "AssetFwd.h"
#include "IAsset.h"

#include <OgreMaterial.h>

#include <QMap>
#include <QSet>
#include <QString>

#include <boost/shared_ptr.hpp>

namespace Ogre { class TextureUnitState; }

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

    int GetNumTechniques() const;
    /// -1 when there is no such technique.
    int GetNumPasses(int technique) const;
    /// -1 when there is no such pass.
    int GetNumTextureUnits(int technique, int pass) const;
    /// Null when absent.
    Ogre::TextureUnitState* GetTextureUnit(int technique, int pass, int unit) const;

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
    void RemoveOgreMaterial();

    QString script_;
    /// Texture reference (resolved) -> the units that name it.
    QMap<QString, QList<UnitPlace>> textureUnits_;
    QStringList references_;         // resolved, in script order
    QSet<QString> waiting_;          // references whose transfers have not ended
    QStringList failedTextures_;
    QList<AssetTransferPtr> transfers_;
};
typedef boost::shared_ptr<OgreMaterialAsset> OgreMaterialAssetPtr;
