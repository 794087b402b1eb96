#!/usr/bin/python3
"""The sound and the file checks of scripts/e2e-song.sh.

  make <folder> <seconds> <bpm> <bar one>
      Writes the test song as 16-bit WAV files, from fixed seeds: Backing
      track.wav (drums and bass at the tempo, its first bar at <bar one>
      seconds), Vocal.wav (a sung-like voice in C major, a little sharp and
      drifting, with a room's hiss and breaths; it rests two bars in every
      six, and its first rest begins 20 bars in) and three quiet steady tones
      of 40 s, Shaker.wav (1480 Hz), Pad.wav (1865 Hz) and Strings.wav
      (2217 Hz), to be found in what the program plays. The shell script
      encodes them into the other formats.
  lufs <file>...
      The integrated loudness of each file, by libebur128 (the program's own
      meter is not asked), decoded by sox; an MP3 is decoded by mpg123 first.
  clicks <file> <from s> <to s>
      The times of the clicks in that stretch of a file, one a line: the
      starts of short loud bursts after quiet.
  isolated <file> <quiet s>
      The starts of the sounds in a file that follow at least that long a
      stretch of silence (below -40 dBFS), one a line: each click of a
      metronome heard alone, but not the beats of a song.
  peak <file>
      The frequency (Hz) of the loudest line of each sound in the file
      (above -40 dBFS), the median over them; of the whole file when it
      holds no sound.
  tones <file> <hertz>...
      For each frequency, how far (dB) its line stands above the spectrum
      around it in the file; and the level (dBFS) below 150 Hz and of the
      lines between 400 and 1400 Hz (a voice's partials) over the spectrum
      there.
  mp3 <file>
      The bit rate (kbit/s) and the sample rate of an MP3's frames, from the
      header of its first frame after any ID3 tag, and whether every later
      frame has the same bit rate: "320 48000 constant".
  attr <project> <track name or SESSION> <property>
      A property's value as saved (empty when absent).
  pieces <project> <track name>
      The track's pieces, "start length offset fadeIn fadeOut", one a line.
  same <project> <project>
      Whether two saved projects hold the same song: every track and piece
      and every property, in order; the grid's properties, which are written
      without undo, are left out. Prints the first difference.
"""
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import wave
import xml.etree.ElementTree as ET

import numpy as np


def write_wav(path, rate, channels):
    """16-bit PCM; channels is a list of float arrays within -1..1."""
    data = np.stack(channels, axis=1)
    pcm = np.clip(np.round(data * 32767.0), -32768, 32767).astype('<i2')
    with wave.open(path, 'wb') as w:
        w.setnchannels(len(channels))
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def backing(seconds, beat, bar_one, rate):
    rng = np.random.default_rng(1)
    n = int(seconds * rate)
    left = np.zeros(n)
    right = np.zeros(n)

    def add(at, sound, pan=0.0):
        i = int(round(at * rate))
        if i >= n:
            return
        s = sound[: n - i]
        left[i:i + len(s)] += s * (1.0 - max(pan, 0.0))
        right[i:i + len(s)] += s * (1.0 + min(pan, 0.0))

    t = np.arange(int(0.4 * rate)) / rate
    kick = np.sin(2 * np.pi * (50 * t + 70 / 18.0 * (1 - np.exp(-18 * t)))) * np.exp(-t * 9) * 0.9
    ts = np.arange(int(0.25 * rate)) / rate
    snare = (0.45 * rng.standard_normal(len(ts)) + 0.5 * np.sin(2 * np.pi * 185 * ts)) * np.exp(-ts * 22) * 0.6
    th = np.arange(int(0.06 * rate)) / rate
    hat = np.diff(rng.standard_normal(len(th) + 1)) * np.exp(-th * 70) * 0.12

    # C, A minor, F, G: the bass plays eighths on each bar's root.
    roots = [65.41, 55.0, 43.65, 49.0]
    tb = np.arange(int(beat / 2 * 0.9 * rate)) / rate
    env = np.minimum(1, tb / 0.005) * np.exp(-tb * 3)
    bar = 0
    while bar_one + (bar + 1) * 4 * beat <= seconds - 2:
        start = bar_one + bar * 4 * beat
        root = roots[bar % 4]
        bass_note = sum(np.sin(2 * np.pi * root * k * tb) / k ** 1.5 for k in range(1, 6)) * env * 0.35
        for b in range(4):
            at = start + b * beat
            add(at, kick if b in (0, 2) else snare)
            add(at, hat, 0.3)
            add(at + beat / 2, hat * 0.7, 0.3)
            add(at, bass_note)
            add(at + beat / 2, bass_note * 0.8)
        bar += 1
    fade = np.clip((seconds - np.arange(n) / rate) / 2.0, 0, 1)
    return [left * fade * 0.8, right * fade * 0.8]


