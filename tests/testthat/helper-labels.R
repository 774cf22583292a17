# Labels of jaccard_communities() without the time of each stage, which
# differs from run to run: two runs on the same input must give the rest
# identically.
without_times <- function(labels) {
  settings <- attr(labels, "settings")
  settings$seconds <- NULL
  attr(labels, "settings") <- settings
  labels
}
