// Fuzz target: the scan of an OBJ model's "mtllib" lines, which the model
// import runs over a model's bytes before the library reads it
// (OrvaniteOpenAssetImporter::ObjMaterialLibraries), and the resolution of
// the names it finds for a model from the network (ResolveDependency).
// Properties:
// - every name is the non-empty, trimmed-at-the-end rest of a line, so the
//   text (without carriage returns, which text mode drops) holds "mtllib "
//   followed by it, and it holds no line break;
// - only the first ObjScanLines lines count: a further "mtllib" line after
//   them changes nothing, while one within them is found, last (UTF-8 text);
// - a name of a model from http(s) resolves to nothing or to an http(s)
//   address: never to a local path, a local URL or a named storage.
// Link with OrvaniteAssimpPlugin.
#include "FuzzSupport.h"

#include "AssetAPI.h"
#include "OrvaniteOpenAssetImporter.h"

#include <QByteArray>
#include <QTextCodec>
#include <QStringList>

namespace
{
    QStringList Scan(const QByteArray& bytes)
    {
        return OrvaniteOpenAssetImporter::ObjMaterialLibraries(reinterpret_cast<const u8*>(bytes.constData()),
                                                               size_t(bytes.size()));
    }

    QString Show(const QStringList& names)
    {
        return "[" + names.join("|") + "]";
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Framework* fw = Fuzz::SharedFramework();
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const QStringList names = Scan(input);

    // The scan reads in text mode, which drops every carriage return (a lone
    // one too), as UTF-8 unless a byte order mark says UTF-16 or UTF-32 (the
    // library reads such files too).
    QByteArray withoutCr = input;
    withoutCr.replace('\r', QByteArray());
    QTextCodec* codec = QTextCodec::codecForUtfText(withoutCr, QTextCodec::codecForMib(106));
    const QString text = codec->toUnicode(withoutCr);
    for (const QString& name : names)
    {
        FUZZ_CHECK(!name.isEmpty() && !name.at(name.size() - 1).isSpace(), "name \"" + name.toStdString() + "\"");
        FUZZ_CHECK(!name.contains('\n') && !name.contains('\r'), "name \"" + name.toStdString() + "\"");
        FUZZ_CHECK(text.contains("mtllib " + name), "name \"" + name.toStdString() + "\" is not in the text");
    }
    FUZZ_CHECK(names.size() <= OrvaniteOpenAssetImporter::ObjScanLines, std::to_string(names.size()) + " names");

    // A model from the network names only network files.
    OrvaniteOpenAssetImporter importer(fw->Asset());
    for (const char* parent : {"http://127.0.0.1:9/models/boat.obj", "https://example.com/a/b/boat.obj"})
        for (const QString& name : names)
        {
            const QString ref = importer.ResolveDependency(parent, QString(), name);
            if (ref.isEmpty())
                continue;
            QString protocol;
            const AssetAPI::AssetRefType kind = AssetAPI::ParseAssetRef(ref, &protocol);
            FUZZ_CHECK(kind == AssetAPI::AssetRefExternalUrl && (protocol == "http" || protocol == "https"),
                       "\"" + name.toStdString() + "\" of " + parent + " resolves to \"" + ref.toStdString() + "\"");
        }

    // Whole lines, then one more "mtllib" line (in UTF-8 text).
    if (codec->mibEnum() != 106)
        return 0;
    const QByteArray lines = input.isEmpty() || input.endsWith('\n') ? input : input + '\n';
    const int lineCount = lines.count('\n');
    const QStringList before = Scan(lines);
    const QStringList after = Scan(lines + "mtllib fuzz-late.mtl\n");
    if (lineCount < OrvaniteOpenAssetImporter::ObjScanLines)
        FUZZ_CHECK(after == before + QStringList("fuzz-late.mtl"),
                   "a line within the scan: " + Show(before).toStdString() + " -> " + Show(after).toStdString());
    else
        FUZZ_CHECK(after == before, "a line after the scan: " + Show(before).toStdString() + " -> " +
                                        Show(after).toStdString());

    return 0;
}
