"""Checks for the scripts that drive the real executable: `check` ends a script at the first
failure; `Collected` gathers failures for the end, from any thread."""
import threading


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Collected:
    """Failed checks, kept in order for the script's report; the script goes on."""

    def __init__(self):
        self.failures = []
        self._lock = threading.Lock()

    def check(self, condition, message):
        if not condition:
            with self._lock:
                self.failures.append(message)
        return condition

    def report(self):
        """Prints the failures (the first 40) and PASS or FAIL; returns the exit status."""
        for failure in self.failures[:40]:
            print(f"  {failure}")
        print("PASS" if not self.failures else f"FAIL: {len(self.failures)} checks", flush=True)
        return 1 if self.failures else 0


def words(count, seed):
    """`count` words of a script-like text, different for each `seed`."""
    vocabulary = ["const", "return", "function", "value", "render", "state", "props", "=>",
                  "export", "import", "from", "await", "async", "if", "else", "null"]
    return " ".join(vocabulary[(i * 7 + seed * 13 + i // 5) % len(vocabulary)] + str(i % 97)
                    for i in range(count))
