#!/usr/bin/env python3
"""Checks that every #include in the sources points down the layers.

    tools/check_layering.py [ROOT]

ROOT is the checkout (default: this file's parent's parent). The layers, each
allowed to use the layers listed after it and nothing else (the engine library's
six layers are in src/core/, an include root of its own, so "engine/synth.h" is
src/core/engine/synth.h):

    foundation                       parameter objects, the render block, SIMD lanes
    voice      -> foundation
    fx         -> voice
    engine     -> fx
    song       -> engine
    render     -> song              (the engine library's top: renderers, seeking)
    codec      -> core              libsndfile and libsamplerate, output files
    authoring  -> codec             the song toolchain
    audio      -> codec             sound device, ring, render thread, meters
    loading    -> authoring, codec  where a song comes from, loading it
    app        -> audio, loading    the program itself
    web, plugin -> loading, authoring, codec, core   (never app/ or audio/)
    fuzz       -> web, plugin, loading, authoring, codec, core

A layer uses any layer below the ones it names (engine may use voice). Prints each
include that breaks a rule with its file and line; exits 1 if there is one.
"""
import os
import re
import sys

CORE = ["foundation", "voice", "fx", "engine", "song", "render"]

# Direct uses; the closure below adds what those use.
USES = {
    "foundation": [],
    "voice": ["foundation"],
    "fx": ["voice"],
    "engine": ["fx"],
    "song": ["engine"],
    "render": ["song"],
    "codec": ["render"],
    "authoring": ["codec"],
    "audio": ["codec"],
    "loading": ["authoring", "codec"],
    "app": ["audio", "loading"],
    "web": ["loading"],
    "plugin": ["loading"],
    "fuzz": ["web", "plugin"],
}

# Where each layer's files are, relative to the checkout.
FOLDERS = {layer: f"src/core/{layer}" for layer in CORE}
FOLDERS.update({layer: f"src/{layer}" for layer in ["codec", "authoring", "audio", "loading", "app"]})
FOLDERS.update({layer: layer for layer in ["web", "plugin", "fuzz"]})

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def allowed_layers():
    allowed = {}

    def below(layer, seen):
        for used in USES[layer]:
            if used not in seen:
                seen.add(used)
                below(used, seen)
        return seen

    for layer in USES:
        allowed[layer] = below(layer, {layer})
    return allowed


def layer_of_path(root, path):
    """The layer whose folder holds path (absolute), or None."""
    rel = os.path.relpath(path, root)
    for layer, folder in FOLDERS.items():
        if rel == folder or rel.startswith(folder + "/"):
            return layer
    return None


def resolve(root, including_file, name):
    """The file an include names: beside the including file, then in the include
    roots src/core and src."""
    for base in [os.path.dirname(including_file), os.path.join(root, "src/core"), os.path.join(root, "src")]:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def check(root):
    allowed = allowed_layers()
    problems = []
    checked = 0
    for layer, folder in FOLDERS.items():
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for file in sorted(files):
                if not file.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, file)
                with open(path, encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        checked += 1
                        target = resolve(root, path, match.group(1))
                        where = f"{os.path.relpath(path, root)}:{number}"
                        if target is None:
                            problems.append(f'{where}: "{match.group(1)}" is not a file of the checkout')
                            continue
                        used = layer_of_path(root, target)
                        if used is None:
                            continue  # generated or outside the layers (none today)
                        if used not in allowed[layer]:
                            problems.append(f'{where}: {layer} may not use {used} ("{match.group(1)}")')
    return checked, problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    checked, problems = check(root)
    for problem in problems:
        print(problem)
    if checked == 0:
        print(f"no includes found under {root}")
        return 1
    if problems:
        print(f"{len(problems)} of {checked} includes break the layering")
        return 1
    print(f"{checked} includes point down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
