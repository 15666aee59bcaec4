#!/usr/bin/env python3
"""Makes the interface sounds that the client plays from the static file
store ("/sounds/error-beep.ogg", "click1.ogg", "click2.ogg", "minimize.ogg")
in the static folder given on the command line, under "sounds/": short tones
synthesised here and encoded as Ogg Vorbis by ffmpeg (Debian ffmpeg, with
libvorbis)."""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 22050


def tone(seconds, frequency, decay, sweep=0.0, square=False):
    """Samples of a tone that fades out; `sweep` moves the frequency by that
    many hertz over the sound."""
    n = int(RATE * seconds)
    out, phase = [], 0.0
    for i in range(n):
        t = i / n
        phase += 2 * math.pi * (frequency + sweep * t) / RATE
        v = math.sin(phase)
        if square:
            v = 0.6 if v >= 0 else -0.6
        out.append(v * math.exp(-decay * t) * min(1.0, i / 40.0))
    return out


SOUNDS = {
    "click1": tone(0.035, 1400, 6),
    "click2": tone(0.045, 900, 6),
    "minimize": tone(0.18, 700, 3, sweep=-400),
    "error-beep": tone(0.25, 440, 2, square=True),
}


def main(out):
    folder = os.path.join(out, "sounds")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, samples in SOUNDS.items():
            wav = os.path.join(tmp, name + ".wav")
            with wave.open(wav, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(b"".join(struct.pack("<h", int(v * 0.8 * 32767)) for v in samples))
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libvorbis", "-q:a", "4",
                            os.path.join(folder, name + ".ogg")], check=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
