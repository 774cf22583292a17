# Installs the R packages named on the command line that are missing:
# Debian's prebuilt r-cran-* packages (r-bioc-* for Bioconductor's) when apt
# is usable, CRAN otherwise.
#   Rscript tools/install-deps.R PKG...       install what is missing
#   Rscript tools/install-deps.R --library-dir
#       print R's first writable library (the user library, created if
#       need be, when the site library is read-only)
#   Rscript tools/install-deps.R --installed PKG...
#       install nothing; exit with status 0 when every PKG can be loaded
args <- commandArgs(trailingOnly = TRUE)
is_missing <- function(pkgs) {
  pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
}
writable_library <- function() {
  library_dir <- .libPaths()[1]
  if (file.access(library_dir, 2) != 0) {
    library_dir <- Sys.getenv("R_LIBS_USER")
    dir.create(library_dir, recursive = TRUE, showWarnings = FALSE)
  }
  library_dir
}

if (identical(args[1], "--library-dir")) {
  cat(writable_library())
  quit(status = 0)
}
if (identical(args[1], "--installed")) {
  quit(status = if (length(is_missing(args[-1])) == 0) 0 else 1)
}

missing <- is_missing(args)

# Packages from Bioconductor rather than CRAN: Debian names them r-bioc-*,
# and install.packages() cannot fetch them.
bioconductor <- c("BiocNeighbors", "BiocParallel", "SingleCellExperiment",
                  "bluster", "scran")
debian_name <- function(pkgs) {
  paste0(ifelse(pkgs %in% bioconductor, "r-bioc-", "r-cran-"), tolower(pkgs))
}
# Whether Debian has a package of that name: apt-get installs nothing when
# any name it is given is unknown, so unknown ones are left to CRAN.
debian_has <- function(deb) {
  policy <- suppressWarnings(system2("apt-cache", c("policy", deb),
                                     stdout = TRUE, stderr = FALSE))
  candidate <- grep("Candidate:", policy, value = TRUE)
  length(candidate) > 0 && !grepl("(none)", candidate[1], fixed = TRUE)
}

if (length(missing) > 0 && nzchar(Sys.which("apt-get")) &&
    Sys.info()[["effective_user"]] == "root") {
  system2("apt-get", c("update", "-qq"), stdout = FALSE)
  debs <- debian_name(missing)
  debs <- debs[vapply(debs, debian_has, logical(1))]
  if (length(debs) > 0) {
    message("Installing from Debian: ", paste(debs, collapse = " "))
    status <- system2("apt-get", c("install", "-y", "-qq",
                                   "--no-install-recommends", debs),
                      env = "DEBIAN_FRONTEND=noninteractive", stdout = FALSE)
    if (status != 0) message("apt-get could not install all of them")
  }
  missing <- is_missing(missing)
}

if (any(missing %in% bioconductor)) {
  stop("not installed, and to be installed from Bioconductor ",
       "(BiocManager::install()): ",
       paste(intersect(missing, bioconductor), collapse = ", "))
}

if (length(missing) > 0) {
  library_dir <- writable_library()
  .libPaths(c(library_dir, .libPaths()))
  if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
    chooseCRANmirror(ind = 1)
  }
  message("Installing from CRAN: ", paste(missing, collapse = " "))
  install.packages(missing, lib = library_dir)
  missing <- is_missing(missing)
}

if (length(missing) > 0) {
  stop("could not install: ", paste(missing, collapse = ", "))
}
