/*
 * Turns uploaded documents into one PNG per page, one job at a time, and answers the HTTP requests
 * around that work. Handle picks the handler; Upload stores the document, enters the job in jobs_
 * and queue_ and calls StartNext. From there the job moves through callbacks: RunStep, ConvertPdf,
 * CollectImages and Finish, which starts the next job. current_ marks the job in that chain, and a
 * deletion may end it between two callbacks. Timers and process signals drive the chain, so it
 * needs a running Qt event loop.
 */
#include "ConversionService.h"

#include <QTemporaryFile>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

namespace
{
    // Group 1 is the job id and group 2 the suffix. Both become part of paths on disk, and the
    // pattern leaves no room for a slash in them. Letter case is free here, so users of the groups
    // lower them before a lookup or a path.
    const QRegularExpression cUploadName(
        "^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\\.(ppt|pptx|pdf)$",
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression cUuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
                                   QRegularExpression::CaseInsensitiveOption);
    // Group 1 is the page number without its leading zeros: "page-007.png" gives 7.
    const QRegularExpression cPageImage("^page-0*([0-9]+)\\.png$");

    // A missing item and an empty one both come back as an empty string, so callers need only one
    // check for the two.
    QString QueryItem(const StandInRequest& request, const QString& key)
    {
        return QUrlQuery(QString::fromUtf8(request.query)).queryItemValue(key, QUrl::FullyDecoded);
    }

    /// Requests other than uploads take no body beyond this.
    const qint64 cMaxSmallBody = 64 * 1024;

    /// The request target for the log, with the session hash hidden: every
    /// query item whose name, once decoded, is "userhash" in any letter case
    /// (the name the service reads, however it was encoded).
    QString LoggedTarget(const StandInRequest& request)
    {
        QString target = QString::fromUtf8(request.path);
        if (!request.query.isEmpty())
        {
            QStringList items;
            for (const auto& item : QUrlQuery(QString::fromUtf8(request.query)).queryItems(QUrl::FullyDecoded))
            {
                // The names were decoded by queryItems above, so a percent-encoded spelling of the
                // name is hidden as well.
                const bool secret = item.first.compare("userhash", Qt::CaseInsensitive) == 0;
                items << QString::fromUtf8(QUrl::toPercentEncoding(item.first)) + "=" +
                             (secret ? QString("***") : QString::fromUtf8(QUrl::toPercentEncoding(item.second)));
            }
            target += "?" + items.join('&');
        }
        return target;
    }
}

// Only sets things up; nothing listens before Start. options_ is declared before server_ in the
// class, so it is filled by the time the server is made.
ConversionService::ConversionService(const ConversionOptions& options, QObject* parent)
    : QObject(parent),
      options_(options),
      server_([this](const StandInRequest& request) { return Handle(request); })
{
    server_.SetMaxBodyBytes(options_.maxUploadBytes);
    server_.SetMaxConnections(options_.maxConnections);
    server_.SetIdleTimeoutMs(options_.idleTimeoutSeconds * 1000);
    server_.SetHeadCheck(
        [this](const StandInRequest& head, StandInResponse* refusal) { return CheckHead(head, refusal); });
    // One limit per program, not per job: RunProcess starts the timer anew each time. With 120 s,
    // a PowerPoint document may use 120 s in LibreOffice and another 120 s in pdftoppm.
    processTimer_.setSingleShot(true);
    connect(&processTimer_, &QTimer::timeout, this, [this]() {
        // StopProcess comes first: it cuts the signals, so the killed program cannot call Finish a
        // second time, when current_ may already be the next job.
        StopProcess();
        Finish(false, "the converter did not finish within " + QString::number(options_.timeoutSeconds) +
                          " s and was stopped");
    });
    connect(&retentionTimer_, &QTimer::timeout, this, &ConversionService::RemoveExpired);
}

ConversionService::~ConversionService()
{
    StopProcess();
}

void ConversionService::StopProcess()
{
    processTimer_.stop();
    if (!process_)
        return;
    // Without this, the kill below would reach the finished handler of RunProcess and be taken for
    // a failed conversion.
    process_->disconnect(this);
    process_->kill();
    // Blocks the event loop until the program is gone, for 5 s at most.
    process_->waitForFinished(5000);
    process_->deleteLater();
    process_ = nullptr;
}

