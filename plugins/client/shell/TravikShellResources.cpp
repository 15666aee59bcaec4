/*
 * Registers the embedded pictures on the first call and returns early on later ones.
 */
#include "TravikShellResources.h"

#include <QtGlobal>

// Kept outside the namespace, since Q_INIT_RESOURCE cannot be used inside one.
static void InitShellImages()
{
    Q_INIT_RESOURCE(TravikShellImages);
}

namespace TravikShellResources
{
    void Initialize()
    {
        static bool done = false;
        if (done)
            return;
        done = true;
        InitShellImages();
    }
}
