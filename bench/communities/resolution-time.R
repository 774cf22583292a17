# Time of each further resolution: jaccard_communities() with its defaults
# from one index of the hard data at 2e5 (the first 30 columns of the k = 50
# index of bench/communities/top-edges-rule.R), six resolutions in one call;
# each resolution's Leiden and merging times from its messages. From the
# repository root:
#   Rscript bench/communities/resolution-time.R
suppressPackageStartupMessages(library(bremolt))
idx <- readRDS("bench/cache/communities-idx-hard-n200000-s1-auto-k50.rds")[, 1:30]
lines <- character(0)
set.seed(1)
found <- withCallingHandlers(
  jaccard_communities(neighbours = idx, resolution = c(0.1, 0.5, 1, 2, 5),
                      verbose = TRUE),
  message = function(m) {
    lines <<- c(lines, trimws(conditionMessage(m)))
    invokeRestart("muffleMessage")
  })
seconds <- as.numeric(sub(".* done in ([0-9.]+) s$", "\\1",
                          grep("communities done in", lines, value = TRUE)))
graph <- grep("graph done in|graph:", lines, value = TRUE)
print(data.frame(resolution = colnames(found), communities = apply(found, 2, max),
                 leiden_s = seconds), row.names = FALSE)
cat(graph, sep = "\n")
