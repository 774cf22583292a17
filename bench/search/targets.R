# What the labels need of the search: jaccard_communities() with its
# defaults on exact neighbours against the same on the approximate search at
# several targets `recall =`, each search done once and its index given to
# jaccard_communities(neighbours = ).
#   Rscript bench/search/targets.R exact N THREADS NAME...
#   Rscript bench/search/targets.R run N THREADS TARGETS NAME...
#   Rscript bench/search/targets.R report
# NAME is a data set of bench/search/datasets.R; TARGETS a comma-separated
# list (0.95,0.98,0.99,0.995,0.999), or "-" for none. "exact" caches the exact search of
# each data set (bench/cache/targets-exact-NAME-nN.rds, with its seconds)
# and "run" does it first where it is missing; every row of "run" is
# appended to bench/cache/targets.tsv, and "report" writes
# bench/results/targets.md from it (the last row of each case).
source("bench/search/datasets.R")
quality <- new.env()
sys.source("bench/communities/quality.R", quality)
suppressPackageStartupMessages(library(bremolt))
args <- commandArgs(trailingOnly = TRUE)
results <- "bench/cache/targets-labels.tsv"
# The first runs' rows, before the count of relabelled points and the
# second seed.
first_results <- "bench/cache/targets.tsv"

exact_of <- function(name, n, x, threads) {
  path <- sprintf("bench/cache/targets-exact-%s-n%d.rds", name, as.integer(n))
  if (file.exists(path)) return(readRDS(path))
  seconds <- system.time(
    index <- neighbour_index(x, 30, "exact", threads = threads)
  )[["elapsed"]]
  attr(index, "search") <- NULL
  saved <- list(index = index, seconds = seconds)
  saveRDS(saved, path)
  saved
}

labels_of <- function(index, threads, seed = 1) {
  c(jaccard_communities(neighbours = index, threads = threads, verbose = FALSE,
                        seed = seed))
}

# Points whose community is not the one of `reference` that holds most of
# their own community.
relabelled <- function(labels, reference) {
  crossed <- table(labels, reference)
  as.integer(length(labels) - sum(apply(crossed, 1, max)))
}

# The populations each generator of bench/common/data.R makes.
population_count <- function(generator) {
  c(`hard_points` = 30, `pipeline_points` = 25, `manifold_points` = 9,
    `count_points` = 20)[[generator]]
}

