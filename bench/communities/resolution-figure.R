# The picture of the guide's section on the resolution: communities and
# modularity of jaccard_communities() (its defaults) against the resolution
# on the hard data at 2e5 points (bench/common/data.R, k = 30, the cached
# exact index of bench/communities/indexes.R). From the repository root:
#   Rscript bench/communities/resolution-figure.R
# writes vignettes/resolution.png and bench/cache/communities-resolution.rds.
suppressPackageStartupMessages(library(bremolt))
index_helpers <- new.env()
sys.source("bench/communities/indexes.R", index_helpers)
idx <- readRDS(index_helpers$index_path("hard", 2e5, 1))
truth <- index_helpers$study_data("hard", 2e5, 1)$labels
resolutions <- c(0.1, 0.2, 0.5, 1, 2, 5)
set.seed(1)
started <- proc.time()[["elapsed"]]
labels <- jaccard_communities(neighbours = idx, resolution = resolutions,
                              verbose = TRUE)
seconds <- proc.time()[["elapsed"]] - started
found <- data.frame(
  resolution = resolutions,
  communities = apply(labels, 2, max),
  modularity = attr(labels, "modularity"),
  ari = apply(labels, 2, function(l) {
    igraph::compare(l, truth, method = "adjusted.rand")
  })
)
print(found)
cat(sprintf("all resolutions in one call: %.0f s\n", seconds))
saveRDS(found, "bench/cache/communities-resolution.rds")

png("vignettes/resolution.png", width = 700, height = 320, res = 96)
par(mfrow = c(1, 2), mar = c(4, 4, 1.5, 1), mgp = c(2.4, 0.8, 0))
plot(found$resolution, found$communities, log = "xy", type = "b", pch = 19,
     xlab = "resolution", ylab = "communities", main = "Communities")
abline(h = length(unique(truth)), lty = 2, col = "grey40")
text(min(resolutions), length(unique(truth)), "30 populations", adj = c(0, -0.4),
     cex = 0.8, col = "grey40")
plot(found$resolution, found$modularity, log = "x", type = "b", pch = 19,
     xlab = "resolution", ylab = "modularity at that resolution",
     main = "Modularity")
invisible(dev.off())
