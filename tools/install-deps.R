# Installs the R packages named on the command line that are missing:
# Debian's prebuilt r-cran-* packages when apt is usable, CRAN otherwise.
packages <- commandArgs(trailingOnly = TRUE)
is_missing <- function(pkgs) {
  pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
}
missing <- is_missing(packages)

if (length(missing) > 0 && nzchar(Sys.which("apt-get")) &&
    Sys.info()[["effective_user"]] == "root") {
  debs <- paste0("r-cran-", tolower(missing))
  message("Installing from Debian: ", paste(debs, collapse = " "))
  system2("apt-get", c("update", "-qq"), stdout = FALSE)
  status <- system2("apt-get", c("install", "-y", "-qq",
                                 "--no-install-recommends", debs),
                    env = "DEBIAN_FRONTEND=noninteractive", stdout = FALSE)
  if (status != 0) message("apt-get could not install all of them")
  missing <- is_missing(missing)
}

if (length(missing) > 0) {
  library_dir <- .libPaths()[1]
  if (file.access(library_dir, 2) != 0) {
    library_dir <- Sys.getenv("R_LIBS_USER")
    dir.create(library_dir, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(library_dir, .libPaths()))
  }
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
