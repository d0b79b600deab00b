// Content-hash algorithms of the providers.
#pragma once

namespace quarlane::checksum {

enum class ChecksumKind { DropboxContent, Sha256Hex, QuickXor, None };

}  // namespace quarlane::checksum
