#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QStringList installQtTranslations(const QLocale &locale)
{
    // qtbase holds the standard buttons, menus and dialogs; qtserialport the
    // port errors.
    static const char *const kCatalogues[] = {"qtbase", "qtserialport"};
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QStringList installed;
    for (const char *name : kCatalogues) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(locale, QLatin1String(name), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator)) {
            installed << QLatin1String(name);
        } else {
            delete translator;
        }
    }
    return installed;
}
