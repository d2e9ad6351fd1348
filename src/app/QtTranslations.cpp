#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

QStringList installQtTranslations(const QLocale &locale)
{
    // The catalogues of an earlier call go first: a window never mixes two
    // languages of Qt's texts.
    static QList<QPointer<QTranslator>> current;
    for (const QPointer<QTranslator> &t : current) {
        if (t) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
    current.clear();
    // qtbase holds the standard buttons, menus and dialogs; qtserialport the
    // port errors.
    static const char *const kCatalogues[] = {"qtbase", "qtserialport"};
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QStringList installed;
    for (const char *name : kCatalogues) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(locale, QLatin1String(name), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            installed << QLatin1String(name);
            current << translator;
        } else {
            delete translator;
        }
    }
    return installed;
}
