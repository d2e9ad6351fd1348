#include "UiLanguage.h"

#include "QtTranslations.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace UiLanguage {

const char *const kEnglish = "en";
const char *const kChinese = "zh_CN";
const QString kMenuTitle = QStringLiteral("语言 / Language");

namespace {

const QString kSection = QStringLiteral("Config");
const QString kKey = QStringLiteral("Language");
// The window's catalogues, built into the program by qt_add_translations.
const QString kCatalogueFolder = QStringLiteral(":/i18n");
const QString kCatalogueName = QStringLiteral("vk83tool");

QString g_current;
QPointer<QTranslator> g_window;

} // namespace

const QVector<Choice> &choices()
{
    static const QVector<Choice> list{{QLatin1String(kChinese), QStringLiteral("简体中文")},
                                      {QLatin1String(kEnglish), QStringLiteral("English")}};
    return list;
}

bool isKnown(const QString &code)
{
    for (const Choice &c : choices())
        if (c.code == code)
            return true;
    return false;
}

QString stored()
{
    const QString code = SettingsStore::GetSetting(kSection, kKey).trimmed();
    return isKnown(code) ? code : QString();
}

bool apply(const QString &code)
{
    if (g_window) {
        QCoreApplication::removeTranslator(g_window);
        delete g_window;
    }
    bool ok = true;
    // The source texts are the Chinese ones: only English needs a catalogue.
    if (code == QLatin1String(kEnglish)) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        ok = translator->load(kCatalogueName + QLatin1Char('_') + code, kCatalogueFolder) &&
             QCoreApplication::installTranslator(translator);
        if (ok)
            g_window = translator;
        else
            delete translator;
    }
    installQtTranslations(code.isEmpty() ? QLocale::system() : QLocale(code));
    g_current = ok ? code : QString();
    return ok;
}

QString current()
{
    return g_current;
}

QString shown()
{
    return g_current.isEmpty() ? QLatin1String(kChinese) : g_current;
}

bool choose(const QString &code)
{
    if (!isKnown(code) || !apply(code))
        return false;
    SettingsStore::SaveSetting(kSection, kKey, code);
    return true;
}

} // namespace UiLanguage
