# Every fixture under gctorture(TRUE): a garbage collection at every
# allocation finds an object left unprotected. Each call must give what it
# gives without torture, and what the plain-R reference gives.
suppressPackageStartupMessages(library(bremolt))
source("tests/testthat/helper-reference.R")
source("tests/testthat/helper-fixtures.R")

cases <- c(lapply(weight_cases, `[[`, "idx"),
           lapply(coerced_cases, `[[`, "idx"),
           lapply(error_cases, `[[`, "idx"))

expected <- lapply(cases, function(x) outcome(jaccard_coeff, x))
gctorture(TRUE)
tortured <- lapply(cases, function(x) outcome(jaccard_coeff, x))
gctorture(FALSE)

same <- mapply(identical, tortured, expected)
reference_same <- mapply(function(x, e) identical(outcome(reference_jaccard, x), e),
                         cases, expected)
for (name in names(cases)[!same | !reference_same]) cat("gctorture: differs:", name, "\n")
cat(sprintf("gctorture: %d cases, %d identical under torture, %d equal to the reference\n",
            length(cases), sum(same), sum(reference_same)))
quit(status = if (all(same) && all(reference_same)) 0 else 1)
