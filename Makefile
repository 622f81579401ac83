# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
# The scripts (win lane, fuzzing) take it from the environment.
export JOBS
# Most tests spend their time waiting on child processes, screens and the emulated cards rather than
# computing, so twice as many run at once as there are build jobs.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# With CI set, scripts/build.sh fails a build on any compiler warning (flags unchanged, so the
# compiler cache serves CI and every other build alike).

.PHONY: all deps build test demo screens asan tsan win bench bench-build fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	bash scripts/build.sh --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(TEST_JOBS)

demo: build
	@bash scripts/demo.sh

# The viewer's windows under Xvfb, saved as PNG with item-tree dumps in build/artifacts/screens/.
screens: build
	ctest --preset default -L gui -R 'screens|gallery|legacy_viewer_shot' --output-on-failure
	@ls build/artifacts/screens/*.png

# Sanitizer lanes, compiled with clang: the same tests under ASan+UBSan, or under TSan
# (LABELS=... picks the tests; EXCLUDE=<regex> leaves out tests by name, COMPONENTS="a;b;..." configures only those component
# folders, which must include what they depend on, and TARGETS="dir/all ..." builds only those
# folders' targets and what they need; without them the whole tree).
asan: deps
	cmake --preset asan -DZT_ONLY_COMPONENTS='$(COMPONENTS)' >/dev/null
	bash scripts/build.sh --preset asan -j $(JOBS) $(if $(TARGETS),--target $(TARGETS),)
	ctest --preset asan -j $(TEST_JOBS) $(if $(LABELS),-L '$(LABELS)',) $(if $(EXCLUDE),-E '$(EXCLUDE)',)

tsan: deps
	cmake --preset tsan -DZT_ONLY_COMPONENTS='$(COMPONENTS)' >/dev/null
	bash scripts/build.sh --preset tsan -j $(JOBS) $(if $(TARGETS),--target $(TARGETS),)
	ctest --preset tsan -j $(TEST_JOBS) $(if $(LABELS),-L '$(LABELS)',) $(if $(EXCLUDE),-E '$(EXCLUDE)',)

# Windows lane: mingw-w64 cross build of the Windows parts, tests under wine (build-win/).
win: deps
	@bash scripts/install-deps.sh win
	@bash scripts/win.sh

# The benchmarks are built only here: the test lanes do not build them. `bench-build` builds every
# benchmark (the Linux ones in build/, with the whole tree; the Windows ones in build-win/ when the
# win lane has been built) without running them, as CI does; `bench` builds and runs them.
bench-build: deps
	cmake --preset default -DZT_BUILD_BENCH=ON >/dev/null
	bash scripts/build.sh --preset default -j $(JOBS)
	@if [ -d build-win ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then \
	  cmake --preset win -DZT_BUILD_BENCH=ON >/dev/null && bash scripts/build.sh --preset win -j $(JOBS); \
	fi

bench: bench-build
	@bash scripts/bench.sh

fuzz: deps
	@bash scripts/fuzz.sh $(or $(FUZZ_SECONDS),30)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win
