#pragma once
// A small file that holds a secret (the broker's login): read only when it
// is a regular file of its owner's alone, and without ever waiting (a FIFO
// or a device named by mistake must not hold the program up). One source
// file per system (PrivateFile_unix.cpp, PrivateFile_windows.cpp).

#include <QByteArray>
#include <QString>

namespace Console {

// At most maxBytes + 1 bytes of path into content, so that a caller sees
// that there were more; or what is wrong with the file, with the command
// that puts it right, and content untouched.
QString readPrivateFile(const QString &path, qint64 maxBytes, QByteArray &content);

} // namespace Console
