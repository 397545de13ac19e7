#!/usr/bin/env python3
"""Builds the container image (scripts/build-image) and runs it the way a hardened platform
does: read-only root file system, every capability dropped, no new privileges, a network of
its own (loopback only, no host port). Requests reach it through its network namespace
(nsenter into the container process's). Checks the start-up lines, exact file bytes, every
content coding, the endpoint, the user, the static executable, the image size, and that a
stop during a slow download drains it: exit 0 and the file whole.

Usage: image_test.py REPOSITORY_ROOT WORK_DIR
Exit 77 (skipped) without podman, curl, readelf or root, except with CI set, where that fails.
"""
import gzip
import os
import random
import resource
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from support.must_run import must_run  # noqa: E402

ROOT = sys.argv[1]
# Names of this run alone, so that runs side by side on one machine never touch each other's.
RUN = f"{os.getpid()}-{random.SystemRandom().randrange(1 << 32):08x}"
IMAGE = f"localhost/validity-backend:test-{RUN}"
CONTAINER = f"validity-backend-image-test-{RUN}"
WORK = os.path.join(sys.argv[2], RUN)
PODMAN = ["podman", "--runtime", "runc"]
BIG_BYTES = 20 * 1024 * 1024
# The size the image may take beside its front-end files.
MAX_IMAGE_BYTES_BESIDE_FRONTEND = 10 * 1000 * 1000
STOP_TIMEOUT_SECONDS = 30
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(command, timeout=60, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=timeout, **kwargs)


def missing_tools():
    missing = [tool for tool in ("podman", "runc", "curl", "readelf", "nsenter")
               if shutil.which(tool) is None]
    if os.geteuid() != 0:
        missing.append("root (nsenter into the container's network)")
    return missing


def make_frontend(directory):
    """The sample front-end plus a 20 MB file of incompressible bytes, the same every run so
    that the image's layers are reused."""
    shutil.rmtree(directory, ignore_errors=True)
    shutil.copytree(os.path.join(ROOT, "examples", "frontend"), directory)
    with open(os.path.join(directory, "big.bin"), "wb") as big:
        big.write(random.Random(4444).randbytes(BIG_BYTES))


def read(directory, name):
    with open(os.path.join(directory, name), "rb") as f:
        return f.read()


def curl_in(pid, *args, timeout=30):
    """curl run in the container's network namespace (only the network: its own files)."""
    return run(["nsenter", "-t", str(pid), "-n", "curl", "-sS", "--max-time", str(timeout),
                *args], timeout=timeout + 10)


def podman_inspect(what, field, container=CONTAINER):
    return run(PODMAN + [what, "inspect", "--format", "{{" + field + "}}", container if
                         what == "container" else IMAGE]).stdout.decode().strip()


def proc_status(pid):
    with open(f"/proc/{pid}/status") as status:
        return dict(line.rstrip("\n").split(":\t", 1) for line in status if ":\t" in line)


def check_executable_and_size(frontend_dir):
    created = run(PODMAN + ["create", "--name", CONTAINER + "-files", IMAGE])
    try:
        copy = os.path.join(WORK, "backend-server")
        run(PODMAN + ["cp", CONTAINER + "-files:/usr/local/bin/backend-server", copy])
        headers = run(["readelf", "-lW", copy]).stdout.decode()
        dynamic = run(["readelf", "-dW", copy]).stdout.decode()
        check(created.returncode == 0 and "Elf file type is EXEC" in headers,
              "the image holds the executable, not position-independent")
        check("INTERP" not in headers and "There is no dynamic section" in dynamic,
              "the executable is static: no program interpreter, no dynamic section")
    finally:
        run(PODMAN + ["rm", "-f", CONTAINER + "-files"])
    image_bytes = int(run(PODMAN + ["image", "inspect", "--format", "{{.Size}}", IMAGE]).stdout)
    frontend_bytes = sum(os.path.getsize(os.path.join(d, f))
                         for d, _, files in os.walk(frontend_dir) for f in files)
    beside = image_bytes - frontend_bytes
    check(0 < beside <= MAX_IMAGE_BYTES_BESIDE_FRONTEND,
          f"image {image_bytes} bytes, {beside} beside the front-end (at most "
          f"{MAX_IMAGE_BYTES_BESIDE_FRONTEND})")


