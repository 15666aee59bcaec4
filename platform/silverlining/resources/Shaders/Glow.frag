#version 120
uniform vec3 colour;
uniform float sharpness;
varying vec2 local;

void main()
{
    float r2 = dot(local, local);
    gl_FragColor = vec4(colour * exp(-r2 * sharpness), 1.0);
}
