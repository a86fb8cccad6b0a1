#!/usr/bin/env python3
"""Generates the message catalogue classes from the app_<locale>.arb files.

English (app_en.arb) is the template: it lists every key, its text and, for
parameterised texts, the placeholders with their types. Every other language
file must hold exactly the same keys; a regional file (app_es_MX.arb) holds
only the keys whose text differs from its language. Any violation stops the
build with a message naming the locales and keys concerned.
"""

import argparse
import json
import os
import re
import sys

TEMPLATE = "en"
KEY_RE = re.compile(r"^[a-z][A-Za-z0-9]*$")
PLACEHOLDER_RE = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")
FILE_RE = re.compile(r"^app_([a-z]{2,3})(?:_([A-Z]{2}))?\.arb$")
PLACEHOLDER_TYPES = {"String": "const QString&", "int": "int"}
CPP_RESERVED = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export",
    "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
    "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or",
    "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires",
    "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid",
    "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while",
    "xor", "xor_eq", "signals", "slots", "emit", "foreach",
}


class CatalogueError(Exception):
    pass


def member_name(key):
    """C++ name of a key; a reserved word gets a trailing underscore."""
    return key + "_" if key in CPP_RESERVED else key


def class_suffix(name):
    return "".join(part[:1].upper() + part[1:].lower() for part in name.split("_"))


def load_arb(path, errors):
    def no_duplicates(pairs):
        seen = {}
        for k, v in pairs:
            if k in seen:
                errors.append(f"{os.path.basename(path)}: key '{k}' appears twice")
            seen[k] = v
        return seen

    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f, object_pairs_hook=no_duplicates)
    except (OSError, json.JSONDecodeError) as e:
        raise CatalogueError(f"{path}: cannot read: {e}") from e
    if not isinstance(data, dict):
        raise CatalogueError(f"{path}: the top level must be a JSON object")
    return data


def placeholders_in(text):
    return sorted(set(PLACEHOLDER_RE.findall(text)))


def check_text(locale, key, text, expected, errors):
    if not isinstance(text, str):
        errors.append(f"locale {locale}: key '{key}' must be a text")
        return
    if not text.strip():
        errors.append(f"locale {locale}: key '{key}' has an empty text")
    if "..." in text:
        errors.append(f"locale {locale}: key '{key}' uses three dots; write the ellipsis '\u2026'")
    found = placeholders_in(text)
    if found != expected:
        want = ", ".join("{" + p + "}" for p in expected) or "none"
        got = ", ".join("{" + p + "}" for p in found) or "none"
        errors.append(f"locale {locale}: key '{key}' has placeholders {got}; English has {want}")


