#pragma once
// What a command works with: the parsed options, the program's streams and
// link factory, and the line it set up. Errors reach standard error only
// through warn and fail, one line each, after the program's name.

#include "Commands.h"

#include <QString>
#include <QTextStream>
#include <memory>

namespace Cli {

struct Context {
    const Options &o;
    Env &env;
    LineParams line;
    std::unique_ptr<Link> link;

    QTextStream &out() { return *env.out; }
    void warn(const QString &message) { printError(*env.err, message); }
    int fail(int code, const QString &message)
    {
        warn(message);
        return code;
    }
};

} // namespace Cli
