// vk83ctl debug: the module's debug mode, with the window's values.
#include "LineChoice.h"
#include "Output.h"
#include "RegisterIO.h"
#include "SettingsStore.h"

using Module::Register;

namespace Cli {

// Sends one register write and does not read it back, so the JSON output states the mode asked
// for. Without --json, success prints nothing.
int cmdDebug(Context &c)
{
    // Exact lower-case words only, checked before the line is set up so that a usage error sends
    // nothing.
    if (c.o.args.size() != 1 || (c.o.args[0] != QLatin1String("on") && c.o.args[0] != QLatin1String("off")))
        return c.fail(ExitUsage, QStringLiteral("debug takes on or off"));
    const bool on = c.o.args[0] == QLatin1String("on");
    // The window's values, from the same settings.
    const quint16 value = Module::debugWord(on, SettingsStore::GetSetting);
    // A non-zero result is already the exit code; c.link is used only after this succeeds.
    if (const int e = setUpLine(c))
        return e;
    const LinkResult r = c.link->write(Module::Reg::DebugMode, value);
    if (!r.ok())
        return c.fail(r.exit, QStringLiteral("writing debug %1 (%2): %3")
                                  .arg(c.o.args[0], hex4(Module::Reg::DebugMode), r.message));
    if (c.o.json) {
        QJsonObject doc = lineJson(c.line);
        doc.insert(QStringLiteral("debug"), on);
        printJson(c, doc);
    }
    return ExitOk;
}

} // namespace Cli
