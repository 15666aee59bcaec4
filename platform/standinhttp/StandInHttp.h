// The HTTP serving shared by the local stand-ins of outside services: one
// request per connection (HTTP/1.1, "Connection: close"), optional TLS, a
// body limit checked from "Content-Length" before the body is read.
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

#include <functional>

class QTcpSocket;

struct StandInRequest
{
    QByteArray method;
    QByteArray path;
    QByteArray query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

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

/// Parses one request from the bytes a connection received so far. A body
/// whose "Content-Length" exceeds `maxBodyBytes` fails with 413 as soon as
/// the head is complete.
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

    explicit StandInHttpServer(Handler handler, QObject* parent = nullptr);

    /// Serves HTTPS with this certificate and key (PEM files). False with a
    /// reason when either cannot be read.
    bool SetTls(const QString& certificateFile, const QString& keyFile, QString* error);
    bool IsTls() const { return !certificate_.isNull(); }
    /// Requests whose "Content-Length" exceeds this are answered 413 before
    /// their body is read.
    void SetMaxBodyBytes(qint64 bytes) { maxBodyBytes_ = bytes; }
    qint64 MaxBodyBytes() const { return maxBodyBytes_; }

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
    void Fail(QTcpSocket* socket, int status);
    void Answer(QTcpSocket* socket, const StandInRequest& request, const StandInResponse& response);

    /// What a connection has received so far.
    struct Pending
    {
        QByteArray buffer;
        bool answered = false;
    };

    Handler handler_;
    QHash<QTcpSocket*, Pending> pending_;
    qint64 maxBodyBytes_ = 4 * 1024 * 1024;
    QSslCertificate certificate_;
    QSslKey key_;
};
