/*
 * Turns an Ogre material script into a live engine material and back, with the textures bound
 * separately through the asset system. A load first plans the script (textures out, one material
 * kept under an engine name), compiles the result, then requests each distinct texture and
 * finishes when the last one has answered. The names written in the script are kept per texture
 * unit, keyed by the unit's address, so that writing the material out gives them back. Code that
 * removes or replaces units must therefore update those maps too. The remaining accessors address
 * a pass or unit by index and tolerate indexes that do not exist.
 */
#include "OgreMaterialAsset.h"
#include "OgreAssetSupport.h"
#include "TextureAsset.h"

#include "AssetAPI.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"

#include <OgreDataStream.h>
#include <OgreMaterialManager.h>
#include <OgreMaterialSerializer.h>
#include <OgreGpuProgramParams.h>
#include <OgrePass.h>
#include <OgreScriptCompiler.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <QStringList>

namespace
{
    using OgreRenderer::ScriptLine;
    using OgreRenderer::SplitScript;

    /// Where each texture line of a script sits, and the script the engine
    /// gets: texture lines and imports taken out, only the first material
    /// kept, renamed.
    struct ScriptPlan
    {
        // One texture line and its place, counted from 0 at each level as the engine counts them.
        // The second unit of the first pass of the first technique is 0, 0, 1.
        struct Texture
        {
            QString name;
            int technique, pass, unit;
        };
        // In script order, leaving out the lines of dropped blocks. The same name may appear
        // several times, once for each unit using it.
        QList<Texture> textures;
        QStringList unsupported;  // other texture-naming lines taken out
        QString engineScript;
        /// The first material's name as its script gives it.
        QString materialName;
        // Stays false when the script holds abstract materials only, since those are dropped; the
        // load then fails with its own message.
        bool hasMaterial = false;
        /// The braces do not match: the engine's compiler is not given such
        /// a script (it can fail on it in ways that end the process).
        QString error;
    };

    // Walks the script once with a stack of open blocks, editing the lines in place. A line taken
    // out becomes empty rather than being removed, so line numbers in the engine's errors still
    // fit the script as given. On an error the plan returns early with engineScript unset, so
    // callers must look at error first.
    ScriptPlan PlanScript(const QString& script, const QString& materialName)
    {
        ScriptPlan plan;
        // The engine's compiler fails on script variables in ways that end
        // the process (and its reader finds them where ours sees none, inside
        // what it does not take as quoted); the system's materials use none,
        // so no "$" is given to it at all. Nor a zero byte.
        if (OgreRenderer::HasScriptVariable(script) || script.contains(QChar(0)))
        {
            plan.error = !script.contains(QChar(0)) ? QStringLiteral("a \"$\" (script variables are not taken)")
                                               : QStringLiteral("a zero byte");
            return plan;
        }
        QStringList lines = script.split('\n');
        // Entry i of the split describes lines[i]; the loop below writes back to lines by the same
        // index, so the two must stay in step.
        const QList<ScriptLine> split = SplitScript(lines);

        // Other covers every block not tracked by index. The kinds count only in their proper
        // nesting, so a "pass" directly inside a material is Other and moves no counter.
        enum Kind { Other, Material, Technique, Pass, Unit };
        struct Open
        {
            Kind kind;
            bool dropped;  // a block that the engine does not get
        };
        QList<Open> stack;
        // The counters start at -1 because each block raises its own before use: the first
        // technique becomes 0, and its first pass 0 after the pass counter was put back to -1.
        int materials = 0, technique = -1, pass = -1, unit = -1;
        // A block's header: the words before its brace, on its line or alone on the line before.
        QStringList carried;
        // Where the carried header began, or -1 when there is none. It lets a brace found later
        // rewrite or blank the header on its own earlier line.
        int carriedLine = -1;
        for (int li = 0; li < split.size(); ++li)
        {
            const QStringList& words = split[li].words;
            const bool inDropped = !stack.isEmpty() && stack.last().dropped;
            bool blockDrop = inDropped;     // the line goes whole
            bool propertyDrop = false;      // the line's words go, its braces stay
            // The block open at the start of the line; braces later on the same line do not change
            // it. The keyword tests below rely on it.
            const Kind top = stack.isEmpty() ? Other : stack.last().kind;
            if (!words.isEmpty() && words.first() != "{" && words.first() != "}")
            {
                const QString& key = words.first();
                if (top == Unit && key == "texture")
                {
                    // A name that could not be written back as one word on one line.
                    for (const QChar c : words.value(1))
                        if (c == '{' || c == '}' || c == '"' || c.category() == QChar::Other_Control)
                        {
                            plan.error = QStringLiteral("a texture name with a brace, a quote or a control character");
                            return plan;
                        }
                    // In a dropped block the line goes anyway and its unit will not exist in the
                    // engine, so the name is not recorded. The character test above applies to
                    // dropped blocks too.
                    if (!inDropped)
                        plan.textures.append({words.value(1), technique, pass, unit});
                    propertyDrop = true;
                }
                else if (top == Unit && (key == "anim_texture" || key == "cubic_texture" || key == "texture_source"))
                {
                    if (!inDropped)
                        plan.unsupported << key;
                    propertyDrop = true;
                }
                else if (stack.isEmpty() && key == "import")
                    propertyDrop = true;
            }
            QStringList header;
            int headerLine = -1;
            if (!words.isEmpty() && words.first() == "{")
            {
                // A line that opens with a brace takes its header from the words left over by the
                // line before, so "material Foo" and "{" on two lines read like one.
                header = carried;
                headerLine = carriedLine;
            }
            QString renamed;
            for (const QString& w : words)
            {
                if (w == "{")
                {
                    // "abstract material Foo" has its kind in the second word, so the abstract
                    // form is recognised as a material and can be dropped below.
                    const QString kindWord = header.value(0) == "abstract" ? header.value(1) : header.value(0);
                    Kind kind = Other;
                    // Whatever is nested in a dropped block is dropped with it, however deep.
                    bool dropped = !stack.isEmpty() && stack.last().dropped;
                    if (stack.isEmpty() && kindWord == "material")
                    {
                        kind = Material;
                        if (header.value(0) == "abstract" || materials > 0)
                            dropped = true;
                        else
                        {
                            ++materials;
                            // An abstract material dropped earlier may have advanced this counter,
                            // so it restarts here; otherwise the first technique of the kept
                            // material would not be 0.
                            technique = -1;
                            plan.hasMaterial = true;
                            plan.materialName = header.value(1);
                            // The engine name is ours, not the script's; quoted,
                            // as a reference may hold blanks ("Ogre Media:...").
                            const QStringList rest = header.mid(2);
                            // The words after the name, such as a parent clause, are kept behind
                            // the new name.
                            renamed = "material \"" + materialName + "\"" + (rest.isEmpty() ? "" : " " + rest.join(' '));
                            if (headerLine >= 0 && headerLine != li)
                            {
                                // The header stood on an earlier line, so it is rewritten there.
                                // Clearing renamed then keeps the later step from writing the
                                // header a second time on the brace's line.
                                lines[headerLine] = renamed;
                                renamed.clear();
                            }
                        }
                        if (dropped && headerLine >= 0)
                            lines[headerLine] = QString();
                    }
                    else if (!stack.isEmpty() && stack.last().kind == Material && kindWord == "technique")
                    {
                        kind = Technique;
                        ++technique;
                        pass = -1;
                    }
                    else if (!stack.isEmpty() && stack.last().kind == Technique && kindWord == "pass")
                    {
                        kind = Pass;
                        ++pass;
                        unit = -1;
                    }
                    else if (!stack.isEmpty() && stack.last().kind == Pass && kindWord == "texture_unit")
                    {
                        kind = Unit;
                        ++unit;
                    }
                    // Unrecognised blocks are pushed as well, since each closing brace takes
                    // exactly one entry off the stack.
                    stack.append({kind, dropped});
                    if (dropped)
                        blockDrop = true;
                    header.clear();
                    headerLine = -1;
                }
                else if (w == "}")
                {
                    if (stack.isEmpty())
                    {
                        plan.error = QStringLiteral("a closing brace without its block");
                        return plan;
                    }
                    if (stack.last().dropped)
                        blockDrop = true;
                    stack.removeLast();
                    header.clear();
                    headerLine = -1;
                }
                else
                {
                    if (header.isEmpty())
                        headerLine = li;
                    header << w;
                }
            }
            // Words after the last brace of a line may be the header of a block whose brace opens
            // the next line. Any brace clears them, so a header is used for one block.
            carried = header;
            carriedLine = headerLine;
            if (!renamed.isEmpty())
            {
                // "material <name> {" on one line: the rest of the line after the brace stays.
                const int brace = words.indexOf("{");
                lines[li] = renamed + " { " + words.mid(brace + 1).join(' ');
            }
            else if (blockDrop)
                lines[li] = QString();
            else if (propertyDrop)
            {
                // The braces stay so that the engine sees the same nesting: "texture a.png }"
                // becomes "}", which still closes the unit.
                QStringList braces;
                for (const QString& w : words)
                    if (w == "{" || w == "}")
                        braces << w;
                lines[li] = braces.join(' ');
            }
        }
        // Braces left open at the end are refused here, for the reason given at the plan's error
        // field.
        if (!stack.isEmpty())
        {
            plan.error = QStringLiteral("a block is not closed");
            return plan;
        }
        plan.engineScript = lines.join('\n');
        return plan;
    }
}

