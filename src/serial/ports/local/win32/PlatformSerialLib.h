#pragma once
// The serial library of this system: the Win32 communications calls.

#include "Win32SerialLib.h"
using PlatformSerialLib = Win32SerialLib;
