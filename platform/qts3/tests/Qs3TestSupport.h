#pragma once
// Shared pieces of the qts3 tests: the local S3 server's settings, the
// reference client (boto3 under /usr/bin/python3), a scripted HTTP peer on
// 127.0.0.1 and a capture of every log line.

#include "qs3.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

namespace Qs3Test
{
/// KEY=value lines of scripts/local-s3 in file (empty when there is none).
inline QHash<QString, QString> localS3(const QString& file)
{
    QHash<QString, QString> env;
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly))
        return env;
    for (const QByteArray& line : f.readAll().split('\n'))
    {
        const int eq = line.indexOf('=');
        if (eq > 0)
            env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return env;
}

/// The parent of process pid (0 when it is gone).
inline qint64 parentProcess(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // After the name in parentheses (which may hold blanks): state, parent.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

/// The environment file of the test run that process pid belongs to: the
/// fixture (local-s3-fixture) keeps each run's in root/ctest-RUN/env, RUN
/// being the ctest process, so the nearest ancestor with such a file names
/// it. LOCAL_S3_ENV names another file (./run.sh's build/run-local-s3.env,
/// say) for a test run by hand.
inline QString localS3EnvFile(const QString& root = QString::fromUtf8(QTS3_ENV_DIR),
                              qint64 pid = QCoreApplication::applicationPid())
{
    const QString given = qEnvironmentVariable("LOCAL_S3_ENV");
    if (!given.isEmpty())
        return given;
    for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = parentProcess(pid))
    {
        const QString file = QStringLiteral("%1/ctest-%2/env").arg(root).arg(pid);
        if (QFile::exists(file))
            return file;
    }
    return QString();
}

/// KEY=value lines of this test run's local S3 server (see localS3EnvFile).
inline QHash<QString, QString> localS3()
{
    return localS3(localS3EnvFile());
}

/// Runs the reference client with one request; the "result" of its answer.
inline QJsonValue reference(QJsonObject request, const QHash<QString, QString>& env = {},
                            const QString& bucket = QString(), bool noRights = false)
{
    if (!env.isEmpty())
    {
        request["endpoint"] = env.value("LOCAL_S3_ENDPOINT");
        request["region"] = env.value("LOCAL_S3_REGION");
        request["accessKey"] = env.value(noRights ? "LOCAL_S3_NORIGHTS_ACCESS_KEY" : "LOCAL_S3_ACCESS_KEY");
        request["secretKey"] = env.value(noRights ? "LOCAL_S3_NORIGHTS_SECRET_KEY" : "LOCAL_S3_SECRET_KEY");
    }
    if (!bucket.isEmpty())
        request["bucket"] = bucket;
    QProcess p;
    p.start("/usr/bin/python3", {QString::fromUtf8(QTS3_REF_SCRIPT)});
    if (!p.waitForStarted(30000))
        return QJsonValue();
    p.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    p.closeWriteChannel();
    p.waitForFinished(300000);
    const QByteArray out = p.readAllStandardOutput();
    if (p.exitCode() != 0)
        qWarning().noquote() << "reference client failed:" << p.readAllStandardError().right(2000);
    return QJsonDocument::fromJson(out).object().value("result");
}

#ifdef QTS3_LOCAL_S3_SCRIPT
/// scripts/local-s3 acl on the fixture's server with args (BUCKET READ_ACL):
/// its exit code and standard error.
inline QPair<int, QByteArray> localS3Acl(const QHash<QString, QString>& env, const QStringList& args)
{
    QProcess p;
    p.start(QString::fromUtf8(QTS3_LOCAL_S3_SCRIPT), QStringList{"acl", env.value("LOCAL_S3_DIR")} + args);
    if (!p.waitForFinished(120000))
        return {-1, QByteArray("did not finish")};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError()};
}
#endif

/// An unsigned GET without proxy: the HTTP status (0: no answer) and body.
inline QPair<int, QByteArray> plainGet(const QUrl& url)
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = nam.get(QNetworkRequest(url));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(60000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        qWarning().noquote() << url.toString() << reply->errorString()
                             << "(names below .localhost resolve through libnss-myhostname: \"myhostname\" in the"
                             << "hosts line of /etc/nsswitch.conf)";
    const QPair<int, QByteArray> out{status, reply->readAll()};
    delete reply;
    return out;
}

inline QString hex(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toHex());
}
inline QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

