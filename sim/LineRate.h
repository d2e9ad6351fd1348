#pragma once
// The line rate that the program on the other side of a pseudo-terminal set,
// in bit/s, read through either of its descriptors. 0 when it cannot be read.

int ptyLineRate(int fd);

// Bits one character takes on that line: start bit, data bits, a parity bit
// if set, and one or two stop bits. 10 (8N1) when it cannot be read.
int ptyCharacterBits(int fd);
