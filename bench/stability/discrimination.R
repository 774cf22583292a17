# Does the stability tell whole populations from pieces of split ones, and
# does the suggested resolution find the populations' count? On data of
# known populations (bench/common/data.R), several generators and seeds,
# some of them kept aside (not looked at while the rule and the defaults
# were chosen).
#   Rscript bench/stability/discrimination.R N THREADS [SETS]
# SETS: comma-separated names of `stability_sets` below (all by default).
# Prints one line per data set and resolution, then a line per data set.
suppressPackageStartupMessages(library(bremolt))
source("bench/common/data.R")
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
threads <- as.integer(args[2])
stability_sets <- data.frame(
  name = c("hard-1", "hard-2", "many-1", "separated-1", "hard-3", "many-2",
           "separated-2"),
  generator = c("hard_points", "hard_points", "many_points", "pipeline_points",
                "hard_points", "many_points", "pipeline_points"),
  seed = c(1, 2, 1, 1, 3, 2, 2),
  role = c("tuned", "tuned", "tuned", "tuned", "kept aside", "kept aside",
           "kept aside")
)
if (length(args) >= 3) {
  stability_sets <- stability_sets[stability_sets$name %in%
                                     strsplit(args[3], ",")[[1]], ]
}
# 45 overlapping populations of power-law sizes: the smallest 0.17%.
many_points <- function(n, d = 30, seed = 1) {
  generate <- get("hard_points")
  generate(n, d, seed = 100 + seed, clusters = 45)
}
resolutions <- c(0.1, 0.25, 0.5, 1, 2, 4)

# Each community's best population: the Jaccard similarity of the two, and
# the shares of the community inside it and of it inside the community.
community_roles <- function(labels, truth) {
  tab <- table(labels, truth)
  size_c <- rowSums(tab)
  size_p <- colSums(tab)
  best <- apply(tab, 1, which.max)
  shared <- tab[cbind(seq_along(best), best)]
  jaccard <- shared / (size_c + size_p[best] - shared)
  inside <- shared / size_c
  covers <- shared / size_p[best]
  pieces <- tabulate(best[inside >= 0.9], ncol(tab))[best]
  role <- ifelse(jaccard >= 0.9, "whole",
                 ifelse(inside >= 0.9 & covers <= 0.8 & covers >= 0.1 &
                          pieces >= 2, "piece", "other"))
  data.frame(community = as.integer(rownames(tab)), role = role,
             jaccard = jaccard, covers = covers)
}

for (s in seq_len(nrow(stability_sets))) {
  set <- stability_sets[s, ]
  data <- get(set$generator)(n, 30, seed = set$seed)
  populations <- length(unique(data$labels))
  started <- proc.time()[["elapsed"]]
  set.seed(1)
  labels <- jaccard_communities(data$points, resolution = resolutions,
                                threads = threads, verbose = FALSE)
  stability <- community_stability(data$points, labels, threads = threads,
                                   verbose = FALSE)
  took <- proc.time()[["elapsed"]] - started
  for (r in seq_along(resolutions)) {
    roles <- community_roles(labels[, r], data$labels)
    table <- stability$communities[stability$communities$resolution ==
                                     resolutions[r], ]
    scored <- merge(roles, table, by = "community")
    whole <- scored$stability[scored$role == "whole"]
    piece <- scored$stability[scored$role == "piece"]
    cat(sprintf(paste("%s (%s) n = %g resolution %s: %d communities;",
                      "whole %d, lowest %.3f; pieces %d, highest %s;",
                      "other %d (%s)\n"),
                set$name, set$role, n, format(resolutions[r]), nrow(scored),
                length(whole), if (length(whole)) min(whole) else NA,
                length(piece),
                if (length(piece)) sprintf("%.3f", max(piece)) else "-",
                sum(scored$role == "other"),
                paste(sprintf("%.2f", scored$stability[scored$role == "other"]),
                      collapse = " ")))
  }
  suggested <- stability$suggested
  count <- stability$resolutions$communities[stability$resolutions$resolution ==
                                               suggested]
  cat(sprintf(paste("%s (%s): %d populations; suggested resolution %s with",
                    "%d communities (off by %d); short rows %d; %.0f s\n"),
              set$name, set$role, populations, format(suggested), count,
              count - populations, sum(stability$settings$short_rows), took))
}
