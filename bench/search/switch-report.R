# The tables of bench/cache/switch.tsv (bench/search/switch.R) as Markdown:
# per data set, n and dimensions, the ratio exact / approximate of the
# median seconds (and of the fastest runs), at 8 and at 2 threads, with the
# rounds run; then, per data set, dimensions and threads, the n where the
# ratio crosses 1, interpolated in log n and log ratio between the two
# measured n around it.
#   Rscript bench/search/switch-report.R [TSV]
# TSV: another file of switch.R's lines than bench/cache/switch.tsv.
args <- commandArgs(trailingOnly = TRUE)
runs <- utils::read.delim(if (length(args) >= 1) args[1] else "bench/cache/switch.tsv",
                          stringsAsFactors = FALSE)
runs$set <- paste0(runs$generator, " seed ", runs$seed)
cells <- unique(runs[, c("set", "n", "d")])
cells <- cells[order(cells$set, cells$d, cells$n), ]
summary_of <- function(r) {
  e <- r$seconds[r$method == "exact"]
  a <- r$seconds[r$method == "approximate"]
  if (length(e) == 0 || length(a) == 0) {
    return(c(median = NA, min = NA, exact = NA, approximate = NA, rounds = 0))
  }
  c(median = stats::median(e) / stats::median(a), min = min(e) / min(a),
    exact = stats::median(e), approximate = stats::median(a), rounds = length(e))
}
table <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  r <- runs[runs$set == cells$set[i] & runs$n == cells$n[i] &
              runs$d == cells$d[i], ]
  eight <- summary_of(r[r$threads == 8, ])
  two <- summary_of(r[r$threads == 2, ])
  data.frame(cells[i, ], engine = r$engine[r$method == "exact"][1],
             r8 = eight[["median"]], m8 = eight[["min"]], e8 = eight[["exact"]],
             a8 = eight[["approximate"]], k8 = eight[["rounds"]],
             r2 = two[["median"]], m2 = two[["min"]], e2 = two[["exact"]],
             a2 = two[["approximate"]], k2 = two[["rounds"]],
             agreement = stats::median(r$agreement, na.rm = TRUE))
}))
for (set in unique(table$set)) {
  cat(sprintf("\n#### %s\n\n", set))
  cat("| d | n | exact engine | exact/approx, 8 threads: median (min) | rounds |",
      "exact/approx, 2 threads: median (min) | rounds | agreement |\n")
  cat("|---:|---:|---|---:|---:|---:|---:|---:|\n")
  t <- table[table$set == set, ]
  for (i in seq_len(nrow(t))) {
    cat(sprintf("| %d | %g | %s | %.2f (%.2f) | %d | %.2f (%.2f) | %d | %.4f |\n",
                t$d[i], t$n[i], t$engine[i], t$r8[i], t$m8[i], t$k8[i],
                t$r2[i], t$m2[i], t$k2[i], t$agreement[i]))
  }
}
crossing <- function(n, ratio) {
  n <- n[!is.na(ratio)]
  ratio <- ratio[!is.na(ratio)]
  o <- order(n)
  n <- n[o]
  ratio <- ratio[o]
  above <- which(ratio > 1)
  if (length(above) == 0) return(sprintf("> %g", max(n)))
  first <- above[1]
  if (first == 1) return(sprintf("< %g", n[1]))
  f <- log(ratio[first - 1]) / (log(ratio[first - 1]) - log(ratio[first]))
  sprintf("%.0f", exp(log(n[first - 1]) + f * (log(n[first]) - log(n[first - 1]))))
}
cat("\n#### n where exact/approximate (medians) crosses 1\n\n")
cat("| data set | d | 8 threads | 2 threads |\n|---|---:|---:|---:|\n")
for (set in unique(table$set)) for (d in sort(unique(table$d[table$set == set]))) {
  t <- table[table$set == set & table$d == d, ]
  cat(sprintf("| %s | %d | %s | %s |\n", set, d, crossing(t$n, t$r8),
              crossing(t$n, t$r2)))
}

# The rules of method = "auto" on the measured cells: the method each picks
# and its time over the faster method's (1 where it picks the faster one),
# per data set and thread count: the worst cell and the geometric mean.
rules <- list(
  "now: d <= 8 or n <= 20000" = function(n, d) d <= 8 | n <= 20000,
  "proposed: d <= 8 or n * d <= 1.5e6" = function(n, d) d <= 8 | n * d <= 1.5e6
)
cat("\n#### The rules on the measured cells: time of the method picked over",
    "the faster one's (medians)\n\n")
cat("| rule | data set | threads | cells | faster one picked | worst | geometric mean |\n")
cat("|---|---|---:|---:|---:|---:|---:|\n")
for (name in names(rules)) for (set in unique(table$set)) for (threads in c(8, 2)) {
  t <- table[table$set == set, ]
  ratio <- if (threads == 8) t$r8 else t$r2
  exact <- rules[[name]](t$n, t$d)
  cost <- ifelse(exact, pmax(ratio, 1), pmax(1 / ratio, 1))
  cost <- cost[!is.na(cost)]
  cat(sprintf("| %s | %s | %d | %d | %d | %.2f | %.3f |\n", name, set, threads,
              length(cost), sum(cost == 1), max(cost), exp(mean(log(cost)))))
}
cat("\n#### Cells where the proposed rule picks the slower method\n\n")
cat("| data set | d | n | threads | picks | exact/approx |\n|---|---:|---:|---:|---|---:|\n")
for (i in seq_len(nrow(table))) for (threads in c(8, 2)) {
  ratio <- if (threads == 8) table$r8[i] else table$r2[i]
  exact <- rules[[2]](table$n[i], table$d[i])
  if (!is.na(ratio) && exact == (ratio > 1)) {
    cat(sprintf("| %s | %d | %g | %d | %s | %.2f |\n", table$set[i], table$d[i],
                table$n[i], threads, if (exact) "exact" else "approximate", ratio))
  }
}

# The constant of the rule "n * d^p <= c", swept on the data sets that chose
# it (seed 1 of the separated and the overlapping clusters): the worst and
# the geometric mean cost over all their cells, at 8 and 2 threads; and the
# same on the held-out cells, which chose nothing.
tuned <- table$set %in% c("hard_points seed 1", "pipeline_points seed 1")
costs <- function(t, exact, threads) {
  ratio <- if (threads == 8) t$r8 else t$r2
  cost <- ifelse(exact, pmax(ratio, 1), pmax(1 / ratio, 1))
  cost <- cost[!is.na(cost)]
  sprintf("%.2f, %.3f", max(cost), exp(mean(log(cost))))
}
cat("\n#### The cut n * d^p <= c: worst and geometric mean cost\n\n")
cat("| p | c | tuned, 8 threads | tuned, 2 threads | held-out, 8 threads |",
    "held-out, 2 threads |\n|---:|---:|---:|---:|---:|---:|\n")
for (p in c(1, 2)) for (c in c(0.5, 1, 1.5, 2, 3, 5) * if (p == 1) 1e6 else 2e7) {
  exact <- table$d <= 8 | table$n * table$d^p <= c
  cat(sprintf("| %d | %g | %s | %s | %s | %s |\n", p, c,
              costs(table[tuned, ], exact[tuned], 8),
              costs(table[tuned, ], exact[tuned], 2),
              costs(table[!tuned, ], exact[!tuned], 8),
              costs(table[!tuned, ], exact[!tuned], 2)))
}
