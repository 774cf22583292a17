# Developer targets; the package itself builds with R CMD INSTALL.
.PHONY: bench test

bench:
	Rscript tools/install-deps.R Rcpp RANN dbscan
	bash tools/install-package.sh
	Rscript bench/run.R

test:
	bash tools/test.sh
