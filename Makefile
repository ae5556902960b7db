# Wraps the CMake build for people. `make demo` and `make test` each work on a
# fresh Debian 12 or 13 machine: each installs what it is missing first (the
# build's packages, or everything the tests need: `make deps`).
BUILD       ?= build
ASAN_BUILD  ?= build-asan
FUZZ_BUILD  ?= build-fuzz
CROSS_BUILD ?= build-cross
JOBS        ?= $(shell nproc)
CMAKE_ARGS  ?= -DCMAKE_BUILD_TYPE=Release
FUZZ_SECONDS ?= 60
# Virtual environments with requirements-dev.txt from PyPI, one per
# interpreter; Debian's own holds the tools (ruff, build, auditwheel).
VENVS       ?= $(BUILD)/venvs
TOOLS       := $(VENVS)/debian/bin
PYTEST      := /usr/bin/python3 -m pytest -q -p no:cacheprovider
MAKEFLAGS   += --no-print-directory

CXX_SOURCES := $(wildcard tevora/*/*.cpp tevora/include/tevora/*.hpp tevora/include/tevora/*/*.hpp \
                 tevora/tests/*.hpp tevora-csv/*.cpp tevora-csv/*.hpp tevora-csv/*/*.cpp \
                 tevora-columns/*/*.cpp tevora-columns/*/*.hpp tevora-py/*/*.cpp tevora-py/*/*.hpp \
                 tevora-duckdb/*.cpp tevora-duckdb/*.hpp tevora-duckdb/*/*.cpp)
PY_SOURCES  := python tools examples
# GCC's link-time optimisation flags and its -Wno-restrict mean nothing to
# clang, which would say so.
TIDY        := clang-tidy -p $(BUILD) --quiet --extra-arg=-Wno-ignored-optimization-argument \
                 --extra-arg=-Wno-unknown-warning-option \
                 $(wildcard tevora/src/*.cpp tevora-csv/*.cpp tevora-columns/arrow/*.cpp \
                   tevora-columns/csv/*.cpp tevora-columns/gs1/*.cpp tevora-py/*/*.cpp tevora-duckdb/*.cpp)

.PHONY: all deps build test test-core test-package test-wheels test-asan test-cross lint \
        tools-venv demo report-png bench bench-cli format tidy fuzz sanitize stress clean

all: build

deps:
	@tools/deps

build:
	@tools/deps build
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: deps
	@$(MAKE) lint test-core test-package test-wheels test-asan

# The GoogleTest suites of the core and the engines (tevora-csv,
# tevora-columns), every fuzz corpus replayed, and the extension's pytest
# suite on Debian's python3 against the build tree.
test-core: build
	@tools/deps
	tools/check-limited-api
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error

# The package's suite against the build tree, on Debian's python3 in its
# virtual environment, in a pytest process of its own (the extension
# initialises once per process); it also installs the source tree with pip,
# plainly and editable.
test-package: build tools-venv
	$(TOOLS)/python -m pytest -q -p no:cacheprovider python/tests_package

# The sdist, the wheel built from it and repaired by auditwheel, and both
# suites against that wheel installed in every CPython 3.10 to 3.13 that pyenv
# has and in Debian's python3.
test-wheels: tools-venv
	tools/test-wheels $(BUILD)/dist $(VENVS)

# The core's and the engines' suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test-asan:
	@tools/deps build
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTEVORA_SANITIZE=ON \
	  -DTEVORA_BENCH=OFF -DTEVORA_COPY_TO_PACKAGE=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target tevora_tests tevora_csv_tests tevora_columns_tests
	ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -R '^(core|csv|columns)$$'

# The suites of the core and the engines cross-compiled for 64-bit Arm and
# for IBM Z (big-endian), run under qemu-user.
test-cross:
	@tools/deps cross
	@for target in aarch64-linux-gnu s390x-linux-gnu; do \
	  cmake -S . -B $(CROSS_BUILD)/$$target -Wno-dev -DCMAKE_TOOLCHAIN_FILE=cmake/$$target.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DTEVORA_PYTHON=OFF -DTEVORA_BENCH=OFF \
	    -DTEVORA_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null || exit 1; \
	  cmake --build $(CROSS_BUILD)/$$target -j $(JOBS) >$(CROSS_BUILD)/$$target.log 2>&1 \
	    || { tail -n 40 $(CROSS_BUILD)/$$target.log; exit 1; }; \
	  echo "$$target:"; \
	  ctest --test-dir $(CROSS_BUILD)/$$target --output-on-failure --no-tests=error || exit 1; \
	done

# clang-format and clang-tidy (both strict), ruff's lint and format check.
lint: build tools-venv
	$(TOOLS)/clang-format --dry-run -Werror $(CXX_SOURCES)
	$(TIDY)
	$(TOOLS)/ruff check --no-cache $(PY_SOURCES)
	$(TOOLS)/ruff format --no-cache --check $(PY_SOURCES)

tools-venv:
	@tools/deps
	@tools/venv /usr/bin/python3 $(VENVS)/debian

# The README's first command: the report on the sample catalogue (and its
# page), then its cleaned copy (with match keys and the reason for each
# refusal) in $(BUILD)/.
demo: build
	PYTHONPATH=python /usr/bin/python3 -m tevora check examples/catalogue.csv --html $(BUILD)/catalogue.report.html
	PYTHONPATH=python /usr/bin/python3 -m tevora clean examples/catalogue.csv \
	  -o $(BUILD)/catalogue.clean.csv --key-column gtin_key --explain

# docs/report.png, the README's picture of the page, as the browser tests take it.
report-png: build tools-venv
	TEVORA_BUILD=$(BUILD) TEVORA_DOCS_SCREENSHOT=1 $(TOOLS)/python -m pytest -q -p no:cacheprovider \
	  python/tests_package/test_report_html.py -k readme_screenshot

# The core's figures, its instruction count per clean cell, the column
# functions side by side with the floor and the alternatives (docs/) on
# Debian's python3 and again on the newest CPython pyenv has, then the Arrow
# functions against Arrow's and polars' own kernels (docs/arrow_benchmark.png),
# and tevora in DuckDB, Spark and Dask against a Python UDF in each.
bench: build tools-venv
	@tools/deps bench
	$(BUILD)/tevora_bench
	tools/count-instructions $(BUILD)/tevora_count
	TEVORA_BUILD=$(BUILD) /usr/bin/python3 python/bench/compare.py --markdown docs/benchmark.md --chart docs/benchmark.png
	@newest=$$(ls -d $(VENVS)/3.*/ 2>/dev/null | sort -V | tail -n 1); \
	  if [ -n "$$newest" ]; then TEVORA_BUILD=$(BUILD) $$newest/bin/python python/bench/compare.py; \
	  else echo "no pyenv CPython venv in $(VENVS): run make test first"; fi
	$(TOOLS)/python python/bench/arrow_compare.py --figures $(BUILD)/arrow_figures.json
	/usr/bin/python3 python/bench/chart.py $(BUILD)/arrow_figures.json docs/arrow_benchmark.png
	$(TOOLS)/python python/bench/engines.py
	$(TOOLS)/python python/bench/duckdb_native.py
	$(TOOLS)/python python/bench/validation.py
	$(TOOLS)/python python/bench/gs1_compare.py

