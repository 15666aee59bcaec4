// The HTTP serving shared by the local stand-ins of outside services: one
// request per connection (HTTP/1.1, "Connection: close"), optional TLS, a
// body limit checked from "Content-Length" before the body is read, a check
// of the request line and headers before the body is read, a bound on
// connections and an idle time-out.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>

class QTcpSocket;
class QTemporaryFile;

struct StandInRequest
{
    QByteArray method;
    QByteArray path;
    QByteArray query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    /// A large body kept on disk instead of in body (see SetBodyFolder);
    /// the file goes when the request does unless the handler keeps it.
    std::shared_ptr<QTemporaryFile> bodyFile;

    QByteArray Header(const QByteArray& name) const { return headers.value(name.toLower()); }
    /// A query item of the request target or of a form body, decoded.
    QString Item(const QString& key) const;
};

struct StandInResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    void SetHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }
    static StandInResponse Json(const QByteArray& body, int status = 200);
    static StandInResponse Html(const QString& body, int status = 200);
    static StandInResponse Text(const QByteArray& body, int status);
    static StandInResponse Bytes(const QByteArray& body, const QByteArray& contentType, int status = 200);
};

enum class StandInParse
{
    Incomplete, ///< more bytes are needed
    Complete,   ///< `request` holds the request
    Failed      ///< answer with `failStatus` and close
};

/// Parses the request line and headers from the bytes a connection received
/// so far: Complete once they are whole (`request` without its body; the
/// body starts at `bodyStart` and has `bodyLength` bytes). A body whose
/// "Content-Length" exceeds `maxBodyBytes` fails with 413, a body sent
/// without "Content-Length" (any "Transfer-Encoding") with 411, and one
/// with two "Content-Length" headers that disagree with 400.
StandInParse ParseStandInHead(const QByteArray& buffer, qint64 maxBodyBytes, StandInRequest* request,
                              int* failStatus, int* bodyStart, qint64* bodyLength);

/// Parses one request from the bytes a connection received so far, under the
/// rules of ParseStandInHead.
StandInParse ParseStandInRequest(const QByteArray& buffer, qint64 maxBodyBytes, StandInRequest* request,
                                 int* failStatus);

/// Makes SIGINT and SIGTERM end the application's event loop cleanly (the
/// signal handler only writes a byte to a socket pair).
void StandInQuitOnSignals(QObject* application);

/// Serves requests on one loopback port; each parsed request goes to the
/// handler, whose answer is written back before the connection closes.
class StandInHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<StandInResponse(const StandInRequest&)>;
    /// Sees a request's line and headers (no body yet); true with an answer
    /// in `refusal` refuses it before any of its body is read.
    using HeadCheck = std::function<bool(const StandInRequest& head, StandInResponse* refusal)>;

    explicit StandInHttpServer(Handler handler, QObject* parent = nullptr);

    void SetHeadCheck(HeadCheck check) { headCheck_ = std::move(check); }
    /// Connections served at once; one more is answered 503 and closed.
    void SetMaxConnections(int connections) { maxConnections_ = connections; }
    int MaxConnections() const { return maxConnections_; }
    /// A connection that receives nothing and sends nothing for this long
    /// is closed (408 while its request is unfinished).
    void SetIdleTimeoutMs(int ms) { idleTimeoutMs_ = ms; }
    int IdleTimeoutMs() const { return idleTimeoutMs_; }

    /// Serves HTTPS with this certificate and key (PEM files). False with a
    /// reason when either cannot be read.
    bool SetTls(const QString& certificateFile, const QString& keyFile, QString* error);
    bool IsTls() const { return !certificate_.isNull(); }
    /// Requests whose "Content-Length" exceeds this are answered 413 before
    /// their body is read.
    void SetMaxBodyBytes(qint64 bytes) { maxBodyBytes_ = bytes; }
    qint64 MaxBodyBytes() const { return maxBodyBytes_; }
    /// Bodies larger than StreamedBodyBytes are written into a temporary
    /// file in this folder as they arrive (StandInRequest::bodyFile), not
    /// kept in memory. Empty (the default): every body is kept in memory.
    void SetBodyFolder(const QString& folder) { bodyFolder_ = folder; }
    static const qint64 StreamedBodyBytes = 256 * 1024;

    /// Listens on address:port (0: any free port). False with a reason.
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    /// "http://127.0.0.1:<port>" (or https).
    QString Origin() const;

    static QByteArray ReasonPhrase(int status);
    static QByteArray HttpDate(const QDateTime& time);
    static QDateTime ParseHttpDate(const QByteArray& text);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void OnReadyRead(QTcpSocket* socket);
    /// Answers `status` (no body) and closes.
    void Fail(QTcpSocket* socket, int status);
    /// Writes the answer. The connection closes once it is written, or,
    /// with `drain` bytes of a body not read yet, once those have come and
    /// been dropped (a client still sending would otherwise lose the answer).
    void Answer(QTcpSocket* socket, const StandInRequest& request, const StandInResponse& response,
                qint64 drain = 0);

    /// What a connection has received so far.
    struct Pending
    {
        QByteArray buffer;
        /// The head was parsed and passed the head check.
        bool headDone = false;
        StandInRequest head;
        int bodyStart = 0;
        qint64 bodyLength = 0;
        bool answered = false;
        /// Bytes of a refused body still to be dropped before closing.
        qint64 drain = 0;
        /// A body streamed to disk, and how much of it has come.
        std::shared_ptr<QTemporaryFile> bodyFile;
        qint64 bodyReceived = 0;
        QTimer* idle = nullptr;
    };

    Handler handler_;
    HeadCheck headCheck_;
    QHash<QTcpSocket*, Pending> pending_;
    qint64 maxBodyBytes_ = 4 * 1024 * 1024;
    QString bodyFolder_;
    int maxConnections_ = 32;
    int idleTimeoutMs_ = 30000;
    QSslCertificate certificate_;
    QSslKey key_;
};