def vocal(seconds, beat, bar_one, rate):
    rng = np.random.default_rng(2)
    n = int(seconds * rate)
    out = np.zeros(n)
    scale = [261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25]
    formants = [(700, 110), (1220, 120), (2600, 160)]
    phrase = 0
    while True:
        # Four bars sung, two bars rest; the song's first four bars are the intro.
        start = bar_one + (4 + phrase * 6) * 4 * beat
        end = start + 16 * beat
        if end > seconds - 6:
            break
        at = start
        while at < end - 0.2:
            length = beat * rng.choice([1, 1, 2, 2, 3])
            f0 = scale[rng.integers(0, len(scale))]
            m = int(min(length, end - at) * 0.92 * rate)
            tt = np.arange(m) / rate
            # Slightly sharp, drifting slowly, with a vibrato that sets in.
            cents = 25 + 20 * np.sin(2 * np.pi * (at + tt) / 23.0) + 30 * np.minimum(1, tt / 0.4) * np.sin(2 * np.pi * 5.5 * tt)
            phase = 2 * np.pi * np.cumsum(f0 * 2 ** (cents / 1200)) / rate
            note = np.zeros(m)
            for k in range(1, 14):
                if k * f0 > 6000:
                    break
                gain = sum(np.exp(-((k * f0 - fc) / bw) ** 2 / 2) for fc, bw in formants) + 0.25 / k
                note += gain / k * np.sin(k * phase)
            envelope = np.minimum(1, tt / 0.04) * np.minimum(1, (m / rate - tt) / 0.08)
            i = int(at * rate)
            out[i:i + m] += note * envelope * 0.25
            at += length
        # A breath before the next phrase.
        bt = np.arange(int(0.35 * rate)) / rate
        breath = np.convolve(rng.standard_normal(len(bt)), np.ones(8) / 8, 'same') * np.sin(np.pi * bt / bt[-1]) * 0.03
        i = int((end + 6 * beat) * rate)
        if i + len(bt) < n:
            out[i:i + len(bt)] += breath
        phrase += 1
    # The room's hiss, everywhere.
    out += rng.standard_normal(n) * 0.003
    return [out]


def tone(rate, hertz, length, level):
    t = np.arange(int(length * rate)) / rate
    env = np.clip(t / 0.5, 0, 1) * np.clip((length - t) / 0.5, 0, 1)
    return [np.sin(2 * np.pi * hertz * t) * env * level] * 2


def make(folder, seconds, bpm, bar_one):
    beat = 60.0 / bpm
    write_wav(os.path.join(folder, 'Backing track.wav'), 44100, backing(seconds, beat, bar_one, 44100))
    write_wav(os.path.join(folder, 'Vocal.wav'), 48000, vocal(seconds, beat, bar_one, 48000))
    for name, hertz in (('Shaker', 1480.0), ('Pad', 1865.0), ('Strings', 2217.0)):
        write_wav(os.path.join(folder, name + '.wav'), 48000, tone(48000, hertz, 40.0, 0.05))


def read_audio(path):
    """Float frames (n x channels) and the rate, through sox (mpg123 for MP3)."""
    with tempfile.TemporaryDirectory() as tmp:
        if path.lower().endswith('.mp3'):
            decoded = os.path.join(tmp, 'decoded.wav')
            subprocess.run(['mpg123', '-q', '-w', decoded, path], check=True)
            path = decoded
        rate = int(subprocess.check_output(['soxi', '-r', path]).strip())
        channels = int(subprocess.check_output(['soxi', '-c', path]).strip())
        raw = subprocess.check_output(['sox', path, '-t', 'f32', '-e', 'floating-point', '-'])
    return np.frombuffer(raw, dtype='<f4').reshape(-1, channels).copy(), rate


