// What a surface needs to drive its helper program, written once for the web
// and the media surface: the program's process and the local connection to
// it (tried again while the program comes up, authenticated with a fresh
// token), and the shared-memory segment the program paints into.
//
// Everything runs on the main thread and nothing waits in place: the
// connection is tried asynchronously, every RetryIntervalMs while the
// program runs, at most a number of times.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSharedMemory>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class Framework;

/// What the surfaces allow their helper programs, from the settings
/// ("darizi", section "surface limits"), read at each start.
struct HelperLimits
{
    /// MiB of resident memory of a web surface's program with the engine's
    /// processes ("browser memory limit").
    int browserMemoryMiB = 2048;
    /// MiB of resident memory of a media surface's player ("player memory limit").
    int playerMemoryMiB = 2048;
    /// The longest side of the frames a player shares with its surface, and
    /// so of the surface's texture ("video frame side", at most 8192): a
    /// larger video is scaled down in the player, keeping its shape.
    int videoFrameSide = 2048;
    static HelperLimits FromSettings(Framework* framework);
};

/// The process of one helper program and the connection to it.
class HelperLink : public QObject
{
    Q_OBJECT
public:
    /// Attempts of connecting while the program runs, and their interval.
    static const int DefaultConnectAttempts = 100;
    static const int DefaultRetryIntervalMs = 50;

    explicit HelperLink(QObject* parent = nullptr);
    ~HelperLink() override;

    /// How often the program's resident memory is measured while it runs.
    static const int DefaultMemoryCheckMs = 1000;

    /// The interval between connection attempts (tests shorten it).
    void SetRetryIntervalMs(int ms) { retryMs_ = ms; }
    int RetryIntervalMs() const { return retryMs_; }

    /// The program's memory bound in MiB from the next start on: the resident
    /// memory of the program and of every process it started, measured every
    /// memory check interval; over it, all of them are killed and
    /// MemoryExceeded follows. 0: no bound.
    void SetMemoryLimitMiB(int mib) { memoryLimitMiB_ = mib; }
    int MemoryLimitMiB() const { return memoryLimitMiB_; }
    void SetMemoryCheckMs(int ms) { memoryCheckMs_ = ms; }
    /// Tests: the local port the connection is made from (0: any). Made from
    /// the program's own port it connects to itself, which is never taken
    /// for the program.
    void SetSourcePortForTests(quint16 port) { sourcePort_ = port; }

    /// Variables the program gets beside this process's own environment
    /// (from the next start on).
    void SetExtraEnvironment(const QProcessEnvironment& extra) { extraEnvironment_ = extra; }

    /// Starts `program` with `arguments`; a new random token goes to it in
    /// the environment variable `tokenVariable`, and is sent first once the
    /// connection is made. With `forwardOutput` the program's output goes to
    /// this process's own. Nothing when a process or socket exists already.
    void Start(const QString& program, const QStringList& arguments, quint16 port, const char* tokenVariable,
               bool forwardOutput);
    /// Closes the connection and ends the program. With waitForExit it waits
    /// at most 100 ms for the program to finish. `afterExit` runs once the
    /// program has ended (at once when there is none or it has ended).
    void Stop(bool waitForExit, const std::function<void()>& afterExit = std::function<void()>());

    bool HasProcess() const { return process_ != nullptr; }
    bool HasSocket() const { return socket_ != nullptr; }
    bool IsConnected() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }
    bool IsProcessRunning() const { return process_ && process_->state() == QProcess::Running; }
    /// The program's port: the connection's peer port once connected, else
    /// the port it was started with; 0 without a socket.
    quint16 Port() const;
    int AttemptsLeft() const { return attemptsLeft_; }
    /// The token of the current start (sent first once connected); empty
    /// after Stop.
    const QByteArray& Token() const { return token_; }
    QProcess* Process() const { return process_; }

    /// Writes one whole message in one write; nothing without a connection.
    bool Send(const QByteArray& message);

    /// The enumerator's name of a socket error ("ConnectionRefusedError"),
    /// or "UnknownSocketError".
    static QString SocketErrorName(QAbstractSocket::SocketError error);
    /// "FailedToStart", "Crashed", "Timedout", "ReadError", "WriteError",
    /// "UnknownError"; empty for other values.
    static QString ProcessErrorName(QProcess::ProcessError error);
    /// True when a process of the system listens on 127.0.0.1:port (the
    /// port cannot be bound).
    static bool PortTakenBySystem(quint16 port);
    /// The resident memory in KiB of a process and of all its descendants
    /// (from /proc); -1 when the process is not there.
    static qint64 ResidentKiBOfTree(qint64 pid, QList<qint64>* descendants = nullptr);
    /// A socket connected to itself: on loopback a connection attempt to a
    /// port nobody listens on may be given that very port as its own.
    static bool IsSelfConnection(const QAbstractSocket& socket);

