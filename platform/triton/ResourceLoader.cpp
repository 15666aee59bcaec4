/*
 * Reads a whole file below a fixed folder into a string, byte for byte; the caller's string is
 * replaced once the file has opened and stays as it was on a refusal.
 */
#include "ResourceLoader.h"
#include "KitDrawing.h"

#include <fstream>
#include <sstream>

namespace Triton
{
    ResourceLoader::ResourceLoader(const char* resourceDirectory, bool logLoads)
        : folder_(resourceDirectory ? resourceDirectory : ""), logLoads_(logLoads)
    {
    }

    bool ResourceLoader::LoadResource(const std::string& relativePath, std::string& contents) const
    {
        // Only files inside the folder.
        if (folder_.empty() || relativePath.empty() || relativePath[0] == '/' ||
            relativePath.find("..") != std::string::npos)
            return false;
        std::ifstream in(folder_ + "/" + relativePath, std::ios::binary);
        if (!in)
            return false;
        std::ostringstream text;
        // An empty file puts nothing into the stream, so the caller gets an empty string and true.
        text << in.rdbuf();
        contents = text.str();
        if (logLoads_)
            KitDrawing::Log("Triton: read " + folder_ + "/" + relativePath, false);
        return true;
    }
}
