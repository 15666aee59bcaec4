// Reads the kit's files from its resource folder.
#pragma once

#include <string>

namespace Triton
{
    class ResourceLoader
    {
    public:
        /// logLoads writes every file read to the Ogre log.
        ResourceLoader(const char* resourceDirectory, bool logLoads);
        virtual ~ResourceLoader() = default;

        /// The file at a path relative to the folder; false for a missing
        /// file or a path that leaves the folder.
        virtual bool LoadResource(const std::string& relativePath, std::string& contents) const;
        const std::string& GetResourceDirectory() const { return folder_; }

    private:
        std::string folder_;
        bool logLoads_;
    };
}
