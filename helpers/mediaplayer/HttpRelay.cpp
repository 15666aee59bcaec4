/*
 * Relays http and https media sources to a library through a small HTTP server on the loopback
 * address. Register turns a source into a local address. When the library requests it,
 * OnNewConnection opens an entry in connections_, OnRequestData collects and checks the head, and
 * Fetch asks the source. OnHeaders then passes on the status and chosen headers, Pump the body,
 * and Finish ends the exchange or follows a redirect with another Fetch. These steps share the
 * connection's entry: reply is the running fetch, answered says a response head has been written.
 * The entry vanishes on disconnect, so handlers look it up again each time.
 */
#include "HttpRelay.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

namespace
{
    /// Headers of the source's answer the library is given.
    const char* const cForwardedHeaders[] = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                                             "Last-Modified", "ETag"};
}

HttpRelay::HttpRelay(const QByteArray& userAgent, QObject* parent)
    : QObject(parent), userAgent_(userAgent)
{
    connect(&server_, &QTcpServer::newConnection, this, &HttpRelay::OnNewConnection);
    // Port 0 lets the system pick a free port. A failed listen is noticed later, when Register and
    // IsOwnAddress ask isListening().
    server_.listen(QHostAddress::LocalHost, 0);
}

bool HttpRelay::IsRelayedScheme(const QString& scheme)
{
    const QString lower = scheme.toLower();
    return lower == "http" || lower == "https";
}

// Status is set ahead of each check, so a false return leaves the code to answer with: 400 for a
// malformed request line, 405 for a method other than GET or HEAD, 404 for a path without an id.
// On true, status has no meaning.
bool HttpRelay::ParseRequest(const QByteArray& head, Request* request, int* status)
{
    // Splitting at the line feed leaves a carriage return on each line; trimmed() removes it from
    // the parts that are used.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    *request = Request();
    *status = 400;
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return false;
    request->method = requestLine[0];
    if (request->method != "GET" && request->method != "HEAD")
    {
        *status = 405;
        return false;
    }
    // "/<id>/<rest>"
    const QByteArray& path = requestLine[1];
    // The search starts after the leading slash. For "/ab12/clip.mkv" it finds 5, which gives the
    // id "ab12" and the rest "clip.mkv". A path with no second slash gives -1 and one starting
    // with "//" gives 1; both are refused.
    const int slash = path.indexOf('/', 1);
    *status = 404;
    if (!path.startsWith('/') || slash <= 1)
        return false;
    request->id = path.mid(1, slash - 1);
    request->rest = path.mid(slash + 1);
    for (int i = 1; i < lines.size(); ++i)
        if (lines[i].toLower().startsWith("range:"))
            request->range = lines[i].mid(6).trimmed();
    // Only a byte range goes on to the source: the whole value (Qt 5's
    // fromLatin1 of a QByteArray stops at a NUL byte, so the size is given).
    static const QRegularExpression byteRange("\\Abytes=[0-9]*-[0-9]*(,[0-9]*-[0-9]*)*\\z");
    // "bytes=0-99,200-" passes. A value that does not match is dropped without failing the
    // request, so the source is then asked for the whole file.
    if (!byteRange.match(QString::fromLatin1(request->range.constData(), request->range.size())).hasMatch())
        request->range.clear();
    return true;
}

bool HttpRelay::IsOwnAddress(const QUrl& address) const
{
    return server_.isListening() && address.scheme() == "http" && address.host() == "127.0.0.1" &&
           address.port() == server_.serverPort();
}

// Returns an empty address when the server is not listening. Registering the same source twice
// gives two ids, and both work until Clear.
QByteArray HttpRelay::Register(const QUrl& address)
{
    if (!server_.isListening())
        return QByteArray();
    // Id128 is plain hex digits without braces or slashes, so the id fits into one path segment,
    // as ParseRequest expects.
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::Id128);
    sources_.insert(id, address);
    // The source's own file name stays last: the library picks its reader
    // by it (".m3u", ".mkv", ...).
    QByteArray name = QUrl::toPercentEncoding(address.fileName());
    // An address ending in a slash has no file name. OnRequestData accepts "source" as the name of
    // the registered address itself.
    if (name.isEmpty())
        name = "source";
    return "http://127.0.0.1:" + QByteArray::number(server_.serverPort()) + "/" + id + "/" + name;
}

