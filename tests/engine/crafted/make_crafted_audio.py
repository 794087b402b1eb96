#!/usr/bin/env python3
"""Writes the audio files a hostile sender would: headers that lie, chunks
that claim billions of entries, streams that change shape, garbage with a
familiar name. Each is a few kilobytes. Beside them, well-formed files of
every format the program reads, made by the encoders the tests use.
Usage: make_crafted_audio.py FOLDER
       make_crafted_audio.py --seeds FOLDER   (only tiny well-formed files,
                                               the audio fuzzer's seeds)"""

import math
import os
import random
import shutil
import struct
import subprocess
import sys


def riff(chunks, form=b"WAVE", riff_size=None):
    body = form + b"".join(chunks)
    size = len(body) if riff_size is None else riff_size
    return b"RIFF" + struct.pack("<I", size & 0xFFFFFFFF) + body


def chunk(name, payload, size=None):
    n = len(payload) if size is None else size
    pad = b"\0" if len(payload) % 2 else b""
    return name + struct.pack("<I", n & 0xFFFFFFFF) + payload + pad


def fmt(channels, rate, bits, tag=1, block_align=None, bytes_per_sec=None):
    align = channels * bits // 8 if block_align is None else block_align
    per_sec = rate * align if bytes_per_sec is None else bytes_per_sec
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels & 0xFFFF, rate & 0xFFFFFFFF,
                                      per_sec & 0xFFFFFFFF, align & 0xFFFF, bits & 0xFFFF))


def sine(frames, channels, rate=44100, freq=440.0, level=0.5):
    out = []
    for i in range(frames):
        v = level * math.sin(2 * math.pi * freq * i / rate)
        out.extend([v] * channels)
    return out


def pcm16(samples):
    return struct.pack("<%dh" % len(samples), *[int(max(-1.0, min(1.0, s)) * 32767) for s in samples])


def wav16(channels, rate, samples):
    return riff([fmt(channels, rate, 16), chunk(b"data", pcm16(samples))])


def aiff_chunk(name, payload, size=None):
    n = len(payload) if size is None else size
    pad = b"\0" if len(payload) % 2 else b""
    return name + struct.pack(">I", n & 0xFFFFFFFF) + payload + pad


def extended80(value):
    # IEEE 754 80-bit extended, as AIFF stores its sample rate
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value * (1 << (63 - exponent)))
    return struct.pack(">HQ", exponent + 16383, mantissa)


def aiff(channels, frames, bits, rate, data):
    comm = aiff_chunk(b"COMM", struct.pack(">hIh", channels, frames & 0xFFFFFFFF, bits) + extended80(rate))
    ssnd = aiff_chunk(b"SSND", struct.pack(">II", 0, 0) + data)
    body = b"AIFF" + comm + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def seeds(folder):
    """Small well-formed files of every format, for the fuzzer's corpus."""
    def path(name):
        return os.path.join(folder, name)
    with open(path("seed.wav"), "wb") as f:
        f.write(wav16(2, 44100, sine(600, 2)))
    with open(path("seed-mono.wav"), "wb") as f:
        f.write(wav16(1, 8000, sine(300, 1, rate=8000)))
    with open(path("seed.aiff"), "wb") as f:
        f.write(aiff(1, 600, 16, 48000.0, struct.pack(">600h", *[int(s * 32767) for s in sine(600, 1, rate=48000)])))
    floats = sine(300, 2)
    with open(path("seed-float.wav"), "wb") as f:
        f.write(riff([fmt(2, 44100, 32, tag=3), chunk(b"data", struct.pack("<%df" % len(floats), *floats))]))
    run(["flac", "--silent", "--force", "--no-padding", "--no-seektable", "-o", path("seed.flac"), path("seed.wav")])
    run(["oggenc", "--quiet", "-q", "0", "-o", path("seed.ogg"), path("seed.wav")])
    run(["opusenc", "--quiet", "--bitrate", "16", path("seed.wav"), path("seed.opus")])
    run(["lame", "--quiet", "-b", "32", path("seed.wav"), path("seed.mp3")])


