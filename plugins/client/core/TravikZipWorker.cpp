#include "TravikZipWorker.h"

#include "LoggingFunctions.h"
#include "TravikFileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTimer>

TravikZipWorker::TravikZipWorker(const QString& destinationFilePath, QDir inputDirectory, Compression compression)
    : succeeded_(false),
      completed_(false),
      inputDirectory_(inputDirectory),
      destinationFilePath_(destinationFilePath),
      compression_(compression),
      logPrefix_("[HalvoZipWorker]: "),
      process_(nullptr),
      timeLimitMs_(DefaultTimeLimitMs),
      timedOut_(false)
{
    // The tool's end crosses from the worker thread to the owner's thread.
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
}

TravikZipWorker::~TravikZipWorker()
{
    // The user may delete the worker while run() is still returning, or even
    // while the tool runs: end the thread's event loop (run() then stops the
    // tool) and wait for the thread before the object goes.
    if (isRunning())
    {
        requestInterruption();
        exit(0);
        wait();
    }
}

QString TravikZipWorker::CompressionLevel(int compression)
{
    switch (compression)
    {
    case CompressionStore: return QStringLiteral("0");
    case CompressionFastest: return QStringLiteral("1");
    case CompressionFast: return QStringLiteral("3");
    case CompressionNormal: return QStringLiteral("5");
    case CompressionMaximum: return QStringLiteral("7");
    case CompressionUltra: return QStringLiteral("9");
    default: return QStringLiteral("5");
    }
}

QStringList TravikZipWorker::ToolArguments(const QString& destinationFilePath, const QDir& inputDirectory,
                                           Compression compression)
{
    // Both paths are absolute, so they begin with "/" and the tool can never
    // read them as switches ("-...") or list files ("@...").
    return QStringList() << "a"
                         << "-tzip"
                         << QFileInfo(destinationFilePath).absoluteFilePath()
                         << inputDirectory.absolutePath() + "/*"
                         << "-mx" + CompressionLevel(compression)
                         << "-mmt"
                         << "-y"
                         << "-r";
}

void TravikZipWorker::SetTimeLimit(int msecs)
{
    QMutexLocker lock(&mutex_);
    timeLimitMs_ = msecs;
}

int TravikZipWorker::TimeLimit() const
{
    QMutexLocker lock(&mutex_);
    return timeLimitMs_;
}

QString TravikZipWorker::DestinationFilePath() const
{
    return destinationFilePath_;
}

QString TravikZipWorker::DestinationFileName() const
{
    return QFileInfo(destinationFilePath_).fileName();
}

QDir TravikZipWorker::InputDirectory() const
{
    return inputDirectory_;
}

bool TravikZipWorker::Succeeded()
{
    QMutexLocker lock(&mutex_);
    return succeeded_;
}

bool TravikZipWorker::Completed()
{
    QMutexLocker lock(&mutex_);
    return completed_;
}

void TravikZipWorker::SetCompleted()
{
    QMutexLocker lock(&mutex_);
    completed_ = true;
}

void TravikZipWorker::EndEarly(const QString& error)
{
    LogError(logPrefix_ + error);
    SetCompleted();
    emit AsynchPackageCompleted(false);
}

