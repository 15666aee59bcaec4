// Particle script assets ("OgreParticle"): Ogre particle system templates.
#pragma once

#include "AssetFwd.h"
#include "IAsset.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

class Framework;

/// How many particles a world's scripts may ask for: a script's quotas and
/// emission rates above them are brought down to them (with one warning), and
/// the systems of one world share particlesPerWorld. Read from the settings
/// file "darizi", section "rendering limits": "particles per system",
/// "particles per world" and "emission rate" (particles a second, per
/// emitter); a value that is no positive number keeps the default.
struct ParticleLimits
{
    int particlesPerSystem = 10000;
    int particlesPerWorld = 100000;
    int emissionRate = 5000;
    static ParticleLimits FromSettings(Framework* framework);
};

/// A particle script's systems, compiled by Ogre's script compiler and
/// registered as templates with Ogre::ParticleSystemManager while the asset
/// is loaded. The templates are named after the asset, not after the
/// script: system i is TemplateNameFor(Name(), i), so two files that name
/// their systems alike (or an editor's copy of a loaded file) never collide.
/// The engine gets only the script's "particle_system" blocks: anything else
/// at the top (imports, materials, other scripts) is left out with a warning.
/// A system's "material" that names a material file is resolved against the
/// asset's own reference, requested as "OgreMaterial" and given to the engine
/// under that asset's engine name once it has loaded (until then, and when
/// it fails, with a warning, the systems use "BaseWhite"); Loaded comes once
/// every material has arrived or failed. Bytes that do not compile fail the load with the compiler's
/// reason and leave no template behind.
class OgreParticleAsset : public IAsset
{
    Q_OBJECT
public:
    OgreParticleAsset(AssetAPI* owner, const QString& type, const QString& name);
    ~OgreParticleAsset() override;

    static QStringList Extensions() { return {".particle"}; }
    /// Scripts above this size are refused.
    static const int MaxScriptBytes = 1 << 20;
    /// At most this many systems a script.
    static const int MaxSystems = 64;
    /// The template name of system index of an asset: its sanitised name,
    /// "#" and the index (the engine reads a ":" in a name as a parent).
    static QString TemplateNameFor(const QString& assetName, int index);
    /// Every template the engine has (of any asset or none).
    static QSet<QString> RegisteredTemplates();

    bool IsLoaded() const override { return !templates_.isEmpty(); }
    /// The engine template of system index; empty when there is none.
    QString GetTemplateName(int index) const { return templates_.value(index); }
    int NumTemplates() const { return templates_.size(); }
    /// The material files the systems name, resolved, once each in script order.
    std::vector<AssetReference> FindReferences() const override;
    /// The script as it was loaded.
    bool SerializeTo(std::vector<u8>& data, const QString& serializationParameters = QString()) const override;

signals:
    /// A template was changed in place (by an editor): whoever made particle
    /// systems from it copies it again. Emit it after each edit.
    void TemplateEdited();

protected:
    bool DeserializeFromData(const u8* data, size_t numBytes, bool allowAsynchronous) override;
    void DoUnload() override;

private:
    void OnMaterialDone(const QString& ref, bool ok, const QString& failure);
    void RemoveTemplates(const QStringList& names);

    QByteArray script_;
    QStringList templates_;
    QStringList references_;                 // resolved material references, in script order
    QMap<QString, QString> engineMaterials_; // resolved reference -> engine material name
    QMap<int, QString> systemMaterials_;     // system index -> its material file (resolved)
    QSet<QString> waiting_;
    QStringList failedMaterials_;
    QList<AssetTransferPtr> transfers_;
};
typedef boost::shared_ptr<OgreParticleAsset> OgreParticleAssetPtr;
