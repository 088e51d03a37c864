# Set-up and everyday commands. Every target first makes sure the Debian
# packages of tools/install-deps.sh are there, then configures and builds.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_TSAN ?= build-tsan
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
# Tests run one more at a time than there are jobs: most of the archive and
# server tests' time is spent waiting on a server, a held network or a
# deadline, not computing, and every wait of theirs is bounded for a loaded
# machine.
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) + 1 )))
# Further cache settings for every build folder (CI: -DZ8_DEBUG_INFO=-g1).
CMAKE_ARGS ?=

.PHONY: all deps build run test test-sanitize test-tsan bench bench-smoke engine-misses clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/bin && ./Zelmora8

# Each run leaves a JUnit report in the build folder; CI reads it to fail on
# a test that skipped itself, which CTest counts as passed.
test: build
	cd $(BUILD) && ctest -j $(TEST_JOBS) --output-on-failure --no-tests=error --output-junit ctest-junit.xml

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
	  ctest -j $(TEST_JOBS) --output-on-failure --no-tests=error --output-junit ctest-junit.xml

# The threads of the device readers, of the archive server's calls, waits and
# guard, and of the single-instance listener under ThreadSanitizer, in a build
# folder of their own where only these tests are built; each runs in the test
# environment of its own (cmake/testenv.sh.in), one after the other. The
# Firebird engine and client library, built without it, are left out of the
# reports (tools/tsan.supp), and so are races that a library built without it
# makes on its own memory (ignore_noninstrumented_modules). The deadlock
# detector is off: the engine holds more locks at once than it can follow (it
# stops the process inside the engine), and with the engine's locks kept out
# of it, it found no lock order of the program's own to complain of.
TSAN_TESTS = test_tessa1 test_tessa2 test_singleinstance test_terminationsignals \
             test_serverconnect test_serverfetch test_archiveguard test_archiveserver test_serverwaits \
             test_lostserver_start test_lostserver_commands test_lostserver_cards test_lostserver_import \
             test_lostserver_waits test_lostserver_close
TSAN_OPTIONS_RUN = halt_on_error=1 second_deadlock_stack=1 detect_deadlocks=0 ignore_noninstrumented_modules=1 \
                   suppressions=$(CURDIR)/tools/tsan.supp
test-tsan: deps
	@cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZ8_TSAN=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_TESTS)
	@set -e; for t in $(TSAN_TESTS); do \
	  echo "== $$t"; \
	  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="$(TSAN_OPTIONS_RUN)" \
	    $(BUILD_TSAN)/testenv.sh $(BUILD_TSAN)/tests/$$t; \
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

# What the embedded engine alone does with counts while other connections
# commit (tools/snapshotmisses.cpp): a line of counts per configuration
# (snapshot and read committed, each read-only and read-write, and table
# stability, with and without a third committing connection;
# ENGINE_MISSES_KINDS names some of them), each run for
# ENGINE_MISSES_SECONDS; a wrong count is read again after
# ENGINE_MISSES_PAUSE_MS, 50 ms as the program does. All of them take ten
# times the seconds given. It is not a test: its counts fail nothing.
ENGINE_MISSES_SECONDS  ?= 60
ENGINE_MISSES_PAUSE_MS ?= 50
ENGINE_MISSES_KINDS    ?= ro,ro3,rw,rw3,rc,rc3,rcw,rcw3,ts,ts3
engine-misses: build
	@cmake --build $(BUILD) --target snapshotmisses
	$(BUILD)/tools/snapshotmisses $(ENGINE_MISSES_SECONDS) $(ENGINE_MISSES_PAUSE_MS) "" $(ENGINE_MISSES_KINDS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN)
