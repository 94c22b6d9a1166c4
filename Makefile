# Entry points, usable on a fresh Debian machine (as root they install what
# is missing first):
#   make run      build the programs the demo runs (no test) and run them on
#                 the embedded demo installation
#   make test     build and run every test (the plain build), then the
#                 sanitizer build (clang, ASan and UBSan, which also holds
#                 the fuzz targets): a bounded run of each fuzz target and
#                 every test again; each stage prints the time it took (a
#                 test stage also its ten slowest tests), and the run lists
#                 them all at its end
#   make install  every program and file under $(DESTDIR)$(PREFIX), from a
#                 release build of its own (no test, no debug information)
JOBS ?= $(shell nproc)
# make install: the installation root (it is also KWE) and a staging folder.
PREFIX ?= /pelvorn
DESTDIR ?=
BUILD ?= build
SAN_BUILD ?= build-san
# make install builds here, as a release build of only what it installs.
INSTALL_BUILD ?= build-install
FUZZ_SECONDS ?= 20
CMAKE_FLAGS ?=
# What the demo runs: the interpreter, the user-number server, the IL
# assembler and the call runner (and the demo program, assembled), and the
# screen-mask toolkit's files it installs.
RUN_TARGETS = mokal tallyd ilasm vurncall demo_program tio_files
# A stage of make test: its time (wall, and processor time as user + system
# of all it ran) is printed at its end and kept in STAGE_TIMES.
STAGE_TIMES = $(BUILD)/stage-times
STAGE = scripts/stage.sh $(STAGE_TIMES) "$(1)"

.PHONY: all setup build build-run build-san run install test test-plain test-san test-fuzz clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@$(call STAGE,plain build) sh -c 'cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) && \
	  cmake --build $(BUILD) -j $(JOBS)'

build-run: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)

# The sanitizer build is made with clang so that it also serves the fuzz
# targets (MOKAL_FUZZ): one build instead of two.
build-san: setup
	@$(call STAGE,sanitizer and fuzz build) sh -c 'cmake -S . -B $(SAN_BUILD) -G Ninja \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMOKAL_FUZZ=ON $(CMAKE_FLAGS) && \
	  cmake --build $(SAN_BUILD) -j $(JOBS)'

run: build-run
	BUILD=$(CURDIR)/$(BUILD) scripts/demo.sh

# Every program, the helpers the system starts, the terminfo entries, the
# toolkit's files, the manual pages, the interface header and the demo,
# under $(DESTDIR)$(PREFIX); that folder is then an installation root
# (KWE). The build is a release build of its own without the tests and the
# benchmarks, and the programs are installed stripped: bin/ holds a few
# megabytes, not the debug information of the development build.
install: setup
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOKAL_TESTS=OFF -DMOKAL_BENCH=OFF \
	  -DMOKAL_FUZZ=OFF -DMOKAL_SANITIZE=OFF $(CMAKE_FLAGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)" --strip

# Each test stage ends with its slowest tests and the share of their time
# limit they took (scripts/slowest_tests.sh).
test-plain: build
	@$(call STAGE,plain tests) ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure; \
	  status=$$?; scripts/slowest_tests.sh $(BUILD); exit $$status

test-san: build-san
	@UBSAN_OPTIONS=print_stacktrace=1 \
	  $(call STAGE,sanitizer tests) ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure; \
	  status=$$?; scripts/slowest_tests.sh $(SAN_BUILD); exit $$status

# Each fuzz target runs for FUZZ_SECONDS on the corpus it grew before, JOBS
# at a time; a fault fails the run and leaves the input as
# $(SAN_BUILD)/crash-*.
test-fuzz: build-san
	@$(call STAGE,fuzz runs) scripts/fuzz.sh $(SAN_BUILD) $(FUZZ_SECONDS) $(JOBS)

# The plain suite first: it finds most faults soonest. A failed stage does
# not stop the others (-k), so one run reports every fault.
test:
	@mkdir -p $(BUILD) && rm -f $(STAGE_TIMES)
	@$(MAKE) -k --no-print-directory test-plain test-fuzz test-san; status=$$?; \
	  echo "== make test: every stage"; cat $(STAGE_TIMES) 2>/dev/null; exit $$status

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(INSTALL_BUILD) build-fuzz demo
