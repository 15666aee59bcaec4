// Texture processing: a material's texture units, their copies named in the
// material's copy, and their conversion with the texture tool.
#include "TravikScenePackager.h"

#include "AssetAPI.h"
#include "CoreStringUtils.h"
#include "Framework.h"
#include "IAsset.h"
#include "OgreMaterialAsset.h"
#include "TextureAsset.h"

#include <OgreTexture.h>
#include <OgreTextureUnitState.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>

namespace
{
/// The tool's standard output lines that say nothing the log needs.
const char* const cToolNoise[] = {"crunch:",
                                  "copyright",
                                  "crnlib version",
                                  "Appending output",
                                  "Texture successfully loaded",
                                  "Compressing using quality level",
                                  "Texture successfully written",
                                  "Texture successfully processed",
                                  "Source texture:",
                                  "1 total file(s)",
                                  "Exit status:",
                                  "Apparent type:"};

/// At most this much of the tool's standard output is kept for the log.
const int cMaxToolOutput = 1024 * 1024;

bool IsToolNoise(const QString& line)
{
    for (const char* prefix : cToolNoise)
    {
        const QString p = QString::fromLatin1(prefix);
        if (line.startsWith(p, p == "copyright" ? Qt::CaseInsensitive : Qt::CaseSensitive))
            return true;
    }
    return false;
}

/// The reference a unit's texture is: the name its script (or an editor)
/// gave it, resolved against the material as its loading does; else the
/// engine texture's name turned back into a reference.
QString UnitTextureRef(AssetAPI* assets, const OgreMaterialAsset* material, int t, int p, int u)
{
    const QString given = material->TextureName(t, p, u);
    if (!given.isEmpty())
        return assets ? assets->ResolveAssetRef(material->Name(), given) : given;
    // A unit that does not exist gives an empty reference, which GetTextures() skips.
    const Ogre::TextureUnitState* unit = material->GetTextureUnit(t, p, u);
    return unit ? AssetAPI::DesanitateAssetRef(QString::fromStdString(unit->getTextureName())) : QString();
}

// The result points into the list, so it is valid only while that list lives unchanged. It gives
// the list's spelling, not that of the value searched for.
const QString* FindCaseInsensitive(const QStringList& list, const QString& value)
{
    for (const QString& item : list)
        if (item.compare(value, Qt::CaseInsensitive) == 0)
            return &item;
    return nullptr;
}
}  // namespace

// The result has one entry per texture unit, not per texture: a texture used by two units is
// listed twice, because ProcessTextures() has to rename each unit by its three indexes. Errors
// give an empty list.
TravikScenePackager::TextureList TravikScenePackager::GetTextures(const QString& materialRef)
{
    TextureList textures;
    if (materialRef.isEmpty())
    {
        if (state.logDebug)
            Log("Cannot get textures for empty material ref", true, true);
        return textures;
    }
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    AssetPtr asset = FindSceneAsset(materialRef);
    if (!asset)
    {
        Log("Cannot get textures for null asset with ref " + materialRef, true, true);
        return textures;
    }
    if (asset->Type() != "OgreMaterial")
    {
        Log("Cannot get textures for non OgreMaterial ref " + materialRef, true, true);
        return textures;
    }
    // The type above is only a string, so the cast can still fail and is checked on its own.
    OgreMaterialAsset* material = dynamic_cast<OgreMaterialAsset*>(asset.get());
    if (!material)
    {
        Log("Failed to cast AssetPtr to OgreMaterialAsset: " + materialRef, true, true);
        return textures;
    }

    QStringList dependencies;
    for (const AssetReference& reference : material->FindReferences())
        dependencies << reference.ref;

    for (int t = 0; t < material->GetNumTechniques(); ++t)
        for (int p = 0; p < material->GetNumPasses(t); ++p)
            for (int u = 0; u < material->GetNumTextureUnits(t, p); ++u)
            {
                const QString name = UnitTextureRef(assets, material, t, p, u);
                if (name.isEmpty())
                    continue;
                const QString* found = FindCaseInsensitive(dependencies, name);
                // A unit may name a ".dds" file while the dependency is listed as ".crn":
                // "rock.dds" is cut to "rock." and looked up as "rock.crn". The opposite case is
                // not tried.
                if (!found && name.endsWith(".dds", Qt::CaseInsensitive))
                    found = FindCaseInsensitive(dependencies, name.left(name.lastIndexOf('.') + 1) + "crn");
                // The unit is left out but the others are still collected. If its name is a
                // relative one, the last check in ProcessTextures() finds it not rewritten and
                // keeps the whole material out of the bundle.
                if (!found)
                {
                    const QString given = material->TextureName(t, p, u);
                    Log("Failed to find a texture from materials dependency list: " +
                            (given.isEmpty() ? name : given),
                        true, false, true);
                    continue;
                }
                TextureInfo info;
                info.technique = t;
                info.pass = p;
                info.textureUnit = u;
                // The dependency's own spelling: the asset system knows the
                // texture by it.
                info.ref = *found;
                textures << info;
            }
    return textures;
}

