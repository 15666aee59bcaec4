/*
 * Runs a helper program, connects to it over loopback TCP and manages the shared memory used with
 * it. Start launches the process; OnStarted makes the first connection attempt, OnSocketError arms
 * the retry timer, and OnConnected sends the token before anyone else can write. Stop, or the
 * memory check, ends it all, and Start does nothing until both the process and the socket are
 * gone. The slots share `process_`, `socket_`, `stopping_` and `wasConnected_`, and test them
 * again after signals whose receivers may have called Stop. The claim and segment classes stand
 * apart from the link and rest on QSharedMemory.
 */
#include "HelperLink.h"

#include "HelperServer.h"

#include "Framework.h"
#include "PositiveSetting.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMetaEnum>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <new>

#include <signal.h>

HelperLimits HelperLimits::FromSettings(Framework* framework)
{
    HelperLimits limits;
    ConfigAPI* config = framework ? framework->Config() : nullptr;
    auto read = [config](const char* key, int& value) {
        ReadPositiveSetting(config, ConfigAPI::FILE_FRAMEWORK, "surface limits", key, value, "Surfaces");
    };
    read("browser memory limit", limits.browserMemoryMiB);
    read("player memory limit", limits.playerMemoryMiB);
    read("video frame side", limits.videoFrameSide);
    // Capped after reading, so a setting of 10000 gives 8192.
    limits.videoFrameSide = std::min(limits.videoFrameSide, 8192);
    return limits;
}

HelperLink::HelperLink(QObject* parent) : QObject(parent)
{
    // Single shot, so each failed attempt arms at most one more; the memory timer repeats until
    // Stop.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &HelperLink::TryConnect);
    connect(&memoryCheck_, &QTimer::timeout, this, &HelperLink::CheckMemory);
}

HelperLink::~HelperLink()
{
    Stop(false);
}

void HelperLink::Start(const QString& program, const QStringList& arguments, quint16 port, const char* tokenVariable,
                       bool forwardOutput)
{
    if (process_ || socket_)
        return;
    // The last Stop left `stopping_` set, which would silence the process slots and the retries of
    // this start.
    stopping_ = false;
    wasConnected_ = false;
    port_ = port;
    attemptsLeft_ = DefaultConnectAttempts;
    // A fresh token for every start: a program of an earlier start (or any
    // other local program) cannot take the new one's place.
    token_ = QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + QUuid::createUuid().toByteArray(QUuid::Id128);

    // The socket and the process get no parent: Stop hands them to deleteLater, and a process slow
    // to end may outlive this link.
    socket_ = new QTcpSocket();
    socket_->setProperty("ipcport", port);
    connect(socket_, &QTcpSocket::connected, this, &HelperLink::OnConnected, Qt::UniqueConnection);
    connect(socket_, &QTcpSocket::readyRead, this, &HelperLink::OnReadyRead, Qt::UniqueConnection);
    connect(socket_, &QTcpSocket::errorOccurred, this, &HelperLink::OnSocketError, Qt::UniqueConnection);

    process_ = new QProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extraEnvironment_);
    // Inserted last, so the token wins over a variable of the same name in the system's or the
    // extra environment.
    env.insert(QString::fromLatin1(tokenVariable), QString::fromLatin1(token_));
    process_->setProcessEnvironment(env);
    if (forwardOutput)
        process_->setProcessChannelMode(QProcess::ForwardedChannels);
    else
    {
        // Nobody reads the program's output: it must not fill a pipe.
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardErrorFile(QProcess::nullDevice());
    }
    // Connected before start(), so that a failure to launch is heard too.
    connect(process_, &QProcess::started, this, &HelperLink::OnStarted);
    connect(process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &HelperLink::OnFinished);
    connect(process_, &QProcess::errorOccurred, this, &HelperLink::OnProcessError);
    process_->start(program, arguments, QIODevice::ReadWrite);
}

