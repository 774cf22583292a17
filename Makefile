# Developer targets; the package itself builds with R CMD INSTALL.
.PHONY: bench site test

# The benchmark installs the package into its own library so that other
# installs cannot change what it measures halfway.
BENCH_LIB = $(CURDIR)/bench/cache/lib
# CASES="2e5 graph" runs only those cases (ids in bench/run.R). The n=1e7
# case holds about 10 GB: BENCH_LOCK=FILE runs under flock(1) on FILE, so
# that it never overlaps another job that needs much memory.
CASES ?=
BENCH_LOCK ?=

bench:
	Rscript tools/install-deps.R Rcpp RANN dbscan igraph Matrix
	mkdir -p $(BENCH_LIB)
	R_LIBS=$(BENCH_LIB) R_LIBS_USER=$(BENCH_LIB) bash tools/install-package.sh
	R_LIBS=$(BENCH_LIB) $(if $(BENCH_LOCK),flock $(BENCH_LOCK)) Rscript bench/run.R $(CASES)

test:
	bash tools/test.sh

# The documentation site (README, reference pages, vignette, news) in docs/,
# built from a fresh install of this checkout. The package is on no
# repository, so pkgdown is told not to look it up online.
site:
	Rscript tools/install-deps.R pkgdown Rcpp Matrix RANN igraph knitr rmarkdown
	Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(preview = FALSE)'
