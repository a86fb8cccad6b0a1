#pragma once

// Property checks for the fuzz targets. A broken property aborts, so libFuzzer keeps the input
// as a crash; an exception the parser is not documented to throw ends the run the same way.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property broken: %s\n  at %s:%d\n", what, __FILE__, __LINE__);   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A character that can end a line or hide as something else on the way to a file, a protocol
// line or a terminal: C0 and C1 controls, DEL, and the Unicode line and paragraph separators.
inline bool isControl(QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

inline bool hasControl(QStringView text) {
    for (const QChar c : text) {
        if (isControl(c))
            return true;
    }
    return false;
}

inline bool hasControl(const QByteArray& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

} // namespace fuzz
