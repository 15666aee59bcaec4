// Path arithmetic on asset references, shared by the asset system's classes.
#pragma once

#include <QString>

namespace AssetRefUtils
{
    /// Applies "." and ".." segments and collapses repeated "/". A ".." with
    /// nothing left to climb over is dropped, so the result never leaves the
    /// place it is relative to. A query ("?…") is kept as it is. Backslashes
    /// count as "/".
    QString CleanRelativePath(const QString& path);

    /// Splits a folder or file reference into the part that ".." may not climb
    /// above (its root: "http://host/", "local://", "Name:", "/", "C:/", or
    /// nothing for a relative reference) and the rest.
    void SplitRoot(const QString& ref, QString& root, QString& rest);

    /// root + CleanRelativePath(rest) of SplitRoot(base folder + relative).
    QString JoinAndClean(const QString& baseFolder, const QString& relative);

    /// The folder part of a path, up to and including the last "/"; empty when there is none.
    QString FolderOf(const QString& path);

    /// name when its UTF-8 form fits maxBytes; else a readable head of it, a
    /// hash of hashSource (name when empty) and name's suffix, so that long
    /// references still make valid, distinct file names.
    QString ShortFileName(const QString& name, int maxBytes, const QString& hashSource = QString());
}
