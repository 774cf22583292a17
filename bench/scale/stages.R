# Time and peak resident memory of each stage of jaccard_communities(x,
# k = 30, threads = 8) on the 25 separated clusters of pipeline_points()
# (bench/common/data.R) in 30 dimensions, at several sizes, to show how each
# stage grows with n. From the repository root:
#   Rscript bench/scale/stages.R search N        the search alone, once per
#       size: neighbour_index(x, 30, threads = 8), its index kept in
#       bench/cache/stages-index-<N>.rds
#   Rscript bench/scale/stages.R search N LIB TAG  the same search with the
#       package from library LIB, its figures saved as
#       bench/cache/stages-search-<TAG>-<N>.rds (its index is not kept): the
#       search's own figures for build TAG
#   Rscript bench/scale/stages.R rest N LIB TAG  the whole call
#       jaccard_communities(x, k = 30, threads = 8), `x` held by the caller
#       as in a user's session, with the package from library LIB and the
#       search's result read from that index in its place, so that every
#       later stage sees what it sees in the whole call; saved as
#       bench/cache/stages-rest-<TAG>-<N>.rds with the labels
#   Rscript bench/scale/stages.R run LIB_OLD LIB_NEW [N ...] [--rounds=R,...]
#       the bench: the searches not yet cached, then for each size the rest
#       with LIB_OLD and with LIB_NEW side by side (old, new, old, new: R
#       rounds, 2 by default), each in a fresh process, one at a time; then
#       the report
#   Rscript bench/scale/stages.R report          bench/results/scale-stages.md
# A stage's peak is the kernel's high-water mark of the process's resident
# memory (VmHWM of /proc/self/status, reset at every stage boundary, so no
# short peak is missed); the search's forked index builders are sampled
# from outside as well (bench/common/watch.R), shared pages counted once.
args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]
threads <- 8L
k <- 30L
size_name <- function(n) {
  if (n == 10^round(log10(n))) sprintf("1e%d", round(log10(n))) else
    sprintf("%ge%d", n / 10^floor(log10(n)), floor(log10(n)))
}
index_file <- function(n) sprintf("bench/cache/stages-index-%g.rds", n)
search_file <- function(n) sprintf("bench/cache/stages-search-%g.rds", n)
rest_file <- function(tag, n) sprintf("bench/cache/stages-rest-%s-%g.rds", tag, n)

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
reset_peak <- function() writeLines("5", "/proc/self/clear_refs")

# Stage boundaries: at each, the high-water mark since the last boundary
# goes to every stage still open, and is reset.
stages <- new.env()
stages$open <- list()
stages$rows <- list()
stages$peak <- 0
boundary <- function() {
  hwm <- status_bytes("VmHWM")
  stages$peak <- max(stages$peak, hwm)
  for (name in names(stages$open)) {
    stages$open[[name]]$peak <- max(stages$open[[name]]$peak, hwm)
  }
  reset_peak()
}
stage_enter <- function(name) {
  boundary()
  stages$open[[name]] <- list(time = proc.time()[["elapsed"]],
                              start = status_bytes("VmRSS"), peak = 0)
}
stage_exit <- function(name) {
  boundary()
  open <- stages$open[[name]]
  stages$open[[name]] <- NULL
  stages$rows[[length(stages$rows) + 1]] <- data.frame(
    stage = name, seconds = proc.time()[["elapsed"]] - open$time,
    start = open$start, peak = max(open$peak, open$start),
    end = status_bytes("VmRSS"))
}
stage_table <- function() do.call(rbind, stages$rows)

# The stages as the pipeline calls them, each a function of the namespace.
stage_functions <- c(weights = "jaccard_coeff", graph = "adjacency_graph",
                     communities = "communities_of", merging = "merge_small")
trace_stages <- function(functions) {
  for (name in names(functions)) {
    trace(functions[[name]], where = asNamespace("bremolt"), print = FALSE,
          tracer = bquote(stage_enter(.(name))),
          exit = bquote(stage_exit(.(name))))
  }
}

