"""Instances of the executable, each in a network namespace of its own, for the scripts that
run as root of a private network namespace (see run-isolated.sh).

Instance N listens on 10.200.N.2:4444; this namespace reaches it as 10.200.N.1 through a
veth pair.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

from .must_run import must_run
from .source_bounds import bound
from .waiting import accepts, wait_until

STARTUP = b"What's good bitches!\nServer is up and running on :4444\n"
GRACE = bound("kDrainGrace")  # seconds


def missing(reason):
    """Ends the script as skipped (77), or failed where every test must run (must_run)."""
    print(f"cannot run: {reason}", flush=True)
    sys.exit(1 if must_run() else 77)


def require_namespaces(tools):
    """Ends the script as missing() says unless `tools` are on the PATH and this process may
    make network namespaces (root of its own, as run-isolated.sh makes it)."""
    for tool in ("unshare", "nsenter", "ip", *tools):
        if not shutil.which(tool):
            missing(f"{tool} is not installed")
    if os.geteuid() != 0 or subprocess.run(["unshare", "--net", "true"]).returncode != 0:
        missing("network namespaces cannot be made here")


def nginx_config(work, http_block):
    """An nginx configuration for a foreground nginx run by the script as root, with every
    file it writes below `work`; `http_block` goes inside its http block."""
    return f"""
daemon off;
user root root;
worker_processes 2;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {work}/client_body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
{http_block}
}}
"""


def run(*command):
    subprocess.run(command, check=True, timeout=10, stdout=subprocess.DEVNULL)


class Instance:
    """One executable in its own network namespace, held open by a sleeping process, run
    with `backend_dir` as its working directory and its output kept in `log_dir`."""

    def __init__(self, number, server, backend_dir, log_dir):
        self.number = number
        self.server = server
        self.backend_dir = backend_dir
        self.log_dir = log_dir
        self.address = f"10.200.{number}.2"
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "3600"])
        own = os.stat("/proc/self/ns/net").st_ino
        if not wait_until(lambda: os.stat(f"/proc/{self.holder.pid}/ns/net").st_ino != own, 5):
            missing("unshare --net did not make a network namespace")
        self.netns = f"/proc/{self.holder.pid}/ns/net"
        outside = f"lb{number}"
        run("ip", "link", "add", outside, "type", "veth", "peer", "name", "eth0", "netns",
            str(self.holder.pid))
        run("ip", "addr", "add", f"10.200.{number}.1/24", "dev", outside)
        run("ip", "link", "set", outside, "up")
        for command in (["ip", "addr", "add", f"{self.address}/24", "dev", "eth0"],
                        ["ip", "link", "set", "eth0", "up"], ["ip", "link", "set", "lo", "up"]):
            run("nsenter", f"--net={self.netns}", *command)
        self.process = None
        self.generation = 0
        self.exits = []  # (exit status or None when it had to be killed, seconds to exit)
        self.output_problems = []

    def start(self):
        self.generation += 1
        log = os.path.join(self.log_dir, f"instance{self.number}.{self.generation}")
        self.stdout = open(log + ".out", "wb")
        self.stderr = open(log + ".err", "wb")
        # nsenter execs the server in place: the process's id is the server's.
        self.process = subprocess.Popen(["nsenter", f"--net={self.netns}", self.server],
                                        cwd=self.backend_dir, stdout=self.stdout,
                                        stderr=self.stderr)
        if not wait_until(lambda: accepts(self.address, 4444), 10):
            raise RuntimeError(f"instance {self.number} did not start")

    def stop(self):
        started = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=GRACE + 10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        self.exits.append((status, time.monotonic() - started))
        self.stdout.close()
        self.stderr.close()
        with open(self.stdout.name, "rb") as f:
            output = f.read()
        with open(self.stderr.name, "rb") as f:
            errors = f.read()
        # The start-up lines only on standard output; one line at most on standard error.
        if output != STARTUP or errors.count(b"\n") > 1:
            self.output_problems.append(f"stdout {output!r}, stderr {errors!r}")

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.holder.kill()
        self.holder.wait()
