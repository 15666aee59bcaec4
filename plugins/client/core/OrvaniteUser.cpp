#include "OrvaniteUser.h"

#include "LoggingFunctions.h"

#include <QTimer>

TravikUserAuthenticator::TravikUserAuthenticator(u32 connectionId_) : connectionId(connectionId_)
{
}

void TravikUserAuthenticator::EmitCompleted(Orvanite::PermissionLevel level)
{
    emit Completed(int(level), Orvanite::PermissionLevelToString(int(level)));
}

OrvaniteUser::OrvaniteUser()
    : connectionId(0),
      permissionKnown(false),
      permissionLevel(Orvanite::Basic),
      scheduler([](int msec, QObject* context, std::function<void()> call) {
          QTimer::singleShot(msec, context, call);
      })
{
}

OrvaniteUser::~OrvaniteUser()
{
    Clear();
}

void OrvaniteUser::SetScheduler(const Scheduler& s)
{
    scheduler = s;
}

TravikUserAuthenticator* OrvaniteUser::RequestAuthentication()
{
    TravikUserAuthenticator* authenticator = Authenticator(connectionId);
    if (!authenticator)
    {
        authenticator = new TravikUserAuthenticator(connectionId);
        authenticators.append(authenticator);
    }
    // Answered on a later turn of the event loop, once the caller has
    // connected to Completed.
    if (permissionKnown)
        scheduler(1, this, [this]() { Process(); });
    return authenticator;
}

TravikUserAuthenticator* OrvaniteUser::Authenticator(u32 id)
{
    for (TravikUserAuthenticator* a : authenticators)
        if (a && a->connectionId == id)
            return a;
    return nullptr;
}

void OrvaniteUser::Process()
{
    if (!permissionKnown)
        return;
    TravikUserAuthenticator* authenticator = Authenticator(connectionId);
    if (!authenticator)
        return;
    authenticator->EmitCompleted(Orvanite::PermissionLevel(permissionLevel));
    authenticators.removeOne(authenticator);
    delete authenticator;
}

void OrvaniteUser::SetClientConnectionId(u32 id)
{
    connectionId = id;
    for (TravikUserAuthenticator* a : authenticators)
        if (a && a->connectionId == 0)
            a->connectionId = id;
}

void OrvaniteUser::SetPermissionLevel(Orvanite::PermissionLevel level, bool log)
{
    if (log)
        LogInfo("[OrvaniteUser]: Received scene permission level " + Orvanite::PermissionLevelToString(int(level)));
    permissionKnown = true;
    permissionLevel = int(level);
    Process();
}

void OrvaniteUser::Clear()
{
    connectionId = 0;
    permissionKnown = false;
    permissionLevel = Orvanite::Basic;
    const QList<TravikUserAuthenticator*> pending = authenticators;
    authenticators.clear();
    qDeleteAll(pending);
}

void OrvaniteUser::OnAuthenticated(Orvanite::User data)
{
    userData = data;
}

void OrvaniteUser::OnAuthReset()
{
    userData = Orvanite::User();
}

QString OrvaniteUser::Name() const
{
    return userData.name;
}

QString OrvaniteUser::Hash() const
{
    const int zero = userData.hash.indexOf('\0');
    return QString::fromLatin1(zero >= 0 ? userData.hash.left(zero) : userData.hash);
}

QString OrvaniteUser::Gender() const
{
    return userData.gender;
}

QString OrvaniteUser::ProfilePictureUrl() const
{
    return userData.profilePictureUrl.toString(QUrl::FormattingOptions(QUrl::None));
}

QString OrvaniteUser::AvatarAppearanceUrl() const
{
    return userData.avatarAppearanceUrl.toString(QUrl::FormattingOptions(QUrl::None));
}

QStringList OrvaniteUser::OEPNames() const
{
    QStringList names;
    for (const Orvanite::OEP& oep : userData.oeps)
        names << oep.name;
    return names;
}

QStringList OrvaniteUser::OEPIds() const
{
    QStringList ids;
    for (const Orvanite::OEP& oep : userData.oeps)
        ids << oep.id;
    return ids;
}

QString OrvaniteUser::OEPNameById(const QString& id) const
{
    for (const Orvanite::OEP& oep : userData.oeps)
        if (oep.id == id)
            return oep.name;
    return QString();
}

u32 OrvaniteUser::ConnectionId() const
{
    return connectionId;
}

Orvanite::PermissionLevel OrvaniteUser::PermissionLevel() const
{
    return Orvanite::PermissionLevel(permissionLevel);
}

QString OrvaniteUser::PermissionLevelString() const
{
    return Orvanite::PermissionLevelToString(permissionLevel);
}

int OrvaniteUser::PermissionLevelNumber() const
{
    return permissionLevel;
}

QString OrvaniteUser::toString() const
{
    return QString("OrvaniteUser(connectionId = %1, name = %2, permissions = %3)")
        .arg(QString::number(connectionId), Name(), PermissionLevelString());
}
