# Front door: `make run` serves the front-end, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test test-asan test-tsan fuzz soak bench build deps install clean format

deps:
	@./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ ! -d frontend/dist ]; then \
	  echo "frontend/dist does not exist yet: copying the sample front-end from examples/frontend"; \
	  mkdir -p frontend && cp -r examples/frontend frontend/dist; \
	fi
	cd backend && exec ../$(BUILD_DIR)/backend-server

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer;
# the ThreadSanitizer build takes the public read path, so CI runs the suite on both.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=address
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: deps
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
fuzz: deps
	./fuzz/run.sh $(FUZZ_SECONDS)

# The service against nginx on the same fixture, both CPU modes; see bench/README.md.
bench: build
	@./scripts/install-deps --bench
	/usr/bin/python3 bench/run.py --server $(BUILD_DIR)/backend-server --json docs/bench-latest.json
	/usr/bin/python3 bench/run.py --server $(BUILD_DIR)/backend-server --pin \
	  --json docs/bench-latest.json --append
	/usr/bin/python3 bench/chart.py docs/bench-latest.json docs/bench-ratios.png

install: build
	cmake --install $(BUILD_DIR)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
