// A local stand-in of the maker's document-conversion service: slide
// documents (PDF, PPT, PPTX) are uploaded, converted into one PNG per page,
// polled for their progress, listed, downloaded and deleted. PDF pages are
// drawn by pdftoppm; PowerPoint documents are first turned into a PDF by a
// headless LibreOffice.
#pragma once

#include "StandInHttp.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>

struct ConversionOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0;
    QString workDir;
    /// Origin written into slide lists; empty: the service's own.
    QString publicUrl;
    QString certificateFile;
    QString keyFile;
    qint64 maxUploadBytes = 100 * 1024 * 1024;
    int maxPages = 300;
    int timeoutSeconds = 120;
    int slideWidth = 1280;
    /// A JSON file with {"Accounts": [{"Userhash": ...}, ...]}.
    QString acceptHashesFile;
    /// Each job phase lasts at least this long (so that callers see polls).
    int phaseDelayMs = 0;
    QString pdftoppm = "pdftoppm";
    QString soffice = "soffice";
    /// Jobs kept at once (queued, running or finished).
    int maxJobs = 64;
    /// Finished jobs and their files are removed after this time.
    int retentionSeconds = 3600;
    /// Connections served at once; one more is answered 503.
    int maxConnections = 32;
    /// A connection idle this long is closed.
    int idleTimeoutSeconds = 30;
};

class ConversionService : public QObject
{
    Q_OBJECT

public:
    explicit ConversionService(const ConversionOptions& options, QObject* parent = nullptr);
    ~ConversionService() override;

    /// Reads the accepted hashes, prepares the work folder and listens.
    /// False with a reason in ErrorString().
    bool Start();
    QString ErrorString() const { return error_; }
    QString Origin() const { return server_.Origin(); }

    StandInResponse Handle(const StandInRequest& request);

private:
    enum class Phase
    {
        Uploading,
        Converting,
        ProcessingImages,
        Done,
        Failed
    };

    struct Job
    {
        QString id;
        QString suffix;     ///< as uploaded (any letter case)
        QByteArray hash;    ///< the uploader's
        Phase phase = Phase::Uploading;
        int slideCount = 0;
        int processedImages = 0;
        QStringList slideFiles;
        QDateTime finished;
        QElapsedTimer phaseClock;
    };

    /// Before a body is read: an upload's name, session and room are
    /// checked, and other requests may carry only a small body.
    bool CheckHead(const StandInRequest& head, StandInResponse* refusal);
    /// Why an upload is refused (name, session, id in use, too many jobs);
    /// false when it may go ahead. `id` gets the job's id.
    bool RefuseUpload(const StandInRequest& request, StandInResponse* refusal, QString* id = nullptr);
    StandInResponse Upload(const StandInRequest& request);
    StandInResponse Status(const QString& id);
    StandInResponse SlideList(const QString& id);
    StandInResponse Slide(const StandInRequest& request);
    StandInResponse Delete(const StandInRequest& request);

    /// The job of a "<uuid>.<suffix>" name with its hash checked, or an
    /// error response in `refusal`.
    Job* JobForName(const QString& name, QString* suffix, StandInResponse* refusal);
    QString JobDir(const QString& id) const;
    void Log(const QString& line) const;

    void StartNext();
    void RunStep();
    void RunProcess(const QString& program, const QStringList& arguments, const QString& failureText,
                    std::function<void()> next);
    void ConvertPdf();
    void CollectImages();
    /// Ends a running converter without acting on its end.
    void StopProcess();
    void Finish(bool ok, const QString& reason);
    /// id by value: callers pass the job's own id, which goes with the job.
    void RemoveJob(QString id);
    void RemoveExpired();
    /// Runs `step` once the current phase has lasted phaseDelayMs.
    void AfterPhaseDelay(std::function<void()> step);

    ConversionOptions options_;
    StandInHttpServer server_;
    QString error_;
    QSet<QByteArray> acceptedHashes_;
    QHash<QString, std::shared_ptr<Job>> jobs_;
    std::deque<QString> queue_;
    /// The job being converted, if any.
    std::shared_ptr<Job> current_;
    QPointer<QProcess> process_;
    QTimer processTimer_;
    QTimer retentionTimer_;
};
