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
	@tools/size-table $(BUILD)

showcase: build
	@echo "== The kitchen timer's display, first seconds after reset =="
	@$(LPCSIM) run $(BUILD)/firmware/cookclock/cookclock.elf --for 4s --quiet
	@echo "== The LCD demo's screen =="
	@$(LPCSIM) run $(BUILD)/firmware/paneldemo/paneldemo.elf --for 400ms --quiet
	@echo "== The UART demo on a 9600 baud terminal, with a key typed =="
	@$(LPCSIM) run $(BUILD)/firmware/serialdemo/serialdemo.elf --for 300ms --quiet --keys 'Hello\r\n' --keys-at 150ms
	@echo "== The frequency counter node read by its master, 1 kHz on its input =="
	@$(LPCSIM) run $(BUILD)/firmware/cyclenode/cyclenode.elf --for 3s --quiet --set freq=1kHz

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do $$b; done

clean:
	rm -rf $(BUILD)
