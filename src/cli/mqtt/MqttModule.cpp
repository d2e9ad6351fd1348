/*
 * Makes the publisher through a factory function looked up in a module loaded at run time.
 */
#include "MqttPublisher.h"

#include "ModuleLoader.h"

namespace Cli {

std::unique_ptr<MqttPublisher> makeMqttPublisher(const MqttTarget &target, const MqttLayout &layout, QString &why)
{
    // Kept across calls once found; a failed lookup leaves it null, so the next call tries again.
    static MakeMqttPublisher make = nullptr;
    if (!make) {
        QString failure;
        make = reinterpret_cast<MakeMqttPublisher>(moduleSymbol("vk83ctl-mqtt", "vk83ctlMqttPublisher", failure));
        if (!make) {
            why = QStringLiteral("the module for MQTT (vk83ctl-mqtt) does not load: %1").arg(failure);
            return nullptr;
        }
    }
    return std::unique_ptr<MqttPublisher>(make(target, layout, why));
}

} // namespace Cli
