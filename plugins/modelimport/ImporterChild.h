// The model importer's child program TravikModelImporter, seen from the
// importer: started once per thread and reused, each read within a time
// budget, the program under an address space limit. A child that crashes,
// runs over its budget or answers garbage is ended (the next read starts a new
// one) and the read fails with the reason; the caller goes on.
#pragma once

#include "ImporterChannel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QObject;
class QProcess;
class QSocketNotifier;
class QTimer;

class ImporterChild
{
public:
    /// The defaults of the settings "time budget" (seconds) and "memory limit" (MiB).
    static const int DefaultTimeBudgetSeconds = 60;
    static const int DefaultMemoryLimitMiB = 2048;

    /// The child of the calling thread for Read.
    static ImporterChild& Shared();
    /// The child of the calling thread for ReadAsync (a process of its own).
    static ImporterChild& SharedAsync();

    /// The files a read may open. name: what the library asked for; bytes:
    /// where the file goes (null when only its existence is asked). False: no such file, or refused.
    using FileOpener = std::function<bool(const QString& name, QByteArray* bytes)>;

    struct Outcome
    {
        enum Kind
        {
            Read,        ///< the library read the model: scene
            NotRead,     ///< the library refused the model: error holds its text
            ChildFailed  ///< the child crashed, ran over its budget or answered garbage: error says which
        };
        Kind kind = ChildFailed;
        QString error;
        std::unique_ptr<aiScene> scene;
        /// How long the read took, from its request to its end.
        qint64 elapsedMs = 0;
        /// The read ran over its time budget (a ChildFailed).
        bool overBudget = false;
        /// The model expands past the read's vertex budget (a NotRead: the
        /// child refused it before expanding anything).
        bool overVertexBudget = false;
    };

    /// Reads a model in the child: by name (the library opens it through
    /// opener) or from data (hint: the format's file suffix without its dot,
    /// "dae"); vertexBudget: ImporterChannel::ReadRequest::vertexBudget.
    Outcome Read(unsigned int steps, ImporterChannel::ReadSource source, const QString& name, const QString& hint,
                 const void* data, size_t size, const FileOpener& opener, int timeBudgetMs, int memoryLimitMiB,
                 qint64 vertexBudget = 0);

    /// Whether the library logs verbosely into "assimp-orvanite-import.log" in
    /// the working folder (the importer sets it when the debug channel is on).
    void SetLibraryLog(bool on) { libraryLog_ = on; }

    /// One read for ReadAsync: Read's arguments, the model's bytes copied, and
    /// what gets the outcome.
    struct Job
    {
        unsigned int steps = 0;
        ImporterChannel::ReadSource source = ImporterChannel::ReadByName;
        QString name;
        QString hint;
        QByteArray data;
        FileOpener opener;
        int budgetMs = DefaultTimeBudgetSeconds * 1000;
        int memoryLimitMiB = DefaultMemoryLimitMiB;
        qint64 vertexBudget = 0;
        std::function<void(Outcome)> done;
    };
    /// Queues a read; the reads run one after another while the event loop
    /// runs, and each job's done gets its outcome (never inside this call).
    void ReadAsync(Job job);

    /// The program's path: TravikModelImporter in the installation folder.
    static QString ProgramPath();
    /// The running child's process id, 0 without one.
    qint64 ProcessId() const;
    /// A child left resident above this many MiB after a read is ended (the
    /// next read starts a fresh one): a large model read or refused leaves
    /// its memory with the child otherwise.
    static const int DefaultRestartAboveMiB = 256;
    void SetRestartAboveMiB(int mib) { restartAboveMiB_ = mib; }

    ~ImporterChild();

private:
    ImporterChild();
    bool Start(int memoryLimitMiB, QString& why);
    void Stop();
    /// Sends a message: straight out, what the channel does not take at once
    /// kept for Flush. False when the channel is broken.
    bool Send(uint32_t type, const QByteArray& payload);
    /// Writes what is kept while the channel takes it; false when it is broken.
    bool Flush();
    /// Appends what the child has written (at most a few MiB a pass) to the
    /// buffer; false once the child's end of the channel is closed.
    bool ReadAvailable();
    void CloseChannel();
    /// Starts the child when needed and sends the request; false with why.
    bool Begin(unsigned int steps, ImporterChannel::ReadSource source, const QString& name, const QString& hint,
               const void* data, size_t size, const FileOpener& opener, int memoryLimitMiB, qint64 vertexBudget,
               QString& why);
    /// Takes the messages buffered so far: answers the file questions; 1 with
    /// the whole answer message (its header first), 0 when more must come, -1 with why on garbage.
    int Step(const FileOpener& opener, QByteArray& answer, QString& why);
    /// Answers the child's file questions until its answer arrives; false with
    /// why on a failure (overBudget set when the budget ran out).
    bool AwaitAnswer(const FileOpener& opener, qint64 budgetMs, QByteArray& answer, QString& why, bool& overBudget);
    /// The outcome of a whole answer message, its header included (garbage ends the child).
    Outcome Decoded(const QByteArray& answer);
    static Outcome Failed(const QString& why);
    /// Why the child ended: crashed or its exit code.
    QString EndText() const;
    void StartNext();
    void OnOutput();
    void FinishCurrent(Outcome outcome);

    QProcess* process_ = nullptr;
    /// Our end of the channel (a socket; the child's standard input and output are the other end), -1 without.
    int channel_ = -1;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    /// What the channel has not taken yet, from outSent_ on.
    QByteArray out_;
    int outSent_ = 0;
    bool libraryLog_ = false;
    int restartAboveMiB_ = DefaultRestartAboveMiB;
    /// The child's resident size in MiB (from the kernel), -1 unknown.
    qint64 ResidentMiB() const;
    /// The child's "/proc/PID/statm", open while the child runs; -1 without.
    int statmFd_ = -1;
    int startedLimitMiB_ = 0;
    QByteArray buffer_;
    QObject* context_;
    QTimer* budget_;
    std::deque<Job> queue_;
    Job current_;
    /// Since the current asynchronous read was requested.
    QElapsedTimer currentClock_;
    bool busy_ = false;
    /// A synchronous read runs.
    bool waiting_ = false;
};
