# The installed example script, on iris: it announces and times each stage
# and writes its picture into the directory it is run from, or into --out.
run_example <- function(directory, ...) {
  script <- system.file("examples", "neighbours-to-clusters.R",
                        package = "bremolt", mustWork = TRUE)
  old <- setwd(directory)
  on.exit(setwd(old), add = TRUE)
  output <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), ...), stdout = TRUE, stderr = TRUE,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  list(status = attr(output, "status"), output = output)
}

test_that("the example writes its picture where it is run, or into --out", {
  skip_on_cran()
  skip_if_not_installed("igraph")
  here <- tempfile("example")
  elsewhere <- tempfile("pictures")
  dir.create(here)
  dir.create(elsewhere)
  on.exit(unlink(c(here, elsewhere), recursive = TRUE), add = TRUE)

  run <- run_example(here)
  expect_null(run$status)
  expect_true(file.exists(file.path(here, "bremolt-example.png")))
  stages <- c("exact 20-nearest-neighbour search...",
              "neighbour-overlap weights (jaccard_coeff)...",
              "weighted graph (jaccard_graph)...", "Leiden communities...")
  expect_identical(run$output[seq_along(stages)], stages)
  expect_match(run$output, paste0("^time \\(s\\): +kNN [0-9.]+, ",
                                  "jaccard_coeff [0-9.]+, jaccard_graph ",
                                  "[0-9.]+, Leiden [0-9.]+, picture [0-9.]+, ",
                                  "total [0-9.]+$"), all = FALSE)

  # Its communities are the README's one call, jaccard_communities() with
  # its defaults at k = 20 and resolution 0.3.
  set.seed(1)
  labels <- jaccard_communities(scale(iris[, 1:4]), k = 20, resolution = 0.3,
                                verbose = FALSE)
  shown <- utils::capture.output(print(table(community = as.vector(labels),
                                             species = iris$Species)))
  at <- match(shown[1], run$output)
  expect_identical(run$output[at + seq_along(shown) - 1], shown)

  run <- run_example(here, "--louvain", "--out", shQuote(elsewhere))
  expect_null(run$status)
  expect_true(file.exists(file.path(elsewhere, "bremolt-example.png")))
  expect_match(run$output, "^communities found: +[0-9]+ \\(Louvain\\)$",
               all = FALSE)
})
