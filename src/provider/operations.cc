#include "provider/operations.h"

namespace quarlane::provider {

Task<Result<std::vector<RemoteEntry>, ProviderError>> list_folder(const ProviderClient&,
                                                                  std::string, bool) {
  co_return ProviderError::api("not available in this build");
}

Task<Result<std::string, ProviderError>> download_range(const ProviderClient&, std::string,
                                                        std::uint64_t, std::uint64_t) {
  co_return fail(ProviderError::api("not available in this build"));
}

}  // namespace quarlane::provider
