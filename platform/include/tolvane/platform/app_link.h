#pragma once

#include "tolvane/platform/export.h"

#include <QString>

namespace tolvane::platform {

// The links the program takes as its one argument (the desktop's handler for the scheme starts
// it so): "tolvanevpn://widget/<action>" and "tolvanevpn://a/<click id>". Each becomes the route
// the router serves for it, "/widget/<action>" or "/a/<click id>"; no other route is reachable
// through a link. The scheme is matched without regard to case, the rest exactly.
inline constexpr const char* linkScheme = "tolvanevpn";
inline constexpr qsizetype kMaxLinkLength = 512;
inline constexpr qsizetype kMaxClickIdLength = 64;

enum class LinkRefusal {
    None,
    TooLong,
    OtherScheme,
    // Neither of the two forms: another kind, no "//", a user, port, query, fragment or a
    // further path segment.
    UnknownForm,
    UnknownAction,
    // Empty, too long, or a character other than an ASCII letter, digit, '-' or '_'.
    BadClickId,
};

struct LinkRoute {
    QString route; // empty when refused
    LinkRefusal refusal = LinkRefusal::None;

    bool accepted() const { return refusal == LinkRefusal::None; }
};

TOLVANE_PLATFORM_EXPORT LinkRoute routeForLink(const QString& link);

// Why a link was refused, for a log line; it never repeats the link.
TOLVANE_PLATFORM_EXPORT QString describeRefusal(LinkRefusal refusal);

} // namespace tolvane::platform
