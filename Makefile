# Thin wrapper over the CMake presets. `make run` is the main job, `make test` builds and runs every
# test; both install what they need first.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: setup build kernel test test-asan test-tsan test-tsan-stress run clean

setup:
	@scripts/setup.sh

build: setup
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# The 32-bit x86 kernel-mode images (build/kernel/lynxcam.sys, ibexcam.sys), cross-compiled from the
# same driver sources; independent of the host build.
kernel: setup
	cmake --preset kernel >/dev/null
	cmake --build --preset kernel -j $(JOBS)

test: build kernel
	ctest --preset kernel -j $(JOBS)
	ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

# Only the many-threaded stress tests under the thread sanitizer: what CI runs of it.
test-tsan-stress: setup
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target stress_tests_lynxcam stress_tests_ibexcam
	ctest --preset tsan -R 'RealTime\.ReadsStillsPropertiesAndRemoval' -j $(JOBS)

run: build
	scripts/main_job.sh build/$(PRESET)

clean:
	rm -rf build
