#pragma once
#include <QString>

// The picture of a client's device in a network book's users table, by the device kind a client reports at
// login (1 desktop system, 2 workstation with a terminal, 3 phone, 4 laptop). Other kinds have no picture.
namespace DeviceImages {
enum Kind { Desktop = 1, Workstation = 2, Phone = 3, Laptop = 4 };

inline QString forKind(int kind)
{
    switch (kind) {
    case Desktop:
        return QStringLiteral(":/img/img/device_desktop.png");
    case Workstation:
        return QStringLiteral(":/img/img/device_workstation.png");
    case Phone:
        return QStringLiteral(":/img/img/device_phone.png");
    case Laptop:
        return QStringLiteral(":/img/img/device_laptop.png");
    default:
        return QString();
    }
}
} // namespace DeviceImages
