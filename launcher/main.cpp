// TravikConsole: the client application's executable.
#include "Framework.h"
#include "LauncherArgs.h"

int main(int argc, char** argv)
{
    std::vector<char*> args = Travik::BuildHostArguments(argc, argv);
    const int count = int(args.size());
    // Added after count is taken, so the array ends in null as argv does, without being counted.
    args.push_back(nullptr);
    return run(count, args.data());
}
