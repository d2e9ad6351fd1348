// vk83ctl: the VK83 module from the command line. Parses, wires the commands
// to their links and the terminal, and returns their exit code.
#include "CommandTable.h"
#include "Link.h"
#include "PortSystem.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {
void onInterrupt(int)
{
    Cli::requestStop();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PortSystem::prepareConsole();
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

    outFile.open(stdout, QIODevice::WriteOnly);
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
    if (Cli::findCommand(o.command)->endsOnInterrupt)
        PortSystem::catchInterrupt(onInterrupt);

    Cli::Env env;
    env.out = &out;
    env.err = &err;
    if (PortSystem::stderrIsTerminal())
        env.progress = &err;
    env.makeLink = Cli::makeLink;
    const int rc = Cli::run(o, env);
    out.flush();
    std::fflush(stdout);
    return rc;
}
