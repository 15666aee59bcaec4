#include "OgreParticleAsset.h"
#include "OgreAssetSupport.h"
#include "OgreMaterialAsset.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "PositiveSetting.h"

#include <OgreDataStream.h>
#include <OgreMaterialManager.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>
#include <OgreScriptCompiler.h>

namespace
{
    /// A word as the engine reads it back: quoted when it holds blanks or braces.
    QString Word(const QString& w)
    {
        for (const QChar c : w)
            if (c.isSpace() || c == '{' || c == '}' || c == '/')
                return '"' + w + '"';
        return w.isEmpty() ? QStringLiteral("\"\"") : w;
    }

    const QString LineBreak = QStringLiteral("\n");


    /// What the engine is given of a script.
    struct ParticlePlan
    {
        QString engineScript;
        QStringList templates;
        /// Material words of the systems, in order (as written).
        QStringList materials;
        QStringList dropped;   // top-level pieces left out
        QStringList clamped;   // values brought down to the limits, as "name value -> limit"
        QString error;         // the script's structure is broken, or a value the engine cannot take
    };

    /// A number written in a script; false when the word is none.
    bool ScriptNumber(const QString& word, double& value)
    {
        bool ok = false;
        value = word.toDouble(&ok);
        return ok;
    }

    /// The engine's ring and hollow-ellipsoid emitters stop the process on an
    /// inner size outside (0, 1) (also on a word that is no number, which it
    /// reads as 0): such a value is refused before the engine sees it,
    /// wherever it stands (the engine's reading of odd nesting is its own).
    bool IsInnerSize(const QString& parameter)
    {
        return parameter == "inner_width" || parameter == "inner_height" || parameter == "inner_depth";
    }

    /// The script as tokens, line breaks among them.
    QStringList Tokens(const QString& script)
    {
        QStringList tokens;
        for (const OgreRenderer::ScriptLine& line : OgreRenderer::SplitScript(script.split('\n')))
        {
            tokens << line.words;
            tokens << LineBreak;
        }
        return tokens;
    }

