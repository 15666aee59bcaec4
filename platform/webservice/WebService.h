// A local stand-in of the maker's web service and of the public static file
// store: HTTP/1.1 on one loopback port, answers built from the fixture files
// of a data folder. Used by the tests and for running the client locally.
#pragma once

#include "StandInHttp.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>

class WebServiceStandIn : public QObject
{
    Q_OBJECT

public:
    explicit WebServiceStandIn(const QString& dataDir, QObject* parent = nullptr);

    /// Listens on 127.0.0.1:port (0: any free port) and loads the fixtures.
    /// False with a reason in ErrorString() when either fails.
    bool Start(quint16 port);
    QString ErrorString() const { return error_; }
    quint16 Port() const { return server_.serverPort(); }
    QString Origin() const;
    /// The world every login URL of the world list names (host and port of
    /// "--world"; default 127.0.0.1:2345).
    void SetWorldAddress(const QString& host, quint16 port);
    /// host:port as "--world" gives it; false for anything else.
    static bool ParseWorldAddress(const QString& text, QString& host, quint16& port);

    /// Where each received support report is also written, as
    /// "report-<n>.txt" (n counting from 1, past the reports already
    /// there); empty: nowhere.
    void SetReportsDir(const QString& dir) { reportsDir_ = dir; }

    /// Answers one parsed request (also used without a socket).
    StandInResponse Handle(const StandInRequest& request);

private:
    bool LoadFixtures();
    QVariantMap UserByHash(const QByteArray& hash) const;
    QVariantMap UserByCredentials(const QString& name, const QString& password) const;
    QVariantMap LaunchById(const QString& id) const;

    /// The fixture's bytes with every "{{ORIGIN}}" written as this service's
    /// origin; false when it cannot be read.
    bool ReadFixture(const QString& fileName, QByteArray* bytes) const;
    /// A fixture file; a body rewrite counts as changed since the service started.
    StandInResponse Fixture(const StandInRequest& request, const QString& fileName, bool needsSession,
                            const std::function<QByteArray(const QByteArray&)>& rewrite = nullptr);
    /// A file of the static folder ("<data>/static/") for a path that is no
    /// endpoint: 404 for a path outside the folder or no file.
    StandInResponse StaticFile(const StandInRequest& request);
    /// The file's bytes with "Last-Modified" (the file's time, or notBefore
    /// when that is later), or 304 when the request's "If-Modified-Since" is
    /// not older.
    static StandInResponse Dated(const StandInRequest& request, const QString& path, const QByteArray& contentType,
                                 const std::function<QByteArray(const QString&)>& read,
                                 const QDateTime& notBefore = QDateTime());
    /// A world's login URL at the world address; with a user name (not
    /// null) its "username" item names that account.
    QString WorldLoginUrl(const QString& loginUrl, const QString& userName = QString()) const;
    QByteArray WorldList(const QByteArray& fixture) const;
    StandInResponse Auth(const StandInRequest& request);
    StandInResponse LoginPage(const StandInRequest& request, bool launch);
    StandInResponse LogoutPage(const StandInRequest& request);
    StandInResponse EditProfilePage(const StandInRequest& request);
    StandInResponse Start(const StandInRequest& request);
    StandInResponse LaunchVerify(const StandInRequest& request);
    StandInResponse AvatarSet(const StandInRequest& request);
    StandInResponse SupportReport(const StandInRequest& request);

    QString dataDir_;
    QString error_;
    StandInHttpServer server_;
    QList<QVariantMap> users_;
    QList<QVariantMap> launches_;
    QList<QVariantMap> worlds_;
    /// Session hashes signed out since they were handed out.
    QSet<QByteArray> revoked_;
    /// Avatars stored by the avatar editor, by session hash, for this run
    /// only; the session check and the sign-in answer them as "AvatarUrl".
    QHash<QByteArray, QString> chosenAvatars_;
    /// The account with its stored avatar, if any.
    QVariantMap WithChosenAvatar(QVariantMap user) const;
    int reports_ = 0;
    QString worldHost_ = "127.0.0.1";
    quint16 worldPort_ = 2345;
    QDateTime started_ = QDateTime::currentDateTimeUtc();
    QString reportsDir_;
};
