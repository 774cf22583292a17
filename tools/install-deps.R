# Installs the R packages named on the command line that are missing, or
# older than the version this project wants of them (`wanted_version`):
# Debian's prebuilt r-cran-* packages (r-bioc-* for Bioconductor's) when apt
# is usable and Debian's version will do, CRAN otherwise.
#   Rscript tools/install-deps.R PKG...       install what is missing
#   Rscript tools/install-deps.R --dry-run PKG...
#       print what would be installed, from where and into which library,
#       and install nothing (apt's package lists are read as they are)
#   Rscript tools/install-deps.R --library-dir
#       print R's first writable library (the user library, created if
#       need be, when the site library is read-only)
#   Rscript tools/install-deps.R --installed PKG...
#       install nothing; exit with status 0 when every PKG can be loaded
args <- commandArgs(trailingOnly = TRUE)
dry_run <- identical(args[1], "--dry-run")
if (dry_run) args <- args[-1]

# RcppHNSW: CRAN's 0.7.0 searches faster than Debian's 0.4.1 and builds the
# same indices (bench/results/search.md), so an older one is replaced by
# CRAN's, built from source.
wanted_version <- c(RcppHNSW = "0.7.0")

# The version of `pkg` that R would load from the libraries in
# .libPaths(), NA when none holds it.
installed_version <- function(pkg) {
  path <- find.package(pkg, lib.loc = .libPaths(), quiet = TRUE)
  if (length(path) == 0) return(NA_character_)
  unname(read.dcf(file.path(path[1], "DESCRIPTION"), "Version")[1, 1])
}
too_old <- function(pkgs) {
  pkgs[vapply(pkgs, function(pkg) {
    installed <- installed_version(pkg)
    !is.na(installed) && pkg %in% names(wanted_version) &&
      package_version(installed) < wanted_version[[pkg]]
  }, logical(1))]
}
is_missing <- function(pkgs) {
  absent <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
  union(absent, too_old(pkgs))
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
for (pkg in too_old(args)) {
  message(pkg, " ", installed_version(pkg), " is older than ", wanted_version[[pkg]],
          ", the version this project wants")
}

# Packages from Bioconductor rather than CRAN: Debian names them r-bioc-*,
# and install.packages() cannot fetch them.
bioconductor <- c("BiocNeighbors", "BiocParallel", "SingleCellExperiment",
                  "bluster", "scran")
debian_name <- function(pkgs) {
  paste0(ifelse(pkgs %in% bioconductor, "r-bioc-", "r-cran-"), tolower(pkgs))
}
# Whether Debian has a package of that name, in a version that will do
# for `pkg`: apt-get installs nothing when any name it is given is unknown,
# so unknown ones are left to CRAN, and so are those whose Debian version
# is older than `wanted_version`.
debian_has <- function(deb, pkg) {
  policy <- suppressWarnings(system2("apt-cache", c("policy", deb),
                                     stdout = TRUE, stderr = FALSE))
  candidate <- grep("Candidate:", policy, value = TRUE)
  if (length(candidate) == 0 || grepl("(none)", candidate[1], fixed = TRUE)) {
    return(FALSE)
  }
  if (!pkg %in% names(wanted_version)) return(TRUE)
  # "Candidate: 0.4.1+ds-2", "1:0.7.0-1": the upstream version's numbers.
  version <- sub("^([0-9]+:)?([0-9.]*).*$", "\\2",
                 trimws(sub("^\\s*Candidate:", "", candidate[1])))
  version <- package_version(version, strict = FALSE)
  !is.na(version) && version >= wanted_version[[pkg]]
}

if (length(missing) > 0 && nzchar(Sys.which("apt-get")) &&
    Sys.info()[["effective_user"]] == "root") {
  if (!dry_run) system2("apt-get", c("update", "-qq"), stdout = FALSE)
  from_debian <- missing[vapply(missing, function(pkg) {
    debian_has(debian_name(pkg), pkg)
  }, logical(1))]
  debs <- debian_name(from_debian)
  if (length(debs) > 0 && dry_run) {
    message("Would install from Debian: ", paste(debs, collapse = " "))
    missing <- setdiff(missing, from_debian)
  } else if (length(debs) > 0) {
    message("Installing from Debian: ", paste(debs, collapse = " "))
    status <- system2("apt-get", c("install", "-y", "-qq",
                                   "--no-install-recommends", debs),
                      env = "DEBIAN_FRONTEND=noninteractive", stdout = FALSE)
    if (status != 0) message("apt-get could not install all of them")
  }
  if (!dry_run) missing <- is_missing(missing)
}

if (any(missing %in% bioconductor)) {
  stop("not installed, and to be installed from Bioconductor ",
       "(BiocManager::install()): ",
       paste(intersect(missing, bioconductor), collapse = ", "))
}

# Packages of `wanted_version` are built from source with the compiler
# flags of their own Makevars alone: a user's ~/.R/Makevars could turn on
# flags (-march=native, say) that change the results of RcppHNSW's float
# distances, so that its indices would differ from those of other machines.
plain_build <- names(wanted_version)

if (length(missing) > 0 && dry_run) {
  message("Would install from CRAN into ", writable_library(), ": ",
          paste(missing, collapse = " "))
  built <- intersect(missing, plain_build)
  if (length(built) > 0) {
    message("  (", paste(built, collapse = " "), " from source, ",
            "without the flags of ~/.R/Makevars)")
  }
  quit(status = 0)
}

if (length(missing) > 0) {
  library_dir <- writable_library()
  .libPaths(c(library_dir, .libPaths()))
  if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
    chooseCRANmirror(ind = 1)
  }
  message("Installing from CRAN into ", library_dir, ": ",
          paste(missing, collapse = " "))
  others <- setdiff(missing, plain_build)
  if (length(others) > 0) install.packages(others, lib = library_dir)
  built <- intersect(missing, plain_build)
  if (length(built) > 0) {
    no_flags <- tempfile(fileext = ".mk")
    file.create(no_flags)
    old <- Sys.getenv("R_MAKEVARS_USER", unset = NA)
    Sys.setenv(R_MAKEVARS_USER = no_flags)
    install.packages(built, lib = library_dir, type = "source")
    if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER") else Sys.setenv(R_MAKEVARS_USER = old)
  }
  missing <- is_missing(missing)
}

if (length(missing) > 0) {
  stop("could not install: ", paste(missing, collapse = ", "))
}
if (dry_run) message("Nothing to install")
