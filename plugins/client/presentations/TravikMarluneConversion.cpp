// Presentation mode's document conversion: a chosen document goes to the
// conversion service, its status is polled until the slide images are made,
// the user names the presentation, the images are downloaded into a new
// folder under "Slides" with its "metadata.json", and the service deletes
// its copy. Also the one receiver of the web service's replies, which routes
// them by URL.
#include "TravikMarlune.h"
#include "TravikMarluneFiles.h"

#include "HalvorsoftSlideManagerWidget.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteBackend.h"
#include "OrvaniteHttpRequest.h"
#include "OrvaniteUser.h"

#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTimer>
#include <QUuid>

namespace
{
    /// A URL's text as the reply will report it.
    QString UrlText(const QString& text)
    {
        // Replies are matched by comparing strings, so an address built here must pass through
        // QUrl once, as the reply's own url.toString() does. Raw text could differ in its escapes
        // and never match.
        return QUrl(text).toString();
    }

    // Percent-encodes the UTF-8 bytes of everything but letters, digits and "-._~", so a value
    // cannot break up the query it is put in: "a&b" becomes "a%26b". The result is plain ASCII,
    // which makes the Latin-1 conversion lossless.
    QString Encoded(const QString& text)
    {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    }
}

// Both origins are expected without a trailing slash, since every path appended to them starts
// with one. The environment addresses are stored in the form replies are compared in, while the
// conversion origin stays as given and is normalised each time an address is built from it.
void TravikMarlune::SetServiceOrigins(const QString& conversionOrigin, const QString& staticStoreOrigin)
{
    processing.origin = conversionOrigin;
    processing.host = QUrl(conversionOrigin).authority();
    processing.environmentListUrl = UrlText(staticStoreOrigin + "/scenes/presentations/scenes.json");
    processing.environmentBaseUrl = UrlText(staticStoreOrigin + "/scenes/presentations/");
}

// Without a user the hash is empty, which the callers take as not signed in.
QString TravikMarlune::SessionHash() const
{
    return services.user ? services.user->Hash() : QString();
}

QString TravikMarlune::Masked(const QString& text) const
{
    // An empty hash has to return early: replacing an empty string would insert "***" between all
    // the characters of the text.
    const QString hash = SessionHash().trimmed();
    if (hash.isEmpty())
        return text;
    QString masked = text;
    // Addresses carry the hash percent-encoded, but QUrl's readable form may have decoded parts of
    // it, so both spellings are masked before a text is logged.
    masked.replace(Encoded(hash), "***");
    masked.replace(hash, "***");
    return masked;
}

// Replies do not come back to the caller but arrive in OnBackendReply, so whatever is needed to
// recognise them has to be kept in the processing state. A limit of zero or less sets no limit on
// the body here, and without a backend nothing is sent.
void TravikMarlune::Request(const QString& url, qint64 limit)
{
    if (!services.backend)
        return;
    OrvaniteHttpRequestPtr request = services.backend->Get(QUrl(url), false);
    if (request && limit > 0)
        request->LimitResponseBody(limit);
}

// This test alone separates environment files from slides, both in reply routing and in the shared
// download list. The check for an empty base matters because every string contains the empty
// string, so all replies would count as environment files.
bool TravikMarlune::IsEnvironmentUrl(const QString& url) const
{
    return !processing.environmentBaseUrl.isEmpty() && url.contains(processing.environmentBaseUrl);
}

bool TravikMarlune::SlidesOutstanding() const
{
    for (const auto& pair : processing.downloads)
        if (!IsEnvironmentUrl(pair.first))
            return true;
    return false;
}

bool TravikMarlune::EnvironmentsOutstanding() const
{
    for (const auto& pair : processing.downloads)
        if (IsEnvironmentUrl(pair.first))
            return true;
    return false;
}

// Removes every entry waiting for this address and returns its target paths without duplicates.
// With (u, a), (u, a) and (v, b) waiting, a reply for u returns only a and leaves (v, b). An empty
// result means that nobody waits for the address.
QStringList TravikMarlune::TakeDownloads(const QString& url)
{
    QStringList paths;
    for (int i = 0; i < processing.downloads.size();)
    {
        if (processing.downloads[i].first == url)
        {
            if (!paths.contains(processing.downloads[i].second))
                paths << processing.downloads[i].second;
            // The index stays where it is after a removal, because the next entry has moved into
            // this position.
            processing.downloads.removeAt(i);
        }
        else
            ++i;
    }
    return paths;
}

