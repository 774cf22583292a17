#' bremolt: from a data matrix to graph communities
#'
#' Clusters the rows of a numeric data matrix through the graph of their
#' shared nearest neighbours: a k-nearest-neighbour search, exact
#' neighbour-overlap (Jaccard) weights, the weighted graph and its Leiden
#' communities, for data sets of millions of points such as cytometry and
#' single-cell data.
#'
#' @section The path in one call:
#' * [jaccard_communities()]: one community label per row of the data, in
#'   row order, the largest community first.
#' * [community_stability()]: how far to trust each community, from
#'   subsamples of one search, and the resolution it suggests.
#'
#' @section Single-cell objects:
#' * [seurat_communities()]: a Seurat object in, the object back with the
#'   communities in its meta data and identities (and the graph, if asked).
#' * [sce_communities()]: the communities of a SingleCellExperiment's
#'   reduced dimension, as a factor for `colLabels()`.
#' * [BremoltParam()]: a bluster parameter, for `bluster::clusterRows()` and
#'   `scran::clusterCells()`.
#'
#' What the labels print and record: [community_labels].
#'
#' @section The same path, stage by stage:
#' * [neighbour_index()]: the k nearest neighbours of every row, exact or
#'   approximate (HNSW), as an n x k integer matrix with each point first in
#'   its own row.
#' * [jaccard_coeff()]: the neighbour-overlap weight of every (point,
#'   neighbour) pair of that matrix, as an `n * k` x 3 weight matrix.
#' * [jaccard_graph()]: the weighted, undirected igraph graph of the
#'   weights, ready for [igraph::cluster_leiden()]; [jaccard_adjacency()]
#'   gives it as a sparse symmetric matrix of package Matrix.
#'
#' @section Guide:
#' `vignette("neighbours-to-clusters", package = "bremolt")` walks the path
#' on the iris flowers, step by step, and says which kNN search to use, how
#' much memory each stage needs, how to choose k and the resolution, what
#' duplicate rows do, and how the weights relate to other shared-neighbour
#' definitions.
#'
#' The package also installs the path as a script that times each stage
#' and draws the communities:
#' `system.file("examples", "neighbours-to-clusters.R", package = "bremolt")`.
#'
#' @section What repeats:
#' [jaccard_coeff()], [jaccard_adjacency()] and [jaccard_graph()] have no
#' randomness: the same input gives the same result, bit for bit.
#' [neighbour_index()] gives the same matrix on every run whatever the
#' number of threads (the approximate search builds each of its HNSW
#' indexes on one thread); see its section "Reproducibility".
#' Leiden draws random numbers from the seed that [jaccard_communities()]
#' sets (its `seed`, 1 by default), leaving the caller's random state as it
#' was: it gives the same labels whenever the neighbour index matrix is the
#' same, without [set.seed()].
#'
#' @examplesIf all(vapply(c("igraph", "RANN"), requireNamespace, NA, quietly = TRUE))
#' # Iris, stage by stage: each flower and its 19 nearest others, the
#' # weights of those pairs, and the communities of their graph (the search
#' # needs nabor or RANN, the communities igraph).
#' x <- scale(as.matrix(iris[, 1:4]))
#' idx <- neighbour_index(x, k = 20)
#' w <- jaccard_coeff(idx)
#' head(w)
#' #>      [,1] [,2]      [,3]
#' #> [1,]    1    1 0.5000000
#' #> [2,]    1   18 0.4523810
#' #> [3,]    1   28 0.5000000
#' #> [4,]    1   41 0.3695652
#' #> [5,]    1   40 0.3695652
#' #> [6,]    1    5 0.3333333
#' labels <- jaccard_communities(neighbours = idx, resolution = 0.3)
#' # Three communities: setosa whole, versicolor with 20 of the virginica,
#' # and the other 30 virginica.
#' table(labels, iris$Species)
#' #>
#' #> labels setosa versicolor virginica
#' #>      1      0         50        20
#' #>      2     50          0         0
#' #>      3      0          0        30
#'
#' @useDynLib bremolt, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
