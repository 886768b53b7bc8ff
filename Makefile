# Purgix: build, test and run.
#   make run              set up this machine, build, and start the window program (as root)
#   make run ARGS="..."   set up this machine, build, and run purgix-cli with ARGS
#   make screenshots      set up this machine, build, and save pictures of the window (Xvfb)
#   make test             set up this machine, build, and run every test (also under ASan/UBSan,
#                         and the tests of threaded code under ThreadSanitizer)
#   make demo             set up this machine, build, and prove every kind of wipe on a disk image
#   make fuzz             build the libFuzzer targets (clang) and run each for FUZZ_SECONDS
#   make install          build and install (root): program folder PROGDIR (/opt/purgix), links in
#                         PREFIX/bin (/usr/local), desktop entry, icon, polkit policy; DESTDIR honoured
#   make uninstall        remove what make install put there (same PROGDIR, PREFIX, DESTDIR)

ARGS ?=
PROGDIR ?= /opt/purgix
PREFIX ?= /usr/local
POLKITDIR ?= /usr/share/polkit-1/actions
DESTDIR ?=
INSTALL_ENV = env PROGDIR="$(PROGDIR)" PREFIX="$(PREFIX)" POLKITDIR="$(POLKITDIR)" DESTDIR="$(DESTDIR)"
FUZZ_SECONDS ?= 60
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: all deps install uninstall build build-asan build-tsan build-fuzz test unit-test test-asan run screenshots demo bench bench-device bench-freespace fuzz format clean

all: build

deps:
	@$(SUDO) scripts/install-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

# Only the targets of the tests labelled "threads".
build-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan

# The parsers of untrusted bytes under libFuzzer, AddressSanitizer and UBSan (clang).
build-fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

# Runs every fuzz target for FUZZ_SECONDS seconds from tests/fuzz-corpus/ (the corpus itself is
# replayed by `make test` in every build).
fuzz: build-fuzz
	@scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS)

# The whole suite (root-only integration tests skip with a reason when not root), then the unit
# tests again under AddressSanitizer + UndefinedBehaviorSanitizer (with the root test of a job
# that outlives its drive list), and the tests of threaded code under ThreadSanitizer.
test: build build-asan build-tsan
	@ctest --preset default
	@ctest --preset asan-unit
	@ctest --preset asan-root
	@ctest --preset tsan-threads

# Only the unit tests (no root, no devices).
unit-test: build
	@ctest --preset default -L unit

# Benchmarks (root; not part of `make test`): the engine against dd over loop devices.
bench: bench-device bench-freespace

bench-device: build
	@$(SUDO) build/default/device_bench $(BENCH_ARGS)

bench-freespace: build
	@$(SUDO) build/default/freespace_bench $(BENCH_ARGS)

install: build
	@$(SUDO) $(INSTALL_ENV) scripts/install.sh build/default

uninstall:
	@$(SUDO) $(INSTALL_ENV) scripts/uninstall.sh

# Without ARGS the window (through sudo when not root; without a display, purgix-cli --help);
# with ARGS purgix-cli.
run: build
ifeq ($(strip $(ARGS)),)
	@scripts/run-window.sh build/default
else
	@$(SUDO) build/default/purgix-cli $(ARGS)
endif

# The real window on a virtual X server: PNGs of its pages in build/screenshots/.
screenshots: build
	@scripts/screenshots.sh build/default build/screenshots

# Wipes files, the trash, free space, a partition and a whole disk of its own loop disk and shows
# on the raw image what vanished and what stayed (root; touches nothing but what it creates).
demo: build
	@$(SUDO) scripts/demo.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build
