library(testthat)
library(bremolt)

test_check("bremolt")
