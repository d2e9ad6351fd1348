// vk83ctl: the VK83 module from the command line. Parses, wires the commands
// to their links and the terminal, and returns their exit code.
#include "CommandTable.h"
#include "Console.h"
#include "Link.h"
#include "ModuleLoader.h"
#include "MqttPublisher.h"

#include <QTextStream>

#include <cstdio>

namespace {
void onInterrupt(int)
{
    Cli::requestStop();
}
} // namespace

int main(int argc, char **argv)
{
    // No application object here: making one (the C library's locale, the
    // event dispatcher) was most of a serial read's start. The network links
    // make it when they need its event loop (MakeLink.cpp), Qt's plain one: the
    // GLib loop costs start-up time and brings nothing here.
    qputenv("QT_NO_GLIB", "1");
    Cli::keepArguments(argc, argv);
    QStringList args = Console::arguments(argc, argv);
    args.removeFirst();
    for (QString &a : args)
        if (Console::asksForHelp(a))
            a = QStringLiteral("--help");

    const Cli::Parsed parsed = Cli::parseArguments(args);
    const std::unique_ptr<QIODevice> errDevice = Console::openStandard(stderr);
    QTextStream err(errDevice.get());
    if (!parsed.error.isEmpty()) {
        Cli::printError(err, parsed.error + QStringLiteral("\nTry 'vk83ctl --help' for more information."));
        return Cli::ExitUsage;
    }
    const Cli::Options &o = parsed.options;

    const std::unique_ptr<QIODevice> outDevice = Console::openStandard(stdout);
    QTextStream out(outDevice.get());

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
        Console::catchInterrupt(onInterrupt);

    Cli::Env env;
    env.out = &out;
    env.err = &err;
    if (Console::stderrIsTerminal())
        env.progress = &err;
    env.makeLink = Cli::makeLink;
    env.makeMqtt = Cli::makeMqttPublisher;
    const int rc = Cli::run(o, env);
    out.flush();
    std::fflush(stdout);
    return rc;
}
