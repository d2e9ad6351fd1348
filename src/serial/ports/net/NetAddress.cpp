#include "NetAddress.h"

#include "NetScheme.h"

bool NetAddress::looksLikeNetwork(const QString &text)
{
    return NetScheme::find(text) != nullptr;
}

bool NetAddress::rateFixed() const
{
    return scheme && scheme->rateFixed();
}

NetAddress NetAddress::parse(const QString &text, QString *error)
{
    const QString t = text.trimmed();
    const NetScheme *scheme = NetScheme::find(t);
    if (!scheme)
        return {};
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(t, why);
        return NetAddress();
    };

    QString rest = t.mid(static_cast<int>(qstrlen(scheme->prefix)));
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    // A gateway serves several stations: the path names the unit.
    QString unitText;
    bool unitGiven = false;
    if (scheme->unitPath) {
        const int slash = rest.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            unitText = rest.mid(slash + 1);
            rest = rest.left(slash);
            unitGiven = true;
        }
    }
    QString host, portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(QStringLiteral("unclosed [ in the host"));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return fail(QStringLiteral("expected :PORT after the host"));
            portText = after.mid(1);
        }
    } else {
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0 && rest.indexOf(QLatin1Char(':')) != colon)
            return fail(QStringLiteral("an IPv6 host goes in brackets: [::1]:PORT"));
        host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0)
            portText = rest.mid(colon + 1);
    }
    if (host.isEmpty())
        return fail(QStringLiteral("no host name"));
    for (const QChar ch : host)
        if (ch.isSpace() || ch == QLatin1Char('/') || ch == QLatin1Char('[') || ch == QLatin1Char(']'))
            return fail(QStringLiteral("%1 is no host name").arg(host));

    NetAddress a;
    a.kind = scheme->kind;
    a.scheme = scheme;
    a.host = host;
    if (unitGiven) {
        bool ok = false;
        const uint unit = unitText.toUInt(&ok, 10);
        if (!ok || unit > uint(kHighestUnit))
            return fail(QStringLiteral("unit %1 is not a number from %2 to %3")
                            .arg(unitText)
                            .arg(kDefaultUnit)
                            .arg(kHighestUnit));
        a.unit = int(unit);
        a.unitGiven = true;
    }
    if (portText.isEmpty()) {
        if (!scheme->defaultPort)
            return fail(QStringLiteral("no port number (HOST:PORT)"));
        a.port = scheme->defaultPort;
        return a;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return fail(QStringLiteral("port %1 is not a number from 1 to 65535").arg(portText));
    a.port = static_cast<quint16>(port);
    return a;
}

QString NetAddress::toString() const
{
    if (!scheme)
        return QString();
    const QString h = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    // One pass: a host may itself hold "%1"-like text.
    const QString unitPart = unitGiven ? QStringLiteral("/%1").arg(unit) : QString();
    return QStringLiteral("%1%2:%3%4").arg(QLatin1String(scheme->prefix), h, QString::number(port), unitPart);
}
