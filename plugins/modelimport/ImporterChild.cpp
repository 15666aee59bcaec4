#include "ImporterChild.h"

#include "Application.h"
#include "Sanitizers.h"

#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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
        // (Under the address sanitizer the child could not even start
        // within it: its shadow memory alone takes terabytes of addresses.)
        if (!DARIZI_ADDRESS_SANITIZER)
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

ImporterChild& ImporterChild::SharedAsync()
{
    static thread_local ImporterChild* child = nullptr;
    if (!child)
        child = new ImporterChild;
    return *child;
}

ImporterChild::ImporterChild() : context_(new QObject), budget_(new QTimer(context_))
{
    budget_->setSingleShot(true);
    QObject::connect(budget_, &QTimer::timeout, context_, [this] {
        if (!busy_)
            return;
        const QString why = "the model importer took longer than " + Seconds(current_.budgetMs) + " s";
        Stop();
        Outcome over = Failed(why);
        over.overBudget = true;
        FinishCurrent(std::move(over));
    });
}

ImporterChild::~ImporterChild()
{
    if (process_)
    {
        process_->closeWriteChannel();
        if (!process_->waitForFinished(1000))
            Stop();
    }
    delete process_;
    delete context_;
}

ImporterChild::Outcome ImporterChild::Failed(const QString& why)
{
    Outcome outcome;
    outcome.error = why;
    return outcome;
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
    // Opened once per child and read again after every read (see ResidentMiB).
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/statm", static_cast<long long>(process_->processId()));
    statmFd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    // Read only while an asynchronous read runs (a synchronous one reads itself).
    QObject::connect(process_, &QProcess::readyReadStandardOutput, context_, [this] {
        if (busy_)
            OnOutput();
    });
    QObject::connect(process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), context_, [this] {
        if (busy_)
            OnOutput();
    });
    return true;
}

void ImporterChild::Stop()
{
    buffer_.clear();
    if (statmFd_ >= 0)
        ::close(statmFd_);
    statmFd_ = -1;
    if (!process_)
        return;
    QObject::disconnect(process_, nullptr, context_, nullptr);
    if (process_->state() != QProcess::NotRunning)
    {
        process_->kill();
        process_->waitForFinished(5000);
    }
    // Later: this may run inside one of its signals.
    process_->deleteLater();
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
                                           int timeBudgetMs, int memoryLimitMiB, qint64 vertexBudget)
{
    QElapsedTimer clock;
    clock.start();
    QString why;
    Outcome outcome;
    QByteArray answer;
    bool overBudget = false;
    if (!Begin(steps, source, name, hint, data, size, opener, memoryLimitMiB, vertexBudget, why))
        outcome = Failed(why);
    else if (!AwaitAnswer(opener, timeBudgetMs, answer, why, overBudget))
    {
        Stop();
        outcome = Failed(why);
        outcome.overBudget = overBudget;
    }
    else
        outcome = Decoded(answer);
    outcome.elapsedMs = clock.elapsed();
    return outcome;
}

bool ImporterChild::Begin(unsigned int steps, ImporterChannel::ReadSource source, const QString& name, const QString& hint,
                          const void* data, size_t size, const FileOpener& opener, int memoryLimitMiB,
                          qint64 vertexBudget, QString& why)
{
    if (size > ImporterChannel::MaxRequestBytes - ImporterChannel::MaxNameBytes * 2 - 64)
    {
        why = "the model is larger than the model importer takes";
        return false;
    }
    if (uint64_t(name.toUtf8().size()) > ImporterChannel::MaxNameBytes ||
        uint64_t(hint.toUtf8().size()) > ImporterChannel::MaxNameBytes)
    {
        why = "the model's name is longer than the model importer takes";
        return false;
    }
    if (!Start(memoryLimitMiB, why))
        return false;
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
                                           uint64_t(qMax<qint64>(0, vertexBudget)),
                                           name.toStdString(), hint.toStdString(), data, size);
    buffer_.clear();
    if (!Send(ImporterChannel::MsgRead, QByteArray::fromRawData(request.data(), int(request.size()))))
    {
        why = "the model importer does not take the model";
        Stop();
        return false;
    }
    return true;
}

ImporterChild::Outcome ImporterChild::Decoded(const QByteArray& answer)
{
    Outcome outcome;
    ImporterChannel::Answer decoded;
    std::string why;
    if (answer.size() < int(ImporterChannel::HeaderSize) ||
        !ImporterChannel::DecodeAnswer(answer.constData() + ImporterChannel::HeaderSize,
                                       size_t(answer.size()) - ImporterChannel::HeaderSize, decoded, why))
    {
        Stop();
        return Failed("the model importer answered garbage (" + QString::fromStdString(why) + ")");
    }
    outcome.error = QString::fromStdString(decoded.error);
    outcome.kind = decoded.scene ? Outcome::Read : Outcome::NotRead;
    outcome.overVertexBudget = decoded.overVertexBudget;
    outcome.scene = std::move(decoded.scene);
    if (ResidentMiB() > restartAboveMiB_)
        Stop();
    return outcome;
}

