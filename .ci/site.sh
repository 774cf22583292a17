#!/usr/bin/env bash
# CI lane for the documentation: the R code of README.md runs as printed,
# and the pkgdown site (README, reference pages, vignette, news) builds
# without errors and has all its pages. The site goes to a scratch folder,
# not to docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
Rscript tools/install-deps.R pkgdown Rcpp Matrix parallelly RANN igraph RcppHNSW knitr rmarkdown
if ! command -v pandoc >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends pandoc >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The README's ```r blocks, in order, in a fresh library holding this checkout.
mkdir "$work/lib"
R CMD INSTALL --no-test-load --library="$work/lib" . >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
awk '/^```r$/ { inside = 1; next } /^```$/ { inside = 0 } inside' README.md \
  >"$work/readme.R"
test -s "$work/readme.R"
(cd "$work" && R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript readme.R)

# pkgdown stops on an error in the vignette or the configuration, but shows
# an example's error or warning on the page and goes on: look for those.
# The package is on no repository: no online look-up.
Rscript -e 'options(pkgdown.internet = FALSE)' \
  -e 'pkgdown::build_site(preview = FALSE, override = list(destination = commandArgs(TRUE)[1]))' \
  "$work/site"
if grep -l -E 'class="r-(err|wrn)' -r "$work/site" --include='*.html'; then
  echo "examples above raised errors or warnings"
  exit 1
fi
for page in index.html news/index.html reference/index.html \
  reference/bremolt-package.html reference/jaccard_communities.html \
  reference/neighbour_index.html reference/jaccard_coeff.html \
  reference/jaccard_graph.html reference/jaccard_adjacency.html \
  articles/index.html articles/neighbours-to-clusters.html \
  offline.js offline.css; do
  test -s "$work/site/$page" || {
    echo "site page missing: $page"
    exit 1
  }
done
# The pages must work offline and when published: nothing loaded from a
# path of this machine or from another site (links are fine).
if grep -n -E '<(script|link|img)[^>]*(src|href)="(file:|/usr/|https?://)' \
  -r "$work/site" --include='*.html'; then
  echo "pages above load files from this machine or from other sites"
  exit 1
fi
echo "site built: $(find "$work/site" -name '*.html' | wc -l) pages"
