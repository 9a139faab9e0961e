#pragma once
// The one failure of the server's storage: a statement, a transaction or a stored file that could not be used.

#include <stdexcept>

namespace quorvel::devserver {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quorvel::devserver