/// A client configuration for the local server (path style).
inline QS3Config localConfig(const QHash<QString, QString>& env, const QString& bucket, bool noRights = false,
                             bool wrongSecret = false)
{
    QS3Config c(env.value(noRights ? "LOCAL_S3_NORIGHTS_ACCESS_KEY" : "LOCAL_S3_ACCESS_KEY"),
                wrongSecret ? QStringLiteral("not-the-secret")
                            : env.value(noRights ? "LOCAL_S3_NORIGHTS_SECRET_KEY" : "LOCAL_S3_SECRET_KEY"),
                bucket, QS3Config::EUWest1);
    c.setEndpointUrl(QUrl(env.value("LOCAL_S3_ENDPOINT")));
    c.setRegion(env.value("LOCAL_S3_REGION"));
    c.setPathStyle(true);
    return c;
}

/// Waits for the typed finished signal of a response; the number of times it
/// came (after the wait, and a further event-loop turn to catch a second one).
template <typename R>
int waitFinished(R* response, int timeoutMs = 60000)
{
    int count = 0;
    QObject::connect(response, &R::finished, response, [&count](R*) { ++count; });
    QPointer<R> guard(response);
    QSignalSpy destroyed(response, &QObject::destroyed);
    // The response deletes itself after finished: waiting for that covers both.
    if (!destroyed.wait(timeoutMs))
        return count;
    QCoreApplication::processEvents();
    return count;
}

/// Collects the result of a response before it goes away.
struct Outcome
{
    int finishedCount = 0;
    bool success = false;
    QS3Error error;
    int status = 0;
};

template <typename R>
Outcome run(R* response, std::function<void(R*)> onFinished = {}, int timeoutMs = 60000)
{
    Outcome o;
    if (!response)
        return o;
    QObject::connect(response, &R::finished, response, [&o, onFinished](R* r) {
        ++o.finishedCount;
        o.success = r->success();
        o.error = r->error();
        o.status = r->httpStatus();
        if (onFinished)
            onFinished(r);
    });
    QSignalSpy destroyed(response, &QObject::destroyed);
    destroyed.wait(timeoutMs);
    QCoreApplication::processEvents();
    return o;
}

/// An HTTP peer on 127.0.0.1 that answers every request with a scripted
/// reply (or stays silent), keeping the raw requests it read.
class ScriptedPeer : public QObject
{
public:
    /// The value of a header in a request head ("" when absent).
    static QByteArray header(const QByteArray& head, const QByteArray& name)
    {
        for (const QByteArray& line : head.split('\n'))
        {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
    /// The request target of a request head ("/bucket/key?query").
    static QByteArray target(const QByteArray& head)
    {
        const QList<QByteArray> parts = head.left(head.indexOf('\r')).split(' ');
        return parts.size() >= 2 ? parts[1] : QByteArray();
    }

    struct Reply
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool silent = false;
    };

    ScriptedPeer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
            {
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onData(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

    Reply reply;
    /// When set, makes the reply of each request from its head.
    std::function<Reply(const QByteArray& head)> handler;
    QList<QByteArray> requests; // head of each request
    QList<QByteArray> bodies;
    int connections = 0;

private:
    void onData(QTcpSocket* s)
    {
        QByteArray& buf = buffers_[s];
        buf += s->readAll();
        for (;;)
        {
            const int end = buf.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buf.left(end);
            qint64 length = 0;
            for (const QByteArray& line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buf.size() < end + 4 + length)
                return;
            requests.append(head);
            bodies.append(buf.mid(end + 4, int(length)));
            buf.remove(0, end + 4 + int(length));
            const Reply r = handler ? handler(head) : reply;
            if (r.silent)
                continue;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
            for (const auto& h : r.headers)
                out += h.first + ": " + h.second + "\r\n";
            out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n\r\n" + r.body;
            s->write(out);
        }
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

/// Every message of the process, from installation on.
class LogCapture
{
public:
    static LogCapture& instance()
    {
        static LogCapture c;
        return c;
    }
    void install()
    {
        previous_ = qInstallMessageHandler(&LogCapture::handler);
    }
    QString text()
    {
        QMutexLocker lock(&mutex_);
        return text_;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
    {
        LogCapture& c = instance();
        {
            QMutexLocker lock(&c.mutex_);
            c.text_ += msg + QLatin1Char('\n');
        }
        if (c.previous_)
            c.previous_(type, ctx, msg);
    }
    QtMessageHandler previous_ = nullptr;
    QMutex mutex_;
    QString text_;
};
} // namespace Qs3Test
