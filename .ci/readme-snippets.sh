#!/usr/bin/env bash
# CI lane for what README.md promises a user who installs by hand: each of
# its ```r snippets runs on its own, in a fresh Rscript, with only the
# packages the README tells them to install (tools/documented-packages.txt)
# and their dependencies. The lane first checks that the README's install
# section names each package of the list and that its install commands name
# no other, then makes a private library of symbolic links to those packages
# as installed on this machine, installs bremolt into it, and hides every
# other library but R's own (base and recommended packages, which come with
# R).
#   bash .ci/readme-snippets.sh
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t documented < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' \
  tools/documented-packages.txt | grep -v '^$')
[ "${#documented[@]}" -gt 0 ] || {
  echo "readme-snippets: tools/documented-packages.txt names no package"
  exit 1
}
echo "readme-snippets: documented packages: ${documented[*]}"
Rscript tools/install-deps.R "${documented[@]}" || exit 1

# The README and the list must agree: every listed package is named in the
# install section, and its install.packages() / BiocManager::install() calls
# ask for nothing that is not listed.
Rscript - "${documented[@]}" <<'EOF' || exit 1
documented <- commandArgs(trailingOnly = TRUE)
readme <- readLines("README.md")
heading <- grep("^## Installing without this repository's scripts", readme)
if (length(heading) != 1) {
  stop("README.md has no section \"Installing without this repository's scripts\"")
}
following <- grep("^## ", readme)
end <- c(following[following > heading], length(readme) + 1)[1] - 1
section <- paste(readme[heading:end], collapse = "\n")
# A name as a word: not inside a longer name (Matrix, not Matrix.utils).
named <- vapply(documented, function(p) {
  grepl(paste0("(?<![[:alnum:].])\\Q", p, "\\E(?![[:alnum:]]|\\.[[:alnum:]])"),
        section, perl = TRUE)
}, logical(1))
# The packages each install call asks for: its first argument, a string or
# c() of strings, evaluated; a tarball is bremolt itself.
calls <- regmatches(section, gregexpr(
  "(install\\.packages|BiocManager::install)\\(([^()]|\\([^()]*\\))*\\)", section
))[[1]]
asked <- unlist(lapply(calls, function(call) {
  eval(str2lang(call)[[2]], baseenv())
}))
asked <- asked[!grepl("\\.tar\\.gz$", asked)]
# BiocManager is the installer of Bioconductor packages, not one of ours.
asked <- setdiff(asked, "BiocManager")
unlisted <- setdiff(asked, documented)
if (any(!named)) {
  cat("readme-snippets: listed but not named in the README's install section:",
      documented[!named], "\n")
}
if (length(unlisted) > 0) {
  cat("readme-snippets: installed by the README's commands but not listed in",
      "tools/documented-packages.txt:", unlisted, "\n")
}
quit(status = if (all(named) && length(unlisted) == 0) 0 else 1)
EOF

# The private library: a link to each documented package and each of its
# recursive dependencies, as found first on this machine's library paths.
# Packages of R's own library need none: that library stays visible.
private="$work/library"
empty="$work/empty"
mkdir -p "$private" "$empty"
Rscript - "$private" "${documented[@]}" <<'EOF' || exit 1
args <- commandArgs(trailingOnly = TRUE)
private <- args[1]
documented <- args[-1]
db <- installed.packages()
db <- db[!duplicated(db[, "Package"]), , drop = FALSE]
deps <- tools::package_dependencies(documented, db = db, recursive = TRUE,
                                    which = c("Depends", "Imports", "LinkingTo"))
wanted <- sort(unique(c(documented, unlist(deps))))
base <- rownames(db)[db[, "Priority"] %in% "base"]
wanted <- setdiff(wanted, c(base, "R"))
own <- normalizePath(.Library)
linked <- character(0)
for (p in wanted) {
  path <- find.package(p, quiet = TRUE)
  if (length(path) == 0) stop("not installed: ", p)
  if (normalizePath(dirname(path)) == own) next
  if (!file.symlink(path, file.path(private, p))) stop("could not link ", p)
  linked <- c(linked, p)
}
cat("readme-snippets: private library of", length(linked), "linked packages:",
    linked, "\n")
EOF

# R with only the private library and R's own: the user and site libraries
# point at an empty directory, and neither the site's Renviron.site (which
# on Debian puts /usr/local/lib/R/site-library first) nor the user's
# .Renviron is read.
restricted() {
  env R_LIBS="$private" R_LIBS_USER="$empty" R_LIBS_SITE="$empty" \
    R_ENVIRON="$empty/Renviron.site" R_ENVIRON_USER="$empty/.Renviron" "$@"
}

# bremolt from a copy of the checkout, built where only those packages are
# visible.
bash "$root/.ci/copy-source.sh" "$work/source"
restricted R CMD INSTALL --library="$private" "$work/source" \
  >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "readme-snippets: bremolt does not install with the documented packages"
  exit 1
}

# The restricted R sees exactly the private library, the empty one and R's.
restricted Rscript - "$private" "$empty" <<'EOF' || exit 1
expected <- normalizePath(c(commandArgs(trailingOnly = TRUE), .Library))
seen <- normalizePath(.libPaths())
cat("readme-snippets: .libPaths():", seen, "\n")
if (!setequal(seen, expected)) stop("other libraries are visible")
EOF

# Each ```r block alone, numbered in order, with the README line it starts
# on.
awk -v dir="$work/snippets" '
  BEGIN { system("mkdir -p " dir) }
  /^```r[[:space:]]*$/ { n++; inside = 1; file = sprintf("%s/%02d-line-%d.R", dir, n, NR + 1); next }
  /^```[[:space:]]*$/ { if (inside) close(file); inside = 0; next }
  inside { print > file }
' README.md
snippets=("$work"/snippets/*.R)
[ -e "${snippets[0]}" ] || {
  echo "readme-snippets: README.md has no \`\`\`r snippet"
  exit 1
}
status=0
for snippet in "${snippets[@]}"; do
  name=$(basename "$snippet" .R)
  line=${name##*-line-}
  run="$work/run-$name"
  mkdir -p "$run"
  if (cd "$run" && restricted Rscript "$snippet") >"$run.log" 2>&1; then
    echo "readme-snippets: snippet ${name%%-*} (README.md line $line): ok"
  else
    echo "readme-snippets: snippet ${name%%-*} (README.md line $line) FAILED:"
    sed 's/^/    /' "$snippet"
    echo "  output:"
    tail -n 15 "$run.log" | sed 's/^/    /'
    status=1
  fi
done
exit "$status"