qint64 ImporterChild::ResidentMiB() const
{
    if (statmFd_ < 0 || ProcessId() <= 0)
        return -1;
    // After every read: "statm" (sizes in pages, the resident one second) is
    // a short line the kernel makes anew for each read from its start, at a
    // fraction of the cost of "status"; the file stays open with the child.
    char line[256];
    const ssize_t n = ::pread(statmFd_, line, sizeof line - 1, 0);
    if (n <= 0)
        return -1;
    line[n] = '\0';
    char* end = nullptr;
    std::strtoll(line, &end, 10);
    if (end == line)
        return -1;
    const char* resident = end;
    const long long residentPages = std::strtoll(resident, &end, 10);
    if (end == resident || residentPages < 0)
        return -1;
    static const qint64 pageBytes = qint64(sysconf(_SC_PAGESIZE));
    return residentPages * pageBytes / (1024 * 1024);
}

void ImporterChild::ReadAsync(Job job)
{
    queue_.push_back(std::move(job));
    // Never inside the call.
    QTimer::singleShot(0, context_, [this] { StartNext(); });
}

void ImporterChild::StartNext()
{
    if (busy_ || queue_.empty())
        return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    currentClock_.start();
    QString why;
    if (!Begin(current_.steps, current_.source, current_.name, current_.hint,
               current_.data.isEmpty() ? nullptr : current_.data.constData(), size_t(current_.data.size()), current_.opener,
               current_.memoryLimitMiB, current_.vertexBudget, why))
    {
        FinishCurrent(Failed(why));
        return;
    }
    budget_->start(current_.budgetMs);
    OnOutput();
}

void ImporterChild::OnOutput()
{
    if (!process_)
        return;
    buffer_ += process_->readAllStandardOutput();
    QByteArray answer;
    QString why;
    const int step = Step(current_.opener, answer, why);
    if (step > 0)
    {
        FinishCurrent(Decoded(answer));
        return;
    }
    if (step == 0 && process_->state() != QProcess::Running)
        why = EndText();
    if (step < 0 || process_->state() != QProcess::Running)
    {
        Stop();
        FinishCurrent(Failed(why));
    }
}

void ImporterChild::FinishCurrent(Outcome outcome)
{
    budget_->stop();
    busy_ = false;
    outcome.elapsedMs = currentClock_.elapsed();
    Job job = std::move(current_);
    current_ = Job();
    if (!queue_.empty())
        QTimer::singleShot(0, context_, [this] { StartNext(); });
    if (job.done)
        job.done(std::move(outcome));
}

QString ImporterChild::EndText() const
{
    if (process_ && process_->exitStatus() == QProcess::CrashExit)
        return "the model importer crashed";
    return "the model importer ended with code " + QString::number(process_ ? process_->exitCode() : -1);
}

int ImporterChild::Step(const FileOpener& opener, QByteArray& answer, QString& why)
{
    while (buffer_.size() >= int(ImporterChannel::HeaderSize))
    {
        uint32_t type = 0;
        uint64_t length = 0;
        if (!ImporterChannel::DecodeHeader(buffer_.constData(), type, length))
        {
            why = "the model importer answered garbage (no message)";
            return -1;
        }
        const bool question = type == ImporterChannel::MsgOpen || type == ImporterChannel::MsgExists;
        if (!question && type != ImporterChannel::MsgAnswer)
        {
            why = "the model importer answered garbage (a message of an unknown kind)";
            return -1;
        }
        if (length > (question ? ImporterChannel::MaxNameBytes : ImporterChannel::MaxAnswerBytes))
        {
            why = question ? "the model importer asked for a file name that is too long"
                           : "the model importer's answer is larger than " +
                                 QString::number(ImporterChannel::MaxAnswerBytes >> 20) + " MiB";
            return -1;
        }
        const int whole = int(ImporterChannel::HeaderSize + length);
        if (buffer_.size() < whole)
            return 0;
        if (!question)
        {
            if (buffer_.size() != whole)
            {
                why = "the model importer answered garbage (bytes after the answer)";
                return -1;
            }
            // Decoded where it lies, behind its header.
            answer = std::move(buffer_);
            buffer_ = QByteArray();
            return 1;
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
        }
        else if (opener && opener(name, nullptr))
            reply[0] = '\1';
        if (!Send(type == ImporterChannel::MsgOpen ? ImporterChannel::MsgFile : ImporterChannel::MsgExistsAnswer, reply))
        {
            why = "the model importer does not take the file " + name;
            return -1;
        }
    }
    return 0;
}

bool ImporterChild::AwaitAnswer(const FileOpener& opener, qint64 budgetMs, QByteArray& answer, QString& why,
                                bool& overBudget)
{
    QElapsedTimer clock;
    clock.start();
    for (;;)
    {
        const int step = Step(opener, answer, why);
        if (step != 0)
            return step > 0;
        const qint64 left = budgetMs - clock.elapsed();
        if (left <= 0)
        {
            why = "the model importer took longer than " + Seconds(budgetMs) + " s";
            overBudget = true;
            return false;
        }
        if (process_->state() != QProcess::Running)
        {
            // What it wrote before it ended is read first.
            const int before = buffer_.size();
            buffer_ += process_->readAllStandardOutput();
            if (buffer_.size() > before)
                continue;
            why = EndText();
            return false;
        }
        process_->waitForReadyRead(int(qMin<qint64>(left, 500)));
        buffer_ += process_->readAllStandardOutput();
    }
}