namespace
{
    /// A frame or face name: the addition before the file name's suffix.
    QString WithBeforeSuffix(const QString& name, const QString& addition)
    {
        // A dot counts only after the last slash, so a dot in a folder name is not taken for a
        // suffix: "tex/wall.png" with "_0" gives "tex/wall_0.png", while "v1.2/wall" gives
        // "v1.2/wall_0".
        const int slash = name.lastIndexOf('/');
        const int dot = name.lastIndexOf('.');
        return dot > slash ? name.left(dot) + addition + name.mid(dot) : name + addition;
    }

    /// Collects the texture names of one statement (its words, the keyword first).
    struct TextureStatements
    {
        // In order of first appearance; seen holds the same names for the duplicate test.
        QStringList names;
        QSet<QString> seen;

        // Ignores empty names and repeats, and stops growing at the limit, which bounds the result
        // whatever the script holds.
        void Add(const QString& name)
        {
            if (name.isEmpty() || names.size() >= OgreRenderer::MaxMaterialTextures || seen.contains(name))
                return;
            seen.insert(name);
            names << name;
        }

        // Dispatches on the keyword. A keyword without an argument adds nothing, so the branches
        // below may read the first argument freely.
        void Take(const QStringList& words)
        {
            if (words.size() < 2)
                return;
            const QString& key = words.first();
            const QStringList args = words.mid(1);
            if (key == QLatin1String("texture"))
                Add(args.first());
            else if (key == QLatin1String("anim_texture"))
            {
                // "<base> <frames> <duration>": base_0 ... base_(frames - 1);
                // else "<frame> ... <duration>".
                bool framesOk = false, durationOk = false;
                // Three arguments fit both forms, so the numbers decide. "fire.png 4 2.5" gives
                // fire_0.png to fire_3.png; "a.png b.png 1.5" fails the integer test and gives
                // a.png and b.png.
                const int frames = args.size() == 3 ? args[1].toInt(&framesOk) : 0;
                if (args.size() == 3)
                    args[2].toDouble(&durationOk);
                if (framesOk && durationOk && frames > 0)
                {
                    // The frame count comes from the script, so it is capped before it drives the
                    // loop.
                    for (int i = 0; i < qMin(frames, OgreRenderer::MaxAnimationFrames); ++i)
                        Add(WithBeforeSuffix(args[0], "_" + QString::number(i)));
                }
                else
                    for (int i = 0; i + 1 < args.size(); ++i)
                        Add(args[i]);
                // With a lone argument the loop above has nothing to add, as it leaves out the
                // last argument as the duration. The argument is then taken as a name.
                if (args.size() == 1)
                    Add(args[0]);
            }
            else if (key == QLatin1String("cubic_texture"))
            {
                // Six faces named, or one base name and the faces' endings.
                if (args.size() >= 7)
                    for (int i = 0; i < 6; ++i)
                        Add(args[i]);
                else
                    for (const char* face : {"_fr", "_bk", "_lf", "_rt", "_up", "_dn"})
                        Add(WithBeforeSuffix(args[0], QLatin1String(face)));
            }
        }
    };
}

