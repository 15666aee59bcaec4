#include "TravikOcclusionManager.h"

#include "TravikPlugin.h"

TravikOcclusionManager::TravikOcclusionManager(TravikPlugin* plugin)
    : plugin_(plugin), framework_(plugin ? plugin->GetFramework() : nullptr), logPrefix_("TravikOcclusionManager: ")
{
}

void TravikOcclusionManager::CreateOcclusionComponents()
{
}

void TravikOcclusionManager::StartTomeGeneration()
{
}

void TravikOcclusionManager::GenerateOcclusion()
{
}

bool TravikOcclusionManager::CheckBoundingBoxIncludes(EC_Mesh*, EntityList)
{
    return false;
}

void TravikOcclusionManager::TomeGenerated(QString)
{
}
