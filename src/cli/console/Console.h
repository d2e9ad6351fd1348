#pragma once
// vk83ctl's process and its console: one source file per system
// (Console_unix.cpp, Console_windows.cpp; CMake picks the file).

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace Console {

// The program's arguments as text, the program's name first.
QStringList arguments(int argc, char **argv);

// A device over standard output or error that shows the UTF-8 written to it
// as meant (°C, Chinese names), in a console as in a pipe or a file; a line
// ends as the system's text files do (CR LF on Windows). Standard error is
// unbuffered.
std::unique_ptr<QIODevice> openStandard(FILE *stream);
// An interrupt or termination request reaches handler instead of ending
// the program.
void catchInterrupt(void (*handler)(int));
// A file's permission bits as chmod writes them (0644); -1 when it is not
// there or the system keeps access lists instead (Windows).
int fileMode(const QString &path);
// Whether an argument is the system's own way of asking a program for its
// help: "/?" and "-?" on Windows; none elsewhere (there "/?" may be a path).
bool asksForHelp(const QString &arg);
// Whether standard error is a terminal (someone watching, not a log).
bool stderrIsTerminal();

} // namespace Console
