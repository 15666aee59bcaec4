#version 120
// Sky dome around the camera: unit sphere scaled to the dome radius.
uniform mat4 viewProj;
uniform float radius;
varying vec3 direction;

void main()
{
    direction = gl_Vertex.xyz;
    gl_Position = viewProj * vec4(gl_Vertex.xyz * radius, 1.0);
}