// The order matters: the hashes and folders are ready before Listen lets the first request in. On
// failure error_ holds the reason.
bool ConversionService::Start()
{
    QFile hashes(options_.acceptHashesFile);
    if (!hashes.open(QIODevice::ReadOnly))
    {
        error_ = "cannot read the accepted hashes " + options_.acceptHashesFile;
        return false;
    }
    // Text that is not valid JSON gives a null document, which fails the isObject test below too.
    const QJsonDocument doc = QJsonDocument::fromJson(hashes.readAll());
    if (!doc.isObject())
    {
        error_ = "the accepted hashes " + options_.acceptHashesFile + " are not a JSON object";
        return false;
    }
    for (const QVariant& account : doc.object().toVariantMap().value("Accounts").toList())
    {
        const QByteArray hash = account.toMap().value("Userhash").toString().toUtf8();
        // An account without a "Userhash" string yields an empty hash, which is left out.
        if (!hash.isEmpty())
            acceptedHashes_.insert(hash);
    }
    if (options_.workDir.isEmpty() || !QDir().mkpath(options_.workDir))
    {
        error_ = "cannot use the work folder \"" + options_.workDir + "\"";
        return false;
    }
    // The converters run with the job's folder as their working directory, so a relative work
    // folder would lead them to the wrong place.
    options_.workDir = QDir(options_.workDir).absolutePath();
    // RunProcess gives this folder to the converters as HOME.
    QDir().mkpath(options_.workDir + "/home");
    // Documents come to disk as they arrive, not into memory.
    QDir().mkpath(options_.workDir + "/incoming");
    // Lies inside the work folder like the job folders, so Upload can usually move a document by a
    // plain rename instead of copying it.
    server_.SetBodyFolder(options_.workDir + "/incoming");
    // One of the two files is enough to ask for TLS, so a lone one is not silently passed over in
    // favour of plain HTTP.
    if (!options_.certificateFile.isEmpty() || !options_.keyFile.isEmpty())
    {
        if (!server_.SetTls(options_.certificateFile, options_.keyFile, &error_))
            return false;
    }
    if (!server_.Listen(options_.address, options_.port, &error_))
        return false;
    // Asked only after Listen, because with port 0 the real port is not known earlier.
    if (options_.publicUrl.isEmpty())
        options_.publicUrl = server_.Origin();
    // SlideList adds "/slides/" itself; a slash kept here would double it.
    while (options_.publicUrl.endsWith('/'))
        options_.publicUrl.chop(1);
    // The sweep runs once per retention time, held between 1 and 60 s: 3600 gives a sweep every 60
    // s, 10 one every 10 s. A finished job can therefore outlive its time by about one interval.
    retentionTimer_.start(std::max(1, std::min(60, options_.retentionSeconds)) * 1000);
    return true;
}

void ConversionService::Log(const QString& line) const
{
    std::fprintf(stdout, "conversion-service: %s\n", line.toUtf8().constData());
    // Output to a pipe is buffered in blocks; without the flush, a process reading the log would
    // get its lines late.
    std::fflush(stdout);
}

// Expects the lower-case id under which the job is kept, since folder names may be case-sensitive.
QString ConversionService::JobDir(const QString& id) const
{
    return options_.workDir + "/" + id;
}

// The tests run in order: uploads are settled first, then methods other than GET and HEAD are
// turned away, so the branches after that need not look at the method. Each answer is logged with
// its status before it is returned.
StandInResponse ConversionService::Handle(const StandInRequest& request)
{
    StandInResponse response;
    const QByteArray& path = request.path;
    if (path.startsWith("/upload/"))
        response = request.method == "PUT" ? Upload(request) : StandInResponse::Text("Use PUT", 405);
    else if (request.method != "GET" && request.method != "HEAD")
        response = StandInResponse::Text("Method not allowed", 405);
    else if (path == "/" && QUrlQuery(QString::fromUtf8(request.query)).hasQueryItem("status"))
        response = Status(QueryItem(request, "status"));
    else if (path == "/" && QUrlQuery(QString::fromUtf8(request.query)).hasQueryItem("id"))
    {
        QString id = QueryItem(request, "id");
        // One trailing slash after the id is accepted; the uuid pattern in SlideList would refuse
        // it.
        if (id.endsWith('/'))
            id.chop(1);
        response = SlideList(id);
    }
    else if (path.startsWith("/slides/"))
        response = Slide(request);
    else if (path == "/Delete.aspx")
        response = Delete(request);
    else
        response = StandInResponse::Text("No such resource", 404);
    Log(QString::fromLatin1(request.method) + " " + LoggedTarget(request) + " -> " +
        QString::number(response.status));
    return response;
}

