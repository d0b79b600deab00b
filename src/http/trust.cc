#include <atomic>

#include "http/ca_bundle.h"

namespace quarlane::http {
namespace {

// Never freed: transfers may still read it while the process exits.
std::atomic<const std::string*> extended{nullptr};

}  // namespace

std::string_view trusted_roots() {
  const std::string* roots = extended.load(std::memory_order_acquire);
  return roots != nullptr ? std::string_view(*roots) : ca_bundle();
}

void trust_extra_roots(std::string_view pem) {
  auto* roots = new std::string(trusted_roots());
  roots->append("\n").append(pem);
  extended.store(roots, std::memory_order_release);
}

}  // namespace quarlane::http
