#version 120
// The fragment stage of the client's shader variants: per-pixel lighting by
// up to MAX_LIGHT_COUNT lights (world space; a light position with w 0 is a
// direction), diffuse, second diffuse or weighted diffuse maps, normal,
// specular and light maps and shadow maps, each by its define. Samplers are
// bound to the texture units of the material's units in define order. The
// pass's own colours tint the result as they do without a program: ambient
// and diffuse (white by default) the light they reflect, emissive (black by
// default) adds, diffuse alpha is the alpha; a specular colour other than
// black (the default) tints the highlights.

varying vec3 vWorldPos;
varying vec3 vNormal;
varying vec2 vUv0;
#ifdef LIGHT_MAPPING
varying vec2 vUv1;
#endif

#ifndef LIGHT_MAPPING
uniform vec4 ambientLight;
#endif
uniform vec4 surfaceAmbientColour;
uniform vec4 surfaceDiffuseColour;
uniform vec4 surfaceEmissiveColour;

#ifdef DIFFUSE_LIGHTING
uniform vec4 lightDirections[MAX_LIGHT_COUNT];
uniform vec4 lightAttenuations[MAX_LIGHT_COUNT];
uniform vec4 lightDiffuseColors[MAX_LIGHT_COUNT];
#endif

#ifdef SPECULAR_LIGHTING
uniform vec4 cameraPosition;
uniform vec4 lightSpecularColors[MAX_LIGHT_COUNT];
uniform vec4 surfaceSpecularColour;
uniform float specularHardness;
uniform float specularPower;
#endif

#ifdef WEIGHTED_DIFFUSE
uniform sampler2D weightMap;
uniform sampler2D diffuseMap1;
uniform sampler2D diffuseMap2;
uniform sampler2D diffuseMap3;
uniform sampler2D diffuseMap4;
// Tilings of diffuseMap1 to 4: xy and zw of each element.
uniform vec4 diffuseMapTilings[2];
uniform vec2 weightMapTiling;
#endif

#ifdef DIFFUSE_MAPPING
uniform vec2 diffuseMapTiling;
#ifdef MULTI_DIFFUSE
uniform sampler2D diffuseMap1;
uniform sampler2D diffuseMap2;
#else
uniform sampler2D diffuseMap;
#endif
#endif

#ifdef NORMAL_MAPPING
uniform sampler2D normalMap;
uniform vec2 normalMapTiling;
#endif

#ifdef SPECULAR_MAPPING
uniform sampler2D specularMap;
uniform vec2 specularMapTiling;
#endif

#ifdef LIGHT_MAPPING
uniform sampler2D lightMap;
uniform vec2 lightMapTiling;
uniform float lightMapPower;
#endif

#ifdef SHADOW_MAPPING
varying vec4 vShadowCoord;
uniform sampler2D shadowKernelRotation;
uniform sampler2D shadowMap1;
uniform sampler2D shadowMap2;
uniform sampler2D shadowMap3;
uniform sampler2D shadowMap4;
uniform float jitterSize;
// Depth bias, fade start, fade end, texel size (params_shadowParams).
uniform vec4 shadowParams;
#ifdef CSM_SHADOWS
// Scale and bias of cascades 2 to 4 from the first (params_shadowMatrixScaleBias).
uniform vec4 shadowMatrixScaleBias[6];
#endif

// Four taps around the coordinate, rotated by the kernel texture; 1 is lit.
float ShadowTaps(sampler2D map, vec3 coord)
{
    vec2 rotation = texture2D(shadowKernelRotation, gl_FragCoord.xy / 16.0).xy * 2.0 - 1.0;
    vec2 spread = vec2(shadowParams.w * jitterSize);
    mat2 rotate = mat2(rotation.x, -rotation.y, rotation.y, rotation.x);
    float lit = 0.0;
    lit += step(coord.z - shadowParams.x, texture2D(map, coord.xy + rotate * (vec2(-1.0, -1.0) * spread)).r);
    lit += step(coord.z - shadowParams.x, texture2D(map, coord.xy + rotate * (vec2(1.0, -1.0) * spread)).r);
    lit += step(coord.z - shadowParams.x, texture2D(map, coord.xy + rotate * (vec2(-1.0, 1.0) * spread)).r);
    lit += step(coord.z - shadowParams.x, texture2D(map, coord.xy + rotate * (vec2(1.0, 1.0) * spread)).r);
    return lit * 0.25;
}

bool InsideMap(vec3 coord)
{
    return all(greaterThanEqual(coord.xy, vec2(0.0))) && all(lessThanEqual(coord.xy, vec2(1.0)));
}

float ShadowFactor()
{
    vec3 coord = vShadowCoord.xyz / max(vShadowCoord.w, 1e-6);
    float lit = 1.0;
#ifdef CSM_SHADOWS
    vec3 coord2 = coord * shadowMatrixScaleBias[0].xyz + shadowMatrixScaleBias[1].xyz;
    vec3 coord3 = coord * shadowMatrixScaleBias[2].xyz + shadowMatrixScaleBias[3].xyz;
    vec3 coord4 = coord * shadowMatrixScaleBias[4].xyz + shadowMatrixScaleBias[5].xyz;
    if (InsideMap(coord))
        lit = ShadowTaps(shadowMap1, coord);
    else if (InsideMap(coord2))
        lit = ShadowTaps(shadowMap2, coord2);
    else if (InsideMap(coord3))
        lit = ShadowTaps(shadowMap3, coord3);
    else if (InsideMap(coord4))
        lit = ShadowTaps(shadowMap4, coord4);
#else
    if (InsideMap(coord))
        lit = ShadowTaps(shadowMap1, coord);
#endif
    // Shadows fade out between the fade start and end view depths.
    float depth = 1.0 / max(gl_FragCoord.w, 1e-6);
    float fade = clamp((depth - shadowParams.y) / max(shadowParams.z - shadowParams.y, 1e-4), 0.0, 1.0);
    return mix(lit, 1.0, fade);
}
#endif

