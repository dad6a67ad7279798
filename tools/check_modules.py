#!/usr/bin/env python3
"""Checks the module order of src/: a file includes only its own module, lower
layers, and in the model layer the sibling modules listed in MODEL_EDGES. Our
own headers are included in quotes; in angle brackets, outside platform/ and
shell/, only the standard library and the libraries of LIBRARY_HEADERS.

Layers, lowest first (README "Module order"):
  base -> platform -> core -> model modules -> app -> commands -> shell -> main
The app layer is the shared state and what works over the whole of it: the
files directly in src/ (app_state.*, launch_steps.*) but main.cpp.

It also checks that the build names every source file of src/ (the CMake
lists are written out, so a file left out would silently not be built).

Usage: tools/check_modules.py [TREE]   (TREE defaults to this tree; exit code 1 on a wrong-way include, a header
in the wrong brackets or folder, or a source file that no CMake list names)
"""
import pathlib
import re
import sys

MODEL = {"store", "logic", "history", "boost", "gpu", "diag", "storage", "winps", "updates",
         "admin"}
RANK = {"base": 0, "platform": 1, "core": 2, "model": 3, "app": 4, "commands": 5, "shell": 6,
        "main": 7}

# Model modules that may include a sibling, with the reason. Anything else
# between siblings is passed in as a value or a function.
MODEL_EDGES = {
    ("gpu", "logic"): "graphics use and checks read the app groups and their per-process load",
    ("boost", "logic"): "game boost acts on the app groups",
    ("diag", "logic"): "findings read the process table and the app groups",
    ("diag", "gpu"): "the overview's graphics findings come from the graphics checks",
    ("history", "logic"): "episodes name the app groups",
    ("history", "store"): "minutes and episodes are the records the state file keeps",
    ("admin", "store"): "the elevated helper writes startup entries through the registry store",
}

# What a file outside platform/ and shell/ may include in angle brackets: the
# C++ standard library and these libraries, each in the modules named.
STD_HEADERS = set("""
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfloat charconv chrono
    cinttypes climits clocale cmath compare complex concepts condition_variable coroutine csetjmp
    csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
    exception execution filesystem format forward_list fstream functional future
    initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
    memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
    regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
    stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
    type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
    version""".split())
LIBRARY_HEADERS = {
    "nlohmann/json.hpp": {"base"},  # the JSON library, behind base/json.h
    "sodium.h": {"updates"},  # signature checks of the updates
}
OS_FOLDERS = {"platform", "shell"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ANGLE_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)


def module_of(rel: str) -> str:
    """The module a path under src/ belongs to: its first folder, or for a file
    directly in src/ "main" (main.cpp) or "app"."""
    head, _, rest = rel.partition("/")
    if not rest:
        return "main" if head == "main.cpp" else "app"
    return head


def layer_of(module: str) -> str:
    return "model" if module in MODEL else module


def problem(rel: str, inc: str) -> str | None:
    src, dst = module_of(rel), module_of(inc)
    if src == dst:
        return None
    src_layer, dst_layer = layer_of(src), layer_of(dst)
    if src_layer not in RANK or dst_layer not in RANK:
        return f"unknown module ({src} -> {dst}): add it to tools/check_modules.py and the README"
    if RANK[dst_layer] < RANK[src_layer]:
        return None
    if src_layer == dst_layer == "model" and (src, dst) in MODEL_EDGES:
        return None
    if src_layer == dst_layer == "model":
        return f"model module {src} includes its sibling {dst}: pass a value or a function in"
    return f"{src_layer} includes the higher layer {dst_layer}"


def angle_problem(rel: str, inc: str, root: pathlib.Path) -> str | None:
    """What is wrong with `#include <inc>` in src/rel, if anything."""
    if (root / inc).is_file():
        return "our own header in angle brackets: use quotes"
    module = module_of(rel)
    if module in OS_FOLDERS or inc in STD_HEADERS:
        return None
    if module in LIBRARY_HEADERS.get(inc, ()):
        return None
    if inc in LIBRARY_HEADERS:
        return f"{inc} belongs to {', '.join(sorted(LIBRARY_HEADERS[inc]))}"
    return "an OS or library header outside platform/ and shell/"


def unlisted_sources(top: pathlib.Path) -> list[str]:
    """src/ .cpp files that no CMake file of the tree names."""
    cmake_text = "\n".join(p.read_text(encoding="utf-8")
                           for p in [top / "CMakeLists.txt", *sorted((top / "cmake").glob("*.cmake")),
                                     *sorted((top / "tests").rglob("CMakeLists.txt"))])
    named = set(re.findall(r"src/[\w/.-]+\.cpp", cmake_text))
    return [p.relative_to(top).as_posix() for p in sorted((top / "src").rglob("*.cpp"))
            if p.relative_to(top).as_posix() not in named]


def main(top: pathlib.Path | None = None) -> int:
    if top is None:
        top = pathlib.Path(__file__).resolve().parent.parent
    root = top / "src"
    bad = 0
    for rel in unlisted_sources(top):
        print(f"{rel}: no CMake list names it (see cmake/sources.cmake)", file=sys.stderr)
        bad += 1
    files = sorted(p for p in root.rglob("*") if p.suffix in {".h", ".cpp", ".inc", ".in"})
    for path in files:
        rel = path.relative_to(root).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        for inc in INCLUDE.findall(text):
            why = problem(rel, inc)
            if why:
                print(f"src/{rel}: #include \"{inc}\": {why}", file=sys.stderr)
                bad += 1
        for inc in ANGLE_INCLUDE.findall(text):
            why = angle_problem(rel, inc, root)
            if why:
                print(f"src/{rel}: #include <{inc}>: {why}", file=sys.stderr)
                bad += 1
    if bad:
        print(f"{bad} problem(s); the module order is in README.md", file=sys.stderr)
        return 1
    print(f"Module order: {len(files)} files checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else None))
