#include "StandInHttp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSslSocket>
#include <QTemporaryFile>
#include <QTcpSocket>
#include <QSocketNotifier>
#include <QUrlQuery>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    /// Request line and headers together may not exceed this.
    const int cMaxHeaderBytes = 64 * 1024;

}

namespace
{
    int gSignalPipe[2] = {-1, -1};

    void OnSignal(int)
    {
        const char byte = 1;
        if (write(gSignalPipe[0], &byte, 1) < 0)
        {
            // Nothing to do: the loop is told by the byte or not at all.
        }
    }
}

StandInParse ParseStandInHead(const QByteArray& buffer, qint64 maxBodyBytes, StandInRequest* request,
                              int* failStatus, int* bodyStart, qint64* bodyLength)
{
    auto fail = [failStatus](int status) {
        *failStatus = status;
        return StandInParse::Failed;
    };
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return buffer.size() > cMaxHeaderBytes ? fail(413) : StandInParse::Incomplete;
    if (headerEnd > cMaxHeaderBytes)
        return fail(413);
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return fail(400);
    *request = StandInRequest();
    request->method = requestLine[0];
    const QByteArray target = requestLine[1];
    const int q = target.indexOf('?');
    request->path = q < 0 ? target : target.left(q);
    request->query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i)
    {
        const int colon = lines[i].indexOf(':');
        const QByteArray name = colon > 0 ? lines[i].left(colon).trimmed().toLower() : QByteArray();
        if (name.isEmpty())
            return fail(400);  // no line without a name, blank names included
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        // Two lengths that disagree leave the body's end to whoever reads
        // which: such a request is refused, not guessed at.
        if (name == "content-length" && request->headers.contains(name) && request->headers.value(name) != value)
            return fail(400);
        request->headers.insert(name, value);
    }
    // A body of unknown length (chunked or otherwise encoded) is never
    // read: the client must say how long it is.
    if (request->headers.contains("transfer-encoding"))
        return fail(411);
    bool ok = true;
    const qint64 length =
        request->headers.contains("content-length") ? request->Header("content-length").toLongLong(&ok) : 0;
    if (!ok || length < 0)
        return fail(400);
    // Refused from the declared length alone, before any of the body is kept.
    if (length > maxBodyBytes)
        return fail(413);
    *bodyStart = headerEnd + 4;
    *bodyLength = length;
    return StandInParse::Complete;
}

StandInParse ParseStandInRequest(const QByteArray& buffer, qint64 maxBodyBytes, StandInRequest* request,
                                 int* failStatus)
{
    int bodyStart = 0;
    qint64 length = 0;
    const StandInParse head = ParseStandInHead(buffer, maxBodyBytes, request, failStatus, &bodyStart, &length);
    if (head != StandInParse::Complete)
        return head;
    if (buffer.size() - bodyStart < length)
        return StandInParse::Incomplete;
    request->body = buffer.mid(bodyStart, int(length));
    return StandInParse::Complete;
}

void StandInQuitOnSignals(QObject* application)
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, []() { QCoreApplication::exit(0); });
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
}

QString StandInRequest::Item(const QString& key) const
{
    QUrlQuery query(QString::fromUtf8(this->query));
    if (query.hasQueryItem(key))
        return query.queryItemValue(key, QUrl::FullyDecoded);
    if (Header("content-type").startsWith("application/x-www-form-urlencoded"))
    {
        QByteArray form = body;
        form.replace('+', ' ');
        QUrlQuery formQuery(QString::fromUtf8(form));
        return formQuery.queryItemValue(key, QUrl::FullyDecoded);
    }
    return QString();
}

StandInResponse StandInResponse::Json(const QByteArray& body, int status)
{
    return Bytes(body, "application/json; charset=utf-8", status);
}

StandInResponse StandInResponse::Html(const QString& body, int status)
{
    return Bytes(body.toUtf8(), "text/html; charset=utf-8", status);
}

