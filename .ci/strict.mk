# Private make flags for the compiler lane's GCC build (used through
# R_MAKEVARS_USER): every warning of our own code.
CXX17FLAGS = -O2 -Wall -Wextra -pedantic