void TravikMarlune::OnBackendReply(const QUrl& url, const QByteArray& data, int httpStatusCode, const QString& error)
{
    // A reply queued before the mode closed is no longer the mode's.
    if (!startView)
        return;
    const QString u = url.toString();
    // The list's address also lies under the environment base address, so it must be compared
    // first or the list would be handled as an environment file.
    if (u == processing.environmentListUrl)
    {
        OnEnvironmentListReply(data, httpStatusCode, error);
        return;
    }
    if (IsEnvironmentUrl(u))
    {
        OnEnvironmentFileReply(u, data, httpStatusCode);
        return;
    }
    // Late replies of an ended creation stop here, among them the answer to the delete request
    // that is sent just before the flag is cleared.
    if (!processing.processing)
        return;
    // Only the latest conversion request matches, as requestUrl is overwritten by each new one.
    // Any other address is tried as a slide, and OnSlideReply ignores it if no download waits for
    // it.
    if (u == processing.requestUrl)
        OnConversionReply(data, httpStatusCode, error);
    else
        OnSlideReply(u, data, httpStatusCode, error);
}

// Starts a creation: checks that nothing else is running, that the user is signed in and that the
// document is readable and small enough, then resets the state and uploads. The steps after that
// are driven by replies, beginning with OnConversionReply for this upload.
void TravikMarlune::OnPresentationFileChosen(const QString& filename)
{
    if (!startView || filename.isEmpty())
        return;
    if (processing.processing || startView->Form().frameStatus->isVisible())
    {
        ShowSplash(tr("Please wait for the current operation to finish and try again."), ":/images/icon-exit.png");
        return;
    }
    const QString hash = SessionHash();
    if (hash.trimmed().isEmpty())
    {
        ShowSplash(tr("You need to be authenticated to Orvanite to create presentations."),
                   ":/images/profile-anon.png");
        return;
    }
    QFile document(filename);
    if (!document.open(QIODevice::ReadOnly))
    {
        LogError(logPrefix + "Cannot open presentation document for reading: " + filename);
        return;
    }
    if (document.size() > TravikMarluneFiles::MaxDocumentBytes)
    {
        LogError(logPrefix + "Presentation document too large to convert: " + filename);
        ShowSplash(tr("The document is larger than %1 MiB and cannot be converted.")
                       .arg(TravikMarluneFiles::MaxDocumentBytes / (1024 * 1024)),
                   ":/images/icon-exit.png");
        return;
    }
    SetProgress(tr("Preparing presentation, please wait..."));

    const QFileInfo info(filename);
    // QUuid writes its text in braces, which are removed because the id becomes part of addresses.
    // Status and list queries use the bare id, while upload and delete use the id with the
    // document's last suffix, so "talk.v2.pptx" is uploaded as the id plus ".pptx".
    processing.id = QUuid::createUuid().toString().remove('{').remove('}');
    processing.uploadName = processing.id + "." + info.suffix();
    processing.requestUrl = UrlText(processing.origin + "/upload/" + Encoded(processing.uploadName) +
                                    "?userhash=" + Encoded(hash));
    processing.processing = true;
    processing.phase = "status";
    processing.fileName = info.fileName();
    processing.slideCount = 0;
    processing.processedImageCount = 0;
    processing.slideBytes = 0;
    // Gives this creation its own number. A poll timer or name question left over from an earlier
    // one compares its saved number with this and does nothing: one saved as 3 is ignored once 4
    // is running.
    ++creationSerial_;
    // The limit is in seconds and the timer takes milliseconds. It covers the whole creation and
    // is stopped by CompleteCreation or EndCreation.
    creationLimit_->start(ConversionTimeLimitSeconds() * 1000);

    // The read is bounded as well, so a file that grows after the size check still cannot exceed
    // the limit in memory.
    const QByteArray bytes = document.read(TravikMarluneFiles::MaxDocumentBytes);
    document.close();
    if (!services.backend ||
        !services.backend->Put(QUrl(processing.requestUrl), bytes, "application/octet-stream", false))
    {
        LogError(logPrefix + "Aborting presentation upload: the web service client refused the upload");
        EndCreation(false);
    }
}

