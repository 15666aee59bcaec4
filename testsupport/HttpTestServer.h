// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: keep-alive
// (or one response per connection), a handler per test, delayed, held and
// streamed responses (large, chunked, with a lying or no length), several
// ports, and TLS with a certificate made at run time; LoopbackHttpServer
// below puts it to use as a static file store.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

struct TestHttpRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    quint16 port = 0;
    QByteArray head; // request line and headers as received

    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.toLower() == name.toLower())
                return true;
        return false;
    }
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.toLower() == name.toLower())
                return h.second;
        return QByteArray();
    }
};

struct TestHttpResponse
{
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    bool hold = false; // answered only when the test releases it
    /// At 0 or more: the body is streamBytes bytes of filler written in
    /// pieces as the peer takes them (body above unused), the headers go out
    /// as given (no Content-Length is added: give a true, a lying or none),
    /// with chunked as "Transfer-Encoding: chunked" chunks; the connection
    /// closes after the body or when the peer goes.
    qint64 streamBytes = -1;
    bool chunked = false;

    /// A streamed response of bytes bytes: announced as announced bytes
    /// (-1: no Content-Length), or chunked.
    static TestHttpResponse Streamed(qint64 bytes, qint64 announced, bool chunked = false)
    {
        TestHttpResponse r;
        r.streamBytes = bytes;
        r.chunked = chunked;
        if (chunked)
            r.headers << qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked"));
        else if (announced >= 0)
            r.headers << qMakePair(QByteArray("Content-Length"), QByteArray::number(announced));
        return r;
    }
    /// Above 0: the head goes at once, then the body trickles, trickleBytes
    /// every trickleMs.
    int trickleMs = 0;
    int trickleBytes = 1;

    static TestHttpResponse Redirect(int status, const QByteArray& location)
    {
        TestHttpResponse r;
        r.status = status;
        r.reason = "Redirect";
        if (!location.isNull())
            r.headers << qMakePair(QByteArray("Location"), location);
        return r;
    }
};

class HttpTestServer
{
public:
    typedef std::function<TestHttpResponse(const TestHttpRequest&)> Handler;

    HttpTestServer()
    {
        handler_ = [](const TestHttpRequest&) {
            TestHttpResponse r;
            r.body = "hello";
            return r;
        };
    }
    ~HttpTestServer()
    {
        held_.clear();
        // Sockets are children of the servers and report their end to
        // connections_: let them go while it still exists.
        servers_.clear();
    }

    /// Listens on count ephemeral ports of 127.0.0.1.
    bool Listen(int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            auto server = std::make_unique<Server>(this, false);
            if (!server->listen(QHostAddress::LocalHost, 0))
                return false;
            servers_.push_back(std::move(server));
        }
        return true;
    }

    /// Listens with TLS, with a self-signed certificate for 127.0.0.1 made
    /// here with openssl. Fails when openssl is missing.
    bool ListenTls()
    {
        if (!certDir_.isValid())
            return false;
        const QString key = certDir_.filePath("key.pem"), cert = certDir_.filePath("cert.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                  "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert});
        if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
            return false;
        QFile kf(key), cf(cert);
        if (!kf.open(QIODevice::ReadOnly) || !cf.open(QIODevice::ReadOnly))
            return false;
        key_ = QSslKey(kf.readAll(), QSsl::Ec);
        const QList<QSslCertificate> certs = QSslCertificate::fromData(cf.readAll());
        if (key_.isNull() || certs.isEmpty())
            return false;
        certificate_ = certs.first();
        auto server = std::make_unique<Server>(this, true);
        if (!server->listen(QHostAddress::LocalHost, 0))
            return false;
        servers_.push_back(std::move(server));
        return true;
    }

    QSslCertificate Certificate() const { return certificate_; }
    quint16 Port(int i = 0) const { return servers_[i]->serverPort(); }
    QString Url(const QString& path, int i = 0) const
    {
        return QString("%1://127.0.0.1:%2%3").arg(servers_[i]->tls ? "https" : "http").arg(Port(i)).arg(path);
    }
    void SetHandler(const Handler& handler) { handler_ = handler; }
    /// Called for every request as it arrives (before it is answered).
    std::function<void(const TestHttpRequest&)> onRequest;
    /// On: every response says "Connection: close" and ends its connection.
    bool closeConnections = false;

    const QList<TestHttpRequest>& Requests() const { return requests_; }
    /// Off: requests are not kept (long runs).
    bool recordRequests = true;
    void ClearRequests() { requests_.clear(); }
    int HeldCount() const { return int(held_.size()); }
    /// Answers the oldest held request.
    void ReleaseOne()
    {
        if (held_.empty())
            return;
        Held h = held_.front();
        held_.erase(held_.begin());
        if (h.socket)
            Respond(h.socket, h.response, h.head);
    }
    void ReleaseAll()
    {
        while (!held_.empty())
            ReleaseOne();
    }

