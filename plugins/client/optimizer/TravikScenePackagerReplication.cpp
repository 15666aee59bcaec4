// Replication of the optimized references once their bundles are uploaded.
#include "TravikScenePackager.h"

void TravikScenePackager::ReplicateChangesToServer() {}