def read_catalogues(arb_dir):
    """Returns (keys, meta, locales) where locales maps name -> {key: text}."""
    errors = []
    files = {}
    for name in sorted(os.listdir(arb_dir)):
        if not name.endswith(".arb"):
            continue
        m = FILE_RE.match(name)
        if not m:
            errors.append(f"{name}: file names are app_<language>.arb or app_<language>_<REGION>.arb")
            continue
        locale = m.group(1) + ("_" + m.group(2) if m.group(2) else "")
        files[locale] = os.path.join(arb_dir, name)
    if TEMPLATE not in files:
        raise CatalogueError(f"{arb_dir}: app_{TEMPLATE}.arb (the template) is missing")

    raw = {}
    for locale, path in files.items():
        data = load_arb(path, errors)
        declared = data.get("@@locale")
        if declared != locale:
            errors.append(f"{os.path.basename(path)}: \"@@locale\" is {declared!r}, expected {locale!r}")
        raw[locale] = data

    template = raw[TEMPLATE]
    keys = [k for k in template if not k.startswith("@")]
    meta = {}
    for key in keys:
        if not KEY_RE.match(key):
            errors.append(f"locale {TEMPLATE}: key '{key}' is not a lower camel case name")
        info = template.get("@" + key, {})
        declared = info.get("placeholders", {}) if isinstance(info, dict) else {}
        params = []
        for pname, pinfo in declared.items():
            ptype = pinfo.get("type", "String") if isinstance(pinfo, dict) else "String"
            if ptype not in PLACEHOLDER_TYPES:
                errors.append(f"locale {TEMPLATE}: key '{key}': placeholder '{pname}' has unknown type '{ptype}'")
            params.append((pname, ptype))
        meta[key] = {
            "description": info.get("description", "") if isinstance(info, dict) else "",
            "params": params,
        }
        text = template[key]
        check_text(TEMPLATE, key, text, sorted(p for p, _ in params), errors)
    for k in template:
        if k.startswith("@") and k != "@@locale" and k[1:] not in meta:
            errors.append(f"locale {TEMPLATE}: '{k}' describes a key that does not exist")

    key_set = set(keys)
    missing = {}
    locales = {}
    for locale in sorted(raw):
        data = raw[locale]
        texts = {k: v for k, v in data.items() if not k.startswith("@")}
        language = locale.split("_")[0]
        regional = "_" in locale
        if regional and language not in raw:
            errors.append(f"locale {locale}: its language file app_{language}.arb is missing")
        for key in sorted(set(texts) - key_set):
            errors.append(f"locale {locale}: unknown key '{key}' (not in app_{TEMPLATE}.arb)")
        if not regional:
            for key in keys:
                if key not in texts:
                    missing.setdefault(key, []).append(locale)
        for key, text in texts.items():
            if key in key_set:
                check_text(locale, key, text, sorted(p for p, _ in meta[key]["params"]), errors)
        if regional and language in raw:
            for key, text in texts.items():
                if raw[language].get(key) == text:
                    errors.append(f"locale {locale}: key '{key}' repeats the text of {language}; remove it")
        locales[locale] = {k: texts[k] for k in keys if k in texts}
    for key in keys:
        if key in missing:
            errors.append(f"key '{key}' is missing from locales: {', '.join(missing[key])}")
    if errors:
        raise CatalogueError("\n".join(errors))
    return keys, meta, locales


# ---------------------------------------------------------------- C++ output

HEADER = "// Generated by src/l10n/gen_l10n.py from src/l10n/app_*.arb. Do not edit.\n"