private:
    struct Server : public QTcpServer
    {
        Server(HttpTestServer* owner, bool tls) : owner(owner), tls(tls) {}
        void incomingConnection(qintptr descriptor) override
        {
            QTcpSocket* socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor))
            {
                delete socket;
                return;
            }
            if (tls)
            {
                auto* ssl = static_cast<QSslSocket*>(socket);
                ssl->setLocalCertificate(owner->certificate_);
                ssl->setPrivateKey(owner->key_);
                ssl->startServerEncryption();
            }
            owner->Attach(socket, serverPort());
        }
        HttpTestServer* owner;
        bool tls;
    };

    struct Connection
    {
        QByteArray buffer;
        bool busy = false;
    };

    struct Held
    {
        QPointer<QTcpSocket> socket;
        TestHttpResponse response;
        bool head;
    };

    void Attach(QTcpSocket* socket, quint16 port)
    {
        connections_.insert(socket, Connection());
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, port]() {
            connections_[socket].buffer += socket->readAll();
            Process(socket, port);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QObject::destroyed, [this, socket]() { connections_.remove(socket); });
    }

    void Process(QTcpSocket* socket, quint16 port)
    {
        Connection& c = connections_[socket];
        if (c.busy)
            return;
        const int end = c.buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        TestHttpRequest req;
        req.port = port;
        req.head = c.buffer.left(end);
        const QList<QByteArray> lines = c.buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        qlonglong length = 0;
        for (int i = 1; i < lines.size(); ++i)
        {
            const int colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            req.headers << qMakePair(name, value);
            if (name.toLower() == "content-length")
                length = value.toLongLong();
        }
        if (c.buffer.size() < end + 4 + length)
            return;
        req.body = c.buffer.mid(end + 4, int(length));
        c.buffer.remove(0, end + 4 + int(length));
        c.busy = true;
        if (recordRequests)
            requests_ << req;
        if (onRequest)
            onRequest(req);
        const TestHttpResponse response = handler_(req);
        const bool head = req.method == "HEAD";
        if (response.hold)
            held_.push_back({socket, response, head});
        else if (response.delayMs > 0)
        {
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(response.delayMs, socket, [this, guard, response, head]() {
                if (guard)
                    Respond(guard, response, head);
            });
        }
        else
            Respond(socket, response, head);
    }

    /// Writes the streamed body in pieces, keeping at most four waiting to be
    /// sent, so a peer that stops reading stops the stream.
    void Stream(QTcpSocket* socket, const TestHttpResponse& r)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " " + r.reason + "\r\n";
        for (const auto& h : r.headers)
            out += h.first + ": " + h.second + "\r\n";
        out += "Connection: close\r\n\r\n";
        socket->write(out);
        ++streamsStarted_;
        auto left = std::make_shared<qint64>(r.streamBytes);
        const bool chunked = r.chunked;
        const QByteArray filler(64 * 1024, 'x');
        auto pump = [socket, left, chunked, filler]() {
            if (*left < 0)
                return;
            while (*left > 0 && socket->bytesToWrite() < 4 * filler.size())
            {
                const int n = int(std::min<qint64>(*left, filler.size()));
                if (chunked)
                    socket->write(QByteArray::number(n, 16) + "\r\n" + filler.left(n) + "\r\n");
                else
                    socket->write(filler.constData(), n);
                *left -= n;
            }
            if (*left == 0)
            {
                *left = -1;
                if (chunked)
                    socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }

public:
    /// Streamed responses begun so far.
    int StreamsStarted() const { return streamsStarted_; }

private:
    void Respond(QTcpSocket* socket, const TestHttpResponse& r, bool head)
    {
        if (r.streamBytes >= 0 && !head)
        {
            Stream(socket, r);
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " " + r.reason + "\r\n";
        bool hasLength = false;
        for (const auto& h : r.headers)
        {
            out += h.first + ": " + h.second + "\r\n";
            // A chunked body carries its own length.
            hasLength = hasLength || h.first.toLower() == "content-length" || h.first.toLower() == "transfer-encoding";
        }
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        if (closeConnections)
            out += "Connection: close\r\n";
        out += "\r\n";
        if (r.trickleMs > 0 && !head)
        {
            socket->write(out);
            Trickle(socket, r, 0);
            return;
        }
        if (!head)
            out += r.body;
        socket->write(out);
        if (closeConnections)
        {
            socket->disconnectFromHost();
            return;
        }
        auto it = connections_.find(socket);
        if (it != connections_.end())
        {
            it->busy = false;
            if (!it->buffer.isEmpty())
                Process(socket, quint16(socket->localPort()));
        }
    }

    void Trickle(QTcpSocket* socket, const TestHttpResponse& r, int sent)
    {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(r.trickleMs, socket, [this, guard, r, sent]() {
            if (!guard)
                return;
            const int n = qMin(qMax(1, r.trickleBytes), r.body.size() - sent);
            guard->write(r.body.mid(sent, n));
            if (sent + n < r.body.size())
                Trickle(guard, r, sent + n);
            else if (closeConnections)
                guard->disconnectFromHost();
            else if (connections_.contains(guard))
                connections_[guard].busy = false;
        });
    }

    std::vector<std::unique_ptr<Server>> servers_;
    QHash<QTcpSocket*, Connection> connections_;
    std::vector<Held> held_;
    QList<TestHttpRequest> requests_;
    Handler handler_;
    int streamsStarted_ = 0;
    QTemporaryDir certDir_;
    QSslKey key_;
    QSslCertificate certificate_;
};

/// The server as a static file store: byte arrays by path (the query is
/// ignored), 404 for anything else, each connection closed after its
/// response.
class LoopbackHttpServer
{
public:
    LoopbackHttpServer()
    {
        server_.closeConnections = true;
        server_.recordRequests = false;  // the paths below are all it keeps
        server_.SetHandler([this](const TestHttpRequest& r) {
            const QString path = QUrl(QString::fromUtf8(r.target)).path();
            paths_ << path;
            TestHttpResponse response;
            response.status = 404;
            response.body = "not found";
            QByteArray contentType = "application/octet-stream";
            auto it = files_.constFind(path);
            if (it != files_.constEnd())
            {
                response.status = it->status;
                response.body = it->body;
                contentType = it->contentType;
            }
            // Status 0: never answered, the connection stays open.
            response.hold = response.status == 0;
            response.reason = response.status == 200 ? "OK" : "Error";
            response.headers << qMakePair(QByteArray("Content-Type"), contentType);
            return response;
        });
    }

    /// Listens on an ephemeral port of 127.0.0.1.
    bool Start() { return server_.Listen(); }
    quint16 Port() const { return server_.Port(); }
    QString Url(const QString& path) const { return server_.Url(path.startsWith('/') ? path : "/" + path); }

    /// Serves body under path (query ignored) with the status code; status 0
    /// never answers (the connection stays open).
    void Serve(const QString& path, const QByteArray& body, int status = 200,
               const QByteArray& contentType = "application/octet-stream")
    {
        files_[path] = Entry{body, status, contentType};
    }
    int Requests() const { return paths_.size(); }
    QStringList RequestedPaths() const { return paths_; }

private:
    struct Entry
    {
        QByteArray body;
        int status;
        QByteArray contentType;
    };

    HttpTestServer server_;
    QHash<QString, Entry> files_;
    QStringList paths_;
};