def wait_for_start_lines(container=CONTAINER):
    expected = "What's good bitches!\nServer is up and running on :4444\n"
    deadline = time.monotonic() + 20
    out = ""
    while time.monotonic() < deadline:
        out = run(PODMAN + ["logs", container]).stdout.decode()
        if out == expected:
            break
        time.sleep(0.2)
    check(out == expected, f"the two start-up lines on standard output (got {out!r})")


def check_process(pid):
    status = proc_status(pid)
    uids, gids = status["Uid"].split(), status["Gid"].split()
    check(uids == ["10001"] * 4 and gids == ["10001"] * 4,
          f"runs as user 10001, group 10001 (Uid {uids}, Gid {gids})")
    for field in ("CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"):
        check(int(status[field], 16) == 0, f"{field} is empty ({status[field]})")
    check(status["NoNewPrivs"] == "1", "no new privileges")
    with open(f"/proc/{pid}/mountinfo") as mounts:
        root = next(line.split() for line in mounts if line.split()[4] == "/")
    check("ro" in root[5].split(","), f"root file system read-only ({root[5]})")


def wait_ready(pid):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if curl_in(pid, "-o", "/dev/null", "http://127.0.0.1:4444/", timeout=5).returncode == 0:
            return
        time.sleep(0.2)


def check_answers(pid, frontend_dir):
    page = curl_in(pid, "http://127.0.0.1:4444/")
    check(page.returncode == 0 and page.stdout == read(frontend_dir, "index.html"),
          "GET / is index.html byte for byte")

    # Each coding is made by its library (statically linked) in the background after the first
    # request: ask until it comes, then decode it and compare with the file.
    asset = read(frontend_dir, "app.js")
    for coding in ("gzip", "br", "zstd"):
        deadline = time.monotonic() + 15
        encoded = headers = b""
        while time.monotonic() < deadline:
            answer = curl_in(pid, "-D", "-", "-H", f"Accept-Encoding: {coding}",
                             "http://127.0.0.1:4444/app.js")
            headers, _, encoded = answer.stdout.partition(b"\r\n\r\n")
            if f"content-encoding: {coding}\r\n".encode() in headers.lower():
                break
            time.sleep(0.2)
        check(f"content-encoding: {coding}\r\n".encode() in headers.lower() and encoded != asset
              and len(encoded) < len(asset), f"app.js sent {coding}-encoded")
        decoded = curl_in(pid, "--compressed", "-H", f"Accept-Encoding: {coding}",
                          "http://127.0.0.1:4444/app.js").stdout
        check(decoded == asset, f"app.js {coding}-decoded by curl is the file")
        if coding == "gzip":
            check(gzip.decompress(encoded) == asset, "app.js gzip-decoded by Python is the file")

    for body, status in ((b"{}", "200"), (b'{"a":', "400")):
        answer = curl_in(pid, "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                         "-H", "Content-Type: application/json", "--data-binary", body,
                         "http://127.0.0.1:4444/handleValidity")
        check(answer.stdout.decode() == status, f"POST /handleValidity {body!r}: {status} "
              f"(got {answer.stdout.decode()})")


def check_stop_during_download(pid, frontend_dir):
    """A 20 MB download at 2 MB/s takes about 10 s, within the 20 s drain; the stop comes
    about 2 s into it."""
    target = os.path.join(WORK, "big.bin")
    if os.path.exists(target):
        os.remove(target)
    download = subprocess.Popen(
        ["nsenter", "-t", str(pid), "-n", "curl", "-sS", "--max-time", "60", "--limit-rate",
         "2M", "-o", target, "http://127.0.0.1:4444/big.bin"])
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and (
                not os.path.exists(target) or os.path.getsize(target) < 4 * 1024 * 1024):
            time.sleep(0.1)
        in_flight = download.poll() is None and os.path.getsize(target) < BIG_BYTES
        check(in_flight, "the download is in flight when the stop comes")
        started = time.monotonic()
        stop = run(PODMAN + ["stop", "-t", str(STOP_TIMEOUT_SECONDS), CONTAINER],
                   timeout=STOP_TIMEOUT_SECONDS + 30)
        seconds = time.monotonic() - started
        exit_code = podman_inspect("container", ".State.ExitCode")
        check(stop.returncode == 0 and exit_code == "0",
              f"stopped in {seconds:.1f} s with exit status 0 (got {exit_code})")
        check(download.wait(timeout=30) == 0, "the download finished without an error")
        check(read(WORK, "big.bin") == read(frontend_dir, "big.bin"),
              "the downloaded file is whole and exact")
    finally:
        if download.poll() is None:
            download.kill()
            download.wait()


