// Presentation mode's files and service replies, read and written without
// any widget or network: a presentation's "metadata.json" (written by the
// conversion, read by the list and the slide show), the conversion
// service's status and slide list replies, and the public file store's
// environment list with an environment's installed version. Everything here
// comes from outside and is bounded; the name rules decide what may become
// a local file or folder name, so that no reader's result ever names a path
// outside "Slides" or "Scenes".
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace TravikMarluneFiles
{
    /// Slides of one presentation (slide list entries, "slidecount").
    const int MaxSlides = 1000;
    /// Environments of one list, and files of one environment.
    const int MaxEnvironments = 256;
    const int MaxAssets = 2000;
    /// Folders listed in "Slides" or "Scenes".
    const int MaxListedFolders = 1000;
    /// A "metadata.json" read from disk.
    const qint64 MaxMetadataBytes = 1024 * 1024;
    /// A preview picture: file size and pixels a side.
    const qint64 MaxPreviewBytes = 32 * 1024 * 1024;
    const int MaxPreviewSide = 8192;
    /// A document sent to the conversion service.
    const qint64 MaxDocumentBytes = 100 * 1024 * 1024;
    /// Replies: the status, the slide list, the environment list (slide
    /// images and environment files keep the HTTP client's own bound).
    const qint64 MaxStatusReplyBytes = 64 * 1024;
    const qint64 MaxListReplyBytes = 1024 * 1024;
    /// What the slides of one presentation, and the files of one environment
    /// list's environments, may take on disk together. A presentation over
    /// it is not kept; files of environments beyond it are not fetched and
    /// their environments keep the version they had.
    const qint64 MaxPresentationBytes = 256 * 1024 * 1024;
    const qint64 MaxEnvironmentListBytes = qint64(1024) * 1024 * 1024;
    /// Longest file or folder name made from outside input.
    const int MaxNameLength = 200;

    /// A name that may become one folder in "Slides": not empty, no
    /// surrounding blanks, no "/" or "\", not "." or "..", no ";" or "="
    /// (they would break a storage description "src=…;name=…"), no control
    /// characters, at most MaxNameLength characters.
    bool IsPresentationName(const QString& name);
    /// The same rule for an environment's folder in "Scenes".
    bool IsEnvironmentName(const QString& name);
    /// A plain file name: not empty, no "/" or "\", not "." or "..", no
    /// control characters, at most MaxNameLength characters.
    bool IsPlainFileName(const QString& name);
    /// A slide's local file name: lower case letters, digits, "-", "_" and
    /// "." only, not starting with ".", ending in an image suffix (".png",
    /// ".jpg", ".jpeg", ".bmp", ".gif").
    bool IsSlideFileName(const QString& name);
    /// An environment's asset path: relative, "/" separated, every part a
    /// plain file name (no empty, "." or ".." part), no "\", "?", "#" or
    /// control characters, at most 1024 characters.
    bool IsAssetPath(const QString& path);

    /// A presentation's "metadata.json": "slidecount" and the file names of
    /// the slides in order.
    struct PresentationMetadata
    {
        /// The text was a JSON object.
        bool ok = false;
        /// "slidecount", 0 to MaxSlides.
        int slideCount = 0;
        /// slideCount names (trimmed, the part after the last "/"); a missing
        /// key or a name that is no plain file name reads as empty.
        QStringList files;
        QString error;
    };
    PresentationMetadata ReadPresentationMetadata(const QByteArray& data);
    /// The file read whole (at most MaxMetadataBytes); a missing, unreadable
    /// or larger file is not ok, with the reason.
    PresentationMetadata ReadPresentationMetadataFile(const QString& path);
    /// The JSON text of "metadata.json" for the slides' file names:
    /// "slidecount" and "0", "1", … (each trimmed, after its last "/"),
    /// indented by 4.
    QByteArray PresentationMetadataJson(const QStringList& slideFiles, bool* ok = nullptr);

    /// The service's status reply.
    struct ConversionStatus
    {
        /// The reply was JSON (a value that is no object reads as an empty
        /// one).
        bool ok = false;
        /// "uploading", "converting" or "processingimages" is true.
        bool running = false;
        /// "slidecount" and "processedimagecount", 0 when missing, bounded
        /// to 0…1,000,000.
        int slideCount = 0;
        int processed = 0;
    };
    ConversionStatus ReadConversionStatus(const QByteArray& data);
    /// done / total × 100 in single precision, truncated; 0 without a total.
    int ProgressPercent(int done, int total);

    /// One entry of the service's slide list.
    struct Slide
    {
        /// The entry trimmed, as listed.
        QString url;
        /// Its local file name: the URL's last part in lower case when that
        /// is a slide file name not used by an earlier entry, else
        /// "slide<N>.png" (N from 1, made unique).
        QString file;
        /// http or https on the service's own host and port, without user
        /// information; otherwise problem says why it is not fetched.
        bool fetch = false;
        QString problem;
    };
    /// The reply up to its first NUL byte, as 8-bit text, split at ","
    /// (empty parts are entries); at most MaxSlides entries, *dropped the
    /// number left out beyond that.
    QList<Slide> ReadSlideList(const QByteArray& data, const QUrl& service, int* dropped = nullptr);

    /// One element of the public file store's environment list.
    struct Environment
    {
        /// The element as listed (an element that is no object reads empty).
        QVariantMap element;
        QString name;
        /// "version", 1 when missing.
        int version = 1;
        /// The element has an "assets" key.
        bool hasAssets = false;
        /// The usable asset paths, in order, at most MaxAssets.
        QStringList assets;
        /// Asset paths left out (unusable, or beyond the bound).
        int skippedAssets = 0;
        /// The name is an environment name.
        bool usable = false;
    };
    /// The list's elements, at most MaxEnvironments; *ok false when the
    /// text is no JSON. A JSON value that is no array gives no elements.
    QList<Environment> ReadEnvironmentList(const QByteArray& data, bool* ok = nullptr);
    /// "version" of an installed environment's "metadata.json" (0 when
    /// missing); *ok false when the text is no JSON.
    int ReadInstalledVersion(const QByteArray& data, bool* ok = nullptr);
}