    /// Only the "particle_system" blocks, renamed; "material" words of a
    /// system are replaced by rename(word, system index).
    ParticlePlan PlanParticles(const QString& script, const QString& assetName, const ParticleLimits& limits,
                               const std::function<QString(const QString&, int)>& rename)
    {
        ParticlePlan plan;
        // Script variables: the engine's compiler can fail on them in ways
        // that end the process; the system's scripts use none.
        if (OgreRenderer::HasScriptVariable(script))
        {
            plan.error = QStringLiteral("a \"$\" (script variables are not taken)");
            return plan;
        }
        const QStringList t = Tokens(script);
        const int n = t.size();
        int i = 0;
        QString out;
        while (i < n)
        {
            if (t[i] == LineBreak)
            {
                ++i;
                continue;
            }
            // A top-level header: words up to its brace (on its line or a later one).
            QStringList header;
            bool block = false;
            while (i < n)
            {
                if (t[i] == "}")
                {
                    plan.error = "a closing brace without its block";
                    return plan;
                }
                if (t[i] == "{")
                {
                    block = true;
                    break;
                }
                if (t[i] == LineBreak)
                {
                    int j = i;
                    while (j < n && t[j] == LineBreak)
                        ++j;
                    if (j < n && t[j] == "{" && !header.isEmpty())
                    {
                        i = j;
                        block = true;
                        break;
                    }
                    break;
                }
                header << t[i++];
            }
            if (!block)
            {
                if (!header.isEmpty())
                    plan.dropped << header.first();
                continue;
            }
            // The block's end.
            int depth = 0, k = i;
            for (; k < n; ++k)
            {
                if (t[k] == "{")
                    ++depth;
                else if (t[k] == "}" && --depth == 0)
                    break;
            }
            if (k >= n)
            {
                plan.error = "a block is not closed";
                return plan;
            }
            if (header.value(0) != "particle_system" || header.size() < 2)
            {
                plan.dropped << (header.isEmpty() ? QStringLiteral("{") : header.first());
                i = k + 1;
                continue;
            }
            if (plan.templates.size() >= OgreParticleAsset::MaxSystems)
            {
                plan.error = QString("more than %1 particle systems").arg(OgreParticleAsset::MaxSystems);
                return plan;
            }
            if (header.size() > 2)
                plan.dropped << "the parent of " + header[1];
            const QString name = OgreParticleAsset::TemplateNameFor(assetName, plan.templates.size());
            plan.templates << name;
            out += "particle_system " + Word(name) + "\n{\n";
            // The body, line by line; a system's own "material" renamed, its
            // sizes held to the limits.
            int level = 0;
            bool lineStart = true;
            QStringList line;
            // The headers of the blocks open around the current line (such
            // as "emitter Ring"), and the words of the last line with any.
            QList<QStringList> blocks;
            QStringList lastWords, lineWords;
            for (int m = i + 1; m < k; ++m)
            {
                const QString& w = t[m];
                if (w == LineBreak)
                {
                    out += line.join(' ') + "\n";
                    line.clear();
                    lineStart = true;
                    if (!lineWords.isEmpty())
                        lastWords = lineWords;
                    lineWords.clear();
                    continue;
                }
                if (IsInnerSize(QString(w).remove('"')))
                {
                    // Wherever the word stands on its line: the engine's
                    // reader skips what comes before it in ways of its own.
                    double number = 0;
                    const bool hasValue = m + 1 < k && t[m + 1] != LineBreak && t[m + 1] != "{" && t[m + 1] != "}";
                    if (!(hasValue && ScriptNumber(t[m + 1], number) && number > 0 && number < 1))
                    {
                        plan.error = QString("an emitter's %1 \"%2\" is not a number between 0 and 1")
                                         .arg(w, hasValue ? t[m + 1].left(40) : QString());
                        return plan;
                    }
                }
                if (w == "{")
                {
                    // A system holds emitters and affectors, and they hold
                    // no blocks: the engine would make anything else (a
                    // material, another system) as a thing of its own.
                    const QStringList blockHeader = lineWords.isEmpty() ? lastWords : lineWords;
                    const QString kind = blockHeader.value(0);
                    if (level > 0 || (kind != "emitter" && kind != "affector"))
                    {
                        plan.error = QString("a block \"%1\" inside a particle system (only emitters and affectors "
                                             "are)")
                                         .arg(blockHeader.join(' ').left(60));
                        return plan;
                    }
                    ++level;
                    blocks << blockHeader;
                    lineWords.clear();
                    lastWords.clear();
                }
                else if (w == "}")
                {
                    --level;
                    if (!blocks.isEmpty())
                        blocks.removeLast();
                    lineWords.clear();
                    lastWords.clear();
                }
                else if (level == 0 && lineStart && w == "material" && m + 1 < k && t[m + 1] != LineBreak &&
                         t[m + 1] != "{" && t[m + 1] != "}")
                {
                    plan.materials << t[m + 1];
                    line << w << Word(rename(t[m + 1], plan.templates.size() - 1));
                    ++m;
                    lineStart = false;
                    continue;
                }
                else if (lineStart)
                {
                    const bool hasValue = m + 1 < k && t[m + 1] != LineBreak && t[m + 1] != "{" && t[m + 1] != "}";
                    const QString value = hasValue ? t[m + 1] : QString();
                    // At any depth: the engine reads blocks nested oddly as
                    // systems and emitters of their own.
                    double limit = -1;
                    if (w == "quota" || w == "emit_emitter_quota")
                        limit = limits.particlesPerSystem;
                    else if (w == "emission_rate")
                        limit = limits.emissionRate;
                    double number = 0;
                    if (hasValue && limit >= 0 && ScriptNumber(value, number) && !(number >= 0 && number <= limit))
                    {
                        const double held = number > limit ? limit : 0;
                        plan.clamped << QString("%1 %2 -> %3").arg(w, value.left(40)).arg(held);
                        line << w << QString::number(held, 'f', 0);
                        lineWords << w << value;
                        ++m;
                        lineStart = false;
                        continue;
                    }
                }
                if (w != "{" && w != "}")
                    lineWords << w;
                line << (w == "{" || w == "}" ? w : Word(w));
                lineStart = w == "{" || w == "}";
            }
            out += line.join(' ') + "\n}\n";
            i = k + 1;
        }
        plan.engineScript = out;
        return plan;
    }
}

ParticleLimits ParticleLimits::FromSettings(Framework* framework)
{
    ParticleLimits limits;
    ConfigAPI* config = framework ? framework->Config() : nullptr;
    auto read = [config](const char* key, int& value) {
        ReadPositiveSetting(config, ConfigAPI::FILE_FRAMEWORK, "rendering limits", key, value, "Rendering");
    };
    read("particles per system", limits.particlesPerSystem);
    read("particles per world", limits.particlesPerWorld);
    read("emission rate", limits.emissionRate);
    return limits;
}

