#version 120
uniform sampler2D source;
uniform float LuminanceMax;
varying vec2 uv;

void main()
{
    vec3 c = texture2D(source, uv).rgb;
    float luminance = dot(c, vec3(0.299, 0.587, 0.114));
    float threshold = 0.8 * max(LuminanceMax, 0.0001);
    gl_FragColor = vec4(c * clamp((luminance - threshold) / max(1.0 - threshold, 0.0001), 0.0, 1.0), 1.0);
}
