#include "IniDocument.h"

#include <QSet>

namespace {
bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isCommentMark(QChar c)
{
    return c == QLatin1Char(';') || c == QLatin1Char('#');
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

IniDocument::Line IniDocument::readLine(const QString &text)
{
    Line line;
    line.text = text;
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    if (i == text.size()) {
        line.kind = Line::Blank;
        return line;
    }
    if (isCommentMark(text[i])) {
        line.kind = Line::Comment;
        return line;
    }
    if (text[i] == QLatin1Char('[')) {
        const qsizetype close = text.indexOf(QLatin1Char(']'), i + 1);
        line.kind = close < 0 ? Line::Unread : Line::Section;
        if (close >= 0)
            line.name = text.mid(i + 1, close - i - 1).trimmed();
        return line;
    }
    const qsizetype eq = text.indexOf(QLatin1Char('='), i);
    line.name = eq < 0 ? QString() : text.mid(i, eq - i).trimmed();
    if (line.name.isEmpty()) {
        line.kind = Line::Unread;
        return line;
    }
    line.kind = Line::Key;
    qsizetype start = eq + 1;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    if (start < text.size() && text[start] == QLatin1Char('"')) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), start + 1);
        if (close > start) {
            line.value = text.mid(start + 1, close - start - 1);
            line.valueStart = start;
            line.valueEnd = close + 1;
            return line;
        }
    }
    qsizetype end = start;
    while (end < text.size() && !(isCommentMark(text[end]) && (end == start || isSpace(text[end - 1]))))
        ++end;
    while (end > start && isSpace(text[end - 1]))
        --end;
    line.value = text.mid(start, end - start);
    line.valueStart = start;
    line.valueEnd = end;
    return line;
}

IniDocument IniDocument::parse(const QByteArray &bytes, const QByteArray &newLineEnd)
{
    IniDocument doc;
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF")) {
        doc.m_bom = true;
        body.remove(0, 3);
    }
    doc.m_lineEnd = body.contains("\r\n") ? QByteArray("\r\n") : body.contains('\n') ? QByteArray("\n") : newLineEnd;
    if (body.isEmpty())
        return doc;
    QStringList texts = QString::fromUtf8(body).split(QLatin1Char('\n'));
    doc.m_endsWithLineEnd = texts.last().isEmpty();
    if (doc.m_endsWithLineEnd)
        texts.removeLast();
    for (QString &t : texts) {
        if (t.endsWith(QLatin1Char('\r')))
            t.chop(1);
        doc.m_lines.append(readLine(t));
    }
    return doc;
}

QByteArray IniDocument::toBytes() const
{
    QByteArray out = m_bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        out += m_lines[i].text.toUtf8();
        if (i + 1 < m_lines.size() || m_endsWithLineEnd)
            out += m_lineEnd;
    }
    return out;
}

qsizetype IniDocument::find(const QString &section, const QString &key) const
{
    bool inSection = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &l = m_lines[i];
        if (l.kind == Line::Section)
            inSection = sameName(l.name, section);
        else if (inSection && l.kind == Line::Key && sameName(l.name, key))
            return i;
    }
    return -1;
}

bool IniDocument::contains(const QString &section, const QString &key) const
{
    return find(section, key) >= 0;
}

QString IniDocument::value(const QString &section, const QString &key, const QString &defaultValue) const
{
    const qsizetype i = find(section, key);
    return i < 0 ? defaultValue : m_lines[i].value;
}

QMap<QString, QString> IniDocument::section(const QString &section) const
{
    QMap<QString, QString> out;
    QSet<QString> seen;
    bool inSection = false;
    for (const Line &l : m_lines) {
        if (l.kind == Line::Section)
            inSection = sameName(l.name, section);
        else if (inSection && l.kind == Line::Key && !seen.contains(l.name.toLower())) {
            seen.insert(l.name.toLower());
            out.insert(l.name, l.value);
        }
    }
    return out;
}

QStringList IniDocument::unreadLines(const QString &section) const
{
    QStringList out;
    bool inSection = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &l = m_lines[i];
        if (l.kind == Line::Section)
            inSection = sameName(l.name, section);
        else if (inSection && l.kind == Line::Unread)
            out << QStringLiteral("%1: %2").arg(i + 1).arg(l.text.trimmed());
    }
    return out;
}

QString IniDocument::written(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const bool quote = !v.isEmpty() && (isSpace(v.front()) || isSpace(v.back()) || isCommentMark(v.front()) ||
                                        v.front() == QLatin1Char('"') || v.contains(QLatin1String(" ;")) ||
                                        v.contains(QLatin1String(" #")) || v.contains(QLatin1String("\t;")) ||
                                        v.contains(QLatin1String("\t#")));
    return quote ? QLatin1Char('"') + v + QLatin1Char('"') : v;
}

bool IniDocument::setValue(const QString &section, const QString &key, const QString &value)
{
    const qsizetype i = find(section, key);
    if (i >= 0) {
        Line &l = m_lines[i];
        if (l.value == value)
            return false;
        QString rest = l.text.mid(l.valueEnd);
        // A comment right after the '=' stays a comment after the value.
        if (!rest.isEmpty() && isCommentMark(rest.front()))
            rest.prepend(QLatin1Char(' '));
        l = readLine(l.text.left(l.valueStart) + written(value) + rest);
        return true;
    }
    const Line added = readLine(key + QLatin1Char('=') + written(value));
    // After the section's last key (or its heading), so that comments and
    // blank lines that follow it stay with what comes next.
    qsizetype at = -1;
    bool inSection = false;
    for (qsizetype j = 0; j < m_lines.size(); ++j) {
        const Line &l = m_lines[j];
        if (l.kind == Line::Section) {
            inSection = sameName(l.name, section);
            if (inSection)
                at = j;
        } else if (inSection && (l.kind == Line::Key || l.kind == Line::Unread)) {
            at = j;
        }
    }
    if (at >= 0) {
        m_lines.insert(at + 1, added);
        if (at + 1 == m_lines.size() - 1)
            m_endsWithLineEnd = true;
        return true;
    }
    if (!m_lines.isEmpty() && m_lines.last().kind != Line::Blank)
        m_lines.append(readLine(QString()));
    m_lines.append(readLine(QLatin1Char('[') + section + QLatin1Char(']')));
    m_lines.append(added);
    m_endsWithLineEnd = true;
    return true;
}

bool IniDocument::remove(const QString &section, const QString &key)
{
    const qsizetype i = find(section, key);
    if (i < 0)
        return false;
    m_lines.removeAt(i);
    return true;
}
