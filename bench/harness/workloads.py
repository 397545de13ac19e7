"""What the benchmark asks: the workloads, the fixed answers and the address servers use."""

import collections

SERVICE_PORT = 4444  # fixed in the service
HOST = "127.0.0.1"
JSON_ANSWER = b'{"message":"*********************"}\n'
CORS_HEADERS = (
    ("Access-Control-Allow-Origin", "*"),
    ("Access-Control-Allow-Methods", "OPTIONS, POST, HEAD"),
    (
        "Access-Control-Allow-Headers",
        "Access-Control-Allow-Headers, Origin,Accept, X-Requested-With, Content-Type, "
        "Access-Control-Request-Method, Access-Control-Request-Headers",
    ),
)

# what: the request; script: wrk script in wrk/, with its arguments in args; header: an
# extra request header; conns: the option giving the connections; endpoint: only the
# service, nginx and the bare responder answer it (h2o and lighttpd serve files only);
# coded: the peers answer it on their compressing port (see peers/), so their other
# workloads run without compression.
Workload = collections.namedtuple("Workload",
                                  "what path script header conns endpoint args coded",
                                  defaults=((), False))
ACCEPT_ENCODING = "gzip, br"
WORKLOADS = {
    "json-post": Workload("POST /handleValidity {}", "/handleValidity", "post.lua", None,
                          "conns", True),
    "preflight": Workload("OPTIONS /handleValidity", "/handleValidity", "preflight.lua", None,
                          "conns", True),
    "pipeline-post": Workload("16 pipelined POST /handleValidity {} per write",
                              "/handleValidity", "pipeline.lua", None, "conns", True, ("post",)),
    "index": Workload("GET / (index.html)", "/", None, None, "conns", False),
    "asset": Workload("GET /assets/app.js (150 KB)", "/assets/app.js", None, None, "conns",
                      False),
    "asset-coded": Workload(f"GET /assets/app.js (150 KB), Accept-Encoding: {ACCEPT_ENCODING}",
                            "/assets/app.js", None, f"Accept-Encoding: {ACCEPT_ENCODING}",
                            "conns", False, coded=True),
    "asset-static": Workload(f"GET /assets/vendor.js (150 KB, vendor.js.gz beside it), "
                             f"Accept-Encoding: {ACCEPT_ENCODING}", "/assets/vendor.js", None,
                             f"Accept-Encoding: {ACCEPT_ENCODING}", "conns", False, coded=True),
    "browser": Workload("GET / with a browser's fields and a cookie", "/", "browser.lua", None,
                        "conns", False),
    "not-modified": Workload("GET / If-Modified-Since -> 304", "/", "conditional.lua", None,
                             "conns", False),
    "big": Workload("GET /big.bin (10 MiB)", "/big.bin", None, None, "big_conns", False),
    "many-conns": Workload("GET / (index.html)", "/", None, None, "many_conns", False),
    "pipeline": Workload("16 pipelined GET / per write", "/", "pipeline.lua", None, "conns",
                         False),
    "new-conn": Workload("GET / with Connection: close, one per connection", "/", None,
                         "Connection: close", "conns", False),
}
ALL_SCENARIOS = ["memory"] + list(WORKLOADS)
# Servers that answer the endpoint workloads; h2o and lighttpd serve files only.
ENDPOINT_SERVERS = ("service", "nginx", "bare")


def takes_part(server_name, workload_name):
    """Whether a server is measured on a workload."""
    if WORKLOADS[workload_name].endpoint:
        return server_name in ENDPOINT_SERVERS
    return server_name != "bare"
