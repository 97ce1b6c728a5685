#!/usr/bin/env python3
"""Writes the show's song as a Standard MIDI File (type 1).

120 beats a minute in 4/4, so a bar lasts two seconds: 140 ticks of the program's 70 Hz clock.
The sections follow the scenes: intro 12 bars, space 16, car 16, pond 14, attic 14, burns 16.
Each part has its own MIDI channel; the instrument bank maps the channels' programs to samples.
"""
import struct
import sys

PPQ = 96
BAR = 4 * PPQ
TEMPO_US = 500000  # 120 beats a minute

SECTIONS = [("intro", 12), ("space", 16), ("car", 16), ("pond", 14), ("attic", 14), ("burns", 16)]

# MIDI channel and program of every part.
PARTS = {
    "kick": (0, 0), "snare": (1, 1), "hat": (2, 2), "openhat": (3, 3), "crash": (4, 4),
    "bass": (5, 5), "pad1": (6, 6), "pad2": (7, 6), "pad3": (8, 6), "lead": (9, 7),
    "arp": (10, 8), "bell": (11, 9), "tom": (12, 10), "strings": (13, 11),
}

CHORDS = {
    "Am": ([57, 60, 64], 45), "F": ([57, 60, 65], 41), "C": ([55, 60, 64], 48), "G": ([55, 59, 62], 43),
    "Dm": ([57, 62, 65], 50), "E": ([56, 59, 64], 40), "Em": ([55, 59, 64], 40),
}
POP = ["Am", "F", "C", "G"]
DARK = ["Dm", "Am", "E", "Am", "F", "C", "E", "E"]
TURN = ["Am", "F", "Dm", "E"]

# Four-bar phrases: (start beat, length in beats, note).
PHRASE_A = [(0, 1, 76), (1, .5, 74), (1.5, .5, 72), (2, 1, 71), (3, 1, 72),
            (4, 1.5, 69), (5.5, .5, 72), (6, 1, 77), (7, 1, 76),
            (8, 1, 76), (9, .5, 74), (9.5, .5, 72), (10, 1.5, 79), (11.5, .5, 76),
            (12, 3, 74)]
PHRASE_B = [(0, 1, 81), (1, .5, 79), (1.5, .5, 76), (2, 1, 76), (3, .5, 74), (3.5, .5, 76),
            (4, 1.5, 77), (5.5, .5, 76), (6, 1, 74), (7, 1, 72),
            (8, .5, 72), (8.5, .5, 74), (9, 1, 76), (10, 1, 79), (11, 1, 76),
            (12, 1, 74), (13, 1, 71), (14, 2, 74)]
PHRASE_DARK = [(0, 2, 74), (2, 1, 77), (3, 1, 76), (4, 1.5, 72), (5.5, .5, 71), (6, 2, 69),
               (8, 1, 68), (9, 1, 71), (10, 2, 76), (12, 1, 74), (13, 1, 72), (14, 2, 71)]
PHRASE_TURN = [(0, 1, 76), (1, 1, 79), (2, 2, 81), (4, 1, 77), (5, 1, 76), (6, 2, 72),
               (8, 1, 74), (9, 1, 77), (10, 2, 81), (12, 1.5, 80), (13.5, .5, 76), (14, 2, 71)]


class Track:
    def __init__(self, name):
        self.name = name
        self.events = []  # (time, order, bytes)

    def add(self, time, data, order=1):
        self.events.append((int(round(time)), order, bytes(data)))

    def note(self, ch, start, length, key, vel):
        self.add(start, [0x90 | ch, key, vel], 2)
        self.add(start + length, [0x80 | ch, key, 0], 0)

    def cc(self, ch, time, number, value):
        self.add(time, [0xB0 | ch, number, max(0, min(127, int(value)))], 1)

    def program(self, ch, time, program):
        self.add(time, [0xC0 | ch, program], 1)

    def bend(self, ch, time, value):  # value -8192..8191
        v = max(0, min(16383, value + 8192))
        self.add(time, [0xE0 | ch, v & 0x7F, v >> 7], 1)

    def encode(self):
        out = bytearray()
        name = self.name.encode()
        out += b"\x00\xff\x03" + bytes([len(name)]) + name
        last = 0
        for time, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            out += vlq(time - last) + data
            last = time
        out += b"\x00\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(out)) + out


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def section_starts():
    starts, bar = {}, 0
    for name, bars in SECTIONS:
        starts[name] = (bar, bars)
        bar += bars
    return starts, bar


