/*
 * Builds the host's argument array from pointers alone, placing the configuration pair right after
 * the program name so that the user's arguments follow it in their order.
 */
#include "LauncherArgs.h"

#include <cstddef>

namespace
{
    // Writable static arrays, because the result holds char* and outlives the call.
    char configOption[] = "--config";
    char configFile[] = "travik.json";
}

namespace Travik
{
    std::vector<char*> BuildHostArguments(int argc, char** argv)
    {
        std::vector<char*> args;
        if (argc < 1)
        {
            args.push_back(configOption);
            args.push_back(configFile);
            return args;
        }
        args.reserve(size_t(argc) + 2);
        args.push_back(argv[0]);
        args.push_back(configOption);
        args.push_back(configFile);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        return args;
    }
}
