# Private make flags for the warnings lane: every warning of our own code.
CXX17FLAGS = -O2 -Wall -Wextra -pedantic
