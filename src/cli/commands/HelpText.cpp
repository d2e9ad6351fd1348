// vk83ctl --help: the manual page is made from this text (help2man), so it
// carries the usage line, the description, options, commands, fields, exit
// status and examples. Commands, options and fields come from their tables.
#include "CliOptions.h"
#include "CommandTable.h"
#include "MqttTarget.h"
#include "NetAddress.h"
#include "NetScheme.h"
#include "PortSystem.h"
#include "RegisterTable.h"
#include "SettingsStore.h"

#include <QRegularExpression>

#include <utility>

namespace Cli {

namespace {

// The help fits a console 80 columns wide: a line of 80 would make it wrap.
constexpr int kWidth = 79;
// Where descriptions begin, beside their head.
constexpr int kColumn = 27;

// words after prefix, the lines after the first indented by indent, each
// line as long as kWidth allows (a word longer than that alone on its line).
QString filled(const QString &prefix, const QStringList &words, int indent)
{
    // out holds the finished lines, line the one being filled, which starts as prefix and so
    // counts the head's width too.
    QString out, line = prefix;
    bool lineHasWord = false;
    for (const QString &w : words) {
        // The 1 is the blank before the word: at 70 characters a word of 8 gives 79 and stays, one
        // of 9 gives 80 and moves to the next line. Without lineHasWord, a word too long for any
        // line would first push out a line holding nothing but the prefix or indent.
        if (lineHasWord && line.size() + 1 + w.size() > kWidth) {
            out += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' '));
            lineHasWord = false;
        }
        // No blank goes before the first word of a line, because prefix and indent already end
        // where the text begins.
        if (lineHasWord)
            line += QLatin1Char(' ');
        line += w;
        lineHasWord = true;
    }
    // The last line is still in line, not in out. With no words the result is the prefix alone,
    // ended by a line break.
    return out + line + QLatin1Char('\n');
}

// "  head" and the description beside it from the column --help aligns, or
// on the next line when the head reaches into that column; the
// description's own line breaks give way to the width.
QString helpEntry(const QString &head, const QString &description)
{
    QString entry = QStringLiteral("  ") + head;
    const QStringList words =
        QString(description).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // At least two blanks must part head and description, as hangingIndent knows a description by
    // that gap. A head of 23 characters makes an entry of 25, and 25 + 2 = 27 still fits; a head
    // of 24 sends the description to the next line.
    if (entry.size() + 2 <= kColumn)
        return filled(entry.leftJustified(kColumn), words, kColumn);
    // The prefix is blanks only, so the description starts at the same column as beside a short
    // head. fitted then sees the head line and the description as two paragraphs, since their
    // indents differ.
    return entry + QLatin1Char('\n') + filled(QString(kColumn, QLatin1Char(' ')), words, kColumn);
}

// Counts leading blanks only, not tabs; a line of nothing but blanks gives its full length, an
// empty one 0.
int leadOf(const QString &line)
{
    int lead = 0;
    while (lead < line.size() && line[lead] == QLatin1Char(' '))
        ++lead;
    return lead;
}

// The column where a line's text continues: that of the description beside
// a head ("  state    one JSON ...": 11), else the line's own indent.
int hangingIndent(const QString &line)
{
    const int lead = leadOf(line);
    // The search starts behind the line's own indent, which would otherwise be found as the gap.
    const int gap = line.indexOf(QLatin1String("  "), lead);
    // A gap beyond the description column is taken as part of the text, not as the end of a head.
    if (gap < 0 || gap > kColumn)
        return lead;
    int text = gap;
    while (text < line.size() && line[text] == QLatin1Char(' '))
        ++text;
    // Blanks that run to the end of the line have no description behind them, so the line's own
    // indent counts.
    return text < line.size() ? text : lead;
}

