# Two entry points, both usable on a fresh Debian machine (as root they
# install what is missing first):
#   make run    build the system and run it on the embedded demo installation
#   make test   build and run every test, then again under ASan and UBSan
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
CMAKE_FLAGS ?=

.PHONY: all setup build build-san run test test-plain test-san clean

all: build

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-san: setup
	cmake -S . -B $(SAN_BUILD) -G Ninja -DMOKAL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)

run: build
	BUILD=$(CURDIR)/$(BUILD) scripts/demo.sh

test-plain: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-san: build-san
	UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure

test: test-plain test-san

clean:
	rm -rf $(BUILD) $(SAN_BUILD) demo
