// Fuzz target: where the storage writes downloaded files, for keys as a
// world's S3 bucket lists them (any bytes). The input's lines are keys; the
// first line is the folder whose key is cut off for a zip download. Each key
// is placed flat into a download folder (by its last segment) and below a
// zip staging folder (by its path after the cut folder).
// Properties: every destination is a cleaned path strictly inside its target
// folder; a key is placed exactly when its path has only named segments (no
// empty, "." or ".." one), no backslash and no colon; every key is either placed or
// named among the refused, never both.
#include "FuzzSupport.h"
#include "OrvaniteStorage.h"

#include <QSet>
#include <QStringList>

class TestOrvaniteStorageTransfers
{
public:
    static QMap<QString, QString> Destinations(const QStringList& keys, const QDir& folder, bool keepFolders,
                                               const QString& cut, QStringList& refused)
    {
        static OrvaniteStorage* storage = new OrvaniteStorage(nullptr);
        return storage->DownloadDestinations(keys, folder, keepFolders, cut, refused);
    }
};

namespace
{
bool Named(const QString& path)
{
    if (path.isEmpty() || path.contains('\\') || path.contains(':'))
        return false;
    for (const QString& part : path.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

void Check(const QStringList& keys, const QString& cut, bool keepFolders)
{
    static QTemporaryDir target;
    const QDir folder(target.path() + "/target");
    QStringList refused;
    const QMap<QString, QString> placed =
        TestOrvaniteStorageTransfers::Destinations(keys, folder, keepFolders, cut, refused);
    const QString root = QDir::cleanPath(folder.absolutePath()) + "/";
    const QSet<QString> distinct(keys.begin(), keys.end());
    for (const QString& key : distinct)
    {
        QString relative = key.mid(key.lastIndexOf('/') + 1);
        if (keepFolders)
        {
            relative = !cut.isEmpty() && key.startsWith(cut) ? key.mid(cut.size()) : key;
            if (relative.startsWith('/'))
                relative.remove(0, 1);
        }
        const bool safe = Named(key.startsWith('/') ? key.mid(1) : key) && Named(relative);
        FUZZ_CHECK(placed.contains(key) == safe, "a key is placed exactly when its names are safe");
        FUZZ_CHECK(placed.contains(key) != refused.contains(key), "a key is placed or refused, not both");
        if (!placed.contains(key))
            continue;
        const QString destination = placed.value(key);
        FUZZ_CHECK(destination == QDir::cleanPath(destination), "a destination is a cleaned path");
        FUZZ_CHECK(destination.startsWith(root) && destination.size() > root.size(),
                   "a destination lies inside its target folder");
        FUZZ_CHECK(destination == root + relative, "a destination is the key's place in the target folder");
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SharedFramework();
    QStringList lines = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)).split('\n');
    const QString cut = lines.takeFirst();
    lines.removeAll(QString());
    Check(lines, cut, false);
    Check(lines, cut, true);
    return 0;
}