def lufs(path):
    lib = ctypes.CDLL('libebur128.so.1')
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_size_t]
    lib.ebur128_add_frames_float.restype = ctypes.c_int
    lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_loudness_global.restype = ctypes.c_int
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    mode_i = (1 << 0) | (1 << 2)  # EBUR128_MODE_M | EBUR128_MODE_I
    frames, rate = read_audio(path)
    state = lib.ebur128_init(frames.shape[1], rate, mode_i)
    if not state:
        raise SystemExit('libebur128 could not start')
    data = np.ascontiguousarray(frames, dtype=np.float32)
    if lib.ebur128_add_frames_float(state, data.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), frames.shape[0]) != 0:
        raise SystemExit('libebur128 did not take the frames')
    out = ctypes.c_double()
    lib.ebur128_loudness_global(state, ctypes.byref(out))
    holder = ctypes.c_void_p(state)
    lib.ebur128_destroy(ctypes.byref(holder))
    return out.value


def clicks(path, start, end):
    frames, rate = read_audio(path)
    x = np.abs(frames).max(axis=1)[int(start * rate):int(end * rate)]
    hop = int(rate * 0.005)
    env = np.array([x[i:i + hop].max() for i in range(0, len(x) - hop, hop)])
    if len(env) == 0:
        return []
    threshold = max(0.05, 0.3 * env.max())
    found = []
    quiet = True
    for i, v in enumerate(env):
        if quiet and v > threshold:
            found.append(start + i * hop / rate)
            quiet = False
        elif v < threshold * 0.3:
            quiet = True
    return found


def loud_hops(level, rate):
    """The length of a 5 ms hop, and whether each hop of a level (absolute
    samples) reaches above -40 dBFS."""
    hop = int(rate * 0.005)
    return hop, [level[i:i + hop].max() > 0.01 for i in range(0, len(level) - hop + 1, hop)]


def isolated(path, quiet):
    frames, rate = read_audio(path)
    hop, loud = loud_hops(np.abs(frames).max(axis=1), rate)
    found = []
    silent = 0
    for i, v in enumerate(loud):
        if v:
            if silent * hop >= quiet * rate:
                found.append(i * hop / rate)
            silent = 0
        else:
            silent += 1
    return found


def peak(path):
    # Each sound's own line, the median over the sounds: the line of the
    # whole file is a comb set by the sounds' spacing, which a dropout moves.
    frames, rate = read_audio(path)
    x = frames.mean(axis=1)
    hop, loud = loud_hops(np.abs(x), rate)
    lines = []
    start = None
    for i, v in enumerate(loud + [False]):
        if v and start is None:
            start = i
        elif not v and start is not None:
            lines.append(line_of(x[start * hop:i * hop], rate))
            start = None
    return float(np.median(lines)) if lines else line_of(x, rate)


def line_of(x, rate):
    """The frequency of the loudest line above 20 Hz, padded to 1 Hz or finer."""
    size = max(len(x), 1 << 16)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), size))
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    spectrum[freqs < 20] = 0
    return freqs[int(np.argmax(spectrum))]


def tones(path, hertz):
    frames, rate = read_audio(path)
    x = frames.mean(axis=1)
    x = x * np.hanning(len(x))
    spectrum = np.abs(np.fft.rfft(x)) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    db = 10 * np.log10(spectrum + 1e-20)
    out = []
    for h in hertz:
        line = db[(freqs > h - 4) & (freqs < h + 4)].max()
        around = np.median(db[((freqs > h - 150) & (freqs < h - 20)) | ((freqs > h + 20) & (freqs < h + 150))])
        out.append(line - around)
    # Levels in dB of full scale: a sine of amplitude a over the window gives
    # a line of (a n / 4)^2, so the sums are scaled by (2 / sum(window))^2.
    scale = (2.0 / np.hanning(len(frames)).sum()) ** 2
    low = 10 * np.log10(spectrum[(freqs > 30) & (freqs < 150)].sum() * scale / 2 + 1e-20)
    band = (freqs > 400) & (freqs < 1400)
    for h in hertz:
        band &= np.abs(freqs - h) > 20
    mid = db[band]
    voice = np.sort(mid)[-20:].mean() - np.median(mid)
    return out, low, voice


