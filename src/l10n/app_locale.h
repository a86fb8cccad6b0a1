#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>

namespace tolvane {

// A locale as the catalogue sees it: language, optional script and region.
// Unlike QLocale it can say "Spanish, no region", which the supported list needs.
// Deprecated language and region codes are replaced on construction ("iw" -> "he", "ZR" -> "CD").
class AppLocale {
public:
    AppLocale() = default;
    explicit AppLocale(const QString& language, const QString& region = {},
                       const QString& script = {});

    // Parses "es-MX", "es_MX", "zh-Hans-CN" or a POSIX name such as "de_DE.UTF-8@euro".
    static AppLocale fromTag(QStringView tag);

    const QString& language() const { return m_language; }
    const QString& script() const { return m_script; }
    const QString& region() const { return m_region; }
    bool isEmpty() const { return m_language.isEmpty(); }

    // Language, script and region joined by "_": "en", "es_MX", "zh_Hans_CN".
    QString name() const;
    QLocale toQLocale() const;

    friend bool operator==(const AppLocale&, const AppLocale&) = default;

private:
    QString m_language;
    QString m_script;
    QString m_region;
};

} // namespace tolvane
