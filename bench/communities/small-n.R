# The defaults of k and min_size on small data: the fixed k = 30 and
# min_size = 10 against the rule that scales them to the number of points
# (scaled_k() and scaled_min_size() of R/bioconductor.R: 30 and 10 from 900
# and 1000 points, ceiling(n / 30) and n %/% 100 below, at least 5 and 1)
# and against k scaled to a tenth or a fifth of the points (at least 5, at
# most 30) with min_size 10, at the default resolution, on several
# generators and seeds. Seeds 1 to 3
# were looked at while choosing; seeds 4 and 5 are held out.
#   Rscript bench/communities/small-n.R [LIB]
# Prints one row per data set and rule: the populations and communities,
# the adjusted Rand index and the F1 of the smallest population (its best
# match among the communities).
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[1] else NULL
suppressPackageStartupMessages(library(bremolt, lib.loc = lib))

adjusted_rand <- function(a, b) {
  t <- table(a, b)
  pairs <- function(v) sum(v * (v - 1) / 2)
  index <- pairs(t)
  expected <- pairs(rowSums(t)) * pairs(colSums(t)) / pairs(length(a))
  top <- (pairs(rowSums(t)) + pairs(colSums(t))) / 2
  (index - expected) / (top - expected)
}
smallest_f1 <- function(truth, found) {
  smallest <- names(which.min(table(truth)))
  inside <- truth == smallest
  max(vapply(unique(found), function(f) {
    hit <- found == f
    2 * sum(inside & hit) / (sum(inside) + sum(hit))
  }, numeric(1)))
}

# Gaussian populations of unequal sizes (the smallest about 5% of the
# points), centres `separation` apart on average, in d dimensions; 1% of
# the rows copies of others.
populations <- function(n, d, groups, separation, seed, power = 0.8) {
  set.seed(seed)
  share <- seq_len(groups)^-power
  labels <- sample.int(groups, n, replace = TRUE, prob = share / sum(share))
  centres <- matrix(stats::rnorm(groups * d, sd = separation / sqrt(2)), groups)
  x <- centres[labels, , drop = FALSE] + matrix(stats::rnorm(n * d), n)
  copies <- sample.int(n, ceiling(n / 100))
  x[copies, ] <- x[sample.int(n, length(copies)), ]
  list(x = x, labels = labels[seq_len(n)])
}

sets <- list(list(name = "iris", x = scale(as.matrix(iris[, 1:4])),
                  labels = as.integer(iris$Species), seed = NA))
for (seed in 1:5) {
  # The last two with a steeper fall of sizes: the smallest population
  # about 3% and 1.5% of the points.
  for (shape in list(c(80, 10, 3, 0.8), c(120, 10, 3, 0.8), c(300, 10, 5, 0.8),
                     c(300, 30, 4, 0.8), c(600, 20, 6, 0.8), c(900, 30, 8, 0.8),
                     c(200, 10, 4, 1.5), c(500, 20, 6, 1.5))) {
    data <- populations(shape[1], shape[2], shape[3], 4, seed, shape[4])
    sets[[length(sets) + 1]] <- list(
      name = sprintf("n%d-d%d-g%d-p%s", shape[1], shape[2], shape[3], shape[4]),
      x = data$x, labels = data$labels, seed = seed)
  }
}

rows <- list()
for (set in sets) {
  n <- nrow(set$x)
  rules <- list(fixed = list(k = min(30, n), min_size = 10),
                scaled = list(k = bremolt:::scaled_k(n),
                              min_size = bremolt:::scaled_min_size(n)),
                tenth = list(k = as.integer(min(30, max(5, ceiling(n / 10)))),
                             min_size = 10),
                fifth = list(k = as.integer(min(30, max(5, ceiling(n / 5)))),
                             min_size = 10))
  for (rule in names(rules)) {
    found <- jaccard_communities(set$x, k = rules[[rule]]$k,
                                 min_size = rules[[rule]]$min_size,
                                 verbose = FALSE)
    rows[[length(rows) + 1]] <- data.frame(
      data = set$name, seed = set$seed, rule = rule, k = rules[[rule]]$k,
      min_size = rules[[rule]]$min_size,
      populations = length(unique(set$labels)), communities = max(found),
      ari = round(adjusted_rand(set$labels, c(found)), 3),
      smallest_f1 = round(smallest_f1(set$labels, c(found)), 3))
  }
}
result <- do.call(rbind, rows)
print(result, row.names = FALSE)
summary <- aggregate(cbind(exact_count = communities == populations, ari,
                           smallest_f1) ~ rule + held_out,
                     transform(result, held_out = !is.na(seed) & seed >= 4),
                     mean)
print(summary, row.names = FALSE)
