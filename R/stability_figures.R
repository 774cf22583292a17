# The figures of community_stability(): each community's best Jaccard
# similarity in each replicate, their summary by community and by
# resolution, the bands, and the suggested resolution.

# The bands of a community's mean best Jaccard similarity (Hennig, 2007).
stability_bands <- c("dissolved", "doubtful", "stable", "highly stable")
band_limits <- c(0.6, 0.75, 0.85)

# The figure from which a community counts as stable in the summary and
# the suggested resolution.
stable_limit <- 0.75

band_of <- function(stability) {
  band <- findInterval(stability, band_limits) + 1L
  factor(stability_bands[band], levels = stability_bands)
}

# For one labelling (a column of the labels) and one replicate: the best
# Jaccard similarity of each community (NA where the replicate kept none of
# it), and for each kept point whether its replicate community holds more
# than half of its community's kept points.
replicate_scores <- function(labels, kept, found, communities) {
  a <- labels[kept]
  found_count <- max(found)
  pair <- (a - 1) * found_count + found
  pairs <- unique(pair)
  shared <- tabulate(match(pair, pairs), length(pairs))
  from <- (pairs - 1) %/% found_count + 1
  to <- (pairs - 1) %% found_count + 1
  size_from <- tabulate(a, communities)
  size_to <- tabulate(found, found_count)
  jaccard <- shared / (size_from[from] + size_to[to] - shared)
  best <- rep(NA_real_, communities)
  o <- order(from, -jaccard)
  first <- o[!duplicated(from[o])]
  best[from[first]] <- jaccard[first]
  most <- shared > size_from[from] / 2
  list(best = best, stays = most[match(pair, pairs)])
}

# The figures of every resolution from the replicates' runs.
stability_figures <- function(labelling, runs, seeds) {
  labels <- labelling$labels
  resolution <- labelling$settings$resolution
  n <- nrow(labels)
  replicates <- length(runs)
  kept_count <- integer(n)
  for (run in runs) kept_count[run$kept] <- kept_count[run$kept] + 1L
  tables <- list()
  jaccard <- list()
  points <- matrix(NA_real_, n, length(resolution))
  for (r in seq_along(resolution)) {
    communities <- max(labels[, r])
    best <- matrix(NA_real_, communities, replicates)
    stays <- integer(n)
    for (i in seq_len(replicates)) {
      scores <- replicate_scores(labels[, r], runs[[i]]$kept,
                                 runs[[i]]$labels[, r], communities)
      best[, i] <- scores$best
      stays[runs[[i]]$kept] <- stays[runs[[i]]$kept] + scores$stays
    }
    sizes <- tabulate(labels[, r], communities)
    present <- which(sizes > 0)
    best <- best[present, , drop = FALSE]
    # Named as the labels name them: a factor's levels (Seurat's "0",
    # "1", ...), else the label numbers.
    community <- if (is.null(labelling$level_names)) present else
      labelling$level_names[[r]][present]
    dimnames(best) <- list(community, NULL)
    jaccard[[r]] <- best
    stability <- rowMeans(best, na.rm = TRUE)
    stability[is.nan(stability)] <- NA
    quantiles <- t(apply(best, 1, function(b) {
      if (all(is.na(b))) return(c(NA_real_, NA_real_))
      stats::quantile(b, c(0.1, 0.9), na.rm = TRUE, names = FALSE)
    }))
    tables[[r]] <- data.frame(
      resolution = resolution[r], community = community, size = sizes[present],
      stability = stability,
      sd = apply(best, 1, stats::sd, na.rm = TRUE),
      lower = quantiles[, 1], upper = quantiles[, 2],
      band = band_of(stability), row.names = NULL
    )
    points[, r] <- ifelse(kept_count > 0, stays / kept_count, NA_real_)
  }
  names(jaccard) <- resolution_name(resolution)
  communities <- do.call(rbind, tables)
  rownames(communities) <- NULL
  summary <- do.call(rbind, lapply(tables, function(t) {
    stable <- !is.na(t$stability) & t$stability >= stable_limit
    data.frame(resolution = t$resolution[1], communities = nrow(t),
               lowest = min(t$stability, na.rm = TRUE),
               median = stats::median(t$stability, na.rm = TRUE),
               stable_share = sum(t$size[stable]) / sum(t$size),
               all_stable = all(stable))
  }))
  rownames(summary) <- NULL
  if (length(resolution) == 1) {
    points <- points[, 1]
    names(points) <- labelling$names
  } else {
    dimnames(points) <- list(rownames(labels), resolution_name(resolution))
  }
  structure(list(communities = communities, resolutions = summary,
                 suggested = suggested_resolution(summary), points = points,
                 jaccard = jaccard),
            class = "bremolt_stability")
}

# The largest resolution at which every community is stable; failing that,
# the one with the largest share of points in stable communities (the
# largest resolution among equal shares).
suggested_resolution <- function(summary) {
  stable <- summary$resolution[summary$all_stable]
  if (length(stable) > 0) return(max(stable))
  best <- summary$stable_share == max(summary$stable_share)
  max(summary$resolution[best])
}