# `tevora check` and `tevora clean` on a generated 2,000,000-row catalogue,
# side by side with a plain csv.reader pass, and their peak memory.
bench-cli: build tools-venv
	/usr/bin/python3 python/bench/cli_compare.py
	$(TOOLS)/python python/bench/xlsx_compare.py

format: tools-venv
	$(TOOLS)/clang-format -i $(CXX_SOURCES)
	$(TOOLS)/ruff format --no-cache $(PY_SOURCES)

tidy: build tools-venv
	$(TIDY)

# ---- Hardening: fuzzing, the sanitized extension, stress -------------------

# libFuzzer for FUZZ_SECONDS in all, a sixth each, over six targets: the
# core's parse, store_form and key (tevora/fuzz), the GS1 reader, UPC-E and
# member organisations (tevora/fuzz/gs1_fuzz.cpp), the CSV field locator
# (tevora-csv/fuzz), the Arrow cell reader and column operations on arrays
# built from the fuzzer's bytes, and the CSV scanner on files cut anywhere
# (tevora-columns/fuzz), and the DuckDB extension's cell readers on
# DuckDB-shaped vectors (tevora-duckdb/fuzz), each from its committed seeds.
# What they learn stays in $(FUZZ_BUILD)/<target>-corpus; an input that
# breaks an invariant is saved as $(FUZZ_BUILD)/<target>-crash-* and the end
# of the log is shown.
FUZZ_SHARE = $$(( ($(FUZZ_SECONDS) + 5) / 6 ))
FUZZ_TARGETS := core:tevora/fuzz/corpus:512 gs1:tevora/fuzz/gs1_corpus:1024 csv:tevora-csv/fuzz/corpus:1024 \
                arrow:tevora-columns/fuzz/arrow_corpus:1024 scanner:tevora-columns/fuzz/scanner_corpus:1024 \
                duckdb:tevora-duckdb/fuzz/corpus:1024
