/*
 * Does text-only arithmetic on references, without touching the disk. SplitRoot cuts off the part
 * that must stay, CleanRelativePath resolves the segments of the rest, and JoinAndClean combines
 * the two so that ".." in a relative reference stops at the root of the base. ShortFileName stands
 * apart and shortens long file names.
 */
#include "AssetRefUtils.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace AssetRefUtils
{

QString CleanRelativePath(const QString& input)
{
    QString path = input;
    QString query;
    const int q = path.indexOf('?');
    // The query is cut off first so that dots and slashes in it stay untouched:
    // "a/./b/../c?x=../1" gives "a/c?x=../1".
    if (q >= 0)
    {
        query = path.mid(q);
        path = path.left(q);
    }
    path.replace('\\', '/');
    // A final "." or ".." names a folder, so "a/b/.." gives "a/". An empty result gets no slash,
    // which would turn it into an absolute path.
    const bool trailingSlash = path.endsWith('/') || path.endsWith("/.") || path.endsWith("/..") || path == "." || path == "..";
    QStringList out;
    for (const QString& seg : path.split('/', Qt::SkipEmptyParts))
    {
        if (seg == ".")
            continue;
        if (seg == "..")
        {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << seg;
    }
    QString result = out.join('/');
    if (trailingSlash && !result.isEmpty())
        result += '/';
    return result + query;
}

void SplitRoot(const QString& ref, QString& root, QString& rest)
{
    static const QRegularExpression schemeRe(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*)://"));
    static const QRegularExpression driveRe(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    const QRegularExpressionMatch m = schemeRe.match(ref);
    if (m.hasMatch())
    {
        const QString scheme = m.captured(1).toLower();
        const int afterScheme = m.capturedEnd(0);
        if (scheme == "http" || scheme == "https")
        {
            int slash = ref.indexOf('/', afterScheme);
            if (slash < 0)
            {
                root = ref + '/';
                rest.clear();
            }
            else
            {
                root = ref.left(slash + 1);
                rest = ref.mid(slash + 1);
            }
        }
        else
        {
            int end = afterScheme;
            while (end < ref.size() && (ref[end] == '/' || ref[end] == '\\'))
                ++end;
            root = ref.left(afterScheme) + (end > afterScheme ? "/" : "");
            rest = ref.mid(end);
        }
        return;
    }
    // Tested before the "Name:" form below, which would otherwise split "C:/x" into the root "C:"
    // and the rest "/x".
    if (driveRe.match(ref).hasMatch())
    {
        root = ref.left(2) + '/';
        rest = ref.mid(3);
        return;
    }
    if (ref.startsWith('/') || ref.startsWith('\\'))
    {
        int end = 0;
        while (end < ref.size() && (ref[end] == '/' || ref[end] == '\\'))
            ++end;
        root = "/";
        rest = ref.mid(end);
        return;
    }
    const int colon = ref.indexOf(':');
    static const QRegularExpression separatorRe(QStringLiteral("[/\\\\#]"));
    const int slash = ref.indexOf(separatorRe);
    // The colon must come before any separator: "Name:dir/f" splits into "Name:" and "dir/f",
    // while "dir/a:b" and "f#a:b" stay relative.
    if (colon > 0 && (slash < 0 || colon < slash))
    {
        root = ref.left(colon + 1);
        rest = ref.mid(colon + 1);
        return;
    }
    root.clear();
    rest = ref;
}

QString JoinAndClean(const QString& baseFolder, const QString& relative)
{
    QString root, rest;
    SplitRoot(baseFolder, root, rest);
    QString folder = rest;
    if (!folder.isEmpty() && !folder.endsWith('/') && !folder.endsWith('\\'))
        folder += '/';
    return root + CleanRelativePath(folder + relative);
}

QString FolderOf(const QString& path)
{
    const int slash = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return slash < 0 ? QString() : path.left(slash + 1);
}


    QString ShortFileName(const QString& name, int maxBytes, const QString& hashSource)
    {
        if (name.toUtf8().size() <= maxBytes)
            return name;
        const QString source = hashSource.isEmpty() ? name : hashSource;
        const QString hash = QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha1).toHex());
        QString suffix = QFileInfo(name).suffix();
        if (suffix.size() > 10)
            suffix.clear();
        // The short form does not depend on maxBytes: up to 80 bytes of head, "-", 40 hex digits,
        // "." and up to 10 suffix characters, so at most 132 bytes when the suffix is ASCII.
        QString head = name.left(80);
        while (head.toUtf8().size() > 80)
            head.chop(1);
        return head + "-" + hash + (suffix.isEmpty() ? QString() : "." + suffix);
    }
}