// Looks the job up by name only; Delete compares the session hash itself. The pointer belongs to
// jobs_ and is good only until the job is removed.
ConversionService::Job* ConversionService::JobForName(const QString& name, QString* suffix,
                                                      StandInResponse* refusal)
{
    const QRegularExpressionMatch match = cUploadName.match(name);
    if (!match.hasMatch())
    {
        *refusal = StandInResponse::Text("The name must be <uuid>.<ppt|pptx|pdf>", 400);
        return nullptr;
    }
    *suffix = match.captured(2);
    // jobs_ is keyed by lower-case ids, so the same uuid in capitals finds the same job.
    auto it = jobs_.find(match.captured(1).toLower());
    if (it == jobs_.end())
    {
        *refusal = StandInResponse::Text("No such conversion", 404);
        return nullptr;
    }
    return it->get();
}

// True means refused, with the answer in `refusal`; false lets the request go on. An upload passes
// the same checks here as later in Upload, so a bad one can be turned away before its document is
// sent.
bool ConversionService::CheckHead(const StandInRequest& head, StandInResponse* refusal)
{
    if (head.path.startsWith("/upload/") && head.method == "PUT")
    {
        if (!RefuseUpload(head, refusal))
            return false;
    }
    else if (head.Header("content-length").toLongLong() > cMaxSmallBody)
        *refusal = StandInResponse::Text("This request takes no body", 413);
    else
        return false;
    // The added words tell this line from the one Handle writes for a request that got through.
    Log(QString::fromLatin1(head.method) + " " + LoggedTarget(head) + " -> " + QString::number(refusal->status) +
        " (before its body)");
    return true;
}

// True means refused. The checks go from name to session to duplicate id to room, and the first
// that fails sets the answer. `id` is written only when the upload may go ahead.
bool ConversionService::RefuseUpload(const StandInRequest& request, StandInResponse* refusal, QString* id)
{
    const QString name = QString::fromUtf8(request.path.mid(int(qstrlen("/upload/"))));
    const QRegularExpressionMatch match = cUploadName.match(name);
    const QByteArray hash = QueryItem(request, "userhash").toUtf8();
    const QString jobId = match.captured(1).toLower();
    if (!match.hasMatch())
        *refusal = StandInResponse::Text("The name must be <uuid>.<ppt|pptx|pdf>", 400);
    else if (hash.isEmpty() || !acceptedHashes_.contains(hash))
        *refusal = StandInResponse::Text("Unknown or missing session", 403);
    else if (jobs_.contains(jobId))
        *refusal = StandInResponse::Text("This conversion exists already", 409);
    else
    {
        // Clears finished jobs past their time before counting, so they do not hold a place until
        // the next sweep.
        RemoveExpired();
        // Queued, running and finished jobs all count. With maxJobs 64, an upload that finds 64
        // jobs gets 503 until one is deleted or expires.
        if (jobs_.size() < options_.maxJobs)
        {
            if (id)
                *id = jobId;
            return false;
        }
        *refusal = StandInResponse::Text("Too many conversions at once, try again later", 503);
    }
    return true;
}

