#pragma once
// What the port layer needs from the operating system, behind one small
// interface. One source file per system implements it (PortSystem_unix.cpp,
// PortSystem_windows.cpp; CMake picks the file), and no other file of the
// tools makes system calls about ports, apart from each system's serial
// library (local/).

#include "DeviceIdentity.h"
#include "PortProblem.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

namespace PortSystem {

// The highest port number the system names (COM255 on Windows; elsewhere a
// bound on the devices numbered).
extern const int kHighestPort;

// Ports the system numbers by itself and has at this moment (COMn where the
// device is its number), up to lastPort; empty where devices carry no number
// and the settings and the device list number them (PortMap).
QMap<int, QString> numberedPorts(int lastPort);
// Whether a port number names a device by itself (COMn on Windows), so that
// a number the list does not show is still tried by its open.
extern const bool kNumbersNameDevices;
// Whether a serial port can be switched to the kernel's RS-485 mode.
extern const bool kKernelRs485;
// Serial devices the system lists without numbers (Linux device paths), for
// PortMap to number; empty where the system numbers its ports itself.
QStringList unnumberedDevices();

// The name the system's open call takes for a device: \\.\COMn for COMn on
// Windows (COM10 and above are reached no other way); elsewhere the device's
// node, links resolved, so that every name of it takes the one lock.
QString openName(const QString &device);

// Whether the device exists at this moment, links resolved afresh; cheap
// enough to ask a few times a second.
bool present(const QString &device);

// The device a name stands for at this moment (links resolved afresh): its
// node, and where the system names the device itself (a USB adapter's serial
// number, its by-id name) that too. Every name of one device gives the same
// node, and the same lock (PortLock, and the lock Qt SerialPort takes on
// openName). Cheap enough to ask a few times a second.
DeviceIdentity identify(const QString &device);
// The same, with the system's device tree and device folder under other
// roots ("/sys" and "/dev" on Linux), for tests.
DeviceIdentity identify(const QString &device, const QString &sysRoot, const QString &devRoot);

// Bytes on the device cross a wire at the line's rate (a UART, a USB
// adapter): an answer cannot begin before the request has been on the
// wire. False where the system does not know the device as such hardware
// (a pseudo-terminal carries bytes at once).
bool wirePaced(const QString &device);

// An on-board port, of which a machine may announce dozens, rather than a
// line a technician plugs in or pins.
bool isOnBoardPort(const QString &device);

// What an opener knows of a failed open or a failed exchange, when it has no
// system error number: that the device was not found, or only that it was
// refused (Qt SerialPort says "permission" for a port held by another
// program, a busy device and a forbidden one alike).
constexpr int kNotFound = -2;
constexpr int kRefused = -1;
constexpr int kUnknown = 0;

// Why opening the device, or exchanging bytes on it, failed. errorNumber: the
// system's error number when the opener has one (libmodbus leaves it in
// errno), else one of the constants above; systemText: the opener's own
// words, kept for a reason the system does not name.
PortProblem explainFailure(const QString &device, int errorNumber, const QString &systemText = QString());
// The system's error number for the call that just failed, for
// explainFailure: errno, or on Windows GetLastError() (libmodbus leaves the
// latter alone when it cannot open a port there).
int lastError();

// An error number with the table it belongs to. On Windows the system's
// calls leave theirs in GetLastError() and the C library its own in errno:
// two tables whose numbers mean different things (errno 138, ETIMEDOUT, is
// the system's 138, a drive error). Unix has the one table, errno.
struct ErrorCode {
    enum Source { System, CLibrary };
    Source source = System;
    int number = 0;
};
// The number in its own table's words: the system's message table
// (FormatMessage) for the system's, strerror for the C library's. Winsock's
// codes (10000 and up), which libraries leave in errno on Windows, are the
// system's.
QString errorText(const ErrorCode &error);
// Why a call on the device failed, by an error number of either table.
PortProblem explainFailure(const QString &device, const ErrorCode &error);
// What libmodbus left after a read or write of a serial line failed: errno
// on Unix; on Windows the system's error of its failed ReadFile or WriteFile
// (it sets errno only for its own verdicts, such as a timeout), else errno.
ErrorCode libraryError();
// Whether the error is the C library's errno value (on Unix every error
// number is).
bool isErrno(const ErrorCode &error, int value);

// The lock by which each program sees the other's open port as busy: on Unix
// the one Qt SerialPort takes before it opens a device, so Qt programs honour
// it too (the window's opens take it through Qt SerialPort; vk83ctl takes it
// here); on Windows a named object that Win32SerialLib and vk83ctl both take.
class PortLock {
public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Takes the device's lock for this process, or returns false with the
    // holder in `busy` when another live process has it. Every name of the
    // device (a link, a by-id name, the node) takes the same lock. A system without
    // such locks, or a lock folder this user cannot use, counts as taken.
    bool take(const QString &device, PortProblem &busy);
    void release();

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};

// Keeps other programs off a device this process opened by itself (the
// descriptor libmodbus gives).
void claimExclusive(int descriptor);

// Writes all of bytes to a connected socket that another library owns
// (libmodbus's connection to a Modbus TCP gateway); false with the system's
// error number for lastError() when the connection failed.
bool sendOnSocket(int socket, const QByteArray &bytes);
// A serial device as this system names it, for examples in help texts:
// "/dev/ttyUSB0", "\\.\COM12".
QString deviceExample();
// The first address a host name resolves to, as text ("192.0.2.7",
// "2001:db8::7"); empty when it does not resolve.
QString hostAddress(const QString &host);

// The bytes of a serial device that libmodbus opened, seen by vk83ctl
// itself, so that what comes is judged by its time as well as its shape.
// Where libmodbus keeps the device to itself (Windows), kSeesSerialBytes is
// false and the reads below fail.
extern const bool kSeesSerialBytes;
// What can be read at once: > 0 bytes, 0 none, < 0 failed (lastError()).
int readSerial(int descriptor, char *buf, int len);
// Until bytes can be read or ms have passed; false when the device failed.
bool waitSerial(int descriptor, int ms);
// Until what was written has left the host (tcdrain).
bool drainSerial(int descriptor);

} // namespace PortSystem
