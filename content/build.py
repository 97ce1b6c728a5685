#!/usr/bin/env python3
"""Builds the show: paints the textures, builds the models and scenes, synthesises the
instruments, writes the song, turns all of it into the program's formats with the kit and appends
the lot to the program as its resource archive.

usage: build.py --kit MIRVEL-KIT --program PROGRAM --work DIR -o OUT
"""
import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "gen"))
sys.path.insert(0, os.path.join(HERE, "song"))

import models    # noqa: E402
import scenes    # noqa: E402
import textures  # noqa: E402
import bank      # noqa: E402
import song      # noqa: E402


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr or r.stdout)
        raise SystemExit(f"build.py: failed: {' '.join(cmd)}")
    return r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("-o", dest="out", required=True)
    a = ap.parse_args()
    dirs = {k: os.path.join(a.work, k) for k in ("png", "obj", "json", "wav", "pack")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    pool = ThreadPoolExecutor(max_workers=os.cpu_count() or 4)
    pack = []

    # Textures first: the models need their numbers and sizes.
    pngs = textures.write_all(dirs["png"])
    tex = os.path.join(dirs["pack"], "t_mirvel.tex")
    run([a.kit, "textures", *pngs, "-o", tex])
    pack.append(tex)
    texmap = tex + ".json"

    meshes = models.build()
    jobs = []
    for name, m in meshes.items():
        obj = m.write(dirs["obj"])
        # the OBJ names its textures by their PNG file; the map gives their numbers
        out = os.path.join(dirs["pack"], name + ".3do")
        jobs.append(pool.submit(run, [a.kit, "mesh", obj, "-o", out, "--textures", texmap, "--crease", str(m.crease)]))
        pack.append(out)

    used = set()
    for name, desc in scenes.build(meshes):
        path = os.path.join(dirs["json"], name + ".json")
        with open(path, "w") as f:
            json.dump(desc, f, indent=1)
        out = os.path.join(dirs["pack"], name + ".scn")
        jobs.append(pool.submit(run, [a.kit, "scene", path, "-o", out]))
        pack += [out, os.path.join(dirs["pack"], name + ".anm")]
        used |= {o["mesh"] for o in desc.get("objects", [])}
    missing = used - set(meshes)
    if missing:
        raise SystemExit(f"build.py: scenes name objects that are not built: {sorted(missing)}")

    # The last main scene ends as the music does only while both keep the same sections.
    if list(song.SECTIONS) != list(scenes.MAIN):
        raise SystemExit(f"build.py: the scenes' lengths {scenes.MAIN} differ from the song's sections {song.SECTIONS}")

    # The music: the song as MIDI, the instruments by synthesis, then the module.
    mid = os.path.join(a.work, "mirvel.mid")
    run([sys.executable, os.path.join(HERE, "song", "song.py"), mid])
    bankfile = bank.write(dirs["wav"], lambda desc, wav: pool.submit(run, [a.kit, "synth", desc, "-o", wav]))
    for j in bank.pending:
        j.result()
    dms = os.path.join(dirs["pack"], "mirvel.dms")
    jobs.append(pool.submit(run, [a.kit, "module", bankfile, mid, "-o", dms, "--tail", "0"]))
    pack.append(dms)

    for j in jobs:
        j.result()
    run([a.kit, "pack", a.program, *pack, "-o", a.out])


if __name__ == "__main__":
    main()