void HttpRelay::Clear()
{
    sources_.clear();
    // The keys are copied because abort() on a connected socket runs the disconnected handler at
    // once, and that erases from connections_. The same handler stops the socket's running fetch.
    const QList<QTcpSocket*> sockets = connections_.keys();
    for (QTcpSocket* socket : sockets)
        socket->abort();
}

void HttpRelay::OnNewConnection()
{
    // Several connections may be waiting behind one signal, so the queue is emptied.
    while (QTcpSocket* socket = server_.nextPendingConnection())
    {
        if (debug_)
            qDebug().noquote() << "HttpRelay: connection" << connections_.size() + 1;
        if (connections_.size() >= MaxConnections)
        {
            // This socket never gets an entry or a disconnected handler, so it must be deleted
            // here.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(MaxHeadBytes);
        Connection connection;
        // As a child of the socket, the timer is deleted along with it.
        connection.headTimer = new QTimer(socket);
        connection.headTimer->setSingleShot(true);
        connect(connection.headTimer, &QTimer::timeout, socket, [this, socket]() {
            if (debug_)
                qDebug().noquote() << "HttpRelay: no request within" << headTimeoutMs_ << "ms, closing";
            socket->abort();
            // (abort() tells disconnected only to a connected socket.)
            if (connections_.remove(socket) > 0)
                socket->deleteLater();
        });
        connection.headTimer->start(headTimeoutMs_);
        connections_.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { OnRequestData(socket); });
        // Pump stops when enough bytes wait for the library. This signal restarts it as the
        // library reads, and without it a long body would stall.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket]() {
            auto it = connections_.find(socket);
            if (it != connections_.end() && it->reply)
                Pump(socket, it->reply);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            auto it = connections_.find(socket);
            if (it != connections_.end())
            {
                // The library has gone (a seek, a stop): so does the fetch.
                if (it->reply)
                {
                    // abort() emits finished at once. Disconnecting first keeps Finish from
                    // running and using the entry while this handler still holds it.
                    it->reply->disconnect(this);
                    it->reply->abort();
                    it->reply->deleteLater();
                }
                connections_.erase(it);
            }
            socket->deleteLater();
        });
    }
}

// Runs for each piece of data that arrives; the head grows in the entry until its closing blank
// line is there.
void HttpRelay::OnRequestData(QTcpSocket* socket)
{
    auto it = connections_.find(socket);
    if (it == connections_.end())
        return;
    if (it->reply || it->answered)
    {
        socket->readAll(); // one request per connection
        return;
    }
    it->head += socket->readAll();
    const int end = it->head.indexOf("\r\n\r\n");
    if (end < 0)
    {
        // The limit applies to a head that is still incomplete. Answer marks the connection
        // answered, so whatever follows is read and thrown away.
        if (it->head.size() > MaxHeadBytes)
            Answer(socket, 431, "Request Header Fields Too Large");
        return;
    }
    // The timer covers only the wait for the head; the transfer afterwards may take as long as it
    // needs.
    if (it->headTimer)
        it->headTimer->stop();
    Request request;
    int status = 0;
    if (!ParseRequest(it->head.left(end), &request, &status))
        return Answer(socket, status, status == 405 ? "Method Not Allowed" : status == 404 ? "Not Found" : "Bad Request");
    const auto source = sources_.constFind(request.id);
    if (source == sources_.constEnd())
        return Answer(socket, 404, "Not Found");
    // The source itself by its name, or an address relative to it.
    const QUrl address = request.rest == QUrl::toPercentEncoding(source->fileName()) || request.rest == "source"
                             ? *source
                             : source->resolved(QUrl::fromEncoded(request.rest, QUrl::StrictMode));
    if (!address.isValid() || !IsRelayedScheme(address.scheme()))
        return Answer(socket, 404, "Not Found");
    Fetch(socket, address, request.method, request.range);
}

void HttpRelay::Fetch(QTcpSocket* socket, const QUrl& address, const QByteArray& method, const QByteArray& range,
                      int hops)
{
    if (debug_)
        qDebug().noquote() << "HttpRelay: fetching" << address.toString() << "after" << hops << "redirects";
    QNetworkRequest request(address);
    // Redirects are followed here, not by Qt: each hop is checked first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("User-Agent", userAgent_);
    // The bytes as the source sends them: lengths and ranges stay true.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = method == "HEAD" ? network_.head(request) : network_.get(request);
    // With a bounded buffer Qt stops reading from the network while Pump is held up, so a slow
    // library slows the source instead of filling memory.
    reply->setReadBufferSize(MaxBufferedBytes);
    // Finish reads these properties back to repeat the same request at a redirect's target.
    reply->setProperty("method", method);
    reply->setProperty("range", range);
    reply->setProperty("hops", hops);
    connections_[socket].reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, socket, reply]() { OnHeaders(socket, reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, socket, reply]() {
        OnHeaders(socket, reply);
        Pump(socket, reply);
    });
    connect(reply, &QNetworkReply::finished, this, [this, socket, reply]() { Finish(socket, reply); });
}

