"""One request of each workload's kind before the timed runs, and what its answer must be."""

import gzip
import http.client
import re
import socket
import time

from .workloads import ACCEPT_ENCODING, CORS_HEADERS, HOST, JSON_ANSWER, WORKLOADS

RAW_WORKLOADS = ("pipeline", "pipeline-post", "new-conn")
PIPELINE_DEPTH = 16


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection(HOST, port, timeout=10)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        data = resp.read()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data
    finally:
        conn.close()


def read_response(sock, buf=b""):
    """Reads one answer (buf: bytes already read); returns status, body and what follows."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the response head")
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    m = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
    length = int(m.group(1)) if m else 0
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        rest += chunk
    return head.split(b" ", 2)[1], rest[:length], rest[length:]


def _check_pipelined(sock, name, port, index):
    """16 requests in one write, 16 answers in order."""
    one = f"GET / HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()
    want = index
    if name == "pipeline-post":
        one = (f"POST /handleValidity HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
               "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}").encode()
        want = JSON_ANSWER
    sock.sendall(one * PIPELINE_DEPTH)
    rest = b""
    for i in range(PIPELINE_DEPTH):
        status, body, rest = read_response(sock, rest)
        if (status, body) != (b"200", want):
            return f"pipelined answer {i + 1}: status {status.decode()}, {len(body)} bytes"
    return None


def _check_close(sock, port, index):
    """The server closes after answering a request with Connection: close."""
    sock.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
    status, body, _ = read_response(sock)
    if (status, body) != (b"200", index):
        return f"status {status.decode()}, {len(body)} bytes"
    if sock.recv(1):
        return "bytes after the answer to Connection: close"
    return None


def check_raw(name, port, index):
    """pipeline(-post) and new-conn over a raw socket. Returns a problem or None."""
    with socket.create_connection((HOST, port), timeout=10) as s:
        if name.startswith("pipeline"):
            return _check_pipelined(s, name, port, index)
        return _check_close(s, port, index)


def _check_not_modified(port):
    st, hd, body = request(port, "GET", "/")
    last_modified = hd.get("last-modified")
    if st != 200 or not last_modified:
        return f"GET / gave {st} without Last-Modified", []
    st, hd, body = request(port, "GET", "/", None, {"If-Modified-Since": last_modified})
    if (st, body) != (304, b""):
        return f"conditional GET gave {st} with {len(body)} body bytes", [last_modified]
    return None, [last_modified]


def _ask(name, port, files):
    """The workload's request; returns status, fields, body and the (status, body) wanted."""
    if name == "json-post":
        st, hd, body = request(port, "POST", "/handleValidity", b"{}",
                               {"Content-Type": "application/json"})
        return st, hd, body, (200, JSON_ANSWER)
    if name == "preflight":
        st, hd, body = request(port, "OPTIONS", "/handleValidity", None,
                               {"Origin": "http://localhost:5173",
                                "Access-Control-Request-Method": "POST",
                                "Access-Control-Request-Headers": "content-type"})
        return st, hd, body, (200, b"")
    path = WORKLOADS[name].path
    st, hd, body = request(port, "GET", path)
    return st, hd, body, (200, files[path if path != "/" else "/index.html"])


def _compare(name, st, hd, body, want):
    if st != want[0]:
        return f"status {st}, expected {want[0]}"
    if body != want[1]:
        return f"body of {len(body)} bytes differs from the expected {len(want[1])}"
    if name in ("json-post", "preflight"):
        for key, value in CORS_HEADERS:
            if hd.get(key.lower()) != value:
                return f"header {key}: {hd.get(key.lower())!r}"
    return None


def check_answer(name, port, files):
    """One request of the workload's kind; returns (problem or None, extra wrk args)."""
    try:
        if name == "not-modified":
            return _check_not_modified(port)
        if name in RAW_WORKLOADS:
            return check_raw(name, port, files["/index.html"]), []
        st, hd, body, want = _ask(name, port, files)
    except (OSError, http.client.HTTPException) as e:
        return f"request failed: {e!r}", []
    return _compare(name, st, hd, body, want), []


def check_bare(name, port, files):
    """The bare responder gives its one fixed JSON answer to every request, a pre-flight
    included; the other endpoint workloads expect that answer anyway."""
    if name != "preflight":
        return check_answer(name, port, files)
    try:
        st, hd, body = request(port, "OPTIONS", "/handleValidity")
    except (OSError, http.client.HTTPException) as e:
        return f"request failed: {e!r}", []
    return _compare("preflight", st, hd, body, (200, JSON_ANSWER)), []


def decode_body(coding, body):
    """The identity bytes of a body in the given content coding; None when this Python has
    no decoder for it (brotli needs Debian's python3-brotli, zstd Python 3.14)."""
    if coding == "identity":
        return body
    if coding in ("gzip", "x-gzip"):
        return gzip.decompress(body)
    try:
        if coding == "br":
            import brotli
            return brotli.decompress(body)
        if coding == "zstd":
            from compression import zstd
            return zstd.decompress(body)
    except ImportError:
        return None
    raise ValueError(f"unknown content coding {coding!r}")


def _ask_coded_until_encoded(port, path, wait_s):
    """Asks until the answer has a Content-Encoding or wait_s has passed."""
    started = time.monotonic()
    deadline = started + wait_s
    tries = 0
    while True:
        tries += 1
        st, hd, body = request(port, "GET", path, None, {"Accept-Encoding": ACCEPT_ENCODING})
        coding = hd.get("content-encoding", "identity").strip().lower()
        if st != 200 or coding != "identity" or time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    answer = {"coding": coding, "body_bytes": len(body), "tries": tries,
              "waited_s": round(time.monotonic() - started, 1), "vary": hd.get("vary")}
    return st, body, answer


def check_coded(port, path, want, wait_s):
    """GET path with the coded workloads' Accept-Encoding until the answer carries a
    Content-Encoding, for at most wait_s seconds: a server that encodes a file in the
    background answers identity until the encoded form is ready, and the timed runs must
    measure that form. Identity after the wait is reported, not failed; a body that does not
    decode to the file fails. Returns (problem or None, what the answer was)."""
    try:
        st, body, answer = _ask_coded_until_encoded(port, path, wait_s)
    except (OSError, http.client.HTTPException) as e:
        return f"request failed: {e!r}", {}
    if st != 200:
        return f"status {st}, expected 200", answer
    coding = answer["coding"]
    try:
        decoded = decode_body(coding, body)
    except Exception as e:  # each decoder has its own error type
        return f"body does not decode as {coding}: {e!r}", answer
    answer["decoded"] = decoded is not None
    if decoded is not None and decoded != want:
        return f"{coding} body decodes to {len(decoded)} bytes, not the file's {len(want)}", answer
    return None, answer


def answer_notes(answer):
    """What the precheck's answer to a coded request says beside its coding and size."""
    notes = []
    if answer.get("coding") == "identity":
        notes.append(f"identity after {answer['tries']} tries in {answer['waited_s']} s")
    elif "accept-encoding" not in (answer.get("vary") or "").lower():
        notes.append("no Vary: Accept-Encoding")
    if answer.get("decoded") is False:
        notes.append(f"{answer['coding']} body not decoded here")
    return notes
