// Fuzz target: a COLLADA file's header and "orvanite" extras as the model
// import reads them before the library does (OrvaniteOpenAssetImporter::
// InitImportInfo). Bad values are reported and skipped; crashes, hangs and
// clips ending before they start are not. Link with OrvaniteAssimpPlugin.
#include "OrvaniteOpenAssetImporter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char arg0[] = "fuzz_modelimport_extras";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static QTemporaryDir* dir = new QTemporaryDir;
    (void)app;
    const QString path = dir->filePath("model.dae");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    // No asset system: the extras reader needs none.
    OrvaniteOpenAssetImporter importer(nullptr);
    importer.InitImportInfo("local://model.dae", path);
    if (importer.Info().source != "local://model.dae")
        std::abort();
    for (const AnimationInfo& clip : importer.AnimationClips())
        if (clip.name.isEmpty() || clip.endFrame <= clip.startFrame || clip.framerate == 0)
            std::abort();
    return 0;
}