source("bench/common/data.R")
points_of <- function(n) pipeline_points(n, 30)$points

if (mode == "search") {
  n <- as.numeric(args[2])
  tagged <- length(args) >= 4
  if (tagged) {
    suppressPackageStartupMessages(library(bremolt, lib.loc = args[3]))
  } else {
    suppressPackageStartupMessages(library(bremolt))
  }
  source("bench/common/watch.R")
  x <- points_of(n)
  invisible(neighbour_index(x[1:3000, ], k, threads = threads))
  invisible(gc())
  plan <- bremolt:::search_plan(x, "auto")
  watch <- start_watch()
  Sys.sleep(1)
  reset_peak()
  before <- status_bytes("VmRSS")
  started <- as.numeric(Sys.time())
  at <- proc.time()[["elapsed"]]
  idx <- neighbour_index(x, k, threads = threads)
  seconds <- proc.time()[["elapsed"]] - at
  finished <- as.numeric(Sys.time())
  peak <- status_bytes("VmHWM")
  invisible(gc())
  # What the search leaves in the process beyond its result.
  after <- status_bytes("VmRSS")
  Sys.sleep(1.5)
  samples <- read_watch(watch)
  during <- samples[samples$time >= started & samples$time <= finished, ]
  if (!tagged) saveRDS(idx, index_file(n), compress = FALSE)
  result <- list(n = n, tag = if (tagged) args[4] else "", seconds = seconds,
                 start = before, peak = peak,
                 peak_with_workers = max(during$pss, peak),
                 after = after, index_bytes = as.numeric(object.size(idx)),
                 x_bytes = as.numeric(object.size(x)),
                 plan = plan[c("method", "engine", "parameters")])
  saveRDS(result, if (tagged) {
    sprintf("bench/cache/stages-search-%s-%g.rds", args[4], n)
  } else {
    search_file(n)
  })
  cat(sprintf(paste("search n=%g: %.1f s, held %.2f GB at start, peak %.2f GB",
                    "(%.2f GB with workers), %.2f GB after (index %.2f GB)\n"),
              n, seconds, before / 1e9, peak / 1e9,
              result$peak_with_workers / 1e9, after / 1e9,
              result$index_bytes / 1e9))
}

if (mode == "rest") {
  n <- as.numeric(args[2])
  library_dir <- args[3]
  tag <- args[4]
  suppressPackageStartupMessages(library(bremolt, lib.loc = library_dir))
  x <- points_of(n)
  # Code loaded on a tiny input first, so that it is not counted in a stage.
  invisible(jaccard_communities(x[1:3000, ], k = k, threads = threads,
                                verbose = FALSE))
  file <- index_file(n)
  # The search's result read from its cache, in its place in the call.
  saved_search <- function(x, k, method, threads, ..., progress) {
    readRDS(file)
  }
  utils::assignInNamespace("neighbour_index", saved_search, "bremolt")
  trace_stages(c(search = "neighbour_index", stage_functions))
  invisible(gc())
  stages$rows <- list()
  boundary()
  stages$peak <- 0
  before <- status_bytes("VmRSS")
  at <- proc.time()[["elapsed"]]
  labels <- jaccard_communities(x, k = k, threads = threads, verbose = FALSE)
  seconds <- proc.time()[["elapsed"]] - at
  boundary()
  table <- stage_table()
  result <- list(n = n, tag = tag, library = library_dir, seconds = seconds,
                 start = before, peak = stages$peak, stages = table,
                 x_bytes = as.numeric(object.size(x)),
                 labels = c(labels), modularity = attr(labels, "modularity"),
                 stage_seconds = attr(labels, "settings")$seconds)
  saveRDS(result, rest_file(tag, n))
  table$start <- table$start / 1e9
  table$peak <- table$peak / 1e9
  table$end <- table$end / 1e9
  print(table, digits = 4)
  cat(sprintf(paste("rest %s n=%g: %.1f s, peak %.2f GB (%.0f bytes a point),",
                    "held %.2f GB before, %d communities, modularity %.6f\n"),
              tag, n, seconds, stages$peak / 1e9, stages$peak / n,
              before / 1e9, max(labels), attr(labels, "modularity")))
}

