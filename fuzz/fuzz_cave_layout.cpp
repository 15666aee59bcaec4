// Fuzz target: the multi-screen room's layout file ("cave.ini", named on the
// command line or found beside the user data folder), read with QSettings
// by TravikCaveManager::ReadLayoutFile.
// Properties: a file over the size bound is refused and changes nothing; a
// file that reads gives at most nine screens, every corner and the eye
// finite, every near clip finite and above zero; reading the same file
// again gives the same screens and eye.
#include "FuzzSupport.h"
#include "LoggingFunctions.h"
#include "TravikCaveManager.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace
{
    bool Finite(const float3& v)
    {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    }
    bool Same(const float3& a, const float3& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SharedFramework();
    SetLogSink([](int, const QString&) {});
    static QTemporaryDir dir;
    const QString path = dir.filePath("cave.ini");
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "the file is written");
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QList<TravikCaveManager::CaveWindowSettings> screens;
    float3 eye(1, 2, 3);
    const bool read = TravikCaveManager::ReadLayoutFile(path, screens, eye);
    if (qint64(size) > TravikCaveManager::MaxLayoutFileBytes)
    {
        FUZZ_CHECK(!read && screens.isEmpty() && Same(eye, float3(1, 2, 3)), "a file over the bound changes nothing");
        SetLogSink(LogSink());
        return 0;
    }
    FUZZ_CHECK(read, "a file within the bound reads");
    FUZZ_CHECK(screens.size() <= 9, "at most nine screens");
    FUZZ_CHECK(Finite(eye), "the eye is finite");
    for (const TravikCaveManager::CaveWindowSettings& s : screens)
    {
        FUZZ_CHECK(Finite(s.topLeft) && Finite(s.bottomLeft) && Finite(s.bottomRight), "corners are finite");
        FUZZ_CHECK(std::isfinite(s.nearClip) && s.nearClip > 0, "the near clip is a positive distance");
    }
    QList<TravikCaveManager::CaveWindowSettings> again;
    float3 eyeAgain(1, 2, 3);
    FUZZ_CHECK(TravikCaveManager::ReadLayoutFile(path, again, eyeAgain), "the file reads again");
    FUZZ_CHECK(again.size() == screens.size() && Same(eyeAgain, eye), "a second read gives the same");
    for (int i = 0; i < screens.size(); ++i)
        FUZZ_CHECK(Same(again[i].topLeft, screens[i].topLeft) && Same(again[i].bottomLeft, screens[i].bottomLeft) &&
                       Same(again[i].bottomRight, screens[i].bottomRight) && again[i].nearClip == screens[i].nearClip,
                   "the same screens again");
    SetLogSink(LogSink());
    return 0;
}
