# print() and plot() of the result of community_stability().

#' @rdname community_stability
#' @method print bremolt_stability
#' @export
print.bremolt_stability <- function(x, ...) {
  settings <- x$settings
  several <- nrow(x$resolutions) > 1
  if (several) {
    cat(sprintf("Stability over %d subsamples of %s%%, by resolution:\n",
                settings$replicates, format(100 * settings$fraction)))
    summary <- x$resolutions
    shown <- data.frame(resolution = resolution_name(summary$resolution),
                        communities = summary$communities,
                        lowest = sprintf("%.3f", summary$lowest),
                        median = sprintf("%.3f", summary$median),
                        stable_share = sprintf("%.3f", summary$stable_share))
    print(shown, row.names = FALSE, right = TRUE)
    cat(sprintf("Suggested resolution: %s (%s)\n", resolution_name(x$suggested),
                if (any(summary$all_stable)) {
                  "the largest with every community at 0.75 or more"
                } else {
                  "none has every community at 0.75 or more: the most points in such"
                }))
  }
  table <- x$communities[x$communities$resolution == x$suggested, ]
  cat(sprintf("%s %d communities at resolution %s%s:\n",
              if (several) "Its" else "Stability of", nrow(table),
              resolution_name(x$suggested),
              if (several) "" else sprintf(" over %d subsamples of %s%%",
                                           settings$replicates,
                                           format(100 * settings$fraction))))
  shown <- data.frame(community = table$community, size = table$size,
                      stability = sprintf("%.3f", table$stability),
                      band = as.character(table$band))
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' @rdname community_stability
#' @param resolution For `plot()`: `NULL` for the default picture, or one of
#'   the resolutions assessed, for its communities.
#' @method plot bremolt_stability
#' @export
plot.bremolt_stability <- function(x, resolution = NULL, ...) {
  several <- nrow(x$resolutions) > 1
  if (is.null(resolution) && several) {
    resolution_plot(x, ...)
  } else {
    if (is.null(resolution)) resolution <- x$resolutions$resolution
    if (!is.numeric(resolution) || length(resolution) != 1 ||
        !resolution %in% x$resolutions$resolution) {
      stop(simpleError(paste0(
        "`resolution` must be one of the resolutions assessed, ",
        paste(resolution_name(x$resolutions$resolution), collapse = ", "),
        ", or NULL; it is ", describe_object(resolution)), sys.call()))
    }
    community_plot(x, resolution, ...)
  }
  invisible(x)
}

band_colours <- c("#f4cccc", "#fce5cd", "#d9ead3", "#b6d7a8")

# Shades the four bands behind a plot of stabilities from 0 to 1.
shade_bands <- function(left, right) {
  limits <- c(0, band_limits, 1)
  for (b in seq_along(stability_bands)) {
    graphics::rect(left, limits[b], right, limits[b + 1],
                   col = band_colours[b], border = NA)
  }
}

# Each community's best Jaccard similarities over the replicates (grey)
# and their mean (black), against the bands. Many communities' labels are
# turned upright, and the axis title then goes below them, in a bottom
# margin widened to fit.
community_plot <- function(x, resolution, ...) {
  table <- x$communities[x$communities$resolution == resolution, ]
  best <- x$jaccard[[resolution_name(resolution)]]
  count <- nrow(table)
  at <- seq_len(count)
  ticks <- sprintf("%s (%d)", as.character(table$community), table$size)
  upright <- count > 8
  if (upright) {
    old <- graphics::par(no.readonly = TRUE)["mar"]
    on.exit(graphics::par(old))
    mar <- old$mar
    mar[1] <- max(mar[1], 2.5 + max(nchar(ticks)) * 0.55)
    graphics::par(mar = mar)
  }
  graphics::plot(NA, xlim = c(0.5, count + 0.5), ylim = c(0, 1.04), xaxt = "n",
                 yaxs = "i", xlab = "", ylab = "best Jaccard similarity",
                 main = sprintf("Stability of the communities at resolution %s",
                                resolution_name(resolution)), ...)
  shade_bands(0, count + 1)
  band_names(count + 0.5)
  offset <- (seq_len(ncol(best)) - (ncol(best) + 1) / 2) * 0.5 / ncol(best)
  graphics::points(rep(at, ncol(best)) + rep(offset, each = count),
                   as.vector(best), pch = 20, cex = 0.8, col = "grey40")
  graphics::segments(at - 0.35, table$stability, at + 0.35, table$stability,
                     lwd = 3)
  graphics::axis(1, at = at, labels = ticks, las = if (upright) 2 else 1,
                 cex.axis = 0.8)
  graphics::title(xlab = "community (size)",
                  line = if (upright) graphics::par("mar")[1] - 1.2 else 3)
}

# The bands' names, at the right edge `right` of a plot of stabilities.
band_names <- function(right) {
  graphics::text(right, c(0.3, 0.675, 0.8, 0.925), stability_bands,
                 adj = c(1, 0.5), cex = 0.7, col = "grey30")
}

# By resolution: the number of communities, and the stability of each
# community (a point each, over the bands), the lowest joined by a line.
resolution_plot <- function(x, ...) {
  summary <- x$resolutions
  at <- seq_len(nrow(summary))
  names <- resolution_name(summary$resolution)
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old))
  graphics::plot(at, summary$communities, type = "b", pch = 19, xaxt = "n",
                 xlab = "resolution", ylab = "communities",
                 main = "Communities by resolution",
                 ylim = c(0, max(summary$communities)), ...)
  graphics::axis(1, at = at, labels = names)
  suggested <- which(summary$resolution == x$suggested)
  graphics::points(at[suggested], summary$communities[suggested], cex = 2)
  # Room above the bands for the legend.
  graphics::plot(NA, xlim = c(0.5, length(at) + 0.5), ylim = c(0, 1.3),
                 xaxt = "n", yaxt = "n", yaxs = "i", xlab = "resolution",
                 ylab = "stability", main = "Stability by resolution", ...)
  graphics::axis(2, at = seq(0, 1, by = 0.2))
  shade_bands(0, length(at) + 1)
  band_names(length(at) + 0.5)
  graphics::axis(1, at = at, labels = names)
  table <- x$communities
  where <- match(table$resolution, summary$resolution)
  graphics::points(where + jitter_of(table), table$stability, pch = 19,
                   cex = 0.6)
  graphics::lines(at, summary$lowest, lty = 2)
  graphics::abline(v = at[suggested], col = "grey30", lty = 3)
  graphics::legend("top", legend = c("a community", "the lowest",
                                     "suggested resolution"),
                   pch = c(19, NA, NA), lty = c(NA, 2, 3),
                   col = c("black", "black", "grey30"), pt.cex = 0.6,
                   horiz = TRUE, bty = "n", cex = 0.7, inset = 0.02)
}

# Spreads each resolution's points sideways, by community, so that equal
# stabilities stay visible; fixed, so the picture draws no random numbers.
jitter_of <- function(table) {
  position <- stats::ave(seq_len(nrow(table)), table$resolution, FUN = seq_along)
  counts <- table(table$resolution)[as.character(table$resolution)]
  ((position - 1) / pmax(1, as.vector(counts) - 1) - 0.5) * 0.5
}
