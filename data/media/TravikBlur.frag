#version 120
// Nine-tap blur along one direction, two source texels apart per tap.
uniform sampler2D source;
uniform vec4 texelSize;
uniform vec2 blurDirection;
varying vec2 uv;

void main()
{
    vec2 step = blurDirection * texelSize.xy * 2.0;
    vec4 sum = texture2D(source, uv) * 0.2270270;
    sum += (texture2D(source, uv + step) + texture2D(source, uv - step)) * 0.1945946;
    sum += (texture2D(source, uv + 2.0 * step) + texture2D(source, uv - 2.0 * step)) * 0.1216216;
    sum += (texture2D(source, uv + 3.0 * step) + texture2D(source, uv - 3.0 * step)) * 0.0540540;
    sum += (texture2D(source, uv + 4.0 * step) + texture2D(source, uv - 4.0 * step)) * 0.0162162;
    gl_FragColor = sum;
}
