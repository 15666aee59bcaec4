// Texture processing: a material's texture units, their copies named in the
// material's copy, and their conversion with the texture tool.
#include "TravikScenePackager.h"

TravikScenePackager::TextureList TravikScenePackager::GetTextures(const QString&) { return TextureList(); }
void TravikScenePackager::ProcessTextures(AssetFileInfo*, const TextureList&) {}
void TravikScenePackager::PostProcessTexture(AssetFileInfo*, const QString&) {}
