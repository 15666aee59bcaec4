// Dynamic property names and shader types the material editor's shader area
// and its texture-unit code share (rows and parameter spin boxes carry them).
#pragma once

#include <QString>

namespace TravikMaterialEditorKeys
{
/// A texture row being filled from its unit: its first TextureChanged marks nothing.
constexpr const char* Initializing = "initializing";
/// A row's tiling parameter, and its offset in a list parameter.
constexpr const char* TilingParameter = "tilingNamedParameter";
constexpr const char* TilingOffset = "tilingNamedParameterOffset";
/// A float-parameter spin box's parameter name and program.
constexpr const char* NamedParameter = "namedParameter";
constexpr const char* ShaderType = "shaderType";
inline QString ShaderTypeVertex() { return QStringLiteral("vertexShader"); }
inline QString ShaderTypePixel() { return QStringLiteral("pixelShader"); }
}