def main():
    folder = sys.argv[-1]
    os.makedirs(folder, exist_ok=True)
    if sys.argv[1] == "--seeds":
        seeds(folder)
        return

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    def path(name):
        return os.path.join(folder, name)

    # JUCE's WAV parser divided INT_MIN by -1 on this format chunk (SIGFPE).
    write("int-min-divide.wav", riff([fmt(2, 0xFFFFFFFF, 100, block_align=4, bytes_per_sec=0x80000000),
                                      chunk(b"data", b"\0" * 900)]))

    # More than 5,760 bytes a frame: JUCE's readers looped for ever.
    write("2881-channels.wav", riff([fmt(2881, 44100, 16), chunk(b"data", b"\0" * 900)]))
    write("65535-channels.wav", riff([fmt(65535, 44100, 16), chunk(b"data", b"\0" * 900)]))
    write("65535-channels.aiff", aiff(-1, 10, 16, 44100.0, b"\0" * 900))

    # Headers claiming far more than the file holds.
    write("2g-frames-768k.wav", riff([fmt(1, 768000, 8), chunk(b"data", b"\x80" * 900, size=0x7FFFFFFF)], riff_size=0x7FFFFFFF + 36))
    write("hour-stereo-header.wav", riff([fmt(2, 44100, 16), chunk(b"data", b"\0" * 900, size=3600 * 44100 * 4)]))
    write("hour-stereo-header.aiff", aiff(2, 3600 * 44100, 16, 44100.0, b"\0" * 900))

    # Metadata chunks claiming 2^31 entries in front of a short, sound file.
    tone = pcm16(sine(4410, 2))
    smpl = struct.pack("<9I", 0, 0, 22675, 60, 0, 0, 0, 0x80000000, 0)
    write("smpl-2g-loops.wav", riff([fmt(2, 44100, 16), chunk(b"smpl", smpl), chunk(b"data", tone)]))
    write("cue-2g-points.wav", riff([fmt(2, 44100, 16), chunk(b"cue ", struct.pack("<I", 0x80000000) + b"\0" * 24),
                                     chunk(b"data", tone)]))

    # NaN and infinity among the samples of a float file.
    floats = sine(4410, 2)
    for i in range(0, len(floats), 97):
        floats[i] = float("nan") if i % 2 else float("inf")
    write("nan-inf-float.wav", riff([fmt(2, 44100, 32, tag=3), chunk(b"data", struct.pack("<%df" % len(floats), *floats))]))

    # Nothing but NaN: refused, not loaded as silence.
    write("all-nan-float.wav", riff([fmt(1, 44100, 32, tag=3), chunk(b"data", struct.pack("<f", float("nan")) * 4410)]))

    # Garbage with a familiar name and a plausible start.
    rng = random.Random(1)
    noise = bytes(rng.getrandbits(8) for _ in range(4000))
    write("garbage.mp3", b"ID3\x03\x00\x00\x00\x00\x00\x00" + noise)
    write("garbage-sync.mp3", b"".join(b"\xff\xfb\x90\x64" + bytes(rng.getrandbits(8) for _ in range(413)) for _ in range(10)))
    # Free-format MPEG-1 Layer III frames at 48 kHz, a fixed distance apart,
    # of noise: the decoder takes most of them and gives samples of 1e6 and
    # more among ordinary ones.
    free = random.Random(8)
    write("free-format.mp3", b"".join(b"\xff\xfb\x04\x00" + bytes(free.getrandbits(8) for _ in range(600)) for _ in range(40)))
    write("garbage.flac", b"fLaC" + noise)
    write("garbage.ogg", b"OggS" + noise)

    # Well-formed files of every format, made by the encoders.
    seed = wav16(2, 44100, sine(4410, 2))
    write("seed-stereo.wav", seed)
    write("seed-mono.wav", wav16(1, 22050, sine(2205, 1, rate=22050)))
    write("seed-stereo.aiff", aiff(2, 4410, 16, 44100.0, struct.pack(">%dh" % (4410 * 2),
                                                                        *[int(s * 32767) for s in sine(4410, 2)])))
    run(["flac", "--silent", "--force", "-o", path("seed-stereo.flac"), path("seed-stereo.wav")])
    run(["oggenc", "--quiet", "-o", path("seed-stereo.ogg"), path("seed-stereo.wav")])
    run(["oggenc", "--quiet", "-o", path("seed-mono.ogg"), path("seed-mono.wav")])
    run(["opusenc", "--quiet", path("seed-stereo.wav"), path("seed-stereo.opus")])
    run(["lame", "--quiet", "-b", "64", path("seed-stereo.wav"), path("seed-stereo.mp3")])

    # A chained Ogg Vorbis file, a stereo stream followed by a mono one:
    # valid, and it overflowed a heap buffer in JUCE's Ogg reader.
    with open(path("chained-stereo-mono.ogg"), "wb") as out:
        for name in ("seed-stereo.ogg", "seed-mono.ogg"):
            with open(path(name), "rb") as part:
                out.write(part.read())

    # A FIFO named like audio: nothing may wait on it.
    fifo = path("fifo.wav")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)


if __name__ == "__main__":
    main()
