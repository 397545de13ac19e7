"""The server's bounds as its source states them, so a test follows a bound by its name."""
import pathlib
import re

BACKEND = pathlib.Path(__file__).resolve().parents[3] / "backend"


def bound(name):
    """The number the constant `name` is initialised with, found by name in any header below
    backend/ (`kDrainGrace{20}` gives 20)."""
    pattern = re.compile(rf"\b{re.escape(name)}\s*(?:\{{|=)\s*([0-9][0-9']*)")
    found = set()
    for path in BACKEND.rglob("*.hpp"):
        found.update(m.group(1) for m in pattern.finditer(path.read_text()))
    if len(found) != 1:
        raise RuntimeError(f"{name}: expected one definition below {BACKEND}, found {found}")
    return int(found.pop().replace("'", ""))
