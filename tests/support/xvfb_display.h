#pragma once

#include <QProcess>
#include <QString>

namespace tolvane::test {

// A private X server for one test run, on a display number it picks itself; ended by its pid.
class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts Xvfb with one 1920x1080 screen; returns false with a reason in error.
    bool start(QString* error);
    // ":N" once started.
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace tolvane::test
