// vk83ctl: the VK83 module from the command line. Parses, wires the commands
// to libmodbus and the terminal, and returns their exit code.
#include "CommandTable.h"
#include "ModbusLink.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {
void onInterrupt(int)
{
    Cli::requestStop();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The settings stay the window's (vk83tool.ini), whatever this file is called.
    QStringList args = app.arguments();
    args.removeFirst();

    const Cli::Parsed parsed = Cli::parseArguments(args);
    QFile errFile, outFile;
    errFile.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    QTextStream err(&errFile);
    if (!parsed.error.isEmpty()) {
        Cli::printError(err, parsed.error + QStringLiteral("\nTry 'vk83ctl --help' for more information."));
        return Cli::ExitUsage;
    }
    const Cli::Options &o = parsed.options;

    // libmodbus writes its frame log to standard output: in verbose mode the
    // program's own output goes to a copy of it, and libmodbus's to stderr.
    int outFd = 1;
#ifdef Q_OS_UNIX
    if (o.verbose) {
        std::fflush(stdout);
        outFd = ::dup(STDOUT_FILENO);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
#endif
    outFile.open(outFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    QTextStream out(&outFile);

    if (o.help) {
        out << Cli::helpText();
        return Cli::ExitOk;
    }
    if (o.version) {
        out << Cli::versionText();
        return Cli::ExitOk;
    }
    if (o.bashCompletion) {
        out << Cli::bashCompletion();
        return Cli::ExitOk;
    }

    // Ctrl-C ends watch after its current sample, with the output flushed;
    // every other command ends at once as usual.
    if (Cli::findCommand(o.command)->endsOnInterrupt) {
#ifdef Q_OS_UNIX
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
#else
        std::signal(SIGINT, onInterrupt);
#endif
    }

    Cli::Env env;
    env.out = &out;
    env.err = &err;
    env.makeLink = [](const Cli::LineParams &p) { return std::make_unique<Cli::ModbusLink>(p); };
    const int rc = Cli::run(o, env);
    out.flush();
    std::fflush(stdout);
    return rc;
}
