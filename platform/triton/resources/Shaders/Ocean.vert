#version 120
// The sea surface: a disc of rings around the camera, displaced by the sum
// of waves (height and horizontal crest shift).
uniform mat4 viewProj;
uniform vec3 cameraPos;
uniform float seaLevel;
uniform float chop;
uniform int waveCount;
uniform vec4 waveA[64];   // direction x, direction z, wave number, amplitude
uniform vec4 waveB[64];   // phase at this time
varying vec3 world;
varying vec2 surface;
varying float crest;
varying vec4 clipPos;

void main()
{
    vec2 xz = gl_Vertex.xz + cameraPos.xz;
    float dist = length(gl_Vertex.xz);
    float h = 0.0;
    vec2 shift = vec2(0.0);
    for (int i = 0; i < 64; ++i)
    {
        if (i >= waveCount)
            break;
        vec4 a = waveA[i];
        // Waves shorter than the grid spacing there fade out with distance.
        float wavelength = 6.2831853 / a.z;
        float amp = a.w * (1.0 - smoothstep(8.0, 16.0, dist / wavelength));
        float theta = a.z * dot(a.xy, xz) + waveB[i].x;
        float s = sin(theta);
        h += amp * cos(theta);
        shift -= amp * a.xy * s;
    }
    vec3 p = vec3(xz.x + chop * shift.x, seaLevel + h, xz.y + chop * shift.y);
    world = p;
    surface = xz;
    crest = h;
    gl_Position = viewProj * vec4(p, 1.0);
    clipPos = gl_Position;
}