// The material is cloned under its bundle reference, the clone's units are pointed at the bundled
// textures, and the clone is saved over the material's file copy. The loaded material is only
// read. Its units are then checked against those rewritten, and a failure at any stage leaves the
// material unbundled.
void TravikScenePackager::ProcessTextures(AssetFileInfo* materialAssetInfo, const TextureList& textures)
{
    // An empty list is checked too: a material whose relative units name no
    // dependency would look for them inside its bundle.
    if (!materialAssetInfo || materialAssetInfo->ignored)
        return;
    const QString ref = materialAssetInfo->ref;
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    AssetPtr asset = FindSceneAsset(ref);
    if (!asset)
    {
        Log("Cannot process textures for null asset with ref " + ref, true, true);
        return;
    }
    if (asset->Type() != "OgreMaterial")
    {
        Log("Cannot process textures for non OgreMaterial ref " + ref, true, true);
        return;
    }
    OgreMaterialAsset* material = dynamic_cast<OgreMaterialAsset*>(asset.get());
    if (!material)
    {
        Log("Cannot process textures for non OgreMaterialAsset typed asset ptr " + ref, true, true);
        return;
    }

    // The first failure is kept in holds and why and acted on at the end. The replaced references
    // wait in a local list until then, since ReplicateChangesToServer() forgets the assets named
    // in state.oldAssetRefs.
    bool holds = true;
    QString why;
    QSet<QString> rewrittenUnits;
    QStringList replacedRefs;
    // The separators keep the keys apart: units 1/11/0 and 11/1/0 would both read 1110 without
    // them.
    auto unitKey = [](int t, int p, int u) { return QString("%1/%2/%3").arg(t).arg(p).arg(u); };
    // With no texture to rename only the check of the units below is made.
    if (!textures.isEmpty())
    {
        // The clone fetches nothing: its units are only renamed for saving.
        AssetPtr cloneAsset = material->CloneWithoutTextureRequests(materialAssetInfo->bundleRef);
        // The raw pointer owns nothing; cloneAsset keeps the clone alive to the end of this block,
        // even after it is forgotten by the asset system.
        OgreMaterialAsset* clone = dynamic_cast<OgreMaterialAsset*>(cloneAsset.get());
        if (!clone)
        {
            Log("Failed to clone OgreMaterialAsset for " + ref, true, true);
            holds = false;
            why = "the material could not be copied";
        }
        else
        {
            bool changed = false;
            for (const TextureInfo& texture : textures)
            {
                // PostProcessTexture() lets events through while the tool runs, so a stop can
                // arrive between two textures.
                if (stopping)
                {
                    // The run ends: the material's copy stays as it was copied.
                    assets->ForgetAsset(clone->Name(), false);
                    return;
                }
                const QString textureRef = texture.ref.trimmed();
                if (textureRef.isEmpty())
                    continue;
                const QString type = assets->ResourceTypeForAssetRef(textureRef);
                QString path, fileName, subAssetName;
                const AssetAPI::AssetRefType refType = AssetAPI::ParseAssetRef(textureRef, nullptr, nullptr, &path,
                                                                               nullptr, &fileName, &subAssetName);
                AssetFileInfo* record =
                    GetOrCreateAssetFileInfo(textureRef, type, refType, path, fileName, subAssetName);
                if (!record || record->ignored)
                    continue;
                // The flag on the record keeps a texture met again, in another unit or material,
                // from being converted twice. It is set after a failed conversion too, so that is
                // not tried again.
                if (!record->postProcessed)
                {
                    PostProcessTexture(record, "Texture");
                    record->postProcessed = true;
                }
                // The bundle reference is read only now because the conversion may have changed
                // it, for instance from "rock.png" to "rock.dds".
                if (clone->SetTextureName(texture.technique, texture.pass, texture.textureUnit, record->bundleRef))
                {
                    changed = true;
                    rewrittenUnits.insert(unitKey(texture.technique, texture.pass, texture.textureUnit));
                    replacedRefs << texture.ref;
                }
            }
            // Without a renamed unit the copied file is already right and is not written again.
            if (changed && !clone->SaveToFile(materialAssetInfo->fileInfo.absoluteFilePath()))
            {
                Log("Failed to rewrite material file after texture changes: " +
                    materialAssetInfo->fileInfo.absoluteFilePath());
                holds = false;
                why = "its copy could not be saved";
            }
            // The clone served only to write the file, so it leaves the asset system whether or
            // not the saving worked.
            assets->ForgetAsset(clone->Name(), false);
        }
    }

    // A unit naming a relative texture that kept its name would look for the
    // texture inside the bundle: such a material is not bundled.
    for (int t = 0; holds && t < material->GetNumTechniques(); ++t)
        for (int p = 0; holds && p < material->GetNumPasses(t); ++p)
            for (int u = 0; holds && u < material->GetNumTextureUnits(t, p); ++u)
            {
                const QString given = material->TextureName(t, p, u);
                // Units without a given name pass, and so do those whose name is not a relative
                // path, since they do not depend on where the material lies. A relative "rock.png"
                // passes only when its unit was renamed above.
                if (!given.isEmpty() && AssetAPI::ParseAssetRef(given) == AssetAPI::AssetRefRelativePath &&
                    !rewrittenUnits.contains(unitKey(t, p, u)))
                {
                    holds = false;
                    why = "its texture " + given + " was not rewritten";
                }
            }

    if (!holds)
    {
        Log("Material " + ref + " keeps its reference, " + why + ".", true, true);
        // With the mark set and the bundle reference cleared, the material counts as not bundled.
        // The early return also keeps its textures out of the old references, as the original
        // material still uses them.
        materialAssetInfo->ignored = true;
        materialAssetInfo->bundleRef.clear();
        return;
    }
    for (const QString& replaced : replacedRefs)
        state.oldAssetRefs.insert(replaced);
}

