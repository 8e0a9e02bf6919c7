# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: deps release test-build run test bench bench-run bench-latency clean

deps:
	@bash scripts/install-deps.sh

# Configuring again is cheap and picks up new folders.
release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKELVRA_TESTS=OFF >/dev/null
	cmake --build build/release -j $(JOBS)

# The test tree builds every target the release tree builds (the program and
# the benchmarks) besides the tests, so whatever breaks `make run` breaks CI.
test-build: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKELVRA_SANITIZE=ON -DKELVRA_SHARED_LIBS=ON -DKELVRA_BENCH=ON >/dev/null
	cmake --build build/test -j $(JOBS)

run: release
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No DISPLAY is set: starting kelvra under xvfb-run."; \
	  xvfb-run -a build/release/kelvra; \
	else \
	  build/release/kelvra; \
	fi

# Headless suites run in parallel; suites that need an X server run under
# one Xvfb, one at a time.
test: test-build
	cd build/test && ctest --output-on-failure -j $(JOBS) -LE display
	cd build/test && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -L display

# The benches that open windows (start-up among them) need a display: without
# one, all benches run under one Xvfb. Every bench runs even when one fails;
# the failures are listed at the end.
bench: release
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  xvfb-run -a -s "-screen 0 1920x1080x24" $(MAKE) --no-print-directory bench-run; \
	else \
	  $(MAKE) --no-print-directory bench-run; \
	fi

bench-run:
	@failed=""; \
	for b in $$(find build/release/bench -type f -name '*_bench' -perm -u+x 2>/dev/null | sort); do \
	  echo "== $$b"; "$$b" || failed="$$failed $$b"; \
	done; \
	if [ -n "$$failed" ]; then echo "Failed benches:$$failed"; exit 1; fi

# Key press to screen beside other GTK editors, which its own set-up step
# installs (never the build or the tests).
bench-latency: release
	bash bench/key_latency/install-peers.sh
	xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/key_latency/key_latency_bench $(ARGS)

clean:
	rm -rf build/release build/test
