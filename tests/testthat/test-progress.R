# The report of a call: one reporter per call, quiet for the first second,
# one line per stage with its time, a line a minute in long steps, and
# cli's bars in the console, which the parent alone drives.

# A reporter on a clock the test moves: `at$now` seconds.
reporter_on_clock <- function(style = "lines", verbose = TRUE, quiet = 1,
                              interval = 60) {
  at <- new.env()
  at$now <- 0
  report <- bremolt:::call_reporter("f()", verbose, style = style,
                                    quiet = quiet, interval = interval,
                                    clock = function() at$now)
  list(report = report, at = at)
}

messages_of <- function(expression) {
  said <- character(0)
  withCallingHandlers(expression, message = function(m) {
    said <<- c(said, sub("\n$", "", conditionMessage(m)))
    invokeRestart("muffleMessage")
  })
  said
}

test_that("a call within the quiet time says nothing, and times each stage", {
  clocked <- reporter_on_clock()
  said <- messages_of({
    value <- clocked$report$stage("weights", "w", {
      clocked$at$now <- 0.5
      42
    })
    clocked$report$say("done")
  })
  expect_identical(value, 42)
  expect_identical(said, character(0))
  expect_identical(clocked$report$seconds(), c(weights = 0.5))
})

test_that("once the quiet time has passed, the held lines come first, in order", {
  clocked <- reporter_on_clock()
  said <- messages_of({
    clocked$report$stage("weights", "of 10 x 3", clocked$at$now <- 0.25)
    clocked$report$stage("graph", "", clocked$at$now <- 3)
    clocked$report$stage("communities", "Leiden", clocked$at$now <- 3.5)
    clocked$report$stage("communities", "Leiden", clocked$at$now <- 4.5)
    clocked$report$say("2 communities")
  })
  expect_identical(said, c(
    "f(): weights done in 0.2 s: of 10 x 3",
    "f(): graph done in 2.8 s",
    "f(): communities done in 0.5 s: Leiden",
    "f(): communities done in 1.0 s: Leiden",
    "f(): 2 communities"
  ))
  # A stage run twice counts both runs.
  expect_identical(clocked$report$seconds(),
                   c(weights = 0.25, graph = 2.75, communities = 1.5))
  silent <- reporter_on_clock(verbose = FALSE)
  expect_identical(messages_of(silent$report$stage("graph", "",
                                                   silent$at$now <- 5)),
                   character(0))
  expect_identical(silent$report$seconds(), c(graph = 5))
})

test_that("lines held in the quiet time come out in the order they were said", {
  clocked <- reporter_on_clock()
  said <- messages_of({
    clocked$report$stage("weights", "", clocked$at$now <- 0.2)
    clocked$report$stage("graph", "", clocked$at$now <- 0.5)
    clocked$report$say("3 communities")
    clocked$report$stage("merging", "", clocked$at$now <- 2)
  })
  expect_identical(said, c(
    "f(): weights done in 0.2 s",
    "f(): graph done in 0.3 s",
    "f(): 3 communities",
    "f(): merging done in 1.5 s"
  ))
})

test_that("a long step says how far it is once an interval, not at every step", {
  clocked <- reporter_on_clock(interval = 60)
  said <- messages_of(clocked$report$stage("neighbour index", "n = 100", {
    ticker <- bremolt:::search_ticker("searching", 100, clocked$report)
    for (i in 1:20) {
      clocked$at$now <- 10 * i
      ticker$add(5)
    }
    ticker$poll()
    ticker$done()
  }))
  expect_identical(said, c(
    "f(): neighbour index: searching: 30% done, about 2 min 20 s left",
    "f(): neighbour index: searching: 60% done, about 1 min 20 s left",
    "f(): neighbour index: searching: 90% done, about 20 s left",
    "f(): neighbour index done in 3 min 20 s: n = 100"
  ))
  # No reporter, no ticker.
  quiet <- bremolt:::search_ticker("searching", 100, FALSE)
  expect_null(quiet$add(5))
})

test_that("each step's time left runs from the step's own start", {
  # A stage of two steps: the second starts at 100 s, and at 160 s has done
  # 30%: 60 s for 30%, 140 s left (from the stage's start it would be 373).
  clocked <- reporter_on_clock(interval = 60)
  said <- messages_of(clocked$report$stage("neighbour index", "n = 100", {
    building <- bremolt:::search_ticker("building", 10, clocked$report)
    clocked$at$now <- 70
    building$add(5)
    clocked$at$now <- 100
    building$add(5)
    searching <- bremolt:::search_ticker("searching", 100, clocked$report)
    clocked$at$now <- 160
    searching$add(30)
  }))
  expect_identical(said, c(
    "f(): neighbour index: building: 50% done, about 1 min 10 s left",
    "f(): neighbour index: searching: 30% done, about 2 min 20 s left",
    "f(): neighbour index done in 2 min 40 s: n = 100"
  ))
})

test_that("the console's bars survive polls after the work is done, and errors", {
  skip_if_not_installed("cli")
  clocked <- reporter_on_clock(style = "cli", quiet = 0)
  said <- messages_of(clocked$report$stage("neighbour index", "n = 10", {
    ticker <- bremolt:::search_ticker("building 2 HNSW indices", 10,
                                      clocked$report)
    ticker$add(6)
    ticker$add(4)
    # Workers still being collected after the last part came in.
    ticker$poll()
    ticker$poll()
    ticker <- bremolt:::search_ticker("searching 2 indices", 20, clocked$report)
    ticker$add(20)
    ticker$poll()
    clocked$at$now <- 2
  }))
  expect_identical(said[length(said)],
                   "f(): neighbour index done in 2.0 s: n = 10")
  # A stage that fails takes its bar with it; the next one starts afresh.
  expect_error(clocked$report$stage("graph", "", {
    bremolt:::search_ticker("pruning", 5, clocked$report)$add(1)
    stop("out of memory")
  }), "out of memory")
  said <- messages_of(clocked$report$stage("merging", "", 1))
  expect_identical(said[length(said)], "f(): merging done in 0.0 s")
})

test_that("times read as people say them", {
  cases <- data.frame(
    seconds = c(0, 0.04, 12.4, 59.4, 61, 3599, 3661, 7200),
    text = c("0 s", "0 s", "12 s", "59 s", "1 min 1 s", "59 min 59 s",
             "1 h 1 min", "2 h 0 min")
  )
  expect_identical(vapply(cases$seconds, bremolt:::duration_text, ""), cases$text)
  expect_identical(bremolt:::duration_text(0.04, 1), "0.0 s")
  expect_identical(bremolt:::progress_text(0.25, 30), "25% done, about 1 min 30 s left")
  expect_identical(bremolt:::progress_text(0, 3), "0% done, time left unknown")
})
