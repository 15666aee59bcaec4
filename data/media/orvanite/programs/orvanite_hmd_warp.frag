#version 120
// Warps the side-by-side stereo picture for the display's lenses. Each half
// of the screen is one eye: a point is moved away from that eye's lens
// centre by the lens polynomial, so that the lens bends it back. Element 0
// of each pair is the left eye, 1 the right. Without branches: the eye's
// constants are picked by weight, the outside is masked to black.

uniform sampler2D stereoTexture;
uniform vec2 LensCenter[2];
uniform vec2 ScreenCenter[2];
uniform vec2 Scale[2];
uniform vec2 ScaleIn[2];
// The polynomial's coefficients of r^0, r^2, r^4 and r^6.
uniform vec4 HmdWarpParam;

varying vec2 texCoord;

void main()
{
    float right = step(0.5, texCoord.x);
    vec2 lensCenter = mix(LensCenter[0], LensCenter[1], right);
    vec2 screenCenter = mix(ScreenCenter[0], ScreenCenter[1], right);
    vec2 scale = mix(Scale[0], Scale[1], right);
    vec2 scaleIn = mix(ScaleIn[0], ScaleIn[1], right);

    vec2 theta = (texCoord - lensCenter) * scaleIn;
    float r2 = dot(theta, theta);
    float radial = HmdWarpParam.x + r2 * (HmdWarpParam.y + r2 * (HmdWarpParam.z + r2 * HmdWarpParam.w));
    vec2 source = lensCenter + scale * theta * radial;

    // Outside the eye's own half there is nothing to show.
    vec2 inside = step(abs(source - screenCenter), vec2(0.25, 0.5));
    gl_FragColor = vec4(texture2D(stereoTexture, source).rgb * (inside.x * inside.y), 1.0);
}