namespace OgreRenderer
{
    // Scans the text by character, without the engine and without PlanScript. It therefore also
    // lists textures of abstract and later materials, and of the animated and cubic lines that a
    // load leaves out. Names come back as written, not resolved, without repeats.
    QStringList ProcessMaterialForTextures(const QString& materialScript)
    {
        TextureStatements out;
        QStringList words;
        QString word;
        // Kept apart from the word's text so that an empty quoted name still counts as a word and
        // holds its place among the arguments.
        bool haveWord = false;
        auto endWord = [&]() {
            if (haveWord)
                words << word;
            word.clear();
            haveWord = false;
        };
        // The pending word must be closed before the statement is taken, or its last argument
        // would be lost.
        auto endStatement = [&]() {
            endWord();
            out.Take(words);
            words.clear();
        };
        const int n = materialScript.size();
        for (int i = 0; i < n; ++i)
        {
            const QChar c = materialScript.at(i);
            // A comment begins a word: "http://" inside a name is none.
            if (c == '/' && i + 1 < n && materialScript.at(i + 1) == '/' && !haveWord)
            {
                // Stops before the line break, so the next round sees it and ends the statement
                // that the comment followed.
                while (i + 1 < n && materialScript.at(i + 1) != '\n')
                    ++i;
                continue;
            }
            if (c == '/' && i + 1 < n && materialScript.at(i + 1) == '*' && !haveWord)
            {
                endWord();
                const int close = materialScript.indexOf(QLatin1String("*/"), i + 2);
                // A comment over several lines ends the statement it began in.
                if (close < 0 || materialScript.midRef(i, close - i).contains('\n'))
                    endStatement();
                // An unclosed comment hides the rest of the text. What came before it has already
                // been taken.
                if (close < 0)
                    break;
                // Lands on the closing slash; the loop's own step then moves past it.
                i = close + 1;
                continue;
            }
            if (c == '"')
            {
                // A quoted name holds blanks; it ends at the next quote or line end.
                int j = i + 1;
                while (j < n && materialScript.at(j) != '"' && materialScript.at(j) != '\n')
                    ++j;
                // Quoted text is added to the word under way, so it joins directly adjoining
                // characters: a"b c" is the single word "ab c".
                word += materialScript.mid(i + 1, j - i - 1);
                haveWord = true;
                // After a closing quote the scan goes on behind it. Without one it steps back by
                // one, so that the line break is read next and ends the statement.
                i = (j < n && materialScript.at(j) == '"') ? j : j - 1;
                continue;
            }
            if (c == '\n' || c == '{' || c == '}')
            {
                // Braces end a statement as line breaks do, so "texture_unit { texture a.png }" on
                // one line still yields a.png.
                endStatement();
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
            {
                endWord();
                continue;
            }
            word += c;
            haveWord = true;
        }
        // The text may end without a line break or brace, which would leave the last statement
        // untaken.
        endStatement();
        return out.names;
    }
}

OgreMaterialAsset::OgreMaterialAsset(AssetAPI* owner, const QString& type, const QString& name) :
    IAsset(owner, type, name)
{
}

OgreMaterialAsset::~OgreMaterialAsset()
{
    // Takes the engine material out of its manager; without this the manager would go on holding
    // it after the asset is gone.
    DoUnload();
}

// Derived from the asset's name alone, so loading and copying arrive at the same engine name. The
// name inside the script plays no part in it.
std::string OgreMaterialAsset::OgreMaterialName() const
{
    return AssetAPI::SanitateAssetRef(Name().toStdString());
}

// Gives the resolved texture references of the last load, each once. The list is empty after an
// unload or CopyFrom.
std::vector<AssetReference> OgreMaterialAsset::FindReferences() const
{
    std::vector<AssetReference> out;
    for (const QString& r : references_)
        out.push_back(AssetReference(r, "Texture"));
    return out;
}

// Returns false with a load error set when the material cannot be made. Returning true means
// either done, when there are no textures, or still pending, in which case OnTextureDone finishes
// the load. A texture that fails does not fail the material.
bool OgreMaterialAsset::DeserializeFromData(const u8* data, size_t numBytes, bool /*allowAsynchronous*/)
{
    const QString unavailable = OgreRenderer::EngineUnavailableReason();
    if (!unavailable.isEmpty())
    {
        SetLoadError(unavailable);
        return false;
    }
    // Comes before parsing because the new material gets the same engine name as the old one,
    // which must first leave the manager. It also ends callbacks of an earlier load.
    DoUnload();
    const QString script = QString::fromUtf8(reinterpret_cast<const char*>(data), int(numBytes));
    const std::string engineName = OgreMaterialName();
    const ScriptPlan plan = PlanScript(script, QString::fromStdString(engineName));
    if (!plan.error.isEmpty())
    {
        SetLoadError("the material script does not parse: " + plan.error);
        return false;
    }
    if (!plan.hasMaterial)
    {
        SetLoadError("the material script defines no material");
        return false;
    }

    OgreRenderer::ScriptErrorCollector collector;
    Ogre::ScriptCompilerManager& compilers = Ogre::ScriptCompilerManager::getSingleton();
    // The listener belongs to the shared compiler manager. It is put back on the normal path and
    // in the catch block, since a pointer to the local collector must not outlive this call.
    Ogre::ScriptCompilerListener* previous = compilers.getListener();
    Ogre::MaterialPtr material;
    try
    {
        compilers.setListener(&collector);
        const std::string text = plan.engineScript.toStdString();
        // The stream reads the string's own memory and does not free it, so text must live until
        // parseScript returns.
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(Name().toStdString(), const_cast<char*>(text.data()),
                                                              text.size(), false, true));
        Ogre::MaterialManager::getSingleton().parseScript(stream, OgreRenderer::AssetResourceGroup);
        compilers.setListener(previous);
        // Found under the engine name because PlanScript renamed the material to it. Errors may
        // come without an exception, so both the lookup and the collector decide the outcome.
        material = Ogre::MaterialManager::getSingleton().getByName(engineName, OgreRenderer::AssetResourceGroup);
        if (material && collector.errors.isEmpty())
            material->load();
    }
    catch (const std::exception& e)
    {
        compilers.setListener(previous);
        collector.errors << QString::fromStdString(e.what());
    }
    if (!material || !collector.errors.isEmpty())
    {
        // A script with errors can still leave a material behind. It is taken out so that nothing
        // half-made stays under this asset's name.
        OgreRenderer::RemoveQuietly(Ogre::MaterialManager::getSingletonPtr(), material);
        SetLoadError("the material script does not parse: " +
                     (collector.errors.isEmpty() ? QStringLiteral("it made no material") : collector.errors.join("; ")));
        return false;
    }
    // The asset's state is set only from here on, so a failed parse leaves it unloaded.
    ogreMaterial = material;
    script_ = script;
    scriptMaterialName_ = plan.materialName;
    // Remembers each name as the script wrote it, not as resolved, because SerializeTo writes this
    // text back. A place the engine's material does not have is skipped.
    for (const ScriptPlan::Texture& t : plan.textures)
        if (Ogre::TextureUnitState* unit = GetTextureUnit(t.technique, t.pass, t.unit))
            if (!t.name.isEmpty())
                unitNames_[unit] = t.name;
    if (!plan.unsupported.isEmpty())
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": " + plan.unsupported.join(", ") +
                   " lines are not read; those units stay empty.");

    // Textures, resolved against the material's own reference.
    AssetAPI* assets = GetAssetAPI();
    for (const ScriptPlan::Texture& t : plan.textures)
    {
        // A relative name is resolved from the material's own location; one that resolves to
        // nothing is passed over without a request.
        const QString ref = assets ? assets->ResolveAssetRef(Name(), t.name) : t.name;
        if (ref.isEmpty())
            continue;
        // One request per distinct reference, with all its places listed. Two units using a.png
        // give one entry in references_ and two places in textureUnits_.
        if (!textureUnits_.contains(ref))
            references_ << ref;
        textureUnits_[ref].append({t.technique, t.pass, t.unit});
    }
    if (references_.isEmpty())
        return true;

    // Must precede the requests: a failure may be reported inside the loop below, and
    // OnTextureDone finishes a load only while it is pending.
    BeginAsynchronousLoad();
    // All references are entered before any is requested. With A and B, an immediate failure of A
    // would otherwise empty the set and finish the load before B was asked for.
    for (const QString& ref : references_)
        waiting_.insert(ref);
    for (const QString& ref : references_)
    {
        if (!assets || ref == Name())
        {
            // A material that names itself as a texture would wait for its own load to end, so it
            // is counted as failed at once.
            OnTextureDone(ref, AssetPtr(), ref == Name() ? "a material is not its own texture" : "no asset service");
            continue;
        }
        AssetTransferPtr transfer = assets->RequestAsset(ref, "Texture");
        if (!transfer)
        {
            OnTextureDone(ref, AssetPtr(), "not a reference");
            continue;
        }
        // Held so that DropTextureState can disconnect them when the load is abandoned.
        transfers_ << transfer;
        connect(transfer.get(), &IAssetTransfer::Succeeded, this,
                [this, ref](AssetPtr asset) { OnTextureDone(ref, asset, QString()); });
        connect(transfer.get(), &IAssetTransfer::Failed, this,
                [this, ref](IAssetTransfer*, QString reason) { OnTextureDone(ref, AssetPtr(), reason); });
    }
    return true;
}

