/*
 * Runs model reads in a separate child process reached over one socket pair. Begin starts or
 * reuses the child and sends the request; Step then takes whole messages off buffer_, answers the
 * child's file questions through the caller's opener and yields the answer, which Decoded turns
 * into an Outcome. Read drives this itself with poll until its time budget ends, while ReadAsync
 * queues jobs that StartNext and OnOutput carry through the event loop one at a time. Both ways
 * share process_, channel_, buffer_ and out_, so Stop drops them all before another child starts.
 */
#include "ImporterChild.h"

#include "Application.h"
#include "Sanitizers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
/// The child program under its address space limit, without core files,
/// its standard input and output the channel's end.
class LimitedProcess : public QProcess
{
public:
    // Widened before the shift: 4096 MiB is 4294967296 bytes, more than an int holds.
    LimitedProcess(int memoryLimitMiB, int channel) : bytes_(rlim_t(memoryLimitMiB) << 20), channel_(channel) {}

protected:
    // dup2 leaves close-on-exec off its copies, so descriptors 0 and 1 stay open in the program
    // although the socket pair was made with SOCK_CLOEXEC.
    void setupChildProcess() override
    {
        // Runs in the forked child before the program starts.
        if (::dup2(channel_, STDIN_FILENO) < 0 || ::dup2(channel_, STDOUT_FILENO) < 0)
            ::_exit(127);
        struct rlimit limit;
        // Soft and hard limit are equal, so an unprivileged child cannot raise it again.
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
    // Not owned: Start closes the parent's copy once the child has it.
    int channel_;
};

/// The most a single pass takes off the channel before the messages are looked at.
const int cReadPassBytes = 4 << 20;

// Three significant digits: 1500 ms gives "1.5" and 12345 ms gives "12.3"; 1000 s already reads
// "1e+03".
QString Seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'g', 3);
}
}

// One instance for each thread, since the notifiers and the timer belong to the thread that made
// them and nothing here is locked.
ImporterChild& ImporterChild::Shared()
{
    // Kept to the end of the process: the child ends by itself when its input closes.
    static thread_local ImporterChild* child = nullptr;
    if (!child)
        child = new ImporterChild;
    return *child;
}

// A second instance with its own child and buffer_, so a blocking Read on the one from Shared
// cannot clear the bytes of a job under way here.
ImporterChild& ImporterChild::SharedAsync()
{
    static thread_local ImporterChild* child = nullptr;
    if (!child)
        child = new ImporterChild;
    return *child;
}

// context_ is the receiver of the connections made here and the parent of the timer and notifiers,
// so deleting it cuts the lambdas that hold this.
ImporterChild::ImporterChild() : context_(new QObject), budget_(new QTimer(context_))
{
    budget_->setSingleShot(true);
    // Bounds asynchronous reads only; AwaitAnswer keeps the time of synchronous ones. The child is
    // ended, as its late answer would otherwise be taken for that of the next job.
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
        // The child ends when its input closes.
        CloseChannel();
        // When the second runs out, Stop kills the child and sets process_ to null, which makes
        // the delete below do nothing.
        if (!process_->waitForFinished(1000))
            Stop();
    }
    CloseChannel();
    delete process_;
    delete context_;
}

ImporterChild::Outcome ImporterChild::Failed(const QString& why)
{
    Outcome outcome;
    outcome.error = why;
    return outcome;
}

// Joined without a separator, so the directory has to end in a slash.
QString ImporterChild::ProgramPath()
{
    return Application::InstallationDirectory() + "TravikModelImporter";
}

qint64 ImporterChild::ProcessId() const
{
    return process_ && process_->state() == QProcess::Running ? process_->processId() : 0;
}

