#version 120
uniform sampler2D scene;
uniform sampler2D bloom;
uniform float BloomWeight;
uniform float LuminanceMin;
uniform float LuminanceMax;
varying vec2 uv;

void main()
{
    vec3 c = texture2D(scene, uv).rgb;
    float range = max(LuminanceMax - LuminanceMin, 0.0001);
    vec3 mapped = clamp((c - vec3(LuminanceMin)) / range, 0.0, 1.0);
    gl_FragColor = vec4(mapped + texture2D(bloom, uv).rgb * BloomWeight, 1.0);
}
