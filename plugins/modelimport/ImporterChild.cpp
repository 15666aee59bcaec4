#include "ImporterChild.h"

#include "Application.h"

#include <QElapsedTimer>
#include <QProcess>

#include <sys/resource.h>

namespace
{
/// The child program under its address space limit, without core files.
class LimitedProcess : public QProcess
{
public:
    explicit LimitedProcess(int memoryLimitMiB) : bytes_(rlim_t(memoryLimitMiB) << 20) {}

protected:
    void setupChildProcess() override
    {
        // Runs in the forked child before the program starts.
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = bytes_;
        setrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = limit.rlim_max = 0;
        setrlimit(RLIMIT_CORE, &limit);
    }

private:
    rlim_t bytes_;
};

QString Seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'g', 3);
}
}

ImporterChild& ImporterChild::Shared()
{
    // Kept to the end of the process: the child ends by itself when its input closes.
    static thread_local ImporterChild* child = nullptr;
    if (!child)
        child = new ImporterChild;
    return *child;
}

ImporterChild::ImporterChild() = default;

ImporterChild::~ImporterChild()
{
    if (process_)
    {
        process_->closeWriteChannel();
        if (!process_->waitForFinished(1000))
            Stop();
    }
    delete process_;
}

QString ImporterChild::ProgramPath()
{
    return Application::InstallationDirectory() + "TravikModelImporter";
}

qint64 ImporterChild::ProcessId() const
{
    return process_ && process_->state() == QProcess::Running ? process_->processId() : 0;
}

bool ImporterChild::Start(int memoryLimitMiB, QString& why)
{
    const QString program = ProgramPath();
    if (process_ && process_->state() == QProcess::Running && startedLimitMiB_ == memoryLimitMiB &&
        process_->program() == program)
        return true;
    Stop();
    process_ = new LimitedProcess(memoryLimitMiB);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setProgram(program);
    process_->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!process_->waitForStarted(10000))
    {
        why = "the model importer program " + program + " does not start: " + process_->errorString();
        Stop();
        return false;
    }
    startedLimitMiB_ = memoryLimitMiB;
    return true;
}

void ImporterChild::Stop()
{
    buffer_.clear();
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning)
    {
        process_->kill();
        process_->waitForFinished(5000);
    }
    delete process_;
    process_ = nullptr;
}

bool ImporterChild::Send(uint32_t type, const QByteArray& payload)
{
    const std::string header = ImporterChannel::EncodeHeader(type, uint64_t(payload.size()));
    return process_->write(header.data(), qint64(header.size())) == qint64(header.size()) &&
           process_->write(payload) == payload.size();
}

ImporterChild::Outcome ImporterChild::Read(unsigned int steps, ImporterChannel::ReadSource source, const QString& name,
                                           const QString& hint, const void* data, size_t size, const FileOpener& opener,
                                           int timeBudgetMs, int memoryLimitMiB)
{
    Outcome outcome;
    if (size > ImporterChannel::MaxRequestBytes - ImporterChannel::MaxNameBytes * 2 - 64)
    {
        outcome.error = "the model is larger than the model importer takes";
        return outcome;
    }
    if (uint64_t(name.toUtf8().size()) > ImporterChannel::MaxNameBytes ||
        uint64_t(hint.toUtf8().size()) > ImporterChannel::MaxNameBytes)
    {
        outcome.error = "the model's name is longer than the model importer takes";
        return outcome;
    }
    if (!Start(memoryLimitMiB, outcome.error))
        return outcome;
    // The named file goes with the request: one exchange for a model of one file.
    QByteArray named;
    if (source == ImporterChannel::ReadByName && !data && opener && opener(name, &named) &&
        uint64_t(named.size()) <= ImporterChannel::MaxFileBytes && !named.isEmpty())
    {
        data = named.constData();
        size = size_t(named.size());
    }
    const std::string request =
        ImporterChannel::EncodeReadRequest(steps, source, libraryLog_ ? ImporterChannel::FlagLibraryLog : 0u,
                                           name.toStdString(), hint.toStdString(), data, size);
    QByteArray answer;
    if (!Send(ImporterChannel::MsgRead, QByteArray::fromRawData(request.data(), int(request.size()))) ||
        !AwaitAnswer(opener, timeBudgetMs, answer, outcome.error))
    {
        if (outcome.error.isEmpty())
            outcome.error = "the model importer does not take the model";
        Stop();
        return outcome;
    }
    ImporterChannel::Answer decoded;
    std::string why;
    if (!ImporterChannel::DecodeAnswer(answer.constData(), size_t(answer.size()), decoded, why))
    {
        outcome.error = "the model importer answered garbage (" + QString::fromStdString(why) + ")";
        Stop();
        return outcome;
    }
    outcome.error = QString::fromStdString(decoded.error);
    outcome.kind = decoded.scene ? Outcome::Read : Outcome::NotRead;
    outcome.scene = std::move(decoded.scene);
    return outcome;
}

