// The world server's stand-in for the maker's own world server extensions:
// every user who logs in gets an avatar entity in the served scene, removed
// again when the user leaves. Acts only in a world server ("--server").
#pragma once

#include "CoreTypes.h"
#include "IModule.h"

#include <QMap>
#include <QString>

class UserConnection;
struct UserConnectedResponseData;

class WorldServerStandIn : public IModule
{
    Q_OBJECT
public:
    WorldServerStandIn();

    void Initialize() override;
    void Uninitialize() override;

    /// "Avatar<connection id>", the name the client looks for.
    static QString AvatarName(u32 connectionId);
    /// The avatar's mesh and its materials, from the installation's media.
    static const char* AvatarMeshRef;
    static const char* AvatarBodyMaterialRef;
    static const char* AvatarHeadMaterialRef;

private slots:
    void OnUserConnected(u32 connectionId, UserConnection* connection, UserConnectedResponseData* response);
    void OnUserDisconnected(u32 connectionId, UserConnection* connection);

private:
    /// Connection id → the avatar entity's id.
    QMap<u32, u32> avatars_;
};
