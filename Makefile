# make demo   set up, build and run the main job
# make test   set up, build and run every test
# make test-asan   the same suite against a sanitized build
# make bench  benchmarks (not part of the tests)

VENV := .venv
PY := $(VENV)/bin/python
BUILD := build
ASAN_BUILD := build-asan
STAMP := $(VENV)/.installed

# python3.12 from PATH, or from pyenv's versions when the shim has none selected
FIND_PY = $(shell for p in python3.12 $$HOME/.pyenv/versions/3.12*/bin/python3.12 /usr/bin/python3.12 /usr/local/bin/python3.12; do \
            if command -v $$p >/dev/null 2>&1 && $$p -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then echo $$p; break; fi; done)

.PHONY: all build demo test test-asan bench clean

all: build

$(STAMP): requirements.txt
	@py="$(FIND_PY)"; if [ -z "$$py" ]; then echo "python3.12 not found" >&2; exit 1; fi; \
	  [ -x $(PY) ] || $$py -m venv $(VENV)
	$(PY) -m pip install -q --disable-pip-version-check -r requirements.txt
	touch $@

# CI builds with warnings as errors
WERROR := -DVARDO_WERROR=$(if $(filter true,$(CI)),ON,OFF)

define cmake_build
	$(VENV)/bin/cmake -S . -B $(1) -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
	  -DPython_EXECUTABLE=$(CURDIR)/$(PY) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) $(WERROR) $(2)
	$(VENV)/bin/cmake --build $(1)
endef

build: $(STAMP)
	$(call cmake_build,$(BUILD),-DCMAKE_BUILD_TYPE=Release)

demo: build
	$(PY) demo/run_demo.py --module $(BUILD)

test: build
	$(PY) -m pytest -q tests --module-dir $(BUILD)

# the sanitizer runtimes are those of the compiler CMake chose, written by the configure step
test-asan: $(STAMP)
	$(call cmake_build,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DVARDO_SANITIZE=ON)
	PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LD_PRELOAD="$$(cat $(ASAN_BUILD)/sanitizer-preload.txt)" $(PY) -m pytest -q tests --module-dir $(ASAN_BUILD) -p no:cacheprovider

bench: build
	$(PY) bench/run_all.py --module $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
