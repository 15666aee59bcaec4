#include "WebService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrlQuery>

namespace
{
    const int cMaxRequestBytes = 4 * 1024 * 1024;

    QByteArray Reason(int status)
    {
        switch (status)
        {
        case 200: return "OK";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        default: return "Error";
        }
    }

    QByteArray HttpDate(const QDateTime& time)
    {
        return QLocale::c().toString(time.toUTC(), "ddd, dd MMM yyyy hh:mm:ss").toLatin1() + " GMT";
    }

    QDateTime ParseHttpDate(const QByteArray& text)
    {
        QString value = QString::fromLatin1(text).trimmed();
        if (value.endsWith(" GMT"))
            value.chop(4);
        QDateTime t = QLocale::c().toDateTime(value, "ddd, dd MMM yyyy hh:mm:ss");
        t.setTimeSpec(Qt::UTC);
        return t;
    }

    /// A JavaScript string literal.
    QString JsString(const QString& text)
    {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }

    QVariantMap PublicUser(const QVariantMap& user)
    {
        QVariantMap out;
        for (const char* key : {"Username", "Gender", "ProfileImageUrl", "AvatarUrl", "OEP"})
            if (user.contains(key))
                out[key] = user[key];
        return out;
    }

    QString Page(const QString& title, const QString& body)
    {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title.toHtmlEscaped() +
               "</title></head><body>" + body + "</body></html>";
    }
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
    StandInResponse r;
    r.status = status;
    r.body = body;
    r.SetHeader("Content-Type", "application/json; charset=utf-8");
    return r;
}

StandInResponse StandInResponse::Html(const QString& body, int status)
{
    StandInResponse r;
    r.status = status;
    r.body = body.toUtf8();
    r.SetHeader("Content-Type", "text/html; charset=utf-8");
    return r;
}

StandInResponse StandInResponse::Text(const QByteArray& body, int status)
{
    StandInResponse r;
    r.status = status;
    r.body = body;
    r.SetHeader("Content-Type", "text/plain; charset=utf-8");
    return r;
}

WebServiceStandIn::WebServiceStandIn(const QString& dataDir, QObject* parent)
    : QObject(parent), dataDir_(QDir(dataDir).absolutePath())
{
    connect(&server_, &QTcpServer::newConnection, this, &WebServiceStandIn::OnNewConnection);
}

QString WebServiceStandIn::Origin() const
{
    return QString("http://127.0.0.1:%1").arg(Port());
}

bool WebServiceStandIn::Start(quint16 port)
{
    if (!LoadFixtures())
        return false;
    if (!server_.listen(QHostAddress::LocalHost, port))
    {
        error_ = "cannot listen on 127.0.0.1:" + QString::number(port) + ": " + server_.errorString();
        return false;
    }
    return true;
}