StandInResponse ConversionService::Upload(const StandInRequest& request)
{
    // Checked again: another upload may have come while this body did.
    StandInResponse refusal;
    QString id;
    if (RefuseUpload(request, &refusal, &id))
        return refusal;
    const QRegularExpressionMatch match = cUploadName.match(QString::fromUtf8(request.path.mid(int(qstrlen("/upload/")))));
    const QByteArray hash = QueryItem(request, "userhash").toUtf8();

    const QString dir = JobDir(id);
    // The suffix is lowered on disk: "<uuid>.PPTX" is stored as "document.pptx". RunStep builds
    // the same name, and ConvertPdf relies on "document.pdf".
    const QString documentPath = dir + "/document." + match.captured(2).toLower();
    bool stored = false;
    if (QDir().mkpath(dir))
    {
        if (request.bodyFile)
        {
            // A large body came to disk already: it becomes the document.
            stored = request.bodyFile->rename(documentPath);
            // The file would otherwise be deleted along with its temporary-file object. It is done
            // only after a successful rename, so a failed one still cleans up.
            if (stored)
                request.bodyFile->setAutoRemove(false);
        }
        else
        {
            QFile document(documentPath);
            // A short write, as on a full disk, counts as a failure.
            stored = document.open(QIODevice::WriteOnly) && document.write(request.body) == request.body.size();
        }
    }
    if (!stored)
    {
        // The job is not in jobs_ yet, so removing the folder leaves no trace and the same id can
        // be uploaded again.
        QDir(dir).removeRecursively();
        return StandInResponse::Text("Cannot store the document", 500);
    }

    auto job = std::make_shared<Job>();
    job->id = id;
    job->suffix = match.captured(2);
    job->hash = hash;
    // Must run before StartNext, since AfterPhaseDelay reads this clock.
    job->phaseClock.start();
    // Entered before StartNext, which skips queued ids it cannot find in jobs_.
    jobs_.insert(id, job);
    queue_.push_back(id);
    StartNext();
    // Says only that the document is stored; whether it converts is learned through Status.
    return StandInResponse::Text("OK", 200);
}

// The three flags are false both for a finished and for a failed job, and the counts tell them
// apart: a finished job of 3 pages reports 3 and 3, a failed one 0 and 0. A job waiting in the
// queue still reports "uploading".
StandInResponse ConversionService::Status(const QString& id)
{
    auto it = jobs_.find(id.toLower());
    if (!cUuid.match(id).hasMatch() || it == jobs_.end())
        return StandInResponse::Text("No such conversion", 404);
    const Job& job = **it;
    QJsonObject status;
    status["uploading"] = job.phase == Phase::Uploading;
    status["converting"] = job.phase == Phase::Converting;
    status["processingimages"] = job.phase == Phase::ProcessingImages;
    status["slidecount"] = job.phase == Phase::Failed ? 0 : job.slideCount;
    status["processedimagecount"] = job.phase == Phase::Failed ? 0 : job.processedImages;
    return StandInResponse::Json(QJsonDocument(status).toJson(QJsonDocument::Compact));
}

StandInResponse ConversionService::SlideList(const QString& id)
{
    auto it = jobs_.find(id.toLower());
    if (!cUuid.match(id).hasMatch() || it == jobs_.end())
        return StandInResponse::Text("No such conversion", 404);
    const Job& job = **it;
    if (job.phase == Phase::Failed)
        return StandInResponse::Text("The conversion failed", 500);
    if (job.phase != Phase::Done)
        return StandInResponse::Text("The conversion is not finished", 409);
    // The addresses follow page order, joined by commas with no space, as slideFiles was filled in
    // that order.
    QStringList urls;
    for (const QString& file : job.slideFiles)
        urls << options_.publicUrl + "/slides/" + job.id + "/" + file;
    return StandInResponse::Text(urls.join(',').toUtf8(), 200);
}

StandInResponse ConversionService::Slide(const StandInRequest& request)
{
    // Exactly an id and a file name must remain: "<id>/Slide1.png" gives two parts, while one more
    // slash gives three and a 404.
    const QList<QByteArray> parts = request.path.mid(int(qstrlen("/slides/"))).split('/');
    if (parts.size() != 2)
        return StandInResponse::Text("No such slide", 404);
    const QString id = QString::fromUtf8(parts[0]).toLower();
    const QString file = QString::fromUtf8(parts[1]);
    auto it = jobs_.find(id);
    // Only the images the job made are served: nothing else of the folder.
    if (it == jobs_.end() || (*it)->phase != Phase::Done || !(*it)->slideFiles.contains(file))
        return StandInResponse::Text("No such slide", 404);
    QFile image(JobDir(id) + "/" + file);
    if (!image.open(QIODevice::ReadOnly))
        return StandInResponse::Text("No such slide", 404);
    return StandInResponse::Bytes(image.readAll(), "image/png");
}

StandInResponse ConversionService::Delete(const StandInRequest& request)
{
    QString suffix;
    StandInResponse refusal;
    Job* job = JobForName(QueryItem(request, "name"), &suffix, &refusal);
    if (!job)
        return refusal;
    const QByteArray hash = QueryItem(request, "userhash").toUtf8();
    // The hash must be the one the document was uploaded with; another accepted hash is not
    // enough.
    if (hash.isEmpty() || hash != job->hash)
        return StandInResponse::Text("Only the uploader may delete a conversion", 403);
    RemoveJob(job->id);
    return StandInResponse::Text("Deleted", 200);
}

