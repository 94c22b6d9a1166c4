# Two entry points, both usable on a fresh Debian machine (as root they
# install what is missing first):
#   make run    build the programs the demo runs (no test) and run them on
#               the embedded demo installation
#   make test   build and run every test, then again under ASan and UBSan
#               (after a bounded run of each fuzz target)
JOBS ?= $(shell nproc)
# make install: the installation root (it is also KWE) and a staging folder.
PREFIX ?= /pelvorn
DESTDIR ?=
BUILD ?= build
SAN_BUILD ?= build-san
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
# What the demo runs: the interpreter, the user-number server, the IL
# assembler and the call runner (and the demo program, assembled), and the
# screen-mask toolkit's files it installs.
RUN_TARGETS = mokal tallyd ilasm vurncall demo_program tio_files

.PHONY: all setup build build-run build-san run install test test-plain test-san test-fuzz clean

all: build

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-run: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)

build-san: setup
	cmake -S . -B $(SAN_BUILD) -G Ninja -DMOKAL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)

run: build-run
	BUILD=$(CURDIR)/$(BUILD) scripts/demo.sh

# Every program, the helpers the system starts, the terminfo entries, the
# toolkit's files, the interface header and the demo, under
# $(DESTDIR)$(PREFIX); that folder is then an installation root (KWE). A
# configured build is brought up to date, not configured again.
install:
	@[ -f $(BUILD)/build.ninja ] || $(MAKE) --no-print-directory build
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

test-plain: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-san: build-san
	UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure

# Each fuzz target runs for FUZZ_SECONDS on the corpus it grew before; a
# fault fails the run and leaves the input as $(FUZZ_BUILD)/crash-*.
test-fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DMOKAL_FUZZ=ON -DMOKAL_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	@set -e; for target in $(FUZZ_BUILD)/tests/fuzz/*_fuzz; do \
	  name=$$(basename $$target); corpus=$(FUZZ_BUILD)/corpus/$$name; mkdir -p $$corpus; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  if ! $$target -max_total_time=$(FUZZ_SECONDS) -max_len=16384 \
	       -artifact_prefix=$(FUZZ_BUILD)/ $$corpus > $(FUZZ_BUILD)/$$name.log 2>&1; then \
	    tail -40 $(FUZZ_BUILD)/$$name.log; echo "fuzz: $$name found a fault" >&2; exit 1; \
	  fi; \
	  grep DONE $(FUZZ_BUILD)/$$name.log | tail -1; \
	done

test: test-fuzz test-plain test-san

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) demo
