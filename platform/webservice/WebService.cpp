/*
 * Plays a game client's web service on the local machine, answering HTTP requests from fixture
 * files in a data folder. Start listens, then loads accounts, launch links and worlds into memory;
 * the other fixtures are read from disk when asked for. Handle picks an answer by the request's
 * path. A session is the account's Userhash sent in the "userhash" header: UserByHash looks it up,
 * logging out puts it in revoked_, and signing in takes it out again. Avatars chosen during the
 * run are kept in chosenAvatars_ and laid over the loaded accounts.
 */
#include "WebService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

namespace
{
    /// A JavaScript string literal.
    QString JsString(const QString& text)
    {
        // The text is wrapped in a one-element array so that Qt's JSON writer does the quoting and
        // escaping, then the two brackets are cut off: a"b becomes ["a\"b"] and then "a\"b", with
        // its quotes kept.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }

    // Copies a fixed list of fields, so Password and Userhash stay out of the reply. A field the
    // account lacks is left out, not sent as null.
    QVariantMap PublicUser(const QVariantMap& user)
    {
        QVariantMap out;
        for (const char* key : {"Username", "Gender", "ProfileImageUrl", "AvatarUrl", "OEP"})
            if (user.contains(key))
                out[key] = user[key];
        return out;
    }

    // The title is escaped here but the body goes in as it stands, because it carries markup.
    // Callers must escape any plain text they put into the body.
    QString Page(const QString& title, const QString& body)
    {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title.toHtmlEscaped() +
               "</title></head><body>" + body + "</body></html>";
    }
}

// The folder is made absolute at once, so a later change of the working directory does not move
// the fixtures. The handler captures this, so the object must outlive the requests its server
// hands over.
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

// WorldLoginUrl reads these two when it builds an address, so a change shows in the login URLs of
// later replies.
void WebServiceStandIn::SetWorldAddress(const QString& host, quint16 port)
{
    worldHost_ = host;
    worldPort_ = port;
}

// Splits host:port at the last colon, so that a host with colons of its own stays whole. The
// outputs are written only on success; a failed call leaves the caller's values alone.
bool WebServiceStandIn::ParseWorldAddress(const QString& text, QString& host, quint16& port)
{
    const int colon = text.lastIndexOf(':');
    // Catches both a missing colon (-1) and an empty host (0).
    if (colon <= 0)
        return false;
    bool ok = false;
    // The port is read as a wider number and checked before it is narrowed: 65536 is refused here,
    // while the cast to quint16 would turn it into 0.
    const uint p = text.mid(colon + 1).toUInt(&ok);
    QUrl check;
    check.setHost(text.left(colon), QUrl::StrictMode);
    if (!ok || p == 0 || p > 65535 || !check.isValid() || check.host().isEmpty())
        return false;
    host = check.host();
    port = quint16(p);
    return true;
}

// Points a world's login URL at the configured host and port and keeps its scheme, path and other
// query items. A null user name leaves the query untouched, while an empty one that is not null
// still sets the item. Text that does not parse as a URL comes back unchanged.
QString WebServiceStandIn::WorldLoginUrl(const QString& loginUrl, const QString& userName) const
{
    QUrl url(loginUrl, QUrl::StrictMode);
    if (!url.isValid())
        return loginUrl;
    url.setHost(worldHost_);
    url.setPort(worldPort_);
    if (!userName.isNull())
    {
        // The item keeps its place; the name travels percent-encoded.
        QUrlQuery query(url);
        // The items are taken in encoded form so that they go back as they came: an item holding
        // %26 keeps it and does not turn into a separator.
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(userName));
        bool found = false;
        for (auto& item : items)
            if (item.first == "username")
            {
                item.second = encoded;
                found = true;
            }
        // Without a username item the name is put in front: ?world=3 and the name "Ann B" give
        // ?username=Ann%20B&world=3.
        if (!found)
            items.prepend({"username", encoded});
        query.setQueryItems(items);
        url.setQuery(query);
    }
    return url.toString(QUrl::FullyEncoded);
}

// Replaces text in the raw bytes instead of writing the JSON anew, which would lose the fixture's
// spacing and key order. JSON that does not parse to an array has no entries to visit and is
// returned unchanged.
QByteArray WebServiceStandIn::WorldList(const QByteArray& fixture) const
{
    // Only the login URLs change; the list keeps the fixture's text.
    QByteArray out = fixture;
    for (const QJsonValue& world : QJsonDocument::fromJson(fixture).array())
    {
        const QString url = world.toObject().value("LoginUrl").toString();
        if (!url.isEmpty())
            out.replace(JsString(url).toUtf8(), JsString(WorldLoginUrl(url)).toUtf8());
    }
    return out;
}

