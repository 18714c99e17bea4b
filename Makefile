# The two commands of the project:
#   make        set-up, build every image and the simulator, size table, a short showcase
#   make test   build everything and run every test
BUILD ?= build
JOBS ?= $(shell nproc)
LPCSIM := $(BUILD)/lpcsim

.PHONY: all deps configure build sizes showcase test bench clean

all: build sizes showcase

deps:
	@tools/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

sizes: build
	@JOBS=$(JOBS) tools/size-table $(BUILD)

# The images whose lpc_image() gives a SHOWCASE, each for a moment on its board.
showcase: build
	@tools/showcase $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do $$b; done

clean:
	rm -rf $(BUILD)