def mp3_frames(path):
    """(bit rate, sample rate) of each MPEG-1 layer III frame in the file."""
    data = open(path, 'rb').read()
    at = 0
    if data[:3] == b'ID3':
        size = data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]
        at = 10 + size
    rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    sample_rates = [44100, 48000, 32000]
    frames = []
    while at + 4 <= len(data):
        h = data[at:at + 4]
        if h[0] != 0xFF or (h[1] & 0xFE) != 0xFA or (h[2] >> 4) in (0, 15) or (h[2] >> 2) & 3 == 3:
            break  # not an MPEG-1 layer III frame: the end, or a tag
        bitrate = rates[h[2] >> 4]
        rate = sample_rates[(h[2] >> 2) & 3]
        frames.append((bitrate, rate))
        at += 144 * bitrate * 1000 // rate + ((h[2] >> 1) & 1)
    return frames


def find_track(root, name):
    if name == 'SESSION':
        return root
    for track in root.findall('TRACK'):
        if track.get('name') == name:
            return track
    return None


def same_value(a, b):
    if a == b:
        return True
    try:
        return abs(float(a) - float(b)) <= 1e-9 * max(1.0, abs(float(a)))
    except (TypeError, ValueError):
        return False


def same(first, second):
    unsaved = {'gridOn', 'gridBpm', 'gridDivision', 'gridOffset'}

    def differ(a, b, where):
        keys = set(a.attrib) | set(b.attrib)
        if a.tag == 'SESSION':
            keys -= unsaved
        for key in sorted(keys):
            if not same_value(a.get(key), b.get(key)):
                return f'{where}: {key} is {a.get(key)!r} in one, {b.get(key)!r} in the other'
        ca, cb = list(a), list(b)
        if len(ca) != len(cb):
            return f'{where}: {len(ca)} children in one, {len(cb)} in the other'
        for i, (x, y) in enumerate(zip(ca, cb)):
            if x.tag != y.tag:
                return f'{where}: child {i} is {x.tag} in one, {y.tag} in the other'
            found = differ(x, y, f'{where} > {x.tag} {x.get("name", i)}')
            if found:
                return found
        return None

    return differ(ET.parse(first).getroot(), ET.parse(second).getroot(), 'SESSION')


def main(argv):
    command = argv[1]
    if command == 'make':
        make(argv[2], float(argv[3]), float(argv[4]), float(argv[5]))
    elif command == 'lufs':
        for path in argv[2:]:
            print(f'{lufs(path):.2f}')
    elif command == 'clicks':
        for t in clicks(argv[2], float(argv[3]), float(argv[4])):
            print(f'{t:.3f}')
    elif command == 'isolated':
        for t in isolated(argv[2], float(argv[3])):
            print(f'{t:.3f}')
    elif command == 'peak':
        print(f'{peak(argv[2]):.1f}')
    elif command == 'tones':
        lines, low, voice = tones(argv[2], [float(h) for h in argv[3:]])
        print(' '.join(f'{v:.1f}' for v in lines), f'{low:.1f}', f'{voice:.1f}')
    elif command == 'mp3':
        frames = mp3_frames(argv[2])
        if not frames:
            print('none')
        else:
            constant = all(f == frames[0] for f in frames)
            print(frames[0][0], frames[0][1], 'constant' if constant else 'varying', len(frames))
    elif command == 'attr':
        track = find_track(ET.parse(argv[2]).getroot(), argv[3])
        print('' if track is None else track.get(argv[4], ''))
    elif command == 'pieces':
        track = find_track(ET.parse(argv[2]).getroot(), argv[3])
        for r in [] if track is None else track.findall('REGION'):
            print(' '.join('%.4f' % float(r.get(k, '0')) for k in ('start', 'length', 'offset', 'fadeIn', 'fadeOut')))
    elif command == 'same':
        found = same(argv[2], argv[3])
        if found:
            print(found)
            return 1
    else:
        raise SystemExit(f'unknown command {command}')
    return 0


if __name__ == '__main__':
    # A reader that stops early (head) ends the output quietly.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main(sys.argv))
