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

    // [[Rcpp::export]]
    double cells_per_check() {
      return static_cast<double>(bremolt::core::kCellsPerCheck);
    }

    // `x` claiming the dimensions `dim` whatever its length, which R's own
    // `dim<-` refuses: a cheap stand-in for a matrix too large to make.
    // [[Rcpp::export]]
    SEXP with_claimed_dim(SEXP x, Rcpp::IntegerVector dim) {
      SEXP claimed = PROTECT(Rf_duplicate(x));
      SET_ATTRIB(claimed, Rf_cons(dim, R_NilValue));
      SET_TAG(ATTRIB(claimed), R_DimSymbol);
      UNPROTECT(1);
      return claimed;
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

test_that("each pass of a long call reaches the interrupt hook at its cadence", {
  skip_on_cran()
  # The hook runs once after the value ids and once after the locality
  # order; a call too small for any pass to reach the cadence meets only
  # those two.
  expect_identical(core$hook_calls(matrix(1, 1, 1), 0L), 2L)
  expect_identical(core$hook_calls(matrix(1, 0, 3), 0L), 0L)
  # Within the three passes over the cells (locality order, overlap counts,
  # compaction), once about every cells_per_check() cells, the count carried
  # from pass to pass. With ten checks' worth of cells, the call makes
  # 2 + 3 * 10 calls; each pass may lose one to rounding, as its count
  # steps a row (or a block of rows) at a time. A pass that never checked
  # would leave at most 2 + 2 * 10 + 1. The result, 24 MB at a cadence of
  # 1e5, is under the 32 MiB from which pages are mapped ahead between
  # further calls.
  per_check <- core$cells_per_check()
  k <- 500
  n <- 10 * per_check / k
  idx <- matrix(as.numeric(sample.int(n, n * k, replace = TRUE)), n)
  calls <- core$hook_calls(idx, 0L)
  expect_gte(calls, 2 + 3 * 10 - 3)
  expect_lte(calls, 2 + 3 * 10)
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

test_that("a logical, complex or raw matrix too large is refused unconverted", {
  skip_on_cran()
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  # These types have no compact form: a real 65536 x 32768 matrix takes 2 GB
  # (raw) to 32 GB (complex). Each vector here claims those dimensions over
  # a million cells, whose conversion to double would log an 8 MB
  # allocation.
  cells <- 1e6
  vectors <- list(logical = rep(TRUE, cells), complex = rep(1 + 0i, cells),
                  raw = rep(as.raw(1), cells))
  for (type in names(vectors)) {
    idx <- core$with_claimed_dim(vectors[[type]], c(65536L, 32768L))
    err <- NULL
    allocated <- allocations_above(
      cells * 4, err <- tryCatch(jaccard_coeff(idx), error = identity)
    )
    expect_identical(conditionMessage(err), too_large, label = type)
    expect_identical(class(err)[1], "std::length_error", label = type)
    expect_identical(allocated, numeric(0), label = type)
    # Claiming its true size, the same vector is converted, and that shows.
    idx <- core$with_claimed_dim(vectors[[type]], c(1000L, 1000L))
    expect_length(allocations_above(cells * 4, jaccard_coeff(idx)), 2)
  }
})

test_that("a raw matrix of 2^31 cells is refused unconverted", {
  skip_on_cran()
  skip_if_not(identical(Sys.getenv("BREMOLT_BIG_TESTS"), "true"),
              "holds 2 GB: set BREMOLT_BIG_TESTS=true")
  idx <- raw(2^31)
  dim(idx) <- c(65536L, 32768L)
  # As for the compact sequences: a conversion would fail on the cap.
  limit <- mem.maxVSize()
  on.exit(mem.maxVSize(limit))
  mem.maxVSize(sum(gc()[, 2]) + 1024)
  err <- expect_error(jaccard_coeff(idx))
  expect_identical(conditionMessage(err), too_large)
  expect_identical(class(err)[1], "std::length_error")
})