// Receives the one outcome of each reference, good or bad, and ends the load on the last. A null
// asset with a reason means failure; an asset of another type counts as failure too.
void OgreMaterialAsset::OnTextureDone(const QString& ref, const AssetPtr& asset, const QString& failure)
{
    // Removing the reference doubles as the guard: a second answer, or one arriving after the
    // texture state was dropped, finds nothing and is ignored.
    if (!waiting_.remove(ref))
        return;
    TextureAsset* texture = dynamic_cast<TextureAsset*>(asset.get());
    if (texture && texture->ogreTexture && ogreMaterial)
    {
        for (const UnitPlace& p : textureUnits_.value(ref))
            if (Ogre::TextureUnitState* unit = GetTextureUnit(p.technique, p.pass, p.unit))
            {
                // Each unit has its own try block, so one that refuses the texture does not keep
                // the others from getting it.
                try
                {
                    unit->setTexture(texture->ogreTexture);
                }
                catch (const std::exception& e)
                {
                    failedTextures_ << ref + " (" + QString::fromStdString(e.what()) + ")";
                }
            }
    }
    else
        failedTextures_ << ref + " (" + (failure.isEmpty() ? QStringLiteral("not a texture") : failure) + ")";

    // Goes on only when nothing is outstanding and a load is really under way.
    if (!waiting_.isEmpty() || !IsLoadPending())
        return;
    transfers_.clear();
    // Missing textures are reported together, once, and the material still counts as loaded.
    if (!failedTextures_.isEmpty())
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\" lacks " + QString::number(failedTextures_.size()) +
                   " of its textures, their units stay empty: " + failedTextures_.join(", "));
    FinishAsynchronousLoad();
}

namespace
{
    // Shared by the listener that writes it and WriteGivenNames, which searches for it. It must
    // not look like a real script attribute.
    const char* const cUnitNameMarker = "__unit_texture_name__";

    /// Marks each texture unit that has a given name with a line of its own,
    /// which the writer below turns into the unit's texture line.
    struct UnitNameMarker : Ogre::MaterialSerializer::Listener
    {
        // Borrowed, and read without a null test: set it before the serializer runs and keep the
        // map alive until it is done.
        const QHash<const Ogre::TextureUnitState*, QString>* names = nullptr;
        QStringList written;  // by marker number

        void textureUnitStateEventRaised(Ogre::MaterialSerializer* ser, Ogre::MaterialSerializer::SerializeEvent event,
                                         bool&, const Ogre::TextureUnitState* unit) override
        {
            // At this event the unit's block is open but its attributes are not yet written. The
            // marker thus lands above the engine's own texture line, where WriteGivenNames expects
            // it.
            if (event != Ogre::MaterialSerializer::MSE_WRITE_BEGIN || !names->contains(unit))
                return;
            // The number is the list's size before the name is added, so marker n belongs to
            // written[n]. A number also avoids putting a name with blanks or quotes through the
            // serializer.
            ser->writeAttribute(4, std::string(cUnitNameMarker) + " " + std::to_string(written.size()));
            written << names->value(unit);
        }
    };

    // An empty name becomes a pair of quotes, so the line still has a word in the name's place.
    // "my wall.png" is quoted, "wall.png" is left as it is.
    QString QuotedName(const QString& name)
    {
        // Blanks, and a start the reader would take for a comment.
        bool blank = name.isEmpty() || name.startsWith("//") || name.startsWith("/*");
        for (const QChar c : name)
            blank = blank || c.isSpace();
        return blank ? "\"" + name + "\"" : name;
    }

    /// The first word of a line's rest (quoted or not) and what follows it.
    int NameEnd(const QString& rest)
    {
        // Expects leading blanks to be gone already. For a.png 2d the result is 5, the position
        // just after the name; an opening quote without its partner takes the whole rest.
        if (rest.startsWith('"'))
        {
            const int close = rest.indexOf('"', 1);
            return close < 0 ? rest.size() : close + 1;
        }
        int i = 0;
        while (i < rest.size() && !rest.at(i).isSpace())
            ++i;
        return i;
    }

    /// Each marker becomes the unit's texture line: the engine's own texture
    /// line of the unit keeps its options and gets the given name, or the
    /// marker turns into one where the unit has none.
    QString WriteGivenNames(const QString& text, const QStringList& names)
    {
        QStringList lines = text.split('\n');
        const QString marker = QString::fromLatin1(cUnitNameMarker) + " ";
        for (int i = 0; i < lines.size(); ++i)
        {
            const QString trimmed = lines[i].trimmed();
            if (!trimmed.startsWith(marker))
                continue;
            const int index = trimmed.mid(marker.size()).toInt();
            const QString name = QuotedName(names.value(index));
            // Whatever stood before the marker is reused, so a newly made texture line lines up
            // with its neighbours.
            const QString indent = lines[i].left(lines[i].indexOf(cUnitNameMarker));
            int texture = -1;
            // Looks downward within this unit only. A closing brace, another marker or a new
            // texture_unit ends the search, or the name could go to the next unit.
            for (int j = i + 1; j < lines.size(); ++j)
            {
                const QString t = lines[j].trimmed();
                if (t == "}" || t.startsWith(marker) || t.startsWith("texture_unit"))
                    break;
                // The blank after the keyword keeps longer attributes that begin with "texture"
                // from matching.
                if (t.startsWith("texture ") || t.startsWith("texture\t"))
                {
                    texture = j;
                    break;
                }
            }
            if (texture >= 0)
            {
                const QString& line = lines[texture];
                // 7 is the length of "texture". With the name new.png, "texture old.png 2d 4"
                // becomes "texture new.png 2d 4", its options intact.
                const int start = line.indexOf("texture") + 7;
                QString rest = line.mid(start);
                int lead = 0;
                while (lead < rest.size() && rest.at(lead).isSpace())
                    ++lead;
                rest = rest.mid(lead);
                lines[texture] = line.left(start) + " " + name + rest.mid(NameEnd(rest));
                lines.removeAt(i);
                // Removing the marker moves the next line to index i, so the step back makes sure
                // that line is looked at too.
                --i;
            }
            else
                lines[i] = indent + "texture " + name;
        }
        return lines.join('\n');
    }
}

