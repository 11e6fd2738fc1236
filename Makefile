# Thin entry points; the work lives in scripts/ and CMake.
.PHONY: run test build bench

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

build:
	bash scripts/deps.sh && bash scripts/build.sh

bench:
	bash bench/decode.sh && bash bench/intake.sh