StandInResponse StandInResponse::Text(const QByteArray& body, int status)
{
    return Bytes(body, "text/plain; charset=utf-8", status);
}

StandInResponse StandInResponse::Bytes(const QByteArray& body, const QByteArray& contentType, int status)
{
    StandInResponse r;
    r.status = status;
    r.body = body;
    r.SetHeader("Content-Type", contentType);
    return r;
}

StandInHttpServer::StandInHttpServer(Handler handler, QObject* parent)
    : QTcpServer(parent), handler_(std::move(handler))
{
}

bool StandInHttpServer::SetTls(const QString& certificateFile, const QString& keyFile, QString* error)
{
    QFile certFile(certificateFile);
    QFile keyFileHandle(keyFile);
    if (!certFile.open(QIODevice::ReadOnly))
    {
        *error = "cannot read the certificate " + certificateFile;
        return false;
    }
    if (!keyFileHandle.open(QIODevice::ReadOnly))
    {
        *error = "cannot read the key " + keyFile;
        return false;
    }
    QSslCertificate certificate(&certFile, QSsl::Pem);
    QSslKey key(&keyFileHandle, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
    {
        keyFileHandle.seek(0);
        key = QSslKey(&keyFileHandle, QSsl::Ec, QSsl::Pem);
    }
    if (certificate.isNull())
    {
        *error = "the certificate " + certificateFile + " is not a PEM certificate";
        return false;
    }
    if (key.isNull())
    {
        *error = "the key " + keyFile + " is not a PEM private key";
        return false;
    }
    certificate_ = certificate;
    key_ = key;
    return true;
}

bool StandInHttpServer::Listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!listen(address, port))
    {
        *error = "cannot listen on " + address.toString() + ":" + QString::number(port) + ": " + errorString();
        return false;
    }
    return true;
}

QString StandInHttpServer::Origin() const
{
    return QString("%1://127.0.0.1:%2").arg(IsTls() ? "https" : "http").arg(serverPort());
}

QByteArray StandInHttpServer::ReasonPhrase(int status)
{
    switch (status)
    {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Error";
    }
}

QByteArray StandInHttpServer::HttpDate(const QDateTime& time)
{
    return QLocale::c().toString(time.toUTC(), "ddd, dd MMM yyyy hh:mm:ss").toLatin1() + " GMT";
}

QDateTime StandInHttpServer::ParseHttpDate(const QByteArray& text)
{
    QString value = QString::fromLatin1(text).trimmed();
    if (value.endsWith(" GMT"))
        value.chop(4);
    QDateTime t = QLocale::c().toDateTime(value, "ddd, dd MMM yyyy hh:mm:ss");
    t.setTimeSpec(Qt::UTC);
    return t;
}

void StandInHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (IsTls())
    {
        auto* ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(descriptor))
        {
            delete ssl;
            return;
        }
        ssl->setLocalCertificate(certificate_);
        ssl->setPrivateKey(key_);
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        // A client that gives up on the handshake just goes away.
        connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), ssl,
                [ssl](const QList<QSslError>&) { ssl->disconnectFromHost(); });
        ssl->startServerEncryption();
        socket = ssl;
    }
    else
    {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor))
        {
            delete socket;
            return;
        }
    }
    if (pending_.size() >= maxConnections_)
    {
        // Full: the newcomer is told so and nothing of it is read.
        socket->setReadBufferSize(1);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\n"
                      "Connection: close\r\n\r\n");
        socket->disconnectFromHost();
        QTimer::singleShot(qMin(idleTimeoutMs_, 2000), socket, [socket]() { socket->abort(); });
        return;
    }
    // Qt keeps at most this much from the network before it is parsed.
    socket->setReadBufferSize(cMaxHeaderBytes);
    Pending pending;
    pending.idle = new QTimer(socket);
    pending.idle->setSingleShot(true);
    pending.idle->setInterval(idleTimeoutMs_);
    connect(pending.idle, &QTimer::timeout, this, [this, socket]() {
        auto it = pending_.find(socket);
        if (it == pending_.end())
            return;
        if (it->answered)
            socket->abort(); // the answer was not taken
        else
            Fail(socket, 408);
    });
    pending.idle->start();
    pending_.insert(socket, pending);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { OnReadyRead(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket]() {
        auto it = pending_.find(socket);
        if (it != pending_.end())
            it->idle->start();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket]() { pending_.remove(socket); });
}

