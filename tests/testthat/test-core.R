# Behaviour that cannot be reached through jaccard_coeff() on a test-sized
# machine is checked on the shipped core header, compiled here.
core <- local({
  skip_on_cran()
  code <- "
    // [[Rcpp::depends(bremolt)]]
    #include <Rcpp.h>
    #include <bremolt/jaccard_core.h>
    #include <stdexcept>

    // [[Rcpp::export]]
    double result_rows(int n, int k) {
      return static_cast<double>(bremolt::core::result_rows(n, k));
    }

    // Runs fill_weights() with a hook that gives up on its call number
    // `stop_at`; returns how often the hook was called.
    // [[Rcpp::export]]
    int hook_calls(Rcpp::NumericMatrix idx, int stop_at) {
      const int n = idx.nrow(), k = idx.ncol();
      bremolt::core::CellScan scan = bremolt::core::scan_cells(idx.begin(), n, k);
      std::vector<double> weights(3 * static_cast<std::size_t>(n) * k);
      int calls = 0;
      try {
        bremolt::core::fill_weights(idx.begin(), n, k, scan, weights.data(),
          [&] { if (++calls == stop_at) throw std::runtime_error(\"stop\"); });
      } catch (const std::runtime_error&) {
        return -calls;
      }
      return calls;
    }
  "
  env <- new.env()
  Rcpp::sourceCpp(code = code, env = env)
  env
})

test_that("n * k past the 32-bit limit is refused, naming n and k", {
  skip_on_cran()
  expect_identical(core$result_rows(2147483647L, 1L), 2147483647)
  expect_identical(core$result_rows(46341L, 46340L), 2147441940)
  expect_identical(core$result_rows(0L, 2147483647L), 0)
  err <- expect_error(core$result_rows(65536L, 32768L))
  expect_identical(
    conditionMessage(err),
    paste("Neighbour index matrix too large: n * k = 2147483648 exceeds",
          "2147483647 (n = 65536, k = 32768).")
  )
  expect_identical(class(err)[1], "std::length_error")
  expect_error(core$result_rows(2147483647L, 2L), "(n = 2147483647, k = 2)",
               fixed = TRUE)
})

test_that("long calls reach the interrupt hook often and can be abandoned", {
  skip_on_cran()
  idx <- matrix(as.numeric(sample.int(1000, 1000 * 500, replace = TRUE)), 1000)
  # 5e5 cells: a check every 1e5 cells in each of the two passes, plus the
  # ones between phases.
  calls <- core$hook_calls(idx, 0L)
  expect_gte(calls, 10)
  expect_identical(core$hook_calls(idx, 4L), -4L)
})
