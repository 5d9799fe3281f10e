#!/usr/bin/env python3
"""Fails when a room includes a header of a room it may not include.

The table is src/rooms.txt, the same one the build reads to link each library. An include is
taken as a room's when its path starts with that room's folder (the longest such room wins);
a path without a folder is the including file's own neighbour.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def read_table(path):
    table = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        room, separator, allowed = line.partition(":")
        if not separator or not room.strip():
            sys.exit(f"{path}:{number}: expected 'room: rooms it may include'")
        table[room.strip()] = set(allowed.split())
    return table


def room_of(path, rooms):
    """The longest room whose folder holds `path` (a path relative to src/), or None."""
    best = None
    for room in rooms:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def check(root):
    table = read_table(root / "src" / "rooms.txt")
    # Rooms with trees of their own, outside src/.
    own_trees = {"service": root / "service" / "src", "python_native": root / "python" / "native"}
    rooms = [room for room in table if room not in own_trees]
    faults = []
    trees = [(root / "src", None)] + [(folder, room) for room, folder in own_trees.items()]
    for folder, fixed_room in trees:
        for source in sources(folder):
            relative = source.relative_to(folder).as_posix()
            room = fixed_room or room_of(relative, rooms)
            if room is None:
                faults.append(f"{source.relative_to(root)}: lies in no room of src/rooms.txt")
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match or "/" not in match.group(1):
                    continue
                target = room_of(match.group(1), rooms)
                if target is None or target == room:
                    # Library headers (<nlohmann/json.hpp>) and a room's own headers.
                    continue
                if target not in table[room]:
                    allowed = " ".join(sorted(table[room])) or "no other room"
                    faults.append(
                        f"{source.relative_to(root)}:{number}: {room} may not include "
                        f"{match.group(1)} (room {target}); {room} may include: {allowed}"
                    )
    return faults


def main():
    faults = check(ROOT)
    for fault in faults:
        print(fault)
    if faults:
        print(f"floor check: {len(faults)} include(s) against src/rooms.txt")
        return 1
    print("floor check: every include keeps to src/rooms.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
