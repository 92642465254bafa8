#include "platform/status.h"

#include <cstring>

namespace platform {

std::string ErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns its text, which may not be in `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
