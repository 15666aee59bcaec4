// Fuzz target: the public file store's environment list and an installed
// environment's "metadata.json" as presentation mode reads them
// (TravikMarluneFiles::ReadEnvironmentList, ReadInstalledVersion).
// Properties: at most MaxEnvironments elements and MaxAssets paths each; a
// usable name is one folder directly inside "Scenes"; every asset path kept
// stays inside its environment's folder.
#include "FuzzSupport.h"
#include "TravikMarluneFiles.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    bool ok = false;
    const QList<TravikMarluneFiles::Environment> list = TravikMarluneFiles::ReadEnvironmentList(body, &ok);
    FUZZ_CHECK(list.size() <= TravikMarluneFiles::MaxEnvironments, "the environment bound holds");
    FUZZ_CHECK(ok || list.isEmpty(), "nothing from a broken list");
    const QString scenes = "/home/u/Documents/Orvanite Marlune/Scenes";
    for (const TravikMarluneFiles::Environment& e : list)
    {
        FUZZ_CHECK(e.assets.size() <= TravikMarluneFiles::MaxAssets, "the asset bound holds");
        if (!e.usable)
            continue;
        const QString folder = QDir::cleanPath(scenes + "/" + e.name);
        FUZZ_CHECK(folder.startsWith(scenes + "/") && !folder.mid(scenes.size() + 1).contains('/') &&
                       !e.name.contains(';') && !e.name.contains('='),
                   "one plain folder directly in Scenes");
        for (const QString& asset : e.assets)
        {
            const QString path = QDir::cleanPath(folder + "/" + asset);
            FUZZ_CHECK(path.startsWith(folder + "/"), "the asset stays in its environment's folder");
            FUZZ_CHECK(!asset.contains('?') && !asset.contains('#'), "the address keeps its path");
        }
    }
    bool versionOk = false;
    TravikMarluneFiles::ReadInstalledVersion(body, &versionOk);
    return 0;
}
