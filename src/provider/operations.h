// The provider-independent operations: each dispatches on the client's variant to the
// provider's own code and turns its error into a ProviderError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "provider/client.h"
#include "provider/model/errors.h"
#include "provider/model/records.h"
#include "runtime/asio.h"

namespace quarlane::provider {

// Every entry of a folder (all pages, in the provider's order); with `recursive`, every
// entry below it too. The empty path is the top.
Task<Result<std::vector<RemoteEntry>, ProviderError>> list_folder(const ProviderClient& client,
                                                                  std::string path,
                                                                  bool recursive);

// Bytes start..end (both included) of one file; `key` is the asset id for Frame.io and the
// remote path otherwise. The bytes come back whole, as the provider sent them.
Task<Result<std::string, ProviderError>> download_range(const ProviderClient& client,
                                                        std::string key, std::uint64_t start,
                                                        std::uint64_t end);

}  // namespace quarlane::provider
