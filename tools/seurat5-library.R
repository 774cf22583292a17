# Installs SeuratObject 5 and Seurat 5 from CRAN into a library of their
# own, kept outside the checkout so that later runs find it ready in
# seconds, prints the versions it holds and, on its last line, its path.
#   Rscript tools/seurat5-library.R
# The library is BREMOLT_SEURAT5_LIBRARY when that is set, else
# ~/.cache/bremolt/seurat5-R<R version>. It holds only what the Seurat 4
# packages of R's other libraries cannot serve: put it first in
# .libPaths() (R_LIBS=<path>) and those libraries supply the rest.
#
# SeuratObject 5 needs Matrix 1.6-4 or later, and CRAN's current Matrix
# needs a newer R than some machines have: where R's libraries hold an
# older Matrix, the archived Matrix 1.6-5 is built. irlba calls Matrix's C
# code and must be built against the Matrix it runs with (built against an
# older one it fails on sparse input), so it is rebuilt then (see
# irlba_source() for the one line changed in it). Beyond those,
# every package a library package asks a newer version of (dqrng for uwot,
# RcppAnnoy for Seurat, ...) is installed from CRAN until none is missing.
#
# The packages are installed into <library>.partial, which becomes the
# library only once they all load and irlba works on a sparse matrix: a
# run that was stopped leaves no half-made library, and the next one goes
# on from what it had installed. Runs side by side take turns.
wanted <- c("SeuratObject", "Seurat")
matrix_version <- "1.6-5"
matrix_needed <- "1.6-4"

r_version <- paste(R.version$major, R.version$minor, sep = ".")
library_dir <- Sys.getenv("BREMOLT_SEURAT5_LIBRARY",
                          file.path(path.expand("~"), ".cache", "bremolt",
                                    paste0("seurat5-R", r_version)))
if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
  options(repos = c(CRAN = "https://cloud.r-project.org"))
}
cran <- sub("/+$", "", unname(getOption("repos")["CRAN"]))

# The version of each package as the library, then R's other libraries,
# would load it; NA for those not installed.
visible_version <- function(pkgs, libraries) {
  vapply(pkgs, function(p) {
    path <- find.package(p, lib.loc = libraries, quiet = TRUE)
    if (length(path) == 0) return(NA_character_)
    unname(read.dcf(file.path(path[1], "DESCRIPTION"), "Version")[1, 1])
  }, character(1))
}

# The source tarball of the archived version `version` of `pkg`.
archived <- function(pkg, version) {
  sprintf("%s/src/contrib/Archive/%s/%s_%s.tar.gz", cran, pkg, pkg, version)
}

# CRAN's irlba as a source tarball in `dir`. irlba 2.4.1 checks its
# arguments with is.atomic(), which is TRUE of NULL before R 4.4, and then
# takes the length of NULL in C: every call whose `scale` is NULL, the
# default, fails. The check is made to pass NULL over, as it does from R
# 4.4 on (CRAN no longer serves the irlba of Debian's R 4.2, 2.3.5.1).
irlba_source <- function(dir) {
  unpacked <- file.path(dir, "irlba-source")
  dir.create(unpacked, showWarnings = FALSE)
  tarball <- utils::download.packages("irlba", unpacked, type = "source",
                                      repos = c(CRAN = cran), quiet = TRUE)[1, 2]
  utils::untar(tarball, exdir = unpacked)
  file <- file.path(unpacked, "irlba", "R", "utility.R")
  code <- readLines(file)
  at <- grep("^oknum <- function", code)
  if (length(at) == 1 && grepl("if\\(is.atomic\\(x\\)\\)", code[at + 1])) {
    code[at + 1] <- sub("is.atomic(x)", "is.atomic(x) && !is.null(x)",
                        code[at + 1], fixed = TRUE)
    writeLines(code, file)
    message("seurat5-library: irlba's oknum() made to pass NULL over")
  }
  version <- read.dcf(file.path(unpacked, "irlba", "DESCRIPTION"), "Version")
  patched <- file.path(dir, paste0("irlba_", version[1, 1], ".tar.gz"))
  old <- setwd(unpacked)
  on.exit(setwd(old))
  utils::tar(patched, "irlba", compression = "gzip", tar = "internal")
  patched
}

