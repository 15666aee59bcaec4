// The shell's pictures live in a Qt resource of the client library; a
// static library needs its resources registered by hand once.
#pragma once

namespace TravikShellResources
{
    /// Registers the ":/images/" pictures; safe to call any number of times.
    void Initialize();
}
