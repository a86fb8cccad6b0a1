#pragma once

#include "tolvane/platform/export.h"

#include <QObject>
#include <QUrl>

namespace tolvane::platform {

// Opens web pages: in an in-app browser view where the platform has one, else in the default
// browser. Returns whether the page was handed over; callers may ignore the answer.
class TOLVANE_PLATFORM_EXPORT UrlLauncher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool open(const QUrl& url) = 0;
};

} // namespace tolvane::platform
