#include "WindowSlot.h"

#include "SettingsStore.h"

#include <QDir>
#include <QLockFile>

#include <memory>

namespace WindowSlot {

int take()
{
    constexpr int kSlots = 16;
    static std::unique_ptr<QLockFile> held;
    static int slot = -1;
    if (slot >= 0)
        return slot;
    const QString folder = SettingsStore::settingsFolder();
    QDir().mkpath(folder);
    for (int i = 0; i < kSlots; ++i) {
        auto lock = std::make_unique<QLockFile>(
            QStringLiteral("%1/%2-window-%3.lock").arg(folder, SettingsStore::applicationName()).arg(i));
        // Only a lock whose program is gone is stale, however old it is.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            held = std::move(lock);
            return slot = i;
        }
    }
    return slot = 0;
}

} // namespace WindowSlot
