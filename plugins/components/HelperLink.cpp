#include "HelperLink.h"

#include "HelperServer.h"

#include <QHostAddress>
#include <QMetaEnum>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>

#include <cstring>
#include <new>

HelperLink::HelperLink(QObject* parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &HelperLink::TryConnect);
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
    stopping_ = false;
    wasConnected_ = false;
    port_ = port;
    attemptsLeft_ = DefaultConnectAttempts;
    // A fresh token for every start: a program of an earlier start (or any
    // other local program) cannot take the new one's place.
    token_ = QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + QUuid::createUuid().toByteArray(QUuid::Id128);

    socket_ = new QTcpSocket();
    socket_->setProperty("ipcport", port);
    connect(socket_, &QTcpSocket::connected, this, &HelperLink::OnConnected, Qt::UniqueConnection);
    connect(socket_, &QTcpSocket::readyRead, this, &HelperLink::OnReadyRead, Qt::UniqueConnection);
    connect(socket_, &QTcpSocket::errorOccurred, this, &HelperLink::OnSocketError, Qt::UniqueConnection);

    process_ = new QProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extraEnvironment_);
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
    connect(process_, &QProcess::started, this, &HelperLink::OnStarted);
    connect(process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &HelperLink::OnFinished);
    connect(process_, &QProcess::errorOccurred, this, &HelperLink::OnProcessError);
    process_->start(program, arguments, QIODevice::ReadWrite);
}

void HelperLink::Stop(bool waitForExit, const std::function<void()>& afterExit)
{
    stopping_ = true;
    retry_.stop();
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
            process->terminate();
            if (waitForExit && !process->waitForFinished(100))
            {
                process->kill();
                process->waitForFinished(100);
            }
        }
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
                        process->deleteLater();
                        if (afterExit)
                            afterExit();
                    });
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
    return !probe.listen(QHostAddress::LocalHost, port);
}

void HelperLink::OnStarted()
{
    TryConnect();
}

void HelperLink::TryConnect()
{
    // One attempt at a time, and none once a connection was made.
    if (!socket_ || !IsProcessRunning() || wasConnected_ || socket_->state() != QAbstractSocket::UnconnectedState)
        return;
    socket_->connectToHost(QHostAddress(QHostAddress::LocalHost), port_, QIODevice::ReadWrite);
}

void HelperLink::OnSocketError(QAbstractSocket::SocketError error)
{
    emit SocketError(error, attemptsLeft_);
    // After the connection was made, or with the program gone, nothing is retried.
    if (!socket_ || !IsProcessRunning() || stopping_ || wasConnected_)
        return;
    if (socket_->state() == QAbstractSocket::ConnectedState)
        return;
    if (retry_.isActive())
        return;
    if (attemptsLeft_ > 0)
    {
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
    wasConnected_ = true;
    socket_->write(HelperChannel::TokenMessage(token_));
    emit Connected();
}

void HelperLink::OnReadyRead()
{
    if (!socket_ || socket_->bytesAvailable() <= 0)
        return;
    emit DataReceived(socket_->readAll());
}

void HelperLink::ForgetProcess()
{
    if (!process_)
        return;
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
}

void HelperLink::OnFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!process_ || stopping_)
        return;
    ForgetProcess();
    emit ProcessEnded(exitCode, status);
}

void HelperLink::OnProcessError(QProcess::ProcessError error)
{
    if (!process_ || stopping_)
        return;
    if (error == QProcess::FailedToStart || error == QProcess::Crashed || error == QProcess::UnknownError)
        ForgetProcess();
    emit ProcessFailed(error);
}

HelperSegment::Result HelperSegment::Open(const QString& key, int bytes)
{
    Detach();
    memory_.setKey(key);
    if (bytes <= 0)
        return Failed;
    if (!memory_.create(bytes, QSharedMemory::ReadWrite))
    {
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
    std::memset(memory_.data(), value, size_t(bytes));
    memory_.unlock();
    return true;
}

bool HelperSegment::CopyRects(const QList<QRect>& rects, int width, int height, QList<QRect>* clipped,
                              QList<QByteArray>* buffers)
{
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
            break;
        }
        char* out = buffer.data();
        for (int row = 0; row < r.height(); ++row)
            std::memcpy(out + qint64(row) * rowBytes, pixels + (qint64(r.y() + row) * width + r.x()) * 4, size_t(rowBytes));
        clipped->append(r);
        buffers->append(buffer);
    }
    memory_.unlock();
    if (!ok)
    {
        clipped->clear();
        buffers->clear();
    }
    return ok;
}
