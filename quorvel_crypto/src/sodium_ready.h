#pragma once

namespace quorvel::crypto {

/// Initialises libsodium once (CPU feature detection picks its fast code paths); throws if it cannot start.
void ensureSodium();

} // namespace quorvel::crypto
