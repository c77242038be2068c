# The two commands of a fresh machine: `make demo` and `make check`.
BUILD   ?= build
ASAN    ?= build-asan
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build check test demo bench deb install clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check: test

demo: build
	sh sim/demo.sh $(BUILD)

bench: build
	sh bench/run.sh $(BUILD)

# The Debian package, laid out for /usr, left in the build directory.
deb: deps $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS)
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)
	@echo "Debian package: $$(ls -1t $(BUILD)/dvksetup_*.deb | head -n 1)"

# Installs into DESTDIR (empty: the live system) under the configured prefix (/usr).
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN)
