# Quick start: `make demo` runs an example analysis, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
DEBIAN_PACKAGES = clang cmake ninja-build g++ libgtest-dev libbenchmark-dev nlohmann-json3-dev libboost-math-dev r-mathlib

.PHONY: all deps configure build test demo bench sanitize fuzz clean

all: build

# Installs the Debian packages the build needs when one is missing.
deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && $$SUDO apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Builds quietly (the compiler's output goes to $(BUILD)/demo-build.log and is shown only when
# the build fails), then runs the demo: its listing on standard output, its log on standard error.
demo: deps
	@echo "Building qev and its procedure module libqevlogis.so in $(BUILD)/ (output in $(BUILD)/demo-build.log) ..."
	@mkdir -p $(BUILD) && $(MAKE) --no-print-directory build >$(BUILD)/demo-build.log 2>&1 || { cat $(BUILD)/demo-build.log; exit 1; }
	@echo "Running examples/demo.qev: one logistic model of outcome on age, dose and smoker per clinic."
	@echo "==================================== listing ===================================="
	@./$(BUILD)/qev --lib demo=examples examples/demo.qev

bench: build
	@for b in $(BUILD)/bench/*; do echo "== $$b"; $$b; done

# The tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DQEV_SANITIZE=ON -DQEV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The fuzz targets, each briefly (FUZZ_SECONDS), from their small committed corpora: the
# statements, and the data-set reader and writers on mutated CSV and schema files.
FUZZ_SECONDS ?= 30
fuzz: deps
	CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DQEV_FUZZ=ON -DQEV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target statements_fuzz csv_fuzz
	mkdir -p $(BUILD)-fuzz/corpus && cp tests/fuzz/corpus/* $(BUILD)-fuzz/corpus/
	ASAN_OPTIONS=detect_leaks=1 $(BUILD)-fuzz/statements_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=512 $(BUILD)-fuzz/corpus
	mkdir -p $(BUILD)-fuzz/csv_corpus && cp tests/fuzz/csv_corpus/* $(BUILD)-fuzz/csv_corpus/
	ASAN_OPTIONS=detect_leaks=1 $(BUILD)-fuzz/csv_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=2048 $(BUILD)-fuzz/csv_corpus

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