// Asks for the current phase: "/?status=" plus the id while converting, then "/?id=" plus the id
// and a final slash for the slide list. OnConversionReply later tells the two apart by these
// markers in requestUrl.
void TravikMarlune::ExecuteJsonQuery()
{
    if (!processing.processing)
        return;
    QString url = processing.origin + "/?" + processing.phase + "=" + processing.id;
    if (processing.phase == "id")
        url += "/";
    processing.requestUrl = UrlText(url);
    Request(processing.requestUrl, processing.phase == "id" ? TravikMarluneFiles::MaxListReplyBytes
                                                            : TravikMarluneFiles::MaxStatusReplyBytes);
}

// Chooses the step by the address that was asked. The upload's address has neither marker, so its
// successful reply falls through to the last branch and sends the first status query.
void TravikMarlune::OnConversionReply(const QByteArray& data, int httpStatusCode, const QString& error)
{
    if (httpStatusCode != 200)
    {
        LogError(logPrefix + QString::number(httpStatusCode) + ": " + Masked(error));
        EndCreation(false);
        return;
    }
    if (processing.requestUrl.contains("?status=", Qt::CaseInsensitive))
        OnStatusReply(data);
    else if (processing.requestUrl.contains("?id=", Qt::CaseInsensitive))
        OnSlideListReply(data);
    else
        ExecuteJsonQuery();
}

void TravikMarlune::OnStatusReply(const QByteArray& data)
{
    const TravikMarluneFiles::ConversionStatus status = TravikMarluneFiles::ReadConversionStatus(data);
    if (!status.ok)
    {
        LogError(logPrefix + "Aborting presentation upload: JSON parse error while deserializing processing status");
        EndCreation(false);
        return;
    }
    processing.slideCount = status.slideCount;
    if (processing.slideCount >= 1)
        SetProgress(tr("Processing presentation %1%")
                        .arg(TravikMarluneFiles::ProgressPercent(status.processed, processing.slideCount)));
    // Once the conversion has stopped running, the next query asks for the slide list instead of
    // the status.
    if (!status.running)
        processing.phase = "id";
    const int serial = creationSerial_;
    // With a scale of 1 the next query goes out after 1000 ms while converting and after 250 ms
    // once it is done. The serial check stops a timer of an earlier creation, and ExecuteJsonQuery
    // itself stops one whose creation has ended with no new one begun.
    QTimer::singleShot(int((status.running ? 1000 : 250) * pollScale_), this, [this, serial]() {
        if (serial == creationSerial_)
            ExecuteJsonQuery();
    });
}

