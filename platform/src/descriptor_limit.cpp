#include "tolvane/platform/descriptor_limit.h"

#include "tolvane/platform/log.h"

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#endif

namespace tolvane::platform {

#ifdef Q_OS_UNIX

namespace {

// High enough for any location list; children that close every descriptor up to the limit
// before they run stay quick.
constexpr rlim_t kRaiseCeiling = 65536;

} // namespace

std::optional<DescriptorLimits> descriptorLimits() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    return DescriptorLimits{quint64(limit.rlim_cur), quint64(limit.rlim_max)};
}

std::optional<DescriptorLimits> raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        qCWarning(lcHost()) << "cannot read the descriptor limit:" << std::strerror(errno);
        return std::nullopt;
    }
    const rlim_t target = std::min<rlim_t>(limit.rlim_max, kRaiseCeiling);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        rlimit raised = limit;
        raised.rlim_cur = target;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
        else
            qCWarning(lcHost()) << "cannot raise the descriptor limit from" << limit.rlim_cur
                                << "to" << target << ":" << std::strerror(errno);
    }
    return DescriptorLimits{quint64(limit.rlim_cur), quint64(limit.rlim_max)};
}

std::optional<quint64> openDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return std::nullopt;
    quint64 count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count > 0 ? count - 1 : 0; // less the directory's own descriptor
}

#else

std::optional<DescriptorLimits> descriptorLimits() {
    return std::nullopt;
}

std::optional<DescriptorLimits> raiseDescriptorLimit() {
    return std::nullopt;
}

std::optional<quint64> openDescriptorCount() {
    return std::nullopt;
}

#endif

} // namespace tolvane::platform
