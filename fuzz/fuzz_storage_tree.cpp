// Fuzz target: the storage's folder tree built from a listing, as a world's
// S3 bucket returns it (keys are whatever the bucket holds). The input's
// lines are the listed keys of the base folder "w1/"; a first line "^" puts
// the world at the top of the bucket instead (base folder "/", listed as the
// whole bucket). A first line (after a "^") starting with ">" names a folder
// refreshed afterwards with the same keys (relative to the base folder, or
// from the bucket's top when it starts with "/").
// Properties: every node hangs under the node whose childItems hold it and
// its key starts with its parent's key; every node's key was listed or is a
// folder a listed key implies; no node's key has a "." or ".." segment; every
// listed key below the base folder whose segments are all named and none "."
// or ".." is in the tree; a refresh of a folder outside the base folder
// changes nothing.
#include "FuzzSupport.h"
#include "OrvaniteStorage.h"

#include <QSet>
#include <QStringList>

#include <cstddef>
#include <cstdint>

class TestOrvaniteStorage
{
public:
    static void Refresh(OrvaniteStorage& s, const QString& prefix, QS3ObjectList objects)
    {
        if (!s.state.rootFolder)
            s.CreateRoot(objects);
        s.UpdateFolderObjects(prefix, objects);
    }
    static OrvaniteStorageItemWidget* Root(OrvaniteStorage& s) { return s.state.rootFolder; }
};

namespace
{
void Walk(const OrvaniteStorageItemWidget* node, QStringList& keys)
{
    for (const OrvaniteStorageItemWidget* child : node->childItems)
    {
        FUZZ_CHECK(child && child->parentFolder == node, "a child's parent is the node that holds it");
        FUZZ_CHECK(child->Key().startsWith(OrvaniteStorageItemWidget::KeyPrefix(node->Key())),
                   "a child's key lies below its parent's");
        for (const QString& part : child->Key().split('/'))
            FUZZ_CHECK(part != "." && part != "..", "no node has a \".\" or \"..\" segment");
        keys << child->Key();
        Walk(child, keys);
    }
}

bool Named(const QString& key, const QString& base)
{
    if (!key.startsWith(base) || key == base)
        return false;
    QStringList parts = key.mid(base.size()).split('/');
    if (key.endsWith('/'))
        parts.removeLast();
    for (const QString& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

void Check(OrvaniteStorage& s, const QStringList& listed, const QString& base)
{
    OrvaniteStorageItemWidget* root = TestOrvaniteStorage::Root(s);
    FUZZ_CHECK(root, "the first listing makes the root");
    QStringList keys;
    Walk(root, keys);
    const QSet<QString> listedSet(listed.begin(), listed.end());
    const QSet<QString> inTree(keys.begin(), keys.end());
    for (const QString& key : keys)
    {
        if (listedSet.contains(key))
            continue;
        bool implied = false;
        if (key.endsWith('/'))
            for (const QString& l : listed)
                if (l.startsWith(key))
                {
                    implied = true;
                    break;
                }
        FUZZ_CHECK(implied, "a node not listed is a folder a listed key implies");
    }
    for (const QString& key : listed)
        if (Named(key, base))
            FUZZ_CHECK(inTree.contains(key), "a listed key below the refreshed folder is in the tree");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::SharedFramework();
    QStringList lines = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)).split('\n');
    const bool top = !lines.isEmpty() && lines.first() == "^";
    if (top)
        lines.removeFirst();
    QString sub;
    if (!lines.isEmpty() && lines.first().startsWith('>'))
        sub = lines.takeFirst().mid(1);
    if (lines.size() > 2000)
        return 0;

    OrvaniteStorage s(nullptr);
    s.SetStorageInformation("https://travik-fuzz.s3.amazonaws.com",
                            top ? "https://travik-fuzz.s3.amazonaws.com/scene.txml"
                                : "https://travik-fuzz.s3.amazonaws.com/w1/scene.txml");
    // What the listing of the base folder asks for: "/" lists the whole bucket.
    const QString base = top ? "" : "w1/";
    FUZZ_CHECK(s.CurrentState().baseFolder == (top ? "/" : "w1/"), "the base folder of the scene file");
    QS3ObjectList objects;
    quint64 size64 = 1;
    for (const QString& line : lines)
        objects << QS3Object(line, size64 *= 3);
    TestOrvaniteStorage::Refresh(s, base, objects);
    Check(s, lines, base);

    if (sub.isEmpty())
        return 0;
    const QString prefix = sub.startsWith('/') ? sub.mid(1) : base + sub;
    QStringList before;
    Walk(TestOrvaniteStorage::Root(s), before);
    TestOrvaniteStorage::Refresh(s, prefix, objects);
    QStringList after;
    Walk(TestOrvaniteStorage::Root(s), after);
    if (!(prefix.endsWith('/') ? prefix : prefix + '/').startsWith(base))
        FUZZ_CHECK(before == after, "a folder outside the base folder changes nothing");
    return 0;
}