void TravikMarlune::OnSlideListReply(const QByteArray& data)
{
    SetProgress(tr("Finalizing presentation for local use..."));
    QString proposed = processing.fileName;
    // Only the last extension is cut: "talk.v2.pptx" proposes "talk.v2". A file called ".pptx"
    // leaves an empty name, which leads to the question below.
    if (proposed.contains('.'))
        proposed = proposed.left(proposed.lastIndexOf('.'));

    QDir slides(dirs.slides);
    QString name = proposed.trimmed();
    if (!TravikMarluneFiles::IsPresentationName(name) || slides.exists(name))
    {
        QString label;
        if (name.isEmpty())
            label = tr("Presentation name cannot be empty, pick another name");
        else if (!TravikMarluneFiles::IsPresentationName(name))
            label = tr("Presentation name '%1' cannot be used (no / \\ ; = and not . or ..), pick another name")
                        .arg(name);
        else
            label = tr("Presentation '%1' already exists, pick another name").arg(proposed);
        name = proposed;
        // The question runs an event loop of its own, in which the mode may
        // close or the creation end.
        const QPointer<HalvorsoftSlideManagerWidget> view(startView);
        const int serial = creationSerial_;
        const bool answered = AskPresentationName(tr("Presentation Name"), label, name, QString());
        // Both parts are needed: the serial shows that no other creation has begun meanwhile, the
        // flag that this one has not ended.
        const bool current = serial == creationSerial_ && processing.processing;
        if (!view || view != startView || !current)
        {
            // If the creation is no longer current, it has already been ended or replaced, and
            // ending it here would hit the wrong one.
            if (current)
                EndCreation(true);
            return;
        }
        if (!answered)
        {
            LogInfo(logPrefix + "Presentation creation cancelled while naming it");
            EndCreation(true);
            return;
        }
    }
    // Kept because CompleteCreation selects the list entry by this name and DiscardPresentation
    // finds the folder to remove by it.
    dirs.newPresentation = name;

    const QString folderPath = slides.absoluteFilePath(name);
    if (!slides.exists(name) && !slides.mkdir(name))
    {
        ShowSplash(tr("Failed to create destination directory: ") + folderPath +
                       tr(" - Cannot continue creating presentation!"),
                   QString());
        EndCreation(false);
        return;
    }
    QDir folder(slides);
    if (!folder.cd(name))
    {
        ShowSplash(tr("Failed to use destination directory: ") + folderPath +
                       tr(" - Cannot continue creating presentation!"),
                   QString());
        EndCreation(false);
        return;
    }
    workDir = folder;

    int dropped = 0;
    const QList<TravikMarluneFiles::Slide> list =
        TravikMarluneFiles::ReadSlideList(data, QUrl(processing.origin), &dropped);
    if (dropped > 0)
        LogError(logPrefix + QString("The slide list names more than %1 slides: %2 left out")
                                 .arg(TravikMarluneFiles::MaxSlides)
                                 .arg(dropped));
    QStringList files;
    QSet<QString> requested;
    for (const TravikMarluneFiles::Slide& slide : list)
    {
        // Every slide in the list enters the metadata, including those skipped below, so a skipped
        // slide is named there without having an image.
        files << slide.file;
        const QString url = UrlText(slide.url);
        // A slide under the environment base address is refused because its reply would be routed
        // to the environment handler and its download would not count as a slide.
        if (!slide.fetch || IsEnvironmentUrl(url))
        {
            LogError(logPrefix + "Skipping slide '" + Masked(slide.url) + "': " +
                     (slide.fetch ? QString("an environment address") : slide.problem));
            continue;
        }
        // One request per address; its reply answers every slide of it.
        if (!requested.contains(url))
        {
            requested.insert(url);
            Request(url);
        }
        // One entry is added per slide even when addresses repeat: two slides sharing an address
        // cause one request but two entries, and TakeDownloads hands out both paths when the reply
        // comes.
        processing.downloads << qMakePair(url, folder.absoluteFilePath(slide.file));
    }
    processing.processedImageCount = 0;
    WriteJsonMetaData(dirs.newPresentation, files);
    // Slides that are not fetched count as answered: with none left the
    // presentation is complete now.
    if (!SlidesOutstanding())
        CompleteCreation();
}

void TravikMarlune::WriteJsonMetaData(const QString& name, const QStringList& slideFiles)
{
    QDir folder(dirs.slides);
    // The tests run in this order on purpose. An empty path would make QDir mean the current
    // directory, and cd with an empty name succeeds without moving, which would put the metadata
    // into "Slides" itself. The final cd also moves folder into the presentation.
    if (dirs.slides.isEmpty() || !folder.exists() || name.isEmpty() || !folder.cd(name))
    {
        LogError(logPrefix + "Cannot write metadata to presenation dir '" + name + "', it does not exist.");
        return;
    }
    const QString path = folder.absoluteFilePath("metadata.json");
    if (QFileInfo::exists(path))
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        LogError(logPrefix + "Aborting presentation creation: Failed to write metadata");
        return;
    }
    bool ok = false;
    const QByteArray json = TravikMarluneFiles::PresentationMetadataJson(slideFiles, &ok);
    if (ok)
        file.write(json);
    else
        LogError(logPrefix + "Failed to write valid JSON data to metadata file: " + path);
    file.close();
}

