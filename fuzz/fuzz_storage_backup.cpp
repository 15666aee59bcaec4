// Fuzz target: a backup of the world's scene file as the storage reads it
// before a restore replaces the world (OrvaniteStorage::ReadBackup). The
// input is the downloaded file.
// Properties: the file is taken exactly when it is a scene file that
// describes at least one entity (the host's reader agrees), and then with the
// host reader's description; a refused file gives a text to show and leaves
// the caller's description as it was.
#include "FuzzSupport.h"
#include "OrvaniteStorage.h"
#include "SceneAPI.h"
#include "SceneXml.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SceneAPI* api = Fuzz::SharedFramework()->Scene();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    SceneDesc desc;
    desc.filename = "untouched";
    QString error;
    const bool taken = OrvaniteStorage::ReadBackup(bytes, "fuzz", api, desc, error);

    SceneDesc host;
    QString hostError;
    const bool reads = !bytes.isEmpty() && SceneXml::ReadSceneDesc(bytes, "fuzz", api, host, hostError);
    FUZZ_CHECK(taken == (reads && !host.entities.isEmpty()),
               "a backup is taken exactly when it is a scene file with an entity");
    if (taken)
    {
        FUZZ_CHECK(error.isEmpty(), "a backup taken has no error");
        FUZZ_CHECK(desc.entities.size() == host.entities.size(), "a backup taken describes what the host reads");
    }
    else
    {
        FUZZ_CHECK(!error.isEmpty(), "a refused backup says why");
        FUZZ_CHECK(desc.filename == "untouched" && desc.entities.isEmpty(),
                   "a refused backup leaves the description alone");
    }
    return 0;
}
