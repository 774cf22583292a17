# Developer targets; the package itself builds with R CMD INSTALL.
.PHONY: bench bench-setup bench-weights bench-graph bench-pipeline \
  bench-assemble site test

# The benchmark installs the package into its own library so that other
# installs cannot change what it measures halfway.
BENCH_LIB = $(CURDIR)/bench/cache/lib
# Each group takes case ids (in its script): CASES="2e5 1e6" for the
# weights (bench/weights/run.R), GRAPH_CASES for bench/graph/run.R, PIPELINE_CASES for
# bench/pipeline/run.R. A group run with ids writes bench/cache/<group>-partial.md;
# without, its fragment bench/results/<group>.md, which bench-assemble
# gathers into bench/RESULTS.md. The weights' n=1e7 case holds about 10 GB:
# BENCH_LOCK=FILE runs every group under flock(1) on FILE, so that none
# overlaps another job that needs much memory.
CASES ?=
GRAPH_CASES ?=
PIPELINE_CASES ?=
BENCH_LOCK ?=
BENCH_R = R_LIBS=$(BENCH_LIB) R_LIBS_USER=$(BENCH_LIB) \
  $(if $(BENCH_LOCK),flock $(BENCH_LOCK)) Rscript

# The three groups in order, then the report; the start time gives the
# report its run length.
bench:
	mkdir -p bench/cache
	date +%s > bench/cache/bench-started
	$(MAKE) bench-weights bench-graph bench-pipeline bench-assemble

bench-setup:
	Rscript tools/install-deps.R Rcpp RANN dbscan igraph Matrix RcppHNSW \
	  BiocNeighbors BiocParallel
	mkdir -p $(BENCH_LIB)
	R_LIBS=$(BENCH_LIB) R_LIBS_USER=$(BENCH_LIB) bash tools/install-package.sh

bench-weights: bench-setup
	$(BENCH_R) bench/weights/run.R $(CASES)

# A group whose script is not in this checkout is skipped, and the report
# says so.
bench-graph: bench-setup
	@if [ -f bench/graph/run.R ]; then \
	  echo "$(BENCH_R) bench/graph/run.R $(GRAPH_CASES)"; \
	  $(BENCH_R) bench/graph/run.R $(GRAPH_CASES); \
	else echo "bench/graph/run.R not in this checkout: graph group skipped"; fi

bench-pipeline: bench-setup
	@if [ -f bench/pipeline/run.R ]; then \
	  echo "$(BENCH_R) bench/pipeline/run.R $(PIPELINE_CASES)"; \
	  $(BENCH_R) bench/pipeline/run.R $(PIPELINE_CASES); \
	else echo "bench/pipeline/run.R not in this checkout: pipeline group skipped"; fi

bench-assemble:
	R_LIBS=$(BENCH_LIB) R_LIBS_USER=$(BENCH_LIB) Rscript bench/common/assemble.R

test:
	bash tools/test.sh

# The documentation site (README, reference pages, vignette, news) in docs/,
# built from a fresh install of this checkout. The package is on no
# repository, so pkgdown is told not to look it up online.
site:
	Rscript tools/install-deps.R pkgdown Rcpp Matrix RANN igraph knitr rmarkdown
	Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(preview = FALSE)'