// The texture is measured, the tool's arguments are built from the settings, the tool is run, and
// then the record and the size counters are brought in line with the result. When the tool fails,
// the record is left as it was and goes on naming the original file.
void TravikScenePackager::PostProcessTexture(AssetFileInfo* textureInfo, const QString& type)
{
    if (!textureInfo)
        return;
    AssetPtr asset = FindSceneAsset(textureInfo->ref);
    TextureAsset* texture = dynamic_cast<TextureAsset*>(asset.get());
    if (!texture)
    {
        Log("Failed to find '" + textureInfo->ref + "' texture from the asset system or type is not Texture.", true,
            true);
        return;
    }
    if (!texture->ogreTexture)
    {
        Log("Failed to find '" + texture->Name() + "' texture from the rendering engine.", true, true);
        return;
    }

    const QString source = textureInfo->fileInfo.absoluteFilePath();
    const QString suffix = textureInfo->fileInfo.suffix().toUpper();
    const uint width = uint(texture->ogreTexture->getWidth());
    const uint height = uint(texture->ogreTexture->getHeight());
    // The size is taken before the tool runs, because with an unchanged format the tool writes
    // over this very file.
    const qint64 oldSize = QFileInfo(source).size();
    // The largest sizes are gathered even when texture processing is off, so this stands before
    // that check.
    state.largestTextureWidth = std::max(state.largestTextureWidth, width);
    state.largestTextureHeight = std::max(state.largestTextureHeight, height);

    TextureProcessing& settings = state.textureProcessing;
    if (!settings.IsEnabled())
        return;
    if (!settings.supportedInputFormats.contains(suffix, Qt::CaseInsensitive))
    {
        Log("Texture processing with input format " + suffix + " is not supported!", true, true);
        return;
    }

    const QString f = settings.format.toLower();
    const QString logPath = QDir::toNativeSeparators(state.workDir.absoluteFilePath("packager_texture-processing-log.txt"));
    // Only the last ending is exchanged: "rock.v2.png" becomes "rock.v2.dds" in the same folder. A
    // "rock.dds" converted to dds gets its own path as output.
    const QString output = QDir(textureInfo->fileInfo.absolutePath()).absoluteFilePath(textureInfo->fileInfo.completeBaseName() + "." + f);
    QStringList args;
    args << "-noprogress"
         << "-logfile" << logPath << "-file" << QDir::toNativeSeparators(source) << "-quality"
         << QString::number(settings.quality) << "-fileformat" << f << "-out" << QDir::toNativeSeparators(output);
    bool resize = false;
    // One side above the limit is enough: with a limit of 1024, a 2048 x 512 texture is resized
    // and a 1024 x 1024 one is not.
    if (settings.maxTextureSize != 0 && (width > settings.maxTextureSize || height > settings.maxTextureSize))
    {
        args << "-clampscale" << QString::number(settings.maxTextureSize) << QString::number(settings.maxTextureSize);
        settings.resizedCount++;
        resize = true;
    }
    // One side that is no power of two is enough, such as the 640 of 640 x 512. Mode 0 leaves such
    // a texture to the tool without a rescaling argument.
    if (settings.rescaleMode != 0 && (!IsPow2(width) || !IsPow2(height)))
    {
        args << "-rescalemode" << (settings.rescaleMode == 2 ? "lo" : settings.rescaleMode == 3 ? "hi" : "nearest");
        settings.rescaledCount++;
        resize = true;
    }
    if (!settings.mipmapGeneration.isEmpty())
        args << "-mipMode" << settings.mipmapGeneration;
    if (settings.mipmapGeneration == "Generate")
        args << "-maxmips" << QString::number(settings.maxMipmaps);

    // The file already has the wanted format and size and keeps its mipmaps, so the tool has
    // nothing to do. With "Generate" or "None" it still runs, as the mipmaps may change.
    if (suffix == settings.format.toUpper() && !resize && settings.mipmapGeneration == "UseSource")
        return;

    // The tool runs as a child program; the client keeps drawing meanwhile.
    enum Outcome { NotStarted, TimedOut, Crashed, Exited } outcome = NotStarted;
    int exitCode = -1;
    QByteArray standardOutput;
    QProcess* process = new QProcess();
    // Only standard output is read below, so standard error is sent to the null device.
    process->setStandardErrorFile(QProcess::nullDevice());
    // The arguments go as a list, so paths with blanks need no quoting.
    process->start(QDir::toNativeSeparators(state.textureToolPath), args, QIODevice::ReadWrite);
    if (process->waitForStarted(textureToolStartLimitMs_))
    {
        // The tool gets no input; closing the channel gives it an end of file instead of a wait if
        // it tries to read.
        process->closeWriteChannel();
        int waited = 0;
        outcome = Exited;
        while (process->state() != QProcess::NotRunning)
        {
            // Waiting in slices of 40 ms lets a frame be drawn in between. Only the slices are
            // added to waited, not the time spent in frames: with a limit of 1000 the 26th slice,
            // at 1040, ends the wait.
            const bool finished = process->waitForFinished(40);
            const QByteArray chunk = process->readAllStandardOutput();
            // Past the cap the output is still read, only not kept, so it does not pile up in the
            // process object.
            standardOutput += chunk.left(std::max(0, cMaxToolOutput - standardOutput.size()));
            // waitForFinished also returns false for a process that has already ended, hence the
            // second test.
            if (finished || process->state() == QProcess::NotRunning)
                break;
            waited += 40;
            if (waited > textureToolRunLimitMs_)
            {
                Log("Texture tool did no finish in 120 seconds, stopping processing of: " +
                        QDir::toNativeSeparators(source),
                    true, true);
                outcome = TimedOut;
                break;
            }
            // A stop confirmed during these events does not break off the tool; ProcessTextures()
            // sees it before the next texture.
            QCoreApplication::processEvents();
            if (framework)
                framework->ProcessOneFrame();
        }
        if (outcome == Exited)
        {
            // This takes what the tool wrote between the last read and its end. The exit code is
            // fetched only after a normal exit, as it means nothing after a crash.
            const QByteArray rest = process->readAllStandardOutput();
            standardOutput += rest.left(std::max(0, cMaxToolOutput - standardOutput.size()));
            if (process->exitStatus() == QProcess::CrashExit)
                outcome = Crashed;
            else
                exitCode = process->exitCode();
        }
    }
    // close() kills a tool that is still running, which is the case after a time-out.
    process->close();
    delete process;

    if (outcome == Exited && exitCode == 0)
    {
        settings.processedCount++;
        if (state.logDebug)
            for (const QString& raw : QString::fromUtf8(standardOutput).split('\n'))
            {
                // Trimming also takes off the carriage return of Windows line ends and the indent,
                // which would defeat the prefix match.
                const QString line = raw.trimmed();
                if (!line.isEmpty() && !IsToolNoise(line))
                    Log("    " + line, false, false, false, "green");
            }
        // Another format means a second file beside the source. The reference takes the new file
        // name, the original moves to the "converted-to-" folder and the record follows to the new
        // file. The suffix is in upper case, so the format is compared that way.
        if (suffix != settings.format.toUpper())
        {
            if (QFile::exists(output))
            {
                const QString oldRef = textureInfo->bundleRef;
                textureInfo->bundleRef.replace(QFileInfo(source).fileName(), QFileInfo(output).fileName());
                const QString convertedFolder = "converted-to-" + f;
                if (!state.workDir.exists(convertedFolder))
                    state.workDir.mkpath(convertedFolder);
                const QString kept = state.workDir.absoluteFilePath(convertedFolder + "/" + QFileInfo(source).fileName());
                // The original must be copied before it is removed below. A file of that name
                // already kept is not replaced.
                if (!QFile::exists(kept))
                    QFile::copy(source, kept);
                if (!QFile::remove(source))
                    Log("Failed to remove conversion source, please remove by hand from the zip: " + oldRef, true, true);
                // Both fields have to follow the file, as the old path should no longer exist
                // after the removal.
                textureInfo->diskSource = output;
                textureInfo->fileInfo = QFileInfo(output);
                settings.convertedCount++;
            }
            else
                Log("Destination file does not exist after conversion: " + output, true, true);
        }
        if (QFile::exists(output))
        {
            const qint64 newSize = QFileInfo(output).size();
            // This holds for a file rewritten in place as well as for a converted one, since
            // output names the result in both cases.
            if (newSize != oldSize)
            {
                // The change counts in the bundle the file lies in, which
                // need not be the one being filled now.
                const QString kind = textureInfo->type == "Texture" || textureInfo->type == "TextureGenerated"
                                         ? textureInfo->type
                                         : type;
                // The difference is negative when the texture shrank: from 30 to 10 it is -20, and
                // the totals go down by 20.
                const qint64 delta = newSize - oldSize;
                qint64* bundleSize = nullptr;
                uint current = 0;
                if (kind == "Texture")
                {
                    bundleSize = &state.texturesBundleSize;
                    current = state.texturesBundleIndex;
                    state.texturesCopiedSize += delta;
                }
                else if (kind == "TextureGenerated")
                {
                    bundleSize = &state.generatedTexturesBundleSize;
                    current = state.generatedTexturesBundleIndex;
                    state.generatedMaterialTexturesCopiedSize += delta;
                }
                if (bundleSize)
                {
                    // The fill of the current bundle changes only if the texture lies in it: 100
                    // with a texture going from 30 to 10 becomes 80. A texture in bundle 1 while
                    // bundle 2 is being filled changes just the totals. The lower bound of 0 keeps
                    // the fill from going negative.
                    if (textureInfo->bundleNumber == current)
                        *bundleSize = std::max<qint64>(0, *bundleSize - oldSize) + newSize;
                    state.totalCopiedSize += delta;
                }
            }
        }
        return;
    }
    // A time-out has been logged in the loop above and is not reported again here.
    if (outcome == NotStarted || outcome == Crashed || (outcome == Exited && exitCode == 1))
        Log("Texture tool execution failed, check " + logPath + " for more information.", true, true);
}
