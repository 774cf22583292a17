test_that("citation() gives the authors and the year, without warnings", {
  expect_silent(cited <- utils::citation("bremolt"))
  year <- substr(utils::packageDescription("bremolt")$Date, 1, 4)
  expect_match(year, "^[0-9]{4}$")
  expect_match(paste(format(cited, style = "text"), collapse = " "),
               paste0("The bremolt developers (", year, ")"), fixed = TRUE)
})
