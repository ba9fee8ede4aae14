#include "update/system_proxy.h"

namespace update {

// The environment is the only proxy setting here.
std::optional<std::string> SystemProxyFor(const std::string&) { return std::nullopt; }

}  // namespace update
