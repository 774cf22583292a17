# Behaviour that cannot be reached through jaccard_coeff() on a test-sized
# machine is checked on the shipped core headers, compiled here, through the
# core's one entry compute_weights().
core <- local({
  skip_on_cran()
  code <- "
    // [[Rcpp::depends(bremolt)]]
    #include <Rcpp.h>
    #include <bremolt/jaccard_core.h>
    #include <stdexcept>
    #include <string>
    #include <type_traits>
    #include <vector>

    // Only the validator makes a ValidIndex, of either cell type: this file
    // does not compile if anything else can.
    template <typename Cell>
    constexpr bool only_validated() {
      using Index = bremolt::core::ValidIndex<Cell>;
      return !std::is_default_constructible<Index>::value &&
             !std::is_constructible<Index, const Cell*, int, int, std::size_t,
                                    std::size_t>::value;
    }
    static_assert(only_validated<double>(), \"\");
    static_assert(only_validated<std::int32_t>(), \"\");

    // [[Rcpp::export]]
    double result_rows(int n, int k) {
      return static_cast<double>(bremolt::core::result_rows(n, k));
    }

    // What compute_weights() does with its callables, as a log: the
    // invalid-cell report, the allocation, then the filled row count or the
    // error. n and k describe `idx` (or exceed it, when the size check must
    // refuse before any cell is read).
    // [[Rcpp::export]]
    std::vector<std::string> calling_sequence(Rcpp::NumericMatrix idx, int n,
                                              int k, bool report_throws) {
      std::vector<std::string> log;
      std::vector<double> weights;
      try {
        const std::size_t filled = bremolt::core::compute_weights(
            idx.begin(), n, k,
            [&](std::int32_t row, std::int32_t extent) {
              log.push_back(\"invalid \" + std::to_string(row) + \" of \" +
                            std::to_string(extent));
              if (report_throws) throw std::out_of_range(\"reported\");
            },
            [&](std::size_t rows) {
              log.push_back(\"allocated \" + std::to_string(rows));
              weights.resize(3 * rows);
              return weights.data();
            },
            [] {});
        log.push_back(\"filled \" + std::to_string(filled));
      } catch (const std::exception& e) {
        log.push_back(std::string(\"threw: \") + e.what());
      }
      return log;
    }

    // Runs the computation with a hook that gives up on its call number
    // `stop_at`; returns how often the hook was called, negated if it gave up.
    // [[Rcpp::export]]
    int hook_calls(Rcpp::NumericMatrix idx, int stop_at) {
      std::vector<double> weights;
      int calls = 0;
      try {
        bremolt::core::compute_weights(
            idx.begin(), idx.nrow(), idx.ncol(),
            [](std::int32_t, std::int32_t) { throw std::out_of_range(\"\"); },
            [&](std::size_t rows) {
              weights.resize(3 * rows);
              return weights.data();
            },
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

too_large <- paste("Neighbour index matrix too large: n * k = 2147483648",
                   "exceeds 2147483647 (n = 65536, k = 32768).")

test_that("n * k past the 32-bit limit is refused, naming n and k", {
  skip_on_cran()
  expect_identical(core$result_rows(2147483647L, 1L), 2147483647)
  expect_identical(core$result_rows(46341L, 46340L), 2147441940)
  expect_identical(core$result_rows(0L, 2147483647L), 0)
  err <- expect_error(core$result_rows(65536L, 32768L))
  expect_identical(conditionMessage(err), too_large)
  expect_identical(class(err)[1], "std::length_error")
  expect_error(core$result_rows(2147483647L, 2L), "(n = 2147483647, k = 2)",
               fixed = TRUE)
})

test_that("the entry checks size, then cells, and only then allocates", {
  skip_on_cran()
  # Each case: the matrix, the n and k given, whether the report throws,
  # and the log expected.
  cases <- list(
    list(matrix(1, 2, 2), 2L, 2L, TRUE, c("allocated 4", "filled 4")),
    # The size check reads no cell: the 1 x 1 matrix is never indexed.
    list(matrix(0), 65536L, 32768L, TRUE, paste("threw:", too_large)),
    list(rbind(c(1, 2), c(0, 9)), 2L, 2L, TRUE,
         c("invalid -1 of 2", "threw: reported")),
    # A report that returns does not let the fill run on invalid cells.
    list(rbind(c(1, 2), c(0, 9)), 2L, 2L, FALSE,
         c("invalid -1 of 2",
           "threw: a cell of the neighbour index matrix -1 names no row")),
    list(matrix(numeric(0), 0, 3), 0L, 3L, TRUE, c("allocated 0", "filled 0"))
  )
  for (case in cases) {
    expect_identical(
      core$calling_sequence(case[[1]], case[[2]], case[[3]], case[[4]]),
      case[[5]]
    )
  }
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

test_that("a numeric matrix too large for the result is refused unconverted", {
  # Compact sequences hold 2^31 cells in a few bytes until they are read;
  # converted to double (or expanded) they need 16 GB. With R's vector heap
  # capped 1 GB above what is in use, any conversion fails on the cap
  # instead of reaching the size check, and cannot exhaust the machine.
  integers <- -2147483646L:1L  # 2^31 values, each a 32-bit integer
  dim(integers) <- c(65536L, 32768L)
  doubles <- structure(seq_len(2^31), dim = c(65536L, 32768L))
  expect_identical(typeof(integers), "integer")
  expect_identical(typeof(doubles), "double")
  limit <- mem.maxVSize()
  on.exit(mem.maxVSize(limit))
  mem.maxVSize(sum(gc()[, 2]) + 1024)
  for (idx in list(integers, doubles)) {
    err <- expect_error(jaccard_coeff(idx))
    expect_identical(conditionMessage(err), too_large)
    expect_identical(class(err)[1], "std::length_error")
  }
})
