# Tests run with at most 2 threads, whatever the machine.
options(bremolt.threads = 2L)
