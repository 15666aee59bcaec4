#version 120
// A glow quad: around a direction of the sky, or in screen space (flare).
uniform mat4 viewProj;
uniform vec3 centre;
uniform vec3 axisU;
uniform vec3 axisV;
uniform float screen;
varying vec2 local;

void main()
{
    local = gl_Vertex.xy * 2.0;
    vec3 p = centre + axisU * gl_Vertex.x * 2.0 + axisV * gl_Vertex.y * 2.0;
    if (screen > 0.5)
        gl_Position = vec4(p.xy, 0.0, 1.0);
    else
        gl_Position = viewProj * vec4(p, 1.0);
}
