// vk83ctl --bash-completion: the bash completion script, made at build time
// from the command, option and field tables.
#include "CliOptions.h"
#include "CommandTable.h"
#include "RegisterTable.h"

namespace Cli {

namespace {

// Bash splits these lists at blanks again, both in compgen -W and when a variable is expanded into
// it. The text lands between double quotes in the script, so an entry must hold no blank, double
// quote or dollar sign.
QString words(const QStringList &list)
{
    return list.join(QLatin1Char(' '));
}

// "-o --output": the names of an option.
QStringList optionNames(const Option &o)
{
    QStringList names;
    // A null shortName means the option has only its long form; longName is used unchecked, so
    // each table entry needs one.
    if (o.shortName)
        names << QLatin1String(o.shortName);
    return names << QLatin1String(o.longName);
}

// The options only this command takes, as the completion offers them.
QString ownOptions(const Command &c)
{
    // Each option brings a leading blank, so commandCase can put this text directly behind
    // $options; a command without own options gives an empty text and leaves that list as it is.
    QString text;
    for (const Option &o : optionTable())
        if (commandOwns(c, QLatin1String(o.longName)))
            text += QLatin1Char(' ') + words(optionNames(o));
    return text;
}

// set's FIELD=VALUE: the values of each list field, fields with the same
// values in one case.
QString valueCases()
{
    QVector<QPair<QStringList, QStringList>> cases; // fields, values
    for (const Module::Register &r : Module::registers()) {
        const QStringList values = valuesTaken(r) + codesTaken(r);
        // Only set uses these cases, so a read-only field gets none. A field with neither names
        // nor codes gets none either, and the script then offers nothing after its "=".
        if (!r.writable || values.isEmpty())
            continue;
        // Lists are the same only with equal entries in equal order. The first field with a list
        // opens the case and later ones join it: if out1.mode and out2.mode take the same values,
        // they share the pattern "out1.mode | out2.mode".
        auto same = std::find_if(cases.begin(), cases.end(), [&](const auto &c) { return c.second == values; });
        if (same != cases.end())
            same->first << QLatin1String(r.name);
        else
            cases.append({{QLatin1String(r.name)}, values});
    }
    QString text;
    for (const auto &c : cases)
        text += QStringLiteral("                    %1) values=\"%2\" ;;\n")
                    .arg(c.first.join(QStringLiteral(" | ")), words(c.second));
    return text;
}

// Makes one arm of the script's "case $command in", which runs once the command word is known;
// c.arguments decides what the arm offers for the word being typed.
QString commandCase(const Command &c)
{
    const QString own = ownOptions(c);
    // $options stays a variable for the script to expand, while the command's own options are
    // written out here, so an arm offers the options of every command plus its own.
    auto options = [&](const QString &indent) {
        return QStringLiteral("%1COMPREPLY=($(compgen -W \"$options%2\" -- \"$cur\"))\n").arg(indent, own);
    };
    const QString in12(12, QLatin1Char(' ')), in16(16, QLatin1Char(' '));
    QString body;
    switch (c.arguments) {
    case Arguments::None: body = options(in12); break;
    case Arguments::ReadFields:
        body = QStringLiteral("            if [[ $cur == -* ]]; then\n") + options(in16) +
               QStringLiteral("            else\n"
                              "                COMPREPLY=($(compgen -W \"$fields_read\" -- \"$cur\"))\n"
                              "            fi\n");
        break;
    case Arguments::Assignments:
        // The word has three stages: an option, a value after "=", or a field name still being
        // typed. For "sensor_type=P" the script cuts at the first "=", giving field sensor_type
        // and value P, and replies with bare values, since readline replaces only what follows the
        // "=". A field name is completed with "=" attached (-S =), and nospace keeps readline from
        // adding a blank, so the value can follow at once.
        body = QStringLiteral("            if [[ $cur == -* ]]; then\n") + options(in16) +
               QStringLiteral("            elif [[ $cur == *=* ]]; then\n"
                              "                local field=${cur%%=*} value=${cur#*=} values=\"\"\n"
                              "                case $field in\n") +
               valueCases() +
               QStringLiteral("                esac\n"
                              "                COMPREPLY=($(compgen -W \"$values\" -- \"$value\"))\n"
                              "            else\n"
                              "                COMPREPLY=($(compgen -W \"$fields_write\" -S = -- \"$cur\"))\n"
                              "                compopt -o nospace\n"
                              "            fi\n");
        break;
    case Arguments::JsonFile:
        body = QStringLiteral("            if [[ $cur == -* ]]; then\n") + options(in16) +
               QStringLiteral("            else\n"
                              "                _filedir json\n"
                              "            fi\n");
        break;
    case Arguments::OnOff:
        body = QStringLiteral("            COMPREPLY=($(compgen -W \"on off\" -- \"$cur\"))\n");
        break;
    }
    // One arg call fills both places, so nothing inside body is taken for a place marker.
    return QStringLiteral("        %1)\n%2            ;;\n").arg(QLatin1String(c.name), body);
}

// What follows an option that takes a value: the words it takes (a rate
// among them), a port, a file. Empty for a value nothing completes.
QString optionValueCase(const Option &o, const QString &pattern)
{
    switch (o.completion) {
    case ValueCompletion::None: break;
    case ValueCompletion::Words:
    case ValueCompletion::Rates: {
        QStringList offered;
        // Rates come from the module's list, one entry each. o.words is already a single string of
        // words, so it goes in as one entry and the join leaves it unchanged.
        if (o.completion == ValueCompletion::Rates)
            for (int rate : Module::hostRates())
                offered << QString::number(rate);
        else
            offered << QLatin1String(o.words);
        return QStringLiteral("        %1)\n"
                              "            COMPREPLY=($(compgen -W \"%2\" -- \"$cur\"))\n"
                              "            return\n"
                              "            ;;\n")
            .arg(pattern, words(offered));
    }
    case ValueCompletion::Port:
        // The ports are listed when the user presses Tab, not when the script is made: the first
        // column of "vk83ctl ports", with errors dropped so they don't disturb the prompt. A word
        // starting with "/" gets file names as well, for a device given by path.
        return QStringLiteral("        %1)\n"
                              "            local ports\n"
                              "            ports=$(vk83ctl ports 2>/dev/null | awk '{print $1}')\n"
                              "            COMPREPLY=($(compgen -W \"$ports\" -- \"$cur\"))\n"
                              "            [[ $cur == /* ]] && COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
                              "            return\n"
                              "            ;;\n")
            .arg(pattern);
    case ValueCompletion::File:
        return QStringLiteral("        %1)\n"
                              "            _filedir\n"
                              "            return\n"
                              "            ;;\n")
            .arg(pattern);
    }
    return QString();
}

// The options as the script sees them: those of every command, those that
// take a value, and the cases for what follows them (the values nothing
// completes in one case of their own, last).
struct OptionCases {
    QStringList global, withValue;
    QString valueCases;
};

OptionCases optionCases()
{
    OptionCases out;
    QStringList silent;
    for (const Option &o : optionTable()) {
        // An option without help text is left out of the script's tables here, as optionsHelp
        // leaves it out of --help.
        if (!o.help)
            continue;
        const QStringList names = optionNames(o);
        // An option with owners is not global: ownOptions adds it in the arms of the commands that
        // take it.
        if (optionOwners(QLatin1String(o.longName)).isEmpty())
            out.global << names;
        if (!o.valueName)
            continue;
        // Options owned by a command belong here too, because the script's search for the command
        // word must step over their values as well.
        out.withValue << names;
        if (o.completion == ValueCompletion::None)
            silent << names;
        else
            out.valueCases += optionValueCase(o, names.join(QStringLiteral(" | ")));
    }
    // Without this test an empty list would write a case arm with no pattern, which bash rejects
    // as a syntax error.
    if (!silent.isEmpty())
        out.valueCases += QStringLiteral("        %1)\n"
                                         "            return\n"
                                         "            ;;\n")
                              .arg(silent.join(QStringLiteral(" | ")));
    return out;
}

} // namespace

QString bashCompletion()
{
    // Built once, as its three parts go to different places in the script: global into $options,
    // valueCases into the "case $prev", withValue into the search for the command.
    const OptionCases options = optionCases();
    QString commandCases;
    for (const Command &c : commands())
        commandCases += commandCase(c);

    // _init_completion fills cur, prev, words and cword; -n = keeps "field=value" as one word,
    // which the Assignments arm relies on.
    QString text = QStringLiteral("# bash completion for vk83ctl                               -*- shell-script -*-\n"
                                  "# Made by vk83ctl --bash-completion from its tables: edit those, not this.\n"
                                  "\n"
                                  "_vk83ctl()\n"
                                  "{\n"
                                  "    local cur prev words cword\n"
                                  "    _init_completion -n = || return\n"
                                  "\n");
    text += QStringLiteral("    local commands=\"%1\"\n").arg(words(commandNames()));
    text += QStringLiteral("    local fields_read=\"%1\"\n").arg(words(Module::fieldNames(true, false)));
    text += QStringLiteral("    local fields_write=\"%1\"\n").arg(words(Module::fieldNames(false, true)));
    text += QStringLiteral("    local options=\"%1\"\n").arg(words(options.global));
    text += QStringLiteral("\n"
                           "    case $prev in\n");
    // These cases come before the search for the command and each one returns, so an option's
    // value is not completed as a command or field.
    text += options.valueCases;
    text += QStringLiteral("    esac\n"
                           "\n"
                           "    # The command is the first word that is neither an option nor an option's value.\n"
                           "    local i command=\"\"\n"
                           "    for ((i = 1; i < cword; i++)); do\n"
                           "        case ${words[i]} in\n");
    // This arm must stand before "-*", since bash takes the first pattern that matches. For
    // "vk83ctl -p COM3 read" with a further word being typed, i is 1 at -p, the arm raises it to
    // 2, the loop to 3, and read becomes the command; without the arm COM3 would. The list must
    // not be empty, or the arm has no pattern.
    text += QStringLiteral("            %1)\n").arg(options.withValue.join(QStringLiteral(" | ")));
    text += QStringLiteral("                ((i++))\n"
                           "                ;;\n"
                           "            -*) ;;\n"
                           "            *)\n"
                           "                command=${words[i]}\n"
                           "                break\n"
                           "                ;;\n"
                           "        esac\n"
                           "    done\n"
                           "\n"
                           "    if [[ -z $command ]]; then\n"
                           "        if [[ $cur == -* ]]; then\n"
                           "            COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
                           "        else\n"
                           "            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
                           "        fi\n"
                           "        return\n"
                           "    fi\n"
                           "\n"
                           "    case $command in\n");
    text += commandCases;
    text += QStringLiteral("    esac\n"
                           "} &&\n"
                           "    complete -F _vk83ctl vk83ctl\n"
                           "\n"
                           "# ex: filetype=sh\n");
    return text;
}

} // namespace Cli
