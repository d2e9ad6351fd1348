#pragma once
// The line rate that the program on the other side of a pseudo-terminal set,
// in bit/s, read through either of its descriptors. 0 when it cannot be read.

int ptyLineRate(int fd);