if (mode == "run") {
  old <- args[2]
  new <- args[3]
  rest_args <- args[-(1:3)]
  rounds_arg <- grep("^--rounds=", rest_args, value = TRUE)
  rest_args <- setdiff(rest_args, rounds_arg)
  sizes <- if (length(rest_args) > 0) as.numeric(rest_args) else c(1e6, 2e6, 4e6)
  # Rounds of each build at each size: --rounds=2,2,1 (2 by default).
  rounds <- if (length(rounds_arg) == 1) {
    as.integer(strsplit(sub("^--rounds=", "", rounds_arg), ",")[[1]])
  } else {
    rep(2L, length(sizes))
  }
  rscript <- file.path(R.home("bin"), "Rscript")
  run <- function(...) {
    status <- system2(rscript, c("bench/scale/stages.R", ...))
    if (status != 0) stop("bench/scale/stages.R ", paste(...), " failed")
  }
  for (n in sizes) {
    if (!file.exists(index_file(n))) run("search", format(n, scientific = FALSE))
  }
  for (s in seq_along(sizes)) {
    n <- sizes[s]
    for (round in seq_len(rounds[s])) {
      run("rest", format(n, scientific = FALSE), old, paste0("old", round))
      run("rest", format(n, scientific = FALSE), new, paste0("new", round))
    }
  }
  mode <- "report"
}