def progression(name, bars):
    if name == "attic":
        chords = DARK
    elif name == "burns":
        chords = POP * 2 + TURN * 2
    else:
        chords = POP
    return [chords[i % len(chords)] for i in range(bars)]


def main(path):
    starts, total_bars = section_starts()
    tracks = {part: Track(part) for part in PARTS}
    beat = PPQ

    for part, (ch, prog) in PARTS.items():
        t = tracks[part]
        t.program(ch, 0, prog)
        t.cc(ch, 0, 7, 124)
        t.cc(ch, 0, 10, 64)
    for part, pan in (("pad1", 40), ("pad2", 64), ("pad3", 88), ("hat", 80), ("openhat", 84), ("arp", 64),
                      ("bell", 50), ("strings", 70), ("tom", 56)):
        tracks[part].cc(PARTS[part][0], 0, 10, pan)

    for name, (first, bars) in starts.items():
        chords = progression(name, bars)
        for i in range(bars):
            bar = first + i
            t0 = bar * BAR
            notes, root = CHORDS[chords[i]]
            last_bar_of_show = bar == total_bars - 1

            # Pads everywhere: the chord held for the bar.
            pad_vel = {"intro": 70, "pond": 84, "attic": 76}.get(name, 64)
            length = BAR - 4
            for part, key in zip(("pad1", "pad2", "pad3"), notes):
                tracks[part].note(PARTS[part][0], t0, length, key, pad_vel)

            # Strings double the chord's top an octave up in the calm sections.
            if name in ("pond", "attic") or (name == "burns" and i >= 8):
                tracks["strings"].note(PARTS["strings"][0], t0, BAR - 8, notes[2] + 12, 60)

            # Bass.
            bch = PARTS["bass"][0]
            if name == "space":
                for b in (0, 2):
                    tracks["bass"].note(bch, t0 + b * beat, 2 * beat - 12, root, 100)
            elif name in ("car", "burns"):
                for e in range(8):
                    key = root + (12 if e % 2 else 0)
                    tracks["bass"].note(bch, t0 + e * beat // 2, beat // 2 - 8, key, 104 if e % 2 == 0 else 84)
            elif name == "attic":
                tracks["bass"].note(bch, t0, 3 * beat, root, 96)
                tracks["bass"].note(bch, t0 + 3 * beat, beat - 8, root + 7, 80)
            elif name == "intro" and i >= 8:
                tracks["bass"].note(bch, t0, 4 * beat - 12, root, 80)
            elif name == "pond" and i % 2 == 0:
                tracks["bass"].note(bch, t0, 8 * beat - 24, root, 70)

            # Drums.
            kick, snare, hat, ohat = (PARTS[p][0] for p in ("kick", "snare", "hat", "openhat"))
            if name == "space":
                for b in (0, 2):
                    tracks["kick"].note(kick, t0 + b * beat, beat // 2, 36, 110)
                for e in range(8):
                    tracks["hat"].note(hat, t0 + e * beat // 2, beat // 4, 42, 60 if e % 2 else 80)
            elif name in ("car", "burns") and not (name == "burns" and i >= bars - 2):
                for b in range(4):
                    tracks["kick"].note(kick, t0 + b * beat, beat // 2, 36, 118)
                for b in (1, 3):
                    tracks["snare"].note(snare, t0 + b * beat, beat // 2, 38, 110)
                for e in range(8):
                    if e % 2:
                        tracks["openhat"].note(ohat, t0 + e * beat // 2, beat // 3, 46, 70)
                    else:
                        tracks["hat"].note(hat, t0 + e * beat // 2, beat // 4, 42, 84)
                if i % 4 == 3:  # a fill on the toms
                    for s, key in enumerate((50, 47, 45, 43)):
                        tracks["tom"].note(PARTS["tom"][0], t0 + 3 * beat + s * beat // 4, beat // 4, key, 100)
            elif name == "attic":
                tracks["kick"].note(kick, t0, beat // 2, 36, 110)
                tracks["kick"].note(kick, t0 + int(2.5 * beat), beat // 2, 36, 90)
                tracks["snare"].note(snare, t0 + 2 * beat, beat // 2, 38, 104)
                for e in range(4):
                    tracks["hat"].note(hat, t0 + e * beat, beat // 4, 42, 64)
            elif name == "pond":
                for e in range(4):
                    tracks["hat"].note(hat, t0 + e * beat + beat // 2, beat // 6, 42, 40)
            if i == 0 and name in ("space", "car", "burns", "attic"):
                tracks["crash"].note(PARTS["crash"][0], t0, 2 * beat, 49, 100)

            # Arpeggio of the chord in sixteenths, rising over two octaves.
            if (name == "intro" and i >= 4) or name in ("space", "pond", "burns"):
                ach = PARTS["arp"][0]
                pattern = [notes[0], notes[1], notes[2], notes[0] + 12, notes[1] + 12, notes[2] + 12,
                           notes[0] + 12, notes[2]]
                vel = 56 if name == "intro" else 64
                for s in range(16):
                    tracks["arp"].note(ach, t0 + s * beat // 4, beat // 4 - 4, pattern[s % 8] + 12, vel)
                if name == "pond":  # the arpeggio wanders from side to side
                    for s in range(8):
                        pan = 64 + int(48 * ((-1) ** (bar % 2)) * (s / 8.0 - 0.5) * 2)
                        tracks["arp"].cc(ach, t0 + s * beat // 2, 10, pan)

        # The tune, a phrase every four bars.
        lch = PARTS["lead"][0]
        melody = []
        if name == "intro":
            melody = [(8, PHRASE_A, 0, "lead")]
        elif name in ("space", "car"):
            melody = [(0, PHRASE_A, 0, "lead"), (4, PHRASE_B, 0, "lead"), (8, PHRASE_A, 0, "lead"),
                      (12, PHRASE_B, 12 if name == "car" else 0, "lead")]
        elif name == "pond":
            melody = [(2, PHRASE_A, 0, "bell"), (6, PHRASE_B, 0, "bell"), (10, PHRASE_A, -12, "bell")]
        elif name == "attic":
            melody = [(0, PHRASE_DARK, 0, "lead"), (4, PHRASE_DARK, 0, "lead"), (8, PHRASE_DARK, 12, "lead")]
        elif name == "burns":
            melody = [(0, PHRASE_A, 0, "lead"), (4, PHRASE_B, 0, "lead"), (8, PHRASE_TURN, 0, "lead"),
                      (12, PHRASE_TURN, 0, "lead")]
        for at, phrase, shift, part in melody:
            ch = PARTS[part][0]
            for k, (b, length, key) in enumerate(phrase):
                start = (first + at) * BAR + int(b * beat)
                dur = int(length * beat) - 6
                vel = 100 if part == "lead" else 92
                if part == "lead" and name in ("car", "burns") and length >= 1 and k % 3 == 0:
                    # Slide up into the long notes from a tone below.
                    tracks[part].bend(ch, start, -4096)
                    for s in range(1, 5):
                        tracks[part].bend(ch, start + s * beat // 16, -4096 + s * 1024)
                tracks[part].note(ch, start, dur, key + shift, vel)

    # Fade in at the start, fade out over the last four bars.
    fade_start = (total_bars - 4) * BAR
    for part, (ch, _) in PARTS.items():
        t = tracks[part]
        if part.startswith("pad"):
            for s in range(17):
                t.cc(ch, s * BAR // 4, 7, 30 + s * 5.5)
        for s in range(33):
            t.cc(ch, fade_start + s * BAR // 8 + 1, 7, 124 - s * 3.75)

    conductor = Track("mirvel")
    conductor.add(0, [0xFF, 0x51, 3] + list(TEMPO_US.to_bytes(3, "big")))
    conductor.add(0, [0xFF, 0x58, 4, 4, 2, 24, 8])
    conductor.add(total_bars * BAR, [0xFF, 0x01, 3] + list(b"end"))

    data = b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), PPQ)
    data += conductor.encode()
    for part in PARTS:
        data += tracks[part].encode()
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "mirvel.mid")
