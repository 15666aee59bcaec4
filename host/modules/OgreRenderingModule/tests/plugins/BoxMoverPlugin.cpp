// Test plug-in for a world server: when a user runs the entity action "Move"
// on an entity, the server moves that entity's placeable to x = 1.5 (the
// change replicates to every client).
#include "DariziLogicModule.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "IModule.h"
#include "LoggingFunctions.h"
#include "Server.h"
#include "UserConnection.h"

namespace
{
class BoxMover : public IModule
{
public:
    BoxMover() : IModule("BoxMover") {}

    void Initialize() override
    {
        auto* logic = framework_->GetModule<DariziLogic::DariziLogicModule>();
        if (!logic || !logic->GetServer())
            return;
        connect(logic->GetServer(), &DariziLogic::Server::UserConnected, this,
                [this](u32, UserConnection* connection, UserConnectedResponseData*) {
                    connect(connection, &UserConnection::ActionTriggered, this,
                            [](UserConnection*, Entity* entity, const QString& action, const QStringList&) {
                                if (action != "Move" || !entity)
                                    return;
                                if (auto placeable = entity->Component<EC_Placeable>())
                                    placeable->SetPosition(float3(1.5f, 0, placeable->Position().z));
                                LogInfo("[BoxMover] moved entity " + QString::number(entity->Id()));
                            });
                });
    }
};
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* fw)
{
    Framework::instance = fw;
    fw->RegisterModule(new BoxMover);
}
