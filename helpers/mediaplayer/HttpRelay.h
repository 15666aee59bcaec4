// The media player's own fetching of http and https sources. The library is
// never given a network address of these kinds: it gets a private address
// of this relay on 127.0.0.1, and the relay fetches the source with Qt,
// checking every redirect on the way. Redirects are followed only to http
// and https addresses, at most a few times; the library sees no redirect at
// all, so its own following of redirects (to any of its access modules: a
// UDP listener, the screen, local files) never comes into play.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QNetworkReply;
class QTimer;
class QTcpSocket;

class HttpRelay : public QObject
{
    Q_OBJECT

public:
    /// Redirects followed for one request.
    static constexpr int MaxRedirects = 5;
    /// What is held of a source's bytes while the library has not read them.
    static constexpr qint64 MaxBufferedBytes = 1024 * 1024;
    /// Requests of the library served at once.
    static constexpr int MaxConnections = 8;
    /// Longest request line and headers the library may send.
    static constexpr int MaxHeadBytes = 16 * 1024;
    /// A connection that has not sent its whole request head by then is
    /// closed: idle connections cannot hold the relay's slots.
    static constexpr int HeadTimeoutMs = 10000;

    /// One request of the library, as the relay reads it.
    struct Request
    {
        QByteArray method; ///< "GET" or "HEAD"
        QByteArray id;     ///< the registered source
        QByteArray rest;   ///< after "/<id>/": its name or a relative address
        QByteArray range;  ///< the "Range" header's value, if any
    };
    /// Parses a request head (request line and headers, without the blank
    /// line): false unless it is "GET|HEAD /<id>/<rest> HTTP/1.x". Status
    /// 405 for another method, 404 for another path, 400 otherwise.
    static bool ParseRequest(const QByteArray& head, Request* request, int* status);

    explicit HttpRelay(const QByteArray& userAgent, QObject* parent = nullptr);

    bool IsListening() const { return server_.isListening(); }
    /// Prints each request and its answer (the program's --debug).
    void SetDebug(bool debug) { debug_ = debug; }
    /// The time a connection has for its request head (HeadTimeoutMs).
    void SetHeadTimeoutMs(int ms) { headTimeoutMs_ = ms; }
    quint16 Port() const { return server_.serverPort(); }
    /// The library's address for an http or https source: relayed requests
    /// go to `address`, relative ones (a playlist's entries) resolved
    /// against it. Empty when the relay does not listen.
    QByteArray Register(const QUrl& address);
    /// Forgets every registered source (a new one is played).
    void Clear();
    /// True for an address of this relay (a playlist entry the library
    /// resolved against a relayed playlist).
    bool IsOwnAddress(const QUrl& address) const;
    /// Only http and https are fetched and redirected to.
    static bool IsRelayedScheme(const QString& scheme);

signals:
    /// A request of a source was refused on the way: the text says why.
    void Refused(const QString& reason);

private:
    struct Connection
    {
        QByteArray head;
        QPointer<QNetworkReply> reply;
        bool answered = false;
        QPointer<QTimer> headTimer;
    };

    void OnNewConnection();
    void OnRequestData(QTcpSocket* socket);
    /// Fetches `address` for the library's request; `hops` redirects led there.
    void Fetch(QTcpSocket* socket, const QUrl& address, const QByteArray& method, const QByteArray& range,
               int hops = 0);
    void OnHeaders(QTcpSocket* socket, QNetworkReply* reply);
    void Pump(QTcpSocket* socket, QNetworkReply* reply);
    void Finish(QTcpSocket* socket, QNetworkReply* reply);
    void Answer(QTcpSocket* socket, int status, const QByteArray& reason);

    QTcpServer server_;
    QNetworkAccessManager network_;
    QByteArray userAgent_;
    bool debug_ = false;
    int headTimeoutMs_ = HeadTimeoutMs;
    QHash<QByteArray, QUrl> sources_;
    QHash<QTcpSocket*, Connection> connections_;
};