// Paragraphs with a line wider than kWidth filled again to it: a paragraph
// is a line and those after it that continue at its hanging indent.
QString fitted(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString out;
    for (int i = 0; i < lines.size();) {
        const QString &first = lines[i];
        // For a line with a head this is the description's column, so the lines below it that
        // begin there belong to the same paragraph.
        const int indent = hangingIndent(first);
        int end = i + 1;
        // Both tests on the next line are needed. "  status   retained: ..." has the hanging
        // indent 11 of the state entry above it but a lead of 2, so it opens a paragraph of its
        // own, while a line with 11 leading blanks and no head has 11 for both and joins. Blank
        // lines neither join nor are joined, so they survive as separators.
        while (end < lines.size() && !first.trimmed().isEmpty() && !lines[end].trimmed().isEmpty() &&
               hangingIndent(lines[end]) == indent && leadOf(lines[end]) == indent)
            ++end;
        bool wide = false;
        for (int j = i; j < end; ++j)
            wide |= lines[j].size() > kWidth;
        // A paragraph that fits keeps its line breaks as written. One line over kWidth is enough
        // to have the whole paragraph joined and broken anew, so lines that must stay apart need
        // different indents or an empty line between them. The usage line and the sentence below
        // it both have indent 0 and remain two lines only because both fit.
        if (!wide) {
            for (int j = i; j < end; ++j)
                out += lines[j] + QLatin1Char('\n');
        } else {
            // The head and its gap are kept out of the words and go back in as the prefix, since
            // splitting at blanks would shrink the gap to one blank.
            QStringList words = first.mid(indent).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (int j = i + 1; j < end; ++j)
                words += lines[j].split(QLatin1Char(' '), Qt::SkipEmptyParts);
            out += filled(first.left(indent), words, indent);
        }
        // end is at least i + 1, so the loop moves on even for an empty line.
        i = end;
    }
    out.chop(1); // the split's last, empty piece
    return out;
}

// Gives the "section/key" form in which the help's Files part names the two debug values, one for
// each value of enter.
QString debugKey(bool enter)
{
    return QLatin1String(Module::kDebugSection) + QLatin1Char('/') + QLatin1String(Module::debugValue(enter).key);
}

} // namespace

// Shared with the completion script, so --help and Tab offer the same names for a field.
QStringList valuesTaken(const Module::Register &r)
{
    return Module::reachableValueNames(r); // a rate no PC port opens is refused when written
}

// Empty for a register that takes no codes. Only values marked HostUse::Open give their code, in
// table order, so a register can accept codes and still list fewer of them than it has values.
QStringList codesTaken(const Module::Register &r)
{
    QStringList codes;
    if (r.acceptsCode)
        for (const Module::ListValue &v : r.values)
            if (v.host == HostUse::Open)
                codes << QString::number(v.code);
    return codes;
}

namespace {

QString commandsHelp()
{
    QString text;
    for (const Command &c : commands()) {
        QString head = QLatin1String(c.name);
        // An empty synopsis marks a command without arguments and adds no blank after the name.
        // The pointer is read unchecked, so the table must hold "" there and not null.
        if (*c.synopsis)
            head += QLatin1Char(' ') + QLatin1String(c.synopsis);
        text += helpEntry(head, QLatin1String(c.help));
    }
    return text;
}

// The help's {name} places filled from the constants they stand for.
QString withConstants(QString text)
{
    // A {name} in an option's help that has no entry here stays in the text as written, so a new
    // place needs its line in this list.
    const std::pair<const char *, QString> values[] = {
        {"{stations}", QStringLiteral("%1-%2").arg(kFirstStation).arg(kLastStation)},
        {"{station}", QString::number(kDefaultStation)},
        {"{timeout}", QString::number(kDefaultTimeoutMs)},
        {"{retries}", QString::number(kDefaultRetries)},
        {"{probe_slack}", QString::number(kProbeSlackMs)},
        {"{mqtt_user}", QLatin1String(kMqttUserVariable)},
        {"{mqtt_password}", QLatin1String(kMqttPasswordVariable)},
        {"{mqtt_queue}", QString::number(kDefaultMqttQueue)},
        {"{module_interval}", QString::number(kDefaultModuleIntervalS)},
        {"{mqtt_client_id_max}", QString::number(kMqttClientIdMax)},
        {"{line_schemes}", NetScheme::linePrefixes()},
    };
    // The closing brace is part of each key, so {station} does not match inside {stations} and the
    // order of those two does not matter. Every occurrence is replaced.
    for (const auto &v : values)
        text.replace(QLatin1String(v.first), v.second);
    return text;
}

QString optionsHelp()
{
    QString text;
    for (const Option &o : optionTable()) {
        // A null help hides the option from --help.
        if (!o.help)
            continue;
        // The four blanks are as wide as a two-character short name with its comma and blank, such
        // as "-p, ", so the long names line up either way.
        QString head = o.shortName ? QStringLiteral("%1, ").arg(QLatin1String(o.shortName)) : QStringLiteral("    ");
        head += QLatin1String(o.longName);
        if (o.valueName)
            head += QLatin1Char(' ') + QLatin1String(o.valueName);
        // The places are filled before helpEntry breaks the lines, because the values differ in
        // length from their {name}.
        QString help = withConstants(QLatin1String(o.help));
        QStringList owners;
        for (const Command *c : optionOwners(QLatin1String(o.longName)))
            owners << QLatin1String(c->name);
        // An option tied to commands names them first: one that only watch takes reads "(watch)
        // ...". An option without owners goes with every command and gets no such mark.
        if (!owners.isEmpty())
            help = QStringLiteral("(%1) %2").arg(owners.join(QStringLiteral(", ")), help);
        text += helpEntry(head, help);
    }
    return text;
}

// The network ports -p takes, each with what it does.
QString networkHelp()
{
    QString text;
    // Each scheme brings its own form and help line, so a scheme added to that table appears here
    // without a change.
    for (const NetScheme &s : NetScheme::all())
        text += helpEntry(QLatin1String(s.form), s.helpLine());
    return text;
}

} // namespace