// A running child is kept only when its memory limit and program path still match, because the
// limit is set once, before the program starts: one started with 2048 MiB is replaced when 4096
// are asked for.
bool ImporterChild::Start(int memoryLimitMiB, QString& why)
{
    const QString program = ProgramPath();
    if (process_ && process_->state() == QProcess::Running && startedLimitMiB_ == memoryLimitMiB &&
        process_->program() == program)
        return true;
    Stop();
    // One socket both ways, written and read straight (no buffering of the
    // process class, no wake-ups of the event loop for each message).
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        why = QString("the model importer's channel cannot be made: ") + std::strerror(errno);
        return false;
    }
    process_ = new LimitedProcess(memoryLimitMiB, ends[1]);
    // Forwarding keeps QProcess from making pipes of its own; setupChildProcess then puts the
    // socket over descriptors 0 and 1.
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->setInputChannelMode(QProcess::ForwardedInputChannel);
    process_->setProgram(program);
    process_->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    // Once this returns the fork is over and the parent's copy of the child's end can go. If it
    // stayed open, recv would not report the end of the stream when the child ends.
    const bool started = process_->waitForStarted(10000);
    ::close(ends[1]);
    // Stored before the check of started, so that Stop closes it on failure too.
    channel_ = ends[0];
    if (!started)
    {
        why = "the model importer program " + program + " does not start: " + process_->errorString();
        Stop();
        return false;
    }
    ::fcntl(channel_, F_SETFL, ::fcntl(channel_, F_GETFL) | O_NONBLOCK);
    startedLimitMiB_ = memoryLimitMiB;
    // Opened once per child and read again after every read (see ResidentMiB).
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/statm", static_cast<long long>(process_->processId()));
    statmFd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    // From the event loop: the answers of asynchronous reads (a synchronous
    // read takes its own), and a child that ends or speaks while idle.
    readNotifier_ = new QSocketNotifier(channel_, QSocketNotifier::Read, context_);
    QObject::connect(readNotifier_, &QSocketNotifier::activated, context_, [this] { OnOutput(); });
    writeNotifier_ = new QSocketNotifier(channel_, QSocketNotifier::Write, context_);
    // A socket with room is writable all the time and would wake the loop without pause; Flush
    // turns this on only while bytes wait in out_.
    writeNotifier_->setEnabled(false);
    QObject::connect(writeNotifier_, &QSocketNotifier::activated, context_, [this] {
        if (!Flush())
            OnOutput();
    });
    // Only for a job under way; the end of an idle child shows as a closed channel through
    // readNotifier_.
    QObject::connect(process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), context_, [this] {
        if (busy_)
            OnOutput();
    });
    return true;
}

