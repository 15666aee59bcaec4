// The world the client is connected to, and a user object for every other
// client that the world server reports as connected.
#pragma once

#include "CoreTypes.h"
#include "OrvaniteTypes.h"
#include "OrvaniteUser.h"

#include <QObject>
#include <QString>

#include <cstddef>

class Framework;

class OrvaniteWorld : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ Name)
    Q_PROPERTY(QString id READ Id)
    Q_PROPERTY(QString OEPName READ OEPName)
    Q_PROPERTY(QString OEPId READ OEPId)
    Q_PROPERTY(bool public READ IsPublic)
    Q_PROPERTY(OrvaniteUserList users READ Users)

public:
    explicit OrvaniteWorld(Framework* framework);
    ~OrvaniteWorld() override;

    /// Forgets the world and deletes every user without UserLeft.
    void Clear();
    void SetServer(const Orvanite::Server& server);
    void SetWindowTitle(const QString& title);

    QString Name() const;
    QString Id() const;
    QString OEPName() const;
    QString OEPId() const;
    bool IsPublic() const;
    OrvaniteUserList Users() const;

    /// Body of the host's client-joined message (102): a VLE 7/7/16 user id,
    /// then, when bytes remain, a UTF-8 name with a u16 byte count. A
    /// truncated body is ignored with a warning and creates no user.
    void ClientJoined(const char* data, size_t numBytes);
    /// Body of the host's client-left message (103): a VLE 7/7/16 user id. A
    /// truncated body is ignored with a warning.
    void ClientLeft(const char* data, size_t numBytes);
    /// Removes and deletes every user with that id (and any null entry).
    void RemoveUser(u32 connectionId);

public slots:
    OrvaniteUser* User(u32 connectionId);
    QString toString() const;

signals:
    void UserJoined(OrvaniteUser* user);
    /// The pointer is valid only during the emission.
    void UserLeft(OrvaniteUser* user);

private:
    void SetMainWindowTitle(const QString& title);

    Framework* framework_;
    QString name_;
    QString id_;
    QString oepName_;
    QString oepId_;
    bool public_;
    OrvaniteUserList users_;
};
