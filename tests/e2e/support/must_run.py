"""Where a test may skip for want of a tool or capability, and where that is a failure."""
import os


def must_run():
    """True under CI (CI set to anything but "", "false" or "0") and in the private network
    namespace run-isolated.sh provides: the machine is provisioned for every test there, so
    a test that cannot run points at a fault. The rule of must_run.hpp and browser/run.sh."""
    ci = os.environ.get("CI", "")
    return "BACKEND_TEST_PRIVATE_NETWORK" in os.environ or ci not in ("", "false", "0")
