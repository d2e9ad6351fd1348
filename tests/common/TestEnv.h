#pragma once
// Tests run with their own HOME and XDG folders (set by CTest); this makes
// sure those folders exist and the settings file starts empty.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "SettingsStore.h"

namespace TestEnv {

inline void prepare()
{
    // Started by hand rather than by CTest: never touch the user's own
    // settings, use a private folder instead.
    if (qEnvironmentVariableIsEmpty("VK83_BUILD_DIR")) {
        const QString home =
            QDir::tempPath() + QStringLiteral("/vk83-test-home-%1").arg(QCoreApplication::applicationPid());
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/runtime")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toLocal8Bit());
    }
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        const QByteArray v = qgetenv(var);
        if (!v.isEmpty())
            QDir().mkpath(QString::fromLocal8Bit(v));
    }
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QStandardPaths::setTestModeEnabled(false);
}

// Empties the settings file and pins the port map to listed entries only, so
// that no test touches the machine's real serial devices.
inline void resetSettings()
{
    QFile::remove(SettingsStore::filePath());
    SettingsStore::SaveSetting(QStringLiteral("Ports"), QStringLiteral("OnlyListed"), QStringLiteral("true"));
}

} // namespace TestEnv
