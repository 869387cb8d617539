# Two commands do everything on a fresh machine:
#   make demo   show what tovrel does
#   make test   build the environment and tovrel, run the test suite
#   make bench  tovrel beside raw libcurl and the pure-Python clients
#   make wheel  the self-contained binary wheel and the sdist, in dist/
.PHONY: demo test asan refleak check-memory fuzz stubtest docs lint lint-py lint-cpp bench bench-quick wheel wheel-check clean

PYTHON := python3.15
DEBUG_PYTHON := python3.15d
# warm-up runs : measured runs of every test in the leak hunt
REFLEAK := 3:3

demo:
	dev/run $(PYTHON) -m tovrel.demo

# The tests run where only the loopback interface is up (dev/run).
test:
	TOVREL_OFFLINE=1 dev/run $(PYTHON) -m pytest

asan:
	TOVREL_OFFLINE=1 TOVREL_BUILD=asan dev/run dev/sanitized $(PYTHON) -m pytest -p no:cacheprovider

# Every test repeated under the debug interpreter; steady growth of its
# reference or memory-block counts fails the run, naming the test.
refleak:
	TOVREL_OFFLINE=1 TOVREL_BUILD=debug dev/run $(DEBUG_PYTHON) -m pytest -p no:cacheprovider --refleak=$(REFLEAK)

# Memory errors and leaks.
check-memory: asan refleak

# A long random run of the state-machine test under the sanitizers, until
# TOVREL_FUZZ_EXAMPLES examples have run or TOVREL_FUZZ_SECONDS have passed.
fuzz:
	TOVREL_OFFLINE=1 TOVREL_BUILD=asan TOVREL_FUZZ_EXAMPLES=$${TOVREL_FUZZ_EXAMPLES:-2000} \
		TOVREL_FUZZ_SECONDS=$${TOVREL_FUZZ_SECONDS:-3600} \
		dev/run dev/sanitized $(PYTHON) -m pytest -p no:cacheprovider tests/test_fuzz_state.py

# The type stubs checked against the built module.
stubtest:
	dev/run dev/stubtest

# The C++ core's layout (clang-format) and code (clang-tidy), against
# .clang-format and .clang-tidy; `dev/run dev/lint-cpp --fix` lays it out.
lint-cpp:
	dev/run dev/lint-cpp

# The documentation site, from docs/ into build/docs; any warning fails.
docs:
	dev/run $(PYTHON) -m sphinx -E -W --keep-going -q -b html docs build/docs

# The linters; any finding fails.
lint: lint-py lint-cpp

# ruff over every Python file (dev/lint; the rules are in pyproject.toml).
lint-py:
	TOVREL_BUILD=none dev/run dev/lint

# Timings against raw libcurl and the pure-Python clients (benchmarks/README.md);
# not part of the test suite or CI.
bench:
	dev/run $(PYTHON) benchmarks/run.py

bench-quick:
	dev/run $(PYTHON) benchmarks/run.py --quick

# dist/tovrel-*-manylinux_2_NN_x86_64.whl, carrying libcurl and what it needs,
# and the sdist (wheel/build; the bundled libraries are cached by recipe).
wheel:
	wheel/build

# The wheel installed and at work in a fresh root without libcurl (wheel/check).
wheel-check:
	wheel/check

clean:
	rm -rf build dist
