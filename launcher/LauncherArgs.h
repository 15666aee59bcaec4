// The launcher's one job: put the configuration argument in front of the
// user's arguments.
#pragma once

#include <vector>

namespace Travik
{
    /// The argument array handed to the host: argv[0], "--config",
    /// "travik.json", then argv[1..argc-1]; only the pair when argc < 1.
    /// The array points at the given strings and two constants; no copies.
    std::vector<char*> BuildHostArguments(int argc, char** argv);
}
