#include "LineRate.h"

// Kept apart from <termios.h>: the kernel's termios2 (which carries any rate,
// including the non-standard ones such as 56000 that QSerialPort sets with
// BOTHER) clashes with the C library's declarations.
#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>

int ptyLineRate(int fd)
{
    // On the master side the terminal ioctls reach the slave's settings.
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return static_cast<int>(t.c_ospeed);
}
#else
#include <termios.h>

int ptyLineRate(int fd)
{
    struct termios t {};
    if (tcgetattr(fd, &t) != 0)
        return 0;
    switch (cfgetospeed(&t)) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}
#endif
