#include "Link.h"

#include "ModbusLink.h"
#include "NetAddress.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace Cli {

namespace {

// A link that could not be made: every exchange says why.
class MissingLink : public Link {
public:
    explicit MissingLink(QString why) : m_why(std::move(why)) {}
    LinkResult read(quint16, int, QVector<quint16> &) override { return {ExitPort, m_why}; }
    LinkResult write(quint16, quint16) override { return {ExitPort, m_why}; }
    void setStation(int) override {}

private:
    QString m_why;
};

using MakeNetLink = Link *(*)(const LineParams &);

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

// The links to serial device servers live in a module of their own
// (vk83ctl-net), loaded for such a port only: Qt Network and the libraries
// it brings cost every run's start otherwise. It lies beside the program
// (a build tree, Windows) or in the library folder an install puts it in.
MakeNetLink netLinkMaker(QString &why)
{
    static MakeNetLink make = nullptr;
    if (make)
        return make;
    needApplication();
    const QDir programDir(QCoreApplication::applicationDirPath());
    QStringList failures;
    for (const QString &dir : {programDir.path(), programDir.filePath(QStringLiteral(VK83_MODULE_DIR))}) {
        QLibrary module(QDir(dir).filePath(QStringLiteral("vk83ctl-net")));
        if (module.load()) {
            make = reinterpret_cast<MakeNetLink>(module.resolve("vk83ctlNetLink"));
            if (make)
                return make;
        }
        failures << module.errorString();
    }
    why = failures.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace

void keepArguments(int argc, char **argv)
{
    g_argc = argc;
    g_argv = argv;
}

std::unique_ptr<Link> makeLink(const LineParams &p)
{
    const NetAddress a = NetAddress::parse(p.device);
    if (a.kind == NetAddress::Raw || a.kind == NetAddress::Rfc2217) {
        QString why;
        if (const MakeNetLink make = netLinkMaker(why))
            return std::unique_ptr<Link>(make(p));
        return std::make_unique<MissingLink>(
            QStringLiteral("port %1: the module for network ports (vk83ctl-net) does not load: %2").arg(p.device, why));
    }
    return std::make_unique<ModbusLink>(p);
}

} // namespace Cli
