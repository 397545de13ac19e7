#!/usr/bin/env python3
"""Load benchmark of backend-server against nginx, h2o and lighttpd serving the same files,
and against a bare epoll responder on the endpoint. The harness is the package harness/
beside this file (cli.py: the options; session.py: one run); see bench/README.md."""

import sys

from harness.session import main

if __name__ == "__main__":
    sys.exit(main())
