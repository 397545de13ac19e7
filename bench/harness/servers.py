"""The servers under load: the service, its peers (nginx, h2o, lighttpd) from bench/peers/."""

import os
import re
import socket
import subprocess
import time

from .processes import end_process, process_tree, spawn
from .workloads import CORS_HEADERS, HOST, JSON_ANSWER, SERVICE_PORT, WORKLOADS

PEERS_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peers")
PEER_NAMES = ("nginx", "h2o", "lighttpd")
DEFAULT_PORTS = {"nginx": 4445, "h2o": 4446, "lighttpd": 4447}
# A second listener per peer, configured to compress, for the coded workloads.
DEFAULT_CODING_PORTS = {"nginx": 4455, "h2o": 4456, "lighttpd": 4457}


class Server:
    def __init__(self, name, argv, cwd, port, log_path, coding_port=None):
        self.name, self.argv, self.cwd, self.port, self.log_path = name, argv, cwd, port, log_path
        # The service has one port and no configuration; a peer compresses on a port of its own.
        self.coding_port = coding_port or port
        self.proc = None

    def port_for(self, workload):
        return self.coding_port if WORKLOADS[workload].coded else self.port

    def start(self, timeout=15.0):
        self.log_file = open(self.log_path, "ab")
        self.proc = spawn(self.argv, cwd=self.cwd, stdout=self.log_file, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        waiting = sorted({self.port, self.coding_port})
        while waiting and time.monotonic() < deadline:
            self._raise_if_exited()
            if _accepts(waiting[0]):
                waiting.pop(0)
            else:
                time.sleep(0.05)
        if waiting:
            raise RuntimeError(f"{self.name} did not accept on {HOST}:{waiting[0]} in {timeout} s")

    def _raise_if_exited(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"{self.name} exited with {self.proc.returncode} at start; "
                               f"log:\n{self.log_tail()}")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def pids(self):
        return process_tree(self.proc.pid) if self.alive() else []

    def stop(self):
        if self.proc is not None:
            end_process(self.proc)
            self.log_file.close()

    def log_tail(self, n=15):
        try:
            with open(self.log_path, "rb") as f:
                return b"\n".join(f.read().splitlines()[-n:]).decode(errors="replace")
        except OSError:
            return ""


def _accepts(port):
    try:
        socket.create_connection((HOST, port), timeout=0.5).close()
        return True
    except OSError:
        return False


def write_peer_conf(peer, run_dir, root, port, coding_port, workers):
    """Fills in bench/peers/PEER.conf for this run; returns the path of the result."""
    with open(os.path.join(PEERS_DIR, f"{peer}.conf")) as f:
        text = f.read()
    fields = {
        "HOST": HOST,
        "PORT": str(port),
        "CODING_PORT": str(coding_port),
        "ROOT": root,
        "RUN": run_dir,
        "WORKERS": str(workers),
        # lighttpd: 0 serves from the only process, N > 0 forks N workers.
        "WORKER_PROCESSES": "0" if workers == 1 else str(workers),
        "ACAO": CORS_HEADERS[0][1],
        "ACAM": CORS_HEADERS[1][1],
        "ACAH": CORS_HEADERS[2][1],
        "JSON": JSON_ANSWER.decode().rstrip("\n"),
    }
    text = re.sub(r"@([A-Z_]+)@", lambda m: fields[m.group(1)], text)
    if peer == "lighttpd":
        os.makedirs(os.path.join(run_dir, "lighttpd-deflate"), exist_ok=True)
    path = os.path.join(run_dir, f"{peer}.conf")
    with open(path, "w") as f:
        f.write(text)
    return path


def peer_argv(peer, exe, conf, run_dir):
    if peer == "nginx":
        return [exe, "-e", os.path.join(run_dir, "nginx-error.log"), "-p", run_dir, "-c", conf]
    if peer == "h2o":
        return [exe, "-c", conf]
    return [exe, "-D", "-f", conf]


def service_server(server_path, fixture, run_dir, pin):
    return Server("service", pin + [server_path], os.path.join(fixture, "backend"),
                  SERVICE_PORT, os.path.join(run_dir, "service.log"))


def peer_server(args, peer, dist, run_dir, pin):
    """The peer's Server and the path of its filled-in configuration."""
    port = getattr(args, f"{peer}_port")
    coding_port = getattr(args, f"{peer}_coding_port")
    conf = write_peer_conf(peer, run_dir, dist, port, coding_port, args.peer_workers)
    argv = pin + peer_argv(peer, getattr(args, peer), conf, run_dir)
    return Server(peer, argv, run_dir, port, os.path.join(run_dir, f"{peer}.log"),
                  coding_port), conf
