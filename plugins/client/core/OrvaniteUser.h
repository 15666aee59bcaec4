// One user of the world connection: the signed-in user, or another client
// that the world server reports; with the permission level that the world
// server grants the connection, and pending queries for that level.
#pragma once

#include "CoreTypes.h"
#include "OrvaniteTypes.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class OrvaniteWorld;

/// A pending query for one connection's permission level. Its owner, the
/// OrvaniteUser, deletes it right after Completed; receivers keep no pointer.
class TravikUserAuthenticator : public QObject
{
    Q_OBJECT

public:
    explicit TravikUserAuthenticator(u32 connectionId);

    u32 ConnectionId() const { return connectionId_; }
    void EmitCompleted(Orvanite::PermissionLevel level);

signals:
    void Completed(int permissionLevel_, const QString& permissionLevelString);

private:
    friend class OrvaniteUser;
    u32 connectionId_;
};

/// Scripts see the name, gender, addresses, memberships, connection id and
/// permission level. The session hash is deliberately not part of the script
/// view: Hash() is no slot and there is no "hash" property.
class OrvaniteUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ Name)
    Q_PROPERTY(QString gender READ Gender)
    Q_PROPERTY(QString profilePictureUrl READ ProfilePictureUrl)
    Q_PROPERTY(QString avatarAppearanceUrl READ AvatarAppearanceUrl)
    Q_PROPERTY(u32 connectionId READ ConnectionId)

public:
    OrvaniteUser();
    ~OrvaniteUser() override;

    /// The session hash: its bytes up to the first zero byte, as 8-bit text.
    /// For the client's own use (login properties); never shown to scripts
    /// and never logged.
    QString Hash() const;

    void SetClientConnectionId(u32 connectionId);
    /// log true writes the information line (the own connection).
    void SetPermissionLevel(Orvanite::PermissionLevel level, bool log);
    /// Back to not connected: connection id 0, level unknown (Basic), pending
    /// queries deleted unanswered. The sign-in record stays.
    void Clear();

    /// Runs a deferred call on the event loop: (delay in ms, context, call).
    /// The default is a single-shot QTimer; tests inject their own.
    typedef std::function<void(int msec, QObject* context, std::function<void()> call)> Scheduler;
    void SetScheduler(const Scheduler& scheduler_);

public slots:
    /// The pending query for the current connection id, made when there is
    /// none. Never null; never answered within this call.
    TravikUserAuthenticator* RequestAuthentication();

    QString Name() const;
    QString Gender() const;
    QString ProfilePictureUrl() const;
    QString AvatarAppearanceUrl() const;
    QStringList OEPNames() const;
    QStringList OEPIds() const;
    QString OEPNameById(const QString& id) const;
    u32 ConnectionId() const;
    Orvanite::PermissionLevel PermissionLevel() const;
    QString PermissionLevelString() const;
    int PermissionLevelNumber() const;
    QString toString() const;

signals:
    /// Every level set (each message 401 for the connection), also an
    /// unchanged one.
    void PermissionLevelChanged(int permissionLevel);

private slots:
    TravikUserAuthenticator* Authenticator(u32 connectionId);
    void Process();
    void OnAuthenticated(Orvanite::User userData_);
    void OnAuthReset();

private:
    friend class OrvaniteWorld;
    friend class TravikPlugin;

    u32 connectionId_;
    bool permissionKnown_;
    Orvanite::User userData_;
    int permissionLevel_;
    QList<TravikUserAuthenticator*> authenticators_;
    Scheduler scheduler_;
};

typedef QList<OrvaniteUser*> OrvaniteUserList;
Q_DECLARE_METATYPE(OrvaniteUserList)