// Writes the engine's present material, including changes made since the load, rather than the
// stored script. The output buffer is touched only on success.
bool OgreMaterialAsset::SerializeTo(std::vector<u8>& data, const QString& /*serializationParameters*/) const
{
    if (!ogreMaterial)
        return false;
    // Only names of units the material holds now count.
    QHash<const Ogre::TextureUnitState*, QString> names;
    // The keys are addresses and may outlive their units, so each is checked against the material
    // first.
    for (auto it = unitNames_.begin(); it != unitNames_.end(); ++it)
        if (HoldsUnit(it.key()))
            names.insert(it.key(), it.value());
    UnitNameMarker marker;
    marker.names = &names;
    QString text;
    try
    {
        Ogre::MaterialSerializer serializer;
        serializer.addListener(&marker);
        // The name from the script is written rather than the engine's, so loading and saving do
        // not rename the material.
        const QString name = scriptMaterialName_.isEmpty() ? Name() : scriptMaterialName_;
        serializer.queueForExport(ogreMaterial, true, false, name.toStdString());
        text = QString::fromStdString(serializer.getQueuedAsString());
        serializer.removeListener(&marker);
    }
    catch (const std::exception& e)
    {
        LogError("OgreMaterialAsset: material \"" + Name() + "\" cannot be written: " + QString::fromStdString(e.what()));
        return false;
    }
    // The serializer knows only what the engine holds; this step puts the names from the script or
    // from SetTexture in their place.
    text = WriteGivenNames(text, marker.written);
    // The engine's output starts with a line break; the script does not.
    while (text.startsWith('\n'))
        text.remove(0, 1);
    if (!text.endsWith('\n'))
        text += '\n';
    const QByteArray bytes = text.toUtf8();
    data.assign(bytes.begin(), bytes.end());
    return true;
}

// Takes over the engine state of another material without requesting textures. Refuses a null
// source and the asset's own material. A failed copy leaves this asset unloaded.
bool OgreMaterialAsset::CopyFrom(const Ogre::MaterialPtr& source, const QString& script)
{
    if (!source || source == ogreMaterial)
        return false;
    // A load of this asset's own still under way ends here.
    DropTextureState();
    try
    {
        // An existing material is filled in place, so whoever holds it sees the new content.
        // Otherwise a clone is made, after anything still registered under the name is removed,
        // since the manager takes a name once per group.
        if (ogreMaterial)
            source->copyDetailsTo(ogreMaterial);
        else
        {
            Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
            OgreRenderer::RemoveQuietly(&materials, materials.getByName(OgreMaterialName(), OgreRenderer::AssetResourceGroup));
            ogreMaterial = source->clone(OgreMaterialName(), true, OgreRenderer::AssetResourceGroup);
        }
        ogreMaterial->load();
    }
    catch (const std::exception& e)
    {
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\" cannot copy \"" +
                   QString::fromStdString(source->getName()) + "\": " + QString::fromStdString(e.what()));
        // The copy may have stopped halfway, so the material is given up altogether.
        DoUnload();
        return false;
    }
    script_ = script;
    // The copied material has units of its own, so the old references and unit keys no longer
    // apply. A caller wanting names on the new units must set them afterwards, as
    // CloneWithoutTextureRequests does.
    references_.clear();
    unitNames_.clear();
    unitPending_.clear();
    SetDiskSource(QString());
    SetDiskSourceType(Programmatic);
    EmitLoaded();
    return true;
}

// Compares addresses without reading through the pointer, so it can be asked about a unit that may
// already be destroyed. The late texture callbacks depend on this.
bool OgreMaterialAsset::HoldsUnit(const Ogre::TextureUnitState* unit) const
{
    if (!ogreMaterial || !unit)
        return false;
    for (unsigned short t = 0; t < ogreMaterial->getNumTechniques(); ++t)
    {
        Ogre::Technique* technique = ogreMaterial->getTechnique(t);
        for (unsigned short p = 0; p < technique->getNumPasses(); ++p)
        {
            Ogre::Pass* pass = technique->getPass(p);
            for (unsigned short u = 0; u < pass->getNumTextureUnitStates(); ++u)
                if (pass->getTextureUnitState(u) == unit)
                    return true;
        }
    }
    return false;
}

// Returns the new unit's index, which is the last one in the pass, or -1 when the pass does not
// exist or the engine refuses.
int OgreMaterialAsset::CreateTextureUnit(int technique, int pass)
{
    Ogre::Pass* p = GetPass(technique, pass);
    if (!p)
        return -1;
    try
    {
        Ogre::TextureUnitState* unit = p->createTextureUnitState();
        // A unit made where a removed one lay inherits nothing of it.
        unitNames_.remove(unit);
        unitPending_.remove(unit);
        return int(p->getNumTextureUnitStates()) - 1;
    }
    catch (const std::exception& e)
    {
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": no texture unit made: " +
                   QString::fromStdString(e.what()));
        return -1;
    }
}

