/*
 * Mirrors the connected world: its names and ids, the main window's title, and one user object per
 * reported client. SetServer fills in the world's record, ClientJoined and ClientLeft decode
 * message bodies into changes of the user list, and Clear returns to the unconnected state. The
 * list owns its users, so a pointer handed out by User, Users or a signal lasts only until that
 * user is removed.
 */
#include "OrvaniteWorld.h"

#include "Application.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <kNet/DataDeserializer.h>
#include <kNet/NetException.h>
#include <kNet/Utf8String.h>
#include <kNet/VLEPacker.h>

#include <QWidget>

#include "UiAPI.h"
#include "UiMainWindow.h"

namespace
{
    const char* cLogPrefix = "[OrvaniteWorld]: ";

    /// Reads a user id; false (reading nothing) when the body is too short.
    bool ReadUserId(kNet::DataDeserializer& body, u32& id)
    {
        // An id below 128 takes one byte, one below 16384 two, and a larger one four.
        id = body.TryReadVLE<kNet::VLE8_16_32>();
        return id != kNet::VLEReadError;
    }
}

OrvaniteWorld::OrvaniteWorld(Framework* framework) : framework_(framework), public_(false)
{
    Clear();
}

OrvaniteWorld::~OrvaniteWorld()
{
    // Unlike Clear, this leaves the window title alone.
    const OrvaniteUserList users = users_;
    users_.clear();
    qDeleteAll(users);
}

void OrvaniteWorld::Clear()
{
    name_.clear();
    id_.clear();
    oepName_.clear();
    oepId_.clear();
    public_ = false;

    const OrvaniteUserList users = users_;
    users_.clear();
    for (OrvaniteUser* user : users)
        delete user;

    SetMainWindowTitle(Application::FullIdentifier());
}

void OrvaniteWorld::SetServer(const Orvanite::Server& server)
{
    name_ = server.name;
    id_ = server.txmlId;
    // The programme's id and name are taken only as a pair: an id without a name leaves both
    // empty.
    if (!server.oepId.isEmpty() && !server.oepName.isEmpty())
    {
        oepName_ = server.oepName;
        oepId_ = server.oepId;
    }
    else
    {
        oepName_.clear();
        oepId_.clear();
    }
    public_ = server.isPublic;
    // A world without a name keeps the title that is already shown.
    if (!name_.isEmpty())
        SetMainWindowTitle(Application::FullIdentifier() + " - " + name_);
}

void OrvaniteWorld::SetWindowTitle(const QString& title)
{
    SetMainWindowTitle(title);
}

void OrvaniteWorld::SetMainWindowTitle(const QString& title)
{
    // Without a framework, in headless mode or without a user interface there is no title to set.
    if (!framework_ || framework_->IsHeadless() || !framework_->Ui())
        return;
    if (QWidget* window = framework_->Ui()->MainWindow())
        window->setWindowTitle(title);
}

QString OrvaniteWorld::Name() const { return name_; }
QString OrvaniteWorld::Id() const { return id_; }
QString OrvaniteWorld::OEPName() const { return oepName_; }
QString OrvaniteWorld::OEPId() const { return oepId_; }
bool OrvaniteWorld::IsPublic() const { return public_; }
OrvaniteUserList OrvaniteWorld::Users() const { return users_; }

void OrvaniteWorld::ClientJoined(const char* data, size_t numBytes)
{
    // Null data counts as zero bytes, so reading the id fails and the message is ignored.
    kNet::DataDeserializer body(data, data ? numBytes : 0);
    u32 id = 0;
    if (!ReadUserId(body, id))
    {
        LogWarning(QString(cLogPrefix) + "Ignoring a client joined message whose user id is cut short (" +
                   QString::number(numBytes) + " bytes).");
        return;
    }
    QString name;
    // The name is optional: a body that ends after the id makes a user with an empty name.
    if (body.BytesLeft() > 0)
    {
        try
        {
            name = ReadUtf8String(body);
        }
        catch (const kNet::NetException&)
        {
            LogWarning(QString(cLogPrefix) + "Ignoring a client joined message for user " + QString::number(id) +
                       " whose name is cut short (" + QString::number(numBytes) + " bytes).");
            return;
        }
    }

    // Done only after the whole body has been read, so a truncated message leaves an existing user
    // in place. A repeated id replaces the old user, without UserLeft.
    RemoveUser(id);
    OrvaniteUser* user = new OrvaniteUser();
    user->connectionId_ = id;
    user->userData_.name = name;
    users_.append(user);
    // Sent after the append, so receivers already find the user through User and Users.
    emit UserJoined(user);
}

void OrvaniteWorld::ClientLeft(const char* data, size_t numBytes)
{
    kNet::DataDeserializer body(data, data ? numBytes : 0);
    u32 id = 0;
    if (!ReadUserId(body, id))
    {
        LogWarning(QString(cLogPrefix) + "Ignoring a client left message whose user id is cut short (" +
                   QString::number(numBytes) + " bytes).");
        return;
    }
    // Emitted before the removal, while the object still exists. An unknown id emits nothing.
    if (OrvaniteUser* user = User(id))
        emit UserLeft(user);
    RemoveUser(id);
}

void OrvaniteWorld::RemoveUser(u32 connectionId)
{
    // The index advances only when an entry stays, because a removal moves the next one into its
    // place. Removing 5 from 5, 5, 8 stays at index 0 twice, then passes 8.
    for (int i = 0; i < users_.size();)
    {
        OrvaniteUser* user = users_.at(i);
        if (!user || user->ConnectionId() == connectionId)
        {
            users_.removeAt(i);
            delete user;
        }
        else
            ++i;
    }
}

OrvaniteUser* OrvaniteWorld::User(u32 connectionId)
{
    for (OrvaniteUser* user : users_)
        if (user && user->ConnectionId() == connectionId)
            return user;
    return nullptr;
}

QString OrvaniteWorld::toString() const
{
    return QString("OrvaniteWorld(id = %1, name = %2, public = %3, %4 users)")
        .arg(id_, name_, public_ ? QStringLiteral("true") : QStringLiteral("false"), QString::number(users_.size()));
}
