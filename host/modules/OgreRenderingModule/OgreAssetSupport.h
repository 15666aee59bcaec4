// Shared pieces of the Ogre-backed assets.
#pragma once

#include "CoreTypes.h"

#include <OgreResource.h>
#include <OgreScriptCompiler.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace Ogre { class ResourceManager; }

namespace OgreRenderer
{
    /// Empty when the engine can make resources; else why not ("rendering is off").
    QString EngineUnavailableReason();
    /// True when the selected render system is the windowless one.
    bool IsWindowlessRenderSystem();
    /// The resource group the assets' engine objects live in.
    extern const char* const AssetResourceGroup;
    /// Removes a resource from its manager (when the manager still exists);
    /// never throws.
    void RemoveQuietly(Ogre::ResourceManager* manager, const Ogre::ResourcePtr& resource);
    /// The bytes an engine serializer writes to a file (it writes files
    /// only): write gets a temporary path. False, with an error logged naming
    /// the asset, when writing fails.
    bool BytesWrittenByEngine(const std::function<void(const std::string& path)>& write, std::vector<u8>& out,
                              const QString& assetName);

    /// One line of an Ogre script (material, particle, ...), split into words
    /// outside comments and quotes; braces are words of their own.
    struct ScriptLine
    {
        QStringList words;
    };
    /// The lines split (a block comment may span lines).
    QList<ScriptLine> SplitScript(const QStringList& lines);
    /// Whether the engine's script reader would read a variable somewhere
    /// in the text: a "$" where a word starts (after a blank, a brace, a
    /// colon or a quote, or at the start), whatever our own reading of
    /// quotes says. A "$" inside a word (a sanitised asset name) is none.
    bool HasScriptVariable(const QString& script);

    /// Collects the script compiler's errors while it is the compiler's
    /// listener: "line N: <code>[: message]".
    struct ScriptErrorCollector : Ogre::ScriptCompilerListener
    {
        QStringList errors;
        void handleError(Ogre::ScriptCompiler*, Ogre::uint32 code, const Ogre::String&, int line,
                         const Ogre::String& msg) override;
    };
}
