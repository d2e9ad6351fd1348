#pragma once
// The broker's login for watch --mqtt: a file named by --mqtt-credentials;
// else the one the service manager hands the service (LoadCredential=mqtt:
// in the unit, $CREDENTIALS_DIRECTORY/mqtt); else the environment.

#include "MqttTarget.h"

namespace Cli {

// The credential's name in the unit's LoadCredential=.
inline constexpr const char *kMqttCredentialId = "mqtt";

// The user name (first line) and password (second) into t. An error text
// when a file is no regular file of its owner's alone, cannot be read or
// holds no user name; found without a word before anything waits. The
// service manager's credential may be blank (the unit's default without a
// file): no login, as without any.
QString readMqttCredentials(const QString &file, MqttTarget &t);

} // namespace Cli
