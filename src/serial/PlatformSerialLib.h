#pragma once
// The serial library of the system the tools are built for.

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "Win32SerialLib.h"
using PlatformSerialLib = Win32SerialLib;
#else
#include "QtSerialLib.h"
using PlatformSerialLib = QtSerialLib;
#endif
