#pragma once
// vk83ctl's command line: the options and the command with its arguments,
// checked for form only (a field's value is checked by the command).

#include "Link.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace Module {
struct Register;
}

namespace Cli {

struct Options {
    QString command;
    QStringList args;

    QString port;          // -p: COMn or a device path; empty: the remembered port
    int baud = 0;          // -b; 0: the remembered rate
    char parity = 'N';
    int stopBits = 1;
    bool framingSet = false; // --parity or --stop-bits given
    int station = kDefaultStation;
    bool stationSet = false; // -a given
    int timeoutMs = kDefaultTimeoutMs;
    bool timeoutSet = false;
    int retries = kDefaultRetries;
    bool rs485 = false;
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool bashCompletion = false; // hidden: print the completion script

    // Options of single commands.
    bool yes = false;       // set: allow line settings
    bool noVerify = false;  // set
    bool dryRun = false;    // apply
    QString outFile;        // dump -o
    double interval = 1.0;  // watch
    int count = 0;          // watch; 0 until interrupted
    bool csv = false;       // watch
    QString mqttUrl;        // watch --mqtt
    QString mqttCredentials, mqttCaFile, mqttCertFile, mqttKeyFile;
    QString mqttClientId;   // empty: the library's own, a fresh session each time
    int mqttQueue = 0;      // 0: the default bound
    bool haDiscovery = false;
    QString haPrefix;       // watch --ha-prefix; empty: Home Assistant's own
    bool haRemove = false;  // watch --ha-remove
    QString moduleName;     // watch --name: one station's module in its topics
    QString moduleNames;    // watch --names: a line's, STATION=NAME,...
    bool quiet = false;     // watch: no samples on standard output
    double moduleInterval = -1; // watch: seconds between module temperature reads; < 0: the default
    QString serve;          // watch --serve [HOST:]PORT: the line served over Modbus TCP
    bool serveWrites = false; // watch --serve-writes: clients' writes reach the modules
    QString rates, ports, stations; // scan
};

// watch reads the module temperature, which changes slowly, this often by
// default: 32 modules at 9600 baud then still have CH1 and CH2 every second.
constexpr double kDefaultModuleIntervalS = 30;

// How the bash completion offers an option's value; Rates: the module's
// rates a PC port opens.
enum class ValueCompletion { None, Words, Rates, Port, File };

// One row per option, in the order --help lists them: parsing, --help and
// the bash completion come from it. An option only some command takes is
// named in that command's row (CommandTable.cpp).
struct Option {
    const char *shortName; // "-p", or nullptr
    const char *longName;  // "--port"
    const char *valueName; // its value in --help ("COMn|PATH"); nullptr for a switch
    const char *help;      // its --help lines, joined by '\n'; nullptr: not shown
    ValueCompletion completion;
    const char *words;     // the values offered for ValueCompletion::Words
    // Takes the value (empty for a switch); what is wrong with it, or empty.
    std::function<QString(Options &, const QString &)> take;
};
const QVector<Option> &optionTable();

struct Parsed {
    Options options;
    QString error; // a usage error, one line
};

Parsed parseArguments(const QStringList &arguments); // without the program name

// "1-5,9" -> {1,2,3,4,5,9}, each number once in the order first given ("1,1"
// -> {1}); false on a malformed list or a number outside lo..hi.
bool parseNumberList(const QString &text, int lo, int hi, QList<int> &out);

QString helpText();
QString bashCompletion();
// The values of a list field that the command line accepts, as --help and
// the completion name them, and the codes it takes as well (out1.mode=1).
QStringList valuesTaken(const Module::Register &r);
QStringList codesTaken(const Module::Register &r);
QString versionText();

} // namespace Cli
