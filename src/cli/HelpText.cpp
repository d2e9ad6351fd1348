// vk83ctl --help: the manual page is made from this text (help2man), so it
// carries the usage line, the description, options, commands, fields, exit
// status and examples.
#include "CliOptions.h"
#include "RegisterTable.h"

namespace Cli {

QString helpText()
{
    QString fields;
    for (const Module::Register &r : Module::registers()) {
        QString access = r.readable && r.writable ? QStringLiteral("read/write") : r.readable ? QStringLiteral("read only")
                                                                                               : QStringLiteral("write only");
        QString detail = QString::fromLatin1(r.help);
        QStringList names = Module::valueNames(r);
        if (r.windowField == Module::Field::bt)
            names.removeAt(Module::kBtUnsupportedIndex); // refused when written
        if (!names.isEmpty())
            detail += QStringLiteral(": ") + names.join(QStringLiteral(", "));
        else if (*r.rangeText)
            detail += QStringLiteral(", %1").arg(QString::fromLatin1(r.rangeText).replace(QLatin1Char('~'), QStringLiteral(" to ")));
        if (*r.unit)
            detail += QStringLiteral(", in degrees Celsius");
        fields += QStringLiteral("  %1%2 (%3)\n").arg(QString::fromLatin1(r.name).leftJustified(16), detail, access);
    }

    return QStringLiteral(
               "Usage: vk83ctl [OPTION]... COMMAND [ARGUMENT]...\n"
               "Read, configure and log VK83 temperature transmitters over Modbus RTU.\n"
               "\n"
               "vk83ctl speaks to the module by field name, in the module's own units: tenths of a\n"
               "degree, sensor and output-mode names, the fault value -2048 shown as a fault. It uses\n"
               "the port numbering and the remembered port and rate of the window vk83tool, and\n"
               "talks to station 0 by default, which the module answers.\n"
               "Output is aligned \"name value unit\" lines; --json gives one JSON document instead.\n"
               "Errors go to standard error, one line each.\n"
               "\n"
               "Commands:\n"
               "  ports                    list the port numbers (COMn) and their devices\n"
               "  scan [--ports LIST] [--rates LIST] [--stations LIST]\n"
               "                           find modules: every port and rate at station 0, or with\n"
               "                           --stations an inventory of a multi-drop bus (each answering\n"
               "                           station with its rate and random_id)\n"
               "  read [FIELD]...          read fields (default: every readable field)\n"
               "  set FIELD=VALUE...       write fields, then read each back and compare; refused\n"
               "                           before anything is sent when a value is out of range;\n"
               "                           --no-verify skips the read-back; line settings (station,\n"
               "                           baud, parity, stop_bits) need --yes\n"
               "  dump [-o FILE]           write the measurement profile as JSON (sensor type,\n"
               "                           offsets, both outputs' mode, limits and full-scale)\n"
               "  apply FILE [--dry-run]   check a profile (- for standard input), write what differs,\n"
               "                           read everything back; --dry-run prints the frames instead\n"
               "  watch [--interval SECONDS] [--count N] [--csv]\n"
               "                           log ch1, ch2 and module_temp every interval (default 1 s)\n"
               "                           until N samples or Ctrl-C; a lost reply is an empty cell;\n"
               "                           with --json one JSON object per line\n"
               "  debug on|off             enter or leave the module's debug mode; sent within 2 s of\n"
               "                           power-up it resets the line to 9600 baud, 8N1, station 1\n"
               "\n"
               "Options:\n"
               "  -p, --port COMn|PATH     port number as the window numbers it, or a device path\n"
               "                           (default: the window's remembered port)\n"
               "  -b, --baud RATE          line rate (default: the window's remembered rate, else 9600)\n"
               "      --parity none|odd|even\n"
               "                           parity of the line (default none)\n"
               "      --stop-bits 1|2      stop bits of the line (default 1)\n"
               "  -a, --station N          station address 0-247 (default 0)\n"
               "      --timeout MS         reply timeout in milliseconds (default 500)\n"
               "      --retries N          tries again after a silent or damaged reply (default 2)\n"
               "      --rs485              switch the port to kernel RS-485 mode\n"
               "      --json               print one JSON document on standard output\n"
               "  -v, --verbose            print every frame on standard error as hex\n"
               "  -y, --yes                (set) allow changing the module's line settings\n"
               "      --no-verify          (set) do not read back what was written\n"
               "      --dry-run            (apply) print the frames, write nothing\n"
               "  -o, --output FILE        (dump) write the profile to FILE\n"
               "      --interval SECONDS   (watch) time between samples\n"
               "      --count N            (watch) stop after N samples\n"
               "      --csv                (watch) CSV with a header line\n"
               "      --ports LIST         (scan) ports, e.g. COM1,COM2 or device paths\n"
               "      --rates LIST         (scan) rates, e.g. 9600,19200\n"
               "      --stations LIST      (scan) stations, e.g. 1-247 or 1,5,9\n"
               "  -h, --help               show this help and exit\n"
               "      --version            show the version and exit\n"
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
               "  2  port missing, busy, not permitted or lost\n"
               "  3  no valid reply after the retries\n"
               "  4  the module answered with a Modbus exception (named in the message)\n"
               "  5  a value read back differs from what was written\n"
               "\n"
               "Examples:\n"
               "  vk83ctl -p COM3 read ch1 ch2\n"
               "                           both channel temperatures of the module on COM3\n"
               "  vk83ctl -p /dev/ttyUSB0 --json read\n"
               "                           every readable field as one JSON document\n"
               "  vk83ctl set sensor_type=PT1000 offset1=-0.5 out1.mode=4-20mA/2-10V\n"
               "                           configure the module on the remembered port\n"
               "  vk83ctl dump -o line7.json\n"
               "                           save a module's measurement profile\n"
               "  vk83ctl apply line7.json\n"
               "                           give another module the same profile\n"
               "  vk83ctl watch --interval 5 --csv > commissioning.csv\n"
               "                           log the temperatures every 5 s until Ctrl-C\n"
               "  vk83ctl -p COM3 scan --stations 1-247\n"
               "                           list every module on the bus with its station and rate\n"
               "  vk83ctl -a 1 set station=5 --yes\n"
               "                           move the module at station 1 to station 5\n"
               "\n"
               "Files:\n"
               "  ~/.config/vk83tool.ini   the window's settings: Ports/COMn pins a number to a device,\n"
               "                           Config/ComPort and Config/BaudRate are the remembered port\n"
               "                           and rate, Module/DebugEnter and Module/DebugLeave the debug values\n")
        .arg(fields);
}

} // namespace Cli
