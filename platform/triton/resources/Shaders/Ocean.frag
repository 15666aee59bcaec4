#version 120
// Fresnel mix of the water colour and what the surface mirrors (the planar
// reflection map when there is one, else the sky's light), sun glint, foam.
uniform vec3 cameraPos;
uniform vec3 lightDir;
uniform vec3 lightColour;
uniform vec3 ambient;
uniform vec3 refraction;
uniform float reflectionBlend;
uniform float hasReflection;
uniform float reflectionScale;
uniform vec3 reflectionRow0;
uniform vec3 reflectionRow1;
uniform float screenFlip;
uniform float spray;
uniform float maxHeight;
uniform sampler2D reflectionMap;
uniform int waveCount;
uniform vec4 waveA[64];   // direction x, direction z, wave number, amplitude
uniform vec4 waveB[64];   // phase at this time
varying vec3 world;
varying vec2 surface;
varying float crest;
varying vec4 clipPos;

// The surface's normal from the slope of every wave the pixel resolves:
// waves shorter than about three pixels' width of sea fade out.
vec3 SurfaceNormal()
{
    float footprint = max(length(dFdx(surface)), length(dFdy(surface)));
    vec2 slope = vec2(0.0);
    for (int i = 0; i < 64; ++i)
    {
        if (i >= waveCount)
            break;
        vec4 a = waveA[i];
        float wavelength = 6.2831853 / a.z;
        float amp = a.w * (1.0 - smoothstep(0.25, 0.5, footprint / wavelength));
        float theta = a.z * dot(a.xy, surface) + waveB[i].x;
        slope -= amp * a.z * a.xy * sin(theta);
    }
    return normalize(vec3(-slope.x, 1.0, -slope.y));
}

void main()
{
    vec3 n = SurfaceNormal();
    vec3 v = normalize(cameraPos - world);
    float facing = clamp(dot(n, v), 0.0, 1.0);
    float fresnel = 0.02 + 0.98 * pow(1.0 - facing, 5.0);
    vec3 sky = ambient * 1.2 + lightColour * 0.2;
    vec3 mirrored = sky;
    if (hasReflection > 0.5)
    {
        vec2 screen = clipPos.xy / clipPos.w * vec2(1.0, screenFlip);
        vec3 ndc = vec3(screen + n.xz * reflectionScale * 0.1, 1.0);
        vec2 tc = vec2(dot(reflectionRow0, ndc), dot(reflectionRow1, ndc));
        mirrored = mix(sky, texture2D(reflectionMap, tc).rgb, reflectionBlend);
    }
    float diffuse = max(dot(n, lightDir), 0.0);
    vec3 water = refraction * (ambient + lightColour * diffuse * 0.6);
    vec3 r = reflect(-v, n);
    float glint = pow(max(dot(r, lightDir), 0.0), 200.0);
    vec3 c = mix(water, mirrored, fresnel) + lightColour * glint;
    float foam = smoothstep(0.55, 0.95, crest / max(maxHeight, 0.001)) * (spray > 0.5 ? 0.8 : 0.35);
    c = mix(c, ambient + lightColour * 0.8, foam);
    gl_FragColor = vec4(c, 1.0);
}