if (mode == "report") {
  searches <- lapply(Sys.glob("bench/cache/stages-search-*.rds"), readRDS)
  searches <- searches[order(vapply(searches, `[[`, 0, "n"))]
  tag_of <- function(s) if (is.null(s$tag)) "" else s$tag
  built_searches <- Filter(function(s) tag_of(s) != "", searches)
  searches <- Filter(function(s) tag_of(s) == "", searches)
  rests <- lapply(Sys.glob("bench/cache/stages-rest-*.rds"), readRDS)
  sizes <- sort(unique(vapply(rests, `[[`, 0, "n")))
  tags <- sort(unique(vapply(rests, `[[`, "", "tag")))
  of <- function(tag, n) {
    Filter(function(r) r$tag == tag && r$n == n, rests)[[1]]
  }
  builds <- unique(sub("[0-9]+$", "", tags))
  builds <- c(intersect(c("old", "new"), builds), setdiff(builds, c("old", "new")))
  # The round of the lower peak, which is the least disturbed by the rest of
  # the machine, stands for each build; times are the rounds' medians.
  best <- function(build, n) {
    runs <- Filter(function(r) sub("[0-9]+$", "", r$tag) == build && r$n == n,
                   rests)
    runs[[which.min(vapply(runs, `[[`, 0, "peak"))]]
  }
  seconds_of <- function(build, n, stage) {
    runs <- Filter(function(r) sub("[0-9]+$", "", r$tag) == build && r$n == n,
                   rests)
    stats::median(vapply(runs, function(r) {
      if (is.null(stage)) r$seconds else sum(r$stages$seconds[r$stages$stage == stage])
    }, 0))
  }
  gb <- function(bytes) sprintf("%.2f", bytes / 1e9)
  lines <- c(sprintf("## Each stage's memory from %s to %s points",
                     size_name(min(sizes)), size_name(max(sizes))), "",
    paste("`jaccard_communities(x, k = 30, threads = 8)` with its defaults on",
          "the 25 separated clusters of `pipeline_points()` in 30 dimensions",
          "with 1% duplicate rows, `x` held by the caller. The search ran once",
          "per size in a process of its own (`stages.R search N`); the rest",
          "is the whole call with the search's result read from that run's",
          "cache in its place (`stages.R rest N LIB TAG`), each in a fresh",
          "process, two rounds of each build, side by side, one process at a",
          "time. Memory is resident memory (the kernel's high-water mark,",
          "reset at every stage boundary); \"held at start\" is what the",
          "process held when the stage began, data and R included; bytes a",
          "point are the stage's peak over n. Commands:"), "",
    "```",
    paste("Rscript bench/scale/stages.R run LIB_OLD LIB_NEW",
          paste(vapply(sizes, size_name, ""), collapse = " ")),
    "Rscript bench/scale/stages.R report",
    "```", "")
  if (length(searches) > 0) {
    lines <- c(lines, "### The search, alone", "",
      paste("| n | seconds | held at start (GB) | peak (GB) |",
            "peak with workers (GB) | peak above start, bytes a point |",
            "held after, beyond its result (GB) |"),
      "|---|---|---|---|---|---|---|")
    for (s in searches) {
      lines <- c(lines, sprintf("| %s | %.1f | %s | %s | %s | %.0f | %s |",
        size_name(s$n), s$seconds, gb(s$start), gb(s$peak),
        gb(s$peak_with_workers), (s$peak_with_workers - s$start) / s$n,
        gb(s$after - s$start - s$index_bytes)))
    }
    p <- searches[[1]]$plan
    given <- unlist(p$parameters)
    lines <- c(lines, "", sprintf(paste(
      "Search settings (the default of the build that made the index):",
      "%s, %s; %s%s."), p$method, p$engine,
      paste(names(given), given, sep = " = ", collapse = ", "),
      if (is.null(p$parameters$ef)) ", ef chosen by measurement" else ""), "")
  }
  if (length(built_searches) > 0) {
    lines <- c(lines, "### The search of each build, alone", "",
      paste("The same search with each build's package (`stages.R search N LIB",
            "TAG`), for the search's own memory; the stages below ran from the",
            "index of the search above."), "",
      paste("| build | n | seconds | held at start (GB) | peak (GB) |",
            "peak with workers (GB) | peak above start, bytes a point |"),
      "|---|---|---|---|---|---|---|")
    for (s in built_searches[order(vapply(built_searches, tag_of, ""),
                                   vapply(built_searches, `[[`, 0, "n"))]) {
      lines <- c(lines, sprintf("| %s | %s | %.1f | %s | %s | %s | %.0f |",
        s$tag, size_name(s$n), s$seconds, gb(s$start), gb(s$peak),
        gb(s$peak_with_workers), (s$peak_with_workers - s$start) / s$n))
    }
    lines <- c(lines, "")
  }
  # A later search, kept apart (bench/cache/recall/) so that the stages
  # above stay those of the index they ran from: its figures and settings,
  # as the index records them.
  for (file in Sys.glob("bench/cache/recall/stages-search-now-*.rds")) {
    s <- readRDS(file)
    record <- attr(readRDS(sub("search-now", "index-now", file)), "search")
    lines <- c(lines, sprintf(paste(
      "The search with `ef` chosen by measurement (%s, M = %d,",
      "ef_construction = %d, ef = %d %s for a recall target of %.3f, estimated",
      "%.4f, 95%% interval %.4f to %.4f on %d sampled rows) at %s: %.1f s, held",
      "%s GB at start, peak %s GB, %s GB with workers (`stages.R search N`",
      "with that build; its files kept in bench/cache/recall/)."),
      s$plan$engine, record$M, record$ef_construction, record$ef,
      record$ef_chosen, record$target, record$recall, record$recall_interval[1],
      record$recall_interval[2], record$sample, size_name(s$n), s$seconds,
      gb(s$start), gb(s$peak), gb(s$peak_with_workers)), "")
  }
  for (build in builds) {
    lines <- c(lines, sprintf("### The stages after the search, build `%s`",
                              build), "",
      paste("| stage | n | seconds | held at start (GB) | peak (GB) |",
            "peak, bytes a point | peak above start, bytes a point |"),
      "|---|---|---|---|---|---|---|")
    for (stage in unique(best(build, sizes[1])$stages$stage)) {
      for (n in sizes) {
        r <- best(build, n)
        st <- r$stages[r$stages$stage == stage, ][1, ]
        shown <- if (stage == "search") "the search's index, read" else stage
        lines <- c(lines, sprintf("| %s | %s | %.1f | %s | %s | %.0f | %.0f |",
          shown, size_name(n), seconds_of(build, n, stage), gb(st$start),
          gb(st$peak), st$peak / n, (st$peak - st$start) / n))
      }
    }
    lines <- c(lines, "")
  }
  # Linear fits of the whole call's peak, extrapolated to 1e7: the larger
  # of the search's peak (with its workers) and that of the stages after it.
  # The search's peak of each build: its own search where one was measured
  # (`search N LIB TAG`); else, for the first build, the search that made
  # the index; else none, and the whole call is the peak after the search.
  search_peak <- function(n, build) {
    found <- Filter(function(s) s$n == n && s$tag == build, built_searches)
    if (length(found) == 0 && build == builds[1]) {
      found <- Filter(function(s) s$n == n, searches)
    }
    if (length(found) == 0) NA else found[[1]]$peak_with_workers
  }
  lines <- c(lines, "### The whole call's peak, data included", "",
    paste("The whole call's peak is the larger of the search's (with its",
          "workers) and that of the stages after it; the fit is a straight",
          "line through the sizes measured. A build whose search was not",
          "measured (its search's peak shown as NA) is the first build's",
          "index read: its whole call is the peak after the search."), "",
    paste("| build | n | seconds after the search | peak after the search (GB) |",
          "search's peak (GB) | whole call (GB) | bytes a point |",
          "fit: bytes a point (slope) | fit: intercept (GB) | at 1e7 (GB) |"),
    "|---|---|---|---|---|---|---|---|---|---|")
  for (build in builds) {
    after <- vapply(sizes, function(n) best(build, n)$peak, 0)
    searched <- vapply(sizes, search_peak, 0, build = build)
    peaks <- pmax(after, searched, na.rm = TRUE)
    fit <- stats::lm(peaks ~ sizes)
    at_ten <- stats::predict(fit, data.frame(sizes = 1e7))
    for (s in seq_along(sizes)) {
      lines <- c(lines, sprintf(
        "| %s | %s | %.1f | %s | %s | %s | %.0f | %s | %s | %s |",
        build, size_name(sizes[s]), seconds_of(build, sizes[s], NULL),
        gb(after[s]), gb(searched[s]), gb(peaks[s]), peaks[s] / sizes[s],
        if (s == 1) sprintf("%.0f", coef(fit)[2]) else "",
        if (s == 1) gb(coef(fit)[1]) else "",
        if (s == 1) gb(at_ten) else ""))
    }
  }
  lines <- c(lines, "")
  if (all(c("old", "new") %in% builds)) {
    lines <- c(lines, "### The two builds side by side", "",
      paste("| n | labels identical | modularity identical |",
            "seconds old / new (whole) | graph old / new | Leiden old / new |"),
      "|---|---|---|---|---|---|")
    for (n in sizes) {
      runs <- Filter(function(r) r$n == n, rests)
      same <- function(field) {
        all(vapply(runs, function(r) identical(r[[field]], runs[[1]][[field]]), NA))
      }
      same_labels <- same("labels")
      same_modularity <- same("modularity")
      lines <- c(lines, sprintf("| %s | %s | %s | %.3f | %.3f | %.3f |",
        size_name(n), same_labels, same_modularity,
        seconds_of("old", n, NULL) / seconds_of("new", n, NULL),
        seconds_of("old", n, "graph") / seconds_of("new", n, "graph"),
        seconds_of("old", n, "communities") / seconds_of("new", n, "communities")))
    }
    lines <- c(lines, "")
  }
  writeLines(lines, "bench/results/scale-stages.md")
  cat(lines, sep = "\n")
}