bool ImporterChild::AwaitAnswer(const FileOpener& opener, qint64 budgetMs, QByteArray& answer, QString& why)
{
    QElapsedTimer clock;
    clock.start();
    for (;;)
    {
        while (buffer_.size() >= int(ImporterChannel::HeaderSize))
        {
            uint32_t type = 0;
            uint64_t length = 0;
            if (!ImporterChannel::DecodeHeader(buffer_.constData(), type, length))
            {
                why = "the model importer answered garbage (no message)";
                return false;
            }
            const bool question = type == ImporterChannel::MsgOpen || type == ImporterChannel::MsgExists;
            if (!question && type != ImporterChannel::MsgAnswer)
            {
                why = "the model importer answered garbage (a message of an unknown kind)";
                return false;
            }
            if (length > (question ? ImporterChannel::MaxNameBytes : ImporterChannel::MaxAnswerBytes))
            {
                why = question ? "the model importer asked for a file name that is too long"
                               : "the model importer's answer is larger than " +
                                     QString::number(ImporterChannel::MaxAnswerBytes >> 20) + " MiB";
                return false;
            }
            const int whole = int(ImporterChannel::HeaderSize + length);
            if (buffer_.size() < whole)
                break;
            if (!question)
            {
                if (buffer_.size() != whole)
                {
                    why = "the model importer answered garbage (bytes after the answer)";
                    return false;
                }
                answer = std::move(buffer_);
                buffer_ = QByteArray();
                answer.remove(0, int(ImporterChannel::HeaderSize));
                return true;
            }
            const QString name = QString::fromUtf8(buffer_.constData() + ImporterChannel::HeaderSize, int(length));
            buffer_.remove(0, whole);
            QByteArray reply(1, '\0');
            if (type == ImporterChannel::MsgOpen)
            {
                QByteArray bytes;
                if (opener && opener(name, &bytes) && uint64_t(bytes.size()) <= ImporterChannel::MaxFileBytes)
                {
                    reply[0] = '\1';
                    reply += bytes;
                }
                if (!Send(ImporterChannel::MsgFile, reply))
                {
                    why = "the model importer does not take the file " + name;
                    return false;
                }
            }
            else
            {
                if (opener && opener(name, nullptr))
                    reply[0] = '\1';
                if (!Send(ImporterChannel::MsgExistsAnswer, reply))
                {
                    why = "the model importer does not take the file " + name;
                    return false;
                }
            }
        }
        const qint64 left = budgetMs - clock.elapsed();
        if (left <= 0)
        {
            why = "the model importer took longer than " + Seconds(budgetMs) + " s";
            return false;
        }
        if (process_->state() != QProcess::Running)
        {
            buffer_ += process_->readAllStandardOutput();
            if (buffer_.size() >= int(ImporterChannel::HeaderSize))
            {
                // What it wrote before it ended is read first.
                uint32_t type = 0;
                uint64_t length = 0;
                if (ImporterChannel::DecodeHeader(buffer_.constData(), type, length) &&
                    uint64_t(buffer_.size()) >= ImporterChannel::HeaderSize + length && type == ImporterChannel::MsgAnswer)
                    continue;
            }
            if (process_->exitStatus() == QProcess::CrashExit)
                why = "the model importer crashed";
            else
                why = "the model importer ended with code " + QString::number(process_->exitCode());
            return false;
        }
        process_->waitForReadyRead(int(qMin<qint64>(left, 500)));
        buffer_ += process_->readAllStandardOutput();
    }
}
