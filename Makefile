# Front door: `make run` builds and serves the front-end, `make test` runs every test.
# The server alone builds in a folder of its own, without the tests, so the two never
# reconfigure each other's build.
BUILD_DIR ?= build
SERVER_BUILD_DIR ?= build-server
JOBS ?= $(shell nproc)
# The build's own make calls need not announce every folder they enter.
MAKEFLAGS += --no-print-directory

.PHONY: run server test test-asan test-tsan fuzz soak bench build deps test-deps image-deps \
  image sample-frontend install clean format

deps:
	@./scripts/install-deps

test-deps:
	@./scripts/install-deps --test

image-deps:
	@./scripts/install-deps --image

server: deps
	cmake -S . -B $(SERVER_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(SERVER_BUILD_DIR) -j $(JOBS) --target backend-server

build: test-deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Ctrl-C reaches make, the recipe's shell and the server alike. The shell ignores it and
# waits for the server to stop, and a server ended by the Ctrl-C (status 130) counts as a
# clean end, so make stops without reporting an interrupt or an error. Should the shell be
# ended first (make passes SIGTERM on to it), the server gets SIGTERM.
run: server sample-frontend
	@echo "cd backend && ../$(SERVER_BUILD_DIR)/backend-server"
	@cd backend && trap : INT && \
	  { setpriv --pdeathsig TERM ../$(SERVER_BUILD_DIR)/backend-server || [ $$? -eq 130 ]; }

# The sample front-end stands in for a build of the real one until there is one.
sample-frontend:
	@if [ ! -d frontend/dist ]; then \
	  echo "frontend/dist does not exist yet: copying the sample front-end from examples/frontend"; \
	  mkdir -p frontend && cp -r examples/frontend frontend/dist; \
	fi

# The container image validity-backend (examples/container/Containerfile) of frontend/dist.
image: image-deps sample-frontend
	./scripts/build-image --tag validity-backend

test: build image-deps
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer;
# the ThreadSanitizer build takes the public read path, so CI runs the suite on both.
test-asan: test-deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=address
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: test-deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DFAST_READ_PATH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS)

# Two equal phases of checked keep-alive traffic against the real executable, e.g.
# make soak SOAK_ARGS="1000000 300"
SOAK_ARGS ?=
soak: build
	tests/soak/run.sh $(BUILD_DIR)/backend-server $(SOAK_ARGS)

FUZZ_SECONDS ?= 60

# libFuzzer targets (clang, ASan+UBSan): FUZZ_SECONDS of fuzzing per target; fails on any
# crash, leak or timeout.
fuzz: test-deps
	./fuzz/run.sh $(FUZZ_SECONDS)

# The service against nginx, h2o and lighttpd on the same fixture, and on the endpoint
# against a bare epoll responder (bench/limit.c), both CPU modes, with system calls per
# request; see bench/README.md.
bench: build
	@./scripts/install-deps --bench
	/usr/bin/python3 bench/run.py --server $(BUILD_DIR)/backend-server --json bench/results/latest.json
	/usr/bin/python3 bench/run.py --server $(BUILD_DIR)/backend-server --pin \
	  --json bench/results/latest.json --append
	/usr/bin/python3 bench/run.py --server $(BUILD_DIR)/backend-server --pin --server-cpu 1-4 \
	  --json bench/results/latest.json --append
	/usr/bin/python3 bench/chart.py bench/results/latest.json bench/results/ratios.png

install: server
	cmake --install $(SERVER_BUILD_DIR)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD_DIR) $(SERVER_BUILD_DIR) build-asan build-tsan build-fuzz
