#include "WebService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTextStream>
#include <QUrlQuery>

namespace
{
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

WebServiceStandIn::WebServiceStandIn(const QString& dataDir, QObject* parent)
    : QObject(parent),
      dataDir_(QDir(dataDir).absolutePath()),
      server_([this](const StandInRequest& request) { return Handle(request); })
{
}

QString WebServiceStandIn::Origin() const
{
    return server_.Origin();
}

bool WebServiceStandIn::Start(quint16 port)
{
    if (!LoadFixtures())
        return false;
    return server_.Listen(QHostAddress::LocalHost, port, &error_);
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
    r.SetHeader("Last-Modified", StandInHttpServer::HttpDate(modifiedSeconds));
    const QDateTime since = StandInHttpServer::ParseHttpDate(request.Header("if-modified-since"));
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
    QString stored;
    if (!reportsDir_.isEmpty())
    {
        // The body byte for byte; a report that cannot be stored is refused.
        QDir().mkpath(reportsDir_);
        QFile file(QDir(reportsDir_).filePath(QString("report-%1.txt").arg(reports_)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(request.body) != request.body.size())
        {
            QTextStream(stderr) << "support report " << reports_ << " not stored: " << file.errorString() << Qt::endl;
            return StandInResponse::Text("The report could not be stored.", 500);
        }
        stored = " in " + file.fileName();
    }
    QTextStream(stdout) << "support report " << reports_ << ": " << request.body.size() << " bytes" << stored
                        << Qt::endl;
    return StandInResponse::Text("Report received.", 200);
}