void TravikZipWorker::run()
{
    if (!inputDirectory_.exists())
    {
        EndEarly("Input directory does not exist: " + inputDirectory_.absolutePath());
        return;
    }
    if (!destinationFilePath_.toLower().endsWith(".zip"))
    {
        EndEarly("Destination file does not end with .zip, aborting.");
        return;
    }
    // The tool expands "*" and "?" in its file arguments: a path holding them
    // would pack or write other files than the ones named.
    const QString inputPath = inputDirectory_.absolutePath();
    const QString destinationPath = QFileInfo(destinationFilePath_).absoluteFilePath();
    if (inputPath.contains('*') || inputPath.contains('?') || destinationPath.contains('*') ||
        destinationPath.contains('?'))
    {
        EndEarly("Paths holding '*' or '?' cannot be packed, aborting.");
        return;
    }
    if (QFileInfo::exists(destinationFilePath_) || QFileInfo(destinationFilePath_).isSymLink())
    {
        if (!QFile::remove(destinationFilePath_))
        {
            EndEarly("Destination file already exists and failed to remove it, aborting.");
            return;
        }
    }

    const QStringList arguments = ToolArguments(destinationFilePath_, inputDirectory_, compression_);
    const QString program = TravikFileSystem::InternalToolpath(TravikFileSystem::ZipTool, true);
    if (program.isEmpty())
    {
        EndEarly("TravikZipWorker cannot be used on your operating system.");
        return;
    }
    const QFileInfo tool(program);
    if (!tool.exists() || !tool.isFile() || !tool.isExecutable())
    {
        EndEarly("Zip tool is missing or not executable: " + program);
        return;
    }

    // The process belongs to this thread; its end reaches OnProcessFinished
    // on the thread that owns the worker.
    process_ = new QProcess();
    // The tool's output is kept (on this thread, before the end is reported)
    // for the error line of a failed run.
    connect(process_, static_cast<void (QProcess::*)(int, QProcess::ExitStatus)>(&QProcess::finished), process_,
            [this]() {
                const QByteArray output = process_->readAll();
                QMutexLocker lock(&mutex_);
                toolOutput_ = output;
            });
    connect(process_, SIGNAL(finished(int, QProcess::ExitStatus)), this,
            SLOT(OnProcessFinished(int, QProcess::ExitStatus)));
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(program, arguments, QIODevice::ReadWrite);
    if (!process_->waitForStarted(-1))
    {
        const QString reason = process_->errorString();
        process_->disconnect(this);
        delete process_;
        process_ = nullptr;
        EndEarly("Failed to start the zip tool " + program + ": " + reason);
        return;
    }

    // The limit's timer lives on this thread, beside the process it kills;
    // the kill ends the tool, whose end is then reported as a failure.
    QTimer limit;
    const int limitMs = TimeLimit();
    if (limitMs > 0)
    {
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, process_, [this]() {
            if (process_->state() == QProcess::NotRunning)
                return;
            {
                QMutexLocker lock(&mutex_);
                timedOut_ = true;
            }
            process_->kill();
        });
        limit.start(limitMs);
    }

    if (!isInterruptionRequested())
        exec();
    limit.stop();

    // Ended by OnProcessFinished, or by the destructor while the tool runs.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning)
    {
        process_->kill();
        process_->waitForFinished(-1);
    }
    delete process_;
    process_ = nullptr;
}

void TravikZipWorker::OnProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    bool timedOut = false;
    int limitMs = 0;
    {
        QMutexLocker lock(&mutex_);
        timedOut = timedOut_;
        limitMs = timeLimitMs_;
    }
    const bool made = !timedOut && exitCode == 0 && exitStatus == QProcess::NormalExit &&
                      QFileInfo(destinationFilePath_).isFile();
    if (!made)
    {
        QString output;
        {
            QMutexLocker lock(&mutex_);
            output = QString::fromLocal8Bit(toolOutput_).trimmed();
        }
        QString cause;
        if (timedOut)
            cause = QString("the tool did not end within %1 seconds and was stopped").arg(limitMs / 1000.0);
        else if (exitStatus == QProcess::NormalExit)
            cause = "exit code " + QString::number(exitCode);
        else
            cause = "the tool crashed";
        LogError(logPrefix_ + "Packing " + inputDirectory_.absolutePath() + " into " + destinationFilePath_ +
                 " failed (" + cause + ")" + (output.isEmpty() ? QString() : ": " + output.right(500)));
        // A stopped tool may have left a partial archive under the name.
        if (timedOut && QFileInfo(destinationFilePath_).isFile())
            QFile::remove(destinationFilePath_);
    }
    {
        QMutexLocker lock(&mutex_);
        succeeded_ = made;
        completed_ = true;
    }
    emit AsynchPackageCompleted(made);
    exit(0);
}
