/*
 * Keeps one connection's identity and permission level, and answers queries for that level.
 * RequestAuthentication hands out a pending query. SetPermissionLevel stores the level and runs
 * Process, which emits the answer and deletes the query. When the level is already known, the
 * scheduler runs Process later instead. The sign-in record has a separate life: OnAuthenticated
 * and OnAuthReset replace it, while Clear resets only the connection's state.
 */
#include "OrvaniteUser.h"

#include "LoggingFunctions.h"

#include <QTimer>

TravikUserAuthenticator::TravikUserAuthenticator(u32 id) : connectionId_(id)
{
}

void TravikUserAuthenticator::EmitCompleted(Orvanite::PermissionLevel level)
{
    emit Completed(int(level), Orvanite::PermissionLevelToString(int(level)));
}

OrvaniteUser::OrvaniteUser()
    : connectionId_(0),
      permissionKnown_(false),
      permissionLevel_(Orvanite::Basic),
      scheduler_([](int msec, QObject* context, std::function<void()> call) {
          // The context object ties the timer to this user: if the user is destroyed first, the
          // call is dropped.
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
    scheduler_ = s;
}

TravikUserAuthenticator* OrvaniteUser::RequestAuthentication()
{
    // Callers with the same connection id share one query, so a single Completed answers them all.
    TravikUserAuthenticator* authenticator = Authenticator(connectionId_);
    if (!authenticator)
    {
        authenticator = new TravikUserAuthenticator(connectionId_);
        authenticators_.append(authenticator);
    }
    // Answered on a later turn of the event loop, once the caller has
    // connected to Completed.
    if (permissionKnown_)
        scheduler_(1, this, [this]() { Process(); });
    return authenticator;
}

TravikUserAuthenticator* OrvaniteUser::Authenticator(u32 id)
{
    for (TravikUserAuthenticator* a : authenticators_)
        if (a && a->connectionId_ == id)
            return a;
    return nullptr;
}

void OrvaniteUser::Process()
{
    // A deferred call may come after Clear, or after an earlier call has answered the query; both
    // cases end here or at the null check below.
    if (!permissionKnown_)
        return;
    TravikUserAuthenticator* authenticator = Authenticator(connectionId_);
    if (!authenticator)
        return;
    authenticator->EmitCompleted(Orvanite::PermissionLevel(permissionLevel_));
    authenticators_.removeOne(authenticator);
    delete authenticator;
}

void OrvaniteUser::SetClientConnectionId(u32 id)
{
    connectionId_ = id;
    // Queries made before the id was known carry 0 and would never match in Process. With id 7
    // set, such a query becomes 7 and the next level answers it.
    for (TravikUserAuthenticator* a : authenticators_)
        if (a && a->connectionId_ == 0)
            a->connectionId_ = id;
}

void OrvaniteUser::SetPermissionLevel(Orvanite::PermissionLevel level, bool log)
{
    if (log)
        LogInfo("[OrvaniteUser]: Received scene permission level " + Orvanite::PermissionLevelToString(int(level)));
    // Must be set before Process, which returns at once while the level is unknown. Pending
    // queries are answered before PermissionLevelChanged goes out.
    permissionKnown_ = true;
    permissionLevel_ = int(level);
    Process();
    emit PermissionLevelChanged(permissionLevel_);
}

void OrvaniteUser::Clear()
{
    connectionId_ = 0;
    permissionKnown_ = false;
    permissionLevel_ = Orvanite::Basic;
    // The list is emptied before the deletions, so code that runs during them finds no dangling
    // pointer in it.
    const QList<TravikUserAuthenticator*> pending = authenticators_;
    authenticators_.clear();
    qDeleteAll(pending);
}

void OrvaniteUser::OnAuthenticated(Orvanite::User data)
{
    userData_ = data;
}

void OrvaniteUser::OnAuthReset()
{
    userData_ = Orvanite::User();
}

QString OrvaniteUser::Name() const
{
    return userData_.name;
}

QString OrvaniteUser::Hash() const
{
    // Bytes "ab", zero, "cd" give "ab". Latin-1 turns each byte into one character, so a two-byte
    // UTF-8 character comes out as two.
    const int zero = userData_.hash.indexOf('\0');
    return QString::fromLatin1(zero >= 0 ? userData_.hash.left(zero) : userData_.hash);
}

QString OrvaniteUser::Gender() const
{
    return userData_.gender;
}

QString OrvaniteUser::ProfilePictureUrl() const
{
    return userData_.profilePictureUrl.toString(QUrl::FormattingOptions(QUrl::None));
}

QString OrvaniteUser::AvatarAppearanceUrl() const
{
    return userData_.avatarAppearanceUrl.toString(QUrl::FormattingOptions(QUrl::None));
}

QStringList OrvaniteUser::OEPNames() const
{
    QStringList names;
    for (const Orvanite::OEP& oep : userData_.oeps)
        names << oep.name;
    return names;
}

QStringList OrvaniteUser::OEPIds() const
{
    QStringList ids;
    for (const Orvanite::OEP& oep : userData_.oeps)
        ids << oep.id;
    return ids;
}

QString OrvaniteUser::OEPNameById(const QString& id) const
{
    // The first exact match wins; an unknown id gives an empty string.
    for (const Orvanite::OEP& oep : userData_.oeps)
        if (oep.id == id)
            return oep.name;
    return QString();
}

u32 OrvaniteUser::ConnectionId() const
{
    return connectionId_;
}

Orvanite::PermissionLevel OrvaniteUser::PermissionLevel() const
{
    return Orvanite::PermissionLevel(permissionLevel_);
}

QString OrvaniteUser::PermissionLevelString() const
{
    return Orvanite::PermissionLevelToString(permissionLevel_);
}

int OrvaniteUser::PermissionLevelNumber() const
{
    return permissionLevel_;
}

QString OrvaniteUser::toString() const
{
    // The three texts are inserted in one pass, so a name containing "%3" is not itself replaced.
    return QString("OrvaniteUser(connectionId = %1, name = %2, permissions = %3)")
        .arg(QString::number(connectionId_), Name(), PermissionLevelString());
}
