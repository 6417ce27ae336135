#!/usr/bin/env python3
"""Fails when an #include reaches up a layer or across into a sibling the layer may not use.

A file's layer is the longest folder prefix in LAYERS that holds it; an include of a tree header
("area/folder/File.h") is allowed when the header's layer is the file's own or one of those listed
for it. docs/ARCHITECTURE.md explains the order.
"""
import os
import re
import sys

# layer: the layers below it that it may include (its own is always allowed). Ordered bottom up.
ENGINE_BELOW_LOGIC = ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory",
                      "engine/reflection", "engine/streams", "engine/archives", "engine/managed",
                      "engine/serialization", "engine/managed/properties", "engine/data", "engine/core"]

LAYERS = {
    "runtime/tolm": [],
    "runtime/tessal": ["runtime/tolm"],
    "platform": ["runtime/tolm", "runtime/tessal"],
    "system": ["runtime/tolm", "runtime/tessal", "platform"],
    "engine/memory": ["runtime/tolm", "runtime/tessal", "platform", "system"],
    "engine/reflection": ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory"],
    "engine/streams": ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory"],
    "engine/archives": ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory",
                        "engine/reflection", "engine/streams"],
    "engine/managed": ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory",
                       "engine/reflection"],
    "engine/serialization": ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory",
                             "engine/reflection", "engine/streams", "engine/managed"],
    "engine/managed/properties": ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory",
                          "engine/reflection", "engine/streams", "engine/managed",
                          "engine/serialization"],
    "engine/data": ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory",
                    "engine/reflection", "engine/streams", "engine/archives", "engine/managed",
                    "engine/serialization", "engine/managed/properties"],
    "engine/core": ["runtime/tolm", "runtime/tessal", "platform", "system", "engine/memory",
                    "engine/reflection", "engine/streams", "engine/archives", "engine/managed",
                    "engine/serialization", "engine/managed/properties", "engine/data"],
    # Above the engine core: events and logic, then worlds, then the subsystems that live in worlds.
    "engine/logic": ENGINE_BELOW_LOGIC,
    "engine/world": ENGINE_BELOW_LOGIC + ["engine/logic"],
    # World streaming needs worlds and entities; the world reaches it only through its seams.
    "engine/world/streaming": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    "engine/mission": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    "engine/effects": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    # Save games: their requests post events, their queue runs an engine thread, the storage device
    # names the world list; nothing below may use them (the engine reaches them through a service).
    "engine/managed/saves": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    "engine/skeleton": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    "engine/ai": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    # The engine side of the online layer: replicated objects stand for what lives in worlds.
    "engine/online": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    "engine/guidance": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    # Cameras: above worlds (they follow what lives in them), below graphics.
    "engine/camera": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world"],
    # Graphics sits above the whole engine.
    "graphics": ENGINE_BELOW_LOGIC + ["engine/logic", "engine/world", "engine/mission", "engine/effects",
                                      "engine/managed/saves", "engine/skeleton", "engine/ai", "engine/online", "engine/guidance",
                                      "engine/camera"],
    # The program, the tools, tests and benchmarks sit on top and may use every layer.
    "engine/app": None,
    "tools": None,
    "tests": None,
    "bench": None,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".inl")


def layer_of(path):
    best = None
    for layer in LAYERS:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    failures = []
    checked = 0
    for top in ("runtime", "platform", "system", "engine", "graphics", "tools", "tests", "bench"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_EXTENSIONS):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                layer = layer_of(path)
                if layer is None:
                    failures.append(f"{path}: folder belongs to no layer (add it to scripts/check_layers.py)")
                    continue
                allowed = LAYERS[layer]
                checked += 1
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        target_layer = layer_of(target)
                        if target_layer is None or allowed is None or target_layer == layer:
                            continue
                        if target_layer not in allowed:
                            failures.append(f"{path}:{number}: {layer} may not include {target} ({target_layer})")
    for failure in failures:
        print(failure)
    print(f"layer check: {checked} files, {len(failures)} forbidden includes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
