#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the fuzzers' seed inputs into the folders beside this file: a few
# small onset lists, settings files and sound files, all made here (clicks
# and noise bursts), so the seeds are reproducible and belong to no one.
# The files are in the tree; run this again only to change them.
import math
import os
import random
import struct
import wave

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    os.makedirs(os.path.join(here, target), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(os.path.join(here, target, name), mode) as f:
        f.write(data)


# Onset lists: taps, strengths, comments and blank lines, CRLF.
put("onset_file", "taps-120bpm.txt", "".join(f"{500 * k}\n" for k in range(16)))
put("onset_file", "strengths.txt", "# time_ms,strength\n0,1\n600,0.5\n1200, 2.25\n\n1800,1e-3\n2400,100\n")
put("onset_file", "crlf.txt", "100\r\n700,0.8\r\n  1300  \r\n#end\r\n")
put("onset_file", "bad-line.txt", "0\n500\nfive hundred\n")


# Settings files as the program writes them, and a few it must survive: the
# sync and timing keys among them, with OSC targets long and odd.
put("settings", "written.conf",
    "[Audio]\nDeviceName=JACK Audio Connection Kit: system\nSampleRate=44100\n"
    "[MIDI]\nDeviceName=Midi Through Port-0\nBeatNoteChannel=10\nBeatNote=42\n"
    "BeatPhaseChannel=1\nBeatPhaseControl=1\n"
    "[Window]\nx=100\ny=80\nw=640\nh=480\nm=0\n"
    "[Sync]\nLink=1\nOscTarget=osc.udp://127.0.0.1:9000/\n"
    "[Timing]\nPredict=1\nOffsetMs=-35\n")
put("settings", "odd.conf",
    "# comment\n[Window]\nx=-2147483648\nw=9223372036854775807\nm=1\n[MIDI/Sub]\nBeatNote=abc\n"
    "=\n[Audio]\nSampleRate=1e309\nDeviceName=\"quoted \\\"name\\\"\"\n")
put("settings", "sync-timing.conf",
    "[Sync]\nLink=2\nOscTarget=  osc.udp://[fe80::1%eth0]:9000/path\\twith tab \n"
    "[Timing]\nPredict=-1\nOffsetMs=99999999999999999999\n[MIDI]\nClock=yes\n"
    "[Sync/OscTarget]\nOscTarget=osc.udp://host:0/\n")
put("settings", "osc-targets.conf",
    "[Sync]\nOscTarget=osc.udp://" + "a" * 2000 + ":65535/" + "b" * 2000 + "\n"
    "[Timing]\nOffsetMs=-250\n")
put("settings", "hands-free.conf",
    "[Sync]\nOscListenPort=127.0.0.1:9001\n"
    "[MIDI]\nControlDevice=Pads\nControlTap=ch 10 note 36\nControlLock=ch 1 cc 64\n"
    "ControlHalve=ch 17 note 1\nControlDouble=ch 1 note 128\nControlSample=note 60\n")
put("settings", "hands-free-odd.conf",
    "[Sync]\nOscListenPort=:99999\n[MIDI]\nControlEarlier=ch  2   cc 0\nControlLater=ch 2 cc 0 extra\n")
put("settings", "groups.conf", "[a]\n[a/b]\nk=v\n[ [x] ]\n;semicolon\nkey with spaces = value\n")


def clicks(rate, seconds, bpm):
    rng = random.Random(7)
    n = int(rate * seconds)
    out = [0.0] * n
    period = 60.0 / bpm
    k = 0
    while round(k * period * rate) < n:
        start = round(k * period * rate)
        previous = 0.0
        for i in range(min(rate // 20, n - start)):
            white = rng.uniform(-1, 1)
            out[start + i] = 0.5 * (white - previous) * math.exp(-i / (0.01 * rate))
            previous = white
        k += 1
    return out


def wav16(rate, channels, samples):
    import io
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32767)) for s in samples for _ in range(channels))
        w.writeframes(frames)
    return buf.getvalue()


def wav_float(rate, samples):
    data = b"".join(struct.pack("<f", s) for s in samples)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def aiff16(rate, samples):
    # 80-bit extended sample rate, as AIFF stores it.
    exponent = 16383 + int(math.floor(math.log2(rate)))
    mantissa = int(rate * 2 ** (63 - math.floor(math.log2(rate))))
    ext = struct.pack(">HQ", exponent, mantissa)
    comm = struct.pack(">hIh", 1, len(samples), 16) + ext
    data = b"".join(struct.pack(">h", int(max(-1, min(1, s)) * 32767)) for s in samples)
    ssnd = struct.pack(">II", 0, 0) + data
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


# Sound files: two or three blocks of clicks at low rates (the analysis wants
# at least 11025 Hz), so each stays small.
put("audio_decode", "clicks-11k-mono16.wav", wav16(11025, 1, clicks(11025, 0.28, 400)))
put("audio_decode", "clicks-11k-stereo16.wav", wav16(11025, 2, clicks(11025, 0.19, 600)))
put("audio_decode", "clicks-12k-float.wav", wav_float(12000, clicks(12000, 0.18, 600)))
put("audio_decode", "clicks-11k.aiff", aiff16(11025, clicks(11025, 0.2, 600)))