def cpp_string(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append(f"\\u{ord(ch):04x}")
        else:
            out.append(ch)
    return 'u"' + "".join(out) + '"_s'


def cpp_expression(text, params):
    """The text with its placeholders replaced by the argument, unchanged."""
    types = dict(params)
    parts = []
    pos = 0
    for m in PLACEHOLDER_RE.finditer(text):
        if m.start() > pos:
            parts.append(cpp_string(text[pos:m.start()]))
        name = m.group(1)
        parts.append(f"QString::number({name})" if types[name] == "int" else name)
        pos = m.end()
    if pos < len(text):
        parts.append(cpp_string(text[pos:]))
    if len(parts) == 1 and not parts[0].startswith("u\""):
        return f"QString({parts[0]})"
    return " + ".join(parts)


def signature(key, meta):
    args = ", ".join(f"{PLACEHOLDER_TYPES[t]} {p}" for p, t in meta[key]["params"])
    return f"{member_name(key)}({args})"


def call(key, meta):
    return f"{member_name(key)}({', '.join(p for p, _ in meta[key]['params'])})"


def comment(meta, key, indent):
    desc = meta[key]["description"]
    return f"{indent}// {desc}\n" if desc else ""


def gen_base(keys, meta, locales):
    names = sorted(locales)
    languages = [n for n in names if "_" not in n]
    h = [HEADER, "#pragma once\n\n#include \"l10n/app_locale.h\"\n\n#include <QList>\n#include <QString>\n\n#include <memory>\n\nnamespace tolvane {\n\n"]
    h.append("// One catalogue per supported locale; every key is a text, parameterised keys are functions.\n")
    h.append("class AppLocalizations {\npublic:\n")
    h.append("    explicit AppLocalizations(QString localeName);\n    virtual ~AppLocalizations();\n")
    h.append("    AppLocalizations(const AppLocalizations&) = delete;\n    AppLocalizations& operator=(const AppLocalizations&) = delete;\n\n")
    h.append("    // Canonical name of the locale the catalogue was made for (\"es_MX\").\n")
    h.append("    const QString& localeName() const { return m_localeName; }\n\n")
    h.append("    // The catalogue's locales, ordered by name.\n    static const QList<AppLocale>& supportedLocales();\n\n")
    for key in keys:
        h.append(comment(meta, key, "    "))
        h.append(f"    virtual QString {signature(key, meta)} const = 0;\n")
    h.append("\nprivate:\n    const QString m_localeName;\n};\n\n")
    h.append("// Makes the catalogue of a supported locale; throws std::invalid_argument for any other.\n")
    h.append("std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale);\n\n")
    h.append("class AppLocalizationsDelegate {\npublic:\n")
    h.append("    // True when the language has a catalogue; the region is not looked at.\n")
    h.append("    bool isSupported(const AppLocale& locale) const;\n")
    h.append("    std::unique_ptr<AppLocalizations> load(const AppLocale& locale) const;\n")
    h.append("    bool shouldReload(const AppLocalizationsDelegate&) const { return false; }\n};\n\n")
    h.append("} // namespace tolvane\n")

    c = [HEADER, "#include \"l10n/gen/app_localizations.h\"\n\n"]
    for lang in languages:
        c.append(f"#include \"l10n/gen/app_localizations_{lang}.h\"\n")
    c.append("\n#include <stdexcept>\n\nusing namespace Qt::StringLiterals;\n\nnamespace tolvane {\n\n")
    c.append("AppLocalizations::AppLocalizations(QString localeName)\n    : m_localeName(std::move(localeName))\n{\n}\n\n")
    c.append("AppLocalizations::~AppLocalizations() = default;\n\n")
    c.append("const QList<AppLocale>& AppLocalizations::supportedLocales()\n{\n    static const QList<AppLocale> locales{\n")
    for n in names:
        lang, _, region = n.partition("_")
        c.append(f"        AppLocale(u\"{lang}\"_s, u\"{region}\"_s),\n" if region else f"        AppLocale(u\"{lang}\"_s),\n")
    c.append("    };\n    return locales;\n}\n\n")
    c.append("std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale)\n{\n")
    c.append("    const QString language = locale.language();\n    const QString region = locale.region();\n")
    for n in names:
        if "_" in n:
            lang, region = n.split("_")
            c.append(f"    if (language == u\"{lang}\" && region == u\"{region}\")\n        return std::make_unique<AppLocalizations{class_suffix(n)}>();\n")
    for lang in languages:
        c.append(f"    if (language == u\"{lang}\")\n        return std::make_unique<AppLocalizations{class_suffix(lang)}>();\n")
    c.append("    throw std::invalid_argument(\"unsupported locale: \" + locale.name().toStdString());\n}\n\n")
    c.append("bool AppLocalizationsDelegate::isSupported(const AppLocale& locale) const\n{\n")
    c.append("    static const QStringList languages{" + ", ".join(f"u\"{l}\"_s" for l in languages) + "};\n")
    c.append("    return languages.contains(locale.language());\n}\n\n")
    c.append("std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const AppLocale& locale) const\n{\n    return lookupAppLocalizations(locale);\n}\n\n")
    c.append("} // namespace tolvane\n")
    return "".join(h), "".join(c)


def gen_language(lang, keys, meta, locales):
    variants = sorted(n for n in locales if n.startswith(lang + "_"))
    cls = f"AppLocalizations{class_suffix(lang)}"
    h = [HEADER, "#pragma once\n\n#include \"l10n/gen/app_localizations.h\"\n\nnamespace tolvane {\n\n"]
    final = "" if variants else " final"
    h.append(f"class {cls}{final} : public AppLocalizations {{\npublic:\n")
    h.append(f"    explicit {cls}(QString localeName = QStringLiteral(\"{lang}\"));\n\n")
    for key in keys:
        h.append(f"    QString {signature(key, meta)} const override;\n")
    h.append("};\n\n")
    for v in variants:
        vcls = f"AppLocalizations{class_suffix(v)}"
        h.append(f"// Overrides only the texts whose wording differs from {lang}.\n")
        h.append(f"class {vcls} final : public {cls} {{\npublic:\n    {vcls}();\n\n")
        for key in keys:
            if key in locales[v]:
                h.append(f"    QString {signature(key, meta)} const override;\n")
        h.append("};\n\n")
    h.append("} // namespace tolvane\n")

    c = [HEADER, f"#include \"l10n/gen/app_localizations_{lang}.h\"\n\nusing namespace Qt::StringLiterals;\n\nnamespace tolvane {{\n\n"]

    def definitions(klass, texts):
        out = []
        for key in keys:
            if key in texts:
                out.append(f"QString {klass}::{signature(key, meta)} const\n{{\n    return {cpp_expression(texts[key], meta[key]['params'])};\n}}\n\n")
        return out

    c.append(f"{cls}::{cls}(QString localeName)\n    : AppLocalizations(std::move(localeName))\n{{\n}}\n\n")
    c.extend(definitions(cls, locales[lang]))
    for v in variants:
        vcls = f"AppLocalizations{class_suffix(v)}"
        c.append(f"{vcls}::{vcls}()\n    : {cls}(u\"{v}\"_s)\n{{\n}}\n\n")
        c.extend(definitions(vcls, locales[v]))
    c.append("} // namespace tolvane\n")
    return "".join(h), "".join(c)


def gen_str_texts(keys, meta):
    h = [HEADER, "#pragma once\n\n#include \"l10n/gen/app_localizations.h\"\n\nnamespace tolvane {\n\n"]
    h.append("// Static accessors for every key; Source::current() supplies the catalogue of the moment.\n")
    h.append("template <typename Source>\nclass StrTexts {\npublic:\n")
    for key in keys:
        h.append(comment(meta, key, "    "))
        h.append(f"    static QString {signature(key, meta)} {{ return Source::current().{call(key, meta)}; }}\n")
    h.append("};\n\n} // namespace tolvane\n")
    return "".join(h)


def gen_str_qml_base(keys, meta):
    h = [HEADER, "#pragma once\n\n#include \"l10n/gen/app_localizations.h\"\n\n#include <QObject>\n#include <QString>\n\nnamespace tolvane {\n\n"]
    h.append("// Every plain key as a property and every parameterised key as an invokable, for QML.\n")
    h.append("class StrQmlBase : public QObject {\n    Q_OBJECT\n")
    plain = [k for k in keys if not meta[k]["params"]]
    for key in plain:
        # QML reads the key itself (Str.delete is valid there); C++ needs the safe name.
        h.append(f"    Q_PROPERTY(QString {key} READ {member_name(key)} NOTIFY languageChanged)\n")
    h.append("\npublic:\n    using QObject::QObject;\n\n")
    for key in keys:
        prefix = "Q_INVOKABLE " if meta[key]["params"] else ""
        h.append(f"    {prefix}QString {signature(key, meta)} const {{ return catalogue().{call(key, meta)}; }}\n")
    h.append("\nQ_SIGNALS:\n    // The resolved locale changed; every text may have changed.\n    void languageChanged();\n\n")
    h.append("protected:\n    virtual const AppLocalizations& catalogue() const = 0;\n};\n\n} // namespace tolvane\n")
    return "".join(h)


def outputs(locales):
    languages = sorted(n for n in locales if "_" not in n)
    files = ["app_localizations.h", "app_localizations.cpp", "str_texts.h", "str_qml_base.h"]
    for lang in languages:
        files += [f"app_localizations_{lang}.h", f"app_localizations_{lang}.cpp"]
    return files


def write(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                os.utime(path)
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arb-dir", required=True)
    parser.add_argument("--out-dir", help="where the C++ files go; without it only the check runs")
    args = parser.parse_args()
    try:
        keys, meta, locales = read_catalogues(args.arb_dir)
    except CatalogueError as e:
        for line in str(e).splitlines():
            print(f"l10n error: {line}", file=sys.stderr)
        return 1
    if not args.out_dir:
        return 0
    os.makedirs(args.out_dir, exist_ok=True)
    generated = {}
    generated["app_localizations.h"], generated["app_localizations.cpp"] = gen_base(keys, meta, locales)
    generated["str_texts.h"] = gen_str_texts(keys, meta)
    generated["str_qml_base.h"] = gen_str_qml_base(keys, meta)
    for lang in sorted(n for n in locales if "_" not in n):
        h, c = gen_language(lang, keys, meta, locales)
        generated[f"app_localizations_{lang}.h"] = h
        generated[f"app_localizations_{lang}.cpp"] = c
    assert sorted(generated) == sorted(outputs(locales))
    for name, text in generated.items():
        write(os.path.join(args.out_dir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
