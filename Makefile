# Entry points: each target configures and builds what it needs first.
#   make demo         the demo against the bundled simulator
#   make test         build and run the tests (preset default)
#   make test-asan    the tests under address + undefined sanitizers
#   make test-tsan    the tests under thread sanitizer
#   make bench        the benchmarks (preset release)
#   make reliability  fuzzing (10 million runs a target), fault matrix, soak (long form)
#   make reliability-short   the same in the short form CI runs
#   make install PREFIX=/usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all build demo test test-asan test-tsan bench reliability reliability-short install clean

all: build

build:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

demo:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target kelox-sim kelox-demo
	examples/run-demo.sh build/default

test: build
	ctest --preset default -j $(JOBS)

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bench/run.sh build/release

reliability:
	tools/reliability.sh long

reliability-short:
	tools/reliability.sh short

install: build
	cmake --install build/default --prefix $(PREFIX)

clean:
	rm -rf build
