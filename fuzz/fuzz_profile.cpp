// Profile files as vk83ctl's apply reads them: any bytes. A file that is
// accepted must describe register words that, written out again as a profile
// and read back, give the same words: otherwise dump and apply would not
// round-trip on a real module.

#include "Profile.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    QVector<Cli::ProfileEntry> entries;
    QStringList problems;
    const bool ok = Cli::parseProfile(text, entries, problems);
    // A refusal always says why; an acceptance says nothing against the file.
    if (ok != problems.isEmpty())
        std::abort();
    if (!ok)
        return 0;

    QMap<QString, quint16> raw;
    for (const Cli::ProfileEntry &e : entries)
        raw.insert(QString::fromLatin1(e.reg->name), e.raw);
    const QByteArray again = QJsonDocument(Cli::makeProfile(raw)).toJson();
    QVector<Cli::ProfileEntry> entries2;
    QStringList problems2;
    if (!Cli::parseProfile(again, entries2, problems2))
        std::abort();
    QMap<QString, quint16> raw2;
    for (const Cli::ProfileEntry &e : entries2)
        raw2.insert(QString::fromLatin1(e.reg->name), e.raw);
    if (raw2 != raw)
        std::abort();
    return 0;
}
