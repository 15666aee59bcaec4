// TravikMediaPlayer --port PORT [--pid PID] [--debug]
// The connection token comes in the environment (TRAVIK_MEDIAPLAYER_TOKEN).
// Exit code 1 when the program could not start, otherwise 0.
#include "TravikMediaPlayer.h"

int main(int argc, char** argv)
{
    return HelperChannel::RunProgram<TravikMediaPlayerApplication, TravikMediaPlayer>(argc, argv);
}
