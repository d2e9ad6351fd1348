#pragma once
// vk83ctl's command line: the options and the command with its arguments,
// checked for form only (a field's value is checked by the command).

#include <QString>
#include <QStringList>

namespace Cli {

struct Options {
    QString command;
    QStringList args;

    QString port;          // -p: COMn or a device path; empty: the remembered port
    int baud = 0;          // -b; 0: the remembered rate
    char parity = 'N';
    int stopBits = 1;
    int station = 0;
    int timeoutMs = 500;
    bool timeoutSet = false;
    int retries = 2;
    bool rs485 = false;
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;

    // Options of single commands.
    bool yes = false;       // set: allow line settings
    bool noVerify = false;  // set
    bool dryRun = false;    // apply
    QString outFile;        // dump -o
    double interval = 1.0;  // watch
    int count = 0;          // watch; 0 until interrupted
    bool csv = false;       // watch
    QString rates, ports, stations; // scan
};

struct Parsed {
    Options options;
    QString error; // a usage error, one line
};

Parsed parseArguments(const QStringList &arguments); // without the program name

// "1-5,9" -> {1,2,3,4,5,9}; false on a malformed list or a number outside lo..hi.
bool parseNumberList(const QString &text, int lo, int hi, QList<int> &out);

QString helpText();
QString versionText();

} // namespace Cli