void StandInHttpServer::Fail(QTcpSocket* socket, int status)
{
    Answer(socket, StandInRequest(), StandInResponse::Text(QByteArray(), status));
}

void StandInHttpServer::OnReadyRead(QTcpSocket* socket)
{
    Pending& pending = pending_[socket];
    pending.idle->start();
    if (pending.answered)
    {
        // What comes after the answer is dropped; a refused body is waited
        // for (up to its length) so that the client sees the answer.
        const qint64 dropped = socket->readAll().size();
        if (pending.drain > 0)
        {
            pending.drain -= dropped;
            if (pending.drain <= 0)
                socket->disconnectFromHost();
        }
        return;
    }
    pending.buffer += socket->readAll();
    int failStatus = 0;
    if (!pending.headDone)
    {
        switch (ParseStandInHead(pending.buffer, maxBodyBytes_, &pending.head, &failStatus, &pending.bodyStart,
                                 &pending.bodyLength))
        {
        case StandInParse::Incomplete:
            return;
        case StandInParse::Failed:
            return Fail(socket, failStatus);
        case StandInParse::Complete:
            break;
        }
        // The line and headers decide before any of the body is kept.
        StandInResponse refusal;
        if (headCheck_ && headCheck_(pending.head, &refusal))
        {
            const qint64 received = pending.buffer.size() - pending.bodyStart;
            pending.buffer.clear();
            return Answer(socket, pending.head, refusal, pending.bodyLength - received);
        }
        pending.headDone = true;
        // The body may be taken in as fast as it comes now.
        socket->setReadBufferSize(0);
        if (!bodyFolder_.isEmpty() && pending.bodyLength > StreamedBodyBytes)
        {
            auto file = std::make_shared<QTemporaryFile>(bodyFolder_ + "/body-XXXXXX");
            if (!file->open())
                return Fail(socket, 507);
            pending.bodyFile = file;
            pending.buffer.remove(0, pending.bodyStart);
            pending.bodyStart = 0;
        }
    }
    if (pending.bodyFile)
    {
        // Only the body's own bytes: anything after it is no part of it.
        const QByteArray part = pending.buffer.left(int(std::min<qint64>(pending.buffer.size(),
                                                                         pending.bodyLength - pending.bodyReceived)));
        pending.buffer.clear();
        if (pending.bodyFile->write(part) != part.size())
            return Fail(socket, 507);
        pending.bodyReceived += part.size();
        if (pending.bodyReceived < pending.bodyLength)
            return;
        pending.bodyFile->flush();
        StandInRequest request = pending.head;
        request.bodyFile = std::move(pending.bodyFile);
        Answer(socket, request, handler_(request));
        return;
    }
    if (pending.buffer.size() - pending.bodyStart < pending.bodyLength)
        return;
    StandInRequest request = pending.head;
    request.body = pending.buffer.mid(pending.bodyStart, int(pending.bodyLength));
    pending.buffer.clear();
    Answer(socket, request, handler_(request));
}

void StandInHttpServer::Answer(QTcpSocket* socket, const StandInRequest& request, const StandInResponse& response,
                               qint64 drain)
{
    auto it = pending_.find(socket);
    if (it != pending_.end())
    {
        it->answered = true;
        it->drain = drain;
    }
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
    for (const auto& h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.status == 304 ? 0 : response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (request.method != "HEAD" && response.status != 304)
        out += response.body;
    socket->write(out);
    if (drain <= 0)
        socket->disconnectFromHost();
}
