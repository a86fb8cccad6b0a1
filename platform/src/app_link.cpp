#include "tolvane/platform/app_link.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace tolvane::platform {

using namespace Qt::StringLiterals;

namespace {

// The actions the home screen performs for a widget link.
constexpr std::array<const char*, 4> kWidgetActions{"toggle", "connect", "disconnect", "open"};

bool isClickIdCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'-' || u == u'_';
}

LinkRoute refused(LinkRefusal why) {
    return {QString(), why};
}

} // namespace

LinkRoute routeForLink(const QString& link) {
    if (link.size() > kMaxLinkLength)
        return refused(LinkRefusal::TooLong);
    const qsizetype colon = link.indexOf(u':');
    if (colon < 0 ||
        QStringView(link).left(colon).compare(QLatin1String(linkScheme), Qt::CaseInsensitive) != 0)
        return refused(LinkRefusal::OtherScheme);
    const QStringView rest = QStringView(link).mid(colon + 1);
    if (!rest.startsWith(u"//") || rest.contains(u'?') || rest.contains(u'#'))
        return refused(LinkRefusal::UnknownForm);
    const QList<QStringView> parts = rest.mid(2).split(u'/');
    if (parts.size() != 2)
        return refused(LinkRefusal::UnknownForm);
    const QStringView kind = parts.at(0);
    const QStringView value = parts.at(1);

    if (kind == u"widget") {
        const bool known = std::any_of(kWidgetActions.cbegin(), kWidgetActions.cend(),
                                       [&](const char* a) { return value == QLatin1String(a); });
        if (!known)
            return refused(LinkRefusal::UnknownAction);
        return {u"/widget/"_s + value.toString()};
    }
    if (kind == u"a") {
        if (value.isEmpty() || value.size() > kMaxClickIdLength ||
            !std::all_of(value.cbegin(), value.cend(), isClickIdCharacter))
            return refused(LinkRefusal::BadClickId);
        return {u"/a/"_s + value.toString()};
    }
    return refused(LinkRefusal::UnknownForm);
}

QString describeRefusal(LinkRefusal refusal) {
    switch (refusal) {
    case LinkRefusal::None:
        return u"accepted"_s;
    case LinkRefusal::TooLong:
        return u"longer than %1 characters"_s.arg(kMaxLinkLength);
    case LinkRefusal::OtherScheme:
        return u"not a %1: link"_s.arg(QLatin1String(linkScheme));
    case LinkRefusal::UnknownForm:
        return u"neither %1://widget/ACTION nor %1://a/CLICK_ID"_s.arg(QLatin1String(linkScheme));
    case LinkRefusal::UnknownAction:
        return u"the widget action is none of toggle, connect, disconnect, open"_s;
    case LinkRefusal::BadClickId:
        return u"the click id is not 1 to %1 letters, digits, '-' or '_'"_s.arg(kMaxClickIdLength);
    }
    return u"refused"_s;
}

} // namespace tolvane::platform
