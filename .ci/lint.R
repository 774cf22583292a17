# lintr over every R file of ours (the generated RcppExports.R excepted).
# The files git tracks, so that caches and build output are left alone.
files <- system2("git", c("ls-files", "--", "*.R", "*.Rmd"), stdout = TRUE)
files <- setdiff(files, "R/RcppExports.R")
lints <- unlist(lapply(files, lintr::lint), recursive = FALSE)
for (found in lints) {
  cat(sprintf("%s:%d: %s\n", found$filename, found$line_number, found$message))
}
cat(sprintf("lint: %d files, %d lints\n", length(files), length(lints)))
quit(status = if (length(lints) > 0) 1 else 0)
