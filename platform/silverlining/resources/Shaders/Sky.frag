#version 120
// Gradient from the horizon to the zenith, haze around the sun, sun and moon
// discs and stars.
uniform vec3 up;
uniform vec3 sunDir;
uniform vec3 moonDir;
uniform vec3 zenith;
uniform vec3 horizon;
uniform vec3 sunColour;
uniform float sunVisible;
uniform float moonVisible;
uniform float moonIllumination;
uniform float stars;
uniform float singleColour;
uniform float drawSun;
uniform float drawMoon;
varying vec3 direction;

float hash(vec3 p)
{
    p = fract(p * 0.3183099 + vec3(0.1, 0.2, 0.3));
    p *= 17.0;
    return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

void main()
{
    vec3 d = normalize(direction);
    float e = dot(d, up);
    vec3 c = mix(horizon, zenith, pow(clamp(e, 0.0, 1.0), 0.45));
    if (singleColour > 0.5)
        c = zenith;
    if (e < 0.0)
        c = horizon * (1.0 + 0.5 * e);
    float toSun = max(dot(d, sunDir), 0.0);
    c += sunColour * sunVisible * (0.25 * pow(toSun, 8.0) + 0.5 * pow(toSun, 300.0));
    if (drawSun > 0.5 && toSun > 0.99989)
        c = max(c, sunColour * 4.0 * sunVisible);
    if (drawMoon > 0.5 && dot(d, moonDir) > 0.99989)
        c = max(c, vec3(0.9, 0.9, 0.85) * (0.3 + 0.7 * moonIllumination) * moonVisible);
    if (stars > 0.0 && e > 0.0)
    {
        float h = hash(floor(d * 400.0));
        if (h > 0.997)
            c += vec3((h - 0.997) * 300.0 * stars);
    }
    gl_FragColor = vec4(c, 1.0);
}
