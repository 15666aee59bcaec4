#include "SceneReplication.h"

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
void SceneReplication::HandleMessageFromUser(UserConnection*, u32, const char*, size_t) {}
void SceneReplication::ServerPass(const UserConnectionList&) {}
void SceneReplication::HandleMessageFromServer(u32, const char*, size_t) {}
void SceneReplication::ClientPass(kNet::MessageConnection*) {}
}
#endif