// Returns true once the server listens on the loopback address and the fixtures are loaded. If
// loading fails the port is closed again, and error_ keeps the reason.
bool WebServiceStandIn::Start(quint16 port)
{
    // The fixtures name the origin, which is known once the port is.
    if (!server_.Listen(QHostAddress::LocalHost, port, &error_))
        return false;
    if (LoadFixtures())
        return true;
    server_.close();
    return false;
}

// Reads the file anew on each call and fills in the server's origin, so an edited fixture shows in
// the next answer that uses it. The accounts, launches and worlds held in memory do not follow
// such edits.
bool WebServiceStandIn::ReadFixture(const QString& fileName, QByteArray* bytes) const
{
    QFile file(dataDir_ + "/" + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.readAll().replace("{{ORIGIN}}", Origin().toUtf8());
    return true;
}

bool WebServiceStandIn::LoadFixtures()
{
    // Reads and parses one fixture. On failure it leaves the output alone and puts the path and
    // the cause, with the parser's offset for bad JSON, into error_.
    auto load = [this](const QString& name, QVariant* out) {
        const QString path = dataDir_ + "/" + name;
        QByteArray bytes;
        if (!ReadFixture(name, &bytes))
        {
            error_ = "cannot read the fixture " + path;
            return false;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
        if (doc.isNull())
        {
            error_ = "the fixture " + path + " is not JSON: " + parseError.errorString() + " at offset " +
                     QString::number(parseError.offset);
            return false;
        }
        *out = doc.toVariant();
        return true;
    };
    QVariant accounts, launches, worlds;
    // Loading stops at the first fixture that fails, so error_ describes that one and the three
    // lists are not touched.
    if (!load("accounts.json", &accounts) || !load("launches.json", &launches) || !load("servers.json", &worlds))
        return false;
    // A missing "Accounts" or "Launches" key gives an empty list, not an error. The worlds fixture
    // differs from these two in being a bare array. Entries are appended, so a second load would
    // double them.
    for (const QVariant& v : accounts.toMap().value("Accounts").toList())
        users_ << v.toMap();
    for (const QVariant& v : launches.toMap().value("Launches").toList())
        launches_ << v.toMap();
    for (const QVariant& v : worlds.toList())
        worlds_ << v.toMap();
    return true;
}

// An empty map means no live session, which callers test with isEmpty().
QVariantMap WebServiceStandIn::UserByHash(const QByteArray& hash) const
{
    // The empty hash must be turned away before the loop: an account without a Userhash yields an
    // empty string and would compare equal to it.
    if (hash.isEmpty() || revoked_.contains(hash))
        return QVariantMap();
    for (const QVariantMap& user : users_)
        if (user.value("Userhash").toString().toUtf8() == hash)
            return WithChosenAvatar(user);
    return QVariantMap();
}

// Works on its own copy of the record, so users_ keeps the avatar from the fixture and the choice
// stays a layer on top, keyed by Userhash.
QVariantMap WebServiceStandIn::WithChosenAvatar(QVariantMap user) const
{
    const QByteArray hash = user.value("Userhash").toString().toUtf8();
    if (chosenAvatars_.contains(hash))
        user["AvatarUrl"] = chosenAvatars_.value(hash);
    return user;
}

// Both name and password must match exactly, case included. The map returned is the full account
// record, password included, so callers pick single fields from it for a page.
QVariantMap WebServiceStandIn::UserByCredentials(const QString& name, const QString& password) const
{
    for (const QVariantMap& user : users_)
        if (user.value("Username").toString() == name && user.value("Password").toString() == password)
            return WithChosenAvatar(user);
    return QVariantMap();
}

// The first entry with the id wins; an empty map means there is none.
QVariantMap WebServiceStandIn::LaunchById(const QString& id) const
{
    for (const QVariantMap& launch : launches_)
        if (launch.value("id").toString() == id)
            return launch;
    return QVariantMap();
}

// Paths are compared whole, trailing slash included, so /darizinews without its slash is not the
// news feed. What no branch claims goes to StaticFile, which also gives the 404 for unknown paths.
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
        return Fixture(request, "servers.json", true, [this](const QByteArray& b) { return WorldList(b); });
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
    return StaticFile(request);
}

// Answers 304 with an empty body when the client's copy is current, and otherwise calls read for
// the content. A valid notBefore that is later than the file's own time takes its place, for
// bodies that depend on more than the file.
StandInResponse WebServiceStandIn::Dated(const StandInRequest& request, const QString& path,
                                         const QByteArray& contentType,
                                         const std::function<QByteArray(const QString&)>& read,
                                         const QDateTime& notBefore)
{
    QDateTime modified = QFileInfo(path).lastModified().toUTC();
    if (notBefore.isValid() && notBefore > modified)
        modified = notBefore;
    // HTTP dates carry whole seconds. A file changed at 10.7 s is announced as 10 s; compared
    // unrounded, the client's returned 10 s would be older than 10.7 s and the answer would never
    // be 304.
    const QDateTime modifiedSeconds = QDateTime::fromSecsSinceEpoch(modified.toSecsSinceEpoch(), Qt::UTC);
    StandInResponse r = StandInResponse::Bytes(QByteArray(), contentType);
    r.SetHeader("Last-Modified", StandInHttpServer::HttpDate(modifiedSeconds));
    const QDateTime since = StandInHttpServer::ParseHttpDate(request.Header("if-modified-since"));
    if (since.isValid() && modifiedSeconds <= since)
    {
        r.status = 304;
        return r;
    }
    r.body = read(path);
    return r;
}

// The session is checked before the disk is touched, so a signed-out client gets 401 even for a
// missing fixture, which otherwise gives 500. The bytes are ready before Dated runs, and its
// reader just hands them over.
StandInResponse WebServiceStandIn::Fixture(const StandInRequest& request, const QString& fileName, bool needsSession,
                                           const std::function<QByteArray(const QByteArray&)>& rewrite)
{
    if (needsSession && UserByHash(request.Header("userhash")).isEmpty())
        return StandInResponse::Text("Sign in first.", 401);
    QByteArray bytes;
    if (!ReadFixture(fileName, &bytes))
        return StandInResponse::Text("Missing fixture " + fileName.toUtf8(), 500);
    if (rewrite)
        bytes = rewrite(bytes);
    const QByteArray type = fileName.endsWith(".json") ? "application/json; charset=utf-8" : "text/plain; charset=utf-8";
    // A rewritten body depends on this run's settings too.
    return Dated(request, dataDir_ + "/" + fileName, type, [&bytes](const QString&) { return bytes; },
                 rewrite ? started_ : QDateTime());
}

StandInResponse WebServiceStandIn::StaticFile(const StandInRequest& request)
{
    const QByteArray raw = request.path;
    const StandInResponse missing = StandInResponse::Text("No such resource: " + raw, 404);
    if (request.method != "GET" && request.method != "HEAD")
        return missing;
    // Only plain names below the folder: no "..", no empty or hidden
    // segments, no back slashes or control characters.
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
    // The split works on the decoded path, so %2e%2e and %2f are judged by the checks below as the
    // dots and slash they stand for.
    const QStringList segments = decoded.mid(1).split('/');
    if (!decoded.startsWith('/') || decoded.size() < 2)
        return missing;
    for (const QString& segment : segments)
    {
        if (segment.isEmpty() || segment.startsWith('.') || segment.contains('\\'))
            return missing;
        for (const QChar c : segment)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return missing;
    }
    // Canonical paths have symbolic links resolved, so a link inside the folder that leads out of
    // it fails the prefix test. The added slash matters: without it /data/static-old would pass as
    // lying under /data/static. A file that does not exist has an empty canonical path and gets
    // the same 404.
    const QString root = QFileInfo(dataDir_ + "/static").canonicalFilePath();
    const QFileInfo file(dataDir_ + "/static/" + segments.join('/'));
    const QString canonical = file.canonicalFilePath();
    if (root.isEmpty() || canonical.isEmpty() || !canonical.startsWith(root + "/") || !file.isFile())
        return missing;

    static const QHash<QString, QByteArray> types = {
        {"png", "image/png"},          {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},          {"json", "application/json; charset=utf-8"},
        {"txml", "text/xml; charset=utf-8"}, {"xml", "text/xml; charset=utf-8"},
        {"html", "text/html; charset=utf-8"}, {"txt", "text/plain; charset=utf-8"}};
    // The suffix is lower-cased first, so map.PNG is served as image/png; an unlisted suffix falls
    // back to plain bytes.
    const QByteArray type = types.value(file.suffix().toLower(), "application/octet-stream");
    return Dated(request, canonical, type, [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    });
}

// Tells the client who its session belongs to. The record comes through UserByHash, so an avatar
// chosen during this run is already in it.
StandInResponse WebServiceStandIn::Auth(const StandInRequest& request)
{
    const QVariantMap user = UserByHash(request.Header("userhash"));
    if (user.isEmpty())
        return StandInResponse::Text("Session unknown or expired.", 401);
    return StandInResponse::Json(QJsonDocument::fromVariant(PublicUser(user)).toJson(QJsonDocument::Compact));
}

// Serves two entrances: the plain login and, with launch set, a launch link whose id must exist
// before anything else happens. A GET shows the form; a POST with good credentials returns a page
// whose script hands the session to the client, and one with bad credentials falls through to the
// form with a message.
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
            // An account's hash is fixed by its fixture, so signing in after a logout brings back
            // the same one. Unless it leaves revoked_ here, UserByHash would go on refusing the
            // new session.
            revoked_.remove(hash);
            const QString h = JsString(QString::fromUtf8(hash)), name = JsString(user.value("Username").toString()),
                          image = JsString(user.value("ProfileImageUrl").toString()),
                          avatar = JsString(user.value("AvatarUrl").toString());
            // The launch's Type chooses the client function: one that starts with "filter" gets
            // the avatar as its last argument, the others get the first of SceneIds as well. With
            // no scenes that last argument is an empty string literal.
            QString call;
            if (!launch)
                call = "dariziAuthenticator.Authenticated(true, " + h + ", " + name + ", " + image + ");";
            else if (launchEntry.value("Type").toString().startsWith("filter"))
                call = "dariziAuthenticator.AuthenticatedAndFilter(true, " + h + ", " + name + ", " + image + ", " +
                       avatar + ");";
            else
                call = "dariziAuthenticator.AuthenticatedAndLogin(true, " + h + ", " + name + ", " + image + ", " +
                       avatar + ", " + JsString(launchEntry.value("SceneIds").toList().value(0).toString()) + ");";
            // In a browser without the client's bridge object the script makes no call and shows
            // no-bridge, so the page still works there.
            const QString script = "<script>var s = document.getElementById('state');"
                                   "if (window.dariziAuthenticator) { s.textContent = 'handed-over'; " +
                                   call + " } else { s.textContent = 'no-bridge'; }</script>";
            return StandInResponse::Html(Page("Signed in", "<p id=\"state\">signed-in</p>" + script));
        }
        message = "<p id=\"error\">Wrong user name or password.</p>";
    }
    // The launch id goes into the form's address, percent-encoded, so that the POST names the same
    // launch as the page did.
    const QString action = launch ? "/darizilaunch/?id=" + QString::fromUtf8(QUrl::toPercentEncoding(id)) : "/darizilogin/";
    // The fields are labelled; the page-bridge marker is for the tests' eyes
    // only (hidden).
    const QString form = "<h1>Sign in</h1>" + message + "<form id=\"login\" method=\"post\" action=\"" +
                         action.toHtmlEscaped() +
                         "\"><label for=\"username\">User name</label> <input id=\"username\" name=\"username\"> "
                         "<label for=\"password\">Password</label> <input id=\"password\" name=\"password\" "
                         "type=\"password\"> <input type=\"submit\" value=\"Sign in\"></form>"
                         "<p id=\"accounts\">The demo accounts are listed in data/webservice/accounts.json.</p>"
                         "<p id=\"bridge\" hidden></p><script>document.getElementById('bridge').textContent = "
                         "window.dariziAuthenticator ? 'bridge' : 'no-bridge';</script>";
    return StandInResponse::Html(Page("Sign in", form));
}

