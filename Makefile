# The two commands of a fresh machine: `make demo` and `make check`.
BUILD   ?= build
ASAN    ?= build-asan
RELEASE ?= build-release
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

# The builds of make check treat warnings as errors (DVK_WERROR); a build configured by
# hand or by a distribution does not. A changed Makefile configures them again.
CHECK_FLAGS = -DDVK_WERROR=ON

.PHONY: all deps build check check-slow test demo bench deb install clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/build.ninja: Makefile
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CHECK_FLAGS) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Tests labelled slow (the real 20-second flash time-outs) are left to check-slow.
# make check leaves out the package tests too (TEST_EXCLUDE): its Release phase runs them
# on the packages that ship, with lintian and hardening-check required.
TEST_EXCLUDE ?= slow
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE '$(TEST_EXCLUDE)'

check-slow: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L slow -LE clean-root

# Everything CI runs, in this order: the g++ build and its tests, the same tests built by
# clang with AddressSanitizer and UndefinedBehaviorSanitizer, a short run of every fuzz
# target, the formatting, clang-tidy and cppcheck, then the Release build (-O3) with its
# packages.
check:
	$(MAKE) test TEST_EXCLUDE='slow|package'
	$(MAKE) asan ASAN_EXCLUDE='slow|package|build-neutral'
	$(MAKE) fuzz-smoke
	$(MAKE) format-check
	$(MAKE) lint
	$(MAKE) release

demo: build
	sh sim/demo.sh $(BUILD)

bench: build
	sh bench/run.sh $(BUILD)

# The Debian packages (dvksetup, dvksetup-dev, dvksim, dvksetup-ansible), laid out for
# /usr, left in the build directory.
deb: deps $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS)
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)
	@echo "Debian packages:"; ls -1t $(BUILD)/*.deb | head -n 4

# A rollout from the packages in a clean Debian 12 root: the build laid out for /usr as
# for make deb, then tests/package/clean_root_rollout.sh makes the packages, a root with
# debootstrap (downloaded from the Debian mirror on every run), installs them there with
# apt-get and runs the Ansible collection's fleet rehearsal inside it. Root only; skipped
# (status 77) without debootstrap or the mirror. Also ctest -L clean-root.
.PHONY: rollout-rehearsal
rollout-rehearsal: deps $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS)
	sh tests/package/clean_root_rollout.sh $(BUILD)

# The build a packager gets from -DCMAKE_BUILD_TYPE=Release (-O3), with warnings as
# errors, and the package tests over it: lintian and hardening-check on its packages,
# which must be installed here (a plain ctest run only notes their absence). The test
# programs, which the two builds above run, are not built here (DVK_UNIT_TESTS=OFF).
.PHONY: release
$(RELEASE)/build.ninja: Makefile
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDVK_UNIT_TESTS=OFF $(CHECK_FLAGS) \
		$(CMAKE_FLAGS)

release: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)
	DVK_REQUIRE_PACKAGE_CHECKS=1 ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) -L package

# Installs into DESTDIR (empty: the live system) under the configured prefix (/usr).
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

# The sanitized build: clang, ASan and UBSan on everything but the two driver libraries
# (they link the C library only), and the fuzz targets. A sanitizer report ends the program
# with status 86, which no test expects, so a report in a program a test runs fails that test
# too; the log of all tests is searched for reports as well.
.PHONY: asan asan-build fuzz-smoke fuzz format-check lint
FUZZ_SMOKE_SECONDS ?= 10
FUZZ_RUNS ?= 1000000
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1:exitcode=86 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86

$(ASAN)/build.ninja: Makefile
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDVK_SANITIZE=ON -DDVK_FUZZ=ON \
		$(CHECK_FLAGS) $(CMAKE_FLAGS)

asan-build: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

# The tests labelled build-neutral run nothing of the build but dvksim, which the other
# sandbox tests run: the sanitizers would see nothing new in them.
ASAN_EXCLUDE ?= slow|build-neutral
asan: asan-build
	$(SANITIZER_ENV) ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) -LE '$(ASAN_EXCLUDE)'
	@if grep -nE 'ERROR: (Address|Leak)Sanitizer|runtime error: |SUMMARY: UndefinedBehaviorSanitizer' \
		$(ASAN)/Testing/Temporary/LastTest.log; then \
		echo "sanitizer reports in $(ASAN)/Testing/Temporary/LastTest.log" >&2; exit 1; fi

# Each fuzz target for FUZZ_SMOKE_SECONDS (part of check), or to FUZZ_RUNS executions in fork
# mode with JOBS processes (by hand). Inputs that fail are left in $(ASAN)/fuzz/<target>/.
fuzz-smoke: asan-build
	sh fuzz/run.sh $(ASAN) $(FUZZ_SMOKE_SECONDS) $(JOBS) smoke

fuzz: asan-build
	sh fuzz/run.sh $(ASAN) $(FUZZ_RUNS) $(JOBS) long

# clang-format (.clang-format) over every C and C++ source and header that git holds or
# would add (build directories are ignored): a file that differs from its formatted form
# fails. `git ls-files -co --exclude-standard '*.c' '*.cpp' '*.h' | xargs clang-format -i`
# formats them all.
format-check:
	git ls-files -z -co --exclude-standard '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# clang-tidy (.clang-tidy) and cppcheck over the compile commands of the g++ build, and
# cppcheck over the fuzz targets in those of the sanitized build (configured again, so that
# its compile commands name today's files, but not built).
lint: deps $(BUILD)/build.ninja $(ASAN)/build.ninja
	cmake -S . -B $(ASAN) >/dev/null
	sh tools/lint.sh $(BUILD) $(JOBS) $(ASAN)

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE)
