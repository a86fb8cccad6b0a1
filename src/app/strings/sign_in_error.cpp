#include "app/strings/sign_in_error.h"

#include "app/strings/strings.h"

using namespace Qt::StringLiterals;

namespace tolvane {

QString signInErrorMessage(const ApiException& exception) {
    const QString& code = exception.error();
    if (code == u"device_limit_reached"_s)
        return Str::deviceLimitReached();
    if (code == u"too_many_accounts"_s)
        return Str::tooManyAccounts();
    if (code == u"network_error"_s)
        return Str::offline();
    return Str::genericError();
}

} // namespace tolvane
