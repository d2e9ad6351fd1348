#include "PortAdvice.h"

#include <QCoreApplication>

QString permissionAdvice(const PortProblem &e, const QString &path)
{
    if (!e.group.isEmpty() && e.group != QLatin1String("root"))
        return QCoreApplication::translate("PortAdvice", "请把用户 %1 加入组 %2 后重新登录").arg(e.user, e.group);
    // Joining root's group would hand out far more than one serial line.
    return QCoreApplication::translate(
               "PortAdvice", "%1 只允许 root 打开: 需要一条 udev 规则给它一个串口组, 例如在 /etc/udev/rules.d/ "
                             "中写 SUBSYSTEM==\"tty\", GROUP=\"dialout\", MODE=\"0660\", 然后重新插入设备")
        .arg(path);
}