void HelperLink::Stop(bool waitForExit, const std::function<void()>& afterExit)
{
    // Takes both objects out of the members and disconnects them before ending them, so no slot of
    // this link reports an end that was asked for.
    stopping_ = true;
    retry_.stop();
    memoryCheck_.stop();
    if (socket_)
    {
        QTcpSocket* socket = socket_;
        socket_ = nullptr;
        socket->disconnect(this);
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
        socket->deleteLater();
    }
    if (process_)
    {
        QProcess* process = process_;
        process_ = nullptr;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning)
        {
            // Asks first and kills only if that fails. Each wait is capped at 100 ms, so a program
            // that ignores the request can hold the caller for about 200 ms.
            process->terminate();
            if (waitForExit && !process->waitForFinished(100))
            {
                process->kill();
                process->waitForFinished(100);
            }
        }
        // The state is read again because the waits above may have seen the program end.
        if (process->state() == QProcess::NotRunning)
        {
            process->deleteLater();
            if (afterExit)
                afterExit();
        }
        else
        {
            // Reaped once it has gone.
            connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                    [process, afterExit]() {
                        // The process is the context of this connection, not the link, so this
                        // also runs after the link is destroyed; `afterExit` must not count on the
                        // link being there.
                        process->deleteLater();
                        if (afterExit)
                            afterExit();
                    });
            // Tied to the process as well: if it ends and is deleted within the 2 seconds, the
            // timer's call is dropped.
            QTimer::singleShot(2000, process, [process]() {
                if (process->state() != QProcess::NotRunning)
                    process->kill();
            });
        }
    }
    else if (afterExit)
        afterExit();
    token_.clear();
    attemptsLeft_ = 0;
}

quint16 HelperLink::Port() const
{
    if (!socket_)
        return 0;
    if (socket_->state() == QAbstractSocket::ConnectedState)
        return socket_->peerPort();
    return quint16(socket_->property("ipcport").toUInt());
}

bool HelperLink::Send(const QByteArray& message)
{
    if (!IsConnected())
        return false;
    // True means that the socket took all the bytes into its buffer, not that the program has
    // received them.
    return socket_->write(message) == message.size();
}

QString HelperLink::SocketErrorName(QAbstractSocket::SocketError error)
{
    const QMetaEnum e = QMetaEnum::fromType<QAbstractSocket::SocketError>();
    const char* name = e.valueToKey(int(error));
    return name && error != QAbstractSocket::UnknownSocketError ? QString::fromLatin1(name) : "UnknownSocketError";
}

QString HelperLink::ProcessErrorName(QProcess::ProcessError error)
{
    switch (error)
    {
    case QProcess::FailedToStart: return "FailedToStart";
    case QProcess::Crashed: return "Crashed";
    case QProcess::Timedout: return "Timedout";
    case QProcess::ReadError: return "ReadError";
    case QProcess::WriteError: return "WriteError";
    case QProcess::UnknownError: return "UnknownError";
    }
    return QString();
}

bool HelperLink::PortTakenBySystem(quint16 port)
{
    QTcpServer probe;
    // The probe stops listening on return, so the port is free again and the answer holds only for
    // that moment.
    return !probe.listen(QHostAddress::LocalHost, port);
}

void HelperLink::OnStarted()
{
    // An interval of 0 would fire on every pass of the event loop, hence at least 1 ms. A limit
    // raised from 0 while the program runs starts no timer until the next start.
    if (memoryLimitMiB_ > 0)
        memoryCheck_.start(std::max(1, memoryCheckMs_));
    TryConnect();
}

