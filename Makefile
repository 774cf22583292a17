# Developer targets; the package itself builds with R CMD INSTALL.
.PHONY: bench site test

# The benchmark installs the package into its own library so that other
# installs cannot change what it measures halfway.
BENCH_LIB = $(CURDIR)/bench/cache/lib

bench:
	Rscript tools/install-deps.R Rcpp RANN dbscan
	mkdir -p $(BENCH_LIB)
	R_LIBS=$(BENCH_LIB) R_LIBS_USER=$(BENCH_LIB) bash tools/install-package.sh
	R_LIBS=$(BENCH_LIB) Rscript bench/run.R

test:
	bash tools/test.sh

# The documentation site (README, reference pages, vignette, news) in docs/,
# built from a fresh install of this checkout. The package is on no
# repository, so pkgdown is told not to look it up online.
site:
	Rscript tools/install-deps.R pkgdown Rcpp Matrix RANN igraph knitr rmarkdown
	Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(preview = FALSE)'
