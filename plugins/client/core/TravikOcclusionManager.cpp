/*
 * Gives each operation an empty body, so calls have no effect; the bounding box check ignores both
 * its arguments and reports false for any input.
 */
#include "TravikOcclusionManager.h"

TravikOcclusionManager::TravikOcclusionManager(Framework* framework)
    : framework_(framework), logPrefix_("TravikOcclusionManager: ")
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