// May be called several times for one reply; the answered flag lets a single head through. Status
// is 0 while no HTTP answer has come.
void HttpRelay::OnHeaders(QTcpSocket* socket, QNetworkReply* reply)
{
    auto it = connections_.find(socket);
    if (it == connections_.end() || it->answered)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect is followed (or refused) once it has ended.
    if (status < 200 || (status >= 300 && status < 400))
        return;
    it->answered = true;
    if (debug_)
        qDebug().noquote() << "HttpRelay: answering" << status << "for" << reply->url().toString();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " +
                      reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray() + "\r\n";
    for (const char* name : cForwardedHeaders)
        if (reply->hasRawHeader(name))
            head += QByteArray(name) + ": " + reply->rawHeader(name) + "\r\n";
    // The relay serves one request per connection, and closing it also marks the end of a body
    // that came without a length.
    head += "Connection: close\r\n\r\n";
    socket->write(head);
}

// Writes nothing before the head is out, which also keeps a redirect's body from the library. The
// limit is tested before each block, so the waiting bytes can exceed MaxBufferedBytes by just
// under 64 KiB.
void HttpRelay::Pump(QTcpSocket* socket, QNetworkReply* reply)
{
    auto it = connections_.find(socket);
    if (it == connections_.end() || !it->answered)
        return;
    // No more than the buffer waits for the library: the rest stays with
    // the source until it has read.
    while (reply->bytesAvailable() > 0 && socket->bytesToWrite() < MaxBufferedBytes)
        socket->write(reply->read(64 * 1024));
    if (reply->isFinished() && reply->bytesAvailable() == 0)
    {
        // The entry lets go of the reply before the socket closes, because the disconnected
        // handler may run at once and would abort a reply it still finds. disconnectFromHost()
        // sends the waiting bytes first.
        it->reply = nullptr;
        reply->deleteLater();
        socket->disconnectFromHost();
    }
}

void HttpRelay::Finish(QTcpSocket* socket, QNetworkReply* reply)
{
    auto it = connections_.find(socket);
    if (it == connections_.end())
    {
        reply->deleteLater();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!it->answered && status >= 300 && status < 400)
    {
        it->reply = nullptr;
        // Deletion waits for the event loop, so the reply's address and properties can still be
        // read below.
        reply->deleteLater();
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const QUrl target = reply->url().resolved(location);
        const int hops = reply->property("hops").toInt() + 1;
        // Resolving an empty location would give the same address again.
        if (location.isEmpty())
            return Answer(socket, 502, "Bad Gateway");
        // Every hop is checked: only http and https, with a host, and only
        // so many. The library gets an error, never a redirect.
        if (!IsRelayedScheme(target.scheme()) || target.host().isEmpty())
        {
            emit Refused("Refused the redirect of '" + reply->url().toString() + "' to '" + target.toString() +
                         "': only http and https addresses are followed");
            return Answer(socket, 502, "Bad Gateway");
        }
        if (hops > MaxRedirects)
        {
            emit Refused("Refused '" + target.toString() + "': more than " + QString::number(MaxRedirects) +
                         " redirects");
            return Answer(socket, 502, "Bad Gateway");
        }
        return Fetch(socket, target, reply->property("method").toByteArray(), reply->property("range").toByteArray(),
                     hops);
    }
    if (!it->answered && status < 200)
    {
        // No answer at all (the source could not be reached).
        it->reply = nullptr;
        reply->deleteLater();
        return Answer(socket, 502, "Bad Gateway");
    }
    // An answer without a body, as for HEAD, may reach this point with no readyRead, so the head
    // is sent here if it has not been. If Pump cannot write everything now, bytesWritten carries
    // on and closes the socket later.
    OnHeaders(socket, reply);
    Pump(socket, reply);
}

void HttpRelay::Answer(QTcpSocket* socket, int status, const QByteArray& reason)
{
    auto it = connections_.find(socket);
    if (it != connections_.end())
        it->answered = true;
    if (debug_)
        qDebug().noquote() << "HttpRelay: answering" << status << reason;
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}
