# Mirvel: `make play` and `make test` do all set-up on a fresh Debian machine.

BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 60
JOBS       ?= $(shell nproc)
PACKAGES   := build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
              libsdl2-dev libpng-dev nlohmann-json3-dev libtinyobjloader-dev libsndfile1-dev \
              xvfb xauth ffmpeg sox clang libclang-rt-14-dev python3
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build play test test-asan bench fuzz golden clean

all: build

# Installs only what is missing.
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

play: build
	$(BUILD)/mirvel

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Renews the show's golden frame and sound hashes (tests/show) after a change meant to alter them.
golden: build
	for run in normal hidden; do sh tests/show/golden.sh $(BUILD)/mirvel $$run --update || exit 1; done

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMIRVEL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DMIRVEL_BENCH=ON -DMIRVEL_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# Every fuzz target for FUZZ_TIME seconds, with the sanitizers.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVEL_TESTS=OFF -DMIRVEL_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/show_seeds.sh $(BUILD) $(FUZZ_BUILD)/fuzz/show-seeds
	fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_TIME)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
