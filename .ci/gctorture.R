# The small and the failing cases under gctorture(TRUE): a garbage
# collection at every allocation finds an object left unprotected.
suppressPackageStartupMessages(library(bremolt))
source("tests/testthat/helper-reference.R")

cases <- list(
  matrix(1, 1, 1),
  matrix(c(1, 1, 4, 3), 4),
  rbind(c(1, 2), c(2, 3), c(3, 3)),
  rbind(c(2, 2, 3), c(2, 3, 4), c(3, 3, 3), c(4, 4, 4)),
  matrix(c(2.5, 2.0), 2),
  rbind(c(1.5, 0.5), c(2.9, 1)),
  matrix(numeric(0), 0, 3),
  matrix(numeric(0), 3, 0),
  matrix(1:12, 3) %% 3L + 1L,
  structure(1:6, dim = c(6L, 1L)),
  matrix(c(TRUE, TRUE), 2),
  matrix(as.complex(c(1, 2, 2, 1)), 2),
  matrix(as.raw(c(1, 2, 2, 1)), 2),
  matrix(c(1, 0), 2),
  matrix(c(1, NA), 2),
  matrix(c(1, 2^31), 2),
  rbind(c(1, 7), c(9, 1), c(1, 1)),
  matrix("1"),
  NULL,
  list(1, 2),
  data.frame(a = 1:2),
  1:3,
  c(1, 2)
)

expected <- lapply(cases, function(x) outcome(jaccard_coeff, x))
gctorture(TRUE)
tortured <- lapply(cases, function(x) outcome(jaccard_coeff, x))
gctorture(FALSE)

same <- mapply(identical, tortured, expected)
reference_same <- mapply(function(x, e) identical(outcome(reference_jaccard, x), e),
                         cases, expected)
cat(sprintf("gctorture: %d cases, %d identical under torture, %d equal to the reference\n",
            length(cases), sum(same), sum(reference_same)))
quit(status = if (all(same) && all(reference_same)) 0 else 1)
