// Shared pieces of the asset tests: a framework in a private user-data folder
// and a small HTTP server on 127.0.0.1.
#pragma once

#include "Framework.h"

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

/// A framework whose user data folder (and so its asset cache) is a fresh
/// temporary folder. Create it in initTestCase; prepare(userDataPath) runs
/// before the framework exists (to write its configuration).
class TestFramework
{
public:
    explicit TestFramework(const std::function<void(const QString&)>& prepare = nullptr)
    {
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
        if (prepare)
            prepare(userData.path());
        static char arg0[] = "asset-test";
        static char arg1[] = "--headless";
        static char* argv[] = {arg0, arg1, nullptr};
        fw.reset(new Framework(2, argv));
    }
    QTemporaryDir userData;
    std::unique_ptr<Framework> fw;
};

/// Answers GET requests from a table of paths. "/redirect/<n>" answers with a
/// chain of n redirects ending at "/hello.txt"; "/hang" never answers; an
/// unknown path gives 404.
class TestHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders;
    };

    TestHttpServer()
    {
        connect(this, &QTcpServer::newConnection, this, &TestHttpServer::OnNewConnection);
        if (!listen(QHostAddress::LocalHost, 0))
            qFatal("TestHttpServer: cannot listen on 127.0.0.1");
    }

    QString Url(const QString& path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

    QMap<QByteArray, Response> routes;
    /// The paths asked for, in order.
    QList<QByteArray> requested;

private slots:
    void OnNewConnection()
    {
        while (QTcpSocket* s = nextPendingConnection())
        {
            connect(s, &QTcpSocket::readyRead, this, [this, s]() { OnReadyRead(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    }

private:
    void OnReadyRead(QTcpSocket* s)
    {
        QByteArray& buf = buffers_[s];
        buf += s->readAll();
        if (!buf.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = buf.left(buf.indexOf("\r\n")).split(' ');
        buffers_.remove(s);
        const QByteArray path = requestLine.size() >= 2 ? requestLine[1] : QByteArray("/");
        requested << path;
        if (path == "/hang")
            return;
        Response r;
        if (path.startsWith("/redirect/"))
        {
            const int n = path.mid(10).toInt();
            r.status = 302;
            r.extraHeaders = "Location: " + (n > 1 ? "/redirect/" + QByteArray::number(n - 1) : QByteArray("/hello.txt")) + "\r\n";
        }
        else if (routes.contains(path))
            r = routes.value(path);
        else
        {
            r.status = 404;
            r.body = "not found";
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + (r.status == 200 ? " OK" : " Other") + "\r\n" +
                         "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n" +
                         "Connection: close\r\n" + r.extraHeaders + "\r\n" + r.body;
        s->write(out);
        s->disconnectFromHost();
    }

    QMap<QTcpSocket*, QByteArray> buffers_;
};
