# Private make flags for the sanitizer lane (used through R_MAKEVARS_USER).
CXX17FLAGS = -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
LDFLAGS = -fsanitize=address,undefined