namespace
{
    // Takes the number from a line such as "VmRSS:   123456 kB", giving 123456. -1 means the
    // status file cannot be opened.
    qint64 ResidentKiB(qint64 pid)
    {
        QFile status(QString("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        // A process that has ended but is not reaped yet holds nothing.
        return 0;
    }

    /// The children of every thread of the process.
    QList<qint64> ChildrenOf(qint64 pid)
    {
        QList<qint64> children;
        const QDir tasks(QString("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        {
            QFile file(tasks.filePath(task + "/children"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // An empty file still splits into one empty string; it converts to 0 and is dropped.
            for (const QByteArray& id : file.readAll().simplified().split(' '))
                if (const qint64 child = id.toLongLong())
                    children << child;
        }
        return children;
    }
}

// Walks the tree breadth first from `pid`. Only a missing root gives -1; a descendant that
// vanished during the walk counts as 0. Pages shared between processes are counted in each of
// them, so the sum can exceed the memory really in use.
qint64 HelperLink::ResidentKiBOfTree(qint64 pid, QList<qint64>* descendants)
{
    const qint64 own = pid > 0 ? ResidentKiB(pid) : -1;
    if (own < 0)
        return -1;
    qint64 total = own;
    QList<qint64> pending = ChildrenOf(pid);
    QList<qint64> seen;
    // A tree of a few dozen processes at most; the bound keeps a loop of
    // reused ids from running on.
    while (!pending.isEmpty() && seen.size() < 4096)
    {
        const qint64 child = pending.takeFirst();
        // Each id is counted once, even if it is listed again because processes changed during the
        // walk.
        if (seen.contains(child))
            continue;
        seen << child;
        total += std::max<qint64>(0, ResidentKiB(child));
        pending << ChildrenOf(child);
    }
    if (descendants)
        *descendants = seen;
    return total;
}

bool HelperLink::IsSelfConnection(const QAbstractSocket& socket)
{
    return socket.state() == QAbstractSocket::ConnectedState && socket.localPort() == socket.peerPort() &&
           socket.localAddress() == socket.peerAddress();
}

void HelperLink::CheckMemory()
{
    if (!process_ || memoryLimitMiB_ <= 0 || process_->state() != QProcess::Running)
        return;
    QList<qint64> descendants;
    const qint64 kib = ResidentKiBOfTree(process_->processId(), &descendants);
    // A limit of 2048 MiB is 2097152 KiB: exactly that much passes, 1 KiB more does not.
    if (kib < 0 || kib <= qint64(memoryLimitMiB_) * 1024)
        return;
    // The engine's own processes first: none is left behind holding the memory.
    for (const qint64 pid : descendants)
        ::kill(pid_t(pid), SIGKILL);
    process_->kill();
    // The kill would otherwise also arrive as a crash, and ProcessFailed would follow
    // MemoryExceeded for the same end.
    process_->disconnect(this);
    // The surface stops the link (with its own clean-up after the exit).
    emit MemoryExceeded(kib / 1024, memoryLimitMiB_);
    // Needed when no receiver of the signal has stopped the link.
    if (process_ || socket_)
        Stop(false);
}

void HelperLink::TryConnect()
{
    // One attempt at a time, and none once a connection was made.
    if (!socket_ || !IsProcessRunning() || wasConnected_ || socket_->state() != QAbstractSocket::UnconnectedState)
        return;
    if (sourcePort_)
        socket_->bind(QHostAddress(QHostAddress::LocalHost), sourcePort_, QAbstractSocket::ReuseAddressHint);
    socket_->connectToHost(QHostAddress(QHostAddress::LocalHost), port_, QIODevice::ReadWrite);
}

void HelperLink::OnSocketError(QAbstractSocket::SocketError error)
{
    // Sent for every error, even when no retry follows, with the count before it is lowered. A
    // receiver may call Stop here, so the members are tested only afterwards.
    emit SocketError(error, attemptsLeft_);
    // After the connection was made, or with the program gone, nothing is retried.
    if (!socket_ || !IsProcessRunning() || stopping_ || wasConnected_)
        return;
    if (socket_->state() == QAbstractSocket::ConnectedState)
        return;
    // A retry already waiting covers this error too, so it uses up no further attempt.
    if (retry_.isActive())
        return;
    if (attemptsLeft_ > 0)
    {
        // With 100 attempts left, the first failure reports 100 and leaves 99. The 101st failure
        // finds 0 and gives up, after 100 waits of `retryMs_`.
        --attemptsLeft_;
        retry_.start(retryMs_);
    }
    else
        emit ConnectGaveUp(error);
}

void HelperLink::OnConnected()
{
    if (!socket_)
        return;
    if (IsSelfConnection(*socket_))
    {
        // Nobody listened yet, and the attempt was given the program's own
        // port as its source: it would hold the port the program is to
        // listen on, and hear its own token. Refused, as it is.
        socket_->abort();
        // Handled like any refused attempt, so it uses up one retry. `wasConnected_` must still be
        // false here, or no retry would follow.
        OnSocketError(QAbstractSocket::ConnectionRefusedError);
        return;
    }
    wasConnected_ = true;
    // Written before Connected is emitted, so whatever a receiver sends from there lands behind
    // the token.
    socket_->write(HelperChannel::TokenMessage(token_));
    emit Connected();
}

void HelperLink::OnReadyRead()
{
    if (!socket_ || socket_->bytesAvailable() <= 0)
        return;
    // TCP keeps no message borders: one signal may carry part of a message or several, and the
    // receiver must put them together.
    emit DataReceived(socket_->readAll());
}

void HelperLink::ForgetProcess()
{
    if (!process_)
        return;
    // deleteLater, because this runs inside a signal of the process itself. The socket stays, so
    // Stop must run before the next Start.
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
}

void HelperLink::OnFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!process_ || stopping_)
        return;
    // A crash does not get here: OnProcessError has by then forgotten and disconnected the
    // process, so one end gives ProcessFailed or ProcessEnded, not both.
    ForgetProcess();
    emit ProcessEnded(exitCode, status);
}

void HelperLink::OnProcessError(QProcess::ProcessError error)
{
    if (!process_ || stopping_)
        return;
    // After the other errors the program may still be running, so it stays owned and Stop can end
    // it.
    if (error == QProcess::FailedToStart || error == QProcess::Crashed || error == QProcess::UnknownError)
        ForgetProcess();
    emit ProcessFailed(error);
}

bool HelperPortClaim::Claim(quint16 port)
{
    Release();
    const QString key = Key(port);
    // A claim nobody holds any more (a host that crashed) goes first.
    HelperSegment::Release(key);
    memory_.setKey(key);
    // While another process is attached, the release above leaves its segment in place, create()
    // fails because the key exists, and the claim is refused.
    return memory_.create(1);
}

void HelperPortClaim::Release()
{
    if (memory_.isAttached())
        memory_.detach();
}

HelperSegment::Result HelperSegment::Open(const QString& key, int bytes)
{
    Detach();
    memory_.setKey(key);
    if (bytes <= 0)
        return Failed;
    if (!memory_.create(bytes, QSharedMemory::ReadWrite))
    {
        // Only an existing segment is worth attaching to; any other error of create() is final.
        if (memory_.error() != QSharedMemory::AlreadyExists || !memory_.attach(QSharedMemory::ReadWrite))
            return Failed;
    }
    return SizeChecked(bytes);
}

HelperSegment::Result HelperSegment::SizeChecked(int bytes)
{
    // A segment of the key made by someone else may be smaller: never read past it.
    if (memory_.size() < bytes)
    {
        memory_.detach();
        return TooSmall;
    }
    return Ready;
}

HelperSegment::Result HelperSegment::Attach(const QString& key, int bytes)
{
    Detach();
    memory_.setKey(key);
    // Unlike Open, this makes nothing: a segment that does not exist yet gives Failed.
    if (bytes <= 0 || !memory_.attach(QSharedMemory::ReadWrite))
        return Failed;
    return SizeChecked(bytes);
}

void HelperSegment::Release(const QString& key)
{
    if (key.isEmpty())
        return;
    // Qt removes a segment at the last detach.
    QSharedMemory leftover(key);
    // If others are still attached, this attach and detach changes nothing for them.
    if (leftover.attach(QSharedMemory::ReadOnly))
        leftover.detach();
}

void HelperSegment::Detach()
{
    if (memory_.isAttached())
        memory_.detach();
}

bool HelperSegment::Fill(char value, int bytes)
{
    if (!memory_.isAttached() || memory_.size() < bytes || !memory_.lock())
        return false;
    // Sets bytes, not pixels: each of the four bytes of a pixel gets the same value.
    std::memset(memory_.data(), value, size_t(bytes));
    memory_.unlock();
    return true;
}

bool HelperSegment::CopyRects(const QList<QRect>& rects, int width, int height, QList<QRect>* clipped,
                              QList<QByteArray>* buffers)
{
    // Computed in 64 bits: 30000 x 30000 x 4 is 3600000000, more than an int holds.
    const qint64 needed = qint64(width) * height * 4;
    if (!memory_.isAttached() || width <= 0 || height <= 0 || memory_.size() < needed)
        return false;
    const QRect page(0, 0, width, height);
    if (!memory_.lock())
        return false;
    bool ok = true;
    const char* pixels = static_cast<const char*>(memory_.constData());
    for (const QRect& asked : rects)
    {
        // On a 100 x 50 page, a 20 x 20 rectangle at (90, 40) becomes 10 x 10: rows of 40 bytes, a
        // buffer of 400, read from byte (40 * 100 + 90) * 4 = 16360 on.
        const QRect r = asked.intersected(page);
        if (r.isEmpty())
            continue;
        const int rowBytes = r.width() * 4;
        QByteArray buffer;
        try
        {
            buffer.resize(rowBytes * r.height());
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
        }
        if (!ok || buffer.size() != rowBytes * r.height())
        {
            ok = false;
            // Leaves the loop instead of returning, so that the lock is still released below.
            break;
        }
        char* out = buffer.data();
        for (int row = 0; row < r.height(); ++row)
            std::memcpy(out + qint64(row) * rowBytes, pixels + (qint64(r.y() + row) * width + r.x()) * 4, size_t(rowBytes));
        // Both lists grow together, so equal indexes belong together; dropped rectangles make them
        // differ from the indexes of `rects`.
        clipped->append(r);
        buffers->append(buffer);
    }
    memory_.unlock();
    if (!ok)
    {
        // Empties the lists entirely, including entries the caller had put there before.
        clipped->clear();
        buffers->clear();
    }
    return ok;
}