fuzz:
	@tools/deps
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVORA_FUZZ=ON \
	  -DTEVORA_BENCH=OFF -DTEVORA_PYTHON=OFF -DTEVORA_DUCKDB=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tevora_fuzz tevora_gs1_fuzz tevora_csv_fuzz \
	  tevora_arrow_fuzz tevora_scanner_fuzz tevora_duckdb_fuzz
	@for spec in $(FUZZ_TARGETS); do \
	  name=$${spec%%:*}; rest=$${spec#*:}; seeds=$${rest%%:*}; max_len=$${rest#*:}; \
	  binary=$(FUZZ_BUILD)/tevora_$${name}_fuzz; [ $$name = core ] && binary=$(FUZZ_BUILD)/tevora_fuzz; \
	  dict=; [ $$name = core ] && dict=-dict=tevora/fuzz/core.dict; \
	  mkdir -p $(FUZZ_BUILD)/$$name-corpus; \
	  echo "fuzzing $$name for $(FUZZ_SHARE) s"; \
	  $$binary -max_total_time=$(FUZZ_SHARE) -max_len=$$max_len -timeout=10 $$dict \
	    -artifact_prefix=$(FUZZ_BUILD)/$$name- -print_final_stats=1 \
	    $(FUZZ_BUILD)/$$name-corpus $$seeds >$(FUZZ_BUILD)/$$name-fuzz.log 2>&1 \
	    || { tail -n 60 $(FUZZ_BUILD)/$$name-fuzz.log; exit 1; }; \
	  grep -E '^(Done|stat::)' $(FUZZ_BUILD)/$$name-fuzz.log; \
	done

# The whole pytest suite against an AddressSanitizer and UBSan build of the
# extension and the core, in Debian's interpreter with the ASan runtime
# preloaded. Python allocates every object with malloc, so that ASan guards
# our instances too and LeakSanitizer sees a lost one at exit (the
# interpreter's own memory is still reachable then, so it reports none of
# it). Output is captured at the sys level only: a sanitizer's report, written
# to the process's stderr, reaches the log. Then the Arrow and CSV tests,
# with pyarrow, polars and pandas, against a copy of the package holding the
# sanitized builds of all three modules; leak detection is off there, as
# those libraries keep memory of their own to the end, and libstdc++ is
# preloaded too, so that ASan finds the C++ throw it intercepts (a refused
# column throws std::bad_alloc).
sanitize: tools-venv
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTEVORA_SANITIZE=ON \
	  -DTEVORA_BENCH=OFF -DTEVORA_COPY_TO_PACKAGE=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target _tevora _arrow _files _gs1
	LD_PRELOAD=$$(g++ -print-file-name=libasan.so) PYTHONMALLOC=malloc \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  TEVORA_EXTENSION_DIR=$(CURDIR)/$(ASAN_BUILD) $(PYTEST) --capture=sys python/tests
	@rm -rf $(ASAN_BUILD)/package && mkdir -p $(ASAN_BUILD)/package
	@cp -r python/tevora $(ASAN_BUILD)/package/ && rm -f $(ASAN_BUILD)/package/tevora/*.so
	@cp $(ASAN_BUILD)/*.abi3.so $(ASAN_BUILD)/package/tevora/
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  TEVORA_PACKAGE_PARENT=$(CURDIR)/$(ASAN_BUILD)/package $(TOOLS)/python -m pytest -q \
	  -p no:cacheprovider --capture=sys python/tests_package/test_arrow.py \
	  python/tests_package/test_arrow_malformed.py \
	  python/tests_package/test_arrow_frames.py python/tests_package/test_arrow_threads.py \
	  python/tests_package/test_csv_table.py python/tests_package/test_csv_differential.py \
	  python/tests_package/test_gs1.py

# The leak loops at full length, the thread test longer, and the tests too
# heavy for every run (Arrow results past 2^31 bytes of text, several GiB),
# against the normal build.
stress: build tools-venv
	TEVORA_STRESS=1 $(PYTEST) python/tests/test_leaks.py python/tests/test_threads.py \
	  python/tests/test_extremes.py::test_parse_many_over_ten_million_none
	TEVORA_STRESS=1 $(TOOLS)/python -m pytest -q -p no:cacheprovider \
	  python/tests_package/test_arrow_stress.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(CROSS_BUILD) python/tevora/_*.abi3.so
