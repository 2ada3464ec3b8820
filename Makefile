# make demo   - set up, build and run the example simulation
# make test   - set up, build and run every test (C++ and Python)
# make bench  - build and run the benchmarks
BUILD ?= build
PY := .venv/bin/python
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DDVA_WERROR=ON
endif

.PHONY: all bootstrap configure build test test-cpp test-python demo bench clean

all: build

bootstrap:
	@scripts/bootstrap

# Configured once; afterwards ninja re-runs CMake itself when a CMakeLists.txt
# or git's HEAD changes.
configure: bootstrap
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(abspath $(PY)) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The database servers run for the length of the tests (scripts/test-servers).
test: build
	@env_file=$(abspath $(BUILD))/test-servers.env; \
	  scripts/test-servers start $$env_file || exit 1; \
	  trap "scripts/test-servers stop $$env_file" EXIT; \
	  DVA_TEST_SERVERS_ENV=$$env_file $(MAKE) --no-print-directory test-cpp test-python

test-cpp:
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-python:
	@PYTHONPATH=$(abspath $(BUILD))/python $(PY) -m pytest -q tests/python

demo: build
	@PYTHONPATH=$(abspath $(BUILD))/python $(PY) examples/demo.py

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	@if ls bench/python/*.py >/dev/null 2>&1; then \
	  for b in bench/python/*.py; do echo "== $$b"; PYTHONPATH=$(abspath $(BUILD))/python $(PY) $$b || exit 1; done; fi

clean:
	rm -rf $(BUILD)