// With a delay of 500 ms and 200 ms gone, `step` runs in 300 ms; with 700 ms gone, it waits 0 ms.
// Even then it runs from the event loop, never inside this call.
void ConversionService::AfterPhaseDelay(std::function<void()> step)
{
    std::shared_ptr<Job> job = current_;
    const qint64 left = job ? options_.phaseDelayMs - job->phaseClock.elapsed() : 0;
    QTimer::singleShot(int(std::max<qint64>(0, left)), this, [this, job, step]() {
        // The job may have been deleted meanwhile.
        if (job && current_ == job)
            step();
    });
}

// Called after an upload, a finish and a removal; it does nothing while a job is current, which
// keeps conversions one at a time.
void ConversionService::StartNext()
{
    if (current_)
        return;
    while (!queue_.empty() && !current_)
    {
        // An id no longer in jobs_ gives a null pointer, and the loop goes on to the next.
        current_ = jobs_.value(queue_.front());
        queue_.pop_front();
    }
    if (!current_)
        return;
    // current_ is set already, so no other job can start during the delay, while this one still
    // reports "uploading".
    AfterPhaseDelay([this]() {
        current_->phase = Phase::Converting;
        current_->phaseClock.restart();
        RunStep();
    });
}

void ConversionService::RunStep()
{
    Job& job = *current_;
    if (job.suffix.compare("pdf", Qt::CaseInsensitive) == 0)
        return ConvertPdf();
    // A bare program name is searched for in PATH; an absolute path is taken as it is.
    const QString soffice = QFileInfo(options_.soffice).isAbsolute()
                                ? options_.soffice
                                : QStandardPaths::findExecutable(options_.soffice);
    if (soffice.isEmpty() || !QFileInfo(soffice).isExecutable())
        return Finish(false, "LibreOffice (\"" + options_.soffice +
                                 "\") is not installed: PowerPoint documents cannot be converted");
    const QString dir = JobDir(job.id);
    const QString document = "document." + job.suffix.toLower();
    // The profile lies in the job's folder, so LibreOffice shares no profile with another instance
    // and it goes away with the job. The result is "document.pdf" in the same folder, just where
    // ConvertPdf looks for it.
    RunProcess(soffice,
               {"-env:UserInstallation=" + QUrl::fromLocalFile(dir + "/profile").toString(), "--headless",
                "--norestore", "--convert-to", "pdf", "--outdir", dir, dir + "/" + document},
               "LibreOffice could not convert the document", [this]() { ConvertPdf(); });
}

// Reached directly for a PDF and after LibreOffice for the rest. The height of -1 lets pdftoppm
// keep each page's proportions at the given width.
void ConversionService::ConvertPdf()
{
    const QString dir = JobDir(current_->id);
    // One page more than allowed tells a document that is too long without
    // drawing all of it.
    RunProcess(options_.pdftoppm,
               {"-png", "-scale-to-x", QString::number(options_.slideWidth), "-scale-to-y", "-1", "-f", "1", "-l",
                QString::number(options_.maxPages + 1), dir + "/document.pdf", dir + "/page"},
               "pdftoppm could not read the document", [this]() {
                   // The job still counts as converting until this delay is over; only then are
                   // the images renamed.
                   AfterPhaseDelay([this]() {
                       current_->phase = Phase::ProcessingImages;
                       current_->phaseClock.restart();
                       CollectImages();
                   });
               });
}

