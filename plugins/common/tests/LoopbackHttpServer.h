// A small static HTTP/1.1 server on 127.0.0.1 for tests and benchmarks:
// serves byte arrays by path, answers 404 for anything else, and closes each
// connection after its response.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// Answers GET-style requests from a table that Serve() fills, driven wholly by socket signals, so
// the event loop must run before a client sees a reply. Start() has to succeed before Port() or
// Url() are used, because the system picks the port at that moment. Bytes gather per socket until
// the header is complete, then one response is written. Every answered request is counted and its
// path kept, 404s included.
class LoopbackHttpServer : public QObject
{
public:
    explicit LoopbackHttpServer(QObject* parent = nullptr) : QObject(parent)
    {
        connect(&server_, &QTcpServer::newConnection, this, [this]() { OnConnection(); });
    }

    /// Listens on an ephemeral port of 127.0.0.1.
    bool Start() { return server_.listen(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return server_.serverPort(); }
    QString Url(const QString& path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(Port()).arg(path.startsWith('/') ? path : "/" + path);
    }

    /// Serves body under path (query ignored) with the status code.
    void Serve(const QString& path, const QByteArray& body, int status = 200,
               const QByteArray& contentType = "application/octet-stream")
    {
        // A second call for the same path replaces the entry. The key must start with a slash to
        // match the path taken from a request.
        files_[path] = Entry{body, status, contentType};
    }
    int Requests() const { return requests_; }
    QStringList RequestedPaths() const { return paths_; }

private:
    void OnConnection()
    {
        // Several connections can be waiting when the slot runs, so the queue is drained.
        while (QTcpSocket* socket = server_.nextPendingConnection())
        {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { OnData(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    struct Entry
    {
        QByteArray body;
        int status;
        QByteArray contentType;
    };

    void OnData(QTcpSocket* socket)
    {
        // A header may arrive in pieces, so each socket keeps its own buffer until the blank line
        // shows up.
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // "GET /a.txml?sig=1 HTTP/1.1" splits into three parts; the second gives the path
        // "/a.txml".
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        // Ends the life of the reference buffer; nothing below may use it.
        buffers_.remove(socket);
        const QString target = requestLine.size() > 1 ? QString::fromUtf8(requestLine[1]) : QString("/");
        const QString path = QUrl(target).path();
        ++requests_;
        paths_ << path;

        int status = 404;
        QByteArray body = "not found";
        QByteArray contentType = "application/octet-stream";
        auto it = files_.constFind(path);
        if (it != files_.constEnd())
        {
            status = it->status;
            body = it->body;
            contentType = it->contentType;
        }
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\n";
        response += "Content-Type: " + contentType + "\r\n";
        response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        response += "Connection: close\r\n\r\n";
        response += body;
        socket->write(response);
        // Qt sends the bytes still waiting before it closes the socket.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QString, Entry> files_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    int requests_ = 0;
    QStringList paths_;
};
