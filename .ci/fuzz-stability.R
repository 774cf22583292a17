# Fuzz of community_stability() on bad input: each input is a valid call
# on iris with one argument drawn bad (or none), and a bad one must fail
# with an error naming that argument, before any search; a valid one must
# give a result. `named_argument` reads the argument an error names.
fuzz_stability <- function(count, seed, named_argument) {
  set.seed(seed + 3L)
  x <- scale(as.matrix(iris[, 1:4]))
  labels <- jaccard_communities(x, k = 10, resolution = 0.5, verbose = FALSE)
  bad_values <- list(
    replicates = list(1, 0, 2.5, NA, "20", c(5, 6), -3, Inf),
    fraction = list(0, 1, 1.5, -0.2, NA, "0.8", c(0.5, 0.6)),
    labels = list(c(labels)[-1], rep(1L, 150), "a", NULL, matrix(1L, 3, 3)),
    threads = list(0, 1.5, NA, "2", 2000),
    seed = list(1.5, NA, "1", c(1, 2), 2^31),
    verbose = list(NA, "yes", c(TRUE, FALSE), 1)
  )
  failures <- 0L
  kinds <- character(count)
  for (trial in seq_len(count)) {
    args <- list(x = x, labels = labels, replicates = 2L, fraction = 0.8,
                 threads = 1L, verbose = FALSE)
    bad <- sample(c(names(bad_values), "none"), 1)
    if (bad != "none") {
      choices <- bad_values[[bad]]
      value <- choices[[sample.int(length(choices), 1)]]
      if (is.null(value)) args[bad] <- list(NULL) else args[[bad]] <- value
    }
    got <- tryCatch(do.call(community_stability, args), error = function(e) e)
    ok <- if (bad == "none") {
      inherits(got, "bremolt_stability")
    } else {
      inherits(got, "error") && identical(named_argument(conditionMessage(got)), bad)
    }
    kinds[trial] <- if (bad == "none") "result" else paste("error", bad)
    if (!ok) {
      failures <- failures + 1L
      if (failures <= 5) {
        cat(sprintf("MISMATCH in community_stability, input %d, %s bad:\n",
                    trial, bad))
        str(args[[bad]])
        cat("got:", if (inherits(got, "error")) conditionMessage(got) else
          class(got)[1], "\n")
      }
    }
  }
  print(table(outcome = kinds))
  cat(sprintf("fuzz stability: seed %d, %d mismatches\n", seed, failures))
  failures
}