# The packages of `library` with their versions.
held <- function(library) {
  db <- installed.packages(lib.loc = library, noCache = TRUE)
  stats::setNames(db[, "Version"], db[, "Package"])
}

# The dependencies (Depends, Imports, LinkingTo) of the packages of
# `library` that R's libraries, `library` first, hold in no version or in
# one older than asked for.
unmet <- function(library) {
  db <- installed.packages(lib.loc = library, noCache = TRUE,
                           fields = c("Depends", "Imports", "LinkingTo"))
  fields <- db[, c("Depends", "Imports", "LinkingTo"), drop = FALSE]
  entries <- trimws(unlist(strsplit(fields[!is.na(fields)], ",")))
  pattern <- "^([A-Za-z0-9.]+)\\s*(\\(\\s*>=?\\s*([^) ]+)\\s*\\))?.*$"
  entries <- entries[grepl(pattern, entries)]
  pkgs <- sub(pattern, "\\1", entries)
  at_least <- sub(pattern, "\\3", entries)
  base <- rownames(installed.packages(priority = "base"))
  keep <- !pkgs %in% c("R", base)
  pkgs <- pkgs[keep]
  at_least <- at_least[keep]
  have <- visible_version(pkgs, c(library, .libPaths()))
  held_or_0 <- package_version(ifelse(is.na(have), "0.0", have))
  asked_or_0 <- package_version(ifelse(nzchar(at_least), at_least, "0.0"))
  unique(pkgs[is.na(have) | held_or_0 < asked_or_0])
}

# install.packages() into `library`, quietly, each package's output kept
# in `logs`; an error naming the packages that did not install, with the
# end of the first one's output.
install_into <- function(pkgs, library, logs, ...) {
  message("seurat5-library: installing ", paste(basename(pkgs), collapse = " "))
  cores <- max(1L, min(8L, parallelly::availableCores()))
  withCallingHandlers(
    utils::install.packages(pkgs, lib = library, quiet = TRUE,
                            keep_outputs = logs, Ncpus = cores, ...),
    warning = function(w) {
      if (grepl("had non-zero exit status", conditionMessage(w))) {
        invokeRestart("muffleWarning")
      }
    }
  )
  # A tarball's name carries its version, which must be the one installed.
  names <- sub("_.*$", "", basename(pkgs))
  versions <- ifelse(grepl("_", basename(pkgs)),
                     sub("^[^_]*_(.*)\\.tar\\.gz$", "\\1", basename(pkgs)), NA)
  got <- held(library)[names]
  failed <- names[is.na(got) | (!is.na(versions) & got != versions)]
  if (length(failed) > 0) {
    out <- file.path(logs, paste0(failed[1], ".out"))
    if (file.exists(out)) {
      message(paste(utils::tail(readLines(out, warn = FALSE), 30),
                    collapse = "\n"))
    }
    stop("seurat5-library: did not install: ", paste(failed, collapse = ", "),
         call. = FALSE)
  }
}

# Whether R, with `library` first, loads the wanted packages at version 5
# or later and irlba works on a sparse matrix: TRUE, or what went wrong.
# The check runs in an R of its own, as the library's users will.
works <- function(library) {
  check <- c(
    "for (p in c(%s)) {",
    "  if (packageVersion(p) < '5.0.0') stop(p, ' ', packageVersion(p))",
    "  suppressPackageStartupMessages(loadNamespace(p))",
    "}",
    "set.seed(1)",
    "x <- Matrix::rsparsematrix(200, 50, 0.1)",
    "stopifnot(length(irlba::irlba(x, 3)$d) == 3)"
  )
  code <- sprintf(paste(check, collapse = "\n"),
                  paste0("'", wanted, "'", collapse = ", "))
  lib_path <- paste(c(library, Sys.getenv("R_LIBS")), collapse = ":")
  output <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
    env = paste0("R_LIBS=", shQuote(sub(":$", "", lib_path))),
    stdout = TRUE, stderr = TRUE
  ))
  status <- attr(output, "status")
  if (is.null(status) || identical(status, 0L)) TRUE else paste(output, collapse = "\n")
}