signals:
    /// The connection is made and the token sent.
    void Connected();
    /// Bytes the program sent.
    void DataReceived(const QByteArray& bytes);
    /// A socket error (after which a retry may follow).
    void SocketError(QAbstractSocket::SocketError error, int attemptsLeft);
    /// No connection after all attempts while the program ran.
    void ConnectGaveUp(QAbstractSocket::SocketError error);
    /// The program failed (QProcess::errorOccurred); for FailedToStart,
    /// Crashed and UnknownError the process is forgotten already.
    void ProcessFailed(QProcess::ProcessError error);
    /// The program ended without being asked to; the process is forgotten.
    void ProcessEnded(int exitCode, QProcess::ExitStatus status);
    /// The program and its processes held more resident memory than the
    /// limit: they were killed, the connection closed and the process
    /// forgotten (as by Stop).
    void MemoryExceeded(qint64 residentMiB, int limitMiB);

private slots:
    void TryConnect();
    void OnStarted();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnConnected();
    void OnReadyRead();
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void OnProcessError(QProcess::ProcessError error);
    void CheckMemory();

private:
    void ForgetProcess();

    QProcess* process_ = nullptr;
    QTcpSocket* socket_ = nullptr;
    QByteArray token_;
    QProcessEnvironment extraEnvironment_;
    quint16 port_ = 0;
    int attemptsLeft_ = 0;
    int retryMs_ = DefaultRetryIntervalMs;
    bool stopping_ = false;
    bool wasConnected_ = false;
    QTimer retry_;
    int memoryLimitMiB_ = 0;
    int memoryCheckMs_ = DefaultMemoryCheckMs;
    QTimer memoryCheck_;
    quint16 sourcePort_ = 0;
};

/// A machine-wide claim on a helper's port, held while a surface uses it, so
/// that surfaces of other host processes (which cannot see this one's) never
/// choose it too before its program listens. A one-byte shared-memory
/// segment "travik_helper_port_<port>", shared by both kinds of surface.
class HelperPortClaim
{
public:
    static QString Key(quint16 port) { return QString("travik_helper_port_%1").arg(port); }
    /// Claims `port` (letting go of a previous claim first); false when
    /// another process holds it. A claim that nobody holds any more (a host
    /// that crashed) is released first.
    bool Claim(quint16 port);
    void Release();
    bool IsHeld() const { return memory_.isAttached(); }

private:
    QSharedMemory memory_;
};

/// The shared-memory segment a helper paints into: made by the surface (or
/// attached when it exists), and never read when it is smaller than the
/// pixels it must hold.
class HelperSegment
{
public:
    enum Result
    {
        Ready,
        Failed,   ///< neither made nor attached
        TooSmall  ///< attached, but smaller than asked; detached again
    };

    HelperSegment() = default;
    ~HelperSegment() { Detach(); }

    /// Detaches from the current key, then makes the segment of `key` with
    /// `bytes` bytes, or attaches to it when it exists already; the size is
    /// checked after either.
    Result Open(const QString& key, int bytes);
    /// Detaches from the current key, then attaches to the segment of `key`
    /// that the program made; it must hold `bytes` bytes.
    Result Attach(const QString& key, int bytes);
    void Detach();
    /// Removes what is left of the segment of `key` once nobody uses it (a
    /// program that was ended never detaches itself).
    static void Release(const QString& key);
    bool IsAttached() const { return memory_.isAttached(); }
    QString Key() const { return memory_.key(); }
    QString ErrorString() const { return memory_.errorString(); }
    int Size() const { return memory_.isAttached() ? memory_.size() : 0; }
    /// Fills the first `bytes` bytes with `value` under the segment's lock.
    bool Fill(char value, int bytes);

    /// Copies rectangles of a width x height image of 4-byte pixels out of
    /// the segment under its lock, one buffer per rectangle (rows of
    /// rect width x 4 bytes). Rectangles are clipped to the image first; an
    /// empty one after clipping is dropped. False (nothing copied) when the
    /// segment is not attached, smaller than the image, or a buffer cannot
    /// be made.
    bool CopyRects(const QList<QRect>& rects, int width, int height, QList<QRect>* clipped, QList<QByteArray>* buffers);

    QSharedMemory& Memory() { return memory_; }

private:
    Result SizeChecked(int bytes);

    QSharedMemory memory_;
};
