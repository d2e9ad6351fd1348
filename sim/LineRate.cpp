#include "LineRate.h"

// Kept apart from <termios.h>: the kernel's termios2 (which carries any rate,
// including the non-standard ones such as 56000 that QSerialPort sets with
// BOTHER) clashes with the C library's declarations. The simulated module
// serves Linux pseudo-terminals only.
#include <asm/termbits.h>
#include <sys/ioctl.h>

int ptyLineRate(int fd)
{
    // On the master side the terminal ioctls reach the slave's settings.
    struct termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return static_cast<int>(t.c_ospeed);
}

int ptyCharacterBits(int fd)
{
    struct termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 10;
    int data = 8;
    switch (t.c_cflag & CSIZE) {
    case CS5: data = 5; break;
    case CS6: data = 6; break;
    case CS7: data = 7; break;
    default: break;
    }
    return 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
}
