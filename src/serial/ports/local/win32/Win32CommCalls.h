#pragma once
// The communications calls with which Win32SerialLib sets up and drives a
// port it has opened; the system's by default. A test gives its own to make
// one fail, or to stand in for a driver.

#include <windows.h>

struct Win32CommCalls {
    decltype(&::GetCommState) getState = &::GetCommState;
    decltype(&::SetCommState) setState = &::SetCommState;
    decltype(&::SetupComm) setupQueues = &::SetupComm;
    decltype(&::SetCommTimeouts) setTimeouts = &::SetCommTimeouts;

    // The queue and the line's errors; failing when the device has gone.
    decltype(&::ClearCommError) clearError = &::ClearCommError;
    decltype(&::ReadFile) read = &::ReadFile;
    decltype(&::WriteFile) write = &::WriteFile;
    // The wait for the port's events.
    decltype(&::SetCommMask) setMask = &::SetCommMask;
    decltype(&::WaitCommEvent) waitEvent = &::WaitCommEvent;
    // Ends an operation that is out; the driver may take its time, or
    // never end it.
    decltype(&::CancelIoEx) cancelIo = &::CancelIoEx;
};