bool OgreMaterialAsset::RemoveTextureUnit(int technique, int pass, int unit)
{
    Ogre::TextureUnitState* state = GetTextureUnit(technique, pass, unit);
    if (!state)
        return false;
    // Forgotten before the removal, because the engine destroys the unit and its address may be
    // used again. Later units move down one index, but their entries hold, being keyed by address.
    unitNames_.remove(state);
    unitPending_.remove(state);
    try
    {
        GetPass(technique, pass)->removeTextureUnitState(static_cast<unsigned short>(unit));
    }
    catch (const std::exception& e)
    {
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": texture unit " + QString::number(unit) +
                   " not removed: " + QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

// Gives the name as written, not the resolved reference. An index out of range yields an empty
// string, since no entry has a null key.
QString OgreMaterialAsset::TextureName(int technique, int pass, int unit) const
{
    return unitNames_.value(GetTextureUnit(technique, pass, unit));
}

// Changes only the name that SerializeTo writes; the bound texture stays. A blank name removes the
// entry, so the engine's own texture line is written unchanged.
bool OgreMaterialAsset::SetTextureName(int technique, int pass, int unit, const QString& name)
{
    Ogre::TextureUnitState* state = GetTextureUnit(technique, pass, unit);
    if (!state)
        return false;
    if (name.trimmed().isEmpty())
        unitNames_.remove(state);
    else
        unitNames_[state] = name.trimmed();
    return true;
}

// Makes a new asset with the same material and names, reusing the textures already bound. Gives
// null when the name is blank or taken, or when there is nothing to copy.
AssetPtr OgreMaterialAsset::CloneWithoutTextureRequests(const QString& newName) const
{
    AssetAPI* assets = GetAssetAPI();
    if (!assets || !ogreMaterial || newName.trimmed().isEmpty() || assets->FindAsset(newName))
        return AssetPtr();
    AssetPtr made = assets->CreateNewAsset(Type(), newName);
    boost::shared_ptr<OgreMaterialAsset> copy = boost::dynamic_pointer_cast<OgreMaterialAsset>(made);
    if (!copy || !copy->CopyFrom(ogreMaterial, script_))
    {
        // CreateNewAsset has already made the asset, so it is dropped again; otherwise the failed
        // copy would keep the new name occupied.
        if (made)
            assets->ForgetAsset(made, false);
        return AssetPtr();
    }
    copy->scriptMaterialName_ = scriptMaterialName_;
    // Names are carried over by index, because the copy's units have other addresses than the ones
    // unitNames_ knows here.
    for (int t = 0; t < GetNumTechniques(); ++t)
        for (int p = 0; p < GetNumPasses(t); ++p)
            for (int u = 0; u < GetNumTextureUnits(t, p); ++u)
            {
                const QString name = TextureName(t, p, u);
                Ogre::TextureUnitState* unit = copy->GetTextureUnit(t, p, u);
                if (unit && !name.isEmpty())
                    copy->unitNames_[unit] = name;
            }
    return copy;
}

// Binds a texture now if it is loaded, else when its transfer succeeds. True means accepted, not
// yet bound. A blank reference empties the unit and drops its name.
bool OgreMaterialAsset::SetTexture(int technique, int pass, int unit, const QString& ref)
{
    Ogre::TextureUnitState* state = GetTextureUnit(technique, pass, unit);
    if (!state)
        return false;
    unitPending_.remove(state);
    if (ref.trimmed().isEmpty())
    {
        unitNames_.remove(state);
        state->setBlank();
        return true;
    }
    // Recorded before anything can fail, so the name is written on saving even when false is
    // returned below or the texture never arrives.
    unitNames_[state] = ref.trimmed();
    if (OgreRenderer::IsWindowlessRenderSystem())
    {
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": the texture \"" + ref.trimmed() +
                   "\" is kept by name only: " + TextureAsset::WindowlessRefusal() + ".");
        return true;
    }
    AssetAPI* assets = GetAssetAPI();
    if (!assets)
        return false;
    const QString resolved = assets->ResolveAssetRef(Name(), ref.trimmed());
    if (resolved.isEmpty() || resolved == Name())
        return false;
    AssetPtr existing = assets->FindAsset(resolved);
    // A texture already loaded is bound directly, with no transfer and no pending entry.
    if (existing && existing->IsLoaded())
    {
        OnUnitTextureDone(state, resolved, existing);
        return true;
    }
    AssetTransferPtr transfer = assets->RequestAsset(resolved, "Texture");
    if (!transfer)
        return false;
    // Notes which reference the unit now waits for, so that an answer to an older request can be
    // told apart.
    unitPending_[state] = resolved;
    connect(transfer.get(), &IAssetTransfer::Succeeded, this,
            [this, state, resolved](AssetPtr asset) { OnUnitTextureDone(state, resolved, asset); });
    connect(transfer.get(), &IAssetTransfer::Failed, this, [this, state, resolved](IAssetTransfer*, QString reason) {
        // The captured pointer may be stale by now, so it serves only as a key and for comparison.
        // A failure counts only if the unit still waits for this very reference.
        if (unitPending_.value(state) != resolved || !HoldsUnit(state))
            return;
        unitPending_.remove(state);
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": texture " + resolved +
                   " failed, its unit stays empty: " + reason);
    });
    return true;
}

void OgreMaterialAsset::OnUnitTextureDone(const Ogre::TextureUnitState* unit, const QString& ref, const AssetPtr& asset)
{
    // A late answer for a unit that went or was given another texture is dropped.
    if (!HoldsUnit(unit))
        return;
    // A missing entry passes, because SetTexture calls straight in here without one for a loaded
    // texture. Only an entry naming another reference turns the answer away.
    if (unitPending_.contains(unit) && unitPending_.value(unit) != ref)
        return;
    unitPending_.remove(unit);
    TextureAsset* texture = dynamic_cast<TextureAsset*>(asset.get());
    if (!texture || !texture->ogreTexture)
    {
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": " + ref + " is not a texture, its unit stays empty.");
        return;
    }
    try
    {
        // The maps use const keys, but the unit belongs to this asset's own material, as checked
        // above, and may be changed.
        const_cast<Ogre::TextureUnitState*>(unit)->setTexture(texture->ogreTexture);
    }
    catch (const std::exception& e)
    {
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": texture " + ref +
                   " not bound: " + QString::fromStdString(e.what()));
    }
}

bool OgreMaterialAsset::SetTextureAddressingMode(int technique, int pass, int unit, int mode)
{
    Ogre::TextureUnitState* state = GetTextureUnit(technique, pass, unit);
    // The mode arrives as a plain number and is checked against the first and last enum values
    // before the cast.
    if (!state || mode < int(Ogre::TextureUnitState::TAM_WRAP) || mode > int(Ogre::TextureUnitState::TAM_BORDER))
        return false;
    state->setTextureAddressingMode(Ogre::TextureUnitState::TextureAddressingMode(mode));
    return true;
}

