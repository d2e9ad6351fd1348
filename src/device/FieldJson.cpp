#include "FieldJson.h"

namespace Module {

QJsonValue jsonValue(const Register &r, quint16 raw)
{
    const Decoded d = decodeValue(r, raw);
    if (d.fault || !d.known)
        return QJsonValue(QJsonValue::Null);
    if (d.numeric)
        return d.number;
    return d.text;
}

QJsonObject fieldJson(const Register &r, quint16 raw)
{
    const Decoded d = decodeValue(r, raw);
    QJsonObject f{{QStringLiteral("value"), jsonValue(r, raw)},
                  {QStringLiteral("raw"), r.encoding == Encoding::Tenths || r.encoding == Encoding::Plain
                                              ? static_cast<qint16>(raw)
                                              : static_cast<int>(raw)},
                  {QStringLiteral("unit"), QString::fromUtf8(r.unit)}};
    if (r.fault)
        f.insert(QStringLiteral("fault"), d.fault);
    return f;
}

} // namespace Module
