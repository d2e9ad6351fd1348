#include "Profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QMap>
#include <QSet>

namespace Cli {

const char *const kProfileFormat = "vk83ctl-profile";

const QStringList &profileFields()
{
    static const QStringList fields = Module::profileFieldNames();
    return fields;
}

QJsonObject makeProfile(const QMap<QString, quint16> &raw)
{
    QJsonObject doc;
    doc.insert(QStringLiteral("format"), QLatin1String(kProfileFormat));
    doc.insert(QStringLiteral("version"), kProfileVersion);
    QMap<QString, QJsonObject> outputs;
    for (const QString &name : profileFields()) {
        if (!raw.contains(name))
            continue;
        const QJsonValue v = jsonValue(*Module::findRegister(name), raw.value(name));
        const int dot = name.indexOf(QLatin1Char('.'));
        if (dot < 0)
            doc.insert(name, v);
        else
            outputs[name.left(dot)].insert(name.mid(dot + 1), v);
    }
    for (auto it = outputs.cbegin(); it != outputs.cend(); ++it)
        doc.insert(it.key(), it.value());
    return doc;
}

namespace {

// A JSON value as the text a user would type for it; empty for a wrong type.
QString valueText(const Module::Register &r, const QJsonValue &v, QString &typeProblem)
{
    const bool listField = r.isList();
    if (v.isDouble()) {
        if (listField && !r.acceptsCode) {
            typeProblem = QStringLiteral("a name");
            return QString();
        }
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    if (v.isString() && listField)
        return v.toString();
    typeProblem = listField ? QStringLiteral("a name") : QStringLiteral("a number");
    return QString();
}

// The keys that an object of the document (valid JSON) holds more than
// once, named by their path ("out1.upper"): the JSON reader keeps the last
// of them and says nothing.
QStringList repeatedKeys(const QByteArray &text)
{
    struct Level {
        bool object;
        QString path;
        QSet<QString> keys;
        bool expectKey = true;
        QString lastKey;
    };
    QVector<Level> stack;
    QStringList repeated;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '{' || ch == '[') {
            QString path;
            if (!stack.isEmpty() && stack.last().object)
                path = stack.last().path.isEmpty() ? stack.last().lastKey
                                                   : stack.last().path + QLatin1Char('.') + stack.last().lastKey;
            else if (!stack.isEmpty())
                path = stack.last().path;
            stack.append(Level{ch == '{', path, {}, true, {}});
        } else if (ch == '}' || ch == ']') {
            if (!stack.isEmpty())
                stack.removeLast();
        } else if (ch == ',') {
            if (!stack.isEmpty())
                stack.last().expectKey = true;
        } else if (ch == '"') {
            const qsizetype start = i;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (stack.isEmpty() || !stack.last().object || !stack.last().expectKey)
                continue;
            // The key as the reader sees it, escapes and all.
            const QJsonArray one = QJsonDocument::fromJson('[' + text.mid(start, i - start + 1) + ']').array();
            Level &level = stack.last();
            level.lastKey = one.at(0).toString();
            level.expectKey = false;
            if (level.keys.contains(level.lastKey)) {
                const QString name =
                    level.path.isEmpty() ? level.lastKey : level.path + QLatin1Char('.') + level.lastKey;
                if (!repeated.contains(name))
                    repeated << name;
            }
            level.keys.insert(level.lastKey);
        }
    }
    return repeated;
}

} // namespace

bool parseProfile(const QByteArray &text, QVector<ProfileEntry> &entries, QStringList &problems)
{
    entries.clear();
    problems.clear();
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
    if (pe.error != QJsonParseError::NoError) {
        problems << QStringLiteral("not JSON: %1 at offset %2").arg(pe.errorString()).arg(pe.offset);
        return false;
    }
    if (!doc.isObject()) {
        problems << QStringLiteral("not a profile: the document is no JSON object");
        return false;
    }
    for (const QString &key : repeatedKeys(text))
        problems << QStringLiteral("%1: given twice").arg(key);
    const QJsonObject top = doc.object();
    if (top.value(QStringLiteral("format")).toString() != QLatin1String(kProfileFormat))
        problems << QStringLiteral("format: expected \"%1\"").arg(QLatin1String(kProfileFormat));
    const QJsonValue version = top.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != kProfileVersion)
        problems << QStringLiteral("version: expected %1, this vk83ctl reads no other").arg(kProfileVersion);

    // Where each field was given: "out1.upper" at the top and "upper" in
    // "out1" are the same register.
    QMap<QString, QString> givenAs;
    auto take = [&](const QString &field, const QJsonValue &v, const QString &as) {
        if (givenAs.contains(field)) {
            problems << QStringLiteral("%1: given twice, as %2 and %3").arg(field, givenAs.value(field), as);
            return;
        }
        givenAs.insert(field, as);
        if (v.isNull())
            return;
        const Module::Register *r = Module::findRegister(field);
        QString typeProblem;
        const QString t = valueText(*r, v, typeProblem);
        if (!typeProblem.isEmpty()) {
            problems << QStringLiteral("%1: expected %2").arg(field, typeProblem);
            return;
        }
        const Module::Encoded e = Module::encodeValue(*r, t);
        if (!e.raw)
            problems << e.error;
        else
            entries << ProfileEntry{r, *e.raw, t};
    };

    for (auto it = top.begin(); it != top.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("format") || key == QLatin1String("version"))
            continue;
        if (key == QLatin1String("out1") || key == QLatin1String("out2")) {
            if (it.value().isNull())
                continue;
            if (!it.value().isObject()) {
                problems << QStringLiteral("%1: expected an object").arg(key);
                continue;
            }
            const QJsonObject sub = it.value().toObject();
            for (auto s = sub.begin(); s != sub.end(); ++s) {
                const QString field = key + QLatin1Char('.') + s.key();
                if (!profileFields().contains(field))
                    problems << QStringLiteral("%1: unknown key").arg(field);
                else
                    take(field, s.value(), QStringLiteral("\"%1\" in \"%2\"").arg(s.key(), key));
            }
            continue;
        }
        if (!profileFields().contains(key))
            problems << QStringLiteral("%1: unknown key").arg(key);
        else
            take(key, it.value(), QStringLiteral("\"%1\"").arg(key));
    }
    // Written in the profile's order, whatever the file's.
    std::sort(entries.begin(), entries.end(), [](const ProfileEntry &a, const ProfileEntry &b) {
        return profileFields().indexOf(QLatin1String(a.reg->name)) <
               profileFields().indexOf(QLatin1String(b.reg->name));
    });
    return problems.isEmpty();
}

} // namespace Cli