// Common path for both shader kinds. An engine exception becomes a warning and a false result, so
// script callers do not see it.
bool OgreMaterialAsset::SetProgram(int technique, int pass, bool vertex, const QString& name)
{
    Ogre::Pass* p = GetPass(technique, pass);
    if (!p)
        return false;
    try
    {
        if (vertex)
            p->setVertexProgram(name.toStdString());
        else
            p->setFragmentProgram(name.toStdString());
    }
    catch (const std::exception& e)
    {
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": no " + (vertex ? "vertex" : "fragment") +
                   " program \"" + name + "\": " + QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

bool OgreMaterialAsset::SetVertexShader(int technique, int pass, const QString& name)
{
    return SetProgram(technique, pass, true, name);
}

bool OgreMaterialAsset::SetPixelShader(int technique, int pass, const QString& name)
{
    return SetProgram(technique, pass, false, name);
}

// Writes the values into the constant's raw storage. Returns false without writing when the pass,
// program or constant is missing, values are too few, or one is not a number.
bool OgreMaterialAsset::SetShaderParameter(int technique, int pass, bool vertex, const QString& name,
                                           const QVariantList& values)
{
    Ogre::Pass* p = GetPass(technique, pass);
    if (!p || (vertex ? !p->hasVertexProgram() : !p->hasFragmentProgram()))
        return false;
    try
    {
        Ogre::GpuProgramParametersSharedPtr params =
            vertex ? p->getVertexProgramParameters() : p->getFragmentProgramParameters();
        if (!params)
            return false;
        const Ogre::GpuConstantDefinition* def = params->_findNamedConstantDefinition(name.toStdString());
        // Samplers are bound through texture units, not constants. Other types than float and int
        // have no conversion here.
        if (!def || def->isSampler() || !(def->isFloat() || def->isInt()))
            return false;
        // The size of one element times the array length: an element of 16 in an array of 2 needs
        // 32 values. Surplus values are ignored.
        const size_t count = size_t(def->elementSize) * size_t(def->arraySize);
        if (count == 0 || size_t(values.size()) < count)
            return false;
        // Everything is converted before the first write, so a bad value in the middle leaves the
        // parameter as it was. Integers are cut, not rounded: 2.9 becomes 2.
        std::vector<float> floats(count);
        std::vector<int> ints(count);
        for (size_t i = 0; i < count; ++i)
        {
            bool ok = false;
            const double v = values[int(i)].toDouble(&ok);
            if (!ok)
                return false;
            floats[i] = float(v);
            ints[i] = int(v);
        }
        if (def->isFloat())
            params->_writeRawConstants(def->physicalIndex, floats.data(), count);
        else
            params->_writeRawConstants(def->physicalIndex, ints.data(), count);
    }
    catch (const std::exception& e)
    {
        LogWarning("OgreMaterialAsset: material \"" + Name() + "\": parameter \"" + name +
                   "\" not written: " + QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

// Takes a snapshot that RestorePassState can put back. When the pass does not exist, valid stays
// false and a restore refuses it.
OgreMaterialAsset::PassState OgreMaterialAsset::TakePassState(int technique, int pass) const
{
    PassState state;
    Ogre::Pass* p = GetPass(technique, pass);
    if (!p)
        return state;
    state.valid = true;
    if (p->hasVertexProgram())
    {
        state.vertexProgram = p->getVertexProgramName();
        // A copy of its own; sharing the pass's parameters would let later writes change the
        // snapshot.
        state.vertexParameters.reset(new Ogre::GpuProgramParameters(*p->getVertexProgramParameters()));
    }
    if (p->hasFragmentProgram())
    {
        state.fragmentProgram = p->getFragmentProgramName();
        state.fragmentParameters.reset(new Ogre::GpuProgramParameters(*p->getFragmentProgramParameters()));
    }
    for (unsigned short u = 0; u < p->getNumTextureUnitStates(); ++u)
    {
        const Ogre::TextureUnitState* unit = p->getTextureUnitState(u);
        // The copy names the pass as its parent but is not added to it, so the pass's units stay
        // as they are. Names are added in the same order, making units and unitNames parallel.
        state.units.push_back(std::make_shared<Ogre::TextureUnitState>(p, *unit));
        state.unitNames << unitNames_.value(unit);
    }
    return state;
}

// Replaces the pass's units, programs and parameters by the snapshot's. It copies out of the
// snapshot, so the same one can be put back again.
bool OgreMaterialAsset::RestorePassState(int technique, int pass, const PassState& state)
{
    Ogre::Pass* p = GetPass(technique, pass);
    if (!p || !state.valid)
        return false;
    try
    {
        for (unsigned short u = 0; u < p->getNumTextureUnitStates(); ++u)
        {
            // The entries go before the units do, while their addresses can still be asked for.
            unitNames_.remove(p->getTextureUnitState(u));
            unitPending_.remove(p->getTextureUnitState(u));
        }
        p->removeAllTextureUnitStates();
        for (size_t i = 0; i < state.units.size(); ++i)
        {
            // The pass takes ownership of what it is given, so it gets a fresh copy and not the
            // snapshot's own unit.
            auto* unit = new Ogre::TextureUnitState(p, *state.units[i]);
            p->addTextureUnitState(unit);
            // The new unit may lie where a removed one lay, so leftover entries under that address
            // are cleared or overwritten.
            unitPending_.remove(unit);
            if (!state.unitNames.value(int(i)).isEmpty())
                unitNames_[unit] = state.unitNames.value(int(i));
            else
                unitNames_.remove(unit);
        }
        // The program comes before its parameters, as setting one brings default parameters and
        // parameters need a program to belong to. An empty name leaves the pass without a program.
        p->setVertexProgram(state.vertexProgram);
        if (state.vertexParameters)
            p->setVertexProgramParameters(
                Ogre::GpuProgramParametersSharedPtr(new Ogre::GpuProgramParameters(*state.vertexParameters)));
        p->setFragmentProgram(state.fragmentProgram);
        if (state.fragmentParameters)
            p->setFragmentProgramParameters(
                Ogre::GpuProgramParametersSharedPtr(new Ogre::GpuProgramParameters(*state.fragmentParameters)));
    }
    catch (const std::exception& e)
    {
        LogError("OgreMaterialAsset: material \"" + Name() + "\": pass " + QString::number(pass) +
                 " not put back: " + QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

bool OgreMaterialAsset::SetVertexShaderParameter(int technique, int pass, const QString& name,
                                                 const QVariantList& values)
{
    return SetShaderParameter(technique, pass, true, name, values);
}

bool OgreMaterialAsset::SetPixelShaderParameter(int technique, int pass, const QString& name,
                                                const QVariantList& values)
{
    return SetShaderParameter(technique, pass, false, name, values);
}

int OgreMaterialAsset::GetNumTechniques() const
{
    return ogreMaterial ? int(ogreMaterial->getNumTechniques()) : 0;
}

// -1 marks a technique that does not exist, as distinct from 0 passes. A loop counting up from 0
// simply does not run on it.
int OgreMaterialAsset::GetNumPasses(int technique) const
{
    if (!ogreMaterial || technique < 0 || technique >= int(ogreMaterial->getNumTechniques()))
        return -1;
    return int(ogreMaterial->getTechnique(technique)->getNumPasses());
}

int OgreMaterialAsset::GetNumTextureUnits(int technique, int pass) const
{
    // Covers a bad technique as well: GetNumPasses then gives -1, and any pass from 0 up fails the
    // comparison. This check also makes the unguarded access below valid.
    if (pass < 0 || pass >= GetNumPasses(technique))
        return -1;
    return int(ogreMaterial->getTechnique(technique)->getPass(pass)->getNumTextureUnitStates());
}

// The pointer belongs to the material and is good only until the unit is removed or the material
// is reloaded. Null for an index out of range or without a material.
Ogre::TextureUnitState* OgreMaterialAsset::GetTextureUnit(int technique, int pass, int unit) const
{
    if (unit < 0 || unit >= GetNumTextureUnits(technique, pass))
        return nullptr;
    return ogreMaterial->getTechnique(technique)->getPass(pass)->getTextureUnitState(unit);
}

// Gives null instead of failing for a bad index, which the pass accessors below rely on as their
// only check.
Ogre::Pass* OgreMaterialAsset::GetPass(int technique, int pass) const
{
    if (pass < 0 || pass >= GetNumPasses(technique))
        return nullptr;
    return ogreMaterial->getTechnique(technique)->getPass(pass);
}

namespace
{
Color ToColor(const Ogre::ColourValue& c)
{
    return Color(c.r, c.g, c.b, c.a);
}

Ogre::ColourValue ToOgre(const Color& c)
{
    return Ogre::ColourValue(c.r, c.g, c.b, c.a);
}
}

// A missing pass reads as black with zero alpha, which a real pass could hold too; the caller
// cannot tell them apart by the colour alone.
Color OgreMaterialAsset::AmbientColor(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? ToColor(p->getAmbient()) : Color(0, 0, 0, 0);
}

Color OgreMaterialAsset::DiffuseColor(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? ToColor(p->getDiffuse()) : Color(0, 0, 0, 0);
}

Color OgreMaterialAsset::SpecularColor(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? ToColor(p->getSpecular()) : Color(0, 0, 0, 0);
}

Color OgreMaterialAsset::EmissiveColor(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    // The engine calls the emissive colour self-illumination.
    return p ? ToColor(p->getSelfIllumination()) : Color(0, 0, 0, 0);
}

// Without such a pass nothing happens and nothing is reported, here and in the other property
// setters.
void OgreMaterialAsset::SetAmbientColor(int technique, int pass, const Color& color)
{
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setAmbient(ToOgre(color));
}

void OgreMaterialAsset::SetDiffuseColor(int technique, int pass, const Color& color)
{
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setDiffuse(ToOgre(color));
}

void OgreMaterialAsset::SetSpecularColor(int technique, int pass, const Color& color)
{
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setSpecular(ToOgre(color));
}

void OgreMaterialAsset::SetEmissiveColor(int technique, int pass, const Color& color)
{
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setSelfIllumination(ToOgre(color));
}

// The engine's enum value as a number, or -1 when there is no pass, which SetSceneBlend would
// refuse if handed back.
int OgreMaterialAsset::SourceSceneBlendFactor(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? int(p->getSourceBlendFactor()) : -1;
}

int OgreMaterialAsset::DestinationSceneBlendFactor(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? int(p->getDestBlendFactor()) : -1;
}

void OgreMaterialAsset::SetSceneBlend(int technique, int pass, int source, int destination)
{
    // The last factor in the engine's enum. Both factors are checked before either is applied, so
    // a bad one leaves the blending as it was.
    const int last = int(Ogre::SBF_ONE_MINUS_SOURCE_ALPHA);
    if (source < 0 || source > last || destination < 0 || destination > last)
        return;
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setSceneBlending(Ogre::SceneBlendFactor(source), Ogre::SceneBlendFactor(destination));
}

int OgreMaterialAsset::HardwareCullingMode(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? int(p->getCullingMode()) : -1;
}

void OgreMaterialAsset::SetHardwareCullingMode(int technique, int pass, int mode)
{
    // The engine's culling values begin at 1, so 0 is refused along with negative numbers.
    if (mode < int(Ogre::CULL_NONE) || mode > int(Ogre::CULL_ANTICLOCKWISE))
        return;
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setCullingMode(Ogre::CullingMode(mode));
}

bool OgreMaterialAsset::IsLightingEnabled(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p && p->getLightingEnabled();
}

void OgreMaterialAsset::SetLighting(int technique, int pass, bool enabled)
{
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setLightingEnabled(enabled);
}

bool OgreMaterialAsset::IsDepthCheckEnabled(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p && p->getDepthCheckEnabled();
}

void OgreMaterialAsset::SetDepthCheck(int technique, int pass, bool enabled)
{
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setDepthCheckEnabled(enabled);
}

bool OgreMaterialAsset::IsDepthWriteEnabled(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p && p->getDepthWriteEnabled();
}

void OgreMaterialAsset::SetDepthWrite(int technique, int pass, bool enabled)
{
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setDepthWriteEnabled(enabled);
}

float OgreMaterialAsset::DepthBias(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? p->getDepthBiasConstant() : 0.f;
}

void OgreMaterialAsset::SetDepthBias(int technique, int pass, float bias)
{
    // The engine sets both bias values in one call, so the present slope scale is passed back to
    // keep it.
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setDepthBias(bias, p->getDepthBiasSlopeScale());
}

int OgreMaterialAsset::AlphaRejectionFunction(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? int(p->getAlphaRejectFunction()) : -1;
}

void OgreMaterialAsset::SetAlphaRejectionFunction(int technique, int pass, int function)
{
    // The comparison functions run from always fail to greater; numbers outside would become an
    // invalid enum value after the cast.
    if (function < int(Ogre::CMPF_ALWAYS_FAIL) || function > int(Ogre::CMPF_GREATER))
        return;
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setAlphaRejectFunction(Ogre::CompareFunction(function));
}

unsigned char OgreMaterialAsset::AlphaRejection(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    return p ? p->getAlphaRejectValue() : 0;
}

void OgreMaterialAsset::SetAlphaRejection(int technique, int pass, unsigned char value)
{
    if (Ogre::Pass* p = GetPass(technique, pass))
        p->setAlphaRejectValue(value);
}

QString OgreMaterialAsset::VertexShader(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    // The empty result covers both a missing pass and a pass without this kind of program.
    if (!p || !p->hasVertexProgram())
        return QString();
    return QString::fromStdString(p->getVertexProgramName());
}

QString OgreMaterialAsset::PixelShader(int technique, int pass) const
{
    Ogre::Pass* p = GetPass(technique, pass);
    if (!p || !p->hasFragmentProgram())
        return QString();
    return QString::fromStdString(p->getFragmentProgramName());
}

// Ends the texture part of a load without touching the material. references_ is left to the
// callers, which clear it themselves.
void OgreMaterialAsset::DropTextureState()
{
    // Disconnected first, so a transfer that finishes later does not call into this asset about a
    // load already given up.
    for (const AssetTransferPtr& t : transfers_)
        disconnect(t.get(), nullptr, this, nullptr);
    transfers_.clear();
    waiting_.clear();
    textureUnits_.clear();
    failedTextures_.clear();
}

// Clears all state of the load, then the material. It may be called repeatedly: without a material
// it stops after the clearing.
void OgreMaterialAsset::DoUnload()
{
    DropTextureState();
    references_.clear();
    script_.clear();
    scriptMaterialName_.clear();
    unitNames_.clear();
    unitPending_.clear();
    if (!ogreMaterial)
        return;
    // The member is reset before the removal, so the asset no longer refers to a material on its
    // way out. The manager is asked for by pointer because it may be gone when an asset is
    // destroyed late.
    Ogre::MaterialPtr material = ogreMaterial;
    ogreMaterial.reset();
    OgreRenderer::RemoveQuietly(Ogre::MaterialManager::getSingletonPtr(), material);
}
