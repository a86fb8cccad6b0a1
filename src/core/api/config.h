#pragma once

#include <QString>
#include <QUrl>

namespace tolvane {

// Deployment values. The environment overrides the values compiled in, for development and tests.

// The service API's origin (TOLVANE_API_BASE_URL over the build's default).
QUrl apiBaseUrl();
// The product web site's origin for the legal and support pages (TOLVANE_WEB_ORIGIN over the
// default).
QUrl webOrigin();
// A PEM file of extra trusted root certificates (TOLVANE_EXTRA_CA_FILE); empty when unset.
QString extraCaFile();

} // namespace tolvane
