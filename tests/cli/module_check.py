#!/usr/bin/env python3
"""The module checker on a small tree of its own: each case adds one include
to one file and expects the checker to pass it or to refuse it. The checker
is imported and run in this one process (a Python start can cost a second on
a busy machine)."""
import contextlib
import importlib.util
import io
import pathlib
import shutil
import sys
import tempfile

TOP = pathlib.Path(__file__).resolve().parent.parent.parent
spec = importlib.util.spec_from_file_location("check_modules", TOP / "tools/check_modules.py")
checker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checker)

FILES = """base/json.h platform/file.h platform/linux/file_linux.cpp core/log.h store/state.h
    diag/finding.h diag/overview.cpp logic/names.h updates/minisign.cpp app_state.h
    commands/apps.cpp shell/linux/tray.cpp main.cpp""".split()

# file, line added, whether the checker passes it
CASES = [
    ("diag/finding.h", '#include "logic/names.h"', True),
    ("diag/finding.h", '#include "store/state.h"', False),
    ("diag/finding.h", '#include "app_state.h"', False),
    ("diag/overview.cpp", '#include "commands/apps.cpp"', False),
    ("commands/apps.cpp", '#include "app_state.h"', True),
    ("app_state.h", '#include "commands/apps.cpp"', False),
    ("core/log.h", '#include "platform/file.h"', True),
    ("platform/file.h", '#include "core/log.h"', False),
    ("store/state.h", "#include <vector>", True),
    ("store/state.h", "#include <unistd.h>", False),
    ("store/state.h", "#include <windows.h>", False),
    ("store/state.h", "#include <base/json.h>", False),
    ("platform/linux/file_linux.cpp", "#include <unistd.h>", True),
    ("platform/linux/file_linux.cpp", "#include <core/log.h>", False),
    ("shell/linux/tray.cpp", "#include <gtk/gtk.h>", True),
    ("base/json.h", "#include <nlohmann/json.hpp>", True),
    ("store/state.h", "#include <nlohmann/json.hpp>", False),
    ("updates/minisign.cpp", "#include <sodium.h>", True),
    ("logic/names.h", "#include <sodium.h>", False),
]


def make_tree(top: pathlib.Path) -> None:
    shutil.rmtree(top, ignore_errors=True)
    for folder in ("tools", "cmake", "src"):
        (top / folder).mkdir(parents=True)
    for f in FILES:
        (top / "src" / f).parent.mkdir(parents=True, exist_ok=True)
        (top / "src" / f).write_text("")
    listed = sorted(p.relative_to(top).as_posix() for p in (top / "src").rglob("*.cpp"))
    (top / "cmake/sources.cmake").write_text("".join(f"  {p}\n" for p in listed))
    (top / "CMakeLists.txt").write_text("")


def passes(top: pathlib.Path) -> bool:
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        return checker.main(top) == 0


def main() -> int:
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        tree = pathlib.Path(tmp) / "t"
        make_tree(tree)
        if not passes(tree):
            print("the bare tree fails")
            return 1
        for file, line, want in CASES:
            make_tree(tree)
            with open(tree / "src" / file, "a", encoding="utf-8") as f:
                f.write(line + "\n")
            if passes(tree) != want:
                print(f"src/{file} with {line}: {'passed' if not want else 'refused'}, "
                      f"expected the opposite")
                failed = 1
        # A source file that no CMake list names is refused.
        make_tree(tree)
        (tree / "src/logic/unlisted.cpp").write_text("")
        if passes(tree):
            print("an unlisted source passed")
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
