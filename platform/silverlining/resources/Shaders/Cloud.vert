#version 120
// One cloud layer: a horizontal sheet at the layer's altitude.
uniform mat4 viewProj;
uniform vec3 centre;
uniform vec3 axisU;
uniform vec3 axisV;
uniform vec3 east;
uniform vec3 north;
uniform vec3 origin;
uniform vec2 texScale;
varying vec2 uv;
varying vec2 local;

void main()
{
    local = gl_Vertex.xy * 2.0;
    vec3 p = centre + axisU * gl_Vertex.x + axisV * gl_Vertex.y;
    vec3 offset = p - origin;
    uv = vec2(dot(offset, east) * texScale.x, dot(offset, north) * texScale.y) + vec2(0.5);
    gl_Position = viewProj * vec4(p, 1.0);
}
