#version 120
// The 2D interface on its plane in front of the viewer, with the pointer
// drawn as a small dot where the mouse is (MousePosition in the plane's 0-1
// coordinates; negative while the host hides the cursor).

uniform sampler2D interfaceTexture;
uniform vec2 MousePosition;

varying vec2 texCoord;

void main()
{
    vec4 colour = texture2D(interfaceTexture, texCoord);
    if (MousePosition.x >= 0.0 && MousePosition.y >= 0.0)
    {
        // The plane is 1.6 times as wide as it is high.
        float d = length((texCoord - MousePosition) * vec2(1.6, 1.0));
        if (d < 0.006)
            colour = vec4(1.0, 1.0, 1.0, 1.0);
        else if (d < 0.009)
            colour = vec4(0.0, 0.0, 0.0, 1.0);
    }
    gl_FragColor = colour;
}
