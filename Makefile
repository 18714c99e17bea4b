# The two commands of the project:
#   make        set-up, build every image and the simulator, size table, a short showcase
#   make test   build everything and run every test
#   make debug  the images for stepping through in a debugger (-Og, no LTO) and the simulator,
#               in build-debug/
BUILD ?= build
JOBS ?= $(shell nproc)
LPCSIM := $(BUILD)/lpcsim

.PHONY: all deps configure build sizes showcase test bench clean debug

all: build sizes showcase

deps:
	@tools/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The stack figures (tools/stack-depth runs the image tests and every image on its board) are
# measured again only when something they come from changed: an image, lpcsim, the image tests,
# a board file, the manifest or the tool itself. A sub-make reads the manifest after the build.
sizes: build
	@$(MAKE) -s --no-print-directory stack-depth
	@tools/size-table $(BUILD)

STACK_DEPTH := $(BUILD)/stack-depth.tsv
.PHONY: stack-depth
stack-depth: $(STACK_DEPTH)

$(STACK_DEPTH): tools/stack-depth $(LPCSIM) $(BUILD)/firmware/images.tsv \
		$(wildcard $(BUILD)/tests/images_tests) $(wildcard boards/*) \
		$(shell awk -F '\t' '!/^\#/ && NF >= 5 { print $$5 }' $(BUILD)/firmware/images.tsv 2>/dev/null)
	@JOBS=$(JOBS) tools/stack-depth $(BUILD) || echo "size-table: the stack was not measured" >&2

# The images whose lpc_image() gives a SHOWCASE, each for a moment on its board.
showcase: build
	@tools/showcase $(BUILD)

# Its images keep every line and local (-Og, linked without LTO) and still fit the chip (the link
# fails otherwise); their timing is not the shipped images', so the tests are not run on them.
debug: deps
	@test -f build-debug/build.ninja || cmake -S . -B build-debug -G Ninja -DCMAKE_BUILD_TYPE=Release -DLPC_FIRMWARE_DEBUG=ON
	@cmake --build build-debug -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do $$b; done

clean:
	rm -rf $(BUILD)
