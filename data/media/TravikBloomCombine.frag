#version 120
uniform sampler2D scene;
uniform sampler2D blur;
uniform float BlurWeight;
uniform float OriginalImageWeight;
varying vec2 uv;

void main()
{
    vec4 original = texture2D(scene, uv);
    // The glow is twice the blur's level: a blur spreads a bright spot's
    // light thin.
    vec4 glow = texture2D(blur, uv) * 2.0;
    gl_FragColor = vec4(original.rgb * OriginalImageWeight + glow.rgb * BlurWeight, 1.0);
}
