// R-facing layer: the argument, the errors and the result are R's; the work
// is in the core, through bremolt/r_weights.h.
#include <Rcpp.h>
#include <bremolt/r_weights.h>

//' Neighbour-overlap weights from a neighbour index matrix
//'
//' Turns the result of a k-nearest-neighbour search into the weighted edge
//' list of a shared-neighbour graph. For every cell of `idx`, in point-major
//' order (all neighbours of point 1, then of point 2, ...), the overlap count
//' `u` is the number of distinct values that the point's row and the
//' neighbour's row have in common. Each cell with `u > 0` fills one row of
//' the result with the point number, the neighbour number and the weight
//' `u / (2k - u) / 2`: half the Jaccard coefficient of the two rows when each
//' holds `k` distinct values, so weights lie in (0, 0.5] and a point listed
//' as its own neighbour gets 0.5.
//'
//' @param idx Neighbour index matrix: `n` rows (points) by `k` columns
//'   (neighbours), each cell the 1-based row number of one of that point's
//'   neighbours, such as the `nn.idx` component of `RANN::nn2()`. A double
//'   or an integer matrix is read in place, without a copy (an integer
//'   matrix gives the result of the same values as double); a logical,
//'   complex or raw matrix is converted to double first. Cells are compared
//'   as doubles when counting overlaps (a repeated value counts once;
//'   `2` and `2.5` differ), while the row a cell names is its value
//'   truncated toward zero (`2.7` names row 2, `0.5` row 1).
//'
//' @return A double matrix with `n * k` rows and 3 columns: point number,
//'   neighbour number and weight. Rows are filled from the top; a cell with
//'   `u = 0` writes no row, so the rows after the last filled one are all
//'   zero. The matrix is never shortened: for the edge list, keep
//'   `w[w[, 3] > 0, , drop = FALSE]`. It has a `dim` attribute and no
//'   dimnames.
//'
//' @section Errors:
//' * `Rcpp::index_out_of_bounds`, "Row index is out of bounds: \[index=m;
//'   row extent=n\]." when a cell names no row, that is when its value `v`
//'   is not within `0 < v < n + 1`. The message is Rcpp's and names no
//'   argument: `n` is `nrow(idx)`, and `m` is the 0-based row that the cell
//'   names, `v - 1` truncated toward zero (so 0 gives -1 and `n + 1` gives
//'   `n`), or -2147483648 for `NA`, `NaN`, infinite cells and cells beyond
//'   the 32-bit range. Only the first invalid cell in point-major order is
//'   reported (see below for finding them all), and nothing is allocated
//'   before the check.
//' * `Rcpp::not_compatible`, "Not compatible with requested type:
//'   \[type=T; target=double\]." for an argument that is not logical,
//'   integer, double, complex or raw (`T` is its [typeof()]: character,
//'   list for a data frame, NULL, ...).
//' * `Rcpp::not_a_matrix`, "Not a matrix." for a numeric vector or array
//'   without two dimensions.
//' * `std::length_error` when `n * k` exceeds 2147483647, the largest
//'   number of rows an R matrix can have; the message names `n` and `k`.
//'
//' All are ordinary R errors (class `"error"`), so [tryCatch()] handles them.
//' A long call can be interrupted.
//'
//' The cells that name no row, the first in point-major order (the one the
//' message reports) on top:
//' ```
//' bad <- which(is.na(idx) | !(idx > 0 & idx < nrow(idx) + 1),
//'              arr.ind = TRUE)
//' bad[order(bad[, "row"], bad[, "col"]), , drop = FALSE]
//' ```
//' Adding `| idx != trunc(idx)` to the condition also finds the cells that
//' are accepted but are not whole numbers (such as distances): a value `v`
//' names row `trunc(v - 1) + 1` (2.7 row 2, 0.5 row 1).
//'
//' @section Common mistakes:
//' * A data frame, a list or a `Matrix` object instead of a matrix fails
//'   with "Not compatible with requested type", the message giving
//'   `type=list` for a data frame or a list and `type=S4` for a `Matrix`
//'   object (class `dgeMatrix`, `dgCMatrix`, ...). Pass `as.matrix(idx)`.
//' * 0-based indices, as some kNN tools written in other languages return
//'   them: the point numbered 0 fails with `index=-1`. Add 1 (`idx + 1`).
//' * Rows of `NA` where a search found no neighbour fail with
//'   `index=-2147483648`. Every cell must name a row: search again (an exact
//'   search, or a larger radius) rather than leave cells empty.
//' * `nn.dists` passed instead of `nn.idx`: when the search lists each
//'   point first, its distance to itself, 0, fails with `index=-1`; without
//'   the point itself the distances can pass as row numbers (a distance
//'   below 1 names row 1) and give meaningless weights, with no error.
//' * A kNN without the point itself as a neighbour. The weights then count
//'   only the neighbours the two lists share, a point and its neighbour
//'   count only when each lists the other, and a pair that shares nothing
//'   writes no row: with `k = 1`, even two points that list each other get
//'   no edge. With the point first, every pair shares at least the
//'   neighbour itself, so every cell writes a row, and each point's row
//'   with itself gets the full 0.5 (its k cells being distinct).
//'   `cbind(seq_len(nrow(idx)), idx)` puts each point first (one more
//'   column, so `k` grows by one).
//'
//' @seealso [jaccard_graph()] and [jaccard_adjacency()] to turn the weights
//'   into a graph; `vignette("neighbours-to-clusters", package = "bremolt")`
//'   for the whole pipeline from points to clusters.
//'
//' @examples
//' # Three points, k = 2. Row (3, 3) holds one distinct value, so each of its
//' # two cells has u = 1 and weight 1 / (2 * 2 - 1) / 2 = 1/6, not 0.5.
//' idx <- rbind(c(1, 2), c(2, 3), c(3, 3))
//' jaccard_coeff(idx)
//'
//' # A cell naming row 4 of 3 rows: the message gives its 0-based row, 3,
//' # and which() finds its place, row 2 and column 2.
//' bad_idx <- rbind(c(1, 2), c(2, 4), c(3, 3))
//' tryCatch(jaccard_coeff(bad_idx), error = conditionMessage)
//' which(is.na(bad_idx) | !(bad_idx > 0 & bad_idx < nrow(bad_idx) + 1),
//'       arr.ind = TRUE)
//'
//' # A kNN graph of the iris flowers. Rows 102 and 143 are equal: a
//' # diagonal below every distance puts each point first in its own row
//' # (neighbour_index() does the same from a kNN search, at any size).
//' x <- scale(as.matrix(iris[, 1:4]))
//' distances <- as.matrix(dist(x))
//' diag(distances) <- -1
//' idx <- t(apply(distances, 1, order))[, 1:10]
//' w <- jaccard_coeff(idx)
//' edges <- w[w[, 3] > 0, , drop = FALSE]
//' head(edges)
//' summary(edges[, 3])
//' @export
// [[Rcpp::export]]
Rcpp::NumericMatrix jaccard_coeff(SEXP idx) {
  return bremolt::weight_matrix(idx, [] { Rcpp::checkUserInterrupt(); });
}
