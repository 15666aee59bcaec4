// Darizi: the host program. Everything happens in run().
#include "Framework.h"

int main(int argc, char** argv)
{
    return run(argc, argv);
}
