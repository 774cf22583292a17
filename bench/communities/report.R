# Tables of bench/results/communities.md from the studies' saved rows in
# bench/cache (see the scripts of bench/communities/). From the repository
# root: Rscript bench/communities/report.R > bench/cache/communities-tables.md
# The rows of every file matching `pattern`, the columns of all of them
# (NA where a file lacks one).
read_rows <- function(pattern) {
  files <- list.files("bench/cache", pattern = pattern, full.names = TRUE)
  if (length(files) == 0) return(NULL)
  pieces <- lapply(files, readRDS)
  columns <- unique(unlist(lapply(pieces, names)))
  do.call(rbind, lapply(pieces, function(piece) {
    piece[setdiff(columns, names(piece))] <- NA
    piece[columns]
  }))
}
table_of <- function(rows, title) {
  if (is.null(rows)) return(invisible())
  cat("\n### ", title, "\n\n", sep = "")
  numeric <- vapply(rows, is.double, logical(1))
  rows[numeric] <- lapply(rows[numeric], function(v) signif(v, 4))
  print(knitr::kable(rows, row.names = FALSE))
  cat("\n")
}
grid <- read_rows("^communities-grid-(hard|pipeline)-2e5")
table_of(grid[grid$min_size %in% c(1, 5, 10, 50),
              setdiff(names(grid), "graph_s")],
         "min_weight (in units of 1/k) and min_size, Leiden until no change")
table_of(read_rows("^communities-iterations"),
         "Leiden's iterations (-1: until no change)")
timing <- read_rows("^communities-leiden-time")
table_of(timing[is.na(timing$min_size) | timing$min_size %in% c(1, 10), ],
         "Leiden side by side with the former settings (merged at min_size)")
table_of(read_rows("^communities-defaults"),
         "jaccard_communities() with its defaults")
table_of(read_rows("^communities-resolution[.]rds$"),
         "Resolution, hard data at 2e5 (the guide's picture)")
top <- read_rows("^communities-top-")
if (!is.null(top)) {
  top <- top[order(top$case, suppressWarnings(as.numeric(top$top_edges)),
                   na.last = FALSE), ]
}
table_of(top, "top_edges: each point's heaviest pairs kept, resolution 0.5")
table_of(read_rows("^communities-rule-top-edges[.]rds$"),
         "top_edges = \"auto\" against the whole graph, by shape")