void ImporterChild::CloseChannel()
{
    for (QSocketNotifier* notifier : {readNotifier_, writeNotifier_})
        if (notifier)
        {
            // Later: this may run inside one of its signals.
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    readNotifier_ = writeNotifier_ = nullptr;
    // Closed after the notifiers are off: the system may give the same number to the next
    // descriptor opened, and they would then watch that one.
    if (channel_ >= 0)
        ::close(channel_);
    channel_ = -1;
    // Unsent bytes belong to the child that is gone; sent to the next one they would break its
    // message framing.
    out_.clear();
    outSent_ = 0;
}

// False means that the channel is closed or broken. A full socket is no failure: the rest stays in
// out_ from outSent_ on, and true is returned.
bool ImporterChild::Flush()
{
    if (channel_ < 0)
        return false;
    while (outSent_ < out_.size())
    {
        // MSG_NOSIGNAL turns a write to an ended child into an error; without it SIGPIPE would by
        // default end the whole client.
        const ssize_t n = ::send(channel_, out_.constData() + outSent_, size_t(out_.size() - outSent_),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return false;
        outSent_ += int(n);
    }
    const bool left = outSent_ < out_.size();
    if (!left)
    {
        out_.clear();
        outSent_ = 0;
    }
    if (writeNotifier_ && writeNotifier_->isEnabled() != left)
        writeNotifier_->setEnabled(left);
    return true;
}

// True means that the channel is still open, even when nothing was waiting; false means its end or
// an error. Bytes taken earlier in the pass stay in buffer_ either way, so callers look at them
// before giving up.
bool ImporterChild::ReadAvailable()
{
    if (channel_ < 0)
        return false;
    int taken = 0;
    for (;;)
    {
        const int room = 64 << 10;
        const int at = buffer_.size();
        buffer_.resize(at + room);
        const ssize_t n = ::recv(channel_, buffer_.data() + at, size_t(room), MSG_DONTWAIT);
        // Cut back to what came: with 100 bytes held, a read of 20 leaves 120 and a failed one
        // leaves 100.
        buffer_.resize(at + int(qMax<ssize_t>(n, 0)));
        if (n > 0)
        {
            // A pass ends after 4 MiB, that is 64 full reads of 64 KiB, so a child that keeps
            // writing cannot hold the caller here, away from its length and time checks.
            taken += int(n);
            // Less than asked for: nothing more is waiting.
            if (n < room || taken >= cReadPassBytes)
                return true;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void ImporterChild::Stop()
{
    buffer_.clear();
    CloseChannel();
    if (statmFd_ >= 0)
        ::close(statmFd_);
    statmFd_ = -1;
    if (!process_)
        return;
    // Before the kill: waiting for the end emits finished, which would enter OnOutput while a job
    // is still marked busy.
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

// True means sent or kept in out_ for later, not that the child has received it.
bool ImporterChild::Send(uint32_t type, const QByteArray& payload)
{
    if (channel_ < 0)
        return false;
    const std::string header = ImporterChannel::EncodeHeader(type, uint64_t(payload.size()));
    size_t sent = 0;
    // Only with nothing waiting: written past older bytes in out_, this message would land in the
    // middle of an earlier one.
    if (out_.isEmpty())
    {
        // Straight out, the header and the payload in one call (the child
        // wakes once); only what the socket does not take now is kept.
        struct iovec parts[2] = {{const_cast<char*>(header.data()), header.size()},
                                 {const_cast<char*>(payload.constData()), size_t(payload.size())}};
        struct msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        ssize_t n;
        do
            n = ::sendmsg(channel_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        sent = size_t(qMax<ssize_t>(n, 0));
    }
    const size_t whole = header.size() + size_t(payload.size());
    if (sent == whole)
        return true;
    // With a 16-byte header and a 100-byte payload, 10 bytes sent leave 6 of the header and the
    // whole payload; 50 sent leave the payload from byte 34 on, 66 bytes.
    if (sent < header.size())
    {
        out_.append(header.data() + sent, int(header.size() - sent));
        out_.append(payload);
    }
    else
        out_.append(payload.constData() + (sent - header.size()), int(whole - sent));
    return Flush();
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
    // Set before Begin, because an opener may run an event loop in which the notifiers fire;
    // OnOutput leaves the channel alone while this holds.
    waiting_ = true;
    if (!Begin(steps, source, name, hint, data, size, opener, memoryLimitMiB, vertexBudget, why))
        outcome = Failed(why);
    else if (!AwaitAnswer(opener, timeBudgetMs, answer, why, overBudget))
    {
        // The child may still be at work on this model, and its answer must not reach the next
        // read.
        Stop();
        outcome = Failed(why);
        outcome.overBudget = overBudget;
    }
    else
        outcome = Decoded(answer);
    waiting_ = false;
    // Includes starting the child and decoding, so it can exceed timeBudgetMs, which AwaitAnswer
    // counts from its own start.
    outcome.elapsedMs = clock.elapsed();
    return outcome;
}

bool ImporterChild::Begin(unsigned int steps, ImporterChannel::ReadSource source, const QString& name, const QString& hint,
                          const void* data, size_t size, const FileOpener& opener, int memoryLimitMiB,
                          qint64 vertexBudget, QString& why)
{
    // Leaves room for two names of 4096 bytes and 64 bytes more: 1073741824 - 8192 - 64 =
    // 1073733568 bytes of data at most.
    if (size > ImporterChannel::MaxRequestBytes - ImporterChannel::MaxNameBytes * 2 - 64)
    {
        why = "the model is larger than the model importer takes";
        return false;
    }
    // Counted in UTF-8 bytes, not characters: 2000 characters of three bytes each make 6000 and
    // are refused.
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
    // A file that is missing, empty or too large is not sent along; the request then goes without
    // bytes and the child asks for the name itself.
    if (source == ImporterChannel::ReadByName && !data && opener && opener(name, &named) &&
        uint64_t(named.size()) <= ImporterChannel::MaxFileBytes && !named.isEmpty())
    {
        // data only points into named, which therefore has to live until the request is encoded.
        data = named.constData();
        size = size_t(named.size());
    }
    const std::string request =
        ImporterChannel::EncodeReadRequest(steps, source, libraryLog_ ? ImporterChannel::FlagLibraryLog : 0u,
                                           uint64_t(qMax<qint64>(0, vertexBudget)),
                                           name.toStdString(), hint.toStdString(), data, size);
    buffer_.clear();
    // fromRawData does not copy, so request must outlive the call; Send copies what it keeps into
    // out_.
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
    // An answer past the vertex budget has no scene either, so it counts as NotRead with
    // overVertexBudget set.
    outcome.kind = decoded.scene ? Outcome::Read : Outcome::NotRead;
    outcome.overVertexBudget = decoded.overVertexBudget;
    outcome.scene = std::move(decoded.scene);
    // The scene is already decoded into our own memory, so a child that has grown too large can go
    // now; the next read starts a fresh one.
    if (ResidentMiB() > restartAboveMiB_)
        Stop();
    return outcome;
}

// Returns -1 when the size cannot be told.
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
    // Multiplied before dividing, since 4096 / 1048576 would be 0: 12800 pages of 4096 bytes give
    // 50 MiB.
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
    // Set before Begin, so that a StartNext run from an event loop inside the opener returns at
    // once.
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
    // The budget starts after Begin, so the child's start is not charged to it, while
    // currentClock_ does count it.
    budget_->start(current_.budgetMs);
    OnOutput();
}

void ImporterChild::OnOutput()
{
    // (A synchronous read takes its messages itself, whatever runs meanwhile.)
    if (!process_ || waiting_)
        return;
    const bool open = ReadAvailable();
    if (!busy_)
    {
        // Nothing is asked of an idle child: one that ends or speaks unasked
        // is ended (the next read starts a new one).
        if (!open || !buffer_.isEmpty())
            Stop();
        return;
    }
    QByteArray answer;
    QString why;
    // Looked at before the end of the channel is judged, so an answer sent just before the child
    // ended still counts.
    const int step = Step(current_.opener, answer, why);
    if (step > 0)
    {
        FinishCurrent(Decoded(answer));
        return;
    }
    const bool ended = !open || process_->state() != QProcess::Running;
    // Asked before Stop, which drops the process whose exit state the text comes from.
    if (step == 0 && ended)
        why = EndText();
    if (step < 0 || ended)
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
    // Moved out and busy_ cleared before done runs, so the callback may queue further reads, and
    // it stays alive in job while it runs.
    Job job = std::move(current_);
    current_ = Job();
    if (!queue_.empty())
        QTimer::singleShot(0, context_, [this] { StartNext(); });
    if (job.done)
        job.done(std::move(outcome));
}

QString ImporterChild::EndText() const
{
    // Its end of the channel closes as it ends: the exit comes a moment later.
    if (process_ && process_->state() != QProcess::NotRunning && !process_->waitForFinished(1000))
        return "the model importer closed its channel";
    if (process_ && process_->exitStatus() == QProcess::CrashExit)
        return "the model importer crashed";
    return "the model importer ended with code " + QString::number(process_ ? process_->exitCode() : -1);
}

// Returns 1 with the answer, 0 when more bytes are needed and -1 with why set. Questions are
// answered in a loop, as several may lie in buffer_.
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
        // Checked as soon as the header is there, before the body is awaited. It also keeps the
        // sum below within an int: at most 536870912 + 16.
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
            // The child has nothing to say after its answer until the next request.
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
        // MsgOpen wants the bytes: a file of 300 gives a reply of 301, and one that is too large
        // is reported as not found. For MsgExists the opener gets a null pointer, so it has to
        // accept one.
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

// Blocks without an event loop. The budget is checked only between steps: it does not interrupt an
// opener, and an answer already complete in buffer_ is taken even when time is up.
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
        struct pollfd wait;
        wait.fd = channel_;
        // POLLOUT only while bytes wait; otherwise poll would return at once each time and the
        // loop would spin.
        wait.events = short(POLLIN | (out_.isEmpty() ? 0 : POLLOUT));
        wait.revents = 0;
        // At most 500 ms at a time, so that a dead child is noticed even when its channel stays
        // open; with 120 ms left it waits 120.
        const int ready = ::poll(&wait, 1, int(qMin<qint64>(left, 500)));
        if (ready > 0 && (wait.revents & POLLOUT))
            Flush();
        // What it wrote before it ended is read first.
        const int before = buffer_.size();
        const bool open = ReadAvailable();
        if (buffer_.size() > before)
            continue;
        // A child that died while something else holds its end of the channel.
        if (ready == 0)
            process_->waitForFinished(0);
        // Reached only when this pass brought no bytes, so whatever the child sent last has
        // already been through Step.
        if (!open || process_->state() != QProcess::Running)
        {
            why = EndText();
            return false;
        }
    }
}
