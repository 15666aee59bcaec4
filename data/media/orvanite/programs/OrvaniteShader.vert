#version 120
// The vertex stage of the client's shader variants. The variant's defines
// (DIFFUSE_LIGHTING, NORMAL_MAPPING, LIGHT_MAPPING, SHADOW_MAPPING, ...) and
// MAX_LIGHT_COUNT come as preprocessor defines. With INSTANCING the world
// matrix of each instance comes as three rows in the texture coordinates 1
// to 3 and the camera's view-projection matrix is set separately.

attribute vec4 vertex;
attribute vec3 normal;
attribute vec4 uv0;

#ifdef INSTANCING
attribute vec4 uv1;
attribute vec4 uv2;
attribute vec4 uv3;
uniform mat4 viewProjMatrix;
#else
uniform mat4 worldViewProjMatrix;
uniform mat4 worldMatrix;
#ifdef LIGHT_MAPPING
attribute vec4 uv1;
#endif
#endif

#ifdef SHADOW_MAPPING
// World to the first shadow map (params_shadowTextureMatrix).
uniform mat4 shadowTextureMatrix;
varying vec4 vShadowCoord;
#endif

varying vec3 vWorldPos;
varying vec3 vNormal;
varying vec2 vUv0;
#ifdef LIGHT_MAPPING
varying vec2 vUv1;
#endif

void main()
{
#ifdef INSTANCING
    vec4 worldPos = vec4(dot(uv1, vertex), dot(uv2, vertex), dot(uv3, vertex), 1.0);
    vec3 worldNormal = vec3(dot(uv1.xyz, normal), dot(uv2.xyz, normal), dot(uv3.xyz, normal));
    gl_Position = viewProjMatrix * worldPos;
#else
    vec4 worldPos = worldMatrix * vertex;
    vec3 worldNormal = mat3(worldMatrix) * normal;
    gl_Position = worldViewProjMatrix * vertex;
#endif
    vWorldPos = worldPos.xyz;
    vNormal = worldNormal;
    vUv0 = uv0.xy;
#ifdef LIGHT_MAPPING
#ifdef INSTANCING
    // The second texture coordinates carry the instance: the light map
    // follows the first ones.
    vUv1 = uv0.xy;
#else
    vUv1 = uv1.xy;
#endif
#endif
#ifdef SHADOW_MAPPING
    vShadowCoord = shadowTextureMatrix * worldPos;
#endif
}