void TravikMarlune::OnSlideReply(const QString& url, const QByteArray& data, int httpStatusCode, const QString& error)
{
    // The entries are removed before the status is looked at, so a failed download counts as
    // answered too and the creation can still complete, with that image absent.
    const QStringList paths = TakeDownloads(url);
    if (paths.isEmpty())
        return;
    if (httpStatusCode != 200)
    {
        LogError(logPrefix + QString::number(httpStatusCode) +
                 ": Failed to download slide for local usage, presentation will be incomplete when shown: " +
                 Masked(error));
    }
    else
    {
        LogDebug(logPrefix + ">> Downloaded " + Masked(url));
        // The body is written once per path, so it counts that often: 3 MiB for two files adds 6
        // MiB. The sum is checked before anything is written, and a total exactly at the limit is
        // still accepted.
        const qint64 adding = qint64(data.size()) * paths.size();
        if (processing.slideBytes + adding > maxPresentationBytes_)
        {
            DiscardPresentation(tr("The presentation's slides are larger than %1 MiB together: it was not kept.")
                                    .arg(double(maxPresentationBytes_) / (1024 * 1024), 0, 'g', 4));
            return;
        }
        processing.slideBytes += adding;
        for (const QString& path : paths)
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            {
                LogError(logPrefix + "Cannot open file to save slide, presentation will be incomplete: " + path);
                continue;
            }
            file.write(data);
        }
        processing.processedImageCount += 1;
        if (processing.slideCount >= 1)
            SetProgress(tr("Finalizing presentation for local use... %1%")
                            .arg(TravikMarluneFiles::ProgressPercent(processing.processedImageCount,
                                                                     processing.slideCount)));
    }
    if (!SlidesOutstanding())
        CompleteCreation();
}

void TravikMarlune::DiscardPresentation(const QString& reason)
{
    LogError(logPrefix + reason);
    const QString name = dirs.newPresentation;
    // Ending comes before the folder is removed, because it drops the waiting slides. A slide
    // reply arriving later then finds no entry and writes nothing.
    EndCreation(true);
    // Only the folder made for this presentation, inside "Slides".
    QDir slides(dirs.slides);
    if (!dirs.slides.isEmpty() && TravikMarluneFiles::IsPresentationName(name) && slides.exists(name))
    {
        QDir folder(slides.absoluteFilePath(name));
        // Links are resolved before comparing, so a folder that really lies elsewhere is left
        // alone. The added slash keeps a sibling out: "/data/Slides2/x" does not start with
        // "/data/Slides/". The removal is the last part of the condition and runs only when the
        // tests before it hold.
        const QString real = QFileInfo(folder.absolutePath()).canonicalFilePath();
        const QString base = QFileInfo(dirs.slides).canonicalFilePath();
        if (!real.isEmpty() && real.startsWith(base + "/") && !folder.removeRecursively())
            LogError(logPrefix + "Failed to remove the incomplete presentation folder " + folder.absolutePath());
    }
    dirs.newPresentation.clear();
    ShowSplash(reason, ":/images/icon-exit.png");
    UpdatePresentations();
}

// Needs both the hash and the name used for the upload, and does nothing if either is empty.
// Nothing waits for the answer, so a failed delete goes unnoticed here.
void TravikMarlune::SendDelete()
{
    const QString hash = SessionHash();
    if (hash.trimmed().isEmpty() || processing.uploadName.isEmpty())
        return;
    Request(UrlText(processing.origin + "/Delete.aspx?name=" + Encoded(processing.uploadName) +
                    "&userhash=" + Encoded(hash)));
}

// Reached when no slide is outstanding any more, whether the slides arrived, failed or were
// skipped.
void TravikMarlune::CompleteCreation()
{
    SendDelete();
    processing.processing = false;
    creationLimit_->stop();
    // The progress display is shared with the environment downloads, so it stays while any of
    // those are still under way.
    if (!EnvironmentsOutstanding())
        StopProgress();
    UpdatePresentations();
    if (!startView)
        return;
    QListWidget* list = startView->Form().PresentationList;
    for (int i = 0; i < list->count(); ++i)
    {
        // The entry is searched for by its text after UpdatePresentations has run; if no entry
        // matches, the selection stays as it is.
        if (list->item(i)->text() == dirs.newPresentation)
        {
            list->setCurrentItem(list->item(i));
            break;
        }
    }
    UpdateCurrentPresentation();
}

// Ends a creation without completing it. deleteCopy asks the service to remove the uploaded
// document, as after a cancelled naming or slides over the size limit. The presentation's folder
// is not touched here; removing it is left to DiscardPresentation.
void TravikMarlune::EndCreation(bool deleteCopy)
{
    if (deleteCopy)
        SendDelete();
    processing.processing = false;
    creationLimit_->stop();
    for (int i = 0; i < processing.downloads.size();)
    {
        // The list also holds environment files, whose downloads go on regardless of the creation,
        // so only slide entries are dropped.
        if (!IsEnvironmentUrl(processing.downloads[i].first))
            processing.downloads.removeAt(i);
        else
            ++i;
    }
    if (!EnvironmentsOutstanding())
        StopProgress();
}
