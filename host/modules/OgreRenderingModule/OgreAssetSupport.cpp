/*
 * Small helpers around Ogre: they tell whether a render system is there, remove resources without
 * letting exceptions out, fetch as bytes what a writer can only put at a path, and read script
 * text. The script helpers look for variables, split lines into words while carrying an open block
 * comment from line to line, and collect the compiler's errors as readable text.
 */
#include "OgreAssetSupport.h"
#include "HeadlessOgre.h"

#include "LoggingFunctions.h"

#include <OgreRenderSystem.h>
#include <OgreResourceManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>

#include <QFile>
#include <QTemporaryDir>

namespace OgreRenderer
{
    const char* const AssetResourceGroup = Ogre::RGN_DEFAULT;

    // An empty string means that the engine can be used. The root is tested first, since it can
    // exist before a render system has been chosen.
    QString EngineUnavailableReason()
    {
        Ogre::Root* root = Ogre::Root::getSingletonPtr();
        if (!root || !root->getRenderSystem())
            return QStringLiteral("rendering is off in this process (Ogre did not start)");
        return QString();
    }

    bool IsWindowlessRenderSystem()
    {
        Ogre::Root* root = Ogre::Root::getSingletonPtr();
        return root && root->getRenderSystem() && root->getRenderSystem()->getName() == WindowlessRenderSystemName;
    }

    void RemoveQuietly(Ogre::ResourceManager* manager, const Ogre::ResourcePtr& resource)
    {
        if (!manager || !resource)
            return;
        // An exception from remove stops here, so callers can clean up without a handler of their
        // own.
        try
        {
            manager->remove(resource);
        }
        catch (const std::exception&)
        {
        }
    }

    bool BytesWrittenByEngine(const std::function<void(const std::string& path)>& write, std::vector<u8>& out,
                              const QString& assetName)
    {
        try
        {
            // The directory and the file in it are deleted when this object goes out of scope,
            // also after an exception. f is declared later and so is closed first.
            QTemporaryDir dir;
            const QString path = dir.filePath("asset");
            write(path.toStdString());
            QFile f(path);
            // A writer that leaves no file without throwing is turned into the same logged failure
            // as one that throws.
            if (!dir.isValid() || !f.open(QIODevice::ReadOnly))
                throw std::runtime_error("no file written");
            const QByteArray bytes = f.readAll();
            out.assign(bytes.begin(), bytes.end());
            return true;
        }
        catch (const std::exception& e)
        {
            LogError("Cannot serialize " + assetName + ": " + QString::fromStdString(e.what()));
            return false;
        }
    }

    bool HasScriptVariable(const QString& script)
    {
        for (int i = 0; i < script.size(); ++i)
        {
            if (script.at(i) != '$')
                continue;
            // The start of the text counts as a space, so a leading "$" is a variable. In "a$b"
            // the "$" follows a letter and is passed over.
            const QChar before = i > 0 ? script.at(i - 1) : QChar(' ');
            if (before.isSpace() || before == '{' || before == '}' || before == ':' || before == '"')
                return true;
        }
        return false;
    }

    QList<ScriptLine> SplitScript(const QStringList& lines)
    {
        QList<ScriptLine> out;
        // Lives outside the line loop because a block comment may span lines, whereas an open
        // quote ends with its line.
        bool inBlockComment = false;
        for (const QString& line : lines)
        {
            ScriptLine sl;
            QString word;
            bool quoted = false;
            auto flush = [&]() {
                if (!word.isEmpty())
                    sl.words << word;
                word.clear();
            };
            for (int i = 0; i < line.size(); ++i)
            {
                const QChar c = line[i];
                const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
                if (inBlockComment)
                {
                    if (c == '*' && next == '/')
                    {
                        // Steps over the "/" so that it does not start a word.
                        inBlockComment = false;
                        ++i;
                    }
                    continue;
                }
                if (quoted)
                {
                    // Inside quotes, spaces, braces and "//" are plain text: "my tex.png" in
                    // quotes stays one word. Empty quotes add no word.
                    if (c == '"')
                    {
                        quoted = false;
                        flush();
                    }
                    else
                        word += c;
                    continue;
                }
                // A comment begins a word: the "//" of "http://" inside a
                // texture's name is none.
                if (c == '/' && next == '/' && word.isEmpty())
                    break;
                if (c == '/' && next == '*' && word.isEmpty())
                {
                    flush();
                    inBlockComment = true;
                    ++i;
                    continue;
                }
                if (c == '"')
                {
                    flush();
                    quoted = true;
                    continue;
                }
                if (c == '{' || c == '}')
                {
                    // A brace ends the word before it and stands alone: "pass{" gives "pass" and
                    // "{".
                    flush();
                    sl.words << QString(c);
                    continue;
                }
                if (c.isSpace())
                {
                    flush();
                    continue;
                }
                word += c;
            }
            flush();
            // Blank and comment-only lines are added too, so entry i of the result belongs to line
            // i of the input.
            out << sl;
        }
        return out;
    }

    void ScriptErrorCollector::handleError(Ogre::ScriptCompiler*, Ogre::uint32 code, const Ogre::String&, int line,
                                           const Ogre::String& msg)
    {
        // Each error becomes one entry, with the compiler's message added after a colon only when
        // there is one.
        errors << QStringLiteral("line %1: %2%3")
                      .arg(line)
                      .arg(QString::fromStdString(Ogre::ScriptCompiler::formatErrorCode(code)))
                      .arg(msg.empty() ? QString() : ": " + QString::fromStdString(msg));
    }
}
