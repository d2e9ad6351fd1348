#pragma once
// How a sample's time is written wherever samples are kept (vk83ctl watch,
// the window's live record): one format, so that one script reads both.

#include <QDateTime>
#include <QString>

namespace Module {

// The name of the time column of a sample table.
constexpr const char *kStampColumn = "time";

// ISO 8601 in local time with its offset, "+00:00" included: the clock on
// the wall, and still one instant wherever the record is read.
QString localStamp(const QDateTime &when);

} // namespace Module
