# Orvex: `make run` builds and starts the desktop program, `make test` builds and runs every test.
BUILD_DIR      ?= build
SANITIZE_DIR   ?= build-sanitize
BENCH_DIR      ?= build-bench
FUZZ_DIR       ?= build-fuzz
FUZZ_SECONDS   ?= 60
JOBS           ?= $(shell nproc)

# Let a fresh clone in another folder reuse the compiler cache of this one.
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1

# Every build folder is compiled by clang 19 and linked by lld, and is a development build.
COMPILERS    = -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
CMAKE_CONFIG = cmake -S . -G Ninja -Wno-dev $(COMPILERS) -DORVEX_DEVELOPMENT_TREE=ON

.PHONY: deps build run test test-load test-sanitize bench fuzz clean

deps:
	@scripts/install-deps

# Whether the build folder also builds the benchmark programs: `make test` builds them (and does
# not run them: `make bench` does), so that none stops compiling unseen; `make build` and
# `make run` leave them out.
WITH_BENCH ?= OFF

build: deps
	@$(CMAKE_CONFIG) -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_BENCH=$(WITH_BENCH) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/bin/orvex-desktop

test: WITH_BENCH = ON
test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 300 -j $(JOBS)

# The same run while stress-ng keeps every core busy beside it.
test-load:
	@scripts/install-deps --load
	@scripts/under-load $(MAKE) --no-print-directory test

test-sanitize: deps
	@$(CMAKE_CONFIG) -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ctest --test-dir $(SANITIZE_DIR) --output-on-failure --timeout 600 -j $(JOBS)

# Each benchmark runs five times and reports the aggregates of the five (median among them), so
# that one run disturbed by other work on the machine does not decide a figure. Every one runs on
# an X server of its own (the display benchmarks need one), then the start-up time is measured;
# the benchmarks that failed are named at the end.
bench: deps
	@$(CMAKE_CONFIG) -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DORVEX_TESTS=OFF -DORVEX_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@failed=""; \
	for b in $(BENCH_DIR)/bin/bench_*; do \
	  NO_AT_BRIDGE=1 cmake/xvfb-test.sh $$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	    || failed="$$failed $$(basename $$b)"; \
	done; \
	$(BENCH_DIR)/bin/startup-time $(BENCH_DIR)/bin/orvex-desktop || failed="$$failed startup-time"; \
	if [ -n "$$failed" ]; then echo "benchmarks that failed:$$failed" >&2; exit 1; fi

fuzz: deps
	@$(CMAKE_CONFIG) -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_TESTS=OFF -DORVEX_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@for f in $(FUZZ_DIR)/bin/fuzz_*; do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$(basename $$f); \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=65536 $(FUZZ_DIR)/corpus/$$(basename $$f) fuzz/seeds/$$(basename $$f) || exit 1; \
	done

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(BENCH_DIR) $(FUZZ_DIR)
