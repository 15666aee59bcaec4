#version 120
// The client's basic vertex program. With INSTANCING defined, each instance's
// world matrix comes as three rows in the texture coordinates 1 to 3 and the
// view-projection matrices (the camera's and those of shadow textures 0 to 2)
// are set separately.

attribute vec4 vertex;
attribute vec4 uv0;

uniform vec4 tint;

varying vec4 colour;
varying vec2 texCoord;

#ifdef INSTANCING
attribute vec4 uv1;
attribute vec4 uv2;
attribute vec4 uv3;
uniform mat4 viewProjMatrix;
uniform mat4 lightViewProj0;
uniform mat4 lightViewProj1;
uniform mat4 lightViewProj2;
varying vec4 shadowCoord0;
varying vec4 shadowCoord1;
varying vec4 shadowCoord2;
#else
uniform mat4 worldViewProj;
#endif

void main()
{
#ifdef INSTANCING
    vec4 worldPos = vec4(dot(uv1, vertex), dot(uv2, vertex), dot(uv3, vertex), 1.0);
    gl_Position = viewProjMatrix * worldPos;
    shadowCoord0 = lightViewProj0 * worldPos;
    shadowCoord1 = lightViewProj1 * worldPos;
    shadowCoord2 = lightViewProj2 * worldPos;
#else
    gl_Position = worldViewProj * vertex;
#endif
    colour = tint;
    texCoord = uv0.xy;
}
