#pragma once
// watch's options for its broker, checked before anything is sent to the
// module.

#include "Context.h"
#include "MqttTarget.h"

#include <QList>
#include <QStringList>

namespace Cli {

// The broker from the options: an error text when they cannot be used;
// nothing has been sent to the module yet.
QString mqttTargetFromOptions(const Options &o, MqttTarget &t);

// The modules' names in their topics, station by station: given with
// --names or --name, else from the port and station. An error text when the
// names cannot be used.
QString watchedModuleNames(const Context &c, const QList<int> &stations, QStringList &names);

} // namespace Cli
