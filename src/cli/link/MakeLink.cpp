#include "Link.h"

#include "ModbusTransport.h"
#include "MqttPublisher.h"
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

using MakeNetTransport = Transport *(*)(const LineParams &);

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

// A module of vk83ctl's own, loaded for what needs it only: Qt Network and
// libmosquitto, with the libraries they bring, cost every run's start
// otherwise. It lies beside the program (a build tree, Windows) or in the
// library folder an install puts it in.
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

// The transport to serial device servers (vk83ctl-net).
MakeNetTransport netTransportMaker(QString &why)
{
    static MakeNetTransport make = nullptr;
    if (!make)
        make = reinterpret_cast<MakeNetTransport>(moduleSymbol("vk83ctl-net", "vk83ctlNetTransport", why));
    return make;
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
    std::unique_ptr<Transport> transport;
    if (a.kind == NetAddress::Raw || a.kind == NetAddress::Rfc2217) {
        QString why;
        const MakeNetTransport make = netTransportMaker(why);
        if (!make)
            return std::make_unique<MissingLink>(
                QStringLiteral("port %1: the module for network ports (vk83ctl-net) does not load: %2").arg(p.device, why));
        transport.reset(make(p));
    } else if (a.kind == NetAddress::ModbusTcp) {
        transport = std::make_unique<ModbusTcpTransport>(p);
    } else {
        transport = std::make_unique<RtuTransport>(p);
    }
    return std::make_unique<ExchangeLink>(p, std::move(transport));
}

std::unique_ptr<MqttPublisher> makeMqttPublisher(const MqttTarget &target, const MqttLayout &layout, QString &why)
{
    static MakeMqttPublisher make = nullptr;
    if (!make) {
        QString failure;
        make = reinterpret_cast<MakeMqttPublisher>(moduleSymbol("vk83ctl-mqtt", "vk83ctlMqttPublisher", failure));
        if (!make) {
            why = QStringLiteral("the module for MQTT (vk83ctl-mqtt) does not load: %1").arg(failure);
            return nullptr;
        }
    }
    return std::unique_ptr<MqttPublisher>(make(target, layout, why));
}

} // namespace Cli
