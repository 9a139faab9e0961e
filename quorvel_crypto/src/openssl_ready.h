#pragma once
// The client loads OpenSSL the first time it uses it (see quorvel_base/openssl_on_demand.cpp), which takes a few
// milliseconds; a caller that will need it shortly has a worker load it meanwhile.

namespace quorvel::crypto {

/// Starts making OpenSSL ready on a worker thread and returns at once; where it is linked directly, costs nothing.
void prepareOpenSslInBackground();

} // namespace quorvel::crypto
