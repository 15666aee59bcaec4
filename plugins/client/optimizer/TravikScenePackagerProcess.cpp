// Scene processing: generated materials, mesh references and material lists
// rewritten to bundle references.
#include "TravikScenePackager.h"

void TravikScenePackager::Process() {}
void TravikScenePackager::ProcessGeneratedMaterial(Entity*, EC_Material*) {}
void TravikScenePackager::ProcessMeshRef(Entity*, EC_Mesh*) {}
void TravikScenePackager::ProcessMaterialRefs(Entity*, EC_Mesh*) {}