bool WebServiceStandIn::LoadFixtures()
{
    auto load = [this](const QString& name, QVariant* out) {
        QFile file(dataDir_ + "/" + name);
        if (!file.open(QIODevice::ReadOnly))
        {
            error_ = "cannot read the fixture " + file.fileName();
            return false;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (doc.isNull())
        {
            error_ = "the fixture " + file.fileName() + " is not JSON: " + parseError.errorString() + " at offset " +
                     QString::number(parseError.offset);
            return false;
        }
        *out = doc.toVariant();
        return true;
    };
    QVariant accounts, launches, worlds;
    if (!load("accounts.json", &accounts) || !load("launches.json", &launches) || !load("servers.json", &worlds))
        return false;
    for (const QVariant& v : accounts.toMap().value("Accounts").toList())
        users_ << v.toMap();
    for (const QVariant& v : launches.toMap().value("Launches").toList())
        launches_ << v.toMap();
    for (const QVariant& v : worlds.toList())
        worlds_ << v.toMap();
    return true;
}

QVariantMap WebServiceStandIn::UserByHash(const QByteArray& hash) const
{
    if (hash.isEmpty() || revoked_.contains(hash))
        return QVariantMap();
    for (const QVariantMap& user : users_)
        if (user.value("Userhash").toString().toUtf8() == hash)
            return user;
    return QVariantMap();
}

QVariantMap WebServiceStandIn::UserByCredentials(const QString& name, const QString& password) const
{
    for (const QVariantMap& user : users_)
        if (user.value("Username").toString() == name && user.value("Password").toString() == password)
            return user;
    return QVariantMap();
}

QVariantMap WebServiceStandIn::LaunchById(const QString& id) const
{
    for (const QVariantMap& launch : launches_)
        if (launch.value("id").toString() == id)
            return launch;
    return QVariantMap();
}

void WebServiceStandIn::OnNewConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection())
    {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void WebServiceStandIn::OnReadyRead(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    auto fail = [socket](int status) {
        const QByteArray reason = Reason(status);
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    };
    if (buffer.size() > cMaxRequestBytes)
        return fail(413);
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
    {
        socket->setProperty("buffer", buffer);
        return;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return fail(400);
    StandInRequest request;
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const int q = target.indexOf('?');
    request.path = q < 0 ? target : target.left(q);
    request.query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i)
    {
        const int colon = lines[i].indexOf(':');
        if (colon <= 0)
            return fail(400);
        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    bool ok = true;
    const int length = request.headers.contains("content-length") ? request.Header("content-length").toInt(&ok) : 0;
    if (!ok || length < 0)
        return fail(400);
    if (buffer.size() < headerEnd + 4 + length)
    {
        socket->setProperty("buffer", buffer);
        return;
    }
    request.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("buffer", QByteArray());

    const StandInResponse response = Handle(request);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " " + Reason(response.status) + "\r\n";
    for (const auto& h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.status == 304 ? 0 : response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (request.method != "HEAD" && response.status != 304)
        out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}

StandInResponse WebServiceStandIn::Handle(const StandInRequest& request)
{
    const QByteArray path = request.path;
    if (path == "/dariziauth/")
        return Auth(request);
    if (path == "/darizilogin/")
        return LoginPage(request, false);
    if (path == "/darizilaunch/")
        return LoginPage(request, true);
    if (path == "/darizilogin/EditProfile.aspx")
        return EditProfilePage(request);
    if (path == "/darizilogout/")
        return LogoutPage(request);
    if (path == "/darizilaunch/Verify.aspx")
        return LaunchVerify(request);
    if (path == "/darizistart/")
        return Start(request);
    if (path == "/darizistatus/")
        return Fixture(request, "servers.json", true);
    if (path == "/dariziusers/")
        return Fixture(request, "online-users.json", true);
    if (path == "/dariziscore/")
        return Fixture(request, "scores.json", true);
    if (path == "/darizistats/")
        return Fixture(request, "stats.json", true);
    if (path == "/darizinews/")
        return Fixture(request, "news.json", true);
    if (path == "/avatar/Avatars.ashx")
        return Fixture(request, "avatars.json", true);
    if (path == "/dariziavatar/")
        return AvatarSet(request);
    if (path == "/darizireport/")
        return SupportReport(request);
    // The static file store.
    if (path == "/promotions/orvanite-promotions.json")
        return Fixture(request, "promotions.json", false);
    if (path == "/avatars/avatar-editor/avatar-editor.txml")
        return Fixture(request, "avatar-editor.txml", false);
    return StandInResponse::Text("No such resource: " + path, 404);
}

StandInResponse WebServiceStandIn::Fixture(const StandInRequest& request, const QString& fileName, bool needsSession)
{
    if (needsSession && UserByHash(request.Header("userhash")).isEmpty())
        return StandInResponse::Text("Sign in first.", 401);
    QFile file(dataDir_ + "/" + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return StandInResponse::Text("Missing fixture " + fileName.toUtf8(), 500);
    const QDateTime modified = QFileInfo(file).lastModified().toUTC();
    const QDateTime modifiedSeconds = QDateTime::fromSecsSinceEpoch(modified.toSecsSinceEpoch(), Qt::UTC);
    StandInResponse r = fileName.endsWith(".json") ? StandInResponse::Json(QByteArray())
                                                   : StandInResponse::Text(QByteArray(), 200);
    r.SetHeader("Last-Modified", HttpDate(modifiedSeconds));
    const QDateTime since = ParseHttpDate(request.Header("if-modified-since"));
    if (since.isValid() && modifiedSeconds <= since)
    {
        r.status = 304;
        return r;
    }
    r.body = file.readAll();
    return r;
}

StandInResponse WebServiceStandIn::Auth(const StandInRequest& request)
{
    const QVariantMap user = UserByHash(request.Header("userhash"));
    if (user.isEmpty())
        return StandInResponse::Text("Session unknown or expired.", 401);
    return StandInResponse::Json(QJsonDocument::fromVariant(PublicUser(user)).toJson(QJsonDocument::Compact));
}

StandInResponse WebServiceStandIn::LoginPage(const StandInRequest& request, bool launch)
{
    const QString id = request.Item("id");
    QVariantMap launchEntry;
    if (launch)
    {
        launchEntry = LaunchById(id);
        if (launchEntry.isEmpty())
            return StandInResponse::Html(Page("Launch", "<p id=\"state\">unknown-launch</p>"), 404);
    }
    QString message;
    if (request.method == "POST")
    {
        const QVariantMap user = UserByCredentials(request.Item("username"), request.Item("password"));
        if (!user.isEmpty())
        {
            const QByteArray hash = user.value("Userhash").toString().toUtf8();
            revoked_.remove(hash);
            const QString h = JsString(QString::fromUtf8(hash)), name = JsString(user.value("Username").toString()),
                          image = JsString(user.value("ProfileImageUrl").toString()),
                          avatar = JsString(user.value("AvatarUrl").toString());
            QString call;
            if (!launch)
                call = "dariziAuthenticator.Authenticated(true, " + h + ", " + name + ", " + image + ");";
            else if (launchEntry.value("Type").toString().startsWith("filter"))
                call = "dariziAuthenticator.AuthenticatedAndFilter(true, " + h + ", " + name + ", " + image + ", " +
                       avatar + ");";
            else
                call = "dariziAuthenticator.AuthenticatedAndLogin(true, " + h + ", " + name + ", " + image + ", " +
                       avatar + ", " + JsString(launchEntry.value("SceneIds").toList().value(0).toString()) + ");";
            const QString script = "<script>var s = document.getElementById('state');"
                                   "if (window.dariziAuthenticator) { s.textContent = 'handed-over'; " +
                                   call + " } else { s.textContent = 'no-bridge'; }</script>";
            return StandInResponse::Html(Page("Signed in", "<p id=\"state\">signed-in</p>" + script));
        }
        message = "<p id=\"error\">Wrong user name or password.</p>";
    }
    const QString action = launch ? "/darizilaunch/?id=" + QString::fromUtf8(QUrl::toPercentEncoding(id)) : "/darizilogin/";
    const QString form = "<h1>Sign in</h1>" + message + "<form id=\"login\" method=\"post\" action=\"" +
                         action.toHtmlEscaped() +
                         "\"><input id=\"username\" name=\"username\"><input id=\"password\" name=\"password\" "
                         "type=\"password\"><input type=\"submit\" value=\"Sign in\"></form>"
                         "<p id=\"bridge\"></p><script>document.getElementById('bridge').textContent = "
                         "window.dariziAuthenticator ? 'bridge' : 'no-bridge';</script>";
    return StandInResponse::Html(Page("Sign in", form));
}

StandInResponse WebServiceStandIn::LogoutPage(const StandInRequest& request)
{
    const QByteArray hash = request.Header("userhash");
    if (!UserByHash(hash).isEmpty())
        revoked_.insert(hash);
    return StandInResponse::Html(Page("Signed out", "<p id=\"state\">signed-out</p>"));
}

StandInResponse WebServiceStandIn::EditProfilePage(const StandInRequest& request)
{
    const QVariantMap user = UserByHash(request.Header("userhash"));
    if (user.isEmpty())
        return StandInResponse::Html(Page("Profile", "<p id=\"state\">sign-in-first</p>"), 401);
    return StandInResponse::Html(
        Page("Profile", "<p id=\"state\">profile</p><p id=\"name\">" + user.value("Username").toString().toHtmlEscaped() +
                            "</p>"));
}

StandInResponse WebServiceStandIn::Start(const StandInRequest& request)
{
    if (UserByHash(request.Header("userhash")).isEmpty())
        return StandInResponse::Text("Sign in first.", 401);
    const QString id = QString::fromUtf8(request.Header("txmlid"));
    const QString url = QString::fromUtf8(request.Header("txmlurl"));
    for (const QVariantMap& world : worlds_)
    {
        if ((!id.isEmpty() && world.value("TxmlId").toString() == id) ||
            (!url.isEmpty() && world.value("TxmlUrl").toString() == url))
        {
            QVariantMap reply;
            reply["LoginUrl"] = world.value("LoginUrl");
            reply["NewServer"] = world.value("NewServer", false);
            return StandInResponse::Json(QJsonDocument::fromVariant(reply).toJson(QJsonDocument::Compact));
        }
    }
    return StandInResponse::Text("The world you asked for does not exist.", 404);
}

StandInResponse WebServiceStandIn::LaunchVerify(const StandInRequest& request)
{
    const QVariantMap launch = LaunchById(request.Item("id"));
    if (launch.isEmpty())
        return StandInResponse::Text("Unknown launch link.", 404);
    QVariantMap reply;
    for (const char* key : {"id", "Type", "SceneIds", "OpenUrl"})
        if (launch.contains(key))
            reply[key] = launch[key];
    // A launch link verified with a live session keeps it.
    const QByteArray hash = request.Header("userhash");
    if (!UserByHash(hash).isEmpty())
        reply["Userhash"] = QString::fromUtf8(hash);
    else if (launch.contains("Userhash"))
        reply["Userhash"] = launch["Userhash"];
    return StandInResponse::Json(QJsonDocument::fromVariant(reply).toJson(QJsonDocument::Compact));
}

StandInResponse WebServiceStandIn::AvatarSet(const StandInRequest& request)
{
    if (UserByHash(request.Header("userhash")).isEmpty())
        return StandInResponse::Text("Sign in first.", 401);
    if (request.Header("avatarurl").isEmpty())
        return StandInResponse::Text("No avatar given.", 400);
    return StandInResponse::Text("Avatar stored.", 200);
}

StandInResponse WebServiceStandIn::SupportReport(const StandInRequest& request)
{
    if (request.method != "POST")
        return StandInResponse::Text("Send the report with POST.", 405);
    if (UserByHash(request.Header("userhash")).isEmpty())
        return StandInResponse::Text("Sign in first.", 401);
    if (request.body.trimmed().isEmpty())
        return StandInResponse::Text("The report is empty.", 400);
    ++reports_;
    QTextStream(stdout) << "support report " << reports_ << ": " << request.body.size() << " bytes" << Qt::endl;
    return StandInResponse::Text("Report received.", 200);
}