// Only a hash with a live session is added to revoked_, so unknown values do not pile up there.
// The page is the same either way.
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
    // The way back: the page hands the session back to the client, as the
    // login page does, and the client shows its lobby again.
    const QString call = "dariziAuthenticator.Authenticated(true, " + JsString(QString::fromUtf8(request.Header("userhash"))) + ", " +
                         JsString(user.value("Username").toString()) + ", " +
                         JsString(user.value("ProfileImageUrl").toString()) + ");";
    // The call sits in a double-quoted attribute and its string literals have double quotes
    // themselves, so it must be HTML-escaped: "Ann" becomes &quot;Ann&quot;, which the browser
    // turns back before running it. LoginPage puts its call in a script element, where such
    // escapes would not be undone.
    const QString back = "<p><a id=\"back\" href=\"#\" onclick=\"if (window.dariziAuthenticator) { " +
                         call.toHtmlEscaped() + " } return false;\">Back to the lobby</a></p>";
    return StandInResponse::Html(Page("Profile", "<p id=\"state\">profile</p><p id=\"name\">" +
                                                     user.value("Username").toString().toHtmlEscaped() + "</p>" + back));
}

// Looks up the world a signed-in client names by id or by URL and replies with the login address
// made out to that user.
StandInResponse WebServiceStandIn::Start(const StandInRequest& request)
{
    const QVariantMap user = UserByHash(request.Header("userhash"));
    if (user.isEmpty())
        return StandInResponse::Text("Sign in first.", 401);
    // The account's name as the client reads it (the record's "Username"
    // is percent-encoded UTF-8).
    const QString userName = QUrl::fromPercentEncoding(user.value("Username").toString().toUtf8());
    const QString id = QString::fromUtf8(request.Header("txmlid"));
    const QString url = QString::fromUtf8(request.Header("txmlurl"));
    for (const QVariantMap& world : worlds_)
    {
        // The first world in list order that matches either header wins, even if a later one
        // matches the other. An empty header is ignored, as it would otherwise match a world that
        // lacks the field.
        if ((!id.isEmpty() && world.value("TxmlId").toString() == id) ||
            (!url.isEmpty() && world.value("TxmlUrl").toString() == url))
        {
            QVariantMap reply;
            // The decoded name is needed here because WorldLoginUrl encodes it: Ann%20B passed
            // undecoded would come out as Ann%2520B.
            reply["LoginUrl"] = WorldLoginUrl(world.value("LoginUrl").toString(), userName);
            reply["NewServer"] = world.value("NewServer", false);
            return StandInResponse::Json(QJsonDocument::fromVariant(reply).toJson(QJsonDocument::Compact));
        }
    }
    return StandInResponse::Text("The world you asked for does not exist.", 404);
}

