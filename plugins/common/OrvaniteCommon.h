// Shared value types of the common plug-in: the scene layer, the client's
// record of its own connection, the permission levels and deny reasons, and
// the custom network messages (OrvaniteNetworkMessages.h). The client
// plug-in includes this header and links OrvaniteCommon.
#pragma once

#include "OrvaniteCommonApi.h"
#include "OrvaniteNetworkMessages.h"
#include "CoreTypes.h"
#include "float3.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <boost/weak_ptr.hpp>

class Entity;

namespace Orvanite
{
    /// Permission level of a client connection (message 401). The values
    /// come from the network: the fixed type makes any of them defined.
    enum PermissionLevel : int
    {
        Basic = 0,
        Elevated = 1,
        Admin = 2,
        SuperAdmin = 3
    };

    /// Reason of message 403; travels as one byte.
    enum DenyReason : int
    {
        DenyUnknown = 0,
        DenyCreateEntity = 1,
        DenyModifyEntity = 2,
        DenyNotAuthenticated = 3
    };

    /// One scene layer of a space: what the world server's registry loads and
    /// what the client lists. A copyable value; the entity list is weak, so a
    /// layer never keeps an entity alive.
    class ORVANITE_COMMON_API SceneLayer
    {
    public:
        SceneLayer();
        SceneLayer(u32 id, bool visible, const QString& name, const QString& iconUrl);

        /// True when id is not 0.
        bool IsValid() const;
        /// Every field, the entity list included, back to its default.
        void Reset();
        /// "name = <name> id = <id>"
        QString ToString() const;
        QString toString() const { return ToString(); }

        QString name;
        QString iconUrl;
        u32 id;
        bool visible;
        bool defaultVisible;
        QUrl txmlUrl;
        QByteArray sceneData;
        float3 position;
        bool downloaded;
        bool loaded;
        QList<boost::weak_ptr<Entity> > entities;
    };

    typedef QList<SceneLayer> SceneLayerList;

    /// The client's record of its own world-server connection.
    class ORVANITE_COMMON_API UserPermissions
    {
    public:
        UserPermissions();
        UserPermissions(u32 connectionId, const QString& username, const QString& userHash);

        void Reset();

        u32 connectionId;
        QString username;
        QString userHash;
        int permissionLevel;
    };

    /// The host's text form of a float3: "float3(x,y,z)", each like printf's %g.
    ORVANITE_COMMON_API QString Float3ToString(const float3& v);
}

Q_DECLARE_METATYPE(Orvanite::SceneLayer)
Q_DECLARE_METATYPE(Orvanite::SceneLayerList)
