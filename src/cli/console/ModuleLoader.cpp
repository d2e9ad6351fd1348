#include "ModuleLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QStringList>

namespace Cli {

namespace {

int g_argc = 0;
char **g_argv = nullptr;

// Qt's application object, which a network link's sockets need for their
// event loop; a serial read goes without (main.cpp).
void needApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = g_argc;
    static QCoreApplication application(argc, g_argv);
}

} // namespace

void keepArguments(int argc, char **argv)
{
    g_argc = argc;
    g_argv = argv;
}

QFunctionPointer moduleSymbol(const char *name, const char *symbol, QString &why)
{
    needApplication();
    const QDir programDir(QCoreApplication::applicationDirPath());
    QStringList failures;
    for (const QString &dir : {programDir.path(), programDir.filePath(QStringLiteral(VK83_MODULE_DIR))}) {
        QLibrary module(QDir(dir).filePath(QLatin1String(name)));
        if (module.load()) {
            if (const QFunctionPointer f = module.resolve(symbol))
                return f;
        }
        failures << module.errorString();
    }
    why = failures.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace Cli