mode <- args[1]
if (mode %in% c("exact", "run")) {
  n <- as.numeric(args[2])
  threads <- as.integer(args[3])
  # TARGETS "-": the exact search's labels alone, for both seeds.
  targets <- if (mode == "run" && args[4] != "-") as.numeric(strsplit(args[4], ",")[[1]])
  names <- args[-seq_len(if (mode == "run") 4 else 3)]
  for (name in names) {
    row <- search_datasets[search_datasets$name == name, ]
    data <- get(row$generator)(n, row$d, seed = row$seed)
    x <- data$points
    truth <- data$labels
    rm(data)
    exact <- exact_of(name, n, x, threads)
    cat(sprintf("%s n = %g: exact search %.1f s\n", name, n, exact$seconds))
    if (mode == "exact") next
    exact_labels <- labels_of(exact$index, threads)
    record <- function(target, seconds, search, labels) {
      q <- quality$quality(truth, labels)
      f1 <- quality$smallest_f1(truth, labels, 3)
      data.frame(
        data = name, n = n, target = target, seconds = round(seconds, 1),
        exact_seconds = round(exact$seconds, 1),
        ef = if (is.null(search)) NA else search$ef,
        estimate = if (is.null(search)) NA else round(100 * search$recall, 3),
        low = if (is.null(search)) NA else round(100 * search$recall_interval[1], 3),
        high = if (is.null(search)) NA else round(100 * search$recall_interval[2], 3),
        same_labels = identical(labels, exact_labels),
        relabelled = relabelled(labels, exact_labels),
        ari_exact = round(quality$adjusted_rand(exact_labels, labels), 5),
        communities = q$communities, populations = population_count(row$generator),
        ari_truth = round(q$ari, 5),
        f1_smallest_3 = paste(sprintf("%.3f", f1), collapse = " "),
        date = format(Sys.time(), "%Y-%m-%d %H:%M"),
        stringsAsFactors = FALSE
      )
    }
    # Each row is kept as soon as it is measured: the searches at 1e6 take
    # minutes each.
    keep <- function(row) {
      print(row, row.names = FALSE)
      utils::write.table(row, results, sep = "\t", row.names = FALSE,
                         quote = FALSE, append = file.exists(results),
                         col.names = !file.exists(results))
    }
    keep(record("exact", exact$seconds, NULL, exact_labels))
    # Leiden's own variation: the exact search's graph from another seed.
    keep(record("exact, seed 2", NA, NULL, labels_of(exact$index, threads, 2)))
    for (target in targets) {
      seconds <- system.time(
        index <- neighbour_index(x, 30, "approximate", threads = threads,
                                 recall = target)
      )[["elapsed"]]
      search <- attr(index, "search")
      keep(record(format(target), seconds, search, labels_of(index, threads)))
      rm(index)
      invisible(gc(verbose = FALSE))
    }
  }
} else if (mode == "report") {
  read <- function(path) {
    if (!file.exists(path)) return(NULL)
    utils::read.delim(path, stringsAsFactors = FALSE,
                      colClasses = c(target = "character",
                                     f1_smallest_3 = "character"))
  }
  first <- read(first_results)
  table <- read(results)
  if (!is.null(first)) {
    first$relabelled <- NA_integer_
    table <- if (is.null(table)) first else rbind(first[names(table)], table)
  }
  table <- table[!duplicated(table[c("data", "n", "target")], fromLast = TRUE), ]
  kind <- ifelse(table$target == "exact", 0, ifelse(grepl("^exact", table$target), 1, 2))
  table <- table[order(table$n, match(table$data, search_datasets$name), kind,
                       table$target), ]
  markdown <- function(shown) {
    c(paste0("| ", paste(names(shown), collapse = " | "), " |"),
      paste0("|", paste(rep("---", ncol(shown)), collapse = "|"), "|"),
      apply(shown, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
  }
  searched <- !grepl("^exact", table$target)
  compared <- table$target != "exact"
  shown <- data.frame(
    data = table$data, recall = table$target,
    seconds = ifelse(is.na(table$seconds), "-", table$seconds),
    ef = ifelse(searched, table$ef, "-"),
    `estimate (95% interval)` = ifelse(searched, sprintf(
      "%.2f%% (%.2f to %.2f)", table$estimate, table$low, table$high), "-"),
    `labels as exact` = ifelse(compared, ifelse(table$same_labels, "yes", "no"), "-"),
    `points relabelled` = ifelse(compared & !is.na(table$relabelled),
                                 table$relabelled, "-"),
    `ARI to exact` = ifelse(compared, sprintf("%.5f", table$ari_exact), "-"),
    `communities / populations` = sprintf("%d / %d", table$communities,
                                          table$populations),
    `ARI to populations` = sprintf("%.4f", table$ari_truth),
    `F1 of the 3 smallest` = table$f1_smallest_3,
    check.names = FALSE
  )
  # Per target (and for the second seed): the data sets whose labels are
  # those of the exact search.
  summary <- do.call(rbind, lapply(split(table[compared, ],
                                         table$target[compared]), function(t) {
    data.frame(recall = t$target[1],
               `labels as exact` = sprintf("%d of %d", sum(t$same_labels), nrow(t)),
               `lowest ARI to exact` = sprintf("%.5f", min(t$ari_exact)),
               `most points relabelled (where counted)` = if (all(is.na(t$relabelled))) "-" else
                 max(t$relabelled, na.rm = TRUE),
               `differing` = if (all(t$same_labels)) "-" else
                 paste(sprintf("%s at %s", t$data[!t$same_labels],
                               format(t$n[!t$same_labels], scientific = TRUE)),
                       collapse = ", "),
               check.names = FALSE)
  }))
  # The searches whose estimate, on the check sample, fell short of their
  # target.
  short <- searched & table$estimate < 100 * suppressWarnings(as.numeric(table$target))
  short_line <- if (any(short, na.rm = TRUE)) {
    which_short <- which(short)
    paste0("The check sample's estimate fell short of the target in ",
           paste(sprintf("%s at %s, recall = %s (%.2f%%)", table$data[which_short],
                         format(table$n[which_short], scientific = TRUE),
                         table$target[which_short], table$estimate[which_short]),
                 collapse = "; "), ".")
  } else {
    "The check sample's estimate met the target in every search."
  }
  sizes <- sort(unique(table$n))
  lines <- c(
    "## What the labels need of the search's recall", "",
    paste(
      "`jaccard_communities()` with its defaults (k = 30, resolution 0.5,",
      "Leiden, seed 1) on the neighbours of the exact search",
      "(`neighbour_index(x, 30, \"exact\")`) against the same on",
      "`neighbour_index(x, 30, \"approximate\", recall = r)`, each search",
      "done once and its index given as `neighbours =`, on the data sets of",
      "bench/search/datasets.R, 7 threads, one process per command, nothing",
      "else of ours on its cores. \"exact, seed 2\": the exact search's",
      "graph with Leiden's seed 2, the labels' own variation. \"labels as",
      "exact\": identical to the exact search's labels; \"points",
      "relabelled\": the points outside the exact community that holds most",
      "of their own community (counted from the second runs on); ARI: the",
      "adjusted Rand index; F1: the best F1 over communities of each of the",
      "3 smallest populations; seconds: the search's (the exact one's on its",
      "first run, then cached). The last run of each case is shown.",
      "The exact search of hard-1 at 1e6 ran its first 1.5 minutes beside",
      "test files and the documentation's lane, so its time is high.",
      "Commands, in this order (the first run's rows are those without a",
      "count of relabelled points):"
    ), "",
    "    Rscript bench/search/targets.R run 2e5 7 0.95,0.98,0.99,0.995,0.999 \\",
    "        hard-1 hard-2 separated-1 separated-2 manifold-1 counts-1 manifold-2 counts-2",
    "    Rscript bench/search/targets.R run 2e5 7 0.95,0.98,0.99,0.995,0.999 hard-1 hard-2",
    "    Rscript bench/search/targets.R run 2e5 7 - separated-2 manifold-1 counts-1 \\",
    "        manifold-2 counts-2",
    "    Rscript bench/search/targets.R run 1e6 7 0.98,0.99,0.995,0.95 separated-1",
    "    Rscript bench/search/targets.R run 2e5 7 0.95,0.98,0.99,0.995,0.999 separated-1",
    "    Rscript bench/search/targets.R run 1e6 7 0.995,0.99 hard-1",
    "    Rscript bench/search/targets.R report", "",
    "### Labels as the exact search's, by target", "",
    markdown(summary), "", short_line, ""
  )
  for (size in sizes) {
    lines <- c(lines, sprintf("### %s points", format(size, scientific = TRUE)), "",
               markdown(shown[table$n == size, ]), "")
  }
  ladder_path <- "bench/cache/targets-ladder.tsv"
  if (file.exists(ladder_path)) {
    ladder <- utils::read.delim(ladder_path, stringsAsFactors = FALSE)
    ladder <- ladder[order(ladder$n, ladder$data, ladder$library != "lib-recall-old"), ]
    lines <- c(lines, "### The recall ladder before and after its fix", "",
      paste(
        "The ef chosen at the default target by the ladder of commit f992b07",
        "(`lib-recall-old`: a part's climb stopped at 99.75% of its share,",
        "the margin unbounded) and of commit f41a4e2 (`lib-recall`: every",
        "part climbs until its rows are complete, the margin at most two",
        "rungs), each search in a fresh process, the builds in turn,",
        "7 threads, one round:"
      ), "",
      "    R_LIBS_USER=LIB Rscript bench/search/ladder.R NAME N", "",
      markdown(data.frame(
        data = ladder$data, n = format(as.numeric(ladder$n), scientific = TRUE),
        library = ladder$library, ef = ladder$ef,
        `estimate (95% interval)` = sprintf("%.2f%% (%.2f to %.2f)",
                                            ladder$estimate, ladder$low, ladder$high),
        seconds = ladder$seconds, check.names = FALSE
      )), "")
  }
  writeLines(lines[-length(lines)], "bench/results/targets.md")
  cat(lines, sep = "\n")
} else {
  stop("mode is exact, run or report")
}
