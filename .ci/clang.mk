# Private make flags for the compiler lane's clang build (used through
# R_MAKEVARS_USER): Debian's clang++ and every warning of our own code.
CXX17 = clang++
CXX17FLAGS = -O2 -Wall -Wextra -pedantic
