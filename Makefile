# make test: install what is missing, build with sanitizers, run every test and fuzz target,
# then the tests cross-built for Windows under wine (make test-windows).
# make bench: build optimised and run the benchmarks.
# make run: install what is missing, build optimised and open the app; with no
# display, write a picture of the app instead.
# make windows: cross-build Quenby.exe and qor.exe for 64-bit Windows (MinGW-w64,
# static) and their zip, build/windows/quenby-windows-x64.zip.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: all deps test unit fuzz bench run install package test-package windows test-windows clean

all: unit

deps:
	@bash scripts/install-deps.sh

build/test/CMakeCache.txt:
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=ON

unit: deps build/test/CMakeCache.txt
	cmake --build build/test -j $(JOBS)
	cd build/test && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

build/fuzz/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_FUZZ=ON

fuzz: deps build/fuzz/CMakeCache.txt
	cmake --build build/fuzz -j $(JOBS)
	bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

test: unit fuzz test-windows

# The presenting benchmark opens windows: on a virtual display of its own
# when there is no display.
PRESENT_BENCH_DISPLAY = $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1080x24")

bench:
	@bash scripts/install-deps.sh bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_BENCH=ON -DQOR_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/*_bench; do echo "== $$b"; \
	  if [ "$${b##*/}" = app_present_bench ]; then $(PRESENT_BENCH_DISPLAY) $$b || exit 1; else $$b || exit 1; fi; done

RUN_PICTURE ?= quenby.png

run: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target Quenby qor
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  build/release/Quenby; \
	else \
	  echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset), so here is a picture of the app instead: $(RUN_PICTURE)"; \
	  build/release/Quenby --shot $(RUN_PICTURE); \
	fi

# make install: build optimised and install like any program built from
# source, under PREFIX (default /usr/local), staged under DESTDIR if given:
# the programs, desktop entry, icons, manual pages, bash completion and
# licences, and the engine for other projects (headers, library, CMake
# package, pkg-config file). Root is needed for a system folder.
PREFIX ?= /usr/local
install: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build build/release -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install build/release

# make package: the Debian packages build/package/quenby_<version>_amd64.deb
# and libqor-dev_<version>_amd64.deb (cpack; see cmake/package.cmake), built
# with Debian's hardening flags (dpkg-buildflags) as Debian's own are.
package:
	@bash scripts/install-deps.sh package
	cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB

# make test-package: builds the packages, checks them with lintian, installs
# them on this machine with apt-get (root: CI runs on a throwaway machine),
# runs the installed programs from the PATH and builds and runs the example
# project in examples/ against the installed engine.
test-package: package
	bash scripts/test-package.sh build/package

windows:
	@bash scripts/install-windows-deps.sh
	cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF
	cmake --build build/windows -j $(JOBS) --target Quenby qor windows_package
	@echo "build/windows/Quenby.exe, build/windows/qor.exe, build/windows/quenby-windows-x64.zip"

# make test-windows: the tests cross-built like make windows and run under
# wine by ctest (a wine prefix of our own, made on first use), on a virtual
# X display where wine opens the windows of the app's window tests. The
# prefix's wine starts and ends inside that display's life: a wine server
# left from a run without it would refuse windows to the next. The server
# stays up between tests (wineserver -p): each program then starts in about
# 0.1 s instead of 1.2 s.
WINDOWS_TEST_PREFIX ?= $(CURDIR)/build/wine-prefix

# The Linux qor of build/test runs beside them (tests/interop).
test-windows: deps build/test/CMakeCache.txt
	@bash scripts/install-windows-deps.sh
	cmake --build build/test -j $(JOBS) --target qor
	cmake -S . -B build/windows-test -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CROSSCOMPILING_EMULATOR=$(CURDIR)/scripts/wine-run.sh -DQOR_HOST_PROGRAMS=$(CURDIR)/build/test
	cmake --build build/windows-test -j $(JOBS)
	@mkdir -p $(WINDOWS_TEST_PREFIX)
	cd build/windows-test && WINEPREFIX=$(WINDOWS_TEST_PREFIX) WINEDEBUG=-all \
	  xvfb-run -a -s "-screen 0 1600x1000x24" sh -c 'wineserver -p; wineboot -i >/dev/null 2>&1; \
	  ctest --output-on-failure -j $(JOBS); code=$$?; wineserver -k >/dev/null 2>&1; wineserver -w; exit $$code'

clean:
	rm -rf build
