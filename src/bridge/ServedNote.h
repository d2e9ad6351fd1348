#pragma once
// Where a watch serves its line: a note beside the ports' lock files for as
// long as it runs, so that another vk83ctl command refused the port
// (busy: held by the watch) can say where to reach the line instead.

#include <QString>

namespace Bridge {

class ServedNote {
public:
    ServedNote() = default;
    ~ServedNote();
    ServedNote(const ServedNote &) = delete;
    ServedNote &operator=(const ServedNote &) = delete;

    // Notes that this process serves device's line at url.
    void publish(const QString &device, const QString &url);

    // The url where device's line is served by process pid, if such a note
    // is there; empty otherwise.
    static QString servedAt(const QString &device, qint64 pid);

private:
    static QString pathFor(const QString &device);
    QString m_path;
};

} // namespace Bridge
