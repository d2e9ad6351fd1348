#pragma once
// The serial library of this system: Qt SerialPort.

#include "QtSerialLib.h"
using PlatformSerialLib = QtSerialLib;
