#pragma once
// The communications calls with which Win32SerialLib sets up a port it has
// opened; the system's by default. A test gives its own to make one fail.

#include <windows.h>

struct Win32CommCalls {
    decltype(&::GetCommState) getState = &::GetCommState;
    decltype(&::SetCommState) setState = &::SetCommState;
    decltype(&::SetupComm) setupQueues = &::SetupComm;
    decltype(&::SetCommTimeouts) setTimeouts = &::SetCommTimeouts;
};
