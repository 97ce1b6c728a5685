"""The instrument bank: every sample made by the kit's synthesis, and how the song's programs
reach them. Tonal samples that hold a note loop over a whole number of their waves' periods, so
the loop is seamless; they are shaped by the module's envelopes instead of their own.
"""
import json
import os

pending = []

# name: synthesis description
SAMPLES = {
    "kick": {"seconds": 0.45, "oscillators": [{"wave": "sine", "frequency": 160, "sweep": 0.28},
                                              {"wave": "noise", "amplitude": 0.08}],
             "filter": {"type": "lowpass", "cutoff": 3000, "sweep": 0.1},
             "envelope": {"attack": 0.001, "decay": 0.4, "sustain": 0.0, "release": 0.04}, "gain": 1.0},
    "snare": {"seconds": 0.3, "oscillators": [{"wave": "noise", "amplitude": 0.8}, {"wave": "triangle", "frequency": 190, "amplitude": 0.5, "sweep": 0.7}],
              "filter": {"type": "bandpass", "cutoff": 2500, "resonance": 1.5},
              "envelope": {"attack": 0.001, "decay": 0.22, "sustain": 0.0, "release": 0.06}, "gain": 1.6},
    "hat": {"seconds": 0.09, "oscillators": [{"wave": "noise"}],
            "filter": {"type": "highpass", "cutoff": 7000, "resonance": 2.0},
            "envelope": {"attack": 0.001, "decay": 0.07, "sustain": 0.0, "release": 0.02}, "gain": 0.9},
    "openhat": {"seconds": 0.35, "oscillators": [{"wave": "noise"}],
                "filter": {"type": "highpass", "cutoff": 6000, "resonance": 2.0},
                "envelope": {"attack": 0.001, "decay": 0.3, "sustain": 0.1, "release": 0.05}, "gain": 0.8},
    "crash": {"seconds": 1.6, "oscillators": [{"wave": "noise"}, {"wave": "square", "frequency": 523, "amplitude": 0.15}],
              "filter": {"type": "highpass", "cutoff": 3500, "resonance": 1.5},
              "envelope": {"attack": 0.002, "decay": 1.5, "sustain": 0.0, "release": 0.1}, "gain": 0.9},
    "tom": {"seconds": 0.5, "oscillators": [{"wave": "sine", "frequency": 196, "sweep": 0.6}, {"wave": "noise", "amplitude": 0.1}],
            "envelope": {"attack": 0.001, "decay": 0.45, "sustain": 0.0, "release": 0.05}, "gain": 1.0},
    # held notes: A2 (110 Hz), A3 (220 Hz), A4 (440 Hz) over one second each
    "bass": {"seconds": 1.0, "loop": True,
             "oscillators": [{"wave": "saw", "frequency": 110, "amplitude": 0.55}, {"wave": "square", "frequency": 55, "amplitude": 0.35},
                             {"wave": "sine", "frequency": 110, "amplitude": 0.4}],
             "filter": {"type": "lowpass", "cutoff": 700, "resonance": 1.2},
             "envelope": {"attack": 0, "decay": 0, "sustain": 1, "release": 0}, "gain": 1.0},
    "pad": {"seconds": 1.0, "loop": True,
            "oscillators": [{"wave": "saw", "frequency": 220, "amplitude": 0.35}, {"wave": "saw", "frequency": 221, "amplitude": 0.35},
                            {"wave": "triangle", "frequency": 441, "amplitude": 0.2}],
            "filter": {"type": "lowpass", "cutoff": 1400, "resonance": 0.8},
            "envelope": {"attack": 0, "decay": 0, "sustain": 1, "release": 0}, "gain": 1.0},
    "strings": {"seconds": 1.0, "loop": True,
                "oscillators": [{"wave": "saw", "frequency": 440, "amplitude": 0.3}, {"wave": "saw", "frequency": 442, "amplitude": 0.3},
                                {"wave": "saw", "frequency": 437, "amplitude": 0.3}],
                "filter": {"type": "lowpass", "cutoff": 3200, "resonance": 0.7},
                "envelope": {"attack": 0, "decay": 0, "sustain": 1, "release": 0}, "gain": 0.9},
    "lead": {"seconds": 1.0, "loop": True,
             "oscillators": [{"wave": "square", "frequency": 440, "duty": 0.3, "amplitude": 0.32}, {"wave": "saw", "frequency": 442, "amplitude": 0.35}],
             "filter": {"type": "lowpass", "cutoff": 3000, "resonance": 1.0},
             "envelope": {"attack": 0, "decay": 0, "sustain": 1, "release": 0}, "gain": 1.0},
    # plucked and struck notes: A5 (880 Hz), their own decay
    "arp": {"seconds": 0.35, "oscillators": [{"wave": "square", "frequency": 880, "duty": 0.25, "amplitude": 0.4}],
            "filter": {"type": "lowpass", "cutoff": 5000, "sweep": 0.25, "resonance": 1.5},
            "envelope": {"attack": 0.002, "decay": 0.3, "sustain": 0.0, "release": 0.04}, "gain": 0.9},
    "bell": {"seconds": 2.0, "oscillators": [{"wave": "sine", "frequency": 880, "amplitude": 0.6}, {"wave": "sine", "frequency": 2411, "amplitude": 0.25},
                                            {"wave": "sine", "frequency": 1760, "amplitude": 0.15}],
             "envelope": {"attack": 0.002, "decay": 1.9, "sustain": 0.0, "release": 0.1}, "gain": 1.0},
}

