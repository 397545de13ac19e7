"""A small built front end with deterministic content and a fixed modification time."""

import gzip
import hashlib
import os

FIXED_MTIME = 1704067200  # 2024-01-01T00:00:00Z, so Last-Modified is the same every run


def _stream(seed, n):
    return hashlib.shake_256(seed.encode()).digest(n)


def _text_blob(seed, size, make_line):
    hexes = _stream(seed, size).hex()
    out, i = [], 0
    total = 0
    while total < size:
        line = make_line(i, hexes[(i * 8) % (len(hexes) - 8):][:8])
        out.append(line)
        total += len(line)
        i += 1
    return "".join(out)[:size].rsplit("\n", 1)[0] + "\n"


def _js_line(i, h):
    return (f"function f{i}(a,b){{const k=0x{h};return (a*{i}+b)^k;}}"
            f'export const s{i}="{h}{h[::-1]}";\n')


def _index_html():
    filler = "".join(f"<li>Item {i}: {_stream(str(i), 8).hex()}</li>\n" for i in range(30))
    return (
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        '<link rel="icon" type="image/svg+xml" href="/favicon.svg">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1.0">\n'
        "<title>Validity</title>\n"
        '<script type="module" crossorigin src="/assets/app.js"></script>\n'
        '<link rel="stylesheet" href="/assets/style.css">\n'
        f'</head>\n<body>\n<div id="app"></div>\n<noscript><ul>\n{filler}</ul></noscript>\n'
        "</body>\n</html>\n"
    )


_SVG = (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">'
    '<circle cx="16" cy="16" r="14" fill="#3b82f6"/>'
    '<path d="M9 16l5 5 9-10" stroke="#fff" stroke-width="3" fill="none"/></svg>\n'
)


def fixture_files():
    """The fixture's files by path below frontend/dist."""
    js = _text_blob("app.js", 150 * 1024, _js_line)
    # A build's output with its gzip form written beside it, as a build tool does.
    vendor = _text_blob("vendor.js", 150 * 1024, _js_line).encode()
    css = _text_blob(
        "style.css",
        20 * 1024,
        lambda i, h: f".c{i}{{margin:{i % 17}px {i % 5}px;color:#{h[:6]};}}\n",
    )
    return {
        "index.html": _index_html().encode(),
        "assets/app.js": js.encode(),
        "assets/style.css": css.encode(),
        "assets/vendor.js": vendor,
        "assets/vendor.js.gz": gzip.compress(vendor, compresslevel=9, mtime=0),
        "favicon.svg": _SVG.encode(),
        "big.bin": _stream("big.bin", 10 * 1024 * 1024),
    }


def make_fixture(root):
    """Creates root/backend (the service's cwd) and root/frontend/dist; returns the files."""
    dist = os.path.join(root, "frontend", "dist")
    os.makedirs(os.path.join(dist, "assets"))
    os.makedirs(os.path.join(root, "backend"))
    files = fixture_files()
    for rel, data in files.items():
        path = os.path.join(dist, rel)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        os.utime(path, (FIXED_MTIME, FIXED_MTIME))
    # nginx workers run unprivileged: every directory up to the files must be traversable.
    for d in (root, os.path.join(root, "frontend"), dist, os.path.join(dist, "assets"),
              os.path.join(root, "backend")):
        os.chmod(d, 0o755)
    return {"/" + rel: data for rel, data in files.items()}