# Another run's lock: wait while its R lives (a lock left by one that
# ended is taken over).
lock <- function(library) {
  path <- paste0(library, ".lock")
  dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
  repeat {
    if (dir.create(path, showWarnings = FALSE)) break
    owner <- suppressWarnings(as.integer(readLines(file.path(path, "pid"),
                                                   warn = FALSE)[1]))
    if (length(owner) == 1 && !is.na(owner) && tools::pskill(owner, 0)) {
      message("seurat5-library: waiting for process ", owner,
              ", which is making the library")
      Sys.sleep(10)
    } else {
      unlink(path, recursive = TRUE)
    }
  }
  writeLines(as.character(Sys.getpid()), file.path(path, "pid"))
  path
}

# The packages go into `library`.partial, which a run that was stopped
# leaves for the next one to go on with, and which becomes the library
# once they all work.
build <- function(library) {
  held_lock <- lock(library)
  on.exit(unlink(held_lock, recursive = TRUE), add = TRUE)
  if (dir.exists(library) && isTRUE(works(library))) return(invisible())
  unlink(library, recursive = TRUE)
  scratch <- paste0(library, ".partial")
  logs <- file.path(scratch, ".logs")
  dir.create(logs, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(scratch, .libPaths()))
  have <- held(scratch)
  others <- .libPaths()[-1]
  if (package_version(visible_version("Matrix", others)) < matrix_needed) {
    if (!identical(unname(have["Matrix"]), matrix_version)) {
      install_into(archived("Matrix", matrix_version), scratch, logs,
                   repos = NULL, type = "source")
    }
    if (!"irlba" %in% names(have)) {
      install_into(irlba_source(logs), scratch, logs, repos = NULL,
                   type = "source")
    }
  }
  first <- setdiff(c("dqrng", "RcppAnnoy", wanted), names(have))
  if (length(first) > 0) install_into(first, scratch, logs)
  for (round in 1:5) {
    missing <- unmet(scratch)
    if (length(missing) == 0) break
    install_into(missing, scratch, logs)
  }
  missing <- unmet(scratch)
  if (length(missing) > 0) {
    stop("seurat5-library: still missing or too old: ",
         paste(missing, collapse = ", "), call. = FALSE)
  }
  working <- works(scratch)
  if (!isTRUE(working)) {
    stop("seurat5-library: the packages of ", scratch, " installed but fail ",
         "to load or to run irlba on a sparse matrix:\n", working, call. = FALSE)
  }
  unlink(logs, recursive = TRUE)
  if (!file.rename(scratch, library)) {
    stop("seurat5-library: could not move ", scratch, " to ", library,
         call. = FALSE)
  }
}

if (!dir.exists(library_dir) || !isTRUE(works(library_dir))) {
  started <- proc.time()[["elapsed"]]
  build(library_dir)
  message(sprintf("seurat5-library: made %s in %.0f s", library_dir,
                  proc.time()[["elapsed"]] - started))
}
versions <- held(library_dir)
main <- c(wanted, "Matrix", "irlba")
shown <- intersect(main, names(versions))
cat("seurat5-library:", paste(shown, versions[shown], collapse = ", "), "\n")
rest <- setdiff(names(versions), shown)
if (length(rest) > 0) {
  cat("seurat5-library: with", paste(rest, versions[rest], collapse = ", "),
      "\n")
}
cat(library_dir, "\n", sep = "")
