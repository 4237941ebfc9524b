# Glyphbarn — `make run` installs, builds and starts the application; `make test` installs,
# builds and runs every test; `make bench` runs the benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps web configure build run test bench fuzz sanitize tsan clean

all: build

deps:
	@bash scripts/install-deps

web: deps
	@if [ -f web/package.json ]; then cd web && npm run --silent build; fi

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: web configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display found: running under xvfb-run (the window is not visible)."; \
	  xvfb-run -a -s "-screen 0 1280x800x24" ./$(BUILD)/glyphbarn; \
	else ./$(BUILD)/glyphbarn; fi

# The benchmark drivers outside the default build are built too, so every test run compiles them.
test: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

bench: build
	@bash bench/run-all $(BUILD)

# The native tests of everything that reads outside input (font reader, font-load check, store,
# import, scan, JSON, settings, ZIP) and the fuzz targets' seed corpora under AddressSanitizer
# and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_TESTS ?= util_tests fontfile_tests core_tests domain_tests platform_tests
SANITIZE_FUZZ ?= face_reader pdf_fonts json_fonts idml_fonts zip update_package shared_files
space := $(subst ,, )
sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLYPHBARN_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target $(SANITIZE_TESTS) $(SANITIZE_FUZZ:%=%_fuzz)
	@cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 \
	  -L '^($(subst $(space),|,$(SANITIZE_TESTS) $(if $(SANITIZE_FUZZ),fuzz_corpus)))$$'

# The domain tests that race writes against each other (the writer, its write sites, the scans,
# syncs, quitting, auto-activation, a measured vector against a removal) under ThreadSanitizer.
# The system's TBB is not instrumented: what it reports inside it is suppressed (tests/tsan.supp).
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?= ^((Writer|WriteSites|WriterRaces|AutoActivation|SharedSync|ScanFolder|LibraryScan|Watcher)\.|SimilarCommands\.AVectorMeasured)
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLYPHBARN_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target domain_tests
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -L '^domain_tests$$' -R '$(TSAN_TESTS)'

# Every fuzz target for FUZZ_SECONDS (default 60), FUZZ_JOBS at once (default 1).
fuzz: build
	@bash tests/fuzz/run $(BUILD)

clean:
	rm -rf $(BUILD)
