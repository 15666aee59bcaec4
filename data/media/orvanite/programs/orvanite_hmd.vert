#version 120
// The head-mounted display's full-screen warp and interface plane: the
// position through the world-view-projection matrix (identity matrices for
// an overlay) and the first texture coordinates.

attribute vec4 vertex;
attribute vec4 uv0;

uniform mat4 worldViewProj;

varying vec2 texCoord;

void main()
{
    gl_Position = worldViewProj * vertex;
    texCoord = uv0.xy;
}
