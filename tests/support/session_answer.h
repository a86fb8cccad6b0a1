#pragma once

// The service's answer to a session request: a tunnel on loopback to `where`, with a made-up
// server key.

#include "core/models/models.h"

#include <QByteArray>
#include <QJsonObject>

namespace tolvane::test {

inline QJsonObject sessionAnswer(const VpnLocation& where) {
    return {
        {QStringLiteral("endpointHost"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("serverPublicKey"), QString::fromLatin1(QByteArray(32, 'k').toBase64())},
        {QStringLiteral("assignedIp"), QStringLiteral("10.64.0.7")},
        {QStringLiteral("locationId"), where.id()},
        {QStringLiteral("city"), where.city()},
        {QStringLiteral("countryCode"), where.countryCode()},
        {QStringLiteral("countryName"), where.countryName()}};
}

} // namespace tolvane::test
