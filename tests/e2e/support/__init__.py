"""What the end-to-end scripts beside this folder share: checks, waits, server instances in
network namespaces of their own, the bounds read from the source, and when a test must run."""