void ConversionService::CollectImages()
{
    Job& job = *current_;
    QDir dir(JobDir(job.id));
    QList<QPair<int, QString>> pages;
    for (const QString& name : dir.entryList({"page-*.png"}, QDir::Files))
    {
        const QRegularExpressionMatch match = cPageImage.match(name);
        if (match.hasMatch())
            pages.append({match.captured(1).toInt(), name});
    }
    // Sorts by number, not by name: as text, "page-10.png" would come before "page-2.png".
    std::sort(pages.begin(), pages.end());
    if (pages.isEmpty())
        return Finish(false, "the document has no pages");
    // With maxPages 300, pdftoppm stops at page 301, so 301 images mean too long without telling
    // the real length.
    if (pages.size() > options_.maxPages)
        return Finish(false, "the document has more than " + QString::number(options_.maxPages) + " pages");
    job.slideCount = pages.size();
    for (int i = 0; i < pages.size(); ++i)
    {
        // Numbered by place in the sorted list, starting at 1, whatever zeros pdftoppm put in its
        // names.
        const QString slide = "Slide" + QString::number(i + 1) + ".png";
        if (!dir.rename(pages[i].second, slide))
            return Finish(false, "cannot store the slide images");
        job.slideFiles << slide;
        ++job.processedImages;
    }
    AfterPhaseDelay([this]() { Finish(true, QString()); });
}

// Returns at once; `next` runs later, and only if the program exits normally with code 0. Any
// other end goes to Finish with a reason.
void ConversionService::RunProcess(const QString& program, const QStringList& arguments,
                                   const QString& failureText, std::function<void()> next)
{
    auto* process = new QProcess(this);
    process_ = process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", options_.workDir + "/home");
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(JobDir(current_->id));
    // Error output is merged in, so that the failure text below can quote it.
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::errorOccurred, this, [this, process, program](QProcess::ProcessError error) {
        // A crash also raises the finished signal and is handled there; acting on it here as well
        // would end the job twice. A program that failed to start raises no such signal.
        if (error != QProcess::FailedToStart)
            return;
        processTimer_.stop();
        process->deleteLater();
        Finish(false, "cannot start " + program);
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process, failureText, next](int code, QProcess::ExitStatus status) {
                processTimer_.stop();
                // The object is sending this signal, so it must not be deleted directly. Deletion
                // waits for the event loop, and its output can still be read below.
                process->deleteLater();
                if (status != QProcess::NormalExit || code != 0)
                {
                    const QString output = QString::fromLocal8Bit(process->readAll()).trimmed().left(500);
                    return Finish(false, failureText + (status != QProcess::NormalExit
                                                            ? QString(" (it crashed)")
                                                            : " (exit code " + QString::number(code) + ")") +
                                             (output.isEmpty() ? QString() : ": " + output));
                }
                next();
            });
    // Started before the program, because a failed start may be reported from within start(), and
    // its handler must find the timer running to stop it.
    processTimer_.start(options_.timeoutSeconds * 1000);
    process->start(program, arguments);
}

// The single end of a job, good or bad. The job leaves current_ but stays in jobs_, so it can
// still be queried until it is deleted or expires.
void ConversionService::Finish(bool ok, const QString& reason)
{
    if (!current_)
        return;
    current_->phase = ok ? Phase::Done : Phase::Failed;
    // Set for failed jobs too; a valid time here is what lets RemoveExpired pick the job.
    current_->finished = QDateTime::currentDateTimeUtc();
    if (ok)
        Log("conversion " + current_->id + " done: " + QString::number(current_->slideCount) + " slides");
    else
    {
        // A failure while renaming may leave some slides already counted and listed.
        current_->slideCount = 0;
        current_->processedImages = 0;
        current_->slideFiles.clear();
        Log("conversion " + current_->id + " failed: " + reason);
    }
    // Must come before StartNext, which returns at once while a job is current.
    current_.reset();
    process_ = nullptr;
    StartNext();
}

void ConversionService::RemoveJob(QString id)
{
    if (current_ && current_->id == id)
    {
        // The converter writes into the job's folder, so it must end before the folder is removed.
        StopProcess();
        current_.reset();
        // Put off to the event loop, so the next job is chosen after this one has left jobs_ and
        // queue_.
        QTimer::singleShot(0, this, &ConversionService::StartNext);
    }
    jobs_.remove(id);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
    QDir(JobDir(id)).removeRecursively();
}

void ConversionService::RemoveExpired()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Gathered first, because RemoveJob changes jobs_ and would upset the loop over it.
    QStringList expired;
    // A queued or running job has no finish time and never expires. With 3600 s, a job finished at
    // 12:00 goes at the first sweep from 13:00 on.
    for (const auto& job : jobs_)
        if (job->finished.isValid() && job->finished.secsTo(now) >= options_.retentionSeconds)
            expired << job->id;
    for (const QString& id : expired)
    {
        Log("conversion " + id + " removed after its retention time");
        RemoveJob(id);
    }
}
