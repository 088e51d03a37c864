# Set-up and everyday commands. Every target first makes sure the Debian
# packages of tools/install-deps.sh are there, then configures and builds.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_TSAN ?= build-tsan
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
# Further cache settings for every build folder (CI: -DZ8_DEBUG_INFO=-g1).
CMAKE_ARGS ?=

.PHONY: all deps build run test test-sanitize test-tsan bench bench-smoke clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/bin && ./Zelmora8

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --no-tests=error

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
# The tests carry these options themselves (cmake/Z8Test.cmake); they are
# repeated here for whatever else runs under this target. intercept_tls_get_addr=0
# keeps GCC's LeakSanitizer (up to 13) from crashing its tracer at exit on a
# dynamic TLS block it mistakes for an old-style one; leaks are still found.
test-sanitize: deps
	@cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZ8_SANITIZE=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --no-tests=error

# The device reader threads and their receivers under ThreadSanitizer, in a
# build folder of their own; only the device tests are built there.
TSAN_TESTS = test_tessa1 test_tessa2
test-tsan: deps
	@cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZ8_TSAN=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_TESTS)
	@set -e; for t in $(TSAN_TESTS); do \
	  echo "== $$t"; \
	  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	    $(BUILD_TSAN)/tests/$$t; \
	done

# Each figure beside its reference, measured in the same run: five repetitions,
# interleaved at random, medians in the table each program prints at the end.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
              --benchmark_report_aggregates_only=true

bench: build
	@cmake --build $(BUILD) --target benchmarks
	cd $(BUILD) && ./bench/measz8_bench $(BENCH_ARGS) && ./bench/archive_bench $(BENCH_ARGS) && \
	  { [ ! -x ./bench/archivewindow_bench ] || { ./bench/archivewindow_bench $(BENCH_ARGS) && ./bench/startup_bench; }; }

# Every benchmark program once and briefly, on small archives and files
# (Z8_BENCH_QUICK): a benchmark that stops working fails here. CI runs it after
# the plain suite; its figures say nothing about speed.
BENCH_SMOKE_ARGS ?= --benchmark_min_time=0.001 --benchmark_repetitions=1
BENCH_SMOKE = measz8_bench archive_bench import_memory_bench recording_bench archivewindow_bench serverfetch_bench
bench-smoke: build
	@cmake --build $(BUILD) --target benchmarks
	@set -e; cd $(BUILD) && export Z8_BENCH_QUICK=1 QT_QPA_PLATFORM=offscreen; \
	for b in $(BENCH_SMOKE); do \
	  if [ -x ./bench/$$b ]; then echo "== $$b"; ./bench/$$b $(BENCH_SMOKE_ARGS); fi; \
	done; \
	if [ -x ./bench/startup_bench ]; then \
	  echo "== startup_bench"; \
	  ./bench/startup_bench "$$(ls bench-data/archivewindow-2000-*.fdb | head -n 1)" 1; \
	fi

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN)
