# make demo   - install what the module needs, build the module alone, run the example simulation
# make test   - install everything, build everything, run every test (C++ and Python)
# make bench  - build and run the benchmarks
BUILD ?= build
PY := .venv/bin/python
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Passed on every configure, so that CI's warnings-as-errors holds on a build
# directory configured before, and leaves it when CI is not set.
WERROR := $(if $(filter true,$(CI)),ON,OFF)
# The demo needs only the module: a new build directory leaves the tests and
# benchmarks (and their packages) out; one that has them keeps them.
DEMO_TESTS := $(if $(shell grep -sx 'DVA_BUILD_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt),ON,OFF)

.PHONY: all bootstrap bootstrap-module configure configure-module build module test test-cpp test-python \
        demo bench clean

all: build

bootstrap:
	@scripts/bootstrap

bootstrap-module:
	@scripts/bootstrap module

# (Re-)configures when the options differ from those the build directory was
# last configured with (kept in $(BUILD)/configure-options); otherwise ninja
# re-runs CMake itself when a CMakeLists.txt, a reference vector or git's HEAD
# changes. $(1): ON or OFF, the tests and benchmarks.
configure_options = -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(abspath $(PY)) \
  -DDVA_BUILD_TESTS=$(1) -DDVA_BUILD_BENCH=$(1) -DDVA_WERROR=$(WERROR) $(CMAKE_FLAGS)
define configure_with
	@options='$(strip $(call configure_options,$(1)))'; \
	  if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/configure-options 2>/dev/null)" != "$$options" ]; then \
	    cmake -S . -B $(BUILD) $$options >/dev/null && printf '%s\n' "$$options" >$(BUILD)/configure-options; \
	  fi
endef

configure: bootstrap
	$(call configure_with,ON)

configure-module: bootstrap-module
	$(call configure_with,$(DEMO_TESTS))

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

module: configure-module
	@cmake --build $(BUILD) -j $(JOBS) --target dur_avivez

# The database servers run for the length of the tests (scripts/test-servers).
test: build
	@env_file=$(abspath $(BUILD))/test-servers.env; \
	  scripts/test-servers start $$env_file || exit 1; \
	  trap "scripts/test-servers stop $$env_file" EXIT; \
	  DVA_TEST_SERVERS_ENV=$$env_file $(MAKE) --no-print-directory test-cpp test-python

test-cpp:
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# One worker process per job; --dist loadfile keeps a file's tests (and its
# module-scoped fixtures) in one worker.
test-python:
	@PYTHONPATH=$(abspath $(BUILD))/python $(PY) -m pytest -q -n $(JOBS) --dist loadfile tests/python

demo: module
	@PYTHONPATH=$(abspath $(BUILD))/python $(PY) examples/demo.py

# The benchmarks are left out of a plain build (and so of make test).
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	@if ls bench/python/*.py >/dev/null 2>&1; then \
	  for b in bench/python/*.py; do echo "== $$b"; PYTHONPATH=$(abspath $(BUILD))/python $(PY) $$b || exit 1; done; fi

clean:
	rm -rf $(BUILD)
