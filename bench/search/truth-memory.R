# Memory of the exact neighbours of the recall samples (sample_truth(), the
# brute force in forked workers), on data made in the process as a user's
# session makes it, so that the heap the workers inherit is that of a
# session which has held large temporaries:
#   Rscript bench/search/truth-memory.R N [LIB]
# 25 Gaussian clusters in 30 dimensions, N rows, 8 threads; the peak of the
# proportional set size of the process and its workers (bench/common/watch.R)
# above what the process held before.
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
source("bench/common/package.R")
attach_bremolt(args[2])
source("bench/common/watch.R")
set.seed(9)
centres <- matrix(rnorm(25 * 30, sd = 6), 25)
labels <- sample.int(25, n, replace = TRUE)
x <- centres[labels, ] + matrix(rnorm(n * 30), n)
rm(labels)
invisible(gc())
ns <- asNamespace("bremolt")
watch <- start_watch()
Sys.sleep(1.5)
started <- as.numeric(Sys.time())
samples <- ns$recall_samples(n)
truth <- ns$sample_truth(x, c(samples$tuning, samples$check), 30L,
                         ns$part_members(n), 8L)
seconds <- as.numeric(Sys.time()) - started
Sys.sleep(1)
memory <- read_watch(watch)
before <- memory$pss[max(which(memory$time < started))]
cat(sprintf("n = %g, library %s: %d sampled rows in %.1f s, peak %.2f GB above %.2f GB\n",
            n, if (length(args) >= 2) basename(args[2]) else "installed",
            length(truth$threshold), seconds,
            (max(memory$pss[memory$time >= started]) - before) / 1e9, before / 1e9))