def loop_threads(pid):
    """The server's event loops: its threads named "loop N"."""
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/comm") as comm:
            names.append(comm.read().strip())
    return sorted(name for name in names if name.startswith("loop "))


def check_small_box(frontend_dir):
    """The image in a small box: a quota of 2 CPUs (cgroup v1 or v2, as the host has), 64
    descriptors, 96 MiB. It makes 2 loops (the quota, not the host's CPUs), serves and stops
    with exit 0."""
    container = CONTAINER + "-small"
    started = run(PODMAN + [
        "run", "-d", "--name", container, "--network", "none", "--read-only",
        "--cap-drop", "all", "--security-opt", "no-new-privileges", "--cpus", "2",
        "--memory", "96m", "--ulimit", "nofile=64:64", "--ulimit", "nproc=32768:32768",
        "--stop-timeout", str(STOP_TIMEOUT_SECONDS), IMAGE])
    check(started.returncode == 0, "podman run --cpus 2 --memory 96m, 64 descriptors")
    if started.returncode != 0:
        print(started.stderr.decode(), flush=True)
        return
    try:
        pid = podman_inspect("container", ".State.Pid", container)
        wait_for_start_lines(container)
        wait_ready(pid)
        expected = min(2, len(os.sched_getaffinity(0)))
        loops = loop_threads(pid)
        check(len(loops) == expected, f"small box: {expected} loops (threads {loops})")
        page = curl_in(pid, "http://127.0.0.1:4444/")
        check(page.returncode == 0 and page.stdout == read(frontend_dir, "index.html"),
              "small box: GET / is index.html byte for byte")
        stop = run(PODMAN + ["stop", "-t", str(STOP_TIMEOUT_SECONDS), container],
                   timeout=STOP_TIMEOUT_SECONDS + 30)
        exit_code = podman_inspect("container", ".State.ExitCode", container)
        check(stop.returncode == 0 and exit_code == "0",
              f"small box: stopped with exit status 0 (got {exit_code})")
    finally:
        logs = run(PODMAN + ["logs", container])
        if logs.stderr:
            print("small box's standard error:\n" + logs.stderr.decode(), flush=True)
        run(PODMAN + ["rm", "-f", container])


def main():
    missing = missing_tools()
    if missing:
        print("missing: " + ", ".join(missing) + " (scripts/install-deps --image)", flush=True)
        return 1 if must_run() else 77
    os.makedirs(WORK, exist_ok=True)
    try:
        return build_and_run()
    finally:
        run(PODMAN + ["rmi", "-f", IMAGE], timeout=120)
        shutil.rmtree(WORK, ignore_errors=True)


def build_and_run():
    frontend_dir = os.path.join(WORK, "frontend")
    make_frontend(frontend_dir)

    started = time.monotonic()
    build = subprocess.run([os.path.join(ROOT, "scripts", "build-image"), "--tag", IMAGE,
                            "--frontend", frontend_dir], timeout=1500)
    print(f"image build: {time.monotonic() - started:.0f} s", flush=True)
    if build.returncode != 0:
        print("FAIL  scripts/build-image failed", flush=True)
        return 1
    check_executable_and_size(frontend_dir)

    run(PODMAN + ["rm", "-f", CONTAINER])
    # Explicit limits: the engine's defaults may exceed what this process may grant.
    _, open_files = resource.getrlimit(resource.RLIMIT_NOFILE)
    started = run(PODMAN + [
        "run", "-d", "--name", CONTAINER, "--network", "none", "--read-only",
        "--cap-drop", "all", "--security-opt", "no-new-privileges",
        "--ulimit", f"nofile={open_files}:{open_files}", "--ulimit", "nproc=32768:32768",
        "--stop-timeout", str(STOP_TIMEOUT_SECONDS), IMAGE])
    if started.returncode != 0:
        print("FAIL  podman run: " + started.stderr.decode(), flush=True)
        return 1
    try:
        pid = podman_inspect("container", ".State.Pid")
        wait_for_start_lines()
        check_process(pid)
        wait_ready(pid)
        check_answers(pid, frontend_dir)
        check_stop_during_download(pid, frontend_dir)
    finally:
        logs = run(PODMAN + ["logs", CONTAINER])
        if logs.stderr:
            print("container standard error:\n" + logs.stderr.decode(), flush=True)
        run(PODMAN + ["rm", "-f", CONTAINER])
    check_small_box(frontend_dir)

    print(f"{len(failures)} failed" if failures else "all image checks passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
