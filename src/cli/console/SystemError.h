#pragma once
// An error number a library left in errno, in the system's words: one
// source file per system (SystemError_unix.cpp, SystemError_windows.cpp).

#include <QString>

namespace Console {

QString systemErrorText(int errorNumber);

} // namespace Console
