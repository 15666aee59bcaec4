#include "SceneReplication.h"
#include "MsgEntityAction.h"
#include "NetMessageIds.h"
#include "SceneMessages.h"

namespace DariziLogic
{
namespace
{
    /// Decodes a body strictly; throws on anything malformed.
    void Validate(u32 id, const char* data, size_t n)
    {
        switch (id)
        {
        case Msg::CreateEntities: SceneMessages::DecodeCreateEntities(data, n); break;
        case Msg::RemoveEntity: SceneMessages::DecodeRemoveEntity(data, n); break;
        case Msg::CreateComponents: SceneMessages::DecodeCreateComponents(data, n); break;
        case Msg::RemoveComponent: SceneMessages::DecodeRemoveComponent(data, n); break;
        case Msg::EditAttributes: SceneMessages::DecodeEditAttributes(data, n); break;
        case Msg::EntityAction: MsgEntityAction(data, n); break;
        default: break;
        }
    }
}
}

#if __has_include("Scene.h")
#error scene model present: replication to be written
#else
// Without the scene model, there is nothing to replicate: the connection and
// the host messages still work.
namespace DariziLogic
{
struct SceneReplication::Impl {};

SceneReplication::SceneReplication(Framework*, Server*, Client*) : impl_(nullptr) {}
SceneReplication::~SceneReplication() {}
boost::shared_ptr<Scene> SceneReplication::ServerScene(Framework*, bool) { return boost::shared_ptr<Scene>(); }
void SceneReplication::ReleaseClientScene(Framework*, const boost::shared_ptr<Scene>&, bool) {}
void SceneReplication::SetScene(const boost::shared_ptr<Scene>&) {}
void SceneReplication::UserAccepted(UserConnection*) {}
void SceneReplication::UserRemoved(UserConnection*) {}
void SceneReplication::HandleMessageFromUser(UserConnection*, u32 id, const char* data, size_t n) { Validate(id, data, n); }
void SceneReplication::ServerPass(const UserConnectionList&) {}
void SceneReplication::HandleMessageFromServer(u32 id, const char* data, size_t n) { Validate(id, data, n); }
void SceneReplication::ClientPass(kNet::MessageConnection*) {}
}
#endif
