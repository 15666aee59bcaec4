// Asset references: ParseAssetRef, ResolveAssetRef and the sanitising pair.
// The first byte picks a context reference (one of a few, or the input up
// to its first line break); the rest is the reference. Properties:
// - Desanitate(Sanitate(x)) == x, the sanitised form holds none of
//   / \ : * ? " < > | and no "..", and the std::string forms agree;
// - parsing the full reference it gives yields the same kind and full ref;
// - a relative reference resolved against a context that is not relative
//   itself is not relative any more, has no ".." path segment (unless the
//   context had one), and resolving the result again changes nothing.
#include "FuzzSupport.h"

#include "AssetAPI.h"

#include <QRegularExpression>

#include <algorithm>

namespace
{
bool HasDotDotSegment(const QString& ref)
{
    // Up to a query or a bundle's entry ("b.zip#../x"): an entry is a name
    // inside the zip, not a path.
    int end = ref.size();
    for (const QChar c : {QChar('?'), QChar('#')})
        if (ref.indexOf(c) >= 0)
            end = std::min(end, int(ref.indexOf(c)));
    const QString path = ref.left(end);
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators).contains("..");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* contexts[] = {
        "http://host/scene/a.txml", "https://host:8080/w/x/", "local://dir/a.txml", "Ogre Media:mat/a.material",
        "/abs/dir/a.txml",          "C:\\dir\\a.txml",        "http://h/p.zip#mat/m.material", "",
        "rel/dir/a.txml",
    };
    const int numContexts = int(sizeof(contexts) / sizeof(contexts[0]));
    Fuzz::Bytes in(data, size);
    const int pick = in.U8() % (numContexts + 1);
    QString text = QString::fromUtf8(in.Rest());
    QString context;
    if (pick < numContexts)
        context = QString::fromUtf8(contexts[pick]);
    else
    {
        const int nl = text.indexOf('\n');
        context = nl < 0 ? QString() : text.left(nl);
        text = nl < 0 ? text : text.mid(nl + 1);
    }
    const QString ref = text;

    // Sanitising.
    const QString s = AssetAPI::SanitateAssetRef(ref);
    FUZZ_CHECK(AssetAPI::DesanitateAssetRef(s) == ref, "Desanitate(Sanitate(x)) != x for " + ref.toStdString());
    static const QRegularExpression forbidden(QStringLiteral("[/\\\\:*?\"<>|]|\\.\\."));
    FUZZ_CHECK(!s.contains(forbidden), "the sanitised form keeps a forbidden character: " + s.toStdString());
    const std::string stdRef = ref.toStdString();
    FUZZ_CHECK(AssetAPI::SanitateAssetRef(stdRef) == s.toStdString(), "std::string Sanitate differs");
    FUZZ_CHECK(AssetAPI::DesanitateAssetRef(s.toStdString()) == stdRef, "std::string Desanitate differs");

    // Parsing.
    QString protocol, storage, protocolPath, pathFilename, filename, sub, full, fullNoSub;
    const AssetAPI::AssetRefType kind = AssetAPI::ParseAssetRef(ref, &protocol, &storage, &protocolPath, &pathFilename,
                                                                &filename, &sub, &full, &fullNoSub);
    FUZZ_CHECK(kind >= AssetAPI::AssetRefInvalid && kind <= AssetAPI::AssetRefNamedStorage, "kind out of range");
    FUZZ_CHECK((kind == AssetAPI::AssetRefInvalid) == ref.trimmed().isEmpty(), "only an empty reference is invalid");
    FUZZ_CHECK(AssetAPI::ParseAssetRef(ref) == kind, "parsing without outputs gives another kind");
    if (kind != AssetAPI::AssetRefInvalid)
    {
        QString fullAgain;
        FUZZ_CHECK(AssetAPI::ParseAssetRef(full, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &fullAgain) == kind,
                   "the full reference of " + ref.toStdString() + " parses as another kind");
        FUZZ_CHECK(fullAgain == full, "the full reference is not stable for " + ref.toStdString());
    }

    // Resolving.
    AssetAPI* api = Fuzz::SharedFramework()->Asset();
    const QString resolved = api->ResolveAssetRef(context, ref);
    const AssetAPI::AssetRefType contextKind = AssetAPI::ParseAssetRef(context);
    if (kind == AssetAPI::AssetRefRelativePath && contextKind != AssetAPI::AssetRefRelativePath &&
        contextKind != AssetAPI::AssetRefInvalid)
    {
        const std::string what = "\"" + ref.toStdString() + "\" in \"" + context.toStdString() + "\" gave \"" +
                                 resolved.toStdString() + "\"";
        FUZZ_CHECK(AssetAPI::ParseAssetRef(resolved) != AssetAPI::AssetRefRelativePath, "still relative: " + what);
        if (!HasDotDotSegment(context))
            FUZZ_CHECK(!HasDotDotSegment(resolved), "a \"..\" is left: " + what);
        FUZZ_CHECK(api->ResolveAssetRef(context, resolved) == resolved, "resolving again changes it: " + what);
    }
    else if (kind != AssetAPI::AssetRefRelativePath)
        FUZZ_CHECK(resolved == ref.trimmed(), "a reference that is not relative was changed by resolving");
    return 0;
}
