# bluster::TwoStepParam(second = BremoltParam()) clusters the k-means
# centres (sqrt(n) of them by default), a few hundred points at most: which
# k and min_size find the populations there. Eight Gaussian populations of
# unequal sizes in 20 dimensions; the number of communities found and the
# adjusted Rand index against the populations, over cells counts and seeds.
# Then the rule BremoltParam() applies when k and min_size are not given:
# k = min(30, max(5, ceiling(n / 30))), min_size = min(10, max(1, n %/% 100)),
# n the number of points clustered (here the centres), against the fixed
# defaults (30 and 10), and on the cells themselves.
# Rscript bench/single-cell/two-step.R [rule]
suppressMessages({
  library(bremolt)
  library(bluster)
})
ari <- function(a, b) {
  tab <- table(a, b)
  comb <- function(n) sum(choose(n, 2))
  index <- comb(tab)
  expected <- comb(rowSums(tab)) * comb(colSums(tab)) / choose(sum(tab), 2)
  top <- (comb(rowSums(tab)) + comb(colSums(tab))) / 2
  (index - expected) / (top - expected)
}
populations <- function(n, seed) {
  set.seed(seed)
  shares <- c(0.3, 0.2, 0.15, 0.1, 0.1, 0.07, 0.05, 0.03)
  truth <- sample(8, n, replace = TRUE, prob = shares)
  centres <- matrix(rnorm(8 * 20, sd = 4), 8)
  list(x = centres[truth, ] + matrix(rnorm(n * 20), n), truth = truth)
}
rule_only <- identical(commandArgs(TRUE), "rule")
rows <- list()
if (rule_only) {
  for (n in c(2000, 20000, 100000, 200000)) {
    for (seed in 1:3) {
      data <- populations(n, seed)
      for (defaults in c("fixed", "rule")) {
        param <- if (defaults == "rule") {
          BremoltParam(threads = 1)
        } else {
          BremoltParam(k = 30, min_size = 10, threads = 1)
        }
        set.seed(seed)
        labels <- suppressWarnings(clusterRows(data$x, TwoStepParam(second = param)))
        rows[[length(rows) + 1]] <- data.frame(
          n = n, centres = round(sqrt(n)), seed = seed, defaults = defaults,
          found = length(unique(labels)), ari = round(ari(labels, data$truth), 3))
      }
    }
  }
  result <- do.call(rbind, rows)
  print(aggregate(cbind(found, ari) ~ centres + defaults, result,
                  function(v) round(mean(v), 3)), row.names = FALSE)
  quit(save = "no")
}
for (n in c(2000, 20000, 100000)) {
  for (seed in 1:3) {
    data <- populations(n, seed)
    for (k in c(5, 10, 15, 20, 30)) {
      for (min_size in c(1, 10)) {
        set.seed(seed)
        labels <- suppressWarnings(clusterRows(data$x, TwoStepParam(
          second = BremoltParam(k = k, min_size = min_size, threads = 1))))
        rows[[length(rows) + 1]] <- data.frame(
          n = n, centres = round(sqrt(n)), seed = seed, k = k,
          min_size = min_size, found = length(unique(labels)),
          ari = round(ari(labels, data$truth), 3))
      }
    }
  }
}
result <- do.call(rbind, rows)
print(aggregate(cbind(found, ari) ~ centres + k + min_size, result,
                function(v) round(mean(v), 3)), row.names = FALSE)