DRUMS = {"kick", "snare", "hat", "openhat", "crash", "tom"}

ENVELOPES = {
    # held at full while the key is down, then released
    "bassrel": {"sustain": True, "points": [[0.08, 0.0]]},
    "padrel": {"sustain": True, "points": [[1.2, 0.0]]},
    "strrel": {"sustain": True, "points": [[0.9, 0.0]]},
    "leadrel": {"sustain": True, "points": [[0.25, 0.0]]},
    # one-shots ring out whatever the note's length
    "ring": {"points": [[3.0, 1.0], [0.05, 0.0]]},
}

# program, sample, root note, volume, envelope, pan (-1 .. 1)
INSTRUMENTS = [
    (0, "kick", 36, 1.00, "ring", 0.0),
    (1, "snare", 38, 1.00, "ring", 0.05),
    (2, "hat", 42, 0.68, "ring", None),
    (3, "openhat", 46, 0.52, "ring", None),
    (4, "crash", 49, 0.75, "ring", -0.2),
    (5, "bass", 45, 1.00, "bassrel", 0.0),
    (6, "pad", 57, 0.48, "padrel", None),
    (7, "lead", 69, 0.83, "leadrel", 0.1),
    (8, "arp", 81, 0.52, "ring", None),
    (9, "bell", 81, 0.75, "ring", None),
    (10, "tom", 45, 1.00, "ring", None),
    (11, "strings", 69, 0.45, "strrel", None),
]


def write(folder, synth):
    """Writes the descriptions and the bank into folder; synth(desc, wav) makes each sample."""
    samples = {}
    for name, desc in SAMPLES.items():
        # The noisy drums are made at the higher rate, for their highest partials.
        d = dict(desc, rate=44100 if name in DRUMS else 22050, bits=16)
        path = os.path.join(folder, name + ".json")
        with open(path, "w") as f:
            json.dump(d, f, indent=1)
        wav = os.path.join(folder, name + ".wav")
        pending.append(synth(path, wav))
        samples[name] = {"file": name + ".wav", "loop": bool(desc.get("loop"))}
    instruments = []
    for program, sample, root, volume, envelope, pan in INSTRUMENTS:
        zone = {"sample": sample, "root": root, "volume": volume}
        if pan is not None:
            zone["pan"] = pan
        instruments.append({"name": sample, "program": program, "envelope": envelope, "zones": [zone]})
    bank = {"title": "Mirvel", "channels": 16, "samples": samples, "envelopes": ENVELOPES, "instruments": instruments}
    path = os.path.join(folder, "bank.json")
    with open(path, "w") as f:
        json.dump(bank, f, indent=1)
    return path
