# Runs the R code that the documentation shows with its output and compares
# what it prints with the "#>" lines written beside it, line by line,
# numbers included. Each ```r block of a Markdown file, each R chunk of an
# R Markdown file (`eval = FALSE` chunks excepted) and the examples of each
# Rd file run on their own, in a fresh R process, in order within the block.
# The "#>" lines after an expression, up to the next expression, are what it
# must print: its visible value as the console prints it and anything it
# writes to standard output. Messages are not compared; an error or a
# warning is a failure. Blocks with no "#>" line only have to run.
#   Rscript .ci/doc-output.R README.md vignettes/guide.Rmd man/*.Rd
# (from the repository root, with the package installed).
#   Rscript .ci/doc-output.R --block FILE   (one block, in this process)

# The ```r blocks of Markdown, the chunks of R Markdown, the examples of Rd:
# a list of (name, first line, lines).
code_blocks <- function(path) {
  if (grepl("\\.Rd$", path)) {
    out <- tempfile(fileext = ".R")
    tools::Rd2ex(path, out, commentDontrun = TRUE, commentDonttest = FALSE)
    if (!file.exists(out)) return(list())
    # The examples as a user runs them: the package attached, and the
    # condition of @examplesIf (which the lane's packages meet) left out.
    lines <- readLines(out)
    lines <- lines[!grepl("# examplesIf$|^## (Don't show|End\\(Don't show\\))",
                          lines)]
    package <- read.dcf("DESCRIPTION", fields = "Package")[1, 1]
    lines <- c(sprintf("library(%s)", package), lines)
    return(list(list(name = basename(path), line = 1L, lines = lines)))
  }
  lines <- readLines(path)
  rmd <- grepl("\\.Rmd$", path)
  opening <- if (rmd) "^```\\{r([ ,].*)?\\}[[:space:]]*$" else "^```r[[:space:]]*$"
  starts <- grep(opening, lines)
  blocks <- list()
  for (start in starts) {
    end <- start + which(grepl("^```[[:space:]]*$", lines[-seq_len(start)]))[1]
    header <- lines[start]
    if (rmd && grepl("eval[[:space:]]*=[[:space:]]*FALSE", header)) next
    body <- if (end > start + 1) lines[(start + 1):(end - 1)] else character(0)
    blocks[[length(blocks) + 1]] <- list(
      name = sprintf("%s line %d", basename(path), start + 1L),
      line = start + 1L, lines = body)
  }
  # The chunks of a vignette share one session: they run as one block.
  if (rmd && length(blocks) > 0) {
    blocks <- list(list(name = basename(path), line = blocks[[1]]$line,
                        lines = unlist(lapply(blocks, `[[`, "lines"))))
  }
  blocks
}

# What one expression prints: its visible value as auto-printing shows it
# (print() for S3 objects and S4's show()), and its output to stdout.
printed <- function(expression, envir) {
  utils::capture.output({
    result <- withVisible(eval(expression, envir))
    if (result$visible) print(result$value)
  })
}

expected_after <- function(lines, from, to) {
  if (from > to) return(character(0))
  span <- lines[from:to]
  shown <- span[grepl("^[[:space:]]*#>", span)]
  sub("^[[:space:]]*#> ?", "", shown)
}

# Runs one block and returns the differences, as text (empty when none).
check_block <- function(lines) {
  if (length(lines) == 0) return(character(0))
  parsed <- parse(text = lines, keep.source = TRUE)
  refs <- attr(parsed, "srcref")
  firsts <- vapply(refs, function(r) r[1], integer(1))
  lasts <- vapply(refs, function(r) r[3], integer(1))
  envir <- new.env(parent = globalenv())
  problems <- character(0)
  for (i in seq_along(parsed)) {
    following <- if (i < length(parsed)) firsts[i + 1] - 1L else length(lines)
    wanted <- expected_after(lines, lasts[i] + 1L, following)
    got <- withCallingHandlers(
      printed(parsed[[i]], envir),
      warning = function(w) {
        problems <<- c(problems, sprintf(
          "line %d: warning: %s", firsts[i], conditionMessage(w)))
        invokeRestart("muffleWarning")
      },
      message = function(m) invokeRestart("muffleMessage"))
    if (length(wanted) == 0) next
    got <- sub("[[:space:]]+$", "", got)
    wanted <- sub("[[:space:]]+$", "", wanted)
    if (!identical(got, wanted)) {
      problems <- c(problems, sprintf(
        "line %d: `%s` prints\n%s\n  where the document shows\n%s", firsts[i],
        paste(lines[firsts[i]:lasts[i]], collapse = " "),
        paste0("    #> ", got, collapse = "\n"),
        paste0("    #> ", wanted, collapse = "\n")))
    }
  }
  problems
}

args <- commandArgs(trailingOnly = TRUE)
if (identical(args[1], "--block")) {
  # Plots and files the code writes go to a scratch folder.
  setwd(dirname(args[2]))
  problems <- check_block(readLines(args[2]))
  if (length(problems) > 0) {
    writeLines(problems)
    quit(status = 1)
  }
  quit(status = 0)
}

self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
failed <- 0L
checked <- 0L
for (path in args) {
  for (block in code_blocks(path)) {
    checked <- checked + 1L
    file <- file.path(tempfile("block"), "block.R")
    dir.create(dirname(file))
    # A vignette's chunks read the files beside it (its pictures).
    if (grepl("\\.Rmd$", path)) {
      file.copy(list.files(dirname(path), full.names = TRUE), dirname(file))
    }
    writeLines(block$lines, file)
    output <- suppressWarnings(system2(
      file.path(R.home("bin"), "Rscript"), c(self, "--block", file),
      stdout = TRUE, stderr = TRUE))
    status <- attr(output, "status")
    if (is.null(status) || status == 0) {
      cat(sprintf("doc-output: %s: as shown\n", block$name))
    } else {
      failed <- failed + 1L
      cat(sprintf("doc-output: %s (block starting at line %d) DIFFERS OR FAILS:\n",
                  block$name, block$line))
      cat(paste0("  ", output), sep = "\n")
    }
  }
}
cat(sprintf("doc-output: %d blocks run, %d differ or fail\n", checked,
            failed))
quit(status = if (failed == 0 && checked > 0) 0 else 1)