OgreParticleAsset::OgreParticleAsset(AssetAPI* owner, const QString& type, const QString& name) :
    IAsset(owner, type, name)
{
}

OgreParticleAsset::~OgreParticleAsset()
{
    DoUnload();
}

QSet<QString> OgreParticleAsset::RegisteredTemplates()
{
    QSet<QString> names;
    auto it = Ogre::ParticleSystemManager::getSingleton().getTemplateIterator();
    for (; it.hasMoreElements(); it.moveNext())
        names.insert(QString::fromStdString(it.peekNextKey()));
    return names;
}

QString OgreParticleAsset::TemplateNameFor(const QString& assetName, int index)
{
    return AssetAPI::SanitateAssetRef(assetName) + "#" + QString::number(index);
}

std::vector<AssetReference> OgreParticleAsset::FindReferences() const
{
    std::vector<AssetReference> out;
    for (const QString& r : references_)
        out.push_back(AssetReference(r, "OgreMaterial"));
    return out;
}

bool OgreParticleAsset::SerializeTo(std::vector<u8>& data, const QString&) const
{
    if (!IsLoaded())
        return false;
    data.assign(script_.begin(), script_.end());
    return true;
}

void OgreParticleAsset::RemoveTemplates(const QStringList& names)
{
    Ogre::ParticleSystemManager* manager = Ogre::ParticleSystemManager::getSingletonPtr();
    if (!manager)
        return;
    for (const QString& name : names)
    {
        try
        {
            if (manager->getTemplate(name.toStdString()))
                manager->removeTemplate(name.toStdString());
        }
        catch (const std::exception&)
        {
        }
    }
}