// Describes a launch link without asking for a session. The reply takes just the listed fields
// from the entry, and the session hash is settled separately below.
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
    // A live session in the request comes before the hash stored with the link. If neither exists
    // the reply has no Userhash.
    if (!UserByHash(hash).isEmpty())
        reply["Userhash"] = QString::fromUtf8(hash);
    else if (launch.contains("Userhash"))
        reply["Userhash"] = launch["Userhash"];
    return StandInResponse::Json(QJsonDocument::fromVariant(reply).toJson(QJsonDocument::Compact));
}

// Remembers the avatar address for the session's account. WithChosenAvatar then puts it into later
// lookups by hash or by credentials; a second choice replaces the first, and nothing is written to
// disk.
StandInResponse WebServiceStandIn::AvatarSet(const StandInRequest& request)
{
    if (UserByHash(request.Header("userhash")).isEmpty())
        return StandInResponse::Text("Sign in first.", 401);
    const QByteArray avatar = request.Header("avatarurl");
    if (avatar.isEmpty())
        return StandInResponse::Text("No avatar given.", 400);
    // A web address of at most 2 KiB.
    const QUrl url(QString::fromUtf8(avatar), QUrl::StrictMode);
    // The size is counted in bytes as received: 2048 still passes, 2049 does not.
    if (avatar.size() > 2048 || !url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
        return StandInResponse::Text("Not an avatar address.", 400);
    chosenAvatars_[request.Header("userhash")] = QString::fromUtf8(avatar);
    return StandInResponse::Text("Avatar stored.", 200);
}

// Takes a support report from a signed-in client, stores it if a folder is set and prints a line
// about it. The method, the session and the content are checked in that order, before the counter
// moves.
StandInResponse WebServiceStandIn::SupportReport(const StandInRequest& request)
{
    if (request.method != "POST")
        return StandInResponse::Text("Send the report with POST.", 405);
    if (UserByHash(request.Header("userhash")).isEmpty())
        return StandInResponse::Text("Sign in first.", 401);
    // Trimming serves this test alone; the stored body keeps its white space.
    if (request.body.trimmed().isEmpty())
        return StandInResponse::Text("The report is empty.", 400);
    ++reports_;
    QString stored;
    if (!reportsDir_.isEmpty())
    {
        // The body byte for byte, in a file of its own: the reports of an
        // earlier run in the folder stay (the number goes on past them). A
        // report that cannot be stored is refused.
        QDir().mkpath(reportsDir_);
        QFile file;
        // The loop moves the counter itself: with report-1.txt to report-3.txt in the folder and
        // the counter at 1, it stops at 4, and the next report starts its search at 5.
        for (;; ++reports_)
        {
            file.setFileName(QDir(reportsDir_).filePath(QString("report-%1.txt").arg(reports_)));
            if (!file.exists())
                break;
        }
        // NewOnly makes opening fail if the file has appeared since the check above, so an
        // existing report is not overwritten. A short write counts as a failure too.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(request.body) != request.body.size())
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
