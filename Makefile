# Entry points: each target installs the Debian packages it needs when run as
# root (tools/packages.sh; anyone else gets the apt-get line), then configures
# and builds what it needs.
#   make demo         the demo against the bundled simulator (no test framework needed)
#   make test         build and run the tests (preset default)
#   make test-asan    the tests under address + undefined sanitizers
#   make test-tsan    the tests under thread sanitizer
#   make bench        the benchmarks (preset release)
#   make reliability  fuzzing (10 million runs a target), fault matrix, soak (long form)
#   make reliability-short   the same in the short form CI runs
#   make docs         the API reference (build/default/docs/html) and the kelox-sim man page
#   make package      Debian packages (preset package, into build/package)
#   make install PREFIX=/usr/local   the library, headers, tools and docs (then ldconfig, see README)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
PACKAGES := tools/packages.sh
TEST_PACKAGES := build test interop python browser docs usb lan

.PHONY: all build demo test test-asan test-tsan bench reliability reliability-short docs package \
        install clean

all: build

build:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

demo:
	$(PACKAGES) build
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS) --target kelox-sim kelox-demo
	examples/run-demo.sh build/demo

test:
	$(PACKAGES) $(TEST_PACKAGES)
	$(MAKE) --no-print-directory build
	ctest --preset default -j $(JOBS)

test-asan:
	$(PACKAGES) $(TEST_PACKAGES)
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	$(PACKAGES) $(TEST_PACKAGES)
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench:
	$(PACKAGES) build test interop bench usb lan
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bench/run.sh build/release

reliability:
	$(PACKAGES) build test
	tools/reliability.sh long

reliability-short:
	$(PACKAGES) build test
	tools/reliability.sh short

docs:
	$(PACKAGES) build docs
	cmake --preset default >/dev/null
	cmake --build --preset default --target docs

package:
	$(PACKAGES) build docs packaging
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	cmake --build --preset package --target docs
	cd build/package && cpack -G DEB

# Installs from the build without the tests (build/demo), the docs with it.
install:
	$(PACKAGES) build docs
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS)
	cmake --build --preset demo --target docs
	cmake --install build/demo --prefix $(PREFIX)

clean:
	rm -rf build