bool OgreParticleAsset::DeserializeFromData(const u8* data, size_t numBytes, bool /*allowAsynchronous*/)
{
    QString unavailable = OgreRenderer::EngineUnavailableReason();
    if (unavailable.isEmpty() && !Ogre::ParticleSystemManager::getSingletonPtr())
        unavailable = QStringLiteral("the engine has no particle systems");
    if (!unavailable.isEmpty())
    {
        SetLoadError(unavailable);
        return false;
    }
    DoUnload();
    if (numBytes > size_t(MaxScriptBytes))
    {
        SetLoadError(QString("the particle script is larger than %1 bytes").arg(MaxScriptBytes));
        return false;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(numBytes));
    if (bytes.contains('\0'))
    {
        SetLoadError("the particle script holds a zero byte");
        return false;
    }
    AssetAPI* assets = GetAssetAPI();
    QMap<QString, QString> engineMaterials;
    QStringList references;
    // A material file is given to the engine later, once its asset has
    // loaded: naming it now would make the engine create an empty material
    // of that name, which the material asset could then not register.
    QMap<int, QString> systemMaterials;
    QStringList unknownMaterials;
    auto rename = [&](const QString& word, int system) -> QString {
        const QString ref = assets ? assets->ResolveAssetRef(Name(), word) : word;
        if (!assets || ref.isEmpty() || assets->ResourceTypeForAssetRef(ref) != "OgreMaterial")
        {
            systemMaterials.remove(system);
            // An engine material by name ("BaseWhite"); one the engine does
            // not have would be made up empty by it.
            if (Ogre::MaterialManager::getSingleton().getByName(word.toStdString(), Ogre::RGN_AUTODETECT))
                return word;
            unknownMaterials << word;
            return QStringLiteral("BaseWhite");
        }
        if (!engineMaterials.contains(ref))
        {
            engineMaterials[ref] = AssetAPI::SanitateAssetRef(ref);
            references << ref;
        }
        systemMaterials[system] = ref;
        return QStringLiteral("BaseWhite");
    };
    const ParticlePlan plan =
        PlanParticles(QString::fromUtf8(bytes), Name(), ParticleLimits::FromSettings(assets ? assets->GetFramework() : nullptr),
                      rename);
    if (!plan.error.isEmpty())
    {
        SetLoadError("the particle script does not parse: " + plan.error);
        return false;
    }
    if (plan.templates.isEmpty())
    {
        SetLoadError("the particle script defines no particle system");
        return false;
    }

    OgreRenderer::ScriptErrorCollector collector;
    Ogre::ScriptCompilerManager& compilers = Ogre::ScriptCompilerManager::getSingleton();
    Ogre::ScriptCompilerListener* previous = compilers.getListener();
    QString failure;
    const QSet<QString> before = OgreParticleAsset::RegisteredTemplates();
    try
    {
        compilers.setListener(&collector);
        const std::string text = plan.engineScript.toStdString();
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(Name().toStdString(), const_cast<char*>(text.data()),
                                                              text.size(), false, true));
        compilers.parseScript(stream, OgreRenderer::AssetResourceGroup);
        compilers.setListener(previous);
    }
    catch (const std::exception& e)
    {
        compilers.setListener(previous);
        failure = QString::fromStdString(e.what());
    }
    // Whatever the compiler registered that is not one of the planned
    // systems goes again, and so does everything when one is missing.
    QSet<QString> made = OgreParticleAsset::RegisteredTemplates() - before;
    QStringList missing;
    for (const QString& name : plan.templates)
        if (!made.remove(name))
            missing << name;
    RemoveTemplates(made.values());
    if (!failure.isEmpty() || !missing.isEmpty())
    {
        RemoveTemplates(plan.templates);
        QStringList reasons = collector.errors;
        if (!failure.isEmpty())
            reasons << failure;
        if (reasons.isEmpty())
            reasons << QString("%1 of its %2 particle systems were not made").arg(missing.size()).arg(plan.templates.size());
        SetLoadError("the particle script does not compile: " + reasons.join("; "));
        return false;
    }
    if (!collector.errors.isEmpty())
        LogWarning("OgreParticleAsset: \"" + Name() + "\": " + collector.errors.join("; "));
    if (!unknownMaterials.isEmpty())
        LogWarning("OgreParticleAsset: \"" + Name() + "\": unknown materials, BaseWhite instead: " +
                   unknownMaterials.join(", "));
    if (!plan.dropped.isEmpty())
        LogWarning("OgreParticleAsset: \"" + Name() + "\": left out (only particle systems are read): " +
                   plan.dropped.join(", "));
    if (!plan.clamped.isEmpty())
        LogWarning("OgreParticleAsset: \"" + Name() + "\": held to the particle limits (section \"rendering limits\"): " +
                   plan.clamped.join(", "));
    templates_ = plan.templates;
    script_ = bytes;
    references_ = references;
    engineMaterials_ = engineMaterials;
    systemMaterials_ = systemMaterials;
    if (references_.isEmpty())
        return true;

    BeginAsynchronousLoad();
    for (const QString& ref : references_)
        waiting_.insert(ref);
    for (const QString& ref : references_)
    {
        AssetTransferPtr transfer = assets->RequestAsset(ref, "OgreMaterial");
        if (!transfer)
        {
            OnMaterialDone(ref, false, "not a reference");
            continue;
        }
        transfers_ << transfer;
        connect(transfer.get(), &IAssetTransfer::Succeeded, this, [this, ref](AssetPtr asset) {
            OnMaterialDone(ref, dynamic_cast<OgreMaterialAsset*>(asset.get()) && asset->IsLoaded(), "not a material");
        });
        connect(transfer.get(), &IAssetTransfer::Failed, this,
                [this, ref](IAssetTransfer*, QString reason) { OnMaterialDone(ref, false, reason); });
    }
    return true;
}

void OgreParticleAsset::OnMaterialDone(const QString& ref, bool ok, const QString& failure)
{
    if (!waiting_.remove(ref))
        return;
    if (ok)
    {
        const std::string engineName = engineMaterials_.value(ref).toStdString();
        for (auto it = systemMaterials_.constBegin(); it != systemMaterials_.constEnd(); ++it)
            if (it.value() == ref)
                if (Ogre::ParticleSystem* system =
                        Ogre::ParticleSystemManager::getSingleton().getTemplate(templates_.value(it.key()).toStdString()))
                    system->setMaterialName(engineName, OgreRenderer::AssetResourceGroup);
    }
    else
        failedMaterials_ << ref + " (" + failure + ")";
    if (!waiting_.isEmpty() || !IsLoadPending())
        return;
    transfers_.clear();
    if (!failedMaterials_.isEmpty())
        LogWarning("OgreParticleAsset: \"" + Name() + "\" lacks " + QString::number(failedMaterials_.size()) +
                   " of its materials, its systems use BaseWhite instead: " + failedMaterials_.join(", "));
    FinishAsynchronousLoad();
}

void OgreParticleAsset::DoUnload()
{
    for (const AssetTransferPtr& t : transfers_)
        disconnect(t.get(), nullptr, this, nullptr);
    transfers_.clear();
    waiting_.clear();
    failedMaterials_.clear();
    references_.clear();
    engineMaterials_.clear();
    systemMaterials_.clear();
    script_.clear();
    const QStringList names = templates_;
    templates_.clear();
    RemoveTemplates(names);
}