// Builds the fields part itself, takes the other lists from the helpers above and sets them into
// one fixed text. Only then does fitted break the long lines, so the fixed text and the field
// lines may be wider than the console here.
QString helpText()
{
    QString fields;
    for (const Module::Register &r : Module::registers()) {
        // "write only" is what remains after the other two, so a register that is neither readable
        // nor writable would be shown as that too.
        QString access = r.readable && r.writable ? QStringLiteral("read/write")
                         : r.readable             ? QStringLiteral("read only")
                                                  : QStringLiteral("write only");
        QString detail = QString::fromLatin1(r.help);
        const QStringList names = valuesTaken(r);
        const QStringList codes = codesTaken(r);
        // Names win over a range: rangeText is printed only for a register without names. In it
        // "~" stands between the limits, so "0~50" is shown as "0 to 50"; an empty rangeText adds
        // nothing.
        if (!names.isEmpty()) {
            detail += QStringLiteral(": ") + names.join(QStringLiteral(", "));
            if (!codes.isEmpty())
                detail += QStringLiteral(", or their codes ") + codes.join(QStringLiteral(", "));
        } else if (*r.rangeText)
            detail += QStringLiteral(", %1").arg(
                QString::fromLatin1(r.rangeText).replace(QLatin1Char('~'), QStringLiteral(" to ")));
        // The unit's own text is not printed: any unit that is not empty is shown as degrees
        // Celsius.
        if (*r.unit)
            detail += QStringLiteral(", in degrees Celsius");
        // The name is padded to 16 behind two blanks, so the detail starts at column 18. fitted
        // finds that column by the gap and continues a long field line there, which needs names of
        // at most 14 characters to leave two blanks.
        fields += QStringLiteral("  %1%2 (%3)\n").arg(QString::fromLatin1(r.name).leftJustified(16), detail, access);
    }

    // Each arg call fills the lowest place numbers still left: the first takes %1 to %7, then %8,
    // then %9, and the last %10 to %12. The order of calls must follow the numbers, and a text put
    // in early must not hold "%" and a digit, or a later call would fill it. sensor_type must stay
    // in the register table, as the result of findRegister is used unchecked; its second value
    // serves as the example. The connect timeout is divided as an integer, so 2500 ms would be
    // shown as 2 s.
    return fitted(
        QStringLiteral("Usage: vk83ctl [OPTION]... COMMAND [ARGUMENT]...\n"
                       "Read, configure and log VK83 temperature transmitters over Modbus RTU.\n"
                       "\n"
                       "vk83ctl speaks to the module by field name, in the module's own units: tenths of a\n"
                       "degree, sensor and output-mode names, the fault value %4 shown as a fault. It uses\n"
                       "the port numbering and the remembered port and rate of the window vk83tool, and\n"
                       "talks to station 0 by default, which the module answers.\n"
                       "Output is aligned \"name value unit\" lines; --json gives one JSON document instead.\n"
                       "Errors go to standard error, one line each.\n"
                       "\n"
                       "Commands:\n"
                       "%2"
                       "\n"
                       "Options:\n"
                       "%3"
                       "\n"
                       "Network ports:\n"
                       "  -p (and scan --ports) also take a serial device server or a Modbus TCP gateway:\n"
                       "%8"
                       "  HOST is a name, an IPv4 address or an IPv6 address in brackets. A connection that\n"
                       "  is not made within %9 s fails (exit 2). Each reply wait is --timeout plus the round\n"
                       "  trip measured when the connection was made.%10\n"
                       "\n"
                       "MQTT (watch --mqtt):\n"
                       "  Topics under PREFIX/MODULE/, MODULE being the name given with --name (one station)\n"
                       "  or --names (a line), else the port and station (e.g. COM3_0, dev_ttyUSB0_1):\n"
                       "  state    one JSON object per sample, QoS 1: time, ch1, ch2, module_temp, unit, and\n"
                       "           ch1_fault, ch2_fault, module_temp_fault; a value is null when there is\n"
                       "           none, with its _fault true for a failed sensor; module_temp_time when\n"
                       "           the module temperature was read; \"lost\": true while the module does\n"
                       "           not answer or its port is gone\n"
                       "  status   retained: online only once the module has answered in this run, and\n"
                       "           while it answers; lost while it does not or its port or server is gone;\n"
                       "           offline at a clean end. A watch of one\n"
                       "           station has it as its last will, which the broker publishes when\n"
                       "           vk83ctl dies or its connection breaks\n"
                       "  dropped  retained: how many samples the full queue dropped\n"
                       "  A line (--stations) has one connection and so one will: the bridge's own status,\n"
                       "  PREFIX/bridge/PORT/status, online while the watch runs, offline at its end and\n"
                       "  by the will. After a kill only that one goes offline; the modules' statuses stay\n"
                       "  online, so a module is up while its status and the bridge's both say online.\n"
                       "  While the broker is away samples wait in a queue (--mqtt-queue; the oldest go\n"
                       "  first) and are published in order once it is back; sampling never stops for the\n"
                       "  broker. An unusable URL or credentials file: exit 1 before anything is sent; a\n"
                       "  broker that refuses the credentials: exit 2. Nothing from the broker reaches\n"
                       "  the module.\n"
                       "\n"
                       "Fields:\n"
                       "%1"
                       "\n"
                       "  Numbers use a dot as decimal separator; tenths are rounded as the window rounds\n"
                       "  them (nearest, halves to even). out1.fullscale and out2.fullscale are the register's\n"
                       "  integer, the same for reading and writing. In JSON a failed sensor reads\n"
                       "  \"value\": null with \"fault\": true; every field also gives its \"raw\" register value.\n"
                       "\n"
                       "Exit status:\n"
                       "  0  success\n"
                       "  1  usage or invalid input (nothing was sent)\n"
                       "  2  port missing, busy, not permitted or lost, or a broker that refuses the\n"
                       "     login of watch --mqtt (a user name and password it does not take, or none)\n"
                       "  3  no valid reply after the retries\n"
                       "  4  the module answered with a Modbus exception (named in the message)\n"
                       "  5  a value read back differs from what was written\n"
                       "  6  the module was read, but the output file could not be written\n"
                       "     (dump -o checks that it can write the file before it sends anything), or\n"
                       "     the broker did not acknowledge every sample of watch --mqtt --count N (a\n"
                       "     watch stopped by a signal ends with 0 and says how many were not)\n"
                       "\n"
                       "Examples:\n"
                       "  vk83ctl -p COM3 read ch1 ch2\n"
                       "                           both channel temperatures of the module on COM3\n"
                       "  vk83ctl -p %12 --json read\n"
                       "                           every readable field as one JSON document\n"
                       "  vk83ctl set sensor_type=%5 offset1=-0.5 out1.mode=4-20mA/2-10V\n"
                       "                           configure the module on the remembered port\n"
                       "  vk83ctl dump -o line7.json\n"
                       "                           save a module's measurement profile\n"
                       "  vk83ctl apply line7.json\n"
                       "                           give another module the same profile\n"
                       "  vk83ctl watch --interval 5 --csv > commissioning.csv\n"
                       "                           log the temperatures every 5 s until Ctrl-C\n"
                       "  vk83ctl -p COM3 watch --mqtt mqtt://broker.local/plant/line3 --quiet\n"
                       "                           publish the module's readings to a broker\n"
                       "  vk83ctl -p COM3 scan --stations 1-247\n"
                       "                           list every module on the bus with its station and rate\n"
                       "  vk83ctl -a 1 set station=5 --yes\n"
                       "                           move the module at station 1 to station 5\n"
                       "\n"
                       "Files:\n"
                       "  %11\n"
                       "                           the window's settings: Ports/COMn pins a number to a device,\n"
                       "                           Config/ComPort and Config/BaudRate are the remembered port\n"
                       "                           and rate, %6 and %7 the debug values\n")
            .arg(fields, commandsHelp(), optionsHelp(), QString::number(Module::kFaultRaw),
                 Module::findRegister(QStringLiteral("sensor_type"))->values.value(1).name, debugKey(true),
                 debugKey(false))
            .arg(networkHelp())
            .arg(NetAddress::kConnectTimeoutMs / 1000)
            .arg(PortSystem::kKernelRs485 ? QStringLiteral(" --rs485 is for a local port only.") : QString(),
                 SettingsStore::shownPath(), PortSystem::deviceExample()));
}

} // namespace Cli
