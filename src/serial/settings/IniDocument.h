#pragma once
// The settings file as its user wrote it: every line is kept as it is
// (comments, blank lines, order, keys this tool does not know), and a value
// that changes is changed on its own line. The same reading on every system,
// as Windows' own INI files are read:
// - "[Section]" starts a section; "key=value" lines belong to the last one;
//   section and key names compare without regard to case; the first of two
//   equal keys is the one that counts.
// - A line whose first character (after spaces) is ';' or '#' is a comment,
//   and so is the rest of a line from a ';' or '#' that follows a space.
// - A value is the text after '=' without the spaces around it, taken as it
//   is: a backslash is a backslash ("\\.\COM12" is Windows' device name).
//   A value in double quotes is what lies between them (for a value that
//   begins or ends with spaces, or holds " ;").
// - Lines that are none of these are kept and named by unreadLines().

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class IniDocument {
public:
    // newLineEnd: the line end of lines added to a file that has none yet
    // (a file keeps the line end it has).
    static IniDocument parse(const QByteArray &bytes, const QByteArray &newLineEnd = "\n");
    QByteArray toBytes() const;

    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &defaultValue = QString()) const;
    // Every key of a section with its value, in the section's order of
    // first appearance (as a map: by key).
    QMap<QString, QString> section(const QString &section) const;
    // The lines of a section that are neither a key, a comment nor blank,
    // with their line numbers from 1: "12: COM9".
    QStringList unreadLines(const QString &section) const;

    // True when the file's text changed.
    bool setValue(const QString &section, const QString &key, const QString &value);
    bool remove(const QString &section, const QString &key);

private:
    struct Line {
        QString text;
        enum Kind { Blank, Comment, Section, Key, Unread } kind = Blank;
        QString name;         // section or key name
        QString value;        // a key's value
        qsizetype valueStart = 0, valueEnd = 0; // where the value's text lies in text
    };
    static Line readLine(const QString &text);
    // Index of a key's line, or -1.
    qsizetype find(const QString &section, const QString &key) const;
    static QString written(const QString &value);

    QList<Line> m_lines;
    QByteArray m_lineEnd = "\n";
    bool m_bom = false;
    bool m_endsWithLineEnd = true;
};