#ifdef NORMAL_MAPPING
// The normal map's normal in world space, from the surface's screen-space
// derivatives (no tangents needed in the mesh).
vec3 PerturbNormal(vec3 n, vec3 position, vec2 uv, vec3 mapped)
{
    vec3 dp1 = dFdx(position);
    vec3 dp2 = dFdy(position);
    vec2 duv1 = dFdx(uv);
    vec2 duv2 = dFdy(uv);
    vec3 dp2perp = cross(dp2, n);
    vec3 dp1perp = cross(n, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
    return normalize(mat3(t * scale, b * scale, n) * mapped);
}
#endif

void main()
{
    vec3 n = normalize(vNormal);
#ifdef NORMAL_MAPPING
    vec3 mapped = texture2D(normalMap, vUv0 * normalMapTiling).xyz * 2.0 - 1.0;
    n = PerturbNormal(n, vWorldPos, vUv0 * normalMapTiling, mapped);
#endif

    vec4 albedo = vec4(1.0);
#if defined(WEIGHTED_DIFFUSE)
    vec4 weights = texture2D(weightMap, vUv0 * weightMapTiling);
    albedo = texture2D(diffuseMap1, vUv0 * diffuseMapTilings[0].xy) * weights.r +
             texture2D(diffuseMap2, vUv0 * diffuseMapTilings[0].zw) * weights.g +
             texture2D(diffuseMap3, vUv0 * diffuseMapTilings[1].xy) * weights.b +
             texture2D(diffuseMap4, vUv0 * diffuseMapTilings[1].zw) * weights.a;
#elif defined(DIFFUSE_MAPPING) && defined(MULTI_DIFFUSE)
    // The second map over the first by its alpha.
    vec4 first = texture2D(diffuseMap1, vUv0 * diffuseMapTiling);
    vec4 second = texture2D(diffuseMap2, vUv0 * diffuseMapTiling);
    albedo = vec4(mix(first.rgb, second.rgb, second.a), first.a);
#elif defined(DIFFUSE_MAPPING)
    albedo = texture2D(diffuseMap, vUv0 * diffuseMapTiling);
#endif

#ifdef LIGHT_MAPPING
    vec3 ambient = texture2D(lightMap, vUv1 * lightMapTiling).rgb * lightMapPower;
#else
    vec3 ambient = ambientLight.rgb;
#endif

    float shadow = 1.0;
#ifdef SHADOW_MAPPING
    shadow = ShadowFactor();
#endif

    vec3 diffuse = vec3(0.0);
    vec3 specular = vec3(0.0);
#ifdef DIFFUSE_LIGHTING
#ifdef SPECULAR_LIGHTING
    vec3 toCamera = normalize(cameraPosition.xyz - vWorldPos);
    float specularStrength = specularPower;
#ifdef SPECULAR_MAPPING
    specularStrength *= texture2D(specularMap, vUv0 * specularMapTiling).r;
#endif
#endif
    for (int i = 0; i < MAX_LIGHT_COUNT; ++i)
    {
        vec4 light = lightDirections[i];
        vec3 toLight = light.xyz;
        float attenuation = 1.0;
        if (light.w != 0.0)
        {
            vec3 d = light.xyz - vWorldPos;
            float distance = length(d);
            toLight = d / max(distance, 1e-4);
            vec4 a = lightAttenuations[i];
            attenuation = distance > a.x ? 0.0
                                         : 1.0 / max(a.y + a.z * distance + a.w * distance * distance, 1e-4);
        }
        else
            toLight = normalize(toLight);
        // The first light is the one that casts the shadows.
        float lit = attenuation * (i == 0 ? shadow : 1.0);
        float nDotL = max(dot(n, toLight), 0.0);
        diffuse += lightDiffuseColors[i].rgb * nDotL * lit;
#ifdef SPECULAR_LIGHTING
        if (nDotL > 0.0)
        {
            vec3 halfway = normalize(toLight + toCamera);
            specular += lightSpecularColors[i].rgb *
                        (pow(max(dot(n, halfway), 0.0), specularHardness) * specularStrength * lit);
        }
#endif
    }
#endif

#ifdef SPECULAR_LIGHTING
    if (any(greaterThan(surfaceSpecularColour.rgb, vec3(0.0))))
        specular *= surfaceSpecularColour.rgb;
#endif
    vec3 reflected = surfaceAmbientColour.rgb * ambient + surfaceDiffuseColour.rgb * diffuse;
    gl_FragColor = vec4(albedo.rgb * (reflected + surfaceEmissiveColour.rgb) + specular,
                        albedo.a * surfaceDiffuseColour.a);
}
