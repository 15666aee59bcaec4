#version 120
// Cloud cover from the layer's coverage map, lit by the sun and the sky.
uniform sampler2D coverage;
uniform float alpha;
uniform float fadeEdges;
uniform float wrap;
uniform float infinite;
uniform vec3 litColour;
uniform float shade;
varying vec2 uv;
varying vec2 local;

void main()
{
    if (wrap < 0.5 && (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0))
        discard;
    float c = texture2D(coverage, uv).r;
    float a = c * alpha;
    float r = max(abs(local.x), abs(local.y));
    if (fadeEdges > 0.5 && infinite < 0.5)
        a *= 1.0 - smoothstep(0.6, 1.0, r);
    if (infinite > 0.5)
        a *= 1.0 - smoothstep(0.5, 1.0, length(local));
    vec3 colour = litColour * (1.0 - shade * c);
    gl_FragColor = vec4(min(colour, vec3(1.0)), a);
}
