// Packs the contents of one folder into one zip archive with the "7za" tool
// program, on a thread of its own.
#pragma once

#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QThread>

/// One worker per archive; its user creates and owns it, connects
/// AsynchPackageCompleted (queued), then calls start(). The signal comes
/// exactly once per run and carries whether the archive was made; Completed()
/// is true by then. Deleting a worker waits for its thread (a tool still
/// running is stopped). A worker never removes its input folder; a user that
/// removes the packed folder afterwards must do so only after Succeeded().
/// A tool that has not ended within the time limit is killed and the job
/// fails, so a hung tool never holds its user for ever.
class TravikZipWorker : public QThread
{
    Q_OBJECT

public:
    enum Compression
    {
        CompressionStore = 0,    ///< -mx0
        CompressionFastest = 1,  ///< -mx1
        CompressionFast = 2,     ///< -mx3
        CompressionNormal = 3,   ///< -mx5
        CompressionMaximum = 4,  ///< -mx7
        CompressionUltra = 5     ///< -mx9
    };
    Q_ENUM(Compression)

    /// The time limit of a new worker's tool: ten minutes.
    static const int DefaultTimeLimitMs = 10 * 60 * 1000;

    TravikZipWorker(const QString& destinationFilePath, QDir inputDirectory, Compression compression);
    ~TravikZipWorker() override;

    /// How long the tool may run, in milliseconds; 0 or less: no limit.
    /// Takes effect for a job started afterwards.
    void SetTimeLimit(int msecs);
    int TimeLimit() const;

    void SetCompleted();

    /// The tool's arguments for a destination, input folder and level.
    static QStringList ToolArguments(const QString& destinationFilePath, const QDir& inputDirectory,
                                     Compression compression);
    /// The level digit passed after "-mx": 0, 1, 3, 5, 7, 9; 5 for any other value.
    static QString CompressionLevel(int compression);

public slots:
    QString DestinationFilePath() const;
    QString DestinationFileName() const;
    QDir InputDirectory() const;
    bool Succeeded();
    bool Completed();

signals:
    void AsynchPackageCompleted(bool successfull);

protected:
    void run() override;

private slots:
    void OnProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    void EndEarly(const QString& error);

    bool succeeded_;
    bool completed_;
    QDir inputDirectory_;
    QString destinationFilePath_;
    Compression compression_;
    QString logPrefix_;
    QProcess* process_;
    int timeLimitMs_;
    /// The tool was killed at the time limit; guarded by the mutex.
    bool timedOut_;
    mutable QMutex mutex_;
    /// What the tool printed; guarded by the mutex.
    QByteArray toolOutput_;
};
